#include "app/options.h"

int main(int argc, char** argv) {
    int exit_code = exit_code_setup;
    converter_options* options = converter_options_new();
    if (!options)
        return exit_code;
    if (!converter_options_parse(options, argc, argv, &exit_code)) {
        converter_options_free(options);
        return exit_code;
    }

    // TODO: create the ASC writer over options->output_fs as the record
    // handler (null: return 129), then the conversion driver over input_fs and
    // output_fs with folder creation on (null: free the writer, return 129),
    // and let the exit code be the driver's result over options->inputs.
    // Then free the options record, the writer and the driver, in that order.
    exit_code = 0;

    converter_options_free(options);
    return exit_code;
}

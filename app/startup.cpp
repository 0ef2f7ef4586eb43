/*
 * Runs one conversion: options from the command line, then an ASC writer on the output file
 * system, then a driver over both file systems that feeds that writer, then every input. A failed
 * setup step frees what was already made and returns a setup exit code.
 */
#include "app/startup.h"

#include "app/asc_writer.h"
#include "app/driver.h"
#include "app/options.h"

int corvane_run(int argc, char** argv) {
    int exit_code = exit_code_setup;
    converter_options* options = converter_options_new();
    if (!options)
        return exit_code;
    // When parsing stops, it sets the exit code itself.
    if (!converter_options_parse(options, argc, argv, &exit_code)) {
        converter_options_free(options);
        return exit_code;
    }

    record_handler* writer = asc_writer_new(options->output_fs);
    if (!writer) {
        converter_options_free(options);
        return exit_code_setup;
    }
    converter* driver = converter_new(options->input_fs, options->output_fs, true, options, writer);
    if (!driver) {
        asc_writer_free(writer);
        converter_options_free(options);
        return exit_code_setup;
    }

    exit_code = converter_convert_inputs(driver, &options->inputs);

    // The writer closes any log still open; the driver holds no file by now.
    converter_options_free(options);
    asc_writer_free(writer);
    converter_free(driver);
    return exit_code;
}

/*
 * Makes, resets, empties and frees the options record: init zeroes it and sets buffer_size to -1
 * (buffer each input whole), destroy releases what it owns and leaves it as init does, and free
 * destroys it before releasing the heap block.
 */
#include "app/converter_options.h"

#include <cstdlib>
#include <cstring>

#include "app/passwords.h"

converter_options* converter_options_new() {
    auto* options = static_cast<converter_options*>(std::calloc(1, sizeof(converter_options)));
    if (options)
        converter_options_init(options);
    return options;
}

bool converter_options_init(converter_options* options) {
    if (!options)
        return true;
    std::memset(static_cast<void*>(options), 0, sizeof(*options));
    options->buffer_size = -1;
    return true;
}

void converter_options_destroy(converter_options* options) {
    if (!options)
        return;
    password_map_wipe(&options->passwords);
    short_string_drop(&options->common_root);
    string_vector_destroy(&options->inputs);
    string_vector_destroy(&options->password_files);
    string_vector_destroy(&options->output_directories);
    // output_fs may be input_fs itself, so it is freed only when it is a separate file system, not
    // freed twice.
    if (options->output_fs != options->input_fs)
        file_system_free(options->output_fs);
    file_system_free(options->input_fs);
    // Leaves the record as init makes it, buffer_size -1 included.
    converter_options_init(options);
}

void converter_options_free(converter_options* options) {
    if (!options)
        return;
    converter_options_destroy(options);
    std::free(options);
}

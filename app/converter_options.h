#pragma once
// The converter's options record: what the command line asked for, filled by
// the parser of options.h and read by the driver. Holding no argtable2 type,
// it is all a reader of the options needs to include.

#include <cstdint>

#include "common/containers.h"
#include "common/file_system.h"
#include "common/strings.h"

// The options record; one per process.
struct converter_options {
    bool delete_converted;
    bool no_append_root;
    bool non_interactive;  // accepted and stored; nothing reads it
    int64_t buffer_size;  // -1: buffer each input file whole; 0: no buffer
    password_map passwords;  // "%08X" serial number or "default" -> password
    short_string common_root;  // absolute folder holding every input, ends in '/'
    string_vector inputs;  // relative to common_root once parsing succeeded
    string_vector password_files;
    string_vector output_directories;
    file_system* input_fs;  // rooted at common_root
    file_system* output_fs;  // rooted at the output directory, or input_fs itself
};

converter_options* converter_options_new();
bool converter_options_init(converter_options* options);
void converter_options_destroy(converter_options* options);
void converter_options_free(converter_options* options);

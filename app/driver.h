#pragma once
// The conversion driver: walks the inputs below the input file system's
// root, mirrors their paths into the output file system, runs every
// accepted input file through container unwrapping and the MDF input glue,
// and hands its bus records to the record handler. The results of all
// inputs are OR-ed into the process exit code.

#include <cstdint>

#include "app/bus_record.h"
#include "app/mdf_input.h"
#include "app/converter_options.h"
#include "app/record_handler.h"
#include "common/containers.h"
#include "common/file_system.h"

// Result bits of converting a path, OR-ed over every file below it.
enum : int {
    convert_ok = 0,
    convert_missing = 1,  // the input file or folder does not exist
    convert_no_password = 2,  // encrypted container: no password, or decryption failed
    convert_decompress = 4,  // a compressed container failed to decompress
    convert_failed = 8,  // any other failure of a file
    convert_unexpected = 129,  // neither file nor folder; or a top-level input could not be queried
};

struct converter {
    file_system* input_fs;  // where inputs are found (not owned)
    file_system* output_fs;  // where output folders are made (not owned)
    bool create_folders;  // make the output folders of each accepted file
    converter_options* options;  // not owned
    record_handler* handler;  // not owned
    mdf_file_info previous;  // the last file whose header was read
    cMdfReader_t* reader;  // the MDF file open at the moment, null between files
    string_map output_bases;  // output base handed to the record handler -> its input path
    // With -d: the folders the run made for logs (root-relative, ending in
    // '/') whose entries, and whose own entries in their parents, are not
    // yet synced.
    string_vector made_folders;
    // With -d: the inputs the run converted and deleted, so that one named
    // again is not taken for a missing one.
    string_set deleted_inputs;
    // Memory ran out in the driver for the file being converted.
    bool out_of_memory;
};

// Null when any pointer is null or memory runs out. Installs the MDF
// library's log bridge.
converter* converter_new(file_system* input_fs, file_system* output_fs, bool create_folders, converter_options* options,
                         record_handler* handler);
void converter_free(converter* driver);

// Converts every path of the list (relative to the input file system's root)
// in order and returns the OR of their results; 129 at once when a
// top-level input cannot be queried.
int converter_convert_inputs(converter* driver, const string_vector* inputs);

// Converts one path (a file, or a folder recursively) with the output path
// its outputs are mirrored to.
int converter_convert_path(converter* driver, const char* input_path, int64_t input_length, const char* output_path,
                           int64_t output_length);

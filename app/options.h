#pragma once
// Command line of the converter: the path and integer option types that plug
// into argtable2, and the parser that fills the options record
// (converter_options.h), checks the common root of the inputs and creates the
// input and output file systems.

#include <argtable2.h>
#include <cstdint>
#include <cstdio>

#include "app/converter_options.h"
#include "common/containers.h"
#include "common/file_system.h"
#include "common/strings.h"

struct file_option;

// Called from the check step with the option and its destination once
// parsing found no error; a non-zero result is a user error code.
typedef int (*file_option_value_fn)(file_option* option, void* destination);

// Prints the text of a user error code (already shifted down) to `out`.
typedef void (*file_option_error_fn)(file_option* option, void* destination, FILE* out, int code, const char* value,
                                     const char* program_name);

// A command-line option whose values are file or folder paths. argtable2
// treats it like its own option kinds through the argument header.
struct file_option {
    arg_hdr hdr;
    int32_t count;  // values seen
    const char** values;  // hdr.maxcount pointers to the argument texts
    file_option_value_fn value_callback;
    file_option_error_fn error_formatter;
    void* destination;  // handed to both callbacks
};

// Creates a path option; the object and its value array are one allocation,
// released by argtable2's arg_free. Null when memory runs out.
file_option* file_option_new(const char* short_options, const char* long_options, const char* data_type, int min_count,
                             int max_count, const char* glossary, file_option_value_fn value_callback,
                             file_option_error_fn error_formatter, void* destination);
file_option* file_option_new_optional(const char* short_options, const char* long_options, const char* data_type,
                                      const char* glossary, file_option_value_fn value_callback,
                                      file_option_error_fn error_formatter, void* destination);
file_option* file_option_new_required(const char* short_options, const char* long_options, const char* data_type,
                                      const char* glossary, file_option_value_fn value_callback,
                                      file_option_error_fn error_formatter, void* destination);

// The argument-header steps.
void file_option_reset(void* option);
int file_option_scan(void* option, const char* value);
int file_option_check(void* option);
void file_option_print_error(void* option, FILE* out, int code, const char* value, const char* program_name);

// User error code of file_option_store_values: a value could not be stored.
enum { file_option_error_no_memory = 3 };

// Value callback: normalises every value with path_normalize and appends it
// to the string_vector given as destination. Result 0, or 3 when a value
// could not be stored.
int file_option_store_values(file_option* option, void* destination);
// Error formatter for file_option_store_values' codes.
void file_option_format_error(file_option* option, void* destination, FILE* out, int code, const char* value,
                              const char* program_name);

// A command-line option whose values are 64-bit integers (argtable2's own
// integer option stops at 32 bits, and sizes of 2 GB and more must fit).
// It takes the forms of argtable2's integer option: white space, an optional
// sign, decimal digits or digits after a "0x", "0o" or "0b" prefix (no sign
// or white space after the prefix), an optional "KB", "MB" or "GB" suffix
// (powers of 1024; any case), white space. Values below `minimum` are
// refused like malformed ones.
struct int64_option {
    arg_hdr hdr;
    int32_t count;  // values seen
    int64_t minimum;  // the lowest value accepted
    int64_t* values;  // hdr.maxcount parsed values
};

// Error codes of the integer option, the same as argtable2's integer option
// uses: a malformed (or too small) value, and one outside the 64-bit range.
enum { int64_option_error_malformed = ARG_ENOMATCH, int64_option_error_overflow = 4 };

// Creates an integer option with counts 0..1; the object and its value array
// are one allocation, released by argtable2's arg_free. Null when memory
// runs out.
int64_option* int64_option_new_optional(const char* short_options, const char* long_options, const char* data_type,
                                        int64_t minimum, const char* glossary);

// Parses one value in the forms above into *value. Returns 0, or
// int64_option_error_malformed, or int64_option_error_overflow with *value
// saturated to INT64_MIN or INT64_MAX by the sign.
int int64_option_parse(const char* text, int64_t* value);

// The argument-header steps.
void int64_option_reset(void* option);
int int64_option_scan(void* option, const char* value);
int int64_option_check(void* option);
void int64_option_print_error(void* option, FILE* out, int code, const char* value, const char* program_name);

// Exit codes of the command line.
enum {
    exit_code_setup = 129,  // setup failure, help, no arguments
    exit_code_missing_value = 130,  // an option that needs a value came without one
    exit_code_bad_value = 131,  // malformed integer, negative buffer size other than -1, unmatched argument,
                                // bad verbosity
    exit_code_no_root = 132,  // inputs without a (common) root folder
    exit_code_bad_command = 134,  // any other command-line error (printed)
};

// Parses the command line into `options`. True: the record is complete.
// False: stop; `exit_code` holds the code to return (left untouched where
// the caller's default of 129 applies).
bool converter_options_parse(converter_options* options, int argc, char** argv, int* exit_code);

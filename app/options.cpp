/*
 * Defines two option types for the argtable2 command-line parser, one for path values and one for
 * signed 64-bit integers, and uses them with argtable2's own types to fill converter_options from
 * argv. Each custom option is one calloc'd block whose header carries reset, scan, check and error
 * hooks; argtable2 calls reset before parsing, scan once per occurrence, check after scanning, and
 * the error hook when printing. For path options the check hook runs a value callback that copies
 * the paths into a string vector. converter_options_parse builds the table, parses it, and frees
 * it whatever the outcome. parse_table then handles help and version, maps parse errors to exit
 * codes, sets the log level, loads passwords, strips the inputs' common folder and opens file
 * systems, in that order.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>

#include "version.h"
#include "app/passwords.h"
#include "common/log.h"

// ---------------------------------------------------------------------------
// The path option type

static constexpr const char* program_name = "corvane";

// Counts are clamped before sizing the block: min_count -3 becomes 0, and min_count 1 with
// max_count 0 gives max_count 1, so the value array always has room for at least the minimum.
file_option* file_option_new(const char* short_options, const char* long_options, const char* data_type, int min_count,
                             int max_count, const char* glossary, file_option_value_fn value_callback,
                             file_option_error_fn error_formatter, void* destination) {
    if (min_count < 0)
        min_count = 0;
    if (max_count < min_count)
        max_count = min_count;
    // One block: the option followed by its value pointers, so that
    // argtable2's arg_free releases both with one free().
    size_t size = sizeof(file_option) + static_cast<size_t>(max_count) * sizeof(const char*);
    // calloc zeroes the value slots, so a slot never filled by scan stays null, and
    // file_option_store_values skips null slots.
    auto* option = static_cast<file_option*>(std::calloc(1, size));
    if (!option)
        return nullptr;
    option->hdr.flag = ARG_HASVALUE;
    option->hdr.shortopts = short_options;
    option->hdr.longopts = long_options;
    option->hdr.datatype = data_type ? data_type : "<file>";
    option->hdr.glossary = glossary;
    option->hdr.mincount = min_count;
    option->hdr.maxcount = max_count;
    // The header's parent points back at the option itself, so every hook receives the whole
    // file_option rather than only its header.
    option->hdr.parent = option;
    option->hdr.resetfn = file_option_reset;
    option->hdr.scanfn = file_option_scan;
    option->hdr.checkfn = file_option_check;
    option->hdr.errorfn = file_option_print_error;
    option->count = 0;
    // option + 1 is the first byte past the struct, the start of the max_count pointer slots in
    // the same block.
    option->values = reinterpret_cast<const char**>(option + 1);
    option->value_callback = value_callback;
    option->error_formatter = error_formatter;
    option->destination = destination;
    return option;
}

file_option* file_option_new_optional(const char* short_options, const char* long_options, const char* data_type,
                                      const char* glossary, file_option_value_fn value_callback,
                                      file_option_error_fn error_formatter, void* destination) {
    return file_option_new(short_options, long_options, data_type, 0, 1, glossary, value_callback, error_formatter,
                           destination);
}

file_option* file_option_new_required(const char* short_options, const char* long_options, const char* data_type,
                                      const char* glossary, file_option_value_fn value_callback,
                                      file_option_error_fn error_formatter, void* destination) {
    return file_option_new(short_options, long_options, data_type, 1, 1, glossary, value_callback, error_formatter,
                           destination);
}

void file_option_reset(void* parent) { static_cast<file_option*>(parent)->count = 0; }

// Each occurrence takes the next slot. A null value is still counted as an occurrence but writes
// nothing, so its slot keeps whatever it held.
int file_option_scan(void* parent, const char* value) {
    auto* option = static_cast<file_option*>(parent);
    if (option->count >= option->hdr.maxcount)
        return ARG_EMALLOC;  // code 2: too many occurrences
    if (value)
        option->values[option->count] = value;
    option->count++;
    return 0;
}

// Runs after all occurrences are scanned; the value callback is where the paths are copied out, so
// it sees the final count.
int file_option_check(void* parent) {
    auto* option = static_cast<file_option*>(parent);
    if (option->count < option->hdr.mincount)
        return ARG_ELIMIT;  // code 1: missing
    if (!option->value_callback)
        return 0;
    // User codes live above argtable2's own codes.
    int result = option->value_callback(option, option->destination);
    // A callback result of 1 reaches argtable2 as 256, clear of its small codes; 0 stays 0,
    // meaning success. file_option_print_error shifts the code back down before passing it to the
    // formatter.
    return result << 8;
}

// Prints "name: " first, then either argtable2's missing or excess wording or, for any other code,
// the formatter's text with the code shifted back to the callback's value.
void file_option_print_error(void* parent, FILE* out, int code, const char* value, const char* name) {
    auto* option = static_cast<file_option*>(parent);
    std::fprintf(out, "%s: ", name);
    switch (code) {
    case ARG_ELIMIT:
        std::fputs("missing option ", out);
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, option->hdr.datatype, "\n");
        break;
    case ARG_EMALLOC:
        std::fputs("excess option ", out);
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, value ? value : "", "\n");
        break;
    default:
        if (option->error_formatter)
            option->error_formatter(option, option->destination, out, code >> 8, value ? value : "", name);
        break;
    }
}

// Copies every non-null value into its own short_string, normalizes it and appends it to the
// string_vector at `destination`. One failed copy or push does not stop the loop: the remaining
// paths are still stored and the no-memory code is returned at the end.
int file_option_store_values(file_option* option, void* destination) {
    auto* paths = static_cast<string_vector*>(destination);
    int result = 0;
    for (int32_t i = 0; i < option->count; i++) {
        const char* value = option->values[i];
        if (!value)
            continue;
        short_string path{};
        if (!short_string_assign_bytes(&path, value, static_cast<int64_t>(std::strlen(value)))) {
            result = file_option_error_no_memory;
            continue;
        }
        path_normalize(&path);
        // On success the vector owns the path text; on failure it is dropped here so it is not
        // leaked.
        if (!string_vector_push(paths, path)) {
            short_string_drop(&path);
            result = file_option_error_no_memory;
        }
    }
    return result;
}

// Only the no-memory code prints a message; any other code leaves only the "name: " already
// printed by file_option_print_error.
void file_option_format_error(file_option*, void*, FILE* out, int code, const char*, const char*) {
    if (code == file_option_error_no_memory)
        std::fputs("internal error, could not allocate memory\n", out);
}

// ---------------------------------------------------------------------------
// The 64-bit integer option type

int64_option* int64_option_new_optional(const char* short_options, const char* long_options, const char* data_type,
                                        int64_t minimum, const char* glossary) {
    // One slot only, so a second occurrence makes int64_option_scan return ARG_EMALLOC.
    constexpr int max_count = 1;
    // One block: the option followed by its values, released by arg_free.
    auto* option = static_cast<int64_option*>(std::calloc(1, sizeof(int64_option) + max_count * sizeof(int64_t)));
    if (!option)
        return nullptr;
    option->hdr.flag = ARG_HASVALUE;
    option->hdr.shortopts = short_options;
    option->hdr.longopts = long_options;
    option->hdr.datatype = data_type ? data_type : "<int>";
    option->hdr.glossary = glossary;
    option->hdr.mincount = 0;
    option->hdr.maxcount = max_count;
    option->hdr.parent = option;
    option->hdr.resetfn = int64_option_reset;
    option->hdr.scanfn = int64_option_scan;
    option->hdr.checkfn = int64_option_check;
    option->hdr.errorfn = int64_option_print_error;
    // The minimum is not checked here but on each scanned value.
    option->minimum = minimum;
    option->values = reinterpret_cast<int64_t*>(option + 1);
    return option;
}

namespace {

// Space plus '\t' through '\r' (tab, newline, vertical tab, form feed, carriage return), with no
// dependence on the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a digit of any base up to 36; not_a_digit for another
// character.
constexpr int not_a_digit = 99;
// Letters give 10 to 35 in either case; not_a_digit is above every base used, so the digit loop in
// int64_option_parse stops on any other character.
int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return not_a_digit;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Accepts optional spaces, a sign, a 0x, 0o or 0b prefix in either case, digits, an optional KB,
// MB or GB suffix in any case, and trailing spaces. For example "-0x10KB" gives base 16, magnitude
// 16, scale 1024 and so -16384; "1kb" gives 1024.
int int64_option_parse(const char* text, int64_t* value) {
    if (!text || !value)
        return int64_option_error_malformed;
    const char* p = text;
    while (is_space(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    unsigned base = 10;
    // A lone "0" is left to the digit loop; "08" keeps base 10 because '8' is no prefix letter.
    // "0x" alone skips the prefix and then finds no digits, so it is malformed.
    if (p[0] == '0' && p[1] != '\0') {
        switch (upper(p[1])) {
        case 'X': base = 16; break;
        case 'O': base = 8; break;
        case 'B': base = 2; break;
        default: break;
        }
        if (base != 10)
            p += 2;
    }
    // The magnitude is gathered in 64 unsigned bits; overflow is noted and
    // reported only when the text is well-formed.
    uint64_t magnitude = 0;
    bool overflow = false;
    const char* digits = p;
    // In base 16, "1B" is read as digits (27), but in "0x1KB" the 'K' (20) stops the loop and is
    // taken as the suffix, giving 1024.
    for (; static_cast<unsigned>(digit_value(*p)) < base; p++) {
        // Once set, the overflow flag stays, even though the magnitude keeps wrapping, so the text
        // is still checked for being well-formed.
        if (__builtin_mul_overflow(magnitude, base, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(digit_value(*p)), &magnitude))
            overflow = true;
    }
    // Empty text, a bare sign or a bare prefix has no digits and is malformed.
    if (p == digits)
        return int64_option_error_malformed;
    uint64_t scale = 1;
    // Checking p[0] first keeps p[1] from being read past the terminator. A lone 'B' after the
    // digits, as in "10B", is no suffix and makes the text malformed.
    if (upper(p[0]) != '\0' && upper(p[1]) == 'B') {
        switch (upper(p[0])) {
        case 'K': scale = uint64_t{1} << 10; break;
        case 'M': scale = uint64_t{1} << 20; break;
        case 'G': scale = uint64_t{1} << 30; break;
        default: break;
        }
        if (scale != 1)
            p += 2;
    }
    while (is_space(*p))
        p++;
    if (*p != '\0')
        return int64_option_error_malformed;
    // INT64_MIN has a magnitude one above INT64_MAX. Out of range, the value
    // is saturated so that the caller can still tell the sign.
    const uint64_t largest = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    // "-9223372036854775808" has magnitude 2^63, equal to the negative limit, and is accepted; the
    // same digits without the sign exceed the positive limit and saturate to INT64_MAX.
    if (overflow || __builtin_mul_overflow(magnitude, scale, &magnitude) || magnitude > largest) {
        *value = negative ? INT64_MIN : INT64_MAX;
        return int64_option_error_overflow;
    }
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return 0;
}

void int64_option_reset(void* parent) { static_cast<int64_option*>(parent)->count = 0; }

// A null value counts the occurrence without storing one, as file_option_scan does.
int int64_option_scan(void* parent, const char* value) {
    auto* option = static_cast<int64_option*>(parent);
    if (option->count >= option->hdr.maxcount)
        return ARG_EMALLOC;  // code 2: too many occurrences
    if (!value) {
        option->count++;
        return 0;
    }
    int64_t parsed = 0;
    // With minimum -1, "-2" is refused as malformed, and so is a negative overflow, since its
    // saturated INT64_MIN is below the minimum. A positive overflow saturates to INT64_MAX, which
    // passes the minimum test and is reported as an overflow.
    int result = int64_option_parse(value, &parsed);
    // A value below the minimum is refused as malformed, however far below.
    if ((result == 0 || result == int64_option_error_overflow) && parsed < option->minimum)
        return int64_option_error_malformed;
    if (result != 0)
        return result;
    option->values[option->count++] = parsed;
    return 0;
}

// int64_option_new_optional sets mincount to 0, so for those options this always returns 0.
int int64_option_check(void* parent) {
    auto* option = static_cast<int64_option*>(parent);
    return option->count < option->hdr.mincount ? ARG_ELIMIT : 0;
}

void int64_option_print_error(void* parent, FILE* out, int code, const char* value, const char* name) {
    auto* option = static_cast<int64_option*>(parent);
    const char* shown = value ? value : "";
    std::fprintf(out, "%s: ", name);
    switch (code) {
    case ARG_ELIMIT:
        std::fputs("missing option ", out);
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, option->hdr.datatype, "\n");
        break;
    case ARG_EMALLOC:
        std::fputs("excess option ", out);
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, shown, "\n");
        break;
    case int64_option_error_malformed:
        std::fprintf(out, "invalid argument \"%s\" to option ", shown);
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, option->hdr.datatype, "\n");
        break;
    case int64_option_error_overflow:
        std::fputs("integer overflow at option ", out);
        // The message ends with a space instead of a newline, so the rejected text follows on the
        // same line.
        arg_print_option(out, option->hdr.shortopts, option->hdr.longopts, option->hdr.datatype, " ");
        std::fprintf(out, "(%s is too large)\n", shown);
        break;
    default: std::fputs("\n", out); break;
    }
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Command-line errors that argtable2 records (and prints) at most.
constexpr int max_reported_errors = 20;

// The option table, in declaration and print order.
struct option_table {
    arg_lit* help;
    arg_lit* version;
    arg_int* verbosity;
    arg_lit* non_interactive;
    arg_lit* delete_converted;
    arg_lit* no_append_root;
    int64_option* buffer;
    file_option* password_file;
    file_option* output_directory;
    arg_lit* input_files;
    file_option* inputs;
    struct arg_end* end;
    // Holds each entry's address as a 64-bit number, in push order. table_array reads these as
    // argtable2's void* array, which ends with the arg_end entry.
    u64_vector entries;  // the entries above as argtable2's pointer array
};

// A null entry marks the table incomplete. If the push fails, the entry is freed at once because
// table_free would never see it.
void table_add(option_table* table, void* entry, bool* complete) {
    if (!entry) {
        *complete = false;
        return;
    }
    if (!u64_vector_push(&table->entries, reinterpret_cast<uint64_t>(entry))) {
        // Not in the array, so release it here.
        std::free(entry);
        *complete = false;
    }
}

void** table_array(option_table* table) { return reinterpret_cast<void**>(table->entries.items); }

bool table_build(option_table* table, converter_options* options, int argc) {
    // Positional inputs may number up to the argument count; with no arguments the maximum stays 1
    // so that it is not below the minimum of 1.
    int positional_max = argc > 1 ? argc - 1 : 1;
    table->help = arg_lit0(nullptr, "help", "display this help and exit");
    table->version = arg_lit0("v", "version", "display tool version and exit");
    table->verbosity =
        arg_int0(nullptr, "verbosity", "<n>", "verbosity level (0 to 4, 0=disable, 4=verbose, default=2)");
    table->non_interactive = arg_lit0(nullptr, "non-interactive", "does not print any progress output");
    table->delete_converted = arg_lit0("d", "delete-converted", "deletes files after conversion if specified");
    table->no_append_root = arg_lit0("X", "no-append-root", "do not add \"_out\" when converting folders");
    // 64-bit: buffers of 2 GB and more; -1 is the lowest value with a meaning.
    table->buffer = int64_option_new_optional("b", "buffer", "<n>", -1,
                                              "buffer size in bytes. 0 disables and -1 takes entire file");
    table->password_file = file_option_new_optional(
        "p", "password-file", "<file>", "path to decryption passwords file (default=passwords.json)",
        file_option_store_values, file_option_format_error, &options->password_files);
    table->output_directory =
        file_option_new_optional("O", "output-directory", "<file>", "path to output files", file_option_store_values,
                                 file_option_format_error, &options->output_directories);
    table->input_files =
        arg_lit0("i", "input-files=<file(s)/folder(s)>", "paths to input files/folders (must have common root)");
    // With neither short nor long option names, this entry takes the positional arguments.
    table->inputs = file_option_new(nullptr, nullptr, "file(s)/folder(s)", 1, positional_max, nullptr,
                                    file_option_store_values, file_option_format_error, &options->inputs);
    table->end = arg_end(max_reported_errors);

    bool complete = true;
    // The order here is both the order of the help text and the order argtable2 walks. arg_end
    // comes last because argtable2 stops at it.
    void* entries[] = {
        table->help,           table->version, table->verbosity,     table->non_interactive,  table->delete_converted,
        table->no_append_root, table->buffer,  table->password_file, table->output_directory, table->input_files,
        table->inputs,         table->end};
    for (void* entry : entries)
        table_add(table, entry, &complete);
    if (!complete)
        return false;
    // arg_nullcheck returns nonzero when any entry up to the end marker is null.
    return arg_nullcheck(table_array(table)) == 0;
}

// A complete table is released by arg_free. Otherwise each entry that reached the array is freed
// by hand, since arg_free relies on the end marker being present.
void table_free(option_table* table, bool complete) {
    void** entries = table_array(table);
    if (complete) {
        arg_free(entries);
    } else {
        // arg_free stops at the first missing entry; release each entry that
        // made it into the array (the others were released by table_add).
        for (int64_t i = 0; i < table->entries.count; i++)
            std::free(entries[i]);
    }
    // This releases the pointer array itself; the entries were released above.
    u64_vector_destroy(&table->entries);
}

// Maps the verbosity option to the logger's output level; -1 when invalid.
int verbosity_to_level(const arg_int* verbosity) {
    // An absent option gives the error level, the same as the documented default of 2. A value of
    // 5 also maps to info; anything outside 0 to 5 gives -1.
    if (verbosity->count != 1)
        return log_level_error;
    switch (verbosity->ival[0]) {
    case 0: return log_level_none;
    case 1: return log_level_fatal;
    case 2: return log_level_error;
    case 3: return log_level_warning;
    case 4:
    case 5: return log_level_info;
    default: return -1;
    }
}

// The folder that directly holds `path`: the text up to and including the
// last '/' that is neither the path's first byte nor its trailing one.
// Length 0 when there is none.
int64_t path_root_length(const char* path, int64_t length) {
    // "a/b/c" gives 4 ("a/"), and "a/b/" skips its trailing '/' and gives 2 ("a/"). "/x" and
    // "dir/" give 0 because a '/' at index 0 is never matched.
    int64_t last = length - 1;
    if (last >= 0 && path[last] == '/')
        last--;
    for (int64_t i = last; i >= 1; i--) {
        if (path[i] == '/')
            return i + 1;
    }
    return 0;
}

// Every input must lie directly in the same folder text. Inputs "logs/a.mf4" and "logs/b.mf4" give
// common_root "logs/" and leave the inputs "a.mf4" and "b.mf4". A root mismatch, or an input
// without a root, sets exit_code_no_root.
bool set_common_root(converter_options* options, int* exit_code) {
    string_vector* inputs = &options->inputs;
    if (inputs->count == 0) {
        *exit_code = exit_code_no_root;
        return false;
    }
    string_set roots{};
    bool ok = true;
    for (int64_t i = 0; i < inputs->count && ok; i++) {
        const short_string* input = &inputs->items[i];
        const char* data = short_string_data(input);
        int64_t length = short_string_length(input);
        int64_t root_length = path_root_length(data, length);
        if (root_length == 0) {
            LOG(log_level_fatal, "Could not find root for %.*s", static_cast<int>(length), data);
            *exit_code = exit_code_no_root;
            ok = false;
            break;
        }
        short_string root{};
        if (!short_string_assign_bytes(&root, data, root_length)) {
            ok = false;  // exit code stays the caller's default
            break;
        }
        // The set deduplicates roots by text. A null entry means the insert itself failed, and
        // this is treated like an allocation failure.
        auto inserted = string_set_insert(&roots, short_string_data(&root));
        if (!inserted.entry) {
            short_string_drop(&root);
            ok = false;
        } else if (inserted.inserted) {
            // On a fresh insert the set takes ownership of the root string; a duplicate root is
            // dropped because the set already holds an equal copy.
            inserted.entry->key = root;  // the set takes the text over
        } else {
            short_string_drop(&root);
        }
    }
    if (ok && roots.count > 1) {
        LOG(log_level_fatal, "No common root detected for all inputs");
        *exit_code = exit_code_no_root;
        ok = false;
    }
    if (ok) {
        // Every input shares the root (same text, same length).
        const short_string* first = &inputs->items[0];
        // All roots are equal text, so the first input's root length holds for every input.
        int64_t root_length = path_root_length(short_string_data(first), short_string_length(first));
        if (!short_string_assign_bytes(&options->common_root, short_string_data(first), root_length))
            ok = false;
        for (int64_t i = 0; i < inputs->count && ok; i++) {
            short_string* input = &inputs->items[i];
            int64_t cut = short_string_length(input) < root_length ? short_string_length(input) : root_length;
            short_string_erase(input, 0, cut);
        }
    }
    string_set_destroy(&roots);
    return ok;
}

// The input file system is opened at the common root, so set_common_root must run first. Without
// an output directory, output_fs holds the same pointer as input_fs.
bool create_file_systems(converter_options* options) {
    options->input_fs =
        local_fs_new(short_string_data(&options->common_root), short_string_length(&options->common_root));
    if (!options->input_fs)
        return false;
    // Only the first output directory is used; its option accepts at most one value anyway.
    if (options->output_directories.count > 0) {
        const short_string* output = &options->output_directories.items[0];
        options->output_fs = local_fs_new(short_string_data(output), short_string_length(output));
        if (!options->output_fs) {
            LOG(log_level_error, "Invalid output path: %s", short_string_data(output));
            return false;
        }
    } else {
        options->output_fs = options->input_fs;
    }
    return true;
}

void print_usage(option_table* table) {
    std::fputs("Usage: corvane", stdout);
    arg_print_syntaxv(stdout, table_array(table), "\n\n");
    arg_print_glossary(stdout, table_array(table), "  %-40s %s\n");
}

void print_version() {
    std::printf("Version: %s\n", CORVANE_VERSION);
    std::printf("Build date: %s\n", CORVANE_BUILD_DATE);
    std::printf("GIT SHA: %s%s\n", CORVANE_GIT_REVISION, CORVANE_GIT_REVISION_SUFFIX);
}

// Index of `parent` in the table, or -1.
int64_t table_index(option_table* table, void* parent) {
    void** entries = table_array(table);
    for (int64_t i = 0; i < table->entries.count; i++) {
        if (entries[i] == parent)
            return i;
    }
    return -1;
}

bool parse_table(option_table* table, converter_options* options, int argc, char** argv, int* exit_code) {
    // argtable2 scans and checks every entry here, so the path callbacks have already copied their
    // values into `options` when this returns.
    int errors = arg_parse(argc, argv, table_array(table));

    // Help, or no arguments at all, prints usage and returns false without setting exit_code,
    // leaving the caller's value in place.
    if (table->help->count > 0 || argc == 1) {
        print_usage(table);
        return false;
    }
    if (table->version->count > 0) {
        print_version();
        *exit_code = 0;
        return false;
    }
    if (errors > 0) {
        // Only the first recorded error decides the exit code. A no-match error raised by one of
        // this table's entries counts as a bad value.
        int code = table->end->error[0];
        void* parent = table->end->parent[0];
        if (table_index(table, parent) >= 0 && code == ARG_ENOMATCH) {
            *exit_code = exit_code_bad_value;
        } else if (code == ARG_EMISSARG) {
            *exit_code = exit_code_missing_value;
        } else {
            arg_print_errors(stdout, table->end, program_name);
            *exit_code = exit_code_bad_command;
        }
        return false;
    }

    // The log level is set before the password file and root steps, so their messages follow the
    // chosen verbosity.
    int level = verbosity_to_level(table->verbosity);
    if (level < 0) {
        *exit_code = exit_code_bad_value;
        return false;
    }
    log_set_level(level);

    options->delete_converted = table->delete_converted->count == 1;
    options->no_append_root = table->no_append_root->count == 1;
    options->non_interactive = table->non_interactive->count == 1;
    // Without the option, -1 is used, which the option's help text describes as taking the entire
    // file.
    options->buffer_size = table->buffer->count == 1 ? table->buffer->values[0] : -1;

    // A password file named on the command line that cannot be opened, or a
    // pattern that does not compile, ends parsing (exit code 129).
    const short_string* password_file = options->password_files.count > 0 ? &options->password_files.items[0] : nullptr;
    if (!password_file_load(&options->passwords, password_file))
        return false;

    if (!set_common_root(options, exit_code))
        return false;
    return create_file_systems(options);
}

}  // namespace

// Null arguments, or an argc below 1, return false without touching exit_code. The table is freed
// on every path; the values kept in `options` are copies and do not depend on it.
bool converter_options_parse(converter_options* options, int argc, char** argv, int* exit_code) {
    if (!options || !exit_code || argc < 1 || !argv)
        return false;
    option_table table{};
    bool result = false;
    bool complete = table_build(&table, options, argc);
    if (complete)
        result = parse_table(&table, options, argc, argv, exit_code);
    table_free(&table, complete);
    return result;
}

/*
 * Tests the command-line parser of the converter from two sides: run_binary runs the program and
 * captures its exit code, standard output and standard error, while the parsed helper calls
 * converter_options_parse in-process and reads the resulting converter_options record. The tests
 * cover the exit codes and printed text, the usage and version text, how inputs are resolved to a
 * common root and file systems, the values the options store, the verbosity-to-log-level mapping,
 * the 64-bit integer parser behind the buffer option, and the file option's scan, check and error
 * printing.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "test_support.h"

using test_support::program_arguments;
using test_support::run_binary;
using test_support::run_result;
using test_support::temp_folder;

namespace {

// Copies exactly short_string_length bytes from the data pointer, so the result does not depend on
// a terminator and can be compared with EXPECT_EQ.
std::string str(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

// compare returns 0 only if the text's first prefix.size() characters equal the prefix; a text
// shorter than the prefix never matches, and an empty prefix always does.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Parses the arguments (program name added) into a fresh record.
struct parsed {
    // Member initializers run before the constructor body, so the parse writes into this new
    // record; the destructor frees it.
    converter_options* options = converter_options_new();
    bool ok = false;
    // Keeps exit_code_setup unless the parse writes another code through the pointer.
    int exit_code = exit_code_setup;
    explicit parsed(std::vector<std::string> args) {
        std::vector<char*> argv = program_arguments(args);
        ok = converter_options_parse(options, static_cast<int>(args.size()), argv.data(), &exit_code);
    }
    ~parsed() { converter_options_free(options); }
    std::vector<std::string> inputs() const {
        std::vector<std::string> result;
        // Entries are stored relative to common_root, and folders carry a trailing slash, as the
        // test below shows with "sub/".
        for (int64_t i = 0; i < options->inputs.count; i++)
            result.push_back(str(options->inputs.items[i]));
        return result;
    }
};

}  // namespace

TEST(CommandLine, ExitCodesAndOutput) {
    struct row {
        std::vector<std::string> args;
        int exit_code;
        const char* out_prefix;  // null: standard output must stay empty
        const char* err_text;  // null: standard error must stay empty
    };
    // Rows show that an option missing its value ("x", "-b") gives 130, refused values give 131,
    // and parse errors give 134. The "-c -b -5" row prints both the invalid option and the invalid
    // argument, so parsing continues after the first error. With --verbosity=0 the root error
    // keeps exit code 132 but prints nothing.
    const row rows[] = {
        {{}, 129, "Usage: corvane [--help]", nullptr},
        {{"--help", "--bogus"}, 129, "Usage: corvane", nullptr},
        {{"-v"}, 0, "Version: ", nullptr},
        {{"--verbosity=7", "x"}, 131, nullptr, nullptr},
        {{"--verbosity=-1", "x"}, 131, nullptr, nullptr},
        {{"--verbosity=abc", "x"}, 131, nullptr, nullptr},
        {{"-b", "1.5", "x"}, 131, nullptr, nullptr},
        // Buffer sizes below -1 are refused like malformed numbers, however
        // far below; sizes past 64 bits are reported.
        {{"-b", "-2", "x"}, 131, nullptr, nullptr},
        {{"--buffer=-1KB", "x"}, 131, nullptr, nullptr},
        {{"-b", "-99999999999999999999", "x"}, 131, nullptr, nullptr},
        {{"-b", "8589934592GB", "x"},
         134,
         "corvane: integer overflow at option -b|--buffer=<n> (8589934592GB is too large)",
         nullptr},
        {{"-c", "-b", "-5", "x"}, 134, "corvane: invalid option \"-c\"\ncorvane: invalid argument \"-5\"", nullptr},
        {{"x", "-b"}, 130, nullptr, nullptr},
        {{"-c", "x"}, 134, "corvane: ", nullptr},
        {{"--no-such-option", "x"}, 134, "corvane: ", nullptr},
        {{"-d", "-d", "x"}, 134, "corvane: ", nullptr},
        {{"-O", "/tmp", "-O", "/tmp", "x"}, 134, "corvane: excess option -O", nullptr},
        {{"/a/x.mf4", "/b/y.mf4"}, 132, nullptr, "No common root detected for all inputs"},
        {{"/x.mf4"}, 132, nullptr, "Could not find root for /x.mf4"},
        {{"--verbosity=0", "/a/x.mf4", "/b/y.mf4"}, 132, nullptr, nullptr},
        {{"-O", "/no/such/folder", "/tmp/x.mf4"}, 129, nullptr, "Invalid output path: /no/such/folder"},
        // The old escape: ".." used to leave the input with a root inside the
        // named folder, so outputs landed beside the output folder.
        {{"-X", "-O", "/tmp", "/tmp/.."}, 132, nullptr, "Could not find root for /"},
    };
    for (const row& r : rows) {
        std::string joined;
        for (const std::string& a : r.args)
            joined += a + " ";
        // Joining the arguments into the trace names the failing row.
        SCOPED_TRACE(joined);
        run_result got = run_binary(r.args);
        EXPECT_EQ(got.exit_code, r.exit_code);
        // Standard output is checked only as a prefix, while standard error is searched for the
        // text anywhere, because the error line can follow other output.
        if (r.out_prefix)
            EXPECT_TRUE(starts_with(got.out, r.out_prefix)) << got.out;
        else
            EXPECT_EQ(got.out, "");
        if (r.err_text)
            EXPECT_NE(got.err.find(r.err_text), std::string::npos) << got.err;
        else
            EXPECT_EQ(got.err, "");
    }
}

TEST(CommandLine, UsageAndVersionText) {
    run_result usage = run_binary({});
    // The option list begins after a blank line, and each option is indented by two spaces.
    EXPECT_NE(usage.out.find("\n\n  --help "), std::string::npos) << usage.out;
    for (const char* glossary :
         {"display this help and exit", "display tool version and exit",
          "verbosity level (0 to 4, 0=disable, 4=verbose, default=2)", "does not print any progress output",
          "deletes files after conversion if specified", "do not add \"_out\" when converting folders",
          "buffer size in bytes. 0 disables and -1 takes entire file",
          "path to decryption passwords file (default=passwords.json)", "path to output files",
          "paths to input files/folders (must have common root)"})
        EXPECT_NE(usage.out.find(glossary), std::string::npos) << glossary;

    run_result version = run_binary({"--version"});
    std::istringstream lines(version.out);
    std::string line, text[3];
    for (std::string& t : text)
        std::getline(lines, t);
    // The version output must be exactly three lines; a fourth getline has to fail.
    EXPECT_FALSE(std::getline(lines, line));
    // "YY.MM.DD.<8 hex>" (or ".unknown" outside a git checkout).
    EXPECT_TRUE(starts_with(text[0], "Version: ")) << text[0];
    // "Version: 26.01.01." is 18 characters, so at least 25 are required, which leaves at least 7
    // characters after the date's last dot, enough for 8 hex digits or "unknown".
    EXPECT_GE(text[0].size(), std::string("Version: 26.01.01.").size() + 7);
    // "Version: " is 9 characters, so YY sits at 9 and 10 and the dots at 11, 14 and 17.
    EXPECT_EQ(text[0][11], '.');
    EXPECT_EQ(text[0][14], '.');
    EXPECT_EQ(text[0][17], '.');
    EXPECT_TRUE(starts_with(text[1], "Build date: ")) << text[1];
    // The build date has a fixed width: a space-padded day keeps it at 32 characters for every
    // date.
    EXPECT_EQ(text[1].size(), std::string("Build date: Jan  1 2026 00:00:00").size());
    EXPECT_TRUE(starts_with(text[2], "GIT SHA: ")) << text[2];
}

TEST(CommandLine, CommonRootAndInputs) {
    temp_folder tmp;
    tmp.file("a.mf4", "x");
    tmp.folder("sub");
    tmp.folder("sub/x");
    tmp.folder("out");
    {
        parsed p({tmp.path + "a.mf4", tmp.path + "sub"});
        ASSERT_TRUE(p.ok);
        // The root is the folder both inputs share, and without -O the output file system is the
        // same object as the input one.
        EXPECT_EQ(str(p.options->common_root), tmp.path);
        EXPECT_EQ(p.inputs(), (std::vector<std::string>{"a.mf4", "sub/"}));
        ASSERT_NE(p.options->input_fs, nullptr);
        EXPECT_EQ(p.options->output_fs, p.options->input_fs);
        EXPECT_EQ(str(p.options->input_fs->root), tmp.path);
    }
    {
        // "." and ".." are resolved before the root is taken.
        parsed p({tmp.path + "sub/x/..", tmp.path + "./sub/../a.mf4", "-O", tmp.path + "sub/../out"});
        // The inputs keep their command-line order. -O creates a separate output file system,
        // rooted at the resolved folder with a trailing slash.
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(str(p.options->common_root), tmp.path);
        EXPECT_EQ(p.inputs(), (std::vector<std::string>{"sub/", "a.mf4"}));
        ASSERT_NE(p.options->output_fs, nullptr);
        EXPECT_NE(p.options->output_fs, p.options->input_fs);
        EXPECT_EQ(str(p.options->output_fs->root), tmp.path + "out/");
    }
    {
        parsed p({"--verbosity=0", tmp.path + "a.mf4", tmp.path + "sub/x"});
        // A file in tmp and a folder two levels down are refused with exit_code_no_root, while a
        // file and a folder one level down share tmp as root.
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.exit_code, exit_code_no_root);
    }
    {
        // The same folder twice is one root.
        parsed p({tmp.path + "a.mf4", tmp.path + "a.mf4"});
        ASSERT_TRUE(p.ok);
        // Duplicate inputs are not merged; both are listed.
        EXPECT_EQ(p.inputs(), (std::vector<std::string>{"a.mf4", "a.mf4"}));
    }
}

TEST(CommandLine, Values) {
    temp_folder tmp;
    std::string input = tmp.file("a.mf4", "x");
    struct row {
        std::vector<std::string> args;
        int64_t buffer_size;
        bool delete_converted, no_append_root, non_interactive;
    };
    // The default buffer is -1, and units are powers of 1024. 8589934591GB is (2^33 - 1) · 2^30 =
    // 2^63 - 2^30 = INT64_MAX - 2^30 + 1, the largest whole GB count that fits; one more GB
    // overflows, as the exit-code table shows.
    const row rows[] = {
        {{}, -1, false, false, false},
        {{"-b", "4KB"}, 4096, false, false, false},
        {{"--buffer=0"}, 0, false, false, false},
        {{"-b", "0x10", "-d", "-X"}, 16, true, true, false},
        // Sizes of 2 GB and more take 64 bits.
        {{"-b", "2GB"}, int64_t{2} << 30, false, false, false},
        {{"--buffer=0x100000000"}, int64_t{1} << 32, false, false, false},
        {{"-b", "8589934591GB"}, INT64_MAX - (int64_t{1} << 30) + 1, false, false, false},
        {{"-b", "-1"}, -1, false, false, false},
        {{"--non-interactive", "-i", "--delete-converted", "--no-append-root"}, -1, true, true, true},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.args;
        args.push_back(input);
        parsed p(args);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.options->buffer_size, r.buffer_size);
        EXPECT_EQ(p.options->delete_converted, r.delete_converted);
        EXPECT_EQ(p.options->no_append_root, r.no_append_root);
        EXPECT_EQ(p.options->non_interactive, r.non_interactive);
    }
}

TEST(CommandLine, VerbositySetsLogLevel) {
    temp_folder tmp;
    std::string input = tmp.file("a.mf4", "x");
    // An absent verbosity behaves like 2, and 4 and 5 both give info.
    const std::pair<const char*, int> rows[] = {
        {nullptr, log_level_error}, {"0", log_level_none}, {"1", log_level_fatal}, {"2", log_level_error},
        {"3", log_level_warning},   {"4", log_level_info}, {"5", log_level_info},
    };
    for (const auto& [value, level] : rows) {
        // The level is reset to verbose before each parse so that the check proves the parse set
        // it, and reset to none at the end so later tests start quiet.
        log_set_level(log_level_verbose);
        std::vector<std::string> args{input};
        if (value)
            args.push_back(std::string("--verbosity=") + value);
        parsed p(args);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(log_output_level, level) << (value ? value : "absent");
    }
    log_set_level(log_level_none);
}

// The integer forms of the buffer option, in 64 bits.
TEST(Int64Option, ParsesTheIntegerForms) {
    // Whitespace around the number, signs, case-insensitive KB/MB/GB suffixes and 0x/0o/0b
    // prefixes are accepted, and a sign may come before the prefix ("-0x10" is -16).
    const std::pair<const char*, int64_t> accepted[] = {
        {"0", 0},
        {"-0", 0},
        {"+7", 7},
        {" 42\t", 42},
        {"4KB", 4096},
        {"4kb ", 4096},
        {"3mB", 3 << 20},
        {"2GB", int64_t{2} << 30},
        {"0x1F", 31},
        {"0XffKB", 255 * 1024},
        {"-0x10", -16},
        {"0o17", 15},
        {"0b101", 5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
        {"8589934591GB", INT64_MAX - (int64_t{1} << 30) + 1},
    };
    for (const auto& [text, expected] : accepted) {
        // The preset 12345 makes a parse that leaves the value untouched fail the check.
        int64_t value = 12345;
        EXPECT_EQ(int64_option_parse(text, &value), 0) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // Refused forms include a space before the unit, a one-letter unit, TB, a lone prefix, digits
    // outside the base, a doubled sign and a sign after the prefix.
    const std::pair<const char*, int> refused[] = {
        {"", int64_option_error_malformed},
        {"abc", int64_option_error_malformed},
        {"1.5", int64_option_error_malformed},
        {"4 KB", int64_option_error_malformed},
        {"4K", int64_option_error_malformed},
        {"4KBx", int64_option_error_malformed},
        {"4TB", int64_option_error_malformed},
        {"0x", int64_option_error_malformed},
        {"0b2", int64_option_error_malformed},
        {"0o8", int64_option_error_malformed},
        {"--4", int64_option_error_malformed},
        {"0x-5", int64_option_error_malformed},
        // Malformed wins over too large.
        {"99999999999999999999x", int64_option_error_malformed},
        {"9223372036854775808", int64_option_error_overflow},
        {"-9223372036854775809", int64_option_error_overflow},
        {"0x10000000000000000", int64_option_error_overflow},
        {"8589934592GB", int64_option_error_overflow},
    };
    for (const auto& [text, code] : refused) {
        int64_t value = 0;
        EXPECT_EQ(int64_option_parse(text, &value), code) << text;
    }
}

TEST(FileOption, ScanCheckAndErrors) {
    string_vector values{};
    // The option takes at most one value and passes its values to file_option_store_values, with
    // file_option_format_error printing the messages.
    file_option* option = file_option_new("O", "output", nullptr, 0, 1, "glossary", file_option_store_values,
                                          file_option_format_error, &values);
    ASSERT_NE(option, nullptr);
    EXPECT_STREQ(option->hdr.datatype, "<file>");
    file_option_reset(option);
    EXPECT_EQ(file_option_scan(option, "/tmp"), 0);
    // A second value exceeds the maximum of 1, returns 2 and is not counted.
    EXPECT_EQ(file_option_scan(option, "/other"), 2);  // too many
    EXPECT_EQ(option->count, 1);
    EXPECT_EQ(file_option_check(option), 0);
    // By the time check returns, the stored value is normalized with a trailing slash.
    ASSERT_EQ(values.count, 1);
    EXPECT_EQ(str(values.items[0]), "/tmp/");

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // Code 2 prints the excess-option line with the short|long form and the value. User codes sit
    // in the high byte: 3 << 8 prints the allocation message, while an unknown one prints only the
    // program prefix.
    file_option_print_error(option, out, 2, "/other", "corvane");
    file_option_print_error(option, out, 3 << 8, "", "corvane");
    file_option_print_error(option, out, 9 << 8, "", "corvane");  // unknown user code: prefix only
    std::fclose(out);
    EXPECT_STREQ(text,
                 "corvane: excess option -O|--output=/other\n"
                 "corvane: internal error, could not allocate memory\n"
                 "corvane: ");
    std::free(text);
    std::free(option);
    string_vector_destroy(&values);

    // A required option without value reports it missing; the maximum is
    // raised to the minimum.
    file_option* required = file_option_new(nullptr, nullptr, "file(s)", 2, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(required, nullptr);
    EXPECT_EQ(required->hdr.maxcount, 2);
    EXPECT_EQ(file_option_check(required), 1);
    EXPECT_EQ(file_option_scan(required, nullptr), 0);  // no value: only counted
    EXPECT_EQ(file_option_scan(required, "b"), 0);
    EXPECT_EQ(file_option_check(required), 0);
    std::free(required);
}

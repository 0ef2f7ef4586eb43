/*
 * Tests loading of a password file into a password_map and lookup of a password by device serial.
 * Each case writes text to a file in a scratch folder, loads it with password_file_load and then
 * checks entries either by raw key or through password_lookup. The lookup cases expect the serial
 * as eight upper-case hex digits, falling back to the "default" entry. log_capture checks the
 * exact info, warning and error lines. The last test runs the built program to check log levels
 * and the exit code for a file that cannot be opened.
 */
#include "app/passwords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "test_support.h"

using test_support::log_capture;
using test_support::run_binary;
using test_support::run_result;
using test_support::temp_folder;

namespace {

std::string str(const short_string* s) {
    return s ? std::string(short_string_data(s), static_cast<size_t>(short_string_length(s))) : "<none>";
}

// Owns the map for one case; the destructor wipes it even when an ASSERT returns early from the
// test body.
struct loaded {
    password_map map{};
    bool ok = false;
    ~loaded() { password_map_wipe(&map); }
    std::string lookup(uint32_t serial) const { return str(password_lookup(&map, serial)); }
    // Finds a key directly in the map rather than by serial, so keys lookup can never reach
    // (lower-case, empty, "default") can still be checked.
    std::string stored(const char* key) const {
        hash_find_result f = string_map_find(&map, key);
        // An empty map has no metadata to index, so bucket_count is tested first; a zero metadata
        // byte means the probe ended on an empty slot and the key is absent.
        if (map.bucket_count == 0 || map.metadata[f.index] == 0)
            return "<none>";
        return str(&map.entries[f.index].value);
    }
};

// The scratch folder and its file are removed when this returns, yet the tests read entries
// afterwards, so the map keeps its own copies of keys and passwords.
void load_text(loaded* out, const std::string& text) {
    temp_folder tmp;
    std::string path = tmp.file("pw.json", text);
    short_string p{};
    short_string_assign_bytes(&p, path.data(), static_cast<int64_t>(path.size()));
    // The short_string path is only needed during the load and is dropped right after.
    out->ok = password_file_load(&out->map, &p);
    short_string_drop(&p);
}

// ---------------------------------------------------------------------------
// File contents

TEST(PasswordFile, PairsAreFoundWhereverTheyStand) {
    // Besides the listed pairs, the count check at the end proves that skipped lines and unknown
    // keys add no entries.
    struct {
        const char* name;
        std::string text;
        std::vector<std::pair<const char*, const char*>> expected;  // key, password
    } cases[] = {
        {"one pair per line",
         "{\n  \"0000ABCD\": \"device pw\",\n  \"default\": \"fallback\"\n}\n",
         {{"0000ABCD", "device pw"}, {"default", "fallback"}}},
        {"several pairs on one line",
         "{\"default\": \"a\", \"0000ABCD\": \"b\"}",
         {{"default", "a"}, {"0000ABCD", "b"}}},
        {"white space around every part, no commas",
         "\"12345678\"   :\t\"x y\"\r\n\n\"default\":\"\"",
         {{"12345678", "x y"}, {"default", ""}}},
        {"lower-case and empty keys are stored as written",
         "\"0000abcd\": \"lower\"\n\"\": \"empty\"\n",
         {{"0000abcd", "lower"}, {"", "empty"}}},
        {"other keys and junk are skipped",
         "# comment\n\"name\": \"ignored\"\n\"DEADBEEF\": \"kept\"\ntrailing junk",
         {{"DEADBEEF", "kept"}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loaded l;
        load_text(&l, c.text);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.map.count, static_cast<int32_t>(c.expected.size()));
        for (const auto& [key, password] : c.expected)
            EXPECT_EQ(l.stored(key), password) << key;
    }
}

// Passwords are JSON strings: an escaped quote does not end one, and every
// JSON escape is decoded. A backslash that starts no valid escape stays as
// written, as it always did.
TEST(PasswordFile, EscapesInPasswordsAreDecoded) {
    // Each password becomes the value of "default" and is followed by another pair, so a password
    // that ends at the wrong quote also spoils the "0000ABCD" entry.
    struct {
        const char* name;
        std::string written;  // the password's text between its quotes
        std::string stored;
    } cases[] = {
        {"escaped quote", R"(pa\"ss)", "pa\"ss"},
        {"escaped quote at the end", R"(pass\")", "pass\""},
        {"escaped backslash", R"(back\\slash)", "back\\slash"},
        {"escaped backslash at the end", R"(back\\)", "back\\"},
        {"short escapes", R"(\/\b\f\n\r\t)", "/\b\f\n\r\t"},
        {"\\u escapes", R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", R"(\uD83D\uDE00!)", "\xF0\x9F\x98\x80!"},
        {"escaped zero", R"(a\u0000b)", std::string("a\0b", 3)},
        {"unknown escapes stay", R"(C:\data\x\q)", R"(C:\data\x\q)"},
        {"short \\u stays", R"(\u12G4\u12)", R"(\u12G4\u12)"},
        {"lone high surrogate stays", R"(\uD800x\uD800\u0041)", R"(\uD800x\uD800A)"},
        {"lone low surrogate stays", R"(\uDC00)", R"(\uDC00)"},
        {"single backslash before the closing quote stays", R"(C:\dir\)", R"(C:\dir\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loaded l;
        // For the written text pa\"ss the file holds "default": "pa\"ss", and the stored password
        // is the five bytes pa"ss.
        load_text(&l, "{\n  \"default\": \"" + c.written + "\",\n  \"0000ABCD\": \"next\"\n}\n");
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.map.count, 2);
        EXPECT_EQ(l.stored("default"), c.stored);
        EXPECT_EQ(l.stored("0000ABCD"), "next");
    }
}

// Several pairs on one line end each password at its first unescaped quote.
TEST(PasswordFile, EscapedQuotesWithSeveralPairsOnOneLine) {
    loaded l;
    // "a\\" ends in an escaped backslash, so the quote after it closes the password and "0000ABCD"
    // is still read as the next key.
    load_text(&l, R"({"default": "a\\", "0000ABCD": "b\"c", "12345678": "d"})");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.map.count, 3);
    EXPECT_EQ(l.stored("default"), "a\\");
    EXPECT_EQ(l.stored("0000ABCD"), "b\"c");
    EXPECT_EQ(l.stored("12345678"), "d");
}

// Three lines but two distinct keys: the second "0000ABCD" fails to insert, so the count reports 2
// and the first password stays.
TEST(PasswordFile, DuplicateKeyKeepsTheFirstPasswordWithOneWarning) {
    log_capture log(log_level_info);
    loaded l;
    load_text(&l, "\"0000ABCD\": \"first\",\n\"0000ABCD\": \"second\",\n\"default\": \"d\"\n");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.stored("0000ABCD"), "first");
    EXPECT_EQ(log.count(log_level_warning, "Failed to insert key for \"0000ABCD\" in password storage"), 1);
    EXPECT_EQ(log.count(log_level_info, "2 password(s) loaded"), 1);
}

// 0xABCD gives "0000ABCD" and matches; 0xABCE gives "0000ABCE", which differs from the stored
// "0000abce", so the default answers.
TEST(PasswordFile, LookupByUpperCaseSerialThenDefault) {
    loaded with_default;
    load_text(&with_default, "\"0000ABCD\": \"own\"\n\"0000abce\": \"lower\"\n\"default\": \"shared\"\n");
    EXPECT_EQ(with_default.lookup(0xABCD), "own");
    EXPECT_EQ(with_default.lookup(0xABCE), "shared");  // stored lower-case: never matches
    EXPECT_EQ(with_default.lookup(0x12345678), "shared");

    loaded without_default;
    load_text(&without_default, "\"0000ABCD\": \"own\"\n");
    EXPECT_EQ(without_default.lookup(0xABCD), "own");
    EXPECT_EQ(without_default.lookup(0x0000ABCE), "<none>");

    // A zero-initialised map and a null map both give no password rather than failing.
    password_map empty{};
    EXPECT_EQ(password_lookup(&empty, 0xABCD), nullptr);
    EXPECT_EQ(password_lookup(nullptr, 0xABCD), nullptr);
}

// ---------------------------------------------------------------------------
// Opening and reading

TEST(PasswordFile, NamedFileThatCannotBeOpenedFails) {
    log_capture log(log_level_info);
    password_map map{};
    short_string path{};
    // 20 is the byte length of the literal path.
    short_string_assign_bytes(&path, "/nonexistent/pw.json", 20);
    EXPECT_FALSE(password_file_load(&map, &path));
    // The error line names the path as given; the map stays empty.
    EXPECT_EQ(log.count(log_level_error, "Failed to open password file at /nonexistent/pw.json"), 1);
    EXPECT_EQ(map.count, 0);
    short_string_drop(&path);
}

// A null path loads "passwords.json" from the current folder, so the test moves into a scratch
// folder, where the first load finds no file.
TEST(PasswordFile, MissingDefaultFileLoadsNothingQuietly) {
    temp_folder tmp;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    log_capture log(log_level_info);
    password_map map{};
    bool ok = password_file_load(&map, nullptr);
    // The default file in the current folder is read when it is there.
    tmp.file("passwords.json", "\"default\": \"from cwd\"\n");
    password_map second{};
    bool ok_second = password_file_load(&second, nullptr);
    // The old folder is restored before any checks run, so a failed ASSERT cannot leave the
    // process inside a folder that is about to be removed.
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_TRUE(ok);
    EXPECT_EQ(map.count, 0);
    // Exactly two lines, one per load: a missing default file logs no error, only its count.
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.count(log_level_info, "0 password(s) loaded"), 1);
    EXPECT_TRUE(ok_second);
    // Serial 1 has no entry of its own, so the "default" read from the current folder answers.
    EXPECT_EQ(str(password_lookup(&second, 1)), "from cwd");
    password_map_wipe(&map);
    password_map_wipe(&second);
}

// A file whose size (by seeking) exceeds what can be read: the stream must be
// closed once (a second close is a use after free) and nothing is loaded.
TEST(PasswordFile, ShortReadLoadsNothingAndClosesOnce) {
    // The test is skipped unless this file exists and seeking reports more than 8 bytes. The load
    // must still succeed with zero entries and a single count line.
    const char* candidate = "/sys/devices/system/cpu/online";
    FILE* f = std::fopen(candidate, "rb");
    if (!f)
        GTEST_SKIP() << "no sysfs file to read short from";
    std::fseek(f, 0, SEEK_END);
    long claimed = std::ftell(f);
    std::fclose(f);
    if (claimed <= 8)
        GTEST_SKIP() << "sysfs file does not claim a larger size";

    log_capture log(log_level_info);
    password_map map{};
    short_string path{};
    short_string_assign_bytes(&path, candidate, static_cast<int64_t>(std::string(candidate).size()));
    EXPECT_TRUE(password_file_load(&map, &path));
    EXPECT_EQ(map.count, 0);
    EXPECT_EQ(log.count(log_level_info, "0 password(s) loaded"), 1);
    short_string_drop(&path);
}

// ---------------------------------------------------------------------------
// Through the command line

TEST(PasswordFileCommandLine, CountDuplicateWarningAndMissingFile) {
    // The file holds "0000ABCD" twice, so each run also warns once about the duplicate.
    temp_folder tmp;
    std::string input = tmp.file("plain.txt", "not converted");
    std::string pw = tmp.file(
        "pw.json", "{\n \"0000ABCD\": \"s3cr3t-one\",\n \"default\": \"b\",\n \"0000ABCD\": \"s3cr3t-two\"\n}\n");

    // The count is an info line: verbosity 4 shows it, verbosity 3 (warnings
    // and worse) only the duplicate key.
    run_result info_run = run_binary({"--verbosity=4", "-p", pw, input});
    // 129 is the exit code the test expects only for a password file that cannot be opened, so the
    // other runs must not end with it.
    EXPECT_NE(info_run.exit_code, 129);
    EXPECT_NE(info_run.err.find("2 password(s) loaded"), std::string::npos) << info_run.err;
    EXPECT_NE(info_run.err.find("Failed to insert key for \"0000ABCD\" in password storage"), std::string::npos);
    // Both passwords start with "s3cr3t", so one search covers each of them.
    EXPECT_EQ(info_run.err.find("s3cr3t"), std::string::npos);  // no password is ever logged

    run_result warning_run = run_binary({"--verbosity=3", "-p", pw, input});
    EXPECT_NE(warning_run.exit_code, 129);
    // At verbosity 3 the info-level count line is filtered out while the warning still shows.
    EXPECT_EQ(warning_run.err.find("password(s) loaded"), std::string::npos) << warning_run.err;
    EXPECT_NE(warning_run.err.find("Failed to insert key for \"0000ABCD\" in password storage"), std::string::npos);

    // tmp.path ends with '/', so this names a file inside the scratch folder that was never
    // written.
    run_result missing = run_binary({"--verbosity=3", "-p", tmp.path + "missing.json", input});
    EXPECT_EQ(missing.exit_code, 129);
    EXPECT_NE(missing.err.find("Failed to open password file at " + tmp.path + "missing.json"), std::string::npos)
        << missing.err;
}

}  // namespace

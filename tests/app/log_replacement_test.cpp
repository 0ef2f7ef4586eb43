// A conversion replaces the logs of its input only when the whole file was
// converted: a failed one leaves earlier logs and the input as they were, a
// link planted at a log's path is replaced and never written through, and
// no temporary file stays behind either way.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "app/asc_writer.h"
#include "app/driver.h"
#include "fake_mdf_input.h"
#include "test_support.h"

using test_support::exists;
using test_support::fault_fs;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

// Scripts for the fake input glue (see fake_mdf_input.h): one CAN and one
// LIN frame, then a second frame of each.
const char* const two_of_each =
    "info 0000ABCD 1 1\n"
    "lin 1700000000.5 1 10 0 01\n"
    "can 1700000000.75 1 123 0 0 0 0 0 0 2 AABB\n"
    "can 1700000001.0 1 124 0 0 0 0 0 0 1 CC\n"
    "lin 1700000001.5 1 11 0 02\n";

const char* const only_can = "info 0000ABCD 1 1\ncan 1700000000.75 1 123 0 0 0 0 0 0 2 AABB\n";
const char* const only_lin = "info 0000ABCD 1 1\nlin 1700000000.5 1 10 0 01\nlin 1700000001.5 1 11 0 02\n";

// The script with the time of its `n`-th line (from 0) replaced by `time`.
std::string with_time(const std::string& script, int n, const std::string& time) {
    size_t at = 0;
    for (int i = 0; i < n; i++)
        at = script.find('\n', at) + 1;
    size_t start = script.find(' ', at) + 1;
    size_t end = script.find(' ', start);
    return script.substr(0, start) + time + script.substr(end);
}

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The driver and the ASC writer over a fault file system in a folder.
struct fault_setup {
    fault_fs* fs;
    converter_options* options = converter_options_new();
    record_handler* writer;
    converter* driver;

    fault_setup(const std::string& root, bool delete_converted) : fs(fault_fs::create(root)) {
        options->delete_converted = delete_converted;
        writer = asc_writer_new(fs->get());
        fake_mdf_input::reset();
        driver = converter_new(fs->get(), fs->get(), true, options, writer);
    }
    ~fault_setup() {
        converter_free(driver);
        asc_writer_free(writer);
        converter_options_free(options);
        fault_fs::destroy(fs);
    }
    fault_setup(const fault_setup&) = delete;
    fault_setup& operator=(const fault_setup&) = delete;

    int convert(const std::string& input, const std::string& output) {
        return converter_convert_path(driver, input.data(), static_cast<int64_t>(input.size()), output.data(),
                                      static_cast<int64_t>(output.size()));
    }
    // The file system's events, those of temporary files left out.
    [[nodiscard]] std::vector<std::string> events_of_final_files() const {
        std::vector<std::string> events;
        for (const std::string& e : fs->events)
            if (e.size() < 4 || e.compare(e.size() - 4, 4, ".tmp") != 0)
                events.push_back(e);
        return events;
    }
};

}  // namespace

// The input converted once; then its content changes to a file that cannot
// be converted completely and it is converted again with -d.
TEST(LogReplacement, FailedConversionKeepsTheEarlierLogsAndTheInput) {
    const std::string can_time =
        "Could not convert CAN time\n"
        "Error during handle record callback\n"
        "Error during conversion of a.mf4\n";
    const std::string lin_time =
        "Could not convert LIN time\n"
        "Error during handle record callback\n"
        "Error during conversion of a.mf4\n";
    struct row {
        const char* name;
        std::string script;
        std::string messages;
    };
    const row rows[] = {
        {"records cannot be read", "info 0000ABCD 1 1\nfail-records\n", "Error during conversion of a.mf4\n"},
        {"NaN CAN time in a later frame", with_time(two_of_each, 3, "nan"), can_time},
        {"infinite CAN time in a later frame", with_time(two_of_each, 3, "inf"), can_time},
        {"CAN time beyond time_t in a later frame", with_time(two_of_each, 3, "1e19"), can_time},
        {"CAN time below time_t in a later frame", with_time(two_of_each, 3, "-1e19"), can_time},
        {"NaN LIN time in a later frame", with_time(two_of_each, 4, "nan"), lin_time},
        {"negative infinite LIN time in a later frame", with_time(two_of_each, 4, "-inf"), lin_time},
        {"NaN time of the first frame", with_time(two_of_each, 1, "nan"), lin_time},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        tmp.file("a.mf4", two_of_each);
        ASSERT_EQ(run({tmp.path + "a.mf4"}), 0);
        const std::string can = read_file(tmp.path + "a_CAN.asc");
        const std::string lin = read_file(tmp.path + "a_LIN.asc");
        ASSERT_NE(can.find(" 124 "), std::string::npos);
        ASSERT_NE(lin.find(" 11  Rx"), std::string::npos);

        tmp.file("a.mf4", r.script);
        log_capture logs(log_level_error);
        EXPECT_EQ(run({"-d", tmp.path + "a.mf4"}), 8);
        EXPECT_EQ(logs.all(), r.messages);
        // Input and logs as they were, and nothing else.
        EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc", "a_LIN.asc"}));
        EXPECT_EQ(read_file(tmp.path + "a.mf4"), r.script);
        EXPECT_EQ(read_file(tmp.path + "a_CAN.asc"), can);
        EXPECT_EQ(read_file(tmp.path + "a_LIN.asc"), lin);
    }
}

// A complete conversion writes exactly the logs it would write without an
// earlier run, and -d then deletes the input; a log that received no frame
// takes an earlier log of its name away with it.
TEST(LogReplacement, CompleteConversionReplacesEveryLog) {
    temp_folder fresh, again;
    fresh.file("a.mf4", only_can);
    ASSERT_EQ(run({fresh.path + "a.mf4"}), 0);
    again.file("a.mf4", only_can);
    again.file("a_CAN.asc", "earlier CAN log\n");
    again.file("a_LIN.asc", "earlier LIN log\n");
    EXPECT_EQ(run({"-d", again.path + "a.mf4"}), 0);
    EXPECT_EQ(again.tree(), std::set<std::string>{"a_CAN.asc"});
    EXPECT_EQ(read_file(again.path + "a_CAN.asc"), read_file(fresh.path + "a_CAN.asc"));
}

// A link at a log's path (here to the input itself, or to a file that does
// not exist yet) is replaced by the log, or removed with a log that
// received no frame; its target is never written. A failed conversion
// leaves the link as it is.
TEST(LogReplacement, LinkAtALogPathIsNotFollowed) {
    struct row {
        const char* name;
        const char* script;
        const char* link;  // name of the link
        const char* target;  // where it points
        int result;
        std::set<std::string> tree;
    };
    const row rows[] = {
        {"CAN log link to the input", only_can, "a_CAN.asc", "a.mf4", 0, {"a.mf4", "a_CAN.asc"}},
        {"LIN log link to the input, no LIN frame", only_can, "a_LIN.asc", "a.mf4", 0, {"a.mf4", "a_CAN.asc"}},
        {"dangling CAN log link", only_can, "a_CAN.asc", "made.txt", 0, {"a.mf4", "a_CAN.asc"}},
        {"failed conversion", "info 0000ABCD 1 1\nfail-records\n", "a_CAN.asc", "a.mf4", 8, {"a.mf4", "a_CAN.asc"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        tmp.file("a.mf4", r.script);
        ASSERT_EQ(::symlink(r.target, (tmp.path + r.link).c_str()), 0);
        log_capture logs(log_level_error);
        EXPECT_EQ(run({tmp.path + "a.mf4"}), r.result);
        EXPECT_EQ(tmp.tree(), r.tree);
        EXPECT_EQ(read_file(tmp.path + "a.mf4"), r.script);
        EXPECT_FALSE(exists(tmp.path + "made.txt"));
        if (r.result == 0) {
            EXPECT_TRUE(is_regular(tmp.path + "a_CAN.asc"));
            EXPECT_NE(read_file(tmp.path + "a_CAN.asc").find(" 123 "), std::string::npos);
        } else {
            EXPECT_TRUE(is_link(tmp.path + r.link));
        }
    }
}

// Failures while the logs are ended or put in place, with -d: the input is
// deleted only when both logs are in place, and a log that did not get
// there leaves the earlier one.
TEST(LogReplacement, DeleteConvertedWaitsForTheLogs) {
    struct row {
        const char* name;
        void (*arrange)(fault_fs*);
        int result;
        const char* message;  // an expected error line, or null
        bool can_replaced, lin_replaced;
    };
    const row rows[] = {
        {"complete", [](fault_fs*) {}, 0, nullptr, true, true},
        {"CAN log cannot be renamed", [](fault_fs* fs) { fs->fail_rename.insert("a_CAN.asc"); }, 8,
         "Could not rename CAN file to a_CAN.asc of a.mf4: Input/output error", false, false},
        {"LIN log cannot be renamed", [](fault_fs* fs) { fs->fail_rename.insert("a_LIN.asc"); }, 8,
         "Could not rename LIN file to a_LIN.asc of a.mf4: Input/output error", true, false},
        {"CAN footer cannot be written", [](fault_fs* fs) { fs->short_write_at["a_CAN.asc"] = 4; }, 8,
         "Could not write CAN footer to a_CAN.asc of a.mf4: Input/output error", false, false},
        {"LIN log cannot be closed", [](fault_fs* fs) { fs->fail_close.insert("a_LIN.asc"); }, 8,
         "Could not close LIN file a_LIN.asc of a.mf4: Input/output error", false, false},
        {"input cannot be closed", [](fault_fs* fs) { fs->fail_close.insert("a.mf4"); }, 8,
         "Could not close input file after conversion: a.mf4", false, false},
        {"LIN log cannot be made", [](fault_fs* fs) { fs->fail_open.insert("a_LIN.asc"); }, 8,
         "Could not open output file for LIN: a_LIN.asc", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        tmp.file("a.mf4", two_of_each);
        tmp.file("a_CAN.asc", "earlier CAN log\n");
        tmp.file("a_LIN.asc", "earlier LIN log\n");
        fault_fs* fs = fault_fs::create(tmp.path);
        converter_options* options = converter_options_new();
        options->delete_converted = true;
        record_handler* writer = asc_writer_new(fs->get());
        fake_mdf_input::reset();
        converter* driver = converter_new(fs->get(), fs->get(), true, options, writer);
        ASSERT_NE(driver, nullptr);
        r.arrange(fs);
        {
            log_capture logs(log_level_error);
            EXPECT_EQ(converter_convert_path(driver, "a.mf4", 5, "a.mf4", 5), r.result);
            if (r.message) {
                EXPECT_TRUE(logs.has(r.message)) << logs.all();
            }
        }
        std::set<std::string> tree = {"a_CAN.asc", "a_LIN.asc"};
        if (r.result != 0)
            tree.insert("a.mf4");
        // Every temporary file made is gone again.
        EXPECT_EQ(tmp.tree(), tree);
        EXPECT_EQ(fs->temporaries.size(), r.name == std::string("LIN log cannot be made") ? 1u : 2u);
        for (const std::string& made : fs->temporaries)
            EXPECT_FALSE(exists(tmp.path + made)) << made;
        EXPECT_EQ(read_file(tmp.path + "a_CAN.asc") != "earlier CAN log\n", r.can_replaced);
        EXPECT_EQ(read_file(tmp.path + "a_LIN.asc") != "earlier LIN log\n", r.lin_replaced);
        converter_free(driver);
        asc_writer_free(writer);
        converter_options_free(options);
        fault_fs::destroy(fs);
    }
}

// A log that cannot be renamed names its input and the cause; a temporary
// log that cannot be removed after it is named in full, where it stays.
TEST(LogReplacement, FailedRenameSaysWhereTemporaryLogsStay) {
    temp_folder tmp;
    tmp.file("a.mf4", two_of_each);
    tmp.file("a_CAN.asc", "earlier CAN log\n");
    tmp.file("a_LIN.asc", "earlier LIN log\n");
    fault_setup setup(tmp.path, true);
    setup.fs->fail_rename.insert("a_CAN.asc");
    setup.fs->fail_remove_temporary = {"a_CAN.asc", "a_LIN.asc"};
    log_capture logs(log_level_error);
    EXPECT_EQ(setup.convert("a.mf4", "a.mf4"), 8);
    ASSERT_EQ(setup.fs->temporaries.size(), 2u);
    const std::string can_left = setup.fs->temporaries[0], lin_left = setup.fs->temporaries[1];
    EXPECT_EQ(logs.all(),
              "Could not rename CAN file to a_CAN.asc of a.mf4: Input/output error\n"
              "Could not remove temporary CAN file " +
                  tmp.path + can_left +
                  " of a.mf4: Input/output error\n"
                  "Could not remove temporary LIN file " +
                  tmp.path + lin_left +
                  " of a.mf4: Input/output error\n"
                  "Error during end file callback\n"
                  "Error during conversion of a.mf4\n");
    EXPECT_TRUE(exists(tmp.path + can_left));
    EXPECT_TRUE(exists(tmp.path + lin_left));
    EXPECT_EQ(read_file(tmp.path + "a_CAN.asc"), "earlier CAN log\n");
    EXPECT_EQ(read_file(tmp.path + "a_LIN.asc"), "earlier LIN log\n");
    EXPECT_EQ(read_file(tmp.path + "a.mf4"), two_of_each);
}

// A failure in the LIN log's last steps comes before either log moves: a
// folder at its name, a full disk while its last line, its footer or its
// close are written, or a failed sync (-d). Both earlier logs stay, the CAN
// log too when the new file has no CAN frame (a complete conversion would
// remove it), and so does the input.
TEST(LogReplacement, LinFailureBeforeTheRenamesKeepsBothEarlierLogs) {
    struct failure {
        const char* name;
        void (*arrange)(fault_fs*);
        const char* message;
        bool folder;  // a folder stands at the LIN log's name
    };
    const failure failures[] = {
        {"folder at the LIN log's name", [](fault_fs*) {},
         "Could not rename LIN file to a_LIN.asc of a.mf4: Is a directory", true},
        {"LIN's last line", [](fault_fs* fs) { fs->short_write_at["a_LIN.asc"] = 3; },
         "Could not write LIN data to a_LIN.asc of a.mf4: Input/output error", false},
        {"LIN footer", [](fault_fs* fs) { fs->short_write_at["a_LIN.asc"] = 4; },
         "Could not write LIN footer to a_LIN.asc of a.mf4: Input/output error", false},
        {"LIN close", [](fault_fs* fs) { fs->fail_close.insert("a_LIN.asc"); },
         "Could not close LIN file a_LIN.asc of a.mf4: Input/output error", false},
        {"LIN sync", [](fault_fs* fs) { fs->fail_sync.insert("a_LIN.asc"); },
         "Could not sync LIN file a_LIN.asc of a.mf4: Input/output error", false},
    };
    for (const char* script : {two_of_each, only_lin}) {
        for (const failure& f : failures) {
            SCOPED_TRACE(std::string(f.name) + (script == only_lin ? ", no CAN frame" : ""));
            temp_folder tmp;
            tmp.file("a.mf4", script);
            tmp.file("a_CAN.asc", "earlier CAN log\n");
            if (f.folder)
                tmp.folder("a_LIN.asc");
            else
                tmp.file("a_LIN.asc", "earlier LIN log\n");
            fault_setup setup(tmp.path, true);
            f.arrange(setup.fs);
            {
                log_capture logs(log_level_error);
                EXPECT_EQ(setup.convert("a.mf4", "a.mf4"), 8);
                EXPECT_TRUE(logs.has(f.message)) << logs.all();
            }
            EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc", f.folder ? "a_LIN.asc/" : "a_LIN.asc"}));
            EXPECT_EQ(read_file(tmp.path + "a_CAN.asc"), "earlier CAN log\n");
            if (!f.folder) {
                EXPECT_EQ(read_file(tmp.path + "a_LIN.asc"), "earlier LIN log\n");
            }
            EXPECT_EQ(read_file(tmp.path + "a.mf4"), script);
        }
    }
}

// With -d each log is synced before it moves, and their folder after both
// moved (and a log without frames went), before the input is deleted; a
// failed sync keeps the input and fails the file. Without -d nothing is
// synced.
TEST(LogReplacement, DeleteConvertedPutsTheLogsOnDiskFirst) {
    struct row {
        const char* name;
        const char* script;
        bool delete_converted;
        const char* fail_sync;  // a path whose sync fails, or null
        int result;
        const char* message;  // an expected error line, or null
        std::vector<std::string> events;  // of the file system, temporary files left out
        bool replaced;  // the new logs took the earlier ones' place
    };
    const row rows[] = {
        {"-d",
         two_of_each,
         true,
         nullptr,
         0,
         nullptr,
         {"sync out/a_CAN.asc", "sync out/a_LIN.asc", "rename out/a_CAN.asc", "rename out/a_LIN.asc", "sync out/",
          "remove a.mf4"},
         true},
        {"-d, no LIN frame",
         only_can,
         true,
         nullptr,
         0,
         nullptr,
         {"sync out/a_CAN.asc", "sync out/a_LIN.asc", "rename out/a_CAN.asc", "rename out/a_LIN.asc",
          "remove out/a_LIN.asc", "sync out/", "remove a.mf4"},
         true},
        {"without -d", two_of_each, false, nullptr, 0, nullptr, {"rename out/a_CAN.asc", "rename out/a_LIN.asc"}, true},
        {"CAN log not synced",
         two_of_each,
         true,
         "out/a_CAN.asc",
         8,
         "Could not sync CAN file out/a_CAN.asc of a.mf4: Input/output error",
         {},
         false},
        {"LIN log not synced",
         two_of_each,
         true,
         "out/a_LIN.asc",
         8,
         "Could not sync LIN file out/a_LIN.asc of a.mf4: Input/output error",
         {"sync out/a_CAN.asc"},
         false},
        {"folder not synced",
         two_of_each,
         true,
         "out/",
         8,
         "Could not sync the folder of out/a_CAN.asc of a.mf4: Input/output error",
         {"sync out/a_CAN.asc", "sync out/a_LIN.asc", "rename out/a_CAN.asc", "rename out/a_LIN.asc"},
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        tmp.file("a.mf4", r.script);
        tmp.folder("out");
        tmp.file("out/a_CAN.asc", "earlier CAN log\n");
        tmp.file("out/a_LIN.asc", "earlier LIN log\n");
        fault_setup setup(tmp.path, r.delete_converted);
        if (r.fail_sync)
            setup.fs->fail_sync.insert(r.fail_sync);
        {
            log_capture logs(log_level_error);
            EXPECT_EQ(setup.convert("a.mf4", "out/a.mf4"), r.result);
            if (r.message) {
                EXPECT_TRUE(logs.has(r.message)) << logs.all();
            }
        }
        EXPECT_EQ(setup.events_of_final_files(), r.events);
        const bool input_kept = r.result != 0 || !r.delete_converted;
        EXPECT_EQ(exists(tmp.path + "a.mf4"), input_kept);
        std::set<std::string> tree = {"out/", "out/a_CAN.asc"};
        if (input_kept)
            tree.insert("a.mf4");
        if (r.script != only_can || !r.replaced)
            tree.insert("out/a_LIN.asc");
        EXPECT_EQ(tmp.tree(), tree);
        EXPECT_EQ(read_file(tmp.path + "out/a_CAN.asc") != "earlier CAN log\n", r.replaced);
    }
}

// With -d the folders a run made for the logs (and the folders holding
// them) are synced before the input they hold the logs of is deleted, each
// once; a folder the logs already lie in is synced with them. A failed sync
// keeps the input and fails the file. Without -d nothing is synced.
TEST(LogReplacement, DeleteConvertedPutsTheFoldersItMadeOnDisk) {
    // What the writer does for a log pair under -d: the logs synced, moved,
    // and their folder synced.
    const auto logs = [](const std::string& folder, const std::string& name) {
        const std::string can = folder + name + "_CAN.asc", lin = folder + name + "_LIN.asc";
        return std::vector<std::string>{"sync " + can, "sync " + lin, "rename " + can, "rename " + lin,
                                        "sync " + folder};
    };
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const std::vector<std::string>& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct row {
        const char* name;
        bool delete_converted;
        const char* fail_sync;  // a folder whose sync fails, or null
        int result;  // of each file
        const char* message;  // an expected error line, or null
        std::vector<std::string> events;  // of the file system, temporary files left out
    };
    const row rows[] = {
        {"-d", true, nullptr, 0, nullptr,
         join({logs("new/sub/", "a"),
               {"sync new/", "sync ", "remove a.mf4"},
               logs("new/sub/", "b"),
               {"remove b.mf4"},
               logs("new/other/", "c"),
               {"sync new/", "remove c.mf4"}})},
        {"without -d",
         false,
         nullptr,
         0,
         nullptr,
         {"rename new/sub/a_CAN.asc", "rename new/sub/a_LIN.asc", "rename new/sub/b_CAN.asc",
          "rename new/sub/b_LIN.asc", "rename new/other/c_CAN.asc", "rename new/other/c_LIN.asc"}},
        {"-d, a made folder not synced", true, "new/", 8,
         "Could not sync the folder of new/sub/ of a.mf4: Input/output error",
         join({logs("new/sub/", "a"), logs("new/sub/", "b"), logs("new/other/", "c")})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        for (const char* input : {"a.mf4", "b.mf4", "c.mf4"})
            tmp.file(input, two_of_each);
        fault_setup setup(tmp.path, r.delete_converted);
        if (r.fail_sync)
            setup.fs->fail_sync.insert(r.fail_sync);
        {
            log_capture logs(log_level_error);
            EXPECT_EQ(setup.convert("a.mf4", "new/sub/a.mf4"), r.result);
            EXPECT_EQ(setup.convert("b.mf4", "new/sub/b.mf4"), r.result);
            EXPECT_EQ(setup.convert("c.mf4", "new/other/c.mf4"), r.result);
            if (r.message) {
                EXPECT_TRUE(logs.has(r.message)) << logs.all();
            }
        }
        EXPECT_EQ(setup.events_of_final_files(), r.events);
        std::set<std::string> tree = {"new/",
                                      "new/sub/",
                                      "new/sub/a_CAN.asc",
                                      "new/sub/a_LIN.asc",
                                      "new/sub/b_CAN.asc",
                                      "new/sub/b_LIN.asc",
                                      "new/other/",
                                      "new/other/c_CAN.asc",
                                      "new/other/c_LIN.asc"};
        if (r.result != 0 || !r.delete_converted)
            tree.insert({"a.mf4", "b.mf4", "c.mf4"});
        EXPECT_EQ(tmp.tree(), tree);
    }
}

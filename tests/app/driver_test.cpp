/*
 * Runs the converter end to end in two ways: through the command-line entry run() on scratch
 * folders, and through a driver_fixture that calls converter_new directly over a fault-injecting
 * file system with a recording handler. Inputs are scripts read by the fake MDF glue, so each test
 * chooses its records, file information and failures by the text it writes. Tests check the result
 * bits, the lines caught by log_capture, the tree left on disk and the exact order of handler
 * calls. The fixture's destructor also checks that every opened reader was closed again.
 */
#include "app/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/asc_writer.h"
#include "common/generic_file.h"
#include "fake_mdf_input.h"
#include "support/generic_file_encoder.h"
#include "test_support.h"

using test_support::exists;
using test_support::fault_fs;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

// Scripts for the fake input glue (see fake_mdf_input.h).
const char* const can_file = "info 0000ABCD 1 1\ncan 1700000000.75 1 123 0 0 0 0 0 0 2 AABB\n";
// One LIN frame only, so converting it yields a LIN log and no CAN log.
const char* const lin_file = "info 0000ABCD 1 1\nlin 1700000000.5 1 10 0 01\n";

// The input tree of the usual case: a.MF4, b.txt and sub/c.mfe below logs/.
void make_logs_tree(const temp_folder& tmp) {
    tmp.folder("logs");
    tmp.folder("logs/sub");
    tmp.file("logs/a.MF4", can_file);
    tmp.file("logs/b.txt", can_file);
    tmp.file("logs/sub/c.mfe", can_file);
}

// The tree make_logs_tree leaves, as temp_folder::tree() lists it: paths are relative to the
// scratch folder and folders end in '/'. Each case adds its own outputs to this set.
const std::set<std::string> logs_tree = {"logs/", "logs/a.MF4", "logs/b.txt", "logs/sub/", "logs/sub/c.mfe"};

// A record handler that notes every call and can be told to fail.
struct recorder {
    record_handler base;  // first member
    std::vector<std::string> calls;
    bool fail_new = false;
    bool fail_end = false;
    // Compared with records, which counts every record call across all files and re-reads and is
    // never reset. The value -1 never matches, so no call fails. With fail_record = 2, a file
    // first read as record 1 and then re-read as records 1 and 3 fails on the third call overall,
    // which is record 3.
    int fail_record = -1;  // index of the record whose call fails
    int records = 0;

    static bool on_record(record_handler* h, const cBusMsgHelper_t* r) {
        auto* self = reinterpret_cast<recorder*>(h);
        self->calls.push_back("record " + std::to_string(r->kind));
        // Returns false only for the call whose zero-based index equals fail_record; the
        // post-increment still counts that call.
        return self->records++ != self->fail_record;
    }
    static bool on_new_file(record_handler* h, const mdf_file_info* info, bool continuation) {
        auto* self = reinterpret_cast<recorder*>(h);
        // Notes the output path the driver chose, with ' continued' added when the driver marks
        // the file as continuing the one before.
        self->calls.push_back(std::string("new ") + short_string_data(&info->output_path) +
                              (continuation ? " continued" : ""));
        return !self->fail_new;
    }
    static bool on_end_file(record_handler* h, record_end end) {
        auto* self = reinterpret_cast<recorder*>(h);
        // record_end_complete, record_end_durable and any other value map to three distinct call
        // names.
        self->calls.push_back(end == record_end_complete  ? "end"
                              : end == record_end_durable ? "end durable"
                                                          : "end incomplete");
        return !self->fail_end;
    }
    static constexpr record_handler_ops ops = {on_record, on_new_file, on_end_file};

    recorder() { base.ops = &ops; }
};

// A driver over a fault-injecting file system rooted in a scratch folder.
struct driver_fixture {
    // tmp is declared before fs because members are built in declaration order and
    // fault_fs::create needs tmp.path.
    temp_folder tmp;
    fault_fs* fs = fault_fs::create(tmp.path);
    converter_options* options = converter_options_new();
    recorder handler;
    converter* driver = nullptr;

    driver_fixture() {
        // Resetting before converter_new makes bridge_installs, opens and closes count only this
        // driver's calls.
        fake_mdf_input::reset();
        // The same fault_fs goes in as both file-system arguments, so a fault set on it applies to
        // either role and every path in these tests is relative to the scratch folder.
        driver = converter_new(fs->get(), fs->get(), true, options, &handler.base);
    }
    ~driver_fixture() {
        // The driver is freed before the options and file system it was given.
        converter_free(driver);
        converter_options_free(options);
        fault_fs::destroy(fs);
        // Every handle the glue handed out was closed again.
        EXPECT_EQ(fake_mdf_input::state().opens, fake_mdf_input::state().closes);
    }
    int convert(const std::string& path) {
        // The input path doubles as the output path argument, and both are passed with explicit
        // byte counts.
        std::string output = path;
        return converter_convert_path(driver, path.data(), static_cast<int64_t>(path.size()), output.data(),
                                      static_cast<int64_t>(output.size()));
    }
    int convert_inputs(const std::vector<std::string>& paths) {
        // Builds the string_vector the C API expects, one short_string per path, and destroys it
        // once the call has returned.
        string_vector inputs{};
        for (const std::string& p : paths) {
            short_string s{};
            short_string_assign_bytes(&s, p.data(), static_cast<int64_t>(p.size()));
            string_vector_push(&inputs, s);
        }
        int result = converter_convert_inputs(driver, &inputs);
        string_vector_destroy(&inputs);
        return result;
    }
};

}  // namespace

TEST(Driver, MirrorsTheInputTreeIntoTheOutput) {
    struct row {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the scratch folder
        std::set<std::string> outputs;  // added to the input tree
    };
    // In every row b.txt gets no output, even where it is named directly. A folder input mirrors
    // into a sibling with _out appended unless -X is given.
    const row rows[] = {
        {"folder", {"@logs"}, {"logs_out/", "logs_out/a_CAN.asc", "logs_out/sub/", "logs_out/sub/c_CAN.asc"}},
        {"no-append-root", {"-X", "@logs"}, {"logs/a_CAN.asc", "logs/sub/c_CAN.asc"}},
        {"output directory",
         {"-O", "@out", "@logs/"},
         {"out/", "out/logs_out/", "out/logs_out/a_CAN.asc", "out/logs_out/sub/", "out/logs_out/sub/c_CAN.asc"}},
        {"files",
         {"@logs/a.MF4", "@logs/b.txt", "@logs/sub"},
         {"logs/a_CAN.asc", "logs/sub_out/", "logs/sub_out/c_CAN.asc"}},
        {"buffer 0", {"-b", "0", "@logs/a.MF4"}, {"logs/a_CAN.asc"}},
        {"buffer 3", {"-b", "3", "@logs/a.MF4"}, {"logs/a_CAN.asc"}},
        // A buffer larger than the input takes the input's size.
        {"buffer of 100 GB", {"-b", "100GB", "@logs/a.MF4"}, {"logs/a_CAN.asc"}},
        {"buffer of the largest size", {"-b", "0x7FFFFFFFFFFFFFFF", "@logs/a.MF4"}, {"logs/a_CAN.asc"}},
        // The whole name counts as the extension: the base loses it and the '/'.
        {"name without dot",
         {"@logs/sub"},
         {"logs/sub/mf4", "logs/sub_out/", "logs/sub_out/c_CAN.asc", "logs/sub_out_CAN.asc"}},
    };
    // Each row runs in a fresh scratch folder, so the outputs of one row never appear in another
    // row's tree.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        make_logs_tree(tmp);
        // out/ is created for every row, whether or not the row writes to it.
        tmp.folder("out");
        // Only this row needs an extension-less file inside logs/sub.
        if (std::string(r.name) == "name without dot")
            tmp.file("logs/sub/mf4", can_file);
        std::vector<std::string> args;
        for (const std::string& a : r.args)
            args.push_back(a[0] == '@' ? tmp.path + a.substr(1) : a);
        log_capture logs(log_level_error);
        EXPECT_EQ(run(args), 0);
        // A clean run gives 0 and logs nothing at error level.
        EXPECT_EQ(logs.all(), "");
        std::set<std::string> expected = logs_tree;
        expected.insert(r.outputs.begin(), r.outputs.end());
        // The output directory row already lists out/ among its own outputs.
        if (std::string(r.name) != "output directory")
            expected.insert("out/");
        EXPECT_EQ(tmp.tree(), expected);
    }
}

TEST(Driver, WritesTheRecordsThroughTheAscWriter) {
    temp_folder tmp;
    make_logs_tree(tmp);
    log_capture logs(log_level_error);
    ASSERT_EQ(run({tmp.path + "logs"}), 0);
    // The time column 0.750000 is the record time 1700000000.75 minus the fixed start time
    // 1700000000.0. The id 123 and the data AA BB come from can_file.
    EXPECT_EQ(read_file(tmp.path + "logs_out/a_CAN.asc"),
              "date Tue Nov 14 22:13:20 2023\n"
              "base hex  timestamps absolute\n"
              "Begin Triggerblock\n"
              "   0.750000 CANFD   1 Rx        123                                   0 0 2  2 AA BB        0    0      "
              "  0        0        0        0        0        0\n"
              "End Triggerblock\n");
}

TEST(Driver, EmptyFolderWritesNothing) {
    temp_folder tmp;
    tmp.folder("empty");
    EXPECT_EQ(run({tmp.path + "empty"}), 0);
    // A folder with nothing to convert gets no logs_out/ folder at all.
    EXPECT_EQ(tmp.tree(), std::set<std::string>{"empty/"});
}

TEST(Driver, MissingInputAndOtherKinds) {
    temp_folder tmp;
    // The named pipe exists, but it is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((tmp.path + "pipe.mf4").c_str(), 0600), 0);
    {
        log_capture logs;
        // A missing input gives 1, and the message is checked at verbosity 3.
        EXPECT_EQ(run({"--verbosity=3", tmp.path + "none.mf4"}), 1);
        EXPECT_TRUE(logs.has("Could not find input file/folder none.mf4")) << logs.all();
    }
    // The pipe gives 129 with or without -X.
    EXPECT_EQ(run({tmp.path + "pipe.mf4"}), 129);
    EXPECT_EQ(run({"-X", tmp.path + "pipe.mf4"}), 129);
    // Bits of several inputs are OR-ed.
    tmp.file("bad.mf4", "fail-open\n");
    // The missing file gives 1 and the unopenable one gives 8, so together they give 1 | 8 = 9.
    EXPECT_EQ(run({tmp.path + "none.mf4", tmp.path + "bad.mf4"}), 9);
}

TEST(Driver, DeleteConvertedKeepsFailedInputs) {
    temp_folder tmp;
    tmp.folder("logs");
    tmp.file("logs/good.mf4", can_file);
    tmp.file("logs/bad.mf4", "fail-open\n");
    tmp.file("logs/skip.txt", can_file);
    log_capture logs(log_level_error);
    // good.mf4 converts and is deleted, bad.mf4 fails to open and is kept, and skip.txt gets no
    // output and stays; the single failure gives 8.
    EXPECT_EQ(run({"-d", "-X", tmp.path + "logs"}), 8);
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"logs/", "logs/bad.mf4", "logs/good_CAN.asc", "logs/skip.txt"}));
    EXPECT_TRUE(logs.has("Error during conversion of logs/bad.mf4")) << logs.all();
}

TEST(Driver, OnlyLinRecordsLeaveNoCanLog) {
    temp_folder tmp;
    tmp.file("a.mf4", lin_file);
    EXPECT_EQ(run({tmp.path + "a.mf4"}), 0);
    // No a_CAN.asc is created when the file holds LIN records only.
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_LIN.asc"}));
}

// "/x/.." names the folder above x; the outputs still land below the output
// folder.
TEST(Driver, DotDotInputsStayBelowTheOutputFolder) {
    temp_folder tmp;
    tmp.folder("data");
    tmp.folder("data/x");
    tmp.file("data/a.mf4", can_file);
    tmp.folder("out");
    log_capture logs(log_level_error);
    // With -X the folder keeps its own name, so data/x/.. resolves to data and gives
    // out/data/a_CAN.asc.
    EXPECT_EQ(run({"-X", "-O", tmp.path + "out", tmp.path + "data/x/.."}), 0);
    EXPECT_EQ(tmp.tree(),
              (std::set<std::string>{"data/", "data/a.mf4", "data/x/", "out/", "out/data/", "out/data/a_CAN.asc"}));
}

// A second input with the output base of an earlier one must neither
// overwrite its logs nor be deleted.
TEST(Driver, SameOutputBaseTwiceFailsTheSecond) {
    struct row {
        const char* first;
        const char* second;  // comes after first in name order
    };
    // 'a.MF4' sorts before 'a.mf4' because uppercase letters come before lowercase ones in byte
    // order, so in both rows the first entry is converted first.
    for (const row& r : {row{"a.mf4", "a.mfe"}, row{"a.MF4", "a.mf4"}}) {
        SCOPED_TRACE(r.second);
        temp_folder tmp;
        tmp.folder("logs");
        tmp.file(std::string("logs/") + r.first, can_file);
        // The second input has id 456 and split 2, so a log that still holds ' 123 ' shows the
        // first input's output was not overwritten.
        tmp.file(std::string("logs/") + r.second, "info 0000ABCD 1 2\ncan 1700000000.75 1 456 0 0 0 0 0 0 0 -\n");
        std::string first_log;
        log_capture logs(log_level_error);
        // With -d the first input is deleted after converting, while the second fails with 8 and
        // is kept.
        EXPECT_EQ(run({"-d", tmp.path + "logs"}), 8);
        EXPECT_EQ(tmp.tree(),
                  (std::set<std::string>{"logs/", std::string("logs/") + r.second, "logs_out/", "logs_out/a_CAN.asc"}));
        EXPECT_NE(read_file(tmp.path + "logs_out/a_CAN.asc").find(" 123 "), std::string::npos);
        EXPECT_TRUE(logs.has(std::string("Error during conversion of logs/") + r.second)) << logs.all();
        // Exactly two error-level lines are expected, one of them naming the second input.
        EXPECT_EQ(logs.messages.size(), 2u) << logs.all();
    }
}

// The same input named twice is converted twice (the second run rewrites
// the same logs) with the repeated-file warning; it is not a clash of two
// inputs.
TEST(Driver, SameInputTwiceIsConvertedTwice) {
    temp_folder tmp;
    tmp.file("a.mf4", can_file);
    log_capture logs(log_level_warning);
    EXPECT_EQ(run({"--verbosity=3", tmp.path + "a.mf4", tmp.path + "a.mf4"}), 0);
    // The warning gives serial, session and split, each as eight hex digits.
    EXPECT_EQ(logs.all(), "Repeated input file (0000ABCD, 00000001, 00000001)\n");
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc"}));
    // rfind at position 0 checks that the rewritten log begins with the header line.
    EXPECT_EQ(read_file(tmp.path + "a_CAN.asc").rfind("date Tue Nov 14 22:13:20 2023\n", 0), 0u);
}

TEST(Driver, SymbolicLinkToAnAncestorEndsTheWalk) {
    temp_folder tmp;
    tmp.folder("logs");
    tmp.folder("logs/sub");
    tmp.file("logs/a.mf4", can_file);
    // up points from logs/sub back to logs and self points at logs itself, so a walk that followed
    // either link would loop.
    ASSERT_EQ(::symlink("..", (tmp.path + "logs/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (tmp.path + "logs/self").c_str()), 0);
    log_capture logs(log_level_error);
    EXPECT_EQ(run({tmp.path + "logs"}), 0);
    // Both links stay in place and yield no outputs; only a.mf4 is converted.
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"logs/", "logs/a.mf4", "logs/self", "logs/sub/", "logs/sub/up",
                                                 "logs_out/", "logs_out/a_CAN.asc"}));
}

TEST(Driver, StatFailureInsideTheWalkIsAFailure) {
    driver_fixture f;
    f.tmp.folder("logs");
    f.tmp.file("logs/a.mf4", can_file);
    f.tmp.file("logs/b.mf4", can_file);
    f.tmp.file("logs/c.mf4", can_file);
    // Only the stat of b.mf4 is made to fail.
    f.fs->fail_stat.insert("logs/b.mf4");
    log_capture logs;
    EXPECT_EQ(f.convert("logs"), 8);
    EXPECT_TRUE(logs.has("Error during stat of logs/b.mf4, exiting")) << logs.all();
    // The walk goes on with the other files.
    EXPECT_EQ(f.handler.calls,
              (std::vector<std::string>{"new logs/a", "record 1", "end", "new logs/c continued", "record 1", "end"}));
}

TEST(Driver, TopLevelInputThatCannotBeQueriedEndsTheRun) {
    driver_fixture f;
    f.tmp.folder("x");
    f.tmp.folder("y");
    f.tmp.file("y/a.mf4", can_file);
    f.tmp.file("z.mf4", "fail-open\n");
    // Here the stat fails on a top-level input, unlike a failed stat met inside a walk.
    f.fs->fail_stat.insert("y/");
    log_capture logs;
    // The result is 129, and the handler sees no call: z.mf4 cannot open and y/a.mf4 is never
    // reached.
    EXPECT_EQ(f.convert_inputs({"z.mf4", "y/", "x/"}), 129);
    EXPECT_TRUE(logs.has("Could not query y/ for information")) << logs.all();
    EXPECT_TRUE(f.handler.calls.empty());
}

TEST(Driver, HandlerCallsAndFailures) {
    struct row {
        const char* name;
        const char* script;
        void (*arrange)(recorder*);
        int result;
        std::vector<std::string> calls;
        const char* message;  // an expected error line, or null
    };
    // Two records, of kinds 1 and 3, under a valid header. The 'a' in the expected calls is the
    // output path, which is the input name without its extension.
    const char* two = "info 00000001 1 1\nkind 1 1.0\nkind 3 2.0\n";
    // A failing end callback is still noted as 'end', so that row sees every call and still
    // returns 8. A failing new-file callback skips all records and ends incomplete.
    const row rows[] = {
        {"plain", two, nullptr, 0, {"new a", "record 1", "record 3", "end"}, nullptr},
        {"new file fails",
         two,
         [](recorder* r) { r->fail_new = true; },
         8,
         {"new a", "end incomplete"},
         "Error on new file"},
        {"records fail", "info 00000001 1 1\nfail-records\n", nullptr, 8, {"new a", "end incomplete"}, nullptr},
        {"records fail, memory ran out",
         "info 00000001 1 1\nfail-records-memory\n",
         nullptr,
         8,
         {"new a", "end incomplete"},
         "Error during conversion of a.mf4: out of memory"},
        {"record fails",
         two,
         [](recorder* r) { r->fail_record = 0; },
         8,
         {"new a", "record 1", "end incomplete"},
         "Error during handle record callback"},
        {"end fails",
         two,
         [](recorder* r) { r->fail_end = true; },
         8,
         {"new a", "record 1", "record 3", "end"},
         "Error during end file callback"},
        // The list ends out of order after its first record: the handler
        // drops the file and takes the records read whole.
        {"found out of order",
         "info 00000001 1 1\nkind 1 1.0\nkind 3 2.0\nout-of-order-after 1\n",
         nullptr,
         0,
         {"new a", "record 1", "end incomplete", "new a", "record 1", "record 3", "end"},
         nullptr},
        {"found out of order, a record of the whole read fails",
         "info 00000001 1 1\nkind 1 1.0\nkind 3 2.0\nout-of-order-after 1\n",
         [](recorder* r) { r->fail_record = 2; },
         8,
         {"new a", "record 1", "end incomplete", "new a", "record 1", "record 3", "end incomplete"},
         "Error during handle record callback"},
        {"found out of order, the handler cannot drop the file",
         "info 00000001 1 1\nkind 1 1.0\nkind 3 2.0\nout-of-order-after 1\n",
         [](recorder* r) { r->fail_end = true; },
         8,
         {"new a", "record 1", "end incomplete", "end incomplete"},
         "Error during end file callback"},
        {"not MDF", "fail-open\n", nullptr, 8, {}, "Could not open MDF"},
        {"no serial", "kind 1 1.0\n", nullptr, 8, {}, "Could not parse file header"},
        {"session 0", "info 00000001 0 1\n", nullptr, 8, {}, "Could not parse file header"},
        {"split 0", "info 00000001 1 0\n", nullptr, 8, {}, "Could not parse file header"},
    };
    // Each row gets a fresh fixture, so handler flags and the record counter start anew.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        driver_fixture f;
        f.tmp.file("a.mf4", r.script);
        if (r.arrange)
            r.arrange(&f.handler);
        log_capture logs;
        EXPECT_EQ(f.convert("a.mf4"), r.result);
        EXPECT_EQ(f.handler.calls, r.calls);
        if (r.message) {
            EXPECT_TRUE(logs.has(r.message)) << logs.all();
        }
        const bool failure_said =
            logs.has("Error during conversion of a.mf4") || logs.has("Error during conversion of a.mf4: out of memory");
        // A non-zero result must come with the conversion error line for a.mf4, and a result of 0
        // must come without it.
        EXPECT_EQ(failure_said, r.result != 0) << logs.all();
    }
}

TEST(Driver, ContinuationFlag) {
    driver_fixture f;
    f.tmp.folder("s");
    // All files lie in one folder and are converted in name order, so each is judged against the
    // file before it.
    const char* files[][2] = {
        {"s/1.mf4", "info 0000ABCD 5 1\n"},  // no previous file
        {"s/2.mf4", "info 0000ABCD 5 2\n"},  // next split
        {"s/3.mf4", "info 0000ABCD 5 2\n"},  // the same split again
        {"s/4.mf4", "info 0000ABCD 5 4\n"},  // a split missing
        {"s/5.mf4", "info 0000ABCD 6 5\n"},  // next session and next split
        {"s/6.mf4", "info 0000ABCD 7 1\n"},  // next session, split restarted
        {"s/7.mf4", "info 0000ABCE 7 2\n"},  // another device
    };
    for (const auto& file : files)
        f.tmp.file(file[0], file[1]);
    log_capture logs;
    EXPECT_EQ(f.convert("s"), 0);
    std::vector<std::string> news;
    // Only the 'new' calls are kept; these files have no records, so every other call is an end.
    for (const std::string& call : f.handler.calls)
        if (call.rfind("new ", 0) == 0)
            news.push_back(call);
    EXPECT_EQ(news, (std::vector<std::string>{"new s/1", "new s/2 continued", "new s/3 continued", "new s/4",
                                              "new s/5 continued", "new s/6", "new s/7"}));
    // Only s/3 repeats the serial, session and split of the file before it, which gives the one
    // warning.
    EXPECT_EQ(logs.all(), "Repeated input file (0000ABCD, 00000005, 00000002)\n");
}

// The same input named twice with -d: the first converts it and deletes
// it, so the second finds it missing. That is said at the default verbosity
// and is no missing input; a file that is simply missing stays one.
TEST(Driver, InputNamedTwiceWithDeleteIsNotMissing) {
    temp_folder tmp;
    tmp.file("rec.mf4", can_file);
    {
        log_capture logs;
        EXPECT_EQ(run({"-d", tmp.path + "rec.mf4", tmp.path + "rec.mf4"}), 0);
        EXPECT_EQ(logs.all(), "rec.mf4 was already converted and deleted in this run\n");
    }
    EXPECT_EQ(tmp.tree(), std::set<std::string>{"rec_CAN.asc"});
    log_capture logs;
    // A fresh run on the deleted file gives 1 and logs nothing.
    EXPECT_EQ(run({"-d", tmp.path + "rec.mf4"}), 1);
    EXPECT_EQ(logs.all(), "");
}

TEST(Driver, InputFileSystemFailures) {
    struct row {
        const char* name;
        void (*arrange)(fault_fs*, converter_options*);
        int result;
        const char* message;
        bool input_left;
    };
    // With -d, a failed close keeps the input and gives 8, while a failed remove keeps the input
    // but still gives 0.
    const row rows[] = {
        {"open", [](fault_fs* fs, converter_options*) { fs->fail_open.insert("a.mf4"); }, 8,
         "Could not open input file a.mf4", true},
        {"close",
         [](fault_fs* fs, converter_options* o) {
             fs->fail_close.insert("a.mf4");
             o->delete_converted = true;
         },
         8, "Could not close input file after conversion: a.mf4", true},
        {"remove",
         [](fault_fs* fs, converter_options* o) {
             fs->fail_remove.insert("a.mf4");
             o->delete_converted = true;
         },
         0, "Could not remove input file after conversion: a.mf4: Input/output error", true},
        {"removed", [](fault_fs*, converter_options* o) { o->delete_converted = true; }, 0, nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        driver_fixture f;
        f.tmp.file("a.mf4", can_file);
        r.arrange(f.fs, f.options);
        log_capture logs;
        EXPECT_EQ(f.convert("a.mf4"), r.result);
        if (r.message) {
            EXPECT_TRUE(logs.has(r.message)) << logs.all();
        }
        // input_left says whether a.mf4 must still exist after the run.
        EXPECT_EQ(exists(f.tmp.path + "a.mf4"), r.input_left);
    }
}

TEST(Driver, NewChecksItsArgumentsAndInstallsTheBridge) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    converter_options* options = converter_options_new();
    recorder handler;
    fake_mdf_input::reset();
    // Each null argument makes converter_new return null without installing the log bridge.
    EXPECT_EQ(converter_new(nullptr, fs, true, options, &handler.base), nullptr);
    EXPECT_EQ(converter_new(fs, nullptr, true, options, &handler.base), nullptr);
    EXPECT_EQ(converter_new(fs, fs, true, nullptr, &handler.base), nullptr);
    EXPECT_EQ(converter_new(fs, fs, true, options, nullptr), nullptr);
    EXPECT_EQ(fake_mdf_input::state().bridge_installs, 0);
    converter* driver = converter_new(fs, fs, true, options, &handler.base);
    ASSERT_NE(driver, nullptr);
    // A successful converter_new installs the bridge exactly once.
    EXPECT_EQ(fake_mdf_input::state().bridge_installs, 1);
    converter_free(driver);
    // converter_free accepts null.
    converter_free(nullptr);
    converter_options_free(options);
    file_system_free(fs);
}

namespace {

generic_file_test::bytes script_bytes(const std::string& text) {
    return generic_file_test::bytes(text.begin(), text.end());
}

std::string as_text(const generic_file_test::bytes& b) { return std::string(b.begin(), b.end()); }

// Stores the password under key in options->passwords; the rows use a device serial or 'default'
// as the key. The local value is dropped once string_map_set has run.
void set_password(converter_options* options, const char* key, const char* password) {
    short_string value{};
    short_string_assign_bytes(&value, password, static_cast<int64_t>(std::strlen(password)));
    string_map_set(&options->passwords, key, &value);
    short_string_drop(&value);
}

}  // namespace

TEST(Driver, UnwrapsContainers) {
    using namespace generic_file_test;
    const bytes plain = script_bytes(can_file);
    // nested wraps plain generic_file_max_nesting + 1 times: once before the loop and once per
    // pass.
    bytes nested = make_compressed(plain);
    for (int i = 0; i < generic_file_max_nesting; i++)
        nested = make_compressed(nested);
    bytes other_type = make_compressed(plain);
    // other_type alters one byte of a valid compressed container, and its row expects 8 with no
    // container message.
    other_type[14] = 0x33;
    bytes bad_crc = make_compressed(plain);
    // Flipping the low bit of the last byte makes the checksum check fail.
    bad_crc.back() ^= 1;
    struct row {
        const char* name;
        std::string content;
        const char* passwords[2][2];  // key, password (null: none)
        int result;
        std::vector<std::string> messages;  // in order, info level and up
    };
    // Password problems give 2, a bad checksum gives 4 and other failures give 8. A password
    // stored under the container's device id is used first and 'default' otherwise, so 'no
    // password' fails when neither key matches.
    const row rows[] = {
        {"compressed", as_text(make_compressed(plain)), {}, 0, {"Found compressed file"}},
        {"device password",
         as_text(make_encrypted(plain, "secret")),
         {{"0000ABCD", "secret"}, {"default", "other"}},
         0,
         {"Found encrypted file"}},
        {"default password",
         as_text(make_encrypted(plain, "secret", {0x00012345})),
         {{"0000ABCD", "other"}, {"default", "secret"}},
         0,
         {"Found encrypted file"}},
        {"no password",
         as_text(make_encrypted(plain, "secret", {0x00012345})),
         {{"0000ABCD", "secret"}},
         2,
         {"Found encrypted file", "No password found for device 00012345", "Error during conversion of a.mf4"}},
        {"wrong password",
         as_text(make_encrypted(plain, "secret")),
         {{"default", "guess"}},
         2,
         {"Found encrypted file", "Could not decrypt file", "Error during conversion of a.mf4"}},
        {"compressed inside encrypted",
         as_text(make_encrypted(make_compressed(plain), "secret")),
         {{"default", "secret"}},
         0,
         {"Found encrypted file", "Found compressed file"}},
        {"bad checksum",
         as_text(bad_crc),
         {},
         4,
         {"Found compressed file", "Could not validate checksum, expected %08X but found %08X",
          "Could not decompress file", "Error during conversion of a.mf4"}},
        {"other content type", as_text(other_type), {}, 8, {"Error during conversion of a.mf4"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        driver_fixture f;
        // A null key marks an unused password slot.
        for (const auto& pair : r.passwords)
            if (pair[0])
                set_password(f.options, pair[0], pair[1]);
        f.tmp.file("a.mf4", r.content);
        log_capture logs(log_level_info);
        EXPECT_EQ(f.convert("a.mf4"), r.result);
        std::vector<std::string> messages = logs.messages;
        // The checksum line names the two values; compare its text only.
        for (std::string& m : messages)
            if (m.rfind("Could not validate checksum", 0) == 0)
                m = "Could not validate checksum, expected %08X but found %08X";
        EXPECT_EQ(messages, r.messages);
        // Rows that unwrap must reach the handler with plain's single CAN record.
        if (r.result == 0) {
            EXPECT_EQ(f.handler.calls, (std::vector<std::string>{"new a", "record 1", "end"}));
        }
    }

    // A container that wraps itself again and again ends the unwrapping.
    driver_fixture f;
    f.tmp.file("a.mf4", as_text(nested));
    log_capture logs(log_level_error);
    EXPECT_EQ(f.convert("a.mf4"), 8);
    EXPECT_TRUE(logs.has("Containers nested deeper than 16 levels")) << logs.all();
    // The reader is never opened, so the handler sees no call.
    EXPECT_TRUE(f.handler.calls.empty());
}

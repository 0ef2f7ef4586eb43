// What the converter's log says about the records of a file: a failed read
// names the input, and so do the library's lines while the file is open;
// records beyond a group's cycle count, which are not converted, are
// reported once per group with their number at the default verbosity and
// keep the input under -d; a data bytes channel that is not a byte array
// refuses the file; memory running out is said. The files are laid out
// byte by byte (logger_image.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

li::can_frame can(double time, uint32_t id) {
    li::can_frame f;
    f.time = time;
    f.id = id;
    f.dlc = 2;
    f.data = "\x01\x02";
    return f;
}

// One CAN data group of `frames` frames, 10 ms apart.
li::data_group can_frames(int frames) {
    li::data_group dg;
    dg.groups = {li::can_data_group(0, 8)};
    for (int i = 0; i < frames; i++)
        dg.records.push_back({0, li::can_data_record(can(0.01 * i, 0x100u + i), 8)});
    return dg;
}

// One LIN frame group of `frames` frames, 10 ms apart.
li::data_group lin_frames(int frames) {
    li::data_group dg;
    dg.groups = {li::lin_frame_group(0)};
    for (int i = 0; i < frames; i++)
        dg.records.push_back({0, li::lin_record({0.005 + 0.01 * i, 1, 0x21, false, 1, "\x11"})});
    return dg;
}

struct conversion {
    int result = -1;
    std::string can_log, lin_log;
    std::vector<std::string> messages;
    std::vector<int32_t> levels;
    bool input_kept = false;
};

// Converts the file as "in.mf4" in a folder "logs" with the options (by
// default warnings shown).
conversion convert(const std::string& bytes, const std::vector<std::string>& options = {"--verbosity=3"}) {
    temp_folder tmp;
    conversion c;
    tmp.folder("logs");
    tmp.file("logs/in.mf4", bytes);
    log_capture log(log_level_warning);
    std::vector<std::string> args = options;
    args.push_back(tmp.path + "logs");
    c.result = run(args);
    c.messages = log.messages;
    c.levels = log.levels;
    c.can_log = read_file(tmp.path + "logs_out/in_CAN.asc");
    c.lin_log = read_file(tmp.path + "logs_out/in_LIN.asc");
    c.input_kept = test_support::exists(tmp.path + "logs/in.mf4");
    return c;
}

// The messages that contain `text`.
std::vector<std::string> lines_with(const conversion& c, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& m : c.messages)
        if (m.find(text) != std::string::npos)
            found.push_back(m);
    return found;
}

size_t frames_in(const std::string& log) {
    size_t lines = 0;
    for (char ch : log)
        lines += ch == '\n';
    // Header, "base", "Begin Triggerblock" and "End Triggerblock".
    return lines >= 4 ? lines - 4 : 0;
}

TEST(mdf_input_read_log, a_failed_read_names_the_input) {
    // The data end inside the last record.
    li::file f = li::logger_file();
    li::data_group dg = can_frames(3);
    std::string data;
    for (const auto& record : dg.records)
        data += record.second;
    data.resize(data.size() - 5);
    dg.data = data;
    dg.groups[0].cycle_count = 3;
    f.data_groups = {dg};
    const conversion c = convert(li::build(f));
    EXPECT_EQ(c.result, 8);
    const std::vector<std::string> failed = lines_with(c, "Failed to read the data. File: ");
    ASSERT_EQ(failed.size(), 1u) << testing::PrintToString(c.messages);
    // The input's path as the driver's own lines give it: from the folder
    // of the inputs on.
    EXPECT_NE(failed[0].find("File: logs/in.mf4, Error: "), std::string::npos) << failed[0];
}

TEST(mdf_input_read_log, records_beyond_a_cycle_count_are_reported_once_per_group) {
    const std::string beyond = "beyond its cycle count";
    {
        // A named group that declares 2 of its 5 frames: 2 are converted,
        // as before, and the other 3 are reported.
        li::file f = li::logger_file();
        f.data_groups = {can_frames(5)};
        f.data_groups[0].groups[0].cycle_count = 2;
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.can_log), 2u);
        EXPECT_EQ(lines_with(c, beyond),
                  std::vector<std::string>{"3 records of the channel group \"CAN_DataFrame\" lie beyond its cycle "
                                           "count of 2 and were passed over. File: logs/in.mf4"});
    }
    {
        // A group without acquisition name is named by its record id and
        // position.
        li::file f = li::logger_file();
        f.data_groups = {lin_frames(3)};
        f.data_groups[0].groups[0].name.clear();
        f.data_groups[0].groups[0].cycle_count = 2;
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.lin_log), 2u);
        const std::vector<std::string> found = lines_with(c, beyond);
        ASSERT_EQ(found.size(), 1u) << testing::PrintToString(c.messages);
        EXPECT_EQ(found[0].rfind("1 record of the channel group of record ID 0 at ", 0), 0u) << found[0];
    }
    {
        // Every record declared: nothing to report.
        li::file f = li::logger_file();
        f.data_groups = {can_frames(5), lin_frames(4)};
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.can_log), 5u);
        EXPECT_EQ(frames_in(c.lin_log), 4u);
        EXPECT_TRUE(lines_with(c, beyond).empty()) << testing::PrintToString(c.messages);
    }
}

TEST(mdf_input_read_log, a_file_started_anew_reports_once) {
    // The CAN group declares 4990 of its 5000 frames and has a channel the
    // logs do not take; the LIN group goes a second back in time at its
    // 4000th frame, pieces after the first frames went to the logs, so the
    // converter starts the file anew and reads it whole. Each warning is
    // given once for the file, not once per read.
    li::file f = li::logger_file();
    li::data_group can_dg = can_frames(5000);
    can_dg.groups[0].cycle_count = 4990;
    can_dg.groups[0].channels[0].parts.push_back(li::field("CAN_DataFrame.Extra", 14, 0, 8));
    li::data_group lin_dg = lin_frames(5000);
    for (size_t i = 4000; i < lin_dg.records.size(); i++)
        lin_dg.records[i].second =
            li::lin_record({0.005 + 0.01 * static_cast<double>(i) - 1.0, 1, 0x21, false, 1, "\x11"});
    f.data_groups = {can_dg, lin_dg};
    const conversion c = convert(li::build(f));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(frames_in(c.can_log), 4990u);
    EXPECT_EQ(frames_in(c.lin_log), 5000u);
    EXPECT_EQ(lines_with(c, "beyond its cycle count"),
              std::vector<std::string>{"10 records of the channel group \"CAN_DataFrame\" lie beyond its cycle "
                                       "count of 4990 and were passed over. File: logs/in.mf4"});
    EXPECT_EQ(lines_with(c, "Unmapped key").size(), 1u) << testing::PrintToString(c.messages);
}

// The error-level lines that contain `text`: those shown at the default
// verbosity.
std::vector<std::string> errors_with(const conversion& c, const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < c.messages.size(); i++)
        if (c.levels[i] == log_level_error && c.messages[i].find(text) != std::string::npos)
            found.push_back(c.messages[i]);
    return found;
}

TEST(mdf_input_read_log, records_passed_over_are_shown_and_keep_the_input) {
    // The frames a file holds beyond a group's cycle count are in no log:
    // converted as the count says, the file still succeeds, but the records
    // passed over are said at the default verbosity, naming the input, and
    // -d keeps the input, a count of 0 included.
    const auto beyond = [](const char* count, const char* group, const char* of) {
        return std::string(count) + " records of the channel group \"" + group + "\" lie beyond its cycle count of " +
               of + " and were passed over. File: logs/in.mf4";
    };
    li::file count_of_0 = li::logger_file();
    count_of_0.data_groups = {can_frames(3), lin_frames(4)};
    count_of_0.data_groups[0].groups[0].cycle_count = 0;
    li::file count_of_2 = li::logger_file();
    count_of_2.data_groups = {can_frames(5), lin_frames(4)};
    count_of_2.data_groups[0].groups[0].cycle_count = 2;
    // An unfinished file whose flags ask to repair the last DT length but
    // not to count the records: the counts it holds (0) stand.
    li::file unfinished = li::logger_file();
    unfinished.file_id = "UnFinMF ";
    unfinished.data_groups = {can_frames(5), lin_frames(4)};
    for (li::data_group& dg : unfinished.data_groups)
        dg.groups[0].cycle_count = 0;
    std::string unfinished_bytes = li::build(unfinished);
    unfinished_bytes[60] = 0x04;
    li::file all_counted = li::logger_file();
    all_counted.data_groups = {can_frames(5), lin_frames(4)};

    struct row {
        const char* name;
        std::string bytes;
        size_t can_frames, lin_frames;
        std::vector<std::string> lines;  // at error level
    };
    const row rows[] = {
        {"a count of 0 with records behind it", li::build(count_of_0), 0, 4, {beyond("3", "CAN_DataFrame", "0")}},
        {"a count of 2 with 3 records behind it", li::build(count_of_2), 2, 4, {beyond("3", "CAN_DataFrame", "2")}},
        {"unfinished, flags 0x04 only",
         unfinished_bytes,
         0,
         0,
         {beyond("5", "CAN_DataFrame", "0"), beyond("4", "LIN_Frame", "0")}},
        {"every record counted", li::build(all_counted), 5, 4, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const conversion c = convert(r.bytes, {"-d"});
        EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
        EXPECT_EQ(frames_in(c.can_log), r.can_frames);
        EXPECT_EQ(frames_in(c.lin_log), r.lin_frames);
        EXPECT_EQ(errors_with(c, "beyond its cycle count"), r.lines);
        EXPECT_EQ(c.input_kept, !r.lines.empty()) << testing::PrintToString(c.messages);
    }
}

TEST(mdf_input_read_log, data_bytes_that_are_numbers_refuse_the_file) {
    // A data bytes channel declared as a number holds no bytes the logs
    // could take: zeros would stand for every frame's data. The file fails
    // on every road, its input kept, the cause naming the channel.
    for (const bool lin : {false, true}) {
        for (uint8_t type = 0; type <= 5; type++) {
            SCOPED_TRACE(std::string(lin ? "LIN" : "CAN") + ", data type " + std::to_string(type));
            li::file f = li::logger_file();
            f.data_groups = {lin ? lin_frames(3) : can_frames(3)};
            li::channel& bytes = f.data_groups[0].groups[0].channels[1].parts.back();
            ASSERT_EQ(bytes.name, lin ? "LIN_Frame.DataBytes" : "CAN_DataFrame.DataBytes");
            bytes.data_type = type;
            const conversion c = convert(li::build(f), {"-d"});
            EXPECT_EQ(c.result, 8);
            EXPECT_TRUE(c.input_kept);
            EXPECT_EQ(c.can_log + c.lin_log, "");
            EXPECT_EQ(errors_with(c, "data bytes channel"),
                      std::vector<std::string>{"The data bytes channel " + bytes.name + " is of data type " +
                                               std::to_string(type) + ", not a byte array"});
        }
    }
}

TEST(mdf_input_read_log, dropped_bytes_of_a_repaired_file_name_the_input) {
    // The repair of an unfinished file drops a cut last record, or zero
    // bytes behind the last one: each line says which input lost them.
    struct row {
        const char* name;
        size_t cut;  // bytes of the last record the writer did not write
        size_t zeros;  // zero bytes behind them
        const char* begins;
    };
    const row rows[] = {
        {"a cut record", 5, 0, "The last DT block ends inside a record: 15 bytes dropped. Block: "},
        {"a zero tail", 0, 64, "The last DT block ends in zero bytes that hold no record: 64 bytes dropped. Block: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        li::file f = li::logger_file();
        f.file_id = "UnFinMF ";
        f.data_groups = {can_frames(2), lin_frames(3)};
        for (li::data_group& dg : f.data_groups)
            dg.groups[0].cycle_count = 0;
        std::string bytes = li::build(f);
        bytes[60] = 0x05;  // repair the DT length and the cycle counts
        bytes.resize(bytes.size() - r.cut);
        bytes.append(r.zeros, '\0');
        const conversion c = convert(bytes);
        EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
        const std::vector<std::string> found = lines_with(c, "The last DT block ends");
        ASSERT_EQ(found.size(), 1u) << testing::PrintToString(c.messages);
        EXPECT_EQ(found[0].rfind(r.begins, 0), 0u) << found[0];
        const std::string ending = ". File: logs/in.mf4";
        EXPECT_EQ(found[0].substr(found[0].size() - std::min(found[0].size(), ending.size())), ending);
    }
}

// Runs the built converter (CORVANE_BINARY) with the arguments in a child
// whose allocations are limited to `limit` bytes; its exit code and
// standard error.
test_support::run_result run_limited(const std::vector<std::string>& args, rlim_t limit) {
    test_support::run_result result;
    const char* binary = std::getenv("CORVANE_BINARY");
    if (!binary) {
        ADD_FAILURE() << "CORVANE_BINARY is not set";
        return result;
    }
    temp_folder tmp;
    const std::string err_path = tmp.path + "err";
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit data{limit, limit};
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::setrlimit(RLIMIT_DATA, &data) != 0 || err < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    const test_support::child_result child = test_support::wait_child(pid);
    result.exit_code = child.exit_code;
    result.err = read_file(err_path);
    return result;
}

TEST(mdf_input_read_log, memory_running_out_while_records_are_read_is_said) {
#ifdef CORVANE_ASAN
    GTEST_SKIP() << "the sanitizer reserves more than any data limit";
#endif
    // The LIN group goes back in time, so the file is read whole: 400,000
    // CAN records do not fit in 16 MiB.
    temp_folder tmp;
    {
        li::file f = li::logger_file();
        li::data_group lin = lin_frames(2);
        std::swap(lin.records[0], lin.records[1]);
        f.data_groups = {can_frames(400000), lin};
        tmp.folder("logs");
        tmp.file("logs/in.mf4", li::build(f));
    }
    const test_support::run_result r = run_limited({"-b", "0", tmp.path + "logs"}, rlim_t{16} << 20);
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_NE(r.err.find("Error during conversion of logs/in.mf4: out of memory\n"), std::string::npos) << r.err;
    EXPECT_TRUE(test_support::exists(tmp.path + "logs/in.mf4"));
}

TEST(mdf_input_read_log, a_repaired_unfinished_file_has_no_records_beyond_its_counts) {
    // The logger stopped before it wrote the cycle counts (all 0) and the
    // last DT length; the repair counts the records, so none lies beyond.
    li::file f = li::logger_file();
    f.file_id = "UnFinMF ";
    f.data_groups = {can_frames(5), lin_frames(4)};
    for (li::data_group& dg : f.data_groups)
        dg.groups[0].cycle_count = 0;
    std::string bytes = li::build(f);
    bytes[60] = 0x05;  // repair the DT length and the cycle counts
    const conversion c = convert(bytes);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(frames_in(c.can_log), 5u);
    EXPECT_EQ(frames_in(c.lin_log), 4u);
    EXPECT_TRUE(lines_with(c, "beyond its cycle count").empty()) << testing::PrintToString(c.messages);
}

}  // namespace

// What the converter's log says about the records of a file: a failed read
// names the input, and records beyond a group's cycle count, which are not
// converted, are reported once per group with their number. The files are
// laid out byte by byte (logger_image.h).
#include <gtest/gtest.h>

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
};

// Converts the file as "in.mf4" in a folder "logs" with warnings shown.
conversion convert(const std::string& bytes) {
    temp_folder tmp;
    conversion c;
    tmp.folder("logs");
    tmp.file("logs/in.mf4", bytes);
    log_capture log(log_level_warning);
    c.result = run({"--verbosity=3", tmp.path + "logs"});
    c.messages = log.messages;
    c.can_log = read_file(tmp.path + "logs_out/in_CAN.asc");
    c.lin_log = read_file(tmp.path + "logs_out/in_LIN.asc");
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
                                           "count of 2 and were passed over."});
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
                                       "count of 4990 and were passed over."});
    EXPECT_EQ(lines_with(c, "Unmapped key").size(), 1u) << testing::PrintToString(c.messages);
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

// What the converter's log says about the records of a file: a failed read
// names the input. The files are laid out byte by byte (logger_image.h).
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

}  // namespace

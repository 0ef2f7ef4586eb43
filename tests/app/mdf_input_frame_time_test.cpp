// Frame times that a log cannot hold, from a logger file through the real
// MDF input glue: the merge by time hands them over like any other frame,
// and the file fails without touching the logs of an earlier run or the
// input. The files are laid out byte by byte (logger_image.h).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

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
    f.dlc = 1;
    f.data = "\x01";
    return f;
}

// Two CAN and two LIN frames in one data group; `can_time` and `lin_time`
// are the times of the second frame of each.
std::string bus_file(double can_time, double lin_time) {
    li::file f = li::logger_file();
    li::data_group g;
    g.record_id_size = 1;
    g.groups = {li::can_data_group(1), li::lin_frame_group(2)};
    g.records = {{0, li::can_data_record(can(0.75, 0x123))},
                 {1, li::lin_record({1.0, 1, 0x21, true, 1, "\x11"})},
                 {0, li::can_data_record(can(can_time, 0x124))},
                 {1, li::lin_record({lin_time, 1, 0x22, true, 1, "\x22"})}};
    f.data_groups = {g};
    return li::build(f);
}

}  // namespace

TEST(mdf_input_frame_time, times_a_log_cannot_hold_fail_the_file) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* name;
        double can_time, lin_time;
        const char* bus;  // the log whose frame fails
    };
    const row rows[] = {
        {"NaN CAN time", nan, 2.0, "CAN"},
        {"infinite CAN time", inf, 2.0, "CAN"},
        {"CAN time beyond time_t", 1e19, 2.0, "CAN"},
        {"negative infinite LIN time", 1.5, -inf, "LIN"},
        {"NaN LIN time", 1.5, nan, "LIN"},
        {"LIN time below time_t", 1.5, -1e19, "LIN"},
    };
    temp_folder tmp;
    const std::string good = bus_file(1.5, 2.0);
    tmp.file("in.mf4", good);
    ASSERT_EQ(run({tmp.path + "in.mf4"}), 0);
    const std::string can_log = read_file(tmp.path + "in_CAN.asc");
    const std::string lin_log = read_file(tmp.path + "in_LIN.asc");
    ASSERT_NE(can_log.find(" 124 "), std::string::npos);
    ASSERT_NE(lin_log.find(" 22  Tx"), std::string::npos);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string bad = bus_file(r.can_time, r.lin_time);
        tmp.file("in.mf4", bad);
        log_capture log(log_level_error);
        EXPECT_EQ(run({"-d", tmp.path + "in.mf4"}), 8);
        EXPECT_EQ(log.all(), std::string("Could not convert ") + r.bus +
                                 " time\nError during handle record callback\nError during conversion of in.mf4\n");
        EXPECT_EQ(tmp.tree(), (std::set<std::string>{"in.mf4", "in_CAN.asc", "in_LIN.asc"}));
        EXPECT_EQ(read_file(tmp.path + "in.mf4"), bad);
        EXPECT_EQ(read_file(tmp.path + "in_CAN.asc"), can_log);
        EXPECT_EQ(read_file(tmp.path + "in_LIN.asc"), lin_log);
    }
}

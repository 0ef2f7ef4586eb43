// An input that changes while it converts: another file renamed over it,
// records appended, or its bytes rewritten in place. The logs would hold
// neither version of the file alone, so the file fails: the earlier logs
// stay, and so does the input under -d. The same on every road the input
// is read by: mapped whole (2 MiB and more, whole-file buffer), through a
// smaller buffer, unbuffered, and inside a container. A change seen only
// after the logs were complete keeps the input under -d, and the logs,
// which hold the file as it was opened. A change of status alone (a mode,
// a link) does not touch the content: the file converts, and only -d keeps
// the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/asc_writer.h"
#include "app/driver.h"
#include "logger_image.h"
#include "support/generic_file_encoder.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::log_capture;
using test_support::read_file;
using test_support::temp_folder;

namespace {

// A logger file of some 2.3 MiB (mapped whole by default): 100,000 CAN
// frames whose data bytes all are `fill`, and 1,000 LIN frames.
std::string logger_file(char fill) {
    constexpr size_t can_count = 100000;
    constexpr size_t lin_count = 1000;
    li::file f = li::logger_file();

    li::can_frame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    frame.data = std::string(8, fill);
    li::data_group can;
    can.groups = {li::can_data_group(0, 8)};
    can.groups[0].cycle_count = can_count;
    std::string record = li::can_data_record(frame, 8);
    std::string bytes;
    for (size_t i = 0; i < can_count; i++) {
        li::set_record_time(record, 1.0 + 1e-4 * static_cast<double>(i));
        bytes += record;
    }
    can.data = bytes;

    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.groups[0].cycle_count = lin_count;
    record = li::lin_record({0.0, 1, 0x21, false, 2, "\x11\x22"});
    bytes.clear();
    for (size_t i = 0; i < lin_count; i++) {
        li::set_record_time(record, 1.0 + 1e-2 * static_cast<double>(i));
        bytes += record;
    }
    lin.data = bytes;

    f.data_groups = {can, lin};
    return li::build(f);
}

std::string compressed(const std::string& plain) {
    const generic_file_test::bytes packed = generic_file_test::make_compressed({plain.begin(), plain.end()});
    return std::string(packed.begin(), packed.end());
}

void write_whole(const std::string& path, const std::string& bytes, int flags) {
    const int fd = ::open(path.c_str(), flags, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
}

// The ASC writer behind a handler that changes the input once: at its first
// record, or when the file ends (after the logs' check, before they are put
// in place and the input goes).
struct changing_handler {
    record_handler base;  // first member: the operation table
    record_handler* writer;
    void (*change)(const std::string& folder);
    bool at_end;
    std::string folder;
    bool changed = false;

    void run_change() {
        if (!changed && change)
            change(folder);
        changed = true;
    }
    static changing_handler* self(record_handler* h) { return reinterpret_cast<changing_handler*>(h); }
    static bool on_record(record_handler* h, const cBusMsgHelper_t* record) {
        if (!self(h)->at_end)
            self(h)->run_change();
        return self(h)->writer->ops->on_record(self(h)->writer, record);
    }
    static bool on_new_file(record_handler* h, const mdf_file_info* info, bool continuation) {
        return self(h)->writer->ops->on_new_file(self(h)->writer, info, continuation);
    }
    static bool on_end_file(record_handler* h, record_end end) {
        if (self(h)->at_end)
            self(h)->run_change();
        return self(h)->writer->ops->on_end_file(self(h)->writer, end);
    }
    static constexpr record_handler_ops ops = {on_record, on_new_file, on_end_file};
};

// What converting "a.mf4" in `folder` through a changing_handler gave: the
// result and the error lines logged.
struct changed_run {
    int result = -1;
    std::vector<std::string> errors;
    std::string all;
};

changed_run convert_changing(const std::string& folder, bool delete_converted, int64_t buffer_size,
                             void (*change)(const std::string& folder), bool at_end) {
    changed_run run;
    file_system* fs = local_fs_new(folder.c_str(), static_cast<int64_t>(folder.size()));
    EXPECT_NE(fs, nullptr);
    if (!fs)
        return run;
    converter_options* options = converter_options_new();
    options->delete_converted = delete_converted;
    options->buffer_size = buffer_size;
    record_handler* writer = asc_writer_new(fs);
    changing_handler handler{{&changing_handler::ops}, writer, change, at_end, folder};
    converter* driver = converter_new(fs, fs, true, options, &handler.base);
    EXPECT_NE(driver, nullptr);
    if (driver) {
        log_capture logs(log_level_error);
        run.result = converter_convert_path(driver, "a.mf4", 5, "a.mf4", 5);
        run.errors = logs.messages;
        run.all = logs.all();
    }
    converter_free(driver);
    asc_writer_free(writer);
    converter_options_free(options);
    file_system_free(fs);
    return run;
}

// Returns once the clock that stamps change times has moved past the change
// time of `path`, so that a change of its status made now shows in it. That
// clock moves in ticks of the file system (a few milliseconds): a probe
// file beside `path` is touched until its own change time is later.
void wait_for_a_later_change_time(const std::string& path) {
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    const std::string probe = path + ".clock";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    struct stat now {};
    do {
        ASSERT_EQ(::futimens(fd, nullptr), 0);
        ASSERT_EQ(::fstat(fd, &now), 0);
    } while (now.st_ctim.tv_sec < file.st_ctim.tv_sec ||
             (now.st_ctim.tv_sec == file.st_ctim.tv_sec && now.st_ctim.tv_nsec <= file.st_ctim.tv_nsec));
    ASSERT_EQ(::close(fd), 0);
    ASSERT_EQ(::unlink(probe.c_str()), 0);
}

}  // namespace

TEST(ChangedInput, FailsTheFileAndKeepsTheInputAndTheEarlierLogs) {
    // The input's bytes and those of the file that changes it, per road.
    static std::string original, other;

    struct change {
        const char* name;
        void (*apply)(const std::string& folder);
        bool at_end;
        int result;  // what the input then holds: 0 `original`, 1 `other`, 2 both, 3 `other` written over `original`
    };
    const change changes[] = {
        {"unchanged", nullptr, false, 0},
        {"another file renamed over it",
         [](const std::string& folder) {
             write_whole(folder + "b.mf4", other, O_WRONLY | O_CREAT | O_TRUNC);
             ASSERT_EQ(::rename((folder + "b.mf4").c_str(), (folder + "a.mf4").c_str()), 0);
         },
         false, 1},
        {"records appended",
         [](const std::string& folder) { write_whole(folder + "a.mf4", other, O_WRONLY | O_APPEND); }, false, 2},
        {"rewritten in place (the same size unless in a container)",
         [](const std::string& folder) { write_whole(folder + "a.mf4", other, O_WRONLY); }, false, 3},
        {"rewritten in place while the logs are put in place",
         [](const std::string& folder) { write_whole(folder + "a.mf4", other, O_WRONLY); }, true, 3},
        {"renamed over while the logs are put in place",
         [](const std::string& folder) {
             write_whole(folder + "b.mf4", other, O_WRONLY | O_CREAT | O_TRUNC);
             ASSERT_EQ(::rename((folder + "b.mf4").c_str(), (folder + "a.mf4").c_str()), 0);
         },
         true, 1},
    };
    struct road {
        const char* name;
        int64_t buffer_size;
        bool container;  // the file in a compressed container
    };
    const road roads[] = {{"mapped whole", -1, false},
                          {"64 KiB buffer", 64 << 10, false},
                          {"unbuffered", 0, false},
                          {"compressed container, unbuffered", 0, true}};
    const std::string plain_original = logger_file('\x01'), plain_other = logger_file('\x02');
    ASSERT_GE(plain_original.size(), size_t{2} << 20);

    for (const road& r : roads) {
        original = r.container ? compressed(plain_original) : plain_original;
        other = r.container ? compressed(plain_other) : plain_other;
        // The same size where the file is not in a container.
        ASSERT_TRUE(r.container || other.size() == original.size());
        for (const change& c : changes) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.name);
            temp_folder tmp;
            tmp.file("a.mf4", original);
            // The file was written well before its conversion, as a logger's
            // file is: a rewrite then shows in its time even where the file
            // system's clock is coarser than its nanoseconds.
            const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path + "a.mf4").c_str(), hour_ago, 0), 0);
            tmp.file("a_CAN.asc", "earlier CAN log\n");
            tmp.file("a_LIN.asc", "earlier LIN log\n");

            const changed_run run = convert_changing(tmp.path, true, r.buffer_size, c.apply, c.at_end);
            const int result = run.result;
            if (c.apply) {
                const std::string said = c.at_end ? "a.mf4 changed since it was opened: input kept; its logs "
                                                    "hold it as it was opened ("
                                                  : "a.mf4 changed while it was converted: ";
                ASSERT_FALSE(run.errors.empty());
                EXPECT_EQ(run.errors[0].rfind(said, 0), 0u) << run.all;
                EXPECT_EQ(run.errors.size(), c.at_end ? 1u : 2u) << run.all;
            } else {
                EXPECT_EQ(run.all, "");
            }

            if (!c.apply) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a_CAN.asc", "a_LIN.asc"}));
                EXPECT_FALSE(read_file(tmp.path + "a_CAN.asc") == "earlier CAN log\n");
                continue;
            }
            EXPECT_EQ(result, c.at_end ? 0 : 8);
            EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc", "a_LIN.asc"}));
            const std::string input = read_file(tmp.path + "a.mf4");
            const std::string expected[] = {original, other, original + other,
                                            other + original.substr(std::min(other.size(), original.size()))};
            EXPECT_TRUE(input == expected[c.result]) << input.size();
            // Changed at the end, the logs were complete and are in place;
            // only the input stays.
            EXPECT_EQ(read_file(tmp.path + "a_CAN.asc") == "earlier CAN log\n", !c.at_end);
            EXPECT_EQ(read_file(tmp.path + "a_LIN.asc") == "earlier LIN log\n", !c.at_end);
        }
    }
}

// A change of status alone while the file converts (a mode changed, a hard
// link added by a backup tool): size, modification time and the file itself
// stay, only the change time moves. Its content is what was converted: the
// logs replace the earlier ones and the file converts; with -d the input is
// about to go, so the change time counts there too and keeps the input.
TEST(ChangedInput, StatusAloneConvertsAndKeepsTheInputUnderDelete) {
    struct change {
        const char* name;
        void (*apply)(const std::string& folder);
        bool at_end;
    };
    const change changes[] = {
        {"mode changed",
         [](const std::string& folder) {
             wait_for_a_later_change_time(folder + "a.mf4");
             ASSERT_EQ(::chmod((folder + "a.mf4").c_str(), 0400), 0);
         },
         false},
        {"hard link added",
         [](const std::string& folder) {
             wait_for_a_later_change_time(folder + "a.mf4");
             ASSERT_EQ(::link((folder + "a.mf4").c_str(), (folder + "a.link").c_str()), 0);
         },
         false},
        {"mode changed while the logs are put in place",
         [](const std::string& folder) {
             wait_for_a_later_change_time(folder + "a.mf4");
             ASSERT_EQ(::chmod((folder + "a.mf4").c_str(), 0400), 0);
         },
         true},
    };
    const std::string original = logger_file('\x01');
    for (const bool delete_converted : {false, true}) {
        for (const change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (delete_converted ? ", -d" : ""));
            temp_folder tmp;
            tmp.file("a.mf4", original);
            tmp.file("a_CAN.asc", "earlier CAN log\n");
            tmp.file("a_LIN.asc", "earlier LIN log\n");

            const changed_run run = convert_changing(tmp.path, delete_converted, -1, c.apply, c.at_end);
            const int result = run.result;
            if (delete_converted) {
                EXPECT_EQ(run.all,
                          "a.mf4 changed since it was opened: input kept; its logs hold it as it was opened "
                          "(change time differs)\n");
            } else {
                EXPECT_EQ(run.all, "");
            }

            EXPECT_EQ(result, 0);
            EXPECT_TRUE(test_support::exists(tmp.path + "a.mf4"));
            EXPECT_EQ(read_file(tmp.path + "a.mf4"), original);
            EXPECT_NE(read_file(tmp.path + "a_CAN.asc"), "earlier CAN log\n");
            EXPECT_NE(read_file(tmp.path + "a_LIN.asc"), "earlier LIN log\n");
        }
    }
}

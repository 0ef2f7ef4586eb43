// A run ended by SIGTERM or SIGINT while the built converter converts a
// large logger file: the temporary logs of that file are removed, the
// earlier logs and the input (given with -d) stay as they were, and the
// process ends as the signal ends it, 128 + its number in the shell.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::read_file;
using test_support::start_binary;
using test_support::temp_folder;

namespace {

// The record with its time (little-endian float at byte 0, as the logger
// writes it) set to `time`.
void set_time(std::string& record, double time) {
    uint64_t raw = 0;
    std::memcpy(&raw, &time, sizeof raw);
    for (int i = 0; i < 8; i++)
        record[static_cast<size_t>(i)] = static_cast<char>(raw >> (8 * i));
}

// `count` copies of the record, one each 10 microseconds.
std::string records(std::string record, size_t count) {
    std::string data;
    data.reserve(record.size() * count);
    for (size_t i = 0; i < count; i++) {
        set_time(record, 1.0 + 1e-5 * static_cast<double>(i));
        data += record;
    }
    return data;
}

// A logger file with many CAN frames and a tenth as many LIN frames, each
// bus in a data group of its own: long enough to convert that a signal sent
// once the temporary logs exist lands in the middle of the conversion.
std::string large_file() {
    constexpr size_t can_count = 1000000;
    constexpr size_t lin_count = can_count / 10;
    li::file f = li::logger_file();

    li::can_frame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    frame.data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    li::data_group can;
    can.groups = {li::can_data_group(0, 8)};
    can.groups[0].cycle_count = can_count;
    can.data = records(li::can_data_record(frame, 8), can_count);

    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.groups[0].cycle_count = lin_count;
    lin.data = records(li::lin_record({0.0, 1, 0x21, false, 2, "\x11\x22"}), lin_count);

    f.data_groups = {can, lin};
    return li::build(f);
}

bool has_temporary(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length > 4 && std::strcmp(entry->d_name + length - 4, ".tmp") == 0)
            found = true;
    }
    ::closedir(dir);
    return found;
}

// Starts the built converter with the arguments, its output streams thrown
// away and both signals at their default action; -1 when it cannot start.
pid_t start_converter(const std::vector<std::string>& args) {
    return start_binary(args, [] {
        // A test run in the background may have SIGINT ignored, which the
        // converter would keep.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
    });
}

}  // namespace

TEST(Interrupt, SignalRemovesTheTemporaryLogsAndKeepsTheRest) {
    const std::string input = large_file();
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        temp_folder tmp;
        tmp.file("a.mf4", input);
        tmp.file("a_CAN.asc", "earlier CAN log\n");
        tmp.file("a_LIN.asc", "earlier LIN log\n");

        const pid_t pid = start_converter({"-d", tmp.path + "a.mf4"});
        ASSERT_GT(pid, 0);
        // The signal goes once the logs are being written, or never when
        // the converter ends before (then the file is too small here).
        int status = 0;
        bool ended = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!has_temporary(tmp.path)) {
            if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > give_up) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the conversion ended before the signal could be sent";
        }
        ASSERT_EQ(::kill(pid, signal_number), 0);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }

        const int shell_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(shell_status, 128 + signal_number);
        EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc", "a_LIN.asc"}));
        EXPECT_EQ(read_file(tmp.path + "a_CAN.asc"), "earlier CAN log\n");
        EXPECT_EQ(read_file(tmp.path + "a_LIN.asc"), "earlier LIN log\n");
        EXPECT_TRUE(read_file(tmp.path + "a.mf4") == input);
    }
}

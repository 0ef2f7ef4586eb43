// A run ended by a signal (any one that a user, a terminal, a pipe or the
// system sends to end a process) while the built converter converts a large
// logger file: the temporary logs of that file are removed, the earlier
// logs and the input (given with -d) stay as they were, and the process
// ends as the signal ends it, 128 + its number in the shell. A log grown
// beyond the file size limit fails its file only.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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

// `count` copies of the record, one each 10 microseconds.
std::string records(std::string record, size_t count) {
    std::string data;
    data.reserve(record.size() * count);
    for (size_t i = 0; i < count; i++) {
        li::set_record_time(record, 1.0 + 1e-5 * static_cast<double>(i));
        data += record;
    }
    return data;
}

// A logger file of `count` equal classic CAN frames in one data group.
li::file can_file(size_t count) {
    li::file f = li::logger_file();
    li::can_frame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    frame.data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    li::data_group can;
    can.groups = {li::can_data_group(0, 8)};
    can.groups[0].cycle_count = count;
    can.data = records(li::can_data_record(frame, 8), count);
    f.data_groups = {can};
    return f;
}

// A logger file with many CAN frames and a tenth as many LIN frames, each
// bus in a data group of its own: long enough to convert that a signal sent
// once the temporary logs exist lands in the middle of the conversion.
std::string large_file() {
    constexpr size_t can_count = 1000000;
    constexpr size_t lin_count = can_count / 10;
    li::file f = can_file(can_count);
    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.groups[0].cycle_count = lin_count;
    lin.data = records(li::lin_record({0.0, 1, 0x21, false, 2, "\x11\x22"}), lin_count);
    f.data_groups.push_back(lin);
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

// The signals that end the converter after it removed its temporary logs.
const int ending_signals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO};

// Starts the built converter with the arguments, its output streams thrown
// away, every signal above at its default action but `ignored` (0: none)
// ignored, no core dump, and a file size limit of `file_limit` bytes (0: as
// it is); -1 when it cannot start.
pid_t start_converter(const std::vector<std::string>& args, int ignored = 0, rlim_t file_limit = 0) {
    return start_binary(args, [ignored, file_limit] {
        // A test run in the background may have SIGINT ignored, which the
        // converter would keep.
        for (int signal_number : ending_signals)
            ::signal(signal_number, signal_number == ignored ? SIG_IGN : SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit no_core{0, 0};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0)
            return false;
        if (file_limit > 0) {
            const rlimit files{file_limit, file_limit};
            if (::setrlimit(RLIMIT_FSIZE, &files) != 0)
                return false;
        }
        sigset_t none;
        sigemptyset(&none);
        return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
    });
}

// Waits until the converter writes its temporary logs; false (the child
// killed) when it ends before or takes longer than half a minute.
bool wait_for_temporary(pid_t pid, const std::string& folder) {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_temporary(folder)) {
        if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

TEST(Interrupt, SignalRemovesTheTemporaryLogsAndKeepsTheRest) {
    const std::string input = large_file();
    for (int signal_number : ending_signals) {
        SCOPED_TRACE(strsignal(signal_number));
        temp_folder tmp;
        tmp.file("a.mf4", input);
        tmp.file("a_CAN.asc", "earlier CAN log\n");
        tmp.file("a_LIN.asc", "earlier LIN log\n");

        const pid_t pid = start_converter({"-d", tmp.path + "a.mf4"});
        ASSERT_GT(pid, 0);
        // The signal goes once the logs are being written (the file is too
        // small here when the converter ends before).
        ASSERT_TRUE(wait_for_temporary(pid, tmp.path)) << "the conversion ended before the signal could be sent";
        ASSERT_EQ(::kill(pid, signal_number), 0);
        const test_support::child_result ended = test_support::wait_child(pid);

        EXPECT_EQ(ended.signal, signal_number);
        EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a.mf4", "a_CAN.asc", "a_LIN.asc"}));
        EXPECT_EQ(read_file(tmp.path + "a_CAN.asc"), "earlier CAN log\n");
        EXPECT_EQ(read_file(tmp.path + "a_LIN.asc"), "earlier LIN log\n");
        EXPECT_TRUE(read_file(tmp.path + "a.mf4") == input);
    }
}

// A signal ignored when the converter started (a run under nohup) stays
// ignored: the conversion goes on to its end.
TEST(Interrupt, SignalIgnoredAtStartStaysIgnored) {
    const std::string input = large_file();
    temp_folder tmp;
    tmp.file("a.mf4", input);
    const pid_t pid = start_converter({"-d", tmp.path + "a.mf4"}, SIGHUP);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_temporary(pid, tmp.path)) << "the conversion ended before the signal could be sent";
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    const test_support::child_result ended = test_support::wait_child(pid);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"a_CAN.asc", "a_LIN.asc"}));
}

// A log that grows beyond the file size limit fails its input's conversion
// as any failed write does (exit bit 8, nothing left of it, earlier logs and
// the input kept), and the next input converts.
TEST(Interrupt, FileSizeLimitFailsOnlyTheFileThatReachesIt) {
    temp_folder tmp;
    tmp.file("big.mf4", li::build(can_file(20000)));
    tmp.file("small.mf4", li::build(can_file(2)));
    tmp.file("big_CAN.asc", "earlier CAN log\n");
    // A log of 20,000 frames takes a megabyte; one of 2 frames, a few hundred bytes.
    const pid_t pid = start_converter({"-d", tmp.path + "big.mf4", tmp.path + "small.mf4"}, 0, 64 << 10);
    ASSERT_GT(pid, 0);
    const test_support::child_result ended = test_support::wait_child(pid);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_code, 8);
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"big.mf4", "big_CAN.asc", "small_CAN.asc"}));
    EXPECT_EQ(read_file(tmp.path + "big_CAN.asc"), "earlier CAN log\n");
    EXPECT_NE(read_file(tmp.path + "small_CAN.asc").find("End Triggerblock"), std::string::npos);
}

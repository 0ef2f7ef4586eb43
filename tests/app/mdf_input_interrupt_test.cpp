// A run ended by a signal (any one that a user, a terminal, a pipe or the
// system sends to end a process) while the built converter converts a large
// logger file: the temporary logs of that file are removed, the earlier
// logs and the input (given with -d) stay as they were, and the process
// ends as the signal ends it, 128 + its number in the shell. A log grown
// beyond the file size limit fails its file only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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
// bus in a data group of its own: its CAN log is written in some eighty
// parts, so a signal sent at the first of them lands in the middle of the
// conversion.
std::string large_file() {
    constexpr size_t can_count = 100000;
    constexpr size_t lin_count = can_count / 10;
    li::file f = can_file(can_count);
    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.groups[0].cycle_count = lin_count;
    lin.data = records(li::lin_record({0.0, 1, 0x21, false, 2, "\x11\x22"}), lin_count);
    f.data_groups.push_back(lin);
    return li::build(f);
}

// The signals that end the converter after it removed its temporary logs.
const int ending_signals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO};

// Starts the built converter with the arguments, its output streams thrown
// away, every signal above at its default action but `ignored` (0: none)
// ignored, no core dump, and a file size limit of `file_limit` bytes (0: as
// it is); traced by this process when `traced` (it then stops as it
// starts); -1 when it cannot start.
pid_t start_converter(const std::vector<std::string>& args, int ignored = 0, rlim_t file_limit = 0,
                      bool traced = false) {
    return start_binary(args, [ignored, file_limit, traced] {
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
        if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
            return false;
        return !traced || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
    });
}

// Whether the descriptor `fd` of process `pid` is open on a temporary log.
bool is_temporary_log(pid_t pid, uint64_t fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 4 && std::string(target, static_cast<size_t>(length)).ends_with(".tmp");
}

// Sends `signal_number` to the converter (started traced) at the moment it
// first writes to one of its temporary logs: both logs exist then and most
// of the file is still to come. The converter's system calls are followed
// until then, so the moment does not depend on how fast the machine is or
// how the scheduler runs the two processes. The signal is sent while the
// converter stands still before that write, and it goes on once no longer
// traced. False (the child killed and waited for) when it ended before or
// could not be traced.
bool signal_at_first_log_write(pid_t pid, int signal_number) {
    int status = 0;
    const auto give_up = [pid, &status] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
    };
    // The first stop: the program has just been started.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return false;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return give_up();
    int pass_on = 0;  // a signal the converter got on the way, delivered as it came
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) != 0)
            return give_up();
        pass_on = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return give_up();
        if (!WIFSTOPPED(status))
            return false;  // it ended
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0)
            return give_up();
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && (call.entry.nr == SYS_write || call.entry.nr == SYS_writev) &&
            is_temporary_log(pid, call.entry.args[0]))
            break;
    }
    if (::kill(pid, signal_number) != 0)
        return give_up();
    return ::ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0 || give_up();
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

        const pid_t pid = start_converter({"-d", tmp.path + "a.mf4"}, 0, 0, true);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(signal_at_first_log_write(pid, signal_number))
            << "the conversion ended before its logs were written";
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
    const pid_t pid = start_converter({"-d", tmp.path + "a.mf4"}, SIGHUP, 0, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(signal_at_first_log_write(pid, SIGHUP)) << "the conversion ended before its logs were written";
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

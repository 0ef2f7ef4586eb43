#include "app/interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Files the converter writes at a time: the CAN and the LIN log of one input,
// with room to spare.
constexpr int slot_count = 4;

// Storage the handler reads: full NUL-terminated paths, and whether each
// holds a file. A path is written while its slot is marked free, and the
// mark is set only after it (the handler runs on this same thread, so
// keeping the compiler from reordering the two is enough).
char slot_paths[slot_count][PATH_MAX];
volatile sig_atomic_t slot_used[slot_count];

// Every signal whose default action ends the process and that a user, a
// terminal, a pipe or a timer or limit of the system sends. SIGPOLL is
// SIGIO on Linux. Signals of a fault in the program itself (SIGSEGV,
// SIGBUS, ...) are not among them: the handler could not run safely there.
const int handled_signals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGIO,   SIGPIPE, SIGPROF,
                               SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};

extern "C" void on_interrupt(int signal_number) {
    for (int i = 0; i < slot_count; i++) {
        if (slot_used[i])
            ::unlink(slot_paths[i]);
    }
    // The default action ends the process, with the status the signal gives.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    // The raised signal waits while the handler blocks it; unblocked, it
    // ends the process here.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

bool interrupt_install() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // Every other handled signal waits while the handler removes the files.
    sigemptyset(&action.sa_mask);
    for (int signal_number : handled_signals)
        sigaddset(&action.sa_mask, signal_number);
    // A log growing beyond the file size limit would end the process with
    // its temporary files in place. Ignored, the write fails (EFBIG) and that
    // file fails as with any failed write; the next one goes on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    bool ok = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
    for (int signal_number : handled_signals) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) != 0) {
            ok = false;
            continue;
        }
        if (before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal_number, &action, nullptr) != 0)
            ok = false;
    }
    return ok;
}

int interrupt_track(const char* root, int64_t root_length, const char* path, int64_t length) {
    if (root_length < 0 || length < 0 || root_length + length >= PATH_MAX)
        return -1;
    for (int i = 0; i < slot_count; i++) {
        if (slot_used[i])
            continue;
        std::memcpy(slot_paths[i], root, static_cast<size_t>(root_length));
        std::memcpy(slot_paths[i] + root_length, path, static_cast<size_t>(length));
        slot_paths[i][root_length + length] = '\0';
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot_used[i] = 1;
        return i;
    }
    return -1;
}

void interrupt_untrack(int slot) {
    if (slot >= 0 && slot < slot_count)
        slot_used[slot] = 0;
}

void interrupt_hold(sigset_t* saved) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : handled_signals)
        sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, saved);
}

void interrupt_release(const sigset_t* saved) { ::sigprocmask(SIG_SETMASK, saved, nullptr); }

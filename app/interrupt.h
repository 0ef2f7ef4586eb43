#pragma once
// The end of a run by a signal: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGIO, SIGPROF, SIGVTALRM or SIGXCPU. The
// temporary logs of the input file being converted are removed, and the
// process ends as the signal ends it (status 128 + signal number in the
// shell); earlier logs and the inputs stay as they are. SIGXFSZ (a file
// grown beyond the size limit) is ignored: the write fails instead, and
// with it that file's conversion.
//
// The signal may come at any instruction of a conversion, also deep inside
// the MDF library, and the run must end at once. So the handler does only
// what is safe there: it unlinks the files kept in the fixed storage below,
// then raises the signal again with its default action.

#include <signal.h>

#include <cstdint>

// Handles the signals as above (SIGXFSZ ignored in any case); a handled
// signal ignored when the process started stays ignored. False when a
// handler could not be installed.
bool interrupt_install();

// Keeps the file root + path (the root of a file system, a path relative to
// it) for removal on a signal. Returns its slot, or -1 when every slot is
// taken or the path is longer than any the system opens (the file is then
// not removed on a signal).
int interrupt_track(const char* root, int64_t root_length, const char* path, int64_t length);
// Forgets the file of a slot (after it was renamed or removed); -1 is ignored.
void interrupt_untrack(int slot);

// Defers the handled signals while steps run that must not be cut apart (a
// file made and tracked; both logs of a file put in place): hold blocks
// them and keeps the mask before in `saved`; release restores it, and a
// signal that came meanwhile is handled then.
void interrupt_hold(sigset_t* saved);
void interrupt_release(const sigset_t* saved);

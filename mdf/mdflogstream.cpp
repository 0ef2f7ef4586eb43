#include "mdf/mdflogstream.h"

#include <atomic>
#include <exception>
#include <new>
#include <utility>

namespace mdf {
namespace {

struct LogHooks {
  MdfLogFunction1 hook1;
  MdfLogFunction2 hook2;
};

// Both hooks start empty on first use (also when a message is raised during
// static initialisation of another unit) and live until program exit.
LogHooks& InitLogHooks() {
  static LogHooks hooks;
  return hooks;
}

std::atomic<bool> out_of_memory{false};

}  // namespace

void NoteOutOfMemory(const std::exception& error) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    out_of_memory.store(true, std::memory_order_relaxed);
  }
}

bool TakeOutOfMemory() noexcept {
  return out_of_memory.exchange(false, std::memory_order_relaxed);
}

void SetLogHook1(const MdfLogFunction1& func) { InitLogHooks().hook1 = func; }

void SetLogHook2(const MdfLogFunction2& func) { InitLogHooks().hook2 = func; }

MdfLogStream::MdfLogStream(MdfLocation location, MdfLogSeverity severity)
    : location_(std::move(location)), severity_(severity) {}

MdfLogStream::~MdfLogStream() {
  // A destructor must not throw: a hook that throws, or a failed allocation
  // while the text is taken, would otherwise terminate the process. The
  // message is then lost, nothing else.
  try {
    LogString(location_, severity_, str());
  } catch (...) {
  }
}

void MdfLogStream::LogString(const MdfLocation& location,
                             MdfLogSeverity severity, const std::string& text) {
  LogHooks& hooks = InitLogHooks();
  // A hook that throws must not keep the message from the other hook; its
  // exception is passed on once both had their turn.
  std::exception_ptr failure;
  if (hooks.hook1) {
    try {
      hooks.hook1(location, severity, text);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (hooks.hook2) {
    try {
      const std::string function = location.file + ":" + location.function;
      hooks.hook2(severity, function, text);
    } catch (...) {
      if (!failure) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace mdf

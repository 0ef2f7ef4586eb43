#pragma once
// Measures of work that the machine's load does not move, for the tests that
// guard against a blow-up (a read that grows with the square of the file, a
// block read again for every link that names it, a copy per level of a deep
// tree, a match that backtracks without end): the bytes and seeks a reader
// asks of its stream, and the CPU time of the calling thread, with a
// watchdog that ends work past a limit. A wall clock would also count the
// time other processes had the cores; a figure of speed belongs to the
// benchmarks. Used by the tests of the library and of the support library.

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <limits>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

namespace work_meter {

/// The time of `clock` now.
inline std::chrono::nanoseconds ClockTime(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// CPU time the calling thread has used so far.
inline std::chrono::nanoseconds ThreadCpuTime() { return ClockTime(CLOCK_THREAD_CPUTIME_ID); }

/// False in a build that is not optimised (NDEBUG unset, as in Debug) or
/// that carries the address sanitizer's checks: its code runs several to
/// fifty times slower than an optimised build's. Where a guard's CPU-time
/// figures in the two kinds of build lie so far apart that no one limit
/// stays far above both and still far below the blow-up, the guard takes a
/// limit for each.
inline constexpr bool kOptimizedBuild =
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

/// The CPU time of the calling thread since it was made.
class CpuStopwatch {
public:
    CpuStopwatch() : start_(ThreadCpuTime()) {}
    [[nodiscard]] std::chrono::nanoseconds Elapsed() const { return ThreadCpuTime() - start_; }
    [[nodiscard]] double Seconds() const { return std::chrono::duration<double>(Elapsed()).count(); }

private:
    std::chrono::nanoseconds start_;
};

/// Ends the test program with a message once the thread that made it has
/// used more than `limit` of CPU time since: a loop that would never end
/// (over a cycle of links, over records that do not move the reader) fails
/// the run instead of hanging it, which no check after the loop can do. A
/// thread of its own looks at the watched thread's CPU clock every few
/// milliseconds; the machine's load may delay a look, never move the figure
/// it looks at. Meant for limits far above the watched work's usual figure.
class CpuWatchdog {
public:
    CpuWatchdog(std::chrono::nanoseconds limit, std::string what) : limit_(limit), what_(std::move(what)) {
        if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0) {
            return;  // no clock to watch: nothing is ended
        }
        start_ = ClockTime(clock_);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~CpuWatchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }
    CpuWatchdog(const CpuWatchdog&) = delete;
    CpuWatchdog& operator=(const CpuWatchdog&) = delete;

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) {
            const std::chrono::nanoseconds used = ClockTime(clock_) - start_;
            if (used > limit_) {
                std::fprintf(stderr,
                             "CpuWatchdog: %s used %.1f s of CPU time, more than its "
                             "limit of %.1f s; the program is ended.\n",
                             what_.c_str(), std::chrono::duration<double>(used).count(),
                             std::chrono::duration<double>(limit_).count());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::chrono::nanoseconds limit_;
    std::string what_;
    clockid_t clock_{};
    std::chrono::nanoseconds start_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread watcher_;
};

/// A stream over bytes in memory that counts what a reader asks of it: the
/// bytes delivered and the seeks. It keeps no get area, so every read passes
/// through it and none goes uncounted. Past `budget` bytes delivered it
/// delivers no more: a read that would go on for ever ends as a short read,
/// and Exhausted() says so.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::string bytes, uint64_t budget = std::numeric_limits<uint64_t>::max())
        : bytes_(std::move(bytes)), budget_(budget) {}

    [[nodiscard]] uint64_t BytesRead() const { return bytes_read_; }
    [[nodiscard]] uint64_t Seeks() const { return seeks_; }
    [[nodiscard]] bool Exhausted() const { return exhausted_; }

    /// Starts the counts anew (the bytes and the position stay).
    void ResetCounts() {
        bytes_read_ = 0;
        seeks_ = 0;
        exhausted_ = false;
    }

protected:
    int_type underflow() override {
        if (position_ >= bytes_.size()) {
            return traits_type::eof();
        }
        return traits_type::to_int_type(bytes_[position_]);
    }

    int_type uflow() override {
        char c = 0;
        return xsgetn(&c, 1) == 1 ? traits_type::to_int_type(c) : traits_type::eof();
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (n <= 0) {
            return 0;
        }
        uint64_t count = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        count = std::min<uint64_t>(count, static_cast<uint64_t>(n));
        const uint64_t left = budget_ - bytes_read_;
        if (count > left) {
            count = left;
            exhausted_ = true;
        }
        std::memcpy(s, bytes_.data() + position_, count);
        position_ += count;
        bytes_read_ += count;
        return static_cast<std::streamsize>(count);
    }

    std::streamsize showmanyc() override {
        return position_ < bytes_.size() ? static_cast<std::streamsize>(bytes_.size() - position_) : -1;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= 0) {
            return 0;
        }
        const auto count = static_cast<uint64_t>(n);
        if (bytes_.size() < position_ + count) {
            bytes_.resize(position_ + count);
        }
        std::memcpy(bytes_.data() + position_, s, count);
        position_ += count;
        return n;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = static_cast<off_type>(position_);
        } else if (dir == std::ios_base::end) {
            base = static_cast<off_type>(bytes_.size());
        }
        return SeekTo(base, offset);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        return SeekTo(0, static_cast<off_type>(position));
    }

private:
    pos_type SeekTo(off_type base, off_type offset) {
        ++seeks_;
        // A position before the start or past the end fails, as a stringbuf's.
        if ((offset < 0 && base < -offset) || (offset > 0 && static_cast<off_type>(bytes_.size()) - base < offset)) {
            return pos_type(off_type(-1));
        }
        position_ = static_cast<uint64_t>(base + offset);
        return pos_type(static_cast<off_type>(position_));
    }

    std::string bytes_;
    uint64_t budget_;
    uint64_t position_ = 0;
    uint64_t bytes_read_ = 0;
    uint64_t seeks_ = 0;
    bool exhausted_ = false;
};

}  // namespace work_meter

#include "common/streams.h"

#include "common/big_memory.h"
#include "common/lzss.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t max_count = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool add_overflows(int64_t a, int64_t b, int64_t* out) { return __builtin_add_overflow(a, b, out); }

// ---------------------------------------------------------------------------
// File stream

enum class file_last_op : uint8_t { none, read, write };

struct file_stream {
    io_stream base;
    FILE* file;
    int64_t position;  // follows the stream position (written bytes included); only used to skip no-op seeks
    file_last_op last;  // standard I/O needs a seek between reading and writing
    char* write_buffer;  // bytes of a file opened for writing only, not yet handed to the file; or null
    size_t buffered;  // bytes waiting in write_buffer
};

// A file that is only written (a log of a hundred megabytes) collects its
// bytes in a buffer of its own and hands them to the file in pieces of
// 128 KiB, a system call per piece: a write of a line is then one copy,
// without the locking and bookkeeping of standard I/O. Larger pieces no
// longer fit the core's second-level cache and were slower on logs of
// gigabytes. Files opened otherwise keep standard I/O's buffer.
constexpr size_t file_write_buffer_size = size_t{1} << 17;

file_stream* as_file(io_stream* s) { return reinterpret_cast<file_stream*>(s); }

// Standard I/O forbids input right after output (and the reverse) without a
// positioning call in between; a stream open for both inserts one.
void file_switch_direction(file_stream* f, file_last_op next) {
    if (f->last != file_last_op::none && f->last != next)
        fseeko(f->file, 0, SEEK_CUR);
    f->last = next;
}

int64_t file_read(io_stream* s, void* buffer, uint64_t n) {
    file_stream* f = as_file(s);
    if (!buffer && n)
        return -1;
    file_switch_direction(f, file_last_op::read);
    const size_t got = fread(buffer, 1, static_cast<size_t>(std::min(n, max_count)), f->file);
    if (got == 0 && ferror(f->file)) {
        clearerr(f->file);
        return -1;
    }
    f->position += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
}

// Hands `n` bytes straight to the file; the count it took, -1 when it
// failed before taking any.
int64_t file_put(file_stream* f, const void* buffer, size_t n) {
    const size_t put = fwrite(buffer, 1, n, f->file);
    if (put == 0 && n && ferror(f->file)) {
        clearerr(f->file);
        return -1;
    }
    return static_cast<int64_t>(put);
}

// Hands the bytes of the write buffer to the file. False when the file did
// not take them all; those it did not take are dropped, so that a failure
// is reported once, by the call that met it, and the position follows the
// file again.
bool file_flush(file_stream* f) {
    const size_t n = f->buffered;
    if (n == 0)
        return true;
    f->buffered = 0;
    if (file_put(f, f->write_buffer, n) == static_cast<int64_t>(n))
        return true;
    f->position = static_cast<int64_t>(ftello(f->file));
    return false;
}

int64_t file_write(io_stream* s, const void* buffer, uint64_t n) {
    file_stream* f = as_file(s);
    if (!buffer && n)
        return -1;
    n = std::min(n, max_count);
    if (f->write_buffer && n) {
        // Most writes are a line that fits: one copy.
        if (n <= file_write_buffer_size - f->buffered) {
            std::memcpy(f->write_buffer + f->buffered, buffer, static_cast<size_t>(n));
            f->buffered += static_cast<size_t>(n);
            f->position += static_cast<int64_t>(n);
            return static_cast<int64_t>(n);
        }
        // A buffer holding bytes goes out full: the part that fits first.
        size_t head = 0;
        if (f->buffered) {
            head = file_write_buffer_size - f->buffered;
            std::memcpy(f->write_buffer + f->buffered, buffer, head);
            f->buffered = file_write_buffer_size;
            if (!file_flush(f))
                return -1;
            f->position += static_cast<int64_t>(head);
        }
        const auto* rest = static_cast<const char*>(buffer) + head;
        const uint64_t left = n - head;
        if (left < file_write_buffer_size) {
            std::memcpy(f->write_buffer, rest, static_cast<size_t>(left));
            f->buffered = static_cast<size_t>(left);
            f->position += static_cast<int64_t>(left);
            return static_cast<int64_t>(n);
        }
        // A piece as large as the buffer goes straight to the file.
        const int64_t put = file_put(f, rest, static_cast<size_t>(left));
        if (put < 0)
            return head ? static_cast<int64_t>(head) : -1;
        f->position += put;
        return static_cast<int64_t>(head) + put;
    }
    file_switch_direction(f, file_last_op::write);
    const int64_t put = file_put(f, buffer, static_cast<size_t>(n));
    if (put > 0)
        f->position += put;
    return put;
}

int64_t file_tell(io_stream* s) {
    file_stream* f = as_file(s);
    if (!file_flush(f))
        return -1;
    return static_cast<int64_t>(ftello(f->file));
}

int64_t file_seek(io_stream* s, int64_t offset, int whence) {
    file_stream* f = as_file(s);
    if (whence < io_seek_start || whence > io_seek_end)
        return -1;
    if (whence == io_seek_start && offset == f->position)
        return offset;
    if (!file_flush(f))
        return -1;
    static constexpr int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const int r = fseeko(f->file, static_cast<off_t>(offset), origin[whence]);
    if (r != 0)
        return r < 0 ? r : -1;
    f->last = file_last_op::none;
    f->position = static_cast<int64_t>(ftello(f->file));
    return f->position;
}

int file_close(io_stream* s) {
    file_stream* f = as_file(s);
    const bool flushed = file_flush(f);
    const int r = fclose(f->file);
    // The handle is gone whatever fclose reports, so the object goes too.
    std::free(f->write_buffer);
    std::free(f);
    return flushed ? r : EOF;
}

int file_sync(io_stream* s) {
    file_stream* f = as_file(s);
    if (!file_flush(f) || fflush(f->file) != 0)
        return -1;
    // EINVAL: the file lives where syncing is not supported; there is
    // nothing more to do than what was done.
    if (::fsync(fileno(f->file)) != 0 && errno != EINVAL)
        return -1;
    return 0;
}

constexpr io_stream_ops file_read_ops{file_read, nullptr, file_tell, file_seek, file_close, file_sync};
constexpr io_stream_ops file_write_ops{nullptr, file_write, file_tell, file_seek, file_close, file_sync};
constexpr io_stream_ops file_rw_ops{file_read, file_write, file_tell, file_seek, file_close, file_sync};

// ---------------------------------------------------------------------------
// Memory stream

struct memory_stream {
    io_stream base;
    uint64_t capacity;
    uint64_t size;
    uint64_t position;
    uint8_t* data;
};

memory_stream* as_memory(io_stream* s) { return reinterpret_cast<memory_stream*>(s); }

// Doubles the storage (from 2) until it holds `needed` bytes.
bool memory_reserve(memory_stream* m, uint64_t needed) {
    if (needed <= m->capacity)
        return true;
    if (needed > max_count || needed > std::numeric_limits<size_t>::max())
        return false;
    uint64_t cap = m->capacity ? m->capacity : 2;
    while (cap < needed)
        cap = cap > max_count / 2 ? needed : cap * 2;
    auto* data =
        static_cast<uint8_t*>(big_memory_resize(m->data, static_cast<size_t>(m->capacity), static_cast<size_t>(cap)));
    if (!data)
        return false;
    m->data = data;
    m->capacity = cap;
    return true;
}

int64_t memory_write(io_stream* s, const void* buffer, uint64_t n) {
    memory_stream* m = as_memory(s);
    if (n == 0)
        return 0;
    if (!buffer || n > max_count - m->position)
        return -1;
    if (!memory_reserve(m, m->position + n))
        return -1;
    // A seek beyond the end left a gap: it reads as zero bytes.
    if (m->position > m->size)
        std::memset(m->data + m->size, 0, static_cast<size_t>(m->position - m->size));
    std::memcpy(m->data + m->position, buffer, static_cast<size_t>(n));
    m->position += n;
    if (m->position > m->size)
        m->size = m->position;
    return static_cast<int64_t>(n);
}

int64_t memory_read(io_stream* s, void* buffer, uint64_t n) {
    memory_stream* m = as_memory(s);
    if (m->position >= m->size || n == 0)
        return 0;
    const uint64_t count = std::min(n, m->size - m->position);
    if (!buffer)
        return -1;
    std::memcpy(buffer, m->data + m->position, static_cast<size_t>(count));
    m->position += count;
    return static_cast<int64_t>(count);
}

int64_t memory_tell(io_stream* s) { return static_cast<int64_t>(as_memory(s)->position); }

int64_t memory_seek(io_stream* s, int64_t offset, int whence) {
    memory_stream* m = as_memory(s);
    int64_t base;
    switch (whence) {
    case io_seek_start: base = 0; break;
    case io_seek_current: base = static_cast<int64_t>(m->position); break;
    case io_seek_end: base = static_cast<int64_t>(m->size); break;
    default: return -1;
    }
    int64_t target;
    if (add_overflows(base, offset, &target) || target < 0)
        return -1;
    if (whence == io_seek_end && static_cast<uint64_t>(target) > m->size) {
        // Zero bytes are appended at the end, never written over content.
        if (!memory_reserve(m, static_cast<uint64_t>(target)))
            return -1;
        std::memset(m->data + m->size, 0, static_cast<size_t>(static_cast<uint64_t>(target) - m->size));
        m->size = static_cast<uint64_t>(target);
    }
    if (static_cast<uint64_t>(target) > m->capacity)
        return -1;
    m->position = static_cast<uint64_t>(target);
    return target;
}

int memory_close(io_stream* s) {
    memory_stream* m = as_memory(s);
    if (!m)
        return -1;
    big_memory_free(m->data, static_cast<size_t>(m->capacity));
    std::free(m);
    return 0;
}

constexpr io_stream_ops memory_ops{memory_read, memory_write, memory_tell, memory_seek, memory_close, nullptr};

// ---------------------------------------------------------------------------
// Window stream

struct window_stream {
    io_stream base;
    io_stream* source;
    int64_t start;
    int64_t end;  // <= 0: up to the end of the source
};

window_stream* as_window(io_stream* s) { return reinterpret_cast<window_stream*>(s); }

// Limits n to what is left before the window's end; -1 when the source
// position cannot be told.
int64_t window_limit(window_stream* w, uint64_t n, uint64_t* limited) {
    *limited = n;
    if (w->end > 0) {
        const int64_t pos = io_stream_tell(w->source);
        if (pos < 0)
            return -1;
        *limited = pos >= w->end ? 0 : std::min(n, static_cast<uint64_t>(w->end - pos));
    }
    return 0;
}

int64_t window_read(io_stream* s, void* buffer, uint64_t n) {
    window_stream* w = as_window(s);
    uint64_t count;
    if (!w->source || window_limit(w, n, &count) < 0)
        return -1;
    return io_stream_read(w->source, buffer, count);
}

int64_t window_write(io_stream* s, const void* buffer, uint64_t n) {
    window_stream* w = as_window(s);
    uint64_t count;
    if (!w->source || window_limit(w, n, &count) < 0)
        return -1;
    return io_stream_write(w->source, buffer, count);
}

int64_t window_tell(io_stream* s) {
    window_stream* w = as_window(s);
    if (!w->source)
        return -1;
    const int64_t pos = io_stream_tell(w->source);
    if (pos < 0 || (w->end > 0 && w->end < pos))
        return -1;
    return pos - w->start;
}

int64_t window_seek(io_stream* s, int64_t offset, int whence) {
    window_stream* w = as_window(s);
    if (!w->source)
        return -1;
    int64_t base;
    switch (whence) {
    case io_seek_start: base = w->start; break;
    case io_seek_current: base = io_stream_tell(w->source); break;
    case io_seek_end: base = w->end > 0 ? w->end : io_stream_size(w->source); break;
    default: return -1;
    }
    if (base < 0)
        return -1;
    int64_t target;
    if (add_overflows(base, offset, &target))
        return -1;
    if (w->end > 0 && target > w->end)
        target = w->end;
    if (target < w->start)
        target = w->start;
    if (target < 0 || io_stream_seek(w->source, target, io_seek_start) != target)
        return -1;
    return target - w->start;
}

int window_close(io_stream* s) {
    std::free(as_window(s));
    return 0;
}

constexpr io_stream_ops window_ops{window_read, window_write, window_tell, window_seek, window_close, nullptr};

// ---------------------------------------------------------------------------
// Buffered stream

struct buffered_stream {
    io_stream base;
    uint64_t capacity;
    uint64_t filled;
    uint64_t offset;  // next byte in the buffer
    int64_t buffer_start;  // source position of the first buffered byte
    uint8_t* buffer;
    io_stream* source;
    bool owns;
    bool big_buffer;  // the buffer is a big memory block of `capacity` bytes
    // The source file mapped whole instead of a buffer (see below): its
    // pages and their count, and the stream's position.
    const uint8_t* map;
    uint64_t map_size;
    int64_t position;
    // a smaller buffer follows here when allocated with the object
};

buffered_stream* as_buffered(io_stream* s) { return reinterpret_cast<buffered_stream*>(s); }

// ---- A whole file instead of a buffer --------------------------------------
//
// The usual buffer holds a whole input file. Reading a file into a buffer of
// its size means clearing as many fresh pages as the file has and copying
// the file into them, which on a file of a gigabyte takes longer than
// converting it. When the source is a regular file that the buffer would
// hold whole, the file's own pages are mapped instead, read-only and
// privately, all of them at once, as the buffer would have been filled at
// once: the stream reads the same bytes and seeks the same way, and bytes
// beyond the mapped file (a file that grew) come from the source itself.
//
// A mapped file that shrinks while it is read (another process truncates
// it) makes its pages past the new end fault with SIGBUS. Bytes leave the
// mapping only through mapped_copy, which turns that fault into a failed
// read, as a read of a vanished part of a file fails.

// The copy under way out of a mapping, where SIGBUS resumes; null outside
// one.
thread_local sigjmp_buf* mapped_copy_guard = nullptr;
struct sigaction bus_before;  // the SIGBUS handling met when ours was installed

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    if (mapped_copy_guard)
        siglongjmp(*mapped_copy_guard, 1);
    // Not a fault of a mapped copy: handled as it would have been without us.
    if ((bus_before.sa_flags & SA_SIGINFO) != 0 && bus_before.sa_sigaction) {
        bus_before.sa_sigaction(signal_number, info, context);
    } else if (bus_before.sa_handler != SIG_DFL && bus_before.sa_handler != SIG_IGN) {
        bus_before.sa_handler(signal_number);
    } else {
        // The default action: the faulting access runs again and ends the
        // process with this signal.
        ::sigaction(SIGBUS, &bus_before, nullptr);
    }
}

// Installs on_bus_error once; false when it cannot be.
bool bus_handler_installed() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SIGBUS stays unblocked in the handler, so that leaving it by
        // siglongjmp (which leaves the signal mask as it is) keeps it
        // unblocked for the next fault.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &bus_before) == 0;
    }();
    return installed;
}

// Copies n bytes out of a mapping; false when a page of them is no longer
// backed by the file.
[[gnu::noinline]] bool mapped_copy(void* to, const void* from, size_t n) {
    sigjmp_buf resume;
    if (sigsetjmp(resume, 0) != 0) {
        mapped_copy_guard = nullptr;
        return false;
    }
    mapped_copy_guard = &resume;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapped_copy_guard = nullptr;
    return true;
}

// Reads from a stream that maps its file: the mapped bytes, then, beyond
// them, the source's.
int64_t mapped_read(buffered_stream* b, uint8_t* out, uint64_t n) {
    uint64_t copied = 0;
    const auto at = static_cast<uint64_t>(b->position);
    if (at < b->map_size) {
        copied = std::min(n, b->map_size - at);
        if (!mapped_copy(out, b->map + at, static_cast<size_t>(copied)))
            return -1;  // the file shrank under its mapping
        b->position += static_cast<int64_t>(copied);
    }
    if (copied < n) {
        if (io_stream_seek(b->source, b->position, io_seek_start) != b->position)
            return copied ? static_cast<int64_t>(copied) : -1;
        const int64_t got = io_stream_read(b->source, out + copied, n - copied);
        if (got < 0)
            return copied ? static_cast<int64_t>(copied) : -1;
        b->position += got;
        copied += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(copied);
}

// Fills the buffer from source position `at`. Returns the bytes now buffered,
// or -1 when the source cannot be positioned there or fails to read.
int64_t buffered_fill(buffered_stream* b, int64_t at) {
    b->buffer_start = at;
    b->offset = 0;
    b->filled = 0;
    if (io_stream_seek(b->source, at, io_seek_start) != at)
        return -1;
    const int64_t got = io_stream_read(b->source, b->buffer, b->capacity);
    if (got < 0)
        return -1;
    b->filled = static_cast<uint64_t>(got);
    return got;
}

int64_t buffered_read(io_stream* s, void* buffer, uint64_t n) {
    buffered_stream* b = as_buffered(s);
    n = std::min(n, max_count);
    if (n && !buffer)
        return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    if (b->map)
        return mapped_read(b, out, n);
    uint64_t copied = 0;
    while (copied < n) {
        if (b->offset == b->filled) {
            const int64_t got = buffered_fill(b, b->buffer_start + static_cast<int64_t>(b->offset));
            if (got <= 0) {
                // Bytes already copied are delivered; a failure with nothing
                // copied is reported, not taken for the end of the data.
                if (copied)
                    break;
                return got;
            }
        }
        const uint64_t take = std::min(b->filled - b->offset, n - copied);
        std::memcpy(out + copied, b->buffer + b->offset, static_cast<size_t>(take));
        b->offset += take;
        copied += take;
    }
    return static_cast<int64_t>(copied);
}

int64_t buffered_tell(io_stream* s) {
    buffered_stream* b = as_buffered(s);
    if (b->map)
        return b->position;
    return b->buffer_start + static_cast<int64_t>(b->offset);
}

int64_t buffered_seek(io_stream* s, int64_t offset, int whence) {
    buffered_stream* b = as_buffered(s);
    int64_t target;
    switch (whence) {
    case io_seek_start: target = offset; break;
    case io_seek_current:
        if (add_overflows(buffered_tell(s), offset, &target))
            return -1;
        break;
    case io_seek_end:
        if (io_stream_seek(b->source, offset, io_seek_end) < 0)
            return -1;
        target = io_stream_tell(b->source);
        break;
    default: return -1;
    }
    if (target < 0)
        return -1;
    if (b->map) {
        b->position = target;
        return target;
    }
    if (target >= b->buffer_start && static_cast<uint64_t>(target - b->buffer_start) <= b->filled) {
        b->offset = static_cast<uint64_t>(target - b->buffer_start);
        return target;
    }
    // Outside the buffer: refill there. A failed refill leaves the buffer
    // empty, so the next read retries and reports it.
    buffered_fill(b, target);
    return target;
}

int buffered_close(io_stream* s) {
    buffered_stream* b = as_buffered(s);
    if (!b)
        return -1;
    const int r = b->owns ? io_stream_close(b->source) : 0;
    if (b->map)
        ::munmap(const_cast<uint8_t*>(b->map), static_cast<size_t>(b->map_size));
    if (b->big_buffer)
        big_memory_free(b->buffer, static_cast<size_t>(b->capacity));
    std::free(b);
    return r;
}

constexpr io_stream_ops buffered_ops{buffered_read, nullptr, buffered_tell, buffered_seek, buffered_close, nullptr};

// The pages of the source mapped whole, when the source is a file stream
// open for reading only over a regular file of at least big_memory_threshold
// bytes that a buffer of `capacity` bytes holds whole; else null.
const uint8_t* map_source(io_stream* source, uint64_t capacity, uint64_t* size) {
    if (source->ops != &file_read_ops)
        return nullptr;
    const int descriptor = fileno(as_file(source)->file);
    struct stat st {};
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < big_memory_threshold || static_cast<uint64_t>(st.st_size) > capacity ||
        !bus_handler_installed())
        return nullptr;
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (map == MAP_FAILED)
        return nullptr;
    *size = static_cast<uint64_t>(st.st_size);
    return static_cast<const uint8_t*>(map);
}

io_stream* buffered_create(io_stream* source, bool owns, void* buffer, uint64_t size) {
    if (!source || size == 0)
        return nullptr;
    uint64_t capacity = size;
    size_t extra = 0;
    void* big = nullptr;
    const uint8_t* map = nullptr;
    uint64_t map_size = 0;
    if (!buffer) {
        if (size > max_count - 7)
            return nullptr;
        capacity = (size + 7) & ~uint64_t{7};
        if (capacity > std::numeric_limits<size_t>::max() - sizeof(buffered_stream))
            return nullptr;
        map = map_source(source, capacity, &map_size);
        // A large buffer (a whole input file) is a block of its own.
        if (map) {
            capacity = 0;
        } else if (capacity >= big_memory_threshold) {
            big = big_memory_alloc(static_cast<size_t>(capacity));
            if (!big)
                return nullptr;
        } else {
            extra = static_cast<size_t>(capacity);
        }
    } else if (size > max_count) {
        return nullptr;
    }
    auto* b = static_cast<buffered_stream*>(std::calloc(1, sizeof(buffered_stream) + extra));
    if (!b) {
        big_memory_free(big, static_cast<size_t>(capacity));
        if (map)
            ::munmap(const_cast<uint8_t*>(map), static_cast<size_t>(map_size));
        return nullptr;
    }
    b->map = map;
    b->map_size = map_size;
    b->base.ops = &buffered_ops;
    b->capacity = capacity;
    b->big_buffer = big != nullptr;
    b->buffer = buffer ? static_cast<uint8_t*>(buffer)
                : big  ? static_cast<uint8_t*>(big)
                       : reinterpret_cast<uint8_t*>(b + 1);
    b->source = source;
    b->owns = owns;
    return &b->base;
}

// ---------------------------------------------------------------------------
// CRC stream

struct crc_stream {
    io_stream base;
    uint32_t reg;
    io_stream* source;
};

crc_stream* as_crc(io_stream* s) { return reinterpret_cast<crc_stream*>(s); }

int64_t crc_read(io_stream* s, void* buffer, uint64_t n) {
    crc_stream* c = as_crc(s);
    const int64_t r = io_stream_read(c->source, buffer, n);
    if (r > 0)
        c->reg = crc32_update(c->reg, buffer, static_cast<size_t>(r));
    return r;
}

int64_t crc_write(io_stream* s, const void* buffer, uint64_t n) {
    crc_stream* c = as_crc(s);
    const int64_t r = io_stream_write(c->source, buffer, n);
    if (r > 0)
        c->reg = crc32_update(c->reg, buffer, static_cast<size_t>(r));
    return r;
}

int crc_close(io_stream* s) {
    std::free(as_crc(s));
    return 0;
}

constexpr io_stream_ops crc_ops{crc_read, crc_write, nullptr, nullptr, crc_close, nullptr};

// ---------------------------------------------------------------------------
// LZSS stream

constexpr uint16_t lzss_piece = 1024;

struct lzss_stream {
    io_stream base;
    io_stream* source;
    lzss_decoder* decoder;
    uint16_t input_pos;  // next byte of `input` not yet taken by the decoder
    uint16_t input_length;  // bytes read from the source into `input`
    bool source_ended;
    bool failed;
    uint8_t input[lzss_piece];
};

lzss_stream* as_lzss(io_stream* s) { return reinterpret_cast<lzss_stream*>(s); }

int64_t lzss_read(io_stream* s, void* buffer, uint64_t n) {
    lzss_stream* z = as_lzss(s);
    if (z->failed)
        return -1;
    n = std::min(n, max_count);
    if (n == 0)
        return 0;
    if (!buffer)
        return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    // A failure found after some bytes were produced is reported by the next read.
    auto fail = [&]() -> int64_t {
        z->failed = true;
        return done ? static_cast<int64_t>(done) : -1;
    };
    for (;;) {
        size_t produced = 0;
        const uint64_t want = n - done;
        const size_t room =
            want > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(want);
        const int r = lzss_decoder_drain(z->decoder, out + done, room, &produced);
        done += produced;
        if (r < 0)
            return fail();
        if (done == n)
            return static_cast<int64_t>(done);
        if (r == 1)
            continue;
        // The decoder needs input. Bytes read earlier but not yet taken go
        // first, so the source never has to be sought back.
        if (z->input_pos == z->input_length) {
            if (!z->source_ended) {
                const int64_t got = io_stream_read(z->source, z->input, lzss_piece);
                if (got < 0)
                    return fail();
                if (got == 0) {
                    z->source_ended = true;
                } else {
                    z->input_pos = 0;
                    z->input_length = static_cast<uint16_t>(got);
                }
            }
            if (z->source_ended) {
                // End of the bit stream: it must end where an encoder ends it.
                if (lzss_decoder_finish(z->decoder) != 0 || !lzss_decoder_clean_end(z->decoder))
                    return fail();
                return static_cast<int64_t>(done);
            }
        }
        size_t taken = 0;
        if (lzss_decoder_feed(z->decoder, z->input + z->input_pos, z->input_length - z->input_pos, &taken) < 0)
            return fail();
        if (taken == 0 && produced == 0)
            return fail();  // the decoder neither takes input nor makes progress
        z->input_pos = static_cast<uint16_t>(z->input_pos + taken);
    }
}

int64_t lzss_write(io_stream*, const void*, uint64_t) { return -1; }
int64_t lzss_tell(io_stream*) { return -1; }
int64_t lzss_seek(io_stream*, int64_t, int) { return -1; }

int lzss_close(io_stream* s) {
    lzss_stream* z = as_lzss(s);
    lzss_decoder_free(z->decoder);
    std::free(z);
    return 0;
}

constexpr io_stream_ops lzss_ops{lzss_read, lzss_write, lzss_tell, lzss_seek, lzss_close, nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch and helpers

int64_t io_stream_read(io_stream* stream, void* buffer, uint64_t n) {
    if (!stream)
        return -1;
    return stream->ops->read ? stream->ops->read(stream, buffer, n) : -2;
}

int64_t io_stream_write(io_stream* stream, const void* buffer, uint64_t n) {
    if (!stream)
        return -1;
    return stream->ops->write ? stream->ops->write(stream, buffer, n) : -2;
}

int64_t io_stream_tell(io_stream* stream) {
    if (!stream)
        return -1;
    return stream->ops->tell ? stream->ops->tell(stream) : -2;
}

int64_t io_stream_seek(io_stream* stream, int64_t offset, int whence) {
    if (!stream)
        return -1;
    return stream->ops->seek ? stream->ops->seek(stream, offset, whence) : -2;
}

int io_stream_close(io_stream* stream) {
    if (!stream || !stream->ops->close)
        return 0;
    return stream->ops->close(stream);
}

int io_stream_sync(io_stream* stream) {
    if (!stream)
        return -1;
    return stream->ops->sync ? stream->ops->sync(stream) : -2;
}

bool io_stream_tell_into(io_stream* stream, int64_t* position) {
    if (!stream || !position)
        return false;
    *position = io_stream_tell(stream);
    return true;
}

bool io_stream_seek_to(io_stream* stream, const int64_t* position) {
    if (!stream || !position)
        return false;
    return io_stream_seek(stream, *position, io_seek_start) == *position;
}

int64_t io_stream_size(io_stream* stream) {
    if (!stream)
        return -1;
    const int64_t here = io_stream_tell(stream);
    if (here < 0)
        return here;
    const int64_t end = io_stream_seek(stream, 0, io_seek_end);
    if (end < 0)
        return end;
    const int64_t size = io_stream_tell(stream);
    if (io_stream_seek(stream, here, io_seek_start) != here)
        return -1;
    return size;
}

int64_t io_stream_copy(io_stream* source, io_stream* destination) {
    if (!source || !destination)
        return -1;
    uint8_t chunk[4096];
    int64_t total = 0;
    for (;;) {
        const int64_t got = io_stream_read(source, chunk, sizeof chunk);
        if (got == 0)
            return total;
        if (got < 0)
            return -1;
        if (io_stream_write(destination, chunk, static_cast<uint64_t>(got)) != got)
            return -1;
        total += got;
    }
}

// ---------------------------------------------------------------------------
// Constructors

namespace {

// The stream object over an open standard I/O file of the given mode (a
// file_stream_* value); the file is closed again when memory runs out.
io_stream* file_stream_over(FILE* file, int mode) {
    static const io_stream_ops* const ops[] = {&file_read_ops, &file_write_ops, &file_rw_ops};
    auto* f = static_cast<file_stream*>(std::calloc(1, sizeof(file_stream)));
    if (!f) {
        fclose(file);
        return nullptr;
    }
    f->base.ops = ops[mode];
    f->file = file;
    if (mode == file_stream_write) {
        // The stream's own buffer replaces standard I/O's, which would only
        // copy the pieces once more. Without the memory (or when standard I/O
        // cannot go unbuffered) the file keeps the standard buffer.
        f->write_buffer = static_cast<char*>(std::malloc(file_write_buffer_size));
        if (f->write_buffer && setvbuf(file, nullptr, _IONBF, 0) != 0) {
            std::free(f->write_buffer);
            f->write_buffer = nullptr;
        }
    }
    return &f->base;
}

}  // namespace

io_stream* file_stream_open(const char* path, int mode) {
    if (!path)
        return nullptr;
    FILE* file;
    switch (mode) {
    case file_stream_read: file = fopen(path, "rb"); break;
    case file_stream_write: file = fopen(path, "wb"); break;
    case file_stream_update:
        // Keep an existing file's content; create a missing one.
        file = fopen(path, "r+b");
        if (!file && errno == ENOENT)
            file = fopen(path, "w+b");
        break;
    default: return nullptr;
    }
    if (!file)
        return nullptr;
    return file_stream_over(file, mode);
}

io_stream* file_stream_adopt(int descriptor, int mode) {
    static const char* const modes[] = {"rb", "wb", "r+b"};
    if (descriptor < 0)
        return nullptr;
    FILE* file = mode >= file_stream_read && mode <= file_stream_update ? fdopen(descriptor, modes[mode]) : nullptr;
    if (!file) {
        close(descriptor);
        return nullptr;
    }
    return file_stream_over(file, mode);
}

int file_stream_descriptor(io_stream* stream) {
    if (!stream || (stream->ops != &file_read_ops && stream->ops != &file_write_ops && stream->ops != &file_rw_ops))
        return -1;
    return fileno(as_file(stream)->file);
}

int file_stream_room(io_stream* stream, uint64_t n, char** room) {
    if (!stream || stream->ops != &file_write_ops || !room)
        return 0;
    file_stream* f = as_file(stream);
    if (!f->write_buffer || n > file_write_buffer_size)
        return 0;
    if (n > file_write_buffer_size - f->buffered && !file_flush(f))
        return -1;
    *room = f->write_buffer + f->buffered;
    return 1;
}

void file_stream_commit(io_stream* stream, uint64_t n) {
    file_stream* f = as_file(stream);
    f->buffered += static_cast<size_t>(n);
    f->position += static_cast<int64_t>(n);
}

io_stream* memory_stream_new() {
    auto* m = static_cast<memory_stream*>(std::calloc(1, sizeof(memory_stream)));
    if (!m)
        return nullptr;
    m->base.ops = &memory_ops;
    return &m->base;
}

io_stream* window_stream_new(io_stream* source, int64_t start, int64_t end) {
    if (!source || start < 0)
        return nullptr;
    if (io_stream_seek(source, start, io_seek_start) != start)
        return nullptr;
    auto* w = static_cast<window_stream*>(std::calloc(1, sizeof(window_stream)));
    if (!w)
        return nullptr;
    w->base.ops = &window_ops;
    w->source = source;
    w->start = start;
    w->end = end;
    return &w->base;
}

io_stream* buffered_stream_new(io_stream* source, bool owns, uint64_t size) {
    return buffered_create(source, owns, nullptr, size);
}

io_stream* buffered_stream_wrap(io_stream* source, bool owns, void* buffer, uint64_t size) {
    return buffered_create(source, owns, buffer, size);
}

io_stream* crc_stream_new(io_stream* source) {
    if (!source)
        return nullptr;
    auto* c = static_cast<crc_stream*>(std::calloc(1, sizeof(crc_stream)));
    if (!c)
        return nullptr;
    c->base.ops = &crc_ops;
    c->reg = 0xFFFFFFFFu;
    c->source = source;
    return &c->base;
}

uint32_t crc_stream_value(io_stream* stream) {
    if (!stream || stream->ops != &crc_ops)
        return 0;
    return as_crc(stream)->reg;
}

io_stream* lzss_stream_new(io_stream* source, uint8_t window_bits, uint8_t lookahead_bits) {
    if (!source)
        return nullptr;
    lzss_decoder* decoder = lzss_decoder_new(lzss_piece, window_bits, lookahead_bits);
    if (!decoder)
        return nullptr;
    auto* z = static_cast<lzss_stream*>(std::calloc(1, sizeof(lzss_stream)));
    if (!z) {
        lzss_decoder_free(decoder);
        return nullptr;
    }
    z->base.ops = &lzss_ops;
    z->source = source;
    z->decoder = decoder;
    return &z->base;
}

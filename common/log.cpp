/*
 * Formats one log line into a fixed stack buffer and hands it to an output function. The line is
 * built from a header (local time, process and thread id, level letter), a tag, a source location
 * and a printf-style message, each part switched on by the settings' mask. It can be followed by
 * hex-and-text dump lines that reuse the message area. The output function comes from the logger's
 * own settings or, when those are null, from the global ones the setters change. The header's
 * local time comes from a one-second cache shared by all threads through an atomic mode word.
 */
#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

int32_t log_output_level = log_level_none;
const char* log_tag_prefix = nullptr;
int32_t log_dump_width = 32;
log_output_settings log_output = {0xFFFF, nullptr, log_output_stderr};
// Points at the global width and settings, so log_set_dump_width and log_set_output change what
// the default logger does.
const logger default_logger = {&log_dump_width, &log_output};

void log_set_level(int32_t level) { log_output_level = level; }

void log_set_tag_prefix(const char* prefix) { log_tag_prefix = prefix; }

// Widths below 1 are ignored and the previous width stays.
void log_set_dump_width(int32_t width) {
    if (width >= 1)
        log_dump_width = width;
}

void log_set_output(int32_t mask, void* user_data, log_output_function output) {
    log_output.mask = mask;
    log_output.user_data = user_data;
    log_output.output = output;
}

// Writing the newline at `end` stays inside the buffer because log_format_line keeps one byte past
// `limit`.
int64_t log_output_stderr(log_line* line, void* /*user_data*/) {
    *line->end = '\n';
    return write(STDERR_FILENO, line->start, static_cast<size_t>(line->end - line->start) + 1);
}

namespace {

// Broken-down local time of one second, shared by all threads. The mode word
// counts the readers copying the cache (bits 0-29), marks it stale (bit 30)
// and marks a thread filling it (bit 31).
constexpr uint32_t cache_stale = 0x40000000u;
constexpr uint32_t cache_writing = 0x80000000u;

struct time_cache {
    std::atomic<uint32_t> mode{cache_stale};
    time_t second = 0;
    long microseconds = 0;
    struct tm local = {};
};

time_cache g_time_cache;

void local_time_of(const timeval& now, struct tm* out) {
    // The fast path is tried only when the cache is neither stale nor being filled.
    uint32_t mode = g_time_cache.mode.load(std::memory_order_relaxed);
    if ((mode & (cache_stale | cache_writing)) == 0) {
        // Registers as a reader, then checks again, because a writer may have claimed the cache
        // between the load and the add.
        uint32_t before = g_time_cache.mode.fetch_add(1, std::memory_order_acquire);
        if ((before & (cache_stale | cache_writing)) != 0) {
            g_time_cache.mode.fetch_sub(1, std::memory_order_release);
        } else if (g_time_cache.second == now.tv_sec) {
            *out = g_time_cache.local;
            g_time_cache.mode.fetch_sub(1, std::memory_order_release);
            return;
        } else {
            // A different second marks the cache stale before the reader count drops, so the next
            // caller refills it.
            g_time_cache.mode.fetch_or(cache_stale, std::memory_order_relaxed);
            g_time_cache.mode.fetch_sub(1, std::memory_order_release);
        }
    }
    time_t second = now.tv_sec;
    // When conversion fails the fields are zeroed, so the header prints zeros instead of garbage.
    if (localtime_r(&second, out) == nullptr)
        std::memset(out, 0, sizeof *out);
    // Refills only when the word is exactly "stale": no reader still copying and no other writer.
    // Otherwise this result is returned without being cached.
    uint32_t expected = cache_stale;
    if (g_time_cache.mode.compare_exchange_strong(expected, cache_stale | cache_writing, std::memory_order_acquire)) {
        g_time_cache.second = now.tv_sec;
        g_time_cache.microseconds = now.tv_usec;
        g_time_cache.local = *out;
        // Clears the flags with fetch_and rather than a store, keeping the counts of readers that
        // registered during the write and will undo them.
        g_time_cache.mode.fetch_and(~(cache_stale | cache_writing), std::memory_order_release);
    }
}

// Appends to the line, never past its limit.
struct line_writer {
    log_line& line;

    // Characters past `limit` are dropped, so an overlong line is silently cut.
    void put(char c) {
        if (line.end < line.limit)
            *line.end++ = c;
    }
    void text(const char* s) {
        while (*s != '\0' && line.end < line.limit)
            *line.end++ = *s++;
    }
    // Zero-padded unsigned decimal of exactly `digits` digits.
    void digits(unsigned value, int digits) {
        char buf[16];
        for (int i = digits - 1; i >= 0; --i) {
            buf[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < digits; ++i)
            put(buf[i]);
    }
    // Decimal right-aligned in `width` columns, padded with spaces.
    void number(int64_t value, int width) {
        char buf[24];
        int n = 0;
        bool negative = value < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            buf[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            buf[n++] = '-';
        for (int i = n; i < width; ++i)
            put(' ');
        while (n > 0)
            put(buf[--n]);
    }
};

// Levels 1 to 6 map to one letter each (3 gives 'I'); any other level gives '?'.
char level_letter(int32_t level) {
    static const char letters[] = "VDIWEF";
    return level >= 1 && level <= 6 ? letters[level - 1] : '?';
}

// Keeps what follows the last '/' or '\\': "a/b\\c.cpp" gives "c.cpp".
const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

}  // namespace

// A null logger means the default one. With no output function nothing is formatted and 0 is
// returned. The result is the output function's result for the main line.
int64_t log_format_line(const logger* to, const log_source* source, const log_dump* dump, int32_t level,
                        const char* tag, const char* format, va_list args) {
    if (to == nullptr)
        to = &default_logger;
    const log_output_settings& settings = to->settings != nullptr ? *to->settings : log_output;
    if (settings.output == nullptr)
        return 0;
    const int32_t mask = settings.mask;

    // The extra byte past `limit` holds the terminator vsnprintf writes and the newline
    // log_output_stderr adds.
    char buffer[log_line_capacity + 1];
    log_line line = {};
    line.level = level;
    line.tag = tag;
    line.start = buffer;
    line.limit = buffer + log_line_capacity;
    line.end = buffer;
    line_writer w{line};

    // The header reads "MM-DD hh:mm:ss.mmm" followed by the pid and thread id right-aligned in 5
    // columns, then the level letter.
    if (mask & log_mask_header) {
        timeval now = {};
        gettimeofday(&now, nullptr);
        struct tm local = {};
        local_time_of(now, &local);
        w.digits(static_cast<unsigned>(local.tm_mon + 1), 2);
        w.put('-');
        w.digits(static_cast<unsigned>(local.tm_mday), 2);
        w.put(' ');
        w.digits(static_cast<unsigned>(local.tm_hour), 2);
        w.put(':');
        w.digits(static_cast<unsigned>(local.tm_min), 2);
        w.put(':');
        w.digits(static_cast<unsigned>(local.tm_sec), 2);
        w.put('.');
        w.digits(static_cast<unsigned>(now.tv_usec / 1000), 3);
        w.put(' ');
        w.number(getpid(), 5);
        w.put(' ');
        w.number(static_cast<int64_t>(syscall(SYS_gettid)), 5);
        w.put(' ');
        w.put(level_letter(level));
        w.put(' ');
    }

    // The tag is "prefix.tag"; the dot appears only when both parts are present. tag_start and
    // tag_end let the output function find it.
    if (mask & log_mask_tag) {
        line.tag_start = line.end;
        if (log_tag_prefix != nullptr)
            w.text(log_tag_prefix);
        if (tag != nullptr && tag[0] != '\0') {
            if (line.end > line.tag_start)
                w.put('.');
            w.text(tag);
        }
        line.tag_end = line.end;
        if (line.end > line.tag_start)
            w.put(' ');
    }

    if ((mask & log_mask_source) && source != nullptr) {
        if (source->function != nullptr)
            w.text(source->function);
        w.put('@');
        if (source->file != nullptr)
            w.text(base_name(source->file));
        w.put(':');
        w.number(source->line, 0);
        w.put(' ');
    }

    // Without the message bit the line goes out as built so far, and no dump lines follow.
    if (!(mask & log_mask_message))
        return settings.output(&line, settings.user_data);

    line.message = line.end;
    const size_t room = static_cast<size_t>(line.limit - line.end);
    // vsnprintf returns the untruncated length, so `end` is clamped to `room`. For example, room
    // 10 and formatted 25 advance `end` by 10.
    int formatted = vsnprintf(line.end, room + 1, format != nullptr ? format : "", args);
    if (formatted > 0)
        line.end += static_cast<size_t>(formatted) < room ? static_cast<size_t>(formatted) : room;
    const int64_t result = settings.output(&line, settings.user_data);

    // Dump lines overwrite the message area and keep the header, tag and source prefix already in
    // the buffer.
    const int64_t width = to->dump_width != nullptr ? *to->dump_width : 0;
    if (dump == nullptr || dump->length == 0 || dump->memory == nullptr || width < 1)
        return result;
    const int64_t message_room = line.limit - line.message;
    // A dump line needs 2 characters per hex byte, a 2-space gap and 1 character per text byte.
    // Width 32 needs 98, and dumping is skipped when the message room is smaller.
    if (3 * width + 2 > message_room)
        return result;

    static const char hex[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(dump->memory);
    // Each chunk of up to `width` bytes becomes one line, and the last chunk may be shorter. With
    // width 4 and 5 bytes, the second line shows one hex pair padded to column 10, then one
    // character. The results of dump lines are not returned.
    for (uint64_t offset = 0; offset < dump->length; offset += static_cast<uint64_t>(width)) {
        const uint64_t left = dump->length - offset;
        const int64_t chunk = left < static_cast<uint64_t>(width) ? static_cast<int64_t>(left) : width;
        char* p = line.message;
        for (int64_t i = 0; i < chunk; ++i) {
            *p++ = hex[bytes[offset + i] >> 4];
            *p++ = hex[bytes[offset + i] & 0xF];
        }
        // Padding to 2*width+2 aligns the text column on a short last line with the full lines
        // above it.
        char* text_column = line.message + 2 * width + 2;
        while (p < text_column)
            *p++ = ' ';
        for (int64_t i = 0; i < chunk; ++i) {
            const unsigned char c = bytes[offset + i];
            *p++ = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
        }
        line.end = p;
        settings.output(&line, settings.user_data);
    }
    return result;
}

// Each wrapper bundles its source location and dump (if any) and forwards the variadic arguments
// to log_format_line.
int64_t log_write_src(const char* function, const char* file, uint32_t line, int32_t level, const char* tag,
                      const char* format, ...) {
    const log_source source = {function, file, line};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(&default_logger, &source, nullptr, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_src_to(const char* function, const char* file, uint32_t line, const logger* to, int32_t level,
                         const char* tag, const char* format, ...) {
    const log_source source = {function, file, line};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(to, &source, nullptr, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write(int32_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(&default_logger, nullptr, nullptr, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_to(const logger* to, int32_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(to, nullptr, nullptr, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_src_mem(const char* function, const char* file, uint32_t line, int32_t level, const char* tag,
                          const void* memory, uint32_t length, const char* format, ...) {
    const log_source source = {function, file, line};
    const log_dump dump = {memory, length};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(&default_logger, &source, &dump, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_src_mem_to(const char* function, const char* file, uint32_t line, const logger* to, int32_t level,
                             const char* tag, const void* memory, uint32_t length, const char* format, ...) {
    const log_source source = {function, file, line};
    const log_dump dump = {memory, length};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(to, &source, &dump, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_mem(int32_t level, const char* tag, const void* memory, uint32_t length, const char* format, ...) {
    const log_dump dump = {memory, length};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(&default_logger, nullptr, &dump, level, tag, format, args);
    va_end(args);
    return result;
}

int64_t log_write_mem_to(const logger* to, int32_t level, const char* tag, const void* memory, uint32_t length,
                         const char* format, ...) {
    const log_dump dump = {memory, length};
    va_list args;
    va_start(args, format);
    int64_t result = log_format_line(to, nullptr, &dump, level, tag, format, args);
    va_end(args);
    return result;
}

// An error of 0 gives "cause unknown" instead of the text strerror has for 0.
const char* log_error_text(int error) { return error != 0 ? std::strerror(error) : "cause unknown"; }

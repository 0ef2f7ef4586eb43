#pragma once
// Log lines on standard error: local time to the millisecond, process and
// thread ids, a level letter, an optional tag and source location, then the
// message. Lines are built in a fixed stack buffer (510 characters plus the
// line feed) and handed to a replaceable output function.
//
// The entry points do not filter by level: callers compare their level with
// log_output_level before they format anything. LOG, at the end of this
// file, does both in one statement.

#include <cstdarg>
#include <cstdint>

enum log_level : int32_t {
    log_level_verbose = 1,
    log_level_debug = 2,
    log_level_info = 3,
    log_level_warning = 4,
    log_level_error = 5,
    log_level_fatal = 6,
    log_level_none = 255,
};

// Text characters of one line, not counting its line feed.
constexpr int log_line_capacity = 510;

// Output mask bits.
enum : int32_t {
    log_mask_header = 1,  // time, process id, thread id, level letter
    log_mask_tag = 2,  // tag prefix and tag
    log_mask_source = 4,  // function@file:line
    log_mask_message = 8,  // message and hex dump
};

// One finished line, handed to the output function. The buffer has room for
// one more byte at `limit`, where the output function may put the line feed.
struct log_line {
    int32_t level;
    const char* tag;
    char* start;
    char* limit;  // start + log_line_capacity
    char* end;  // end of the text so far
    char* tag_start;  // start of the tag part (set when the tag bit is on)
    char* tag_end;  // end of the tag text (set when the tag bit is on)
    char* message;  // start of the message (set when the message bit is on)
};

typedef int64_t (*log_output_function)(log_line* line, void* user_data);

struct log_output_settings {
    int32_t mask;
    void* user_data;
    log_output_function output;
};

struct logger {
    int32_t* dump_width;
    log_output_settings* settings;
};

// A message of level L is meant for output when log_output_level <= L.
extern int32_t log_output_level;

// Whether a message of the level is meant for output; callers test it before
// they format anything.
inline bool log_enabled(int32_t level) { return log_output_level <= level; }
extern const char* log_tag_prefix;
extern int32_t log_dump_width;
extern log_output_settings log_output;
extern const logger default_logger;

void log_set_level(int32_t level);
// The text is not copied; it must outlive its use.
void log_set_tag_prefix(const char* prefix);
// Widths below 1 are ignored.
void log_set_dump_width(int32_t width);
void log_set_output(int32_t mask, void* user_data, log_output_function output);

// Writes the line and a line feed to file descriptor 2 with one write call.
int64_t log_output_stderr(log_line* line, void* user_data);

// The system's text for the error number a failed call left, as a failure's
// line gives its cause; "cause unknown" for 0.
const char* log_error_text(int error);

struct log_source {
    const char* function;
    const char* file;
    uint32_t line;
};

struct log_dump {
    const void* memory;
    uint32_t length;
};

// The common body of every entry point; source and dump may be null.
int64_t log_format_line(const logger* to, const log_source* source, const log_dump* dump, int32_t level,
                        const char* tag, const char* format, va_list args);

#define CORVANE_LOG_PRINTF(fmt_index) __attribute__((format(printf, fmt_index, fmt_index + 1)))

int64_t log_write_src(const char* function, const char* file, uint32_t line, int32_t level, const char* tag,
                      const char* format, ...) CORVANE_LOG_PRINTF(6);
int64_t log_write_src_to(const char* function, const char* file, uint32_t line, const logger* to, int32_t level,
                         const char* tag, const char* format, ...) CORVANE_LOG_PRINTF(7);
int64_t log_write(int32_t level, const char* tag, const char* format, ...) CORVANE_LOG_PRINTF(3);
int64_t log_write_to(const logger* to, int32_t level, const char* tag, const char* format, ...) CORVANE_LOG_PRINTF(4);
int64_t log_write_src_mem(const char* function, const char* file, uint32_t line, int32_t level, const char* tag,
                          const void* memory, uint32_t length, const char* format, ...) CORVANE_LOG_PRINTF(8);
int64_t log_write_src_mem_to(const char* function, const char* file, uint32_t line, const logger* to, int32_t level,
                             const char* tag, const void* memory, uint32_t length, const char* format, ...)
    CORVANE_LOG_PRINTF(9);
int64_t log_write_mem(int32_t level, const char* tag, const void* memory, uint32_t length, const char* format, ...)
    CORVANE_LOG_PRINTF(5);
int64_t log_write_mem_to(const logger* to, int32_t level, const char* tag, const void* memory, uint32_t length,
                         const char* format, ...) CORVANE_LOG_PRINTF(6);

// The one way the converter writes a line: LOG(log_level_error, "Could not
// open %s", path) tests the level first and formats only a line that is meant
// for output (the arguments are not evaluated otherwise). No tag, no source
// location. `level` is evaluated twice; pass a constant.
#define LOG(level, ...)                               \
    do {                                              \
        if (log_enabled(level))                       \
            log_write((level), nullptr, __VA_ARGS__); \
    } while (0)

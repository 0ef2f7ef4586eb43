#include "app/asc_writer.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/interrupt.h"
#include "common/format.h"
#include "common/log.h"

// ---------------------------------------------------------------------------
// Default record handler

bool record_handler_default_on_record(record_handler*, const cBusMsgHelper_t*) { return false; }

bool record_handler_default_on_new_file(record_handler*, const mdf_file_info*, bool) { return false; }

bool record_handler_default_on_end_file(record_handler*, record_end) { return false; }

namespace {

const record_handler_ops default_ops = {record_handler_default_on_record, record_handler_default_on_new_file,
                                        record_handler_default_on_end_file};

const record_handler_ops asc_writer_ops = {asc_writer_on_record, asc_writer_on_new_file, asc_writer_on_end_file};

// Room the line buffer starts with: a CAN FD line with 64 data bytes fits.
constexpr int64_t initial_line_capacity = 384;

// The blanks between the identifier column and the flag columns of a CAN line.
#define ASC_CAN_GAP "                                  "

// Text of the parts that differ between the CAN and the LIN log.
struct bus_texts {
    const char* name;  // "CAN" or "LIN"
    const char* file_suffix;
};

const bus_texts can_texts = {"CAN", "_CAN.asc"};
const bus_texts lin_texts = {"LIN", "_LIN.asc"};

asc_writer* as_writer(record_handler* handler) { return reinterpret_cast<asc_writer*>(handler); }

// Logs "Could not <action> <bus> file <log path> of <input>: <cause>",
// the cause by the error number the failed call left (a file stream's
// calls set it when they fail); false.
[[gnu::cold]] bool file_failed(const asc_bus_log* log, const char* action, const bus_texts& texts) {
    const int error = errno;
    LOG(log_level_error, "Could not %s %s file %s of %s: %s", action, texts.name, short_string_data(&log->path),
        short_string_data(log->input), log_error_text(error));
    return false;
}

// Logs "Could not write <bus> <part> to <log path> of <input>: <cause>"
// (a log whose file could not be made has no cause of its own); false.
[[gnu::cold]] bool write_failed(const asc_bus_log* log, const bus_texts& texts, const char* part) {
    const int error = log->stream ? errno : 0;
    LOG(log_level_error, "Could not write %s %s to %s of %s: %s", texts.name, part, short_string_data(&log->path),
        short_string_data(log->input), log_error_text(error));
    return false;
}

// Writes the text to the log's file; a short write is logged by
// write_failed.
bool write_text(const asc_bus_log* log, const char* text, int64_t length, const bus_texts& texts, const char* part) {
    if (io_stream_write(log->stream, text, static_cast<uint64_t>(length)) == length)
        return true;
    return write_failed(log, texts, part);
}

bool write_line(const asc_bus_log* log, const short_string* line, const bus_texts& texts, const char* part) {
    return write_text(log, short_string_data(line), short_string_length(line), texts, part);
}

// The log's temporary file is gone or in place: the signal handler no
// longer removes it.
void untrack(asc_bus_log* log) {
    interrupt_untrack(log->interrupt_slot);
    log->interrupt_slot = -1;
}

// Closes a log still open without footer and removes the file it was
// written to; the file at the log's own path, if any, stays as it was.
// False when the file could not be removed.
bool drop_log(asc_writer* writer, asc_bus_log* log, const bus_texts& texts) {
    if (!log->stream && !log->closed)
        return true;
    io_stream_close(log->stream);
    log->stream = nullptr;
    log->closed = false;
    errno = 0;
    bool removed =
        file_system_remove(writer->output_fs, short_string_data(&log->temporary), short_string_length(&log->temporary));
    const int error = errno;
    untrack(log);
    if (removed)
        return true;
    // The file stays: it is named in full, so that it can be found.
    LOG(log_level_error, "Could not remove temporary %s file %s%s of %s: %s", texts.name,
        short_string_data(&writer->output_fs->root), short_string_data(&log->temporary), short_string_data(log->input),
        log_error_text(error));
    return false;
}

// Starts the log "<output base><suffix>" as a new file beside that path
// and resets the log's per-file state. The log replaces what is at its path
// only when the input file was converted completely (place_log). The caller
// holds the signals, so that no file is made that the handler does not
// know.
bool open_log(asc_writer* writer, asc_bus_log* log, const mdf_file_info* info, const bus_texts& texts) {
    drop_log(writer, log, texts);  // left open only when the previous file was never ended
    log->header_written = false;
    log->time_base = NAN;
    short_string_resize(&log->path, 0, 0);
    bool named = short_string_append_bytes(&log->path, short_string_data(&info->output_path),
                                           short_string_length(&info->output_path)) &&
                 short_string_append_bytes(&log->path, texts.file_suffix, std::strlen(texts.file_suffix));
    if (named)
        log->stream = file_system_create_temporary(writer->output_fs, short_string_data(&log->path),
                                                   short_string_length(&log->path), &log->temporary);
    if (!log->stream) {
        LOG(log_level_error, "Could not open output file for %s: %s", texts.name, short_string_data(&log->path));
        return false;
    }
    const short_string* root = &writer->output_fs->root;
    log->interrupt_slot = interrupt_track(short_string_data(root), short_string_length(root),
                                          short_string_data(&log->temporary), short_string_length(&log->temporary));
    return true;
}

// Whole seconds of a record time as a time_t, or false when the time is not
// finite or lies outside what time_t holds.
bool whole_seconds(double time, double* floored, time_t* seconds) {
    if (!std::isfinite(time))
        return false;
    double f = std::floor(time);
    // Both limits are powers of two and exact as doubles; the upper one is
    // itself out of range.
    constexpr double lowest = -9223372036854775808.0;
    constexpr double beyond = 9223372036854775808.0;
    if (f < lowest || f >= beyond)
        return false;
    int64_t whole = static_cast<int64_t>(f);
    if (static_cast<int64_t>(static_cast<time_t>(whole)) != whole)
        return false;
    *floored = f;
    *seconds = static_cast<time_t>(whole);
    return true;
}

// Limits of what time_t holds, as doubles: the type's least value and the
// value just beyond its greatest, both powers of two and exact.
constexpr double time_t_lowest = static_cast<double>(std::numeric_limits<time_t>::min());
constexpr double time_t_beyond = -time_t_lowest;

// Whether a record time lies within what time_t holds (never for NaN or an
// infinity). The header checks the log's first frame; every later frame is
// checked here, so that no log holds a time that is not one.
bool time_in_range(double time) { return time >= time_t_lowest && time < time_t_beyond; }

bool refuse_time(const bus_texts& texts) {
    LOG(log_level_error, "Could not convert %s time", texts.name);
    return false;
}

// Writes the header with the date of the log's first frame.
bool write_header(asc_writer* writer, asc_bus_log* log, double time, const bus_texts& texts) {
    double floored = 0.0;
    time_t seconds = 0;
    struct tm broken_down {};
    if (!whole_seconds(time, &floored, &seconds) || !time_to_utc(&seconds, &broken_down))
        return refuse_time(texts);
    log->time_base = floored;
    short_string* line = &writer->line;
    short_string_resize(line, 0, 0);
    short_string_append_literal(line, "date ");
    short_string_append_time(line, "%a %b %d %H:%M:%S", &broken_down);
    short_string_append_format(line, " %4d", broken_down.tm_year + 1900);
    short_string_append_format(line, "\nbase hex  timestamps absolute\nBegin Triggerblock\n");
    if (!write_line(log, line, texts, "header"))
        return false;
    log->header_written = true;
    return true;
}

// The decimal digits of 0 to 99 in pairs.
struct digit_pair_table {
    char pairs[100][2];
    constexpr digit_pair_table() : pairs{} {
        for (int n = 0; n < 100; n++) {
            pairs[n][0] = static_cast<char>('0' + n / 10);
            pairs[n][1] = static_cast<char>('0' + n % 10);
        }
    }
};
constexpr digit_pair_table digit_pairs;

// "%3d" of 0 to 999, and the count of its digits.
struct decimal3_table {
    char text[1000][4];  // three chars, right-aligned; then the count
    constexpr decimal3_table() : text{} {
        for (int n = 0; n < 1000; n++) {
            text[n][0] = n >= 100 ? static_cast<char>('0' + n / 100) : ' ';
            text[n][1] = n >= 10 ? static_cast<char>('0' + n / 10 % 10) : ' ';
            text[n][2] = static_cast<char>('0' + n % 10);
            text[n][3] = static_cast<char>(n >= 100 ? 3 : n >= 10 ? 2 : 1);
        }
    }
};
constexpr decimal3_table decimal3;

// Fixed-width number fields of the CAN line ("%<width>d"), written by hand:
// the formatter would spend most of the line's time on them. Values below
// 1000 (channels, lengths, flags, the seconds of most logs) come from a
// table; others go two digits at a time, straight to their place from the
// right.
char* put_decimal(char* p, uint64_t value, int width) {
    if (value < 1000) {
        const char* text = decimal3.text[value];
        const int count = text[3];
        for (int pad = width - 3; pad > 0; pad--)
            *p++ = ' ';
        switch (width > count ? (width < 3 ? width : 3) : count) {
        case 1: *p = text[2]; return p + 1;
        case 2: std::memcpy(p, text + 1, 2); return p + 2;
        default: std::memcpy(p, text, 3); return p + 3;
        }
    }
    int count = 1;
    for (uint64_t rest = value; rest >= 10; rest /= 10)
        count++;
    for (int pad = width - count; pad > 0; pad--)
        *p++ = ' ';
    char* const end = p + count;
    char* q = end;
    while (value >= 100) {
        q -= 2;
        std::memcpy(q, digit_pairs.pairs[value % 100], 2);
        value /= 100;
    }
    if (value >= 10)
        std::memcpy(q - 2, digit_pairs.pairs[value], 2);
    else
        q[-1] = static_cast<char>('0' + value);
    return end;
}

// The time column, as the formatter's "% <width>.6f" writes it: a blank
// sign, the seconds with six decimals, right-aligned to `width`. Offsets
// within a log lie in [0.001 s, 2^20 s) and are rounded here from the exact
// binary value. Null for any other value, and for the rare value within
// 1/1024 of a microsecond of a rounding tie, where the formatter's own
// rounding decides; the caller then formats the column.
char* put_offset(char* p, double seconds, int width) {
    if (!(seconds >= 0.001 && seconds < 1048576.0))
        return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    // A normal double: seconds = mantissa * 2^-shift with shift in [33, 62].
    constexpr int mantissa_bits = 52;  // stored below the 11-bit exponent
    constexpr uint64_t exponent_mask = 0x7FF;
    constexpr int exponent_bias = 1023;
    uint64_t mantissa = (bits & ((uint64_t{1} << mantissa_bits) - 1)) | (uint64_t{1} << mantissa_bits);
    int shift = exponent_bias + mantissa_bits - static_cast<int>((bits >> mantissa_bits) & exponent_mask);
    unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    uint64_t micros = static_cast<uint64_t>(scaled >> shift);
    uint64_t rest = static_cast<uint64_t>(scaled) & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    uint64_t margin = uint64_t{1} << (shift - 10);  // 1/1024 of a microsecond
    if (rest > half - margin && rest < half + margin)
        return nullptr;
    if (rest > half)
        micros++;

    uint32_t whole = static_cast<uint32_t>(micros / 1000000u);
    uint32_t fraction = static_cast<uint32_t>(micros % 1000000u);
    // The sign column of a positive value, then the whole seconds padded
    // to the width (all blanks, so the order of the two does not show).
    *p++ = ' ';
    p = put_decimal(p, whole, width - 8);
    *p++ = '.';
    std::memcpy(p, digit_pairs.pairs[fraction / 10000], 2);
    std::memcpy(p + 2, digit_pairs.pairs[fraction / 100 % 100], 2);
    std::memcpy(p + 4, digit_pairs.pairs[fraction % 100], 2);
    return p + 6;
}

// Upper-case hex with at least `min_digits` digits, padded with `fill` on
// the left to `width` characters.
char* put_hex(char* p, uint32_t value, int min_digits, int width, char fill) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits)
        digits[n++] = '0';
    for (int pad = width - n; pad > 0; pad--)
        *p++ = fill;
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// The upper-case hex digits of 0 to 255 in pairs.
struct hex_pair_table {
    char pairs[256][2];
    constexpr hex_pair_table() : pairs{} {
        for (int n = 0; n < 256; n++) {
            pairs[n][0] = "0123456789ABCDEF"[n >> 4];
            pairs[n][1] = "0123456789ABCDEF"[n & 0xF];
        }
    }
};
constexpr hex_pair_table hex_pairs;

// All eight hex digits of the value ("%08X"), a pair per byte.
char* put_hex8(char* p, uint32_t value) {
    std::memcpy(p, hex_pairs.pairs[value >> 24], 2);
    std::memcpy(p + 2, hex_pairs.pairs[(value >> 16) & 0xFF], 2);
    std::memcpy(p + 4, hex_pairs.pairs[(value >> 8) & 0xFF], 2);
    std::memcpy(p + 6, hex_pairs.pairs[value & 0xFF], 2);
    return p + 8;
}

// "%8X": the eight digits with the leading zeros but the last turned into
// blanks, in one word.
char* put_hex8_padded(char* p, uint32_t value) {
    put_hex8(p, value);
    const int blanks = __builtin_clz(value | 1) / 4;  // 0 to 7
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t mask = (uint64_t{1} << (8 * blanks)) - 1;  // the first `blanks` chars in memory
    if constexpr (std::endian::native == std::endian::big)
        mask = ~(~uint64_t{0} >> (8 * blanks));
    word = (word & ~mask) | (0x2020202020202020u & mask);
    std::memcpy(p, &word, 8);
    return p + 8;
}

char* put_text(char* p, const char* text, size_t length) {
    std::memcpy(p, text, length);
    return p + length;
}

#define PUT_LITERAL(p, text) put_text(p, text, sizeof(text) - 1)

// Starts the line of a frame: the header goes out before the log's first
// frame, the line is emptied and the time since the log's base is put into
// the columns, `width` characters wide ("% <width>.6f"); a time put_offset
// cannot write exactly goes through the formatter straight into the line.
// *columns is the caller's buffer of at least `room` bytes (room 0: it stays
// there); where the log's file stream has room, the columns go straight
// into its buffer instead, *columns pointing there, and the caller commits
// them. Returns where the next column goes, or null when the header could
// not be written, the time is not one a log can hold, or the stream's
// buffer could not go to the file.
char* begin_frame_line(asc_writer* writer, asc_bus_log* log, double time, const bus_texts& texts, char** columns,
                       uint64_t room, int width) {
    if (!log->header_written) {
        if (!write_header(writer, log, time, texts))
            return nullptr;
    } else if (!time_in_range(time)) {
        refuse_time(texts);
        return nullptr;
    }
    if (room != 0 && file_stream_room(log->stream, room, columns) < 0) {
        write_failed(log, texts, "data");
        return nullptr;
    }
    short_string_set_length(&writer->line, 0);
    double offset = time - log->time_base;
    char* p = put_offset(*columns, offset, width);
    if (!p) {
        short_string_append_format(&writer->line, "% *.6f", width, offset);
        p = *columns;
    }
    return p;
}

// Data bytes a CAN line puts straight into its column buffer; longer data
// (no frame has more) go through the line text.
constexpr int64_t can_inline_data = 64;

// One CAN line: the time ("% 11.6f"), then the columns
//   " CANFD %3d %s   %08X%c" (extended) or " CANFD %3d %s        %03X%c"
//   (standard), 34 blanks, "%d %d %X %2d ", the data bytes and a blank
//   (data frames with a length code above 0), and the tail
//   "       0    0 %8X        0        0        0        0        0".
// The line is put together in the log file's buffer (or, over a stream
// without one, in a buffer of its own written with one call); only a time
// the formatter writes, or data longer than any frame's, go through the
// line text first.
bool write_can(asc_writer* writer, const cBusMsgHelper_t* r) {
    asc_bus_log* log = &writer->can;
    char buffer[512];
    char* columns = buffer;
    char* p = begin_frame_line(writer, log, r->time, can_texts, &columns, sizeof buffer, 11);
    if (!p)
        return false;
    short_string* line = &writer->line;
    p = PUT_LITERAL(p, " CANFD ");
    p = put_decimal(p, r->channel, 3);
    p = r->dir ? PUT_LITERAL(p, " Tx") : PUT_LITERAL(p, " Rx");
    const uint32_t id = r->id & 0x1FFFFFFFu;
    if (r->ide) {
        p = PUT_LITERAL(p, "   ");
        p = put_hex8(p, id);
        *p++ = 'x';
    } else {
        p = PUT_LITERAL(p, "        ");
        if (id <= 0xFFF) {
            *p++ = "0123456789ABCDEF"[id >> 8];
            std::memcpy(p, hex_pairs.pairs[id & 0xFF], 2);
            p += 2;
        } else {
            p = put_hex(p, id, 3, 0, '0');
        }
        *p++ = ' ';
    }
    p = PUT_LITERAL(p, ASC_CAN_GAP);
    p = put_decimal(p, r->brs, 0);
    *p++ = ' ';
    p = put_decimal(p, r->esi, 0);
    *p++ = ' ';
    p = r->dlc < 16 ? (*p = "0123456789ABCDEF"[r->dlc], p + 1) : put_hex(p, r->dlc, 1, 0, ' ');
    *p++ = ' ';
    p = put_decimal(p, static_cast<uint32_t>(can_dlc_to_length(r->dlc)), 2);
    *p++ = ' ';

    if (r->dlc != 0 && r->rtr == 0) {
        const int64_t count = short_string_length(&r->data);
        const auto* bytes = reinterpret_cast<const uint8_t*>(short_string_data(&r->data));
        if (count <= can_inline_data) {
            p = put_hex_pairs(p, bytes, count, ' ', true);
            if (count == 0)
                *p++ = ' ';
        } else {
            short_string_append_bytes(line, columns, p - columns);
            short_string_append_hex(line, bytes, count, ' ', true);
            short_string_append_literal(line, " ");
            p = columns;
        }
    }

    uint32_t flags = static_cast<uint32_t>(r->edl) << 12 | static_cast<uint32_t>(r->brs) << 13 |
                     static_cast<uint32_t>(r->esi) << 14 | static_cast<uint32_t>(r->rtr) << 4;
    p = PUT_LITERAL(p, "       0    0 ");
    p = put_hex8_padded(p, flags);
    p = PUT_LITERAL(p, "        0        0        0        0        0\n");
    if (short_string_length(line) == 0) {
        if (columns != buffer) {
            file_stream_commit(log->stream, static_cast<uint64_t>(p - columns));
            return true;
        }
        return write_text(log, columns, p - columns, can_texts, "data");
    }
    // The columns are copied into the line before it is written over them.
    short_string_append_bytes(line, columns, p - columns);
    return write_line(log, line, can_texts, "data");
}

bool write_lin(asc_writer* writer, const cBusMsgHelper_t* r) {
    asc_bus_log* log = &writer->lin;
    // "% 12.6f %d %x  %s d %d ": time, channel, 6-bit identifier in
    // lower-case hex, direction, byte count.
    char buffer[64];
    char* columns = buffer;
    char* p = begin_frame_line(writer, log, r->time, lin_texts, &columns, 0, 12);
    if (!p)
        return false;
    short_string* line = &writer->line;
    int64_t count = short_string_length(&r->data);
    *p++ = ' ';
    p = put_decimal(p, r->channel, 0);
    *p++ = ' ';
    uint32_t id = r->id & 0x3Fu;
    if (id >= 0x10)
        *p++ = "0123456789abcdef"[id >> 4];
    *p++ = "0123456789abcdef"[id & 0xF];
    p = r->lin_dir ? PUT_LITERAL(p, "  Tx d ") : PUT_LITERAL(p, "  Rx d ");
    p = put_decimal(p, static_cast<uint64_t>(count), 0);
    *p++ = ' ';
    short_string_append_bytes(line, columns, p - columns);
    short_string_append_hex(line, short_string_data(&r->data), count, ' ', true);
    short_string_append_literal(line, "\n");
    return write_line(log, line, lin_texts, "data");
}

// Completes a log's file: footer, with `durable` a sync to disk, and close.
// A log that was never opened counts as complete. False, with the failure
// logged, when a step failed; the file then waits to be dropped.
bool close_log(asc_writer* writer, asc_bus_log* log, const bus_texts& texts, bool durable) {
    if (!log->stream)
        return true;
    short_string* line = &writer->line;
    short_string_resize(line, 0, 0);
    short_string_append_literal(line, "End Triggerblock\n");
    bool ok = write_line(log, line, texts, "footer");
    errno = 0;
    if (ok && durable && io_stream_sync(log->stream) != 0)
        ok = file_failed(log, "sync", texts);
    errno = 0;
    int closed = io_stream_close(log->stream);
    log->stream = nullptr;
    log->closed = true;
    if (closed != 0)
        ok = file_failed(log, "close", texts);
    return ok;
}

// Whether a rename can put the log's file over its path: a folder there
// cannot be replaced, and is found before either log moves.
bool can_place_log(asc_writer* writer, const asc_bus_log* log, const bus_texts& texts) {
    if (!log->closed)
        return true;
    file_stat st{};
    errno = 0;
    const bool known =
        file_system_stat_entry(writer->output_fs, short_string_data(&log->path), short_string_length(&log->path), &st);
    if (known && st.kind != file_kind_folder)
        return true;
    // What the rename would meet: a folder there cannot be replaced by a file.
    const int error = known ? EISDIR : errno;
    LOG(log_level_error, "Could not rename %s file to %s of %s: %s", texts.name, short_string_data(&log->path),
        short_string_data(log->input), log_error_text(error));
    return false;
}

// Renames the log's complete file over its path (a link there is replaced,
// not followed). False, with the failure logged, when the rename failed;
// the file then waits to be dropped.
bool place_log(asc_writer* writer, asc_bus_log* log, const bus_texts& texts) {
    const short_string* written = &log->temporary;
    errno = 0;
    if (!file_system_rename(writer->output_fs, short_string_data(written), short_string_length(written),
                            short_string_data(&log->path), short_string_length(&log->path))) {
        const int error = errno;
        LOG(log_level_error, "Could not rename %s file to %s of %s: %s", texts.name, short_string_data(&log->path),
            short_string_data(log->input), log_error_text(error));
        return false;
    }
    log->closed = false;
    untrack(log);
    return true;
}

// A log put in place without a frame is removed, so that no log of an
// earlier run outlives a conversion that gave none.
bool remove_empty_log(asc_writer* writer, const asc_bus_log* log, const bus_texts& texts) {
    if (log->header_written ||
        file_system_remove(writer->output_fs, short_string_data(&log->path), short_string_length(&log->path)))
        return true;
    LOG(log_level_error, "Could not remove %s file", texts.name);
    return false;
}

}  // namespace

bool record_handler_init_defaults(record_handler* handler) {
    if (!handler)
        return false;
    handler->ops = &default_ops;
    return true;
}

record_handler* asc_writer_new(file_system* output_fs) {
    auto* writer = static_cast<asc_writer*>(std::calloc(1, sizeof(asc_writer)));
    if (!writer)
        return nullptr;
    if (!short_string_reserve(&writer->line, initial_line_capacity)) {
        std::free(writer);
        return nullptr;
    }
    writer->handler.ops = &asc_writer_ops;
    writer->output_fs = output_fs;
    writer->can.time_base = NAN;
    writer->lin.time_base = NAN;
    writer->can.interrupt_slot = -1;
    writer->lin.interrupt_slot = -1;
    writer->can.input = &writer->input;
    writer->lin.input = &writer->input;
    return &writer->handler;
}

void asc_writer_free(record_handler* handler) {
    if (!handler)
        return;
    asc_writer* writer = as_writer(handler);
    drop_log(writer, &writer->can, can_texts);
    drop_log(writer, &writer->lin, lin_texts);
    short_string_drop(&writer->can.path);
    short_string_drop(&writer->lin.path);
    short_string_drop(&writer->can.temporary);
    short_string_drop(&writer->lin.temporary);
    short_string_drop(&writer->line);
    short_string_drop(&writer->input);
    std::free(writer);
}

bool asc_writer_on_new_file(record_handler* handler, const mdf_file_info* info, bool) {
    if (!handler || !info)
        return false;
    asc_writer* writer = as_writer(handler);
    if (!short_string_assign_bytes(&writer->input, short_string_data(&info->input_path),
                                   short_string_length(&info->input_path)))
        return false;
    sigset_t saved;
    interrupt_hold(&saved);
    bool ok = open_log(writer, &writer->can, info, can_texts) && open_log(writer, &writer->lin, info, lin_texts);
    interrupt_release(&saved);
    return ok;
}

bool asc_writer_on_record(record_handler* handler, const cBusMsgHelper_t* record) {
    if (!handler || !record)
        return false;
    asc_writer* writer = as_writer(handler);
    switch (record->kind) {
    case can_data_frame:
    case can_remote_frame: return write_can(writer, record);
    case lin_frame: return write_lin(writer, record);
    default: return true;
    }
}

bool asc_writer_on_end_file(record_handler* handler, record_end end) {
    if (!handler)
        return false;
    asc_writer* writer = as_writer(handler);
    asc_bus_log* can = &writer->can;
    asc_bus_log* lin = &writer->lin;
    const bool durable = end == record_end_durable;
    // Both files complete, and nothing in the way of either rename, before
    // either log moves: a failure up to here leaves both earlier logs as
    // they were.
    bool ok = end != record_end_incomplete && close_log(writer, can, can_texts, durable) &&
              close_log(writer, lin, lin_texts, durable) && can_place_log(writer, can, can_texts) &&
              can_place_log(writer, lin, lin_texts);
    if (!ok) {
        bool can_dropped = drop_log(writer, can, can_texts);
        bool lin_dropped = drop_log(writer, lin, lin_texts);
        return end == record_end_incomplete && can_dropped && lin_dropped;
    }

    // The two logs go in place together: a signal waits until both did.
    // A log that received no frame then takes an earlier log of its name
    // away.
    sigset_t saved;
    interrupt_hold(&saved);
    const bool can_moves = can->closed, lin_moves = lin->closed;
    const bool can_placed = !can_moves || place_log(writer, can, can_texts);
    const bool lin_placed = can_placed && (!lin_moves || place_log(writer, lin, lin_texts));
    ok = can_placed && lin_placed;
    // A file that did not move (its rename or the first one failed) goes.
    drop_log(writer, can, can_texts);
    drop_log(writer, lin, lin_texts);
    if (can_moves && can_placed && !remove_empty_log(writer, can, can_texts))
        ok = false;
    if (lin_moves && lin_placed && !remove_empty_log(writer, lin, lin_texts))
        ok = false;
    interrupt_release(&saved);

    // The renames and removals on disk too; the files themselves were
    // synced before they moved.
    if (ok && durable && (can_moves || lin_moves)) {
        const short_string* path = can_moves ? &can->path : &lin->path;
        path_range folder = path_parent(short_string_data(path), short_string_length(path));
        if (!file_system_sync_folder(writer->output_fs, folder.data, folder.length)) {
            const int error = errno;
            LOG(log_level_error, "Could not sync the folder of %s of %s: %s", short_string_data(path),
                short_string_data(&writer->input), log_error_text(error));
            ok = false;
        }
    }
    return ok;
}

// Formatted appends to short strings: printf-style text (stb_sprintf), hex
// digits of a byte area, and strftime-style dates; plus UTC time helpers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "common/strings.h"

// Appends the formatted text (stb_sprintf conversions). The text already in
// the string is never changed; when the string cannot grow nothing is
// appended.
void short_string_append_vformat(short_string* s, const char* format, va_list args);
void short_string_append_format(short_string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends two hex digits per byte, with the separator (0: none) between bytes.
void short_string_append_hex(short_string* s, const void* bytes, int64_t count, char separator, bool upper_case);

// Writes two hex digits per byte to `out`, each pair followed by the
// separator (0: none); returns the end. `out` has room for 3 * count chars.
char* put_hex_pairs(char* out, const void* bytes, int64_t count, char separator, bool upper_case);

// Appends what strftime makes of the format and the broken-down time.
void short_string_append_time(short_string* s, const char* format, const struct tm* time);

// Fills the broken-down UTC time of a count of seconds since 1970.
bool time_to_utc(const time_t* seconds, struct tm* out);

// Seconds since 1970 of a broken-down UTC time (timegm; normalises *time).
time_t utc_to_time(struct tm* time);

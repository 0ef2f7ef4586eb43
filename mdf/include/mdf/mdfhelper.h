#pragma once
// Time and text helpers shared by the block classes, the channel value
// readers and the time-stamp classes.
//
// Times are unsigned 64-bit nanoseconds since 1970-01-01 00:00:00 UTC. The
// local-time helpers use the platform's shared broken-down-time results and
// are not meant to be called from several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdf {

/// The current wall-clock time in ns since 1970.
[[nodiscard]] std::uint64_t NowNs();
/// Seconds by which local time is ahead of UTC now (daylight saving included).
[[nodiscard]] std::int64_t LocalUtcOffsetS();
/// ns shifted by LocalUtcOffsetS.
[[nodiscard]] std::uint64_t UtcToLocalNs(std::uint64_t ns);
/// The local zone's standard offset from UTC in ns (daylight saving excluded).
[[nodiscard]] std::int64_t LocalTimezoneOffsetNs();
/// One hour in ns when daylight saving is in force now, else 0.
[[nodiscard]] std::int64_t LocalDstOffsetNs();

/// CANopen date (7 bytes) of the local time of ns.
[[nodiscard]] std::vector<std::uint8_t> NsToCanOpenDate(std::uint64_t ns);
/// CANopen time (6 bytes: milliseconds of the day, days since 1984-01-01).
[[nodiscard]] std::vector<std::uint8_t> NsToCanOpenTime(std::uint64_t ns);
/// ns of a CANopen time; 0 when fewer than 6 bytes are given.
[[nodiscard]] std::uint64_t CanOpenTimeToNs(
    const std::vector<std::uint8_t>& bytes);
/// The same on `size` bytes in place (no copy).
[[nodiscard]] std::uint64_t CanOpenTimeToNs(const std::uint8_t* bytes,
                                            std::size_t size);
/// ns of a CANopen date (fields taken as local time); 0 when fewer than 7
/// bytes are given.
[[nodiscard]] std::uint64_t CanOpenDateToNs(
    const std::vector<std::uint8_t>& bytes);
/// The same on `size` bytes in place (no copy).
[[nodiscard]] std::uint64_t CanOpenDateToNs(const std::uint8_t* bytes,
                                            std::size_t size);

/// "%Y-%m-%d %H:%M:%S" in local time, plus ".mmm" when the milliseconds are
/// not 0.
[[nodiscard]] std::string NsToLocalIsoTime(std::uint64_t ns);
/// "%d:%m:%Y" in local time.
[[nodiscard]] std::string NsToLocalDate(std::uint64_t ns);
/// "%H:%M:%S" in local time.
[[nodiscard]] std::string NsToLocalTime(std::uint64_t ns);
/// "%d:%m:%Y" in UTC.
[[nodiscard]] std::string NsToUtcDate(std::uint64_t ns);
/// "%H:%M:%S" in UTC.
[[nodiscard]] std::string NsToUtcTime(std::uint64_t ns);
/// "%d:%m:%Y" of UTC shifted by (tz_minutes + dst_minutes).
[[nodiscard]] std::string NsToTimezoneDate(std::uint64_t ns,
                                           std::int16_t tz_minutes,
                                           std::int16_t dst_minutes);
/// "%H:%M:%S" of UTC shifted by (tz_minutes + dst_minutes).
[[nodiscard]] std::string NsToTimezoneTime(std::uint64_t ns,
                                           std::int16_t tz_minutes,
                                           std::int16_t dst_minutes);

/// A number as text: whole values without decimals, others with at most
/// `decimals` (max 20) decimals and, unless `fixed`, no trailing zeros; too
/// long texts in "%G" form; a non-empty unit after one blank.
[[nodiscard]] std::string FormatDouble(double value, std::uint8_t decimals,
                                       bool fixed = false,
                                       const std::string& unit = {});

/// Removes leading and trailing white space in place; returns the text.
std::string& Trim(std::string& text);

/// ISO 8859-1 to UTF-8.
[[nodiscard]] std::string Latin1ToUtf8(std::string_view text);
/// UTF-16 code units (one per element, low 16 bits) to UTF-8; throws
/// std::range_error on an unpaired surrogate.
[[nodiscard]] std::string Utf16ToUtf8(const std::wstring& text);
/// UTF-8 to UTF-16 code units (one per element); throws std::range_error on
/// invalid UTF-8.
[[nodiscard]] std::wstring Utf8ToUtf16(const std::string& text);

}  // namespace mdf

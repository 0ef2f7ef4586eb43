/*
 * Converts nanosecond time stamps since 1970 to local, UTC and fixed-offset text, and to and from
 * the 7-byte CANopen date and 6-byte CANopen time. It also formats doubles for display and
 * converts text between Latin-1, UTF-8 and UTF-16. The time helpers in the anonymous namespace cut
 * each instant to whole seconds and end in one strftime call. The CANopen time counts from a 1984
 * base that mktime computes from the local time zone on every use. The UTF converters throw
 * std::range_error on malformed input instead of substituting characters.
 */
#include "mdf/mdfhelper.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace mdf {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000ULL;
constexpr std::uint64_t kNsPerMs = 1'000'000ULL;
// Milliseconds in one day (24 × 3600 × 1000), the unit of the CANopen day counter.
constexpr std::uint64_t kMsPerDay = 86'400'000ULL;

std::time_t SecondsOf(std::uint64_t ns) {
  // The sub-second part is dropped here; callers that need it add the milliseconds back
  // themselves.
  return static_cast<std::time_t>(ns / kNsPerSecond);
}

// strftime of a broken-down time; empty when the conversion failed.
std::string FormatTm(const std::tm* tm, const char* format) {
  // std::localtime and std::gmtime return null for an instant they can't represent, and that
  // failure becomes empty text here.
  if (tm == nullptr) {
    return {};
  }
  char text[64];
  // strftime returns 0 when the result does not fit the 64 bytes, which also yields empty text.
  const std::size_t length = std::strftime(text, sizeof(text), format, tm);
  return std::string(text, length);
}

std::string LocalText(std::uint64_t ns, const char* format) {
  const std::time_t seconds = SecondsOf(ns);
  return FormatTm(std::localtime(&seconds), format);
}

std::string UtcText(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  return FormatTm(std::gmtime(&t), format);
}

std::string TimezoneText(std::uint64_t ns, std::int16_t tz_minutes,
                         std::int16_t dst_minutes, const char* format) {
  // Offsets are given in minutes. For example, tz 60 and dst 60 shift the instant by 7200 s, and
  // the shifted instant is then formatted as if it were UTC.
  const std::int64_t shift =
      (static_cast<std::int64_t>(tz_minutes) + dst_minutes) * 60;
  return UtcText(static_cast<std::int64_t>(ns / kNsPerSecond) + shift, format);
}

// Seconds since 1970 of 1984-01-01 00:00:00 local standard time.
std::uint64_t CanOpenBaseSeconds() {
  // tm_year counts from 1900, so 84 is 1984; tm_isdst 0 makes mktime read the fields as standard
  // time.
  std::tm base{};
  base.tm_year = 84;
  base.tm_mon = 0;
  base.tm_mday = 1;
  base.tm_isdst = 0;
  return static_cast<std::uint64_t>(
      static_cast<std::int64_t>(std::mktime(&base)));
}

bool IsSpace(char c) {
  // The cast keeps chars above 0x7F from reaching isspace as negative values, which is undefined
  // behaviour.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Encodes one code point as 1 to 4 UTF-8 bytes, e.g. 0x20AC becomes E2 82 AC. The last branch
// expects cp to be at most 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::uint64_t NowNs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::int64_t LocalUtcOffsetS() {
  const std::time_t now = std::time(nullptr);
  // The broken-down UTC time is fed back to mktime as if it were local time, so the difference to
  // now is the local offset. For example, UTC+1 in winter gives 3600. tm_isdst -1 lets mktime
  // decide DST, so summer time is included.
  const std::tm* utc = std::gmtime(&now);
  if (utc == nullptr) {
    return 0;
  }
  // Copied because the returned pointer refers to storage that the C library may reuse on the next
  // time call.
  std::tm utc_copy = *utc;
  utc_copy.tm_isdst = -1;
  return static_cast<std::int64_t>(now) -
         static_cast<std::int64_t>(std::mktime(&utc_copy));
}

std::uint64_t UtcToLocalNs(std::uint64_t ns) {
  return ns + static_cast<std::uint64_t>(LocalUtcOffsetS()) * kNsPerSecond;
}

std::int64_t LocalTimezoneOffsetNs() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) {
    return 0;
  }
  // Copied before gmtime is called, because localtime and gmtime may share one static buffer that
  // the second call would overwrite.
  std::tm local_copy = *local;
  const std::tm* utc = std::gmtime(&now);
  if (utc == nullptr) {
    return 0;
  }
  std::tm utc_copy = *utc;
  // Forcing standard time on the UTC fields leaves DST out. In a UTC+1 zone during summer, local
  // 14:00 (DST) minus UTC 12:00 read as standard time gives 3600 s, not 7200.
  utc_copy.tm_isdst = 0;
  const std::int64_t local_s = std::mktime(&local_copy);
  const std::int64_t utc_s = std::mktime(&utc_copy);
  return (local_s - utc_s) * static_cast<std::int64_t>(kNsPerSecond);
}

std::int64_t LocalDstOffsetNs() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  // A fixed hour, in nanoseconds, whenever the local clock is in DST, whatever the zone's actual
  // DST amount.
  return local != nullptr && local->tm_isdst > 0 ? 3'600'000'000'000LL : 0;
}

std::vector<std::uint8_t> NsToCanOpenDate(std::uint64_t ns) {
  std::vector<std::uint8_t> date(7, 0);
  const std::time_t seconds = SecondsOf(ns);
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) {
    return date;
  }
  // Milliseconds within the current minute, seconds included; e.g. xx:xx:56.789 gives 56789.
  const auto ms = static_cast<std::uint16_t>((ns / kNsPerMs) % 60'000);
  // tm_wday counts Sunday as 0, while the date field wants 1 (Monday) to 7 (Sunday).
  const int weekday = local->tm_wday == 0 ? 7 : local->tm_wday;
  date[0] = static_cast<std::uint8_t>(ms & 0xFF);
  date[1] = static_cast<std::uint8_t>(ms >> 8);
  date[2] = static_cast<std::uint8_t>(local->tm_min & 0x3F);
  // Hour goes in bits 0-4 and the DST flag in bit 7.
  date[3] = static_cast<std::uint8_t>((local->tm_hour & 0x1F) |
                                      (local->tm_isdst > 0 ? 0x80 : 0));
  // Day of month goes in bits 0-4 and the weekday in bits 5-7.
  date[4] = static_cast<std::uint8_t>((local->tm_mday & 0x1F) | (weekday << 5));
  date[5] = static_cast<std::uint8_t>((local->tm_mon + 1) & 0x3F);
  // Two-digit year, e.g. 2024 gives 24.
  date[6] = static_cast<std::uint8_t>(((local->tm_year + 1900) % 100) & 0x7F);
  return date;
}

std::vector<std::uint8_t> NsToCanOpenTime(std::uint64_t ns) {
  // Unsigned arithmetic: instants before the 1984 base wrap around.
  const std::uint64_t t = ns / kNsPerMs - CanOpenBaseSeconds() * 1000;
  // For example, local 1984-01-02 00:00:01.500 gives t = 86'401'500, so ms is 1'500 and days is 1.
  // Both are stored little-endian: four bytes of ms, then two bytes of days.
  const auto ms = static_cast<std::uint32_t>(t % kMsPerDay);
  const auto days = static_cast<std::uint16_t>(t / kMsPerDay);
  return {static_cast<std::uint8_t>(ms),
          static_cast<std::uint8_t>(ms >> 8),
          static_cast<std::uint8_t>(ms >> 16),
          static_cast<std::uint8_t>(ms >> 24),
          static_cast<std::uint8_t>(days),
          static_cast<std::uint8_t>(days >> 8)};
}

std::uint64_t CanOpenTimeToNs(const std::vector<std::uint8_t>& bytes) {
  return CanOpenTimeToNs(bytes.data(), bytes.size());
}

std::uint64_t CanOpenTimeToNs(const std::uint8_t* bytes, std::size_t size) {
  // No buffer, or fewer than the 6 bytes of a CANopen time, yields 0.
  if (bytes == nullptr || size < 6) {
    return 0;
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(bytes[0]) |
                           (static_cast<std::uint64_t>(bytes[1]) << 8) |
                           (static_cast<std::uint64_t>(bytes[2]) << 16) |
                           (static_cast<std::uint64_t>(bytes[3]) << 24);
  const std::uint64_t days = static_cast<std::uint64_t>(bytes[4]) |
                             (static_cast<std::uint64_t>(bytes[5]) << 8);
  // Inverse of NsToCanOpenTime for instants after the base; the result always holds whole
  // milliseconds.
  return ms * kNsPerMs + days * kMsPerDay * kNsPerMs +
         CanOpenBaseSeconds() * kNsPerSecond;
}

std::uint64_t CanOpenDateToNs(const std::vector<std::uint8_t>& bytes) {
  return CanOpenDateToNs(bytes.data(), bytes.size());
}

std::uint64_t CanOpenDateToNs(const std::uint8_t* bytes, std::size_t size) {
  // No buffer, or fewer than 7 bytes, yields 0.
  if (bytes == nullptr || size < 7) {
    return 0;
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(bytes[0]) |
                           (static_cast<std::uint64_t>(bytes[1]) << 8);
  std::tm tm{};
  tm.tm_sec = 0;
  // The masks drop the DST flag and weekday bits packed beside these fields. The weekday is not
  // read because mktime derives it.
  tm.tm_min = bytes[2] & 0x3F;
  tm.tm_hour = bytes[3] & 0x1F;
  tm.tm_isdst = (bytes[3] & 0x80) != 0 ? 1 : 0;
  tm.tm_mday = bytes[4] & 0x1F;
  tm.tm_mon = (bytes[5] & 0x3F) - 1;
  const int year = bytes[6] & 0x7F;
  // The two-digit year is windowed: below 70 means 20xx, otherwise 19xx; e.g. 24 gives 2024 and 85
  // gives 1985.
  tm.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
  // mktime reads the fields as local time and takes the DST bit as tm_isdst. The millisecond
  // field, which holds the seconds too, is added afterwards; e.g. 30500 adds 30.5 s.
  const auto seconds = static_cast<std::int64_t>(std::mktime(&tm));
  // Unsigned arithmetic keeps a (local) instant before 1970 free of overflow.
  return static_cast<std::uint64_t>(seconds) * kNsPerSecond + ms * kNsPerMs;
}

std::string NsToLocalIsoTime(std::uint64_t ns) {
  std::string text = LocalText(ns, "%Y-%m-%d %H:%M:%S");
  // A fraction is appended only when nonzero, always with three digits: x.5 s gives ".500", and a
  // whole second gives none.
  const auto ms = static_cast<unsigned>((ns / kNsPerMs) % 1000);
  if (ms != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03u", ms);
    text += fraction;
  }
  return text;
}

std::string NsToLocalDate(std::uint64_t ns) {
  return LocalText(ns, "%d:%m:%Y");
}

std::string NsToLocalTime(std::uint64_t ns) {
  return LocalText(ns, "%H:%M:%S");
}

std::string NsToUtcDate(std::uint64_t ns) {
  return UtcText(static_cast<std::int64_t>(ns / kNsPerSecond), "%d:%m:%Y");
}

std::string NsToUtcTime(std::uint64_t ns) {
  return UtcText(static_cast<std::int64_t>(ns / kNsPerSecond), "%H:%M:%S");
}

std::string NsToTimezoneDate(std::uint64_t ns, std::int16_t tz_minutes,
                             std::int16_t dst_minutes) {
  return TimezoneText(ns, tz_minutes, dst_minutes, "%d:%m:%Y");
}

std::string NsToTimezoneTime(std::uint64_t ns, std::int16_t tz_minutes,
                             std::int16_t dst_minutes) {
  return TimezoneText(ns, tz_minutes, dst_minutes, "%H:%M:%S");
}

std::string FormatDouble(double value, std::uint8_t decimals, bool fixed,
                         const std::string& unit) {
  const int d = std::min<int>(decimals, 20);
  // Only a finite value inside the signed 64-bit range is converted to an
  // integer; everything else never counts as whole (no undefined conversion).
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  const bool in_range =
      std::isfinite(value) && value >= -kInt64Limit && value < kInt64Limit;
  const bool whole = in_range && value == std::trunc(value);

  char buffer[200];
  std::string text;
  bool fixed_text = false;
  // Zero decimals on a fractional value round half up, e.g. 2.5 gives "3" and -2.5 gives "-2".
  // NaN, infinities and values beyond the 64-bit range fall back to "%G".
  if (d == 0 && !whole) {
    const double rounded = std::floor(value + 0.5);
    if (in_range && rounded >= -kInt64Limit && rounded < kInt64Limit) {
      std::snprintf(buffer, sizeof(buffer), "%lld",
                    static_cast<long long>(rounded));
      text = buffer;
    } else {
      std::snprintf(buffer, sizeof(buffer), "%G", value);
      text = buffer;
    }
  } else if (whole && !(fixed && d > 0)) {
    std::snprintf(buffer, sizeof(buffer), "%lld",
                  static_cast<long long>(value));
    text = buffer;
  } else {
    // Bounded: a huge value is cut at 199 characters and then replaced by its
    // "%G" form below.
    std::snprintf(buffer, sizeof(buffer), "%.*f", d, value);
    text = buffer;
    fixed_text = fixed;
  }

  // Text longer than the decimals plus 6 switches to "%G"; e.g. 1234567 with 0 decimals (7
  // characters) becomes "1.23457E+06".
  if (text.size() > static_cast<std::size_t>(d) + 6) {
    std::snprintf(buffer, sizeof(buffer), "%G", value);
    text = buffer;
  }

  const auto point = text.find('.');
  // Exponent text is left alone. Otherwise fixed output keeps, and pads, its decimals, while free
  // output loses trailing zeros; e.g. 2.50 with 2 decimals becomes "2.5".
  if (point != std::string::npos && text.find('E') == std::string::npos) {
    if (fixed_text) {
      const std::size_t have = text.size() - point - 1;
      if (have < static_cast<std::size_t>(d)) {
        text.append(static_cast<std::size_t>(d) - have, '0');
      }
    } else {
      while (!text.empty() && text.back() == '0') {
        text.pop_back();
      }
    }
  }
  // A point left bare by the trimming is dropped: 4.001 with 2 decimals goes "4.00", then "4.",
  // then "4".
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

std::string& Trim(std::string& text) {
  // Leading whitespace is erased first, then trailing whitespace; an all-whitespace string ends
  // empty.
  const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
  text.erase(text.begin(), first);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace);
  text.erase(last.base(), text.end());
  return text;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  // Each byte of 0x80 or above becomes two bytes, so the size plus their count is the exact output
  // length.
  out.reserve(text.size() + static_cast<std::size_t>(std::count_if(
                                text.begin(), text.end(), [](char c) {
                                  return static_cast<unsigned char>(c) >= 0x80;
                                })));
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // Latin-1 bytes equal their code points, so this is their two-byte UTF-8 form; e.g. 0xE9
      // becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the low 16 bits of each wchar_t are taken, so a wider wchar_t is still read as UTF-16
    // units.
    const std::uint32_t unit = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) {
        throw std::range_error("Unpaired UTF-16 high surrogate");
      }
      const std::uint32_t low =
          static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
      if (low < 0xDC00 || low > 0xDFFF) {
        throw std::range_error("Unpaired UTF-16 high surrogate");
      }
      // A surrogate pair is combined into one code point; e.g. D800 DC00 gives 0x10000, the first
      // code point beyond the BMP.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      throw std::range_error("Unpaired UTF-16 low surrogate");
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::wstring Utf8ToUtf16(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    std::uint32_t min_cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
      min_cp = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
      min_cp = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
      min_cp = 0x10000;
    } else {
      throw std::range_error("Invalid UTF-8 lead byte");
    }
    // Here i < size, so size - i - 1 cannot underflow; it counts the bytes left after the lead
    // byte.
    if (extra > size - i - 1) {
      throw std::range_error("Truncated UTF-8 sequence");
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        throw std::range_error("Invalid UTF-8 continuation byte");
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // min_cp rejects overlong forms, e.g. E0 80 80 decodes to 0, which is below 0x800. Surrogate
    // code points are refused as well.
    if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::range_error("Invalid UTF-8 code point");
    }
    // Above the BMP the code point becomes a surrogate pair, e.g. F0 90 80 80 (0x10000) gives D800
    // DC00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace mdf

#include "mdf3/mdf3timestamp.h"

#include <ctime>
#include <limits>
#include <string_view>

#include "mdf/mdfhelper.h"

namespace mdf::detail {

namespace {
constexpr int64_t kNsPerMinute = 60'000'000'000LL;
constexpr int64_t kNsPerHour = 60 * kNsPerMinute;
constexpr char kTimerId[] = "Local PC Reference Time";

// ns + offset kept inside the unsigned range (a time near either end must
// not wrap around).
uint64_t Shift(uint64_t ns, int64_t offset) {
  if (offset >= 0) {
    const auto ahead = static_cast<uint64_t>(offset);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    return ns < max - ahead ? ns + ahead : max;
  }
  const uint64_t back = 0 - static_cast<uint64_t>(offset);
  return ns > back ? ns - back : 0;
}

// A zone offset is a few hours; the division truncates toward zero.
int16_t WholeHours(int64_t offset_ns) {
  return static_cast<int16_t>(offset_ns / kNsPerHour);
}
// The number of `count` digits at `at` of `text`; -1 unless all are digits.
int Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) {
    return -1;
  }
  int value = 0;
  for (size_t index = at; index < at + count; ++index) {
    const char digit = text[index];
    if (digit < '0' || digit > '9') {
      return -1;
    }
    value = value * 10 + (digit - '0');
  }
  return value;
}

// A fixed-width text as stored: trailing NULs and blanks are padding.
std::string_view Trimmed(const std::string& text) {
  std::string_view view(text);
  while (!view.empty() && (view.back() == '\0' || view.back() == ' ')) {
    view.remove_suffix(1);
  }
  return view;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
}  // namespace

bool Mdf3Timestamp::TimeFromTexts() {
  time_ns_ = 0;
  utc_offset_ = 0;
  const std::string_view date = Trimmed(date_);
  const std::string_view time = Trimmed(time_);
  if (date.size() != 10 || date[2] != ':' || date[5] != ':' ||
      time.size() != 8 || time[2] != ':' || time[5] != ':') {
    return false;
  }
  const int day = Digits(date, 0, 2);
  const int month = Digits(date, 3, 2);
  const int year = Digits(date, 6, 4);
  const int hour = Digits(time, 0, 2);
  const int minute = Digits(time, 3, 2);
  const int second = Digits(time, 6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days) {
    return false;
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // the zone's rules decide daylight saving time
  const std::time_t utc = std::mktime(&local);
  if (utc == static_cast<std::time_t>(-1) || utc < 0) {
    return false;
  }
  constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;
  if (static_cast<uint64_t>(utc) >
      std::numeric_limits<uint64_t>::max() / kNsPerSecond) {
    return false;
  }
  const int64_t offset = LocalTimezoneOffsetNs();
  time_ns_ = Shift(static_cast<uint64_t>(utc) * kNsPerSecond, offset);
  utc_offset_ = WholeHours(offset);
  return true;
}

void Mdf3Timestamp::SetTime(uint64_t ns) {
  const int64_t offset = LocalTimezoneOffsetNs();
  date_ = NsToLocalDate(ns);
  time_ = NsToLocalTime(ns);
  time_ns_ = Shift(ns, offset);
  utc_offset_ = WholeHours(offset);
  time_quality_ = 0;
  timer_id_ = kTimerId;
}

void Mdf3Timestamp::SetTime(const ITimestamp& timestamp) {
  const uint64_t ns = timestamp.TimeNs();
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    SetTime(ns);
    return;
  }
  if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // The local wall-clock time is shown as it is; the stored time drops
    // the daylight saving hour, so it is local standard time.
    date_ = NsToUtcDate(ns);
    time_ = NsToUtcTime(ns);
    time_ns_ = Shift(ns, -LocalDstOffsetNs());
    utc_offset_ = WholeHours(LocalTimezoneOffsetNs());
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    const int16_t tz = timestamp.TzOffsetMin();
    const int16_t dst = timestamp.DstOffsetMin();
    date_ = NsToTimezoneDate(ns, tz, dst);
    time_ = NsToTimezoneTime(ns, tz, dst);
    time_ns_ = Shift(ns, tz * kNsPerMinute);
    // The file holds whole hours: a zone of +5:30 is stored as 5.
    utc_offset_ = static_cast<int16_t>(tz / 60);
  } else {
    return;
  }
  time_quality_ = 0;
  timer_id_ = kTimerId;
}

int16_t Mdf3Timestamp::TzOffsetMin() const {
  // An offset read from a damaged file may not fit in minutes: saturate.
  const int32_t minutes = static_cast<int32_t>(utc_offset_) * 60;
  if (minutes > std::numeric_limits<int16_t>::max()) {
    return std::numeric_limits<int16_t>::max();
  }
  if (minutes < std::numeric_limits<int16_t>::min()) {
    return std::numeric_limits<int16_t>::min();
  }
  return static_cast<int16_t>(minutes);
}

size_t Mdf3Timestamp::Read(std::streambuf& /* buffer */) { return 0; }

}  // namespace mdf::detail

#include "mdf3/mdf3timestamp.h"

#include <limits>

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
}  // namespace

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

/*
 * Converts between the 13-byte MDF 4 time stamp and the library's time stamp interface. SetTime
 * maps a UTC, local or zoned time onto nanoseconds, offsets and flags. TimeType, ToText and
 * ListProperties read these fields back. Read and Write move the four fields in the same order,
 * and Write returns to the position it first used.
 */
#include "mdf4/mdf4timestamp.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace mdf::detail {
namespace {
constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;

// Seconds of time + offset_s seconds, truncated toward zero as the signed
// nanosecond sum would be, without forming that sum (a stored time may use
// the whole unsigned range).
int64_t ShiftedSeconds(uint64_t time, int64_t offset_s) {
  int64_t seconds = static_cast<int64_t>(time / kNsPerSecond) + offset_s;
  // A negative result with a fraction left is one below truncation: for 1.5 s and an offset of -3
  // s, 1 - 3 gives -2, while -1.5 s truncates to -1, hence the increment.
  if (seconds < 0 && time % kNsPerSecond != 0) {
    ++seconds;
  }
  return seconds;
}
}  // namespace

Mdf4Timestamp::Mdf4Timestamp() = default;

void Mdf4Timestamp::SetTime(uint64_t ns) {
  time_ = ns;
  tz_offset_ = 0;
  dst_offset_ = 0;
  flags_ = 0;
}

void Mdf4Timestamp::SetTime(const ITimestamp& timestamp) {
  time_ = timestamp.TimeNs();
  // UTC is tested first, so a class deriving from more than one of these types takes the first
  // match.
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    flags_ = 0;
    tz_offset_ = 0;
    dst_offset_ = 0;
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // The local nanoseconds are stored as they are; the offsets of the
    // system zone are not part of a local time on file.
    flags_ = kLocalTimeFlag;
    tz_offset_ = 0;
    dst_offset_ = 0;
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    flags_ = kOffsetValidFlag;
    tz_offset_ = timestamp.TzOffsetMin();
    dst_offset_ = timestamp.DstOffsetMin();
  } else {
    throw std::runtime_error("Unknown timestamp type");
  }
}

MdfTimeType Mdf4Timestamp::TimeType() const {
  if ((flags_ & kOffsetValidFlag) != 0) {
    return MdfTimeType::TimezoneTime;
  }
  if ((flags_ & kLocalTimeFlag) != 0) {
    return MdfTimeType::LocalTime;
  }
  return MdfTimeType::UtcTime;
}

std::string Mdf4Timestamp::ToText() const {
  // The offsets shift the shown time whatever the flags say.
  const int64_t offset_s =
      (static_cast<int64_t>(tz_offset_) + dst_offset_) * 60;
  // With tz_offset_ 60 and dst_offset_ 60 minutes, the shown time moves by 7200 s.
  const auto seconds =
      static_cast<std::time_t>(ShiftedSeconds(time_, offset_s));
  std::tm utc{};
  std::ostringstream text;
  // If the seconds cannot be converted, the date part is left out and only the nanosecond part
  // follows.
  if (gmtime_r(&seconds, &utc) != nullptr) {
    text << std::put_time(&utc, "%Y-%m-%d %H:%M:%S");
  }
  text << " + " << time_ % kNsPerSecond << " ns";
  if ((flags_ & kOffsetValidFlag) != 0) {
    // Minutes are cut to whole hours: an offset of 90 shows GMT+1.
    text << "[GMT" << (tz_offset_ >= 0 ? "+" : "") << tz_offset_ / 60 << ", ";
    if (dst_offset_ > 0) {
      text << "DST+" << dst_offset_ / 60 << "h]";
    } else {
      text << "no DST]";
    }
  } else if ((flags_ & kLocalTimeFlag) != 0) {
    text << " [Local]";
  }
  return text.str();
}

void Mdf4Timestamp::ListProperties(std::vector<PropertyRow>& dest) const {
  AppendPropertyRow(dest, "ISO Time", ToText());
  AppendPropertyRow(dest, "TZ Offset [min]", std::to_string(tz_offset_));
  AppendPropertyRow(dest, "DST Offset [min]", std::to_string(dst_offset_));
  // Both flag bits may be set; each word reflects one bit independently.
  std::string flags = (flags_ & kLocalTimeFlag) != 0 ? "Local" : "UTC";
  flags += ",";
  flags += (flags_ & kOffsetValidFlag) != 0 ? "Offset" : "No Offset";
  AppendPropertyRow(dest, "Time Flags", flags);
}

size_t Mdf4Timestamp::Read(std::streambuf& buffer) {
  // The position is kept so a later Write overwrites these same bytes.
  file_position_ = StreamPosition(buffer);
  ReadNumber(buffer, time_);
  ReadNumber(buffer, tz_offset_);
  ReadNumber(buffer, dst_offset_);
  ReadNumber(buffer, flags_);
  return kSize;
}

size_t Mdf4Timestamp::Write(std::streambuf& buffer) {
  // A position below 1 means the stamp was never placed.
  if (file_position_ < 1) {
    file_position_ = StreamPosition(buffer);
  } else {
    SeekTo(buffer, file_position_);
  }
  WriteNumber(buffer, time_);
  WriteNumber(buffer, tz_offset_);
  WriteNumber(buffer, dst_offset_);
  WriteNumber(buffer, flags_);
  return kSize;
}

}  // namespace mdf::detail

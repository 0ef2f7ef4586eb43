#pragma once
// The start time of an MDF 3 file as the header block stores it: date and
// time texts, nanoseconds in local standard time, the UTC offset in whole
// hours, the time quality class and the timer identification.
#include <cstdint>
#include <string>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Lives inside the MDF 3 header block, which reads and writes the six
/// fields itself in its own field order; the block part only serves the
/// block interfaces.
class Mdf3Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  Mdf3Timestamp() = default;
  ~Mdf3Timestamp() override = default;

  /// From UTC nanoseconds: local date and time texts (daylight saving
  /// included), the nanoseconds and the offset in the zone's standard time.
  void SetTime(uint64_t ns) override;
  /// From a UTC, local or time-zone time; another class changes nothing.
  void SetTime(const ITimestamp& timestamp) override;
  /// The stored nanoseconds: local standard time, not UTC.
  [[nodiscard]] uint64_t TimeNs() const override { return time_ns_; }
  /// The UTC offset in minutes (whole hours only).
  [[nodiscard]] int16_t TzOffsetMin() const override;
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] MdfTimeType TimeType() const override {
    return MdfTimeType::Mdf3Time;
  }

  /// The time stamp and UTC offset of a header that stores none (MDF
  /// 3.00): the date ("DD:MM:YYYY") and time ("HH:MM:SS") texts taken as
  /// the local wall-clock time of this machine's zone, stored as SetTime
  /// stores an instant. False, with time stamp and offset 0, when the
  /// texts are no valid date and time.
  bool TimeFromTexts();

  /// The header block reads and writes the fields; nothing is read here.
  size_t Read(std::streambuf& buffer) override;

  // The stored fields, as the header block reads and writes them.
  [[nodiscard]] const std::string& Date() const { return date_; }
  void Date(const std::string& date) { date_ = date; }
  [[nodiscard]] const std::string& Time() const { return time_; }
  void Time(const std::string& time) { time_ = time; }
  void TimeNs(uint64_t ns) { time_ns_ = ns; }
  [[nodiscard]] int16_t UtcOffset() const { return utc_offset_; }
  void UtcOffset(int16_t hours) { utc_offset_ = hours; }
  [[nodiscard]] uint16_t TimeQuality() const { return time_quality_; }
  void TimeQuality(uint16_t quality) { time_quality_ = quality; }
  [[nodiscard]] const std::string& TimerId() const { return timer_id_; }
  void TimerId(const std::string& timer_id) { timer_id_ = timer_id; }

 private:
  std::string date_ = "01:01:1970";
  std::string time_ = "00:00:00";
  uint64_t time_ns_ = 0;
  int16_t utc_offset_ = 0;
  uint16_t time_quality_ = 0;
  std::string timer_id_ = "Local PC Reference Time";
};

}  // namespace mdf::detail

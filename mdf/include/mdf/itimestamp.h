#pragma once
// Points in time handed to the SetTime operations of the header, the file
// history and the stored time stamps.
//
// A time is an unsigned count of nanoseconds since 1970-01-01 00:00:00 with a
// time-zone and a daylight-saving offset in minutes (local time = UTC +
// time-zone offset + daylight-saving offset). The class of the value says in
// which frame the count is kept.
#include <cstdint>

namespace mdf {

class ITimestamp {
 public:
  virtual ~ITimestamp() = default;

  /// The nanoseconds in the frame of the class (UTC or local wall-clock).
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  [[nodiscard]] virtual int16_t TzOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  /// The time as UTC nanoseconds.
  [[nodiscard]] virtual uint64_t UtcTimeNs() const = 0;
};

/// A UTC time without offsets.
class UtcTimestamp : public ITimestamp {
 public:
  explicit UtcTimestamp(uint64_t utc_ns) : utc_ns_(utc_ns) {}

  [[nodiscard]] uint64_t TimeNs() const override { return utc_ns_; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return 0; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return utc_ns_; }

 private:
  uint64_t utc_ns_ = 0;
};

/// A local wall-clock time, counted as if it were UTC (the count that a UTC
/// calendar conversion turns into the local date and time). The offsets are
/// those of the system's zone at construction.
class LocalTimestamp : public ITimestamp {
 public:
  explicit LocalTimestamp(uint64_t local_ns);

  [[nodiscard]] uint64_t TimeNs() const override { return local_ns_; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_; }
  /// The local time less the system's offset from UTC at the moment of the
  /// call (daylight saving included), kept within the unsigned range.
  [[nodiscard]] uint64_t UtcTimeNs() const override;

 private:
  uint64_t local_ns_ = 0;
  int16_t tz_offset_ = 0;
  int16_t dst_offset_ = 0;
};

/// A UTC time with the offsets that lead to the local time of its zone.
class TimezoneTimestamp : public ITimestamp {
 public:
  TimezoneTimestamp(uint64_t utc_ns, int16_t tz_offset_min,
                    int16_t dst_offset_min)
      : utc_ns_(utc_ns),
        tz_offset_(tz_offset_min),
        dst_offset_(dst_offset_min) {}

  [[nodiscard]] uint64_t TimeNs() const override { return utc_ns_; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return utc_ns_; }

 private:
  uint64_t utc_ns_ = 0;
  int16_t tz_offset_ = 0;
  int16_t dst_offset_ = 0;
};

}  // namespace mdf

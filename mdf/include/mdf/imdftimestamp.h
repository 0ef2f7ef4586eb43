#pragma once
// The stored time of a block (the header's start time, a file history's
// time), handed out as a non-owning view.
#include <cstdint>

#include "mdf/itimestamp.h"

namespace mdf {

/// What the stored nanoseconds and offsets mean.
enum class MdfTimeType : int {
  UtcTime = 0,       ///< UTC, offsets not valid
  LocalTime = 1,     ///< local wall-clock time
  Mdf3Time = 2,      ///< the MDF 3 header's time fields
  TimezoneTime = 3,  ///< UTC with valid time-zone and DST offsets
};

/// Implementations live as members inside their blocks; the view never owns
/// them, so it cannot be destroyed through.
class IMdfTimestamp {
 public:
  /// A UTC time: both offsets 0.
  virtual void SetTime(uint64_t ns) = 0;
  /// Takes over the time and its kind (UTC, local or UTC with offsets).
  virtual void SetTime(const ITimestamp& timestamp) = 0;
  /// The stored nanoseconds, unconverted.
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  [[nodiscard]] virtual int16_t TzOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  [[nodiscard]] virtual MdfTimeType TimeType() const = 0;

 protected:
  IMdfTimestamp() = default;
  ~IMdfTimestamp() = default;
  IMdfTimestamp(const IMdfTimestamp&) = default;
  IMdfTimestamp& operator=(const IMdfTimestamp&) = default;
};

}  // namespace mdf

#include "mdf/itimestamp.h"

#include <limits>

#include "mdf/mdfhelper.h"

namespace mdf {
namespace {
constexpr int64_t kNsPerMinute = 60'000'000'000LL;
constexpr int64_t kNsPerSecond = 1'000'000'000LL;
}  // namespace

LocalTimestamp::LocalTimestamp(uint64_t local_ns)
    : local_ns_(local_ns),
      tz_offset_(static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerMinute)),
      dst_offset_(static_cast<int16_t>(LocalDstOffsetNs() / kNsPerMinute)) {}

uint64_t LocalTimestamp::UtcTimeNs() const {
  // The offset is a few hours at most; it is still kept from wrapping a
  // local time near either end of the range.
  const int64_t offset = LocalUtcOffsetS() * kNsPerSecond;
  if (offset >= 0) {
    const auto back = static_cast<uint64_t>(offset);
    return local_ns_ > back ? local_ns_ - back : 0;
  }
  const uint64_t ahead = 0 - static_cast<uint64_t>(offset);
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return local_ns_ < max - ahead ? local_ns_ + ahead : max;
}

}  // namespace mdf

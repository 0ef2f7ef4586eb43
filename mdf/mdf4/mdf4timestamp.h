#pragma once
// The 13-byte time stamp that the MDF 4 header and file history blocks hold
// in their data sections: nanoseconds, time-zone and DST offsets, flags.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Lives inside its owning block, which calls SetParent (byte order) before
/// Read or Write. The block base serves only for the number readers and
/// writers, the file position and the property rows; the time stamp has no
/// block header of its own.
class Mdf4Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  /// Flag bits as stored; other bits are kept as read.
  static constexpr uint8_t kLocalTimeFlag = 0x01;
  static constexpr uint8_t kOffsetValidFlag = 0x02;
  static constexpr size_t kSize = 13;

  Mdf4Timestamp();
  ~Mdf4Timestamp() override = default;

  void SetTime(uint64_t ns) override;
  /// UTC gives flags 0; a local time flag 1 without offsets; a time with
  /// zone offsets flag 2 and the offsets. Another class raises
  /// "Unknown timestamp type" after the time was taken over.
  void SetTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t TimeNs() const override { return time_; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return tz_offset_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_; }
  [[nodiscard]] MdfTimeType TimeType() const override;
  [[nodiscard]] uint8_t Flags() const { return flags_; }

  /// Only the four value rows; the owner lists its own rows around them.
  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the 13 bytes at the current position; returns 13.
  size_t Read(std::streambuf& buffer) override;
  /// Writes the 13 bytes at the current position the first time, and at
  /// that same position on every later call; returns 13.
  size_t Write(std::streambuf& buffer) override;

  /// "YYYY-MM-DD hh:mm:ss + <ns> ns" of the time shifted by both offsets,
  /// then "[GMT+h, DST+h]" / "[GMT+h, no DST]" when the offsets are valid,
  /// else " [Local]" for a local time.
  [[nodiscard]] std::string ToText() const;

 private:
  uint64_t time_ = 0;
  int16_t tz_offset_ = 0;
  int16_t dst_offset_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace mdf::detail

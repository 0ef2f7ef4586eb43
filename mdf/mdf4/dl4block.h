#pragma once
// MDF 4 data list block ("##DL"): lists data blocks (links 1 to count) and
// links the next list of its chain (link 0). The offsets, the equal length
// and the master values say where the listed data lie; readers take the
// listed blocks' data one after the other instead.
#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

class Dl4Block : public DataListBlock {
 public:
  /// Flags bits.
  static constexpr uint8_t kEqualLength = 0x01;
  static constexpr uint8_t kTimeValues = 0x02;
  static constexpr uint8_t kAngleValues = 0x04;
  static constexpr uint8_t kDistanceValues = 0x08;

  Dl4Block();
  ~Dl4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header, the flags, the count and the equal length or the
  /// offsets, then the listed data blocks. The time, angle and distance
  /// values are not read.
  size_t Read(std::streambuf& buffer) override;
  /// Appends a new list with one link and one offset per owned block and
  /// then the owned blocks. A list already in the file only writes the
  /// blocks that are not.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  /// The number of data blocks as read from the file.
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }

  /// Stores the length and, when it is not 0, sets the equal-length flag.
  void SetEqualLength(uint64_t length);
  [[nodiscard]] uint64_t EqualLength() const { return equal_length_; }

  /// The stored value at `index`; 0 beyond the stored values.
  [[nodiscard]] uint64_t BlockOffset(uint64_t index) const;
  [[nodiscard]] uint64_t TimeValue(uint64_t index) const;
  [[nodiscard]] uint64_t AngleValue(uint64_t index) const;
  [[nodiscard]] uint64_t DistanceValue(uint64_t index) const;

  /// Stores the value at `index`, growing the values with zeros; an offset
  /// clears the equal-length flag, a master value sets its flag.
  void SetBlockOffset(uint64_t index, uint64_t value);
  void SetTimeValue(uint64_t index, uint64_t value);
  void SetAngleValue(uint64_t index, uint64_t value);
  void SetDistanceValue(uint64_t index, uint64_t value);

 private:
  uint8_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_length_ = 0;
  std::vector<uint64_t> offset_list_;
  std::vector<uint64_t> time_list_;
  std::vector<uint64_t> angle_list_;
  std::vector<uint64_t> distance_list_;
};

}  // namespace mdf::detail

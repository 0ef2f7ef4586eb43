#pragma once
// MDF 4 list data block ("##LD"): lists the data value blocks of a
// column-oriented channel (links 1 to count), optionally their
// invalidation blocks (links count + 1 to 2 x count), with sample offsets
// or an equal sample count and optional master values; link 0 is the next
// LD of the chain. The data value blocks are read as children, the
// invalidation blocks into a list of their own, so the data stream of the
// list holds values only.
#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

class Ld4Block : public DataListBlock {
 public:
  /// Flags bits.
  static constexpr uint32_t kEqualSampleCount = 0x01;
  static constexpr uint32_t kTimeValues = 0x02;
  static constexpr uint32_t kAngleValues = 0x04;
  static constexpr uint32_t kDistanceValues = 0x08;
  static constexpr uint32_t kInvalidationBlocks = 0x80000000;

  Ld4Block();
  ~Ld4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header, the fields, the offsets and master values the flags
  /// name, then the data value blocks.
  size_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint32_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }
  [[nodiscard]] uint64_t EqualSampleCount() const {
    return equal_sample_count_;
  }
  [[nodiscard]] const std::vector<uint64_t>& SampleOffsets() const {
    return offset_list_;
  }
  [[nodiscard]] const std::vector<uint64_t>& TimeValues() const {
    return time_list_;
  }
  [[nodiscard]] const std::vector<uint64_t>& AngleValues() const {
    return angle_list_;
  }
  [[nodiscard]] const std::vector<uint64_t>& DistanceValues() const {
    return distance_list_;
  }
  /// The invalidation blocks (DI, or DZ blocks of DI data), in link order;
  /// empty unless the flags announce them.
  [[nodiscard]] const BlockList& InvalidBlocks() const { return invalid_list_; }

 private:
  uint32_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_sample_count_ = 0;
  std::vector<uint64_t> offset_list_;
  std::vector<uint64_t> time_list_;
  std::vector<uint64_t> angle_list_;
  std::vector<uint64_t> distance_list_;
  BlockList invalid_list_;
};

}  // namespace mdf::detail

#pragma once
// MDF 3 data block: the records of an MDF 3 data group, stored without a
// header at the data group's data link. Its size follows from the data
// group's channel groups.
#include <cstdint>
#include <optional>

#include "datablock.h"

namespace mdf::detail {

class Dt3Block : public DataBlock {
 public:
  Dt3Block();
  ~Dt3Block() override;

  /// An MDF 3 data group parent also becomes the block's data group; any
  /// other parent leaves it without one. Then the base rule applies.
  void SetParent(const MdfBlock* parent) override;
  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Nothing is read: the records start at the current position. The bytes
  /// from there to the end of the stream are remembered (StoredBytes).
  size_t Read(std::streambuf& buffer) override;
  /// Nothing is written: the block records where the records that the data
  /// group's writer appends begin (the end of the stream).
  size_t Write(std::streambuf& buffer) override;
  /// The record bytes of the data group's channel groups: per group (record
  /// size + record-id bytes) x number of records, summed (saturating); 0
  /// without an MDF 3 data group parent.
  [[nodiscard]] uint64_t DataSize() const override;
  /// The bytes that the stream held from the data position on when the
  /// block was read; none for a block that was not read.
  [[nodiscard]] std::optional<uint64_t> StoredBytes() const {
    return stored_bytes_;
  }

 private:
  std::optional<uint64_t> stored_bytes_;
};

}  // namespace mdf::detail

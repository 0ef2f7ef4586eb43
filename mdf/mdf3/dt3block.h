#pragma once
// MDF 3 data block: the records of an MDF 3 data group, stored without a
// header at the data group's data link. Its size follows from the data
// group's channel groups.
#include "datablock.h"

namespace mdf::detail {

class Dt3Block : public DataBlock {
 public:
  Dt3Block();
  ~Dt3Block() override;

  /// The data group becomes the parent when that is one, then the base
  /// rule applies.
  void SetParent(const MdfBlock* parent) override;
  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Nothing is read: the records start at the current position.
  size_t Read(std::streambuf& buffer) override;
  /// Nothing is written: the block records where the records that the data
  /// group's writer appends begin (the end of the stream).
  size_t Write(std::streambuf& buffer) override;
  /// The record bytes of the data group's channel groups.
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

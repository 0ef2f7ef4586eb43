#pragma once
// MDF 4 data block ("##DT"): the records of a data group.
#include <cstdint>

#include "datablock.h"

namespace mdf::detail {

class Dt4Block : public DataBlock {
 public:
  Dt4Block();
  ~Dt4Block() override;

  /// The data group becomes the parent when that is one (null below a
  /// list), then the base rule applies.
  void SetParent(const MdfBlock* parent) override;
  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block with its own buffer as data. A block already in the
  /// file is not written again: the stream is left at its data part, where
  /// the data group's writer goes on.
  size_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;

  /// Takes the data size of the last block of an unfinished file from the
  /// end of the stream: everything from the data position to the end is
  /// the block's data. Only the block in memory changes.
  void UpdateDataSize(std::streambuf& buffer);
  /// Sets the data size of the last block of an unfinished file, once the
  /// repair knows where its data end. Only the block in memory changes.
  void SetDataSize(uint64_t size);
};

}  // namespace mdf::detail

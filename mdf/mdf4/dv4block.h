#pragma once
// MDF 4 data value block ("##DV"): column-oriented values of a list data
// block.
// Nothing in the library writes its data part: the base write stores the
// header and links only.
#include "datablock.h"

namespace mdf::detail {

class Dv4Block : public DataBlock {
 public:
  Dv4Block();
  ~Dv4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

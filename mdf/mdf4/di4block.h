#pragma once
// MDF 4 invalidation block ("##DI"): the invalidation bytes of column-
// oriented values.
// Nothing in the library writes its data part: the base write stores the
// header and links only.
#include "datablock.h"

namespace mdf::detail {

class Di4Block : public DataBlock {
 public:
  Di4Block();
  ~Di4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

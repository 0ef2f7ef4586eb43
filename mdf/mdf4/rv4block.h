#pragma once
// MDF 4 reduction value block ("##RV"): column-oriented reduction values.
// Nothing in the library writes its data part: the base write stores the
// header and links only.
#include "datablock.h"

namespace mdf::detail {

class Rv4Block : public DataBlock {
 public:
  Rv4Block();
  ~Rv4Block() override;

  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

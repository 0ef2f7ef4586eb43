#pragma once
// MDF 4 reduction invalidation block ("##RI"): the invalidation bytes of
// column-oriented reduction values.
// Nothing in the library writes its data part: the base write stores the
// header and links only.
#include "datablock.h"

namespace mdf::detail {

class Ri4Block : public DataBlock {
 public:
  Ri4Block();
  ~Ri4Block() override;

  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

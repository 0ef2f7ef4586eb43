#pragma once
// MDF 4 reduction data block ("##RD"): the records of a sample reduction.
// Nothing in the library writes its data part: the base write stores the
// header and links only.
#include "datablock.h"

namespace mdf::detail {

class Rd4Block : public DataBlock {
 public:
  Rd4Block();
  ~Rd4Block() override;

  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;
};

}  // namespace mdf::detail

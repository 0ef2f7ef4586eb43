/*
 * Reads an ##RD block's header and links and reports the data bytes behind them as its size.
 */
#include "mdf4/rd4block.h"

namespace mdf::detail {

Rd4Block::Rd4Block() { block_type_ = "##RD"; }

Rd4Block::~Rd4Block() = default;

size_t Rd4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##RD");
}

uint64_t Rd4Block::DataSize() const { return Mdf4DataBytes(); }

}  // namespace mdf::detail

/*
 * Tags the block "##RV"; Read takes only its MDF 4 header and links, so its data follow unread.
 */
#include "mdf4/rv4block.h"

namespace mdf::detail {

Rv4Block::Rv4Block() { block_type_ = "##RV"; }

Rv4Block::~Rv4Block() = default;

size_t Rv4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##RV");
}

uint64_t Rv4Block::DataSize() const { return Mdf4DataBytes(); }

}  // namespace mdf::detail

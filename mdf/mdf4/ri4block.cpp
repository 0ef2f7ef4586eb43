/*
 * Tags the block "##RI"; Read takes only its MDF 4 header and links, so its data follow unread.
 */
#include "mdf4/ri4block.h"

namespace mdf::detail {

Ri4Block::Ri4Block() { block_type_ = "##RI"; }

Ri4Block::~Ri4Block() = default;

size_t Ri4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##RI");
}

uint64_t Ri4Block::DataSize() const { return Mdf4DataBytes(); }

}  // namespace mdf::detail

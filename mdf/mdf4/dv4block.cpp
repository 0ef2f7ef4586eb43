/*
 * Reads a DV block as an MDF 4 header with links only; its data size is the byte count behind
 * those links.
 */
#include "mdf4/dv4block.h"

namespace mdf::detail {

Dv4Block::Dv4Block() { block_type_ = "##DV"; }

Dv4Block::~Dv4Block() = default;

void Dv4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(dest);
}

size_t Dv4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##DV");
}

uint64_t Dv4Block::DataSize() const { return Mdf4DataBytes(); }

}  // namespace mdf::detail

/*
 * Reads an invalidation block's header and links and reports its data size as the bytes behind
 * them, which the property list shows.
 */
#include "mdf4/di4block.h"

namespace mdf::detail {

Di4Block::Di4Block() { block_type_ = "##DI"; }

Di4Block::~Di4Block() = default;

void Di4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(dest);
}

size_t Di4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##DI");
}

uint64_t Di4Block::DataSize() const { return Mdf4DataBytes(); }

}  // namespace mdf::detail

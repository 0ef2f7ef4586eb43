#include "mdf3/dt3block.h"

namespace mdf::detail {

Dt3Block::Dt3Block() { block_type_ = "DT"; }

Dt3Block::~Dt3Block() = default;

void Dt3Block::SetParent(const MdfBlock* parent) {
  if (parent == nullptr || parent->BlockType() != "DG") {
    data_group_ = nullptr;
  }
  DataBlock::SetParent(parent);
}

void Dt3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(dest);
}

size_t Dt3Block::Read(std::streambuf& buffer) {
  block_type_ = "DT";
  file_position_ = StreamPosition(buffer);
  data_position_ = file_position_;
  return 0;
}

size_t Dt3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  block_type_ = "DT";
  PrepareAppend(buffer);
  file_position_ = StreamPosition(buffer);
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::DataSize() const {
  // The record sizes and counts belong to the MDF 3 data group and channel
  // group classes, which are not part of the library yet: until then no
  // parent is an MDF 3 data group and the block holds no data.
  return 0;
}

}  // namespace mdf::detail

#include "mdf4/dt4block.h"

#include "mdf/mdflogstream.h"

namespace mdf::detail {

Dt4Block::Dt4Block() { block_type_ = "##DT"; }

Dt4Block::~Dt4Block() = default;

void Dt4Block::SetParent(const MdfBlock* parent) {
  // The data group interface is reached through the data group class, which
  // tells its data block itself (SetDataGroup); any other parent (a list)
  // has none.
  if (parent == nullptr || parent->BlockType() != "DG") {
    data_group_ = nullptr;
  }
  DataBlock::SetParent(parent);
}

void Dt4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(dest);
}

size_t Dt4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##DT");
}

size_t Dt4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    SkipHeaderAndLinks(buffer);
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##DT";
  link_list_.clear();
  block_length_ = 24 + data_.size();
  size_t bytes = MdfBlock::Write(buffer);
  data_position_ = StreamEndPosition(buffer);
  bytes += WriteBytes(buffer, data_);
  return bytes;
}

uint64_t Dt4Block::DataSize() const { return Mdf4DataBytes(); }

void Dt4Block::UpdateDataSize(std::streambuf& buffer) {
  const int64_t end = StreamEndPosition(buffer);
  // Both positions lie in [0, 2^63), so the difference cannot wrap, and the
  // header bytes (bounded by the old length) cannot carry the sum past 2^64.
  const int64_t size = end - data_position_;
  if (data_position_ > 0 && size > 0) {
    block_length_ = static_cast<uint64_t>(size) + HeaderBytes();
  }
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

}  // namespace mdf::detail

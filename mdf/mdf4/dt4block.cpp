#include "mdf4/dt4block.h"

#include <cstdint>

#include "idblock.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {

/// The flag of the identification block that says the length of the last
/// DT block was not written.
constexpr uint16_t kLastDtLengthUnknown = 0x04;

/// True when the file of `block` is unfinished and the length of its last
/// DT block is still to be set.
bool LastDtLengthUnknown(const MdfBlock& block) {
  const MdfBlock* root = &block;
  while (root->Parent() != nullptr) {
    root = root->Parent();
  }
  const auto* id = dynamic_cast<const IdBlock*>(root);
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  return id != nullptr && !id->IsFinalized(standard_flags, custom_flags) &&
         (standard_flags & kLastDtLengthUnknown) != 0;
}

}  // namespace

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
  // The last DT block of an unfinished file may claim more bytes than the
  // file holds; the repair of the file sets its length. Every other DT block
  // lies inside the file.
  const bool length_unknown = LastDtLengthUnknown(*this);
  const size_t bytes = ReadHeader4(buffer, {"##DT"}, length_unknown);
  data_position_ = file_position_ + static_cast<int64_t>(bytes);
  // A block's bytes must not overlap another block's. The length of an
  // unfinished last block is not known yet: its repair ends it before the
  // next block of the file.
  if (!length_unknown) {
    FileGuard().ClaimRange(file_position_, block_length_);
  }
  return bytes;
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

void Dt4Block::SetDataSize(uint64_t size) {
  // The size comes from positions in the stream, which lie below 2^63.
  block_length_ = HeaderBytes() + size;
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

}  // namespace mdf::detail

#include "mdf3/dt3block.h"

#include <limits>

#include "mdf3/cg3block.h"
#include "mdf3/dg3block.h"

namespace mdf::detail {

Dt3Block::Dt3Block() { block_type_ = "DT"; }

Dt3Block::~Dt3Block() = default;

void Dt3Block::SetParent(const MdfBlock* parent) {
  const auto* data_group = dynamic_cast<const Dg3Block*>(parent);
  // The data group owns this block and is not const; the parent link is
  // const only because every block keeps it so.
  data_group_ = const_cast<Dg3Block*>(data_group);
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
  stored_bytes_ = RemainingBytes(buffer);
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
  const auto* data_group = dynamic_cast<const Dg3Block*>(Parent());
  if (data_group == nullptr) {
    return 0;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The stored record-id count counts per record even when it is no valid
  // one, so a damaged count cannot shrink the data.
  const uint64_t id_bytes = data_group->NofRecordIds();
  uint64_t size = 0;
  for (const auto& group : data_group->Cg3List()) {
    if (!group) {
      continue;
    }
    // At most (65,535 + 65,535) x (2^32 - 1): no overflow in one group.
    const uint64_t group_bytes =
        (uint64_t{group->RecordSize()} + id_bytes) * group->NofSamples();
    size = group_bytes > kMax - size ? kMax : size + group_bytes;
  }
  return size;
}

}  // namespace mdf::detail

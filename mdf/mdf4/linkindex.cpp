/*
 * Fills and queries a map from file position to block. Add keys each block by its position, and
 * emplace never replaces a key, so the first block added at a position stays. The channel and
 * conversion walks feed Add depth first in list order.
 */
#include "mdf4/linkindex.h"

#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"

namespace mdf::detail {

const MdfBlock* LinkIndex::FindBlock(int64_t file_position) const {
  const auto found = targets_.find(file_position);
  // An unknown position gives null, not an error.
  return found != targets_.end() ? found->second : nullptr;
}

void LinkIndex::Add(const MdfBlock* block) {
  // A block with no position (zero or less) cannot be the target of a link, so it is not kept.
  if (block != nullptr && block->FilePosition() > 0) {
    targets_.emplace(block->FilePosition(), block);
  }
}

void LinkIndex::AddConversion(const Cc4Block* conversion) {
  if (conversion == nullptr) {
    return;
  }
  // In the order the conversion's own search takes: the inverse, the
  // references, then the conversion itself.
  AddConversion(dynamic_cast<const Cc4Block*>(conversion->Inverse()));
  for (const auto& reference : conversion->References()) {
    AddConversion(dynamic_cast<const Cc4Block*>(reference.get()));
  }
  Add(conversion);
}

void LinkIndex::AddChannelTree(const MdfBlock* block) {
  // An array block itself is not added; only the channels composed through it are.
  if (const auto* channel = dynamic_cast<const Cn4Block*>(block)) {
    Add(channel);
    AddConversion(dynamic_cast<const Cc4Block*>(channel->ChannelConversion()));
    for (const auto& composition : channel->Compositions()) {
      AddChannelTree(composition.get());
    }
  } else if (const auto* array = dynamic_cast<const Ca4Block*>(block)) {
    for (const auto& composition : array->Compositions()) {
      AddChannelTree(composition.get());
    }
  }
}

void LinkIndex::AddGroupChannels(const Cg4Block& group) {
  for (const auto& channel : group.Cn4List()) {
    AddChannelTree(channel.get());
  }
}

}  // namespace mdf::detail

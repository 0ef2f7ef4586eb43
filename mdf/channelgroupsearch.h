#pragma once
// The search of a data group block of either format for the channel group
// that holds a channel.
#include <cstdint>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"

namespace mdf::detail {

/// The group of `groups` (a list of owned channel group blocks) that holds
/// `channel`: the channel object itself first, since channels not yet in a
/// file share the file position 0; then the group whose subtree has a block
/// at the channel's file position. Null when none does.
template <typename GroupList>
IChannelGroup* FindChannelGroupOf(const GroupList& groups,
                                  const IChannel& channel) {
  for (const auto& group : groups) {
    if (!group) {
      continue;
    }
    for (const IChannel* member : group->Channels()) {
      if (member == &channel) {
        return group.get();
      }
    }
  }
  const int64_t position = channel.FilePosition();
  if (position < 1) {
    return nullptr;
  }
  for (const auto& group : groups) {
    if (group && group->FindBlock(position) != nullptr) {
      return group.get();
    }
  }
  return nullptr;
}

}  // namespace mdf::detail

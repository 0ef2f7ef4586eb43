/*
 * Builds, once per window read, a map from record id to its channel group and a wanted flag, then
 * answers lookups on it. FindEntry hands out a mutable entry, so a reader can change the flag
 * while reading, and IsDone turns true once no entry is wanted.
 */
#include "partialreadfilter.h"

#include <algorithm>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

PartialReadFilter::PartialReadFilter(const IDataGroup& data_group,
                                     uint64_t first, uint64_t last)
    : data_group_(data_group), first_(first), last_(last) {
  for (IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) {
      continue;
    }
    const uint64_t record_id = group->RecordId();
    bool wanted = data_group.IsSubscribingId(record_id);
    // Only fixed-length groups are dropped for having too few samples: with first = 10, a group
    // declaring 9 samples is not wanted, while a variable-length group keeps its subscription
    // result.
    if ((group->Flags() & CgFlag::VlsdChannel) == 0) {
      wanted = wanted && group->NofSamples() >= first;
    }
    entries_.emplace(record_id, Entry{group, wanted});
  }
}

bool PartialReadFilter::IsWanted(uint64_t record_id) const {
  const auto entry = entries_.find(record_id);
  return entry != entries_.end() && entry->second.wanted;
}

PartialReadFilter::Entry* PartialReadFilter::FindEntry(uint64_t record_id) {
  const auto entry = entries_.find(record_id);
  return entry == entries_.end() ? nullptr : &entry->second;
}

bool PartialReadFilter::IsDone() const {
  return std::none_of(entries_.begin(), entries_.end(),
                      [](const auto& entry) { return entry.second.wanted; });
}

}  // namespace mdf::detail

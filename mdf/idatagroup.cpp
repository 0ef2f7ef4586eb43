/*
 * Default bodies for IDataGroup properties its format may lack, the routing of read records to
 * sample observers, and channel group lookups. Attaching appends to observer_list_, while
 * detaching only marks the observer in detached_; DropDetached runs before the list is used.
 * BuildObserverMap groups the wanted observers by record ID, and Notify uses that map to hand each
 * record on. An observer's false answer stops the read.
 */
#include "mdf/idatagroup.h"

#include <algorithm>
#include <limits>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/isampleobserver.h"

namespace mdf {

// ---- Default bodies ---------------------------------------------------------

void IDataGroup::Description(const std::string&) {}
// The defaults store nothing and report empty text or zero.
std::string IDataGroup::Description() const { return {}; }

void IDataGroup::RecordIdSize(uint8_t) {}
uint8_t IDataGroup::RecordIdSize() const { return 0; }

IMetaData* IDataGroup::CreateMetaData() { return nullptr; }
IMetaData* IDataGroup::MetaData() const { return nullptr; }

uint64_t IDataGroup::MaxNofSamples(const IChannelGroup&) const {
  // The largest uint64 stands for no limit on samples.
  return std::numeric_limits<uint64_t>::max();
}

uint64_t IDataGroup::NofRecordsPassedOver() const { return 0; }

// ---- Observers --------------------------------------------------------------

void IDataGroup::AttachSampleObserver(ISampleObserver* observer) {
  // The earlier entries of an observer detached since the last clean-up
  // leave before the new one comes, which must stay.
  if (detached_.count(observer) != 0) {
    // Removal goes by pointer, so a pending mark would also erase the fresh entry; clearing the
    // marks first keeps it.
    DropDetachedEntries();
  }
  observer_list_.push_back(observer);
}

void IDataGroup::DetachSampleObserver(const ISampleObserver* observer) {
  // Only a mark: the list is not changed here, so a detach during a notification does not shift
  // the list being walked.
  detached_.insert(observer);
}

void IDataGroup::DropDetachedEntries() const {
  observer_list_.erase(
      std::remove_if(observer_list_.begin(), observer_list_.end(),
                     [this](const ISampleObserver* observer) {
                       // Every entry holding that pointer goes, duplicates included.
                       return detached_.count(observer) != 0;
                     }),
      observer_list_.end());
  // Marks are cleared so a later attach of the same observer stays.
  detached_.clear();
}

void IDataGroup::BuildObserverMap() {
  DropDetached();
  // Rebuilt from scratch, so it reflects the observers attached when it is built; Notify routes by
  // it.
  observer_map_.clear();
  for (const IChannelGroup* group : ChannelGroups()) {
    if (group == nullptr) {
      continue;
    }
    const uint64_t record_id = group->RecordId();
    if (observer_map_.count(record_id) > 0) {
      continue;  // two groups with one id: the first entry stays
    }
    std::vector<ISampleObserver*> wanted;
    for (ISampleObserver* observer : observer_list_) {
      if (observer != nullptr && observer->WantsRecordId(record_id)) {
        wanted.push_back(observer);
      }
    }
    // Record IDs no observer wants get no entry; an empty map makes Notify stop the read.
    if (!wanted.empty()) {
      observer_map_.emplace(record_id, std::move(wanted));
    }
  }
}

// Inlined into the two public calls, which run once per record.
[[gnu::always_inline]] inline bool IDataGroup::Notify(
    const ISampleObserver::Records& record) const {
  DropDetached();
  if (observer_map_.empty()) {
    return false;  // nobody wants anything: the read may stop
  }
  const std::vector<ISampleObserver*>* observers = &observer_list_;
  if (observer_map_.size() != 1) {
    const auto entry = observer_map_.find(record.RecordId());
    if (entry == observer_map_.end()) {
      // A record no observer wants is skipped, and the read goes on.
      return true;
    }
    observers = &entry->second;
  }
  // With one observed group every observer gets every record and skips
  // foreign ones itself: no lookup.
  for (ISampleObserver* observer : *observers) {
    uint64_t handed = 0;
    // The first observer that answers false ends the loop; later observers do not see that record.
    if (observer != nullptr && !observer->OnRecords(record, handed)) {
      return false;
    }
  }
  return true;
}

bool IDataGroup::NotifySampleObservers(
    uint64_t sample, uint64_t record_id,
    const std::vector<uint8_t>& record) const {
  // A record held in a vector, passed as one sample.
  return Notify(ISampleObserver::Records(sample, record_id, record));
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id,
                                       const uint8_t* record, uint64_t size,
                                       std::vector<uint8_t>& copy) const {
  // A record given as pointer and size, with a count of 1 and a copy buffer supplied by the
  // caller.
  return Notify(
      ISampleObserver::Records(sample, record_id, record, size, 1, copy));
}

ISampleObserver* IDataGroup::OnlyObserver() const {
  DropDetached();
  // With one observed group every observer in the list gets every record.
  if (observer_map_.size() != 1) {
    // With several observed groups, no single observer receives every record.
    return nullptr;
  }
  ISampleObserver* only = nullptr;
  for (ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) {
      continue;
    }
    // A second non-null observer means there is no only one.
    if (only != nullptr) {
      return nullptr;
    }
    only = observer;
  }
  return only;
}

bool IDataGroup::IsSubscribingId(uint64_t record_id) const {
  DropDetached();
  // Checks the list, not the map, so it answers correctly before BuildObserverMap runs.
  return std::any_of(observer_list_.begin(), observer_list_.end(),
                     [record_id](const ISampleObserver* observer) {
                       return observer != nullptr &&
                              observer->WantsRecordId(record_id);
                     });
}

bool IDataGroup::IsSubscribing(const IChannel& channel, bool vlsd_data) const {
  DropDetached();
  for (const ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) {
      continue;
    }
    const auto* channel_observer =
        dynamic_cast<const IChannelObserver*>(observer);
    if (channel_observer != nullptr) {
      // Channel observers match by the channel's file position; for VLSD data they must also be
      // reading it.
      if ((!vlsd_data || channel_observer->IsReadingVlsdData()) &&
          channel_observer->Channel().FilePosition() ==
              channel.FilePosition()) {
        return true;
      }
    } else if (vlsd_data && !observer->ReadsSignalData()) {
      continue;  // reads the values some other way
    } else if (IsSubscribingId(channel.RecordId())) {
      return true;
    }
  }
  return false;
}

bool IDataGroup::IsSubscribingChannel(const IChannel& channel) const {
  return IsSubscribing(channel, false);
}

bool IDataGroup::IsSubscribingVlsdData(const IChannel& channel) const {
  return IsSubscribing(channel, true);
}

// ---- Channel groups ---------------------------------------------------------

void IDataGroup::ResetSample() {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) {
      // Resets each group's sample counter before a new read.
      group->ResetSample();
    }
  }
}

bool IDataGroup::IsEmpty() const {
  const auto groups = ChannelGroups();
  return std::all_of(groups.begin(), groups.end(),
                     [](const IChannelGroup* group) {
                       // True for no groups (all_of on an empty range); any null group makes it
                       // false.
                       return group != nullptr && group->NofSamples() == 0;
                     });
}

IChannelGroup* IDataGroup::GetChannelGroup(std::string_view name) const {
  for (IChannelGroup* group : ChannelGroups()) {
    // Exact name match; the first group in order wins.
    if (group != nullptr && group->Name() == name) {
      return group;
    }
  }
  return nullptr;
}

IChannelGroup* IDataGroup::GetChannelGroup(uint64_t record_id) const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->RecordId() == record_id) {
      return group;
    }
  }
  return nullptr;
}

IChannelGroup* IDataGroup::CreateChannelGroup(std::string_view name) {
  // Cut at the first zero; an empty name skips the lookup and always creates a new group, unlike
  // channels, where an empty name can match.
  const std::string_view wanted = name.substr(0, name.find('\0'));
  if (!wanted.empty()) {
    for (IChannelGroup* group : ChannelGroups()) {
      if (group != nullptr && group->Name() == wanted) {
        return group;
      }
    }
  }
  IChannelGroup* group = CreateChannelGroup();
  if (group != nullptr) {
    group->Name(std::string(wanted));
  }
  return group;
}

}  // namespace mdf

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
std::string IDataGroup::Description() const { return {}; }

void IDataGroup::RecordIdSize(uint8_t) {}
uint8_t IDataGroup::RecordIdSize() const { return 0; }

IMetaData* IDataGroup::CreateMetaData() { return nullptr; }
IMetaData* IDataGroup::MetaData() const { return nullptr; }

uint64_t IDataGroup::MaxNofSamples(const IChannelGroup&) const {
  return std::numeric_limits<uint64_t>::max();
}

// ---- Observers --------------------------------------------------------------

void IDataGroup::AttachSampleObserver(ISampleObserver* observer) {
  // The earlier entries of an observer detached since the last clean-up
  // leave before the new one comes, which must stay.
  if (detached_.count(observer) != 0) {
    DropDetachedEntries();
  }
  observer_list_.push_back(observer);
}

void IDataGroup::DetachSampleObserver(const ISampleObserver* observer) {
  detached_.insert(observer);
}

void IDataGroup::DropDetachedEntries() const {
  observer_list_.erase(
      std::remove_if(observer_list_.begin(), observer_list_.end(),
                     [this](const ISampleObserver* observer) {
                       return detached_.count(observer) != 0;
                     }),
      observer_list_.end());
  detached_.clear();
}

void IDataGroup::BuildObserverMap() {
  DropDetached();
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
    if (!wanted.empty()) {
      observer_map_.emplace(record_id, std::move(wanted));
    }
  }
}

// A record as the observers take it: its bytes in place, and a vector of
// them, the caller's or a copy made when the first observer needs one.
struct IDataGroup::RecordBytes {
  const uint8_t* data;
  uint64_t size;
  const std::vector<uint8_t>* vector;
  std::vector<uint8_t>* copy;

  const std::vector<uint8_t>& AsVector() {
    if (vector == nullptr) {
      copy->assign(data, data + size);
      vector = copy;
    }
    return *vector;
  }
};

// Both are inlined into the two public calls, which run once per record.
[[gnu::always_inline]] inline bool IDataGroup::NotifyList(
    const std::vector<ISampleObserver*>& observers, uint64_t sample,
    uint64_t record_id, RecordBytes& record) {
  for (ISampleObserver* observer : observers) {
    if (observer == nullptr) {
      continue;
    }
    const bool more =
        observer->ReadsRecordsInPlace()
            ? observer->OnRecord(sample, record_id, record.data, record.size)
            : observer->OnSample(sample, record_id, record.AsVector());
    if (!more) {
      return false;
    }
  }
  return true;
}

[[gnu::always_inline]] inline bool IDataGroup::Notify(
    uint64_t sample, uint64_t record_id, RecordBytes& record) const {
  DropDetached();
  if (observer_map_.empty()) {
    return false;  // nobody wants anything: the read may stop
  }
  if (observer_map_.size() == 1) {
    // One observed group: no lookup; each observer skips foreign records.
    return NotifyList(observer_list_, sample, record_id, record);
  }
  const auto entry = observer_map_.find(record_id);
  if (entry == observer_map_.end()) {
    return true;
  }
  return NotifyList(entry->second, sample, record_id, record);
}

bool IDataGroup::NotifySampleObservers(
    uint64_t sample, uint64_t record_id,
    const std::vector<uint8_t>& record) const {
  RecordBytes bytes{record.data(), record.size(), &record, nullptr};
  return Notify(sample, record_id, bytes);
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id,
                                       const uint8_t* record, uint64_t size,
                                       std::vector<uint8_t>& copy) const {
  RecordBytes bytes{record, size, nullptr, &copy};
  return Notify(sample, record_id, bytes);
}

ISampleObserver* IDataGroup::OnlyInPlaceObserver() const {
  DropDetached();
  // With one observed group every observer in the list gets every record.
  if (observer_map_.size() != 1) {
    return nullptr;
  }
  ISampleObserver* only = nullptr;
  for (ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) {
      continue;
    }
    if (only != nullptr || !observer->ReadsRecordsInPlace()) {
      return nullptr;
    }
    only = observer;
  }
  return only;
}

bool IDataGroup::IsSubscribingId(uint64_t record_id) const {
  DropDetached();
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
      if ((!vlsd_data || channel_observer->IsReadingVlsdData()) &&
          channel_observer->Channel().FilePosition() ==
              channel.FilePosition()) {
        return true;
      }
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
      group->ResetSample();
    }
  }
}

bool IDataGroup::IsEmpty() const {
  const auto groups = ChannelGroups();
  return std::all_of(groups.begin(), groups.end(),
                     [](const IChannelGroup* group) {
                       return group != nullptr && group->NofSamples() == 0;
                     });
}

IChannelGroup* IDataGroup::GetChannelGroup(std::string_view name) const {
  for (IChannelGroup* group : ChannelGroups()) {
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

#include "mdf/isampleobserver.h"

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf {

ISampleObserver::ISampleObserver(IDataGroup& data_group)
    : data_group_(data_group) {
  for (const IChannelGroup* group : data_group_.ChannelGroups()) {
    if (group != nullptr) {
      record_ids_.insert(group->RecordId());
    }
  }
  // Last, so that nothing can throw once the group holds the pointer (this
  // constructor's own failure would not run the destructor that detaches).
  ISampleObserver::AttachObserver();
}

ISampleObserver::~ISampleObserver() { ISampleObserver::DetachObserver(); }

void ISampleObserver::AttachObserver() {
  if (attached_) {
    return;
  }
  data_group_.AttachSampleObserver(this);
  attached_ = true;
}

void ISampleObserver::DetachObserver() {
  if (!attached_) {
    return;
  }
  data_group_.DetachSampleObserver(this);
  attached_ = false;
}

bool ISampleObserver::OnSample(uint64_t sample, uint64_t record_id,
                               const std::vector<uint8_t>& record) {
  return DoOnSample ? DoOnSample(sample, record_id, record) : true;
}

bool ISampleObserver::OnRecord(uint64_t sample, uint64_t record_id,
                               const uint8_t* record, uint64_t size) {
  const std::vector<uint8_t> copy(record, record + size);
  return OnSample(sample, record_id, copy);
}

bool ISampleObserver::OnRecords(uint64_t sample, uint64_t record_id,
                                const uint8_t* records, uint64_t size,
                                uint64_t count, uint64_t& handed) {
  for (handed = 0; handed < count;) {
    const bool more =
        OnRecord(sample + handed, record_id, records + handed * size, size);
    ++handed;
    if (!more) {
      return false;
    }
  }
  return true;
}

}  // namespace mdf

/*
 * Registers an observer with a data group for the record ids of that group's channel groups, and
 * passes records to an optional callback one at a time. The constructor collects the record ids
 * and attaches last. The destructor detaches, and the attached_ flag makes repeated attach or
 * detach calls do nothing. OnRecords feeds each record of a batch through OnSample and stops at
 * the first false answer.
 */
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
  // Without a callback every sample is accepted, so the read goes on.
  return DoOnSample ? DoOnSample(sample, record_id, record) : true;
}

bool ISampleObserver::OnRecords(const Records& records, uint64_t& handed) {
  const uint64_t count = records.Count();
  // handed also counts the record that asked to stop: a stop at the third of five records leaves
  // handed at 3.
  for (handed = 0; handed < count;) {
    const bool more = OnSample(records.Sample() + handed, records.RecordId(),
                               records.Vector(handed));
    ++handed;
    if (!more) {
      return false;
    }
  }
  return true;
}

void ISampleObserver::Records::Copy(uint64_t index) const {
  const uint8_t* record = Record(index);
  copy_->assign(record, record + size_);
  copied_ = index;
}

}  // namespace mdf

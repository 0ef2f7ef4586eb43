#pragma once
// Base of everything that consumes the records of a data group while the
// group is read. An observer belongs to one data group: it puts itself into
// the group's observer list when it is built and takes itself out when it is
// destroyed, and it keeps the set of record ids whose records it wants.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace mdf {

class IDataGroup;

/// A sample observer. The data group hands it every record of a wanted
/// record id through `OnSample` (the record without its record id and, for a
/// variable-length group, without its length prefix).
///
/// The data group must outlive the observer: destruction detaches through it.
class ISampleObserver {
 public:
  /// The callback of the default `OnSample`: (sample index, record id,
  /// record) -> false to stop the read.
  using SampleCallback =
      std::function<bool(uint64_t, uint64_t, const std::vector<uint8_t>&)>;

  /// Attaches the observer to `data_group` and subscribes it to the record
  /// ids of every channel group the data group has now.
  explicit ISampleObserver(IDataGroup& data_group);
  virtual ~ISampleObserver();

  ISampleObserver(const ISampleObserver&) = delete;
  ISampleObserver& operator=(const ISampleObserver&) = delete;
  ISampleObserver(ISampleObserver&&) = delete;
  ISampleObserver& operator=(ISampleObserver&&) = delete;

  /// Puts the observer into the data group's list; at most once.
  virtual void AttachObserver();
  /// Takes the observer out of the data group's list; nothing when it is not
  /// attached.
  virtual void DetachObserver();
  /// One record of a wanted record id; answers false to stop the read. The
  /// base body answers the callback's result, true without a callback.
  virtual bool OnSample(uint64_t sample, uint64_t record_id,
                        const std::vector<uint8_t>& record);
  /// One record of a wanted record id as `size` bytes at `record`, valid
  /// during the call only; answers false to stop the read. The data group
  /// calls it instead of OnSample for an observer that reads records in
  /// place, so that the reader need not copy each record into a vector for
  /// it. The base body copies the record and answers OnSample's result.
  virtual bool OnRecord(uint64_t sample, uint64_t record_id,
                        const uint8_t* record, uint64_t size);
  /// `count` records of one record id in a row, samples `sample` on, each
  /// of `size` bytes, one after the other from `records` and valid during
  /// the call only. The reader hands runs of records so to the only
  /// observer of a data group of one channel group when it reads records
  /// in place. `handed` becomes the number of records taken, the one that
  /// stopped the read included; answers false to stop the read. The base
  /// body hands the records to OnRecord one by one.
  virtual bool OnRecords(uint64_t sample, uint64_t record_id,
                         const uint8_t* records, uint64_t size, uint64_t count,
                         uint64_t& handed);
  /// True when the data group hands the observer its records through
  /// OnRecord.
  [[nodiscard]] bool ReadsRecordsInPlace() const { return in_place_; }

  /// True when the observer wants the records of `record_id`.
  [[nodiscard]] bool WantsRecordId(uint64_t record_id) const {
    return record_ids_.count(record_id) > 0;
  }
  /// The record ids the observer wants.
  [[nodiscard]] const std::set<uint64_t>& RecordIds() const {
    return record_ids_;
  }
  /// True while the observer stands in its data group's list.
  [[nodiscard]] bool IsAttached() const { return attached_; }
  [[nodiscard]] IDataGroup& DataGroup() const { return data_group_; }

  /// Called by the default `OnSample`; empty after construction.
  SampleCallback DoOnSample;

 protected:
  /// Called by the constructor of an observer that overrides OnRecord: its
  /// records come through OnRecord from then on.
  void ReadRecordsInPlace() { in_place_ = true; }

  std::set<uint64_t> record_ids_;

 private:
  IDataGroup& data_group_;
  bool attached_ = false;
  bool in_place_ = false;
};

}  // namespace mdf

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

/// A sample observer. The data group hands it the records of its wanted
/// record ids (each record without its record id and, for a variable-length
/// group, without its length prefix) through one operation, `OnRecords`:
/// records of one record id in a row, where the reader holds them. An
/// observer overrides it to take records in place, or `OnSample` to take
/// each record as a byte vector (the base `OnRecords` hands them so), or
/// sets `DoOnSample` (the base `OnSample` calls it).
///
/// The data group must outlive the observer: destruction detaches through it.
class ISampleObserver {
 public:
  /// The callback of the default `OnSample`: (sample index, record id,
  /// record) -> false to stop the read.
  using SampleCallback =
      std::function<bool(uint64_t, uint64_t, const std::vector<uint8_t>&)>;

  /// Records of one record id in a row, as a reader hands them on: `count`
  /// records of `size` bytes, one after the other from `first`, samples
  /// `sample`, `sample` + 1 and on. They are valid during the call only.
  class Records {
   public:
    /// Records in place; a record asked for as a vector is copied into
    /// `copy`, once per record however many observers ask.
    Records(uint64_t sample, uint64_t record_id, const uint8_t* first,
            uint64_t size, uint64_t count, std::vector<uint8_t>& copy)
        : sample_(sample),
          record_id_(record_id),
          first_(first),
          size_(size),
          count_(count),
          copy_(&copy) {}
    /// The one record a vector holds.
    Records(uint64_t sample, uint64_t record_id,
            const std::vector<uint8_t>& record)
        : sample_(sample),
          record_id_(record_id),
          first_(record.data()),
          size_(record.size()),
          count_(1),
          vector_(&record) {}

    [[nodiscard]] uint64_t Sample() const { return sample_; }
    [[nodiscard]] uint64_t RecordId() const { return record_id_; }
    /// Bytes per record and the number of records.
    [[nodiscard]] uint64_t Size() const { return size_; }
    [[nodiscard]] uint64_t Count() const { return count_; }
    /// The first byte of record `index` (below Count()).
    [[nodiscard]] const uint8_t* Record(uint64_t index) const {
      return first_ + index * size_;
    }
    /// Record `index` as a byte vector: the caller's, or a copy shared by
    /// every observer that asks for the same record.
    const std::vector<uint8_t>& Vector(uint64_t index) const {
      if (vector_ != nullptr) {
        return *vector_;
      }
      if (copied_ != index) {
        Copy(index);
      }
      return *copy_;
    }

   private:
    void Copy(uint64_t index) const;

    uint64_t sample_;
    uint64_t record_id_;
    const uint8_t* first_;
    uint64_t size_;
    uint64_t count_;
    const std::vector<uint8_t>* vector_ = nullptr;
    std::vector<uint8_t>* copy_ = nullptr;
    /// The record `copy_` holds, when it holds one.
    mutable uint64_t copied_ = ~uint64_t{0};
  };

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
  /// Records of a wanted record id, the one operation a read calls. `handed`
  /// becomes the number of records taken, the one that stopped the read
  /// included; answers false to stop the read. The base body hands the
  /// records one by one to OnSample, each as a vector.
  virtual bool OnRecords(const Records& records, uint64_t& handed);
  /// One record of a wanted record id as a vector; answers false to stop the
  /// read. The base body answers the callback's result, true without a
  /// callback.
  virtual bool OnSample(uint64_t sample, uint64_t record_id,
                        const std::vector<uint8_t>& record);

  /// True when the observer wants the records of `record_id`.
  [[nodiscard]] bool WantsRecordId(uint64_t record_id) const {
    return record_ids_.count(record_id) > 0;
  }
  /// The record ids the observer wants.
  [[nodiscard]] const std::set<uint64_t>& RecordIds() const {
    return record_ids_;
  }
  /// True when the data group loads the signal data of the variable-length
  /// channels of the observer's groups before it reads their records (so
  /// that the records' values can be read from them); true unless the
  /// observer said otherwise (SetReadSignalData).
  [[nodiscard]] bool ReadsSignalData() const { return read_signal_data_; }
  /// True while the observer stands in its data group's list.
  [[nodiscard]] bool IsAttached() const { return attached_; }
  [[nodiscard]] IDataGroup& DataGroup() const { return data_group_; }

  /// Called by the default `OnSample`; empty after construction.
  SampleCallback DoOnSample;

 protected:
  /// Tells the data group whether to load the signal data of the observer's
  /// groups: an observer that reads the values of variable-length channels
  /// some other way does not need them in memory.
  void SetReadSignalData(bool read) { read_signal_data_ = read; }

  std::set<uint64_t> record_ids_;

 private:
  IDataGroup& data_group_;
  bool attached_ = false;
  bool read_signal_data_ = true;
};

}  // namespace mdf

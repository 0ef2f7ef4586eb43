#pragma once
// Public view of a data group: the channel groups whose records share one
// stream of data blocks. Besides the accessors that the data group blocks
// implement, the interface carries the sample dispatch used while the
// group's records are read: the list of attached sample observers and a map
// from record id to the observers that want records of that id.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/isampleobserver.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IMetaData;
class ISampleObserver;

/// The data group interface. Slots marked "= 0" are implemented by every
/// data group block; the others have bodies here that a block may keep.
///
/// Observers are owned by their creators; the data group only keeps
/// pointers to them. Every observer must be destroyed before its data group.
class IDataGroup : public IBlock {
 public:
  ~IDataGroup() override = default;

  virtual void Description(const std::string& description);
  [[nodiscard]] virtual std::string Description() const;

  /// Width of the record id in front of each record, in bytes.
  virtual void RecordIdSize(uint8_t id_size);
  [[nodiscard]] virtual uint8_t RecordIdSize() const;

  /// The channel groups in block order (a new list of views each call).
  [[nodiscard]] virtual std::vector<IChannelGroup*> ChannelGroups() const = 0;
  /// Appends a new, empty channel group; null on failure. A class that
  /// overrides it brings the named overload back with a using-declaration.
  virtual IChannelGroup* CreateChannelGroup() = 0;

  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  /// Drops cached record data and resets the sample counters.
  virtual void ClearData() = 0;
  /// The channel group that holds `channel`; null when none does.
  [[nodiscard]] virtual IChannelGroup* FindParentChannelGroup(
      const IChannel& channel) const = 0;

  /// An upper bound on the number of records of `group` that the data
  /// group's data can hold (for instance the data size divided by the
  /// smallest size a record of the group can have). Observers size their
  /// storage by the smaller of this and the group's declared sample count,
  /// so a declared count that the data cannot hold allocates nothing. The
  /// base body knows no data and answers no bound (the largest number).
  [[nodiscard]] virtual uint64_t MaxNofSamples(
      const IChannelGroup& group) const;
  /// Records that the last whole read of the data passed over because they
  /// lie beyond their channel group's cycle count: records of the file that
  /// no observer was given. 0 before such a read; the base body knows no
  /// data and answers 0.
  [[nodiscard]] virtual uint64_t NofRecordsPassedOver() const;

  // ---- Observers -----------------------------------------------------------

  /// Appends the observer to the list (no test for null or duplicates; the
  /// observer's own attach does that). The record-id map is not touched.
  void AttachSampleObserver(ISampleObserver* observer);
  /// Removes every entry equal to `observer`; the map is not touched. The
  /// entries leave the list in one pass when it is next used, so that
  /// detaching all of many observers one by one costs time linear in their
  /// number.
  void DetachSampleObserver(const ISampleObserver* observer);
  /// Empties the list; neither the observers nor the map are touched.
  void DetachAllSampleObservers() {
    observer_list_.clear();
    detached_.clear();
  }

  /// Rebuilds the record-id map from the channel groups and the observer
  /// list. Every read calls it before its first record.
  void BuildObserverMap();

  /// Hands one record to the observers of its record id. `sample` is the
  /// record's index within its channel group; `record` holds the record
  /// without its record id. With one observed channel group every observer
  /// gets every record (the observers tell their records apart); with
  /// several, the observers of `record_id`. Answers false, and stops at once,
  /// when an observer answers false; also false when no observer subscribes
  /// to anything (the map is empty). Exceptions of an observer pass through.
  bool NotifySampleObservers(uint64_t sample, uint64_t record_id,
                             const std::vector<uint8_t>& record) const;
  /// As above, for a record of `size` bytes that the reader holds in place
  /// at `record`: the observers get the bytes as they lie; for those that
  /// ask for a vector they are copied into `copy`, once per record.
  bool NotifySampleObservers(uint64_t sample, uint64_t record_id,
                             const uint8_t* record, uint64_t size,
                             std::vector<uint8_t>& copy) const;

  /// The observer that every record of the data group goes to, when the
  /// list holds exactly one; else null. A reader may then hand it runs of
  /// records (ISampleObserver::OnRecords).
  [[nodiscard]] ISampleObserver* OnlyObserver() const;

  /// True when some attached observer wants the records of `record_id`.
  [[nodiscard]] bool IsSubscribingId(uint64_t record_id) const;
  /// True when some attached observer wants the values of `channel`: a
  /// channel observer of a channel at the same file position, or another
  /// observer that wants the record id of the channel's group.
  [[nodiscard]] bool IsSubscribingChannel(const IChannel& channel) const;
  /// As IsSubscribingChannel, but a channel observer counts only when it
  /// reads the channel's variable-length signal data.
  [[nodiscard]] bool IsSubscribingVlsdData(const IChannel& channel) const;

  /// The attached observers in attach order (entries may be null).
  [[nodiscard]] const std::vector<ISampleObserver*>& SampleObservers() const {
    DropDetached();
    return observer_list_;
  }

  // ---- Channel groups ------------------------------------------------------

  /// Sets the sample counter of every channel group to 0.
  void ResetSample();
  /// True when no channel group declares a sample (also without groups); a
  /// null entry in the group list answers false.
  [[nodiscard]] bool IsEmpty() const;
  /// The first group whose name equals `name` byte for byte (an empty name
  /// finds an unnamed group); null when none does.
  [[nodiscard]] IChannelGroup* GetChannelGroup(std::string_view name) const;
  /// The first group with that record id; null when none has it.
  [[nodiscard]] IChannelGroup* GetChannelGroup(uint64_t record_id) const;
  /// The group named `name` (up to a zero character; an empty name never
  /// matches), else a new group given that name; null when none can be
  /// created.
  IChannelGroup* CreateChannelGroup(std::string_view name);

 private:
  /// Hands the record to the observers of its record id (see
  /// NotifySampleObservers).
  bool Notify(const ISampleObserver::Records& record) const;
  bool IsSubscribing(const IChannel& channel, bool vlsd_data) const;
  /// Takes the entries of the observers detached since the last call out of
  /// the list, keeping the order of the others.
  void DropDetached() const {
    if (!detached_.empty()) {
      DropDetachedEntries();
    }
  }
  void DropDetachedEntries() const;

  /// The list is cleaned of detached observers when it is used, also by
  /// const members; `detached_` holds the observers still to be taken out.
  mutable std::vector<ISampleObserver*> observer_list_;
  mutable std::unordered_set<const ISampleObserver*> detached_;
  std::map<uint64_t, std::vector<ISampleObserver*>> observer_map_;
};

}  // namespace mdf

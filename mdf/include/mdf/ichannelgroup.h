#pragma once
// Public view of a channel group: the records of one kind inside a data
// group, with the channels that describe them. Besides the accessors that the
// channel group blocks implement, the interface keeps the sample counter that
// numbers the group's records while they are read or written, and the sample
// buffer in which a writer composes one record.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IDataGroup;
class IMetaData;
class ISourceInformation;

/// Channel group flags (MDF 4).
namespace CgFlag {
/// Records are variable-length values.
constexpr uint16_t VlsdChannel = 0x0001;
/// The group's records are events of a bus.
constexpr uint16_t BusEvent = 0x0002;
/// With BusEvent: the records are the bus events as such, nothing else.
constexpr uint16_t PlainBusEvent = 0x0004;
/// The block has a seventh link, to a remote master group.
constexpr uint16_t RemoteMaster = 0x0008;
}  // namespace CgFlag

/// The channel group interface. Slots marked "= 0" are implemented by every
/// channel group block; the others have bodies here that a block may keep.
class IChannelGroup : public IBlock {
 public:
  ~IChannelGroup() override = default;

  /// The record id that precedes each record of this group.
  virtual void RecordId(uint64_t record_id) = 0;
  [[nodiscard]] virtual uint64_t RecordId() const = 0;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  /// Number of records the group holds.
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;
  virtual void NofSamples(uint64_t nof_samples) = 0;

  [[nodiscard]] virtual uint16_t Flags() const;
  virtual void Flags(uint16_t flags);

  /// The character that separates the parts of a path; '/' by default.
  [[nodiscard]] virtual uint16_t PathSeparator() const;
  virtual void PathSeparator(uint16_t path_separator);

  /// The group's channels in block order (a new list of views each call).
  [[nodiscard]] virtual std::vector<IChannel*> Channels() const = 0;
  /// Appends a new, empty channel; null on failure.
  virtual IChannel* CreateChannel() = 0;
  /// The channel named exactly `name` (compared up to a zero character),
  /// else a new channel given that name; null when none can be created. A
  /// class that overrides the nameless overload brings this one back with a
  /// using-declaration.
  virtual IChannel* CreateChannel(std::string_view name);
  /// The first channel whose name contains `name` (case-sensitive; an empty
  /// text matches the first channel); null when none does.
  [[nodiscard]] virtual IChannel* GetChannel(std::string_view name) const;
  /// The master channel that belongs to `reference`; null when none.
  [[nodiscard]] virtual const IChannel* XChannel(
      const IChannel& reference) const = 0;

  virtual ISourceInformation* CreateSourceInformation();
  [[nodiscard]] virtual ISourceInformation* SourceInformation() const;

  /// Sample counter := 0.
  virtual void ResetSample();

  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  /// The data group that owns this channel group.
  [[nodiscard]] virtual IDataGroup* DataGroup() const = 0;

  /// Advances the sample counter by one.
  void IncrementSample() { ++sample_; }
  /// Advances the sample counter by `count`.
  void AdvanceSample(uint64_t count) { sample_ += count; }
  /// The sample counter: the index of the next record.
  [[nodiscard]] uint64_t Sample() const { return sample_; }

  /// The record a writer composes: data bytes, then invalidation bytes,
  /// without the record id. Empty until the group is prepared for writing.
  /// It is scratch space, not part of the group's description, so a const
  /// group hands it out too.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const {
    return sample_buffer_;
  }

 protected:
  mutable std::vector<uint8_t> sample_buffer_;
  uint64_t sample_ = 0;
};

/// How a message names a channel group: by its acquisition name (the
/// channel group "CAN_DataFrame"), else by its record id and the file
/// position of its block (the channel group of record ID 0 at 1234).
[[nodiscard]] std::string ChannelGroupText(const IChannelGroup& group);

/// A copy of a composed record with the time it was taken.
struct SampleSnapshot {
  /// Copies the group's record id and sample buffer; the time is now.
  explicit SampleSnapshot(const IChannelGroup& group);

  uint64_t timestamp = 0;  ///< ns since 1970-01-01 UTC
  uint64_t record_id = 0;
  std::vector<uint8_t> record_buffer;
  /// Set when the record also carries variable-length data, kept in
  /// `vlsd_buffer`; the library's writers leave both unset.
  bool vlsd_data = false;
  std::vector<uint8_t> vlsd_buffer;
};

}  // namespace mdf

#pragma once
// MDF 3 channel group block ("CG"): one record layout of a data group (the
// record id that tags its records, the record size, the number of records)
// with the channels of that layout, its sample reductions and its comment.
// During a data read the group reads one record of its layout at a time and
// hands it to the sample observers of its data group.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class Cn3Block;
class PartialReadFilter;
class Sr3Block;

class Cg3Block : public PublicBlock<IChannelGroup> {
 public:
  /// The size of a written block (the form with the sample reduction link).
  static constexpr uint16_t kBlockSize = 30;
  /// The size of the short form, without the sample reduction link.
  static constexpr uint16_t kShortBlockSize = 26;

  Cg3Block();
  ~Cg3Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The channels (with their conversions), then this block. The sample
  /// reductions are not searched.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the fields, the first sample reduction link when the size word
  /// holds it (kept as link 3; the link count stays 3) and the comment
  /// text. Channels and sample reductions are read by ReadChannelList and
  /// ReadSampleReductionList. Answers the bytes of the CG block itself.
  size_t Read(std::streambuf& buffer) override;
  /// First write: the sample reductions not yet in the file, the 30-byte
  /// block, then the channels and the comment. A block already in the file
  /// appends what was added since and rewrites its number of records (and
  /// the first sample reduction link when that one is new) in place. A
  /// group with more channels than the 16-bit count holds, or a new first
  /// sample reduction for a 26-byte block already in the file, is refused
  /// before anything is written.
  size_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }

  // ---- IChannelGroup --------------------------------------------------------

  /// Keeps the low 16 bits.
  void RecordId(uint64_t record_id) override;
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }

  /// MDF 3 channel groups have no name: setting is ignored.
  void Name(const std::string& /*name*/) override {}
  [[nodiscard]] std::string Name() const override { return {}; }

  /// The comment text.
  void Description(const std::string& description) override {
    comment_ = description;
  }
  [[nodiscard]] std::string Description() const override { return comment_; }

  /// The number of records; setting keeps the low 32 bits.
  [[nodiscard]] uint64_t NofSamples() const override { return nof_records_; }
  void NofSamples(uint64_t nof_samples) override;

  /// The channels in list order.
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  using IChannelGroup::CreateChannel;
  /// A new channel of this group, appended; the last channel of the list.
  IChannel* CreateChannel() override;
  /// The group's first master (time) channel, whatever the reference;
  /// null when none.
  [[nodiscard]] const IChannel* XChannel(
      const IChannel& reference) const override;

  /// Sample counter 0 and the loaded data of every sample reduction
  /// dropped.
  void ResetSample() override;

  /// The data group above this block; null when there is none.
  [[nodiscard]] IDataGroup* DataGroup() const override;

  // ---- Own operations -------------------------------------------------------

  /// Reads the channel chain at link 1 once (only while the list is empty),
  /// under the file's read guard: a chain that comes back to one of its
  /// channels raises.
  void ReadChannelList(std::streambuf& buffer);
  /// Reads the sample reduction chain at the first sample reduction link
  /// once (only while the list is empty), under the file's read guard.
  void ReadSampleReductionList(std::streambuf& buffer);
  /// Loads the reduced data of every sample reduction, in list order.
  void LoadReductionData(std::streambuf& buffer);

  /// Reads one record (the record id already read) and, while the sample
  /// counter is below the number of records, hands it to the data group's
  /// observers and counts it. Answers the bytes read; 0 when the observers
  /// ask to stop or the record size is 0 (so a caller that reads while the
  /// answer is above 0 never loops). A record the stream does not hold
  /// whole raises "Invalid number of bytes read" before anything is handed
  /// out.
  uint64_t ReadRecord(std::streambuf& buffer, IDataGroup& data_group);
  /// As ReadRecord for a window of samples: a record of a wanted group
  /// inside the window is read and handed out, any other one skipped; a
  /// record past the window's last sample clears the group's wanted flag.
  /// Answers the bytes read or skipped; 0 = stop (also when the filter has
  /// no entry for the group's record id).
  uint64_t ReadRangeRecord(std::streambuf& buffer, IDataGroup& data_group,
                           PartialReadFilter& filter);

  /// Appends a channel (a channel without parent gets this group); the
  /// number of channels becomes the list length.
  void AddChannel(std::unique_ptr<Cn3Block> channel);
  /// Appends a sample reduction, which gets this group as parent.
  void AddSampleReduction(std::unique_ptr<Sr3Block> reduction);

  /// Lays out the record: each channel placed after the one before it, the
  /// record size their sum and the sample buffer sized to it. A record
  /// larger than 65,535 bytes is refused (std::length_error) before
  /// anything changes.
  void PrepareForWriting();

  /// Bytes of one record, without record-id bytes.
  [[nodiscard]] uint16_t RecordSize() const { return record_size_; }
  /// The number of channels as stored (the list length after a write).
  [[nodiscard]] uint16_t NofChannels() const { return nof_channels_; }

  [[nodiscard]] const std::vector<std::unique_ptr<Cn3Block>>& Cn3List() const {
    return channel_list_;
  }
  [[nodiscard]] const std::vector<std::unique_ptr<Sr3Block>>& Sr3List() const {
    return sr_list_;
  }

 private:
  /// Fills the record buffer with one record from the stream; raises when
  /// the stream does not hold it whole.
  void ReadRecordBytes(std::streambuf& buffer);
  /// Writes the sample reductions not yet in the file and links each to
  /// the one before it; answers the position of the first one when it was
  /// written now, else 0.
  int64_t WriteSampleReductions(std::streambuf& buffer);

  uint16_t record_id_ = 0;
  uint16_t nof_channels_ = 0;
  uint16_t record_size_ = 0;
  uint32_t nof_records_ = 0;
  std::string comment_;
  std::vector<std::unique_ptr<Cn3Block>> channel_list_;
  std::vector<std::unique_ptr<Sr3Block>> sr_list_;

  std::vector<uint8_t> record_buffer_;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 channel group block ("##CG"): one kind of record in its data
// group's data (record id, layout in data bytes and invalidation bytes,
// number of records), with the channels of that record, its source and its
// sample reductions.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class Cn4Block;
class Si4Block;
class Sr4Block;

/// Channel group flag bits of the "##CG" block.
namespace CgFlagBit {
constexpr uint16_t kVlsd = CgFlag::VlsdChannel;
constexpr uint16_t kBusEvent = CgFlag::BusEvent;
constexpr uint16_t kPlainBusEvent = CgFlag::PlainBusEvent;
constexpr uint16_t kRemoteMaster = CgFlag::RemoteMaster;
}  // namespace CgFlagBit

/// "VLSD", then ",Bus Event" and ",Plain" (without the comma at the start
/// of the text); other bits add nothing.
[[nodiscard]] std::string ChannelGroupFlagText(uint16_t flags);

/// The channel group block. In a variable-length group (flag bit 0) the
/// data bytes and invalid bytes together hold the 64-bit size of the
/// group's variable-length data (data bytes the low half).
class Cg4Block : public PublicMetaBlock<IChannelGroup> {
 public:
  Cg4Block();
  ~Cg4Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The source information, the channels (with their compositions), the
  /// sample reductions, then this block and its comment.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the fields, the name, the source information and the comment.
  /// Channels and sample reductions are read by ReadCnList and ReadSrList.
  size_t Read(std::streambuf& buffer) override;
  /// First write: the channels, name, source, sample reductions and comment
  /// not yet in the file, then the block. Later writes append what was
  /// added since and rewrite the cycle count (and for a variable-length
  /// group its data size) in place.
  size_t Write(std::streambuf& buffer) override;

  // ---- IChannelGroup --------------------------------------------------------

  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }

  /// Replaces the comment by a metadata block made from the text.
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;

  [[nodiscard]] uint64_t NofSamples() const override { return cycle_count_; }
  void NofSamples(uint64_t nof_samples) override { cycle_count_ = nof_samples; }

  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  void Flags(uint16_t flags) override { flags_ = flags; }

  [[nodiscard]] uint16_t PathSeparator() const override {
    return path_separator_;
  }
  void PathSeparator(uint16_t path_separator) override {
    path_separator_ = path_separator;
  }

  /// Every channel in order, each followed, depth first, by the channels
  /// of its composition.
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  using IChannelGroup::CreateChannel;
  /// A new channel of this group, appended; the last channel of the list.
  IChannel* CreateChannel() override;
  /// The channel the reference's default X axis names in this group, else
  /// the group's first master or virtual master channel; null when none.
  [[nodiscard]] const IChannel* XChannel(
      const IChannel& reference) const override;

  /// A new source information block replaces the old one.
  ISourceInformation* CreateSourceInformation() override;
  [[nodiscard]] ISourceInformation* SourceInformation() const override;

  /// The data group above this block; null when there is none.
  [[nodiscard]] IDataGroup* DataGroup() const override;

  // ---- Own operations -------------------------------------------------------

  /// Reads the channel chain at link 1 (once: only while the list is
  /// empty), then checks that every channel fits the record
  /// (CheckChannelPlacement).
  void ReadCnList(std::streambuf& buffer);
  /// Reads the sample reduction chain at link 4 (not read yet).
  void ReadSrList(std::streambuf& buffer);
  /// Raises a read failure, after logging it, when a channel's value or
  /// invalidation bit does not lie inside the record: its byte offset, bit
  /// offset, bit count and array value count against the data bytes, its
  /// invalidation bit position against the invalid bytes. Virtual channels
  /// take no bytes; the records of a variable-length group have no fixed
  /// layout and are not checked.
  void CheckChannelPlacement() const;

  /// Appends a channel; a channel without parent gets this group.
  void AddChannel(std::unique_ptr<Cn4Block> channel);
  /// The first channel of Channels() of type VLSD whose VLSD record id is
  /// `record_id`; null when none.
  [[nodiscard]] Cn4Block* FindVlsdChannel(uint64_t record_id) const;
  /// The first channel of Channels() of type VLSD without VLSD record id.
  [[nodiscard]] Cn4Block* FindUnlinkedVlsdChannel() const;

  /// Lays out the record: each channel placed after the one before it,
  /// invalidation bits numbered in channel order, data bytes, invalid bytes
  /// and the sample buffer sized. A variable-length group gets no layout
  /// and an empty sample buffer.
  void PrepareForWriting();

  /// Writes a record id of `id_size` bytes (0 none; 1, 2 or 4; any other
  /// size 8) and the record, then counts the sample. A record the stream
  /// does not take whole is logged and counted all the same.
  void WriteSample(std::streambuf& buffer, uint8_t id_size,
                   const std::vector<uint8_t>& record);
  /// Writes the record id, the value's length (4 bytes, little-endian) and
  /// the value, counts the sample and grows the data size; answers the
  /// offset at which the record's length field lies in the group's data.
  uint64_t WriteVlsdSample(std::streambuf& buffer, uint8_t id_size,
                           const std::vector<uint8_t>& value);
  /// As WriteSample, appending to `dest` (the id least significant first).
  void AppendSample(std::vector<uint8_t>& dest, uint8_t id_size,
                    const std::vector<uint8_t>& record);
  /// As WriteVlsdSample, appending to `dest`.
  uint64_t AppendVlsdSample(std::vector<uint8_t>& dest, uint8_t id_size,
                            const std::vector<uint8_t>& value);

  /// Reads one record of this group (the record id already read) and, while
  /// the sample counter is below the cycle count, hands it to the data
  /// group's observers and counts it. Answers the bytes read, or 0 when the
  /// observers ask to stop. A record of zero bytes answers 0 as well, so a
  /// caller that reads records while the answer is above 0 never loops on
  /// it. A record the stream does not hold whole raises a read failure.
  uint64_t ReadRecord(std::streambuf& buffer, IDataGroup& data_group);
  /// Skips one record: its data and invalid bytes, or for a
  /// variable-length group its length field and value. Answers the bytes
  /// skipped.
  uint64_t SkipRecord(std::streambuf& buffer);

  /// Adds to the cycle count (saturating).
  void AddToCycleCount(uint64_t count);
  /// Adds to the data size of a variable-length group (saturating); other
  /// groups are unchanged.
  void AddToVlsdSize(uint64_t size);

  [[nodiscard]] uint32_t NofDataBytes() const { return nof_data_bytes_; }
  void NofDataBytes(uint32_t bytes) { nof_data_bytes_ = bytes; }
  [[nodiscard]] uint32_t NofInvalidBytes() const { return nof_invalid_bytes_; }
  void NofInvalidBytes(uint32_t bytes) { nof_invalid_bytes_ = bytes; }
  /// The data size of a variable-length group: both fields as one number.
  [[nodiscard]] uint64_t VlsdSize() const;
  void VlsdSize(uint64_t size);
  [[nodiscard]] bool IsVlsd() const { return (flags_ & CgFlagBit::kVlsd) != 0; }

  /// The group's own channels (compositions not included).
  [[nodiscard]] const std::vector<std::unique_ptr<Cn4Block>>& Cn4List() const {
    return channel_list_;
  }
  /// The sample reductions, in chain order.
  [[nodiscard]] const std::vector<std::unique_ptr<Sr4Block>>& SrList() const {
    return sr_list_;
  }

 private:
  /// Bytes of one record as a 64-bit number.
  [[nodiscard]] uint64_t RecordBytes() const;
  void WriteRecordId(std::streambuf& buffer, uint8_t id_size) const;
  void CountSample();

  uint64_t record_id_ = 0;
  uint64_t cycle_count_ = 0;
  uint16_t flags_ = 0;
  uint16_t path_separator_ = u'/';
  uint32_t nof_data_bytes_ = 0;
  uint32_t nof_invalid_bytes_ = 0;
  std::string name_;
  std::unique_ptr<Si4Block> source_;
  std::vector<std::unique_ptr<Cn4Block>> channel_list_;
  // Sample reduction blocks come with their own class; the list is never
  // filled by a read yet.
  std::vector<std::unique_ptr<Sr4Block>> sr_list_;

  int64_t cycle_count_position_ = 0;
  int64_t data_bytes_position_ = 0;
  int64_t invalid_bytes_position_ = 0;
  uint64_t vlsd_offset_ = 0;

  std::vector<uint8_t> record_buffer_;
};

}  // namespace mdf::detail

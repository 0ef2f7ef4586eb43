#pragma once
// MDF 4 channel block ("##CN"): one signal of a channel group, with its place
// in the group's records, its data type, conversion, source, unit, comment,
// channel array or composed channels, attachment references and, for
// variable-length channels, the signal data that holds the values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannel.h"

namespace mdf {
class IAttachment;
class IDataGroup;
}  // namespace mdf

namespace mdf::detail {

class Cc4Block;
class Cg4Block;
class Dz4Block;
class Md4Block;
class Si4Block;

/// Channel flag bits of the "##CN" block beyond those the value model uses.
namespace CnFlagBit {
constexpr uint32_t kRangeValid = 0x0008;
constexpr uint32_t kLimitValid = 0x0010;
constexpr uint32_t kExtendedLimitValid = 0x0020;
constexpr uint32_t kDefaultX = 0x1000;  ///< three default-X links follow
}  // namespace CnFlagBit

/// "Fixed", "VLSD", "Master", "Virtual Master", "Synchronization", "MLSD",
/// "Virtual Data"; "Unknown" for other values.
[[nodiscard]] std::string ChannelTypeText(uint8_t type);
/// "None", "Time", "Angle", "Distance", "Index"; "Unknown" for others.
[[nodiscard]] std::string SyncTypeText(uint8_t type);
/// The data type's display text ("Unsigned Integer (LE)" ...); "Unknown"
/// for values from 15 up.
[[nodiscard]] std::string DataTypeText(uint8_t type);
/// The texts of the set flag bits 0 to 14 joined with ","; empty for none.
[[nodiscard]] std::string ChannelFlagText(uint32_t flags);
/// The variable-length value at `offset` of signal data bytes (each value a
/// 4-byte little-endian length, then its bytes): `first` and `size` within
/// them; false when the bytes do not hold the value whole.
bool LocateSignalValue(const std::vector<uint8_t>& signal_data, uint64_t offset,
                       const uint8_t*& first, uint64_t& size);

/// The channel block. The owned data-block list of the `DataListBlock` part
/// holds the signal data read at the data link (link 5).
///
/// The owning channel group is set by `SetParent`: a channel group parent,
/// the group of a channel parent, or else the nearest group up the parent
/// chain (a channel of an array's composition).
class Cn4Block : public PublicMetaBlock<IChannel, DataListBlock> {
 public:
  /// Values above this many bytes are compressed into blocks of at most
  /// this size each when signal data are stored compressed.
  static constexpr uint64_t kSignalDataChunk = 4'000'000;
  /// Signal data of at most this many bytes are never compressed.
  static constexpr uint64_t kMinCompressSize = 100;

  Cn4Block();
  ~Cn4Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The source information, the conversion, the unit, the compositions,
  /// then the signal data blocks, this block and its comment.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  void SetParent(const MdfBlock* parent) override;
  /// Reads the fields and the blocks the channel owns: name, composition
  /// (one array, or a chain of channels), source information, conversion,
  /// signal data, unit and comment; attachment links become references
  /// through the header's block search. The next channel is not followed.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the owned blocks not yet in the file, then the block, once: a
  /// block already in the file is not written again. The data link keeps
  /// its value (`StoreSignalData` and `UpdateDataLink` set it).
  size_t Write(std::streambuf& buffer) override;
  /// Empties the signal data, then drops the cached bytes of the data
  /// blocks.
  void ClearData() override;

  // ---- IChannel -----------------------------------------------------------

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }

  /// MDF 4 keeps no display name: the setter does nothing, the getter
  /// answers an empty text.
  void DisplayName(const std::string& name) override;
  [[nodiscard]] std::string DisplayName() const override;

  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;

  /// An empty text removes the unit block; any other text replaces it.
  void Unit(const std::string& unit) override;
  /// The unit block's text; without one "s", "rad" or "m" for the sync
  /// types time, angle and distance, else the conversion's unit.
  [[nodiscard]] std::string Unit() const override;

  void Flags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }

  [[nodiscard]] bool IsUnitValid() const override;

  void Type(ChannelType type) override;
  [[nodiscard]] ChannelType Type() const override {
    return static_cast<ChannelType>(type_);
  }

  void Sync(ChannelSyncType type) override {
    sync_type_ = static_cast<uint8_t>(type);
  }
  [[nodiscard]] ChannelSyncType Sync() const override {
    return static_cast<ChannelSyncType>(sync_type_);
  }

  /// Stores the type; numbers (0 to 5) without a bit count get 32 bits,
  /// CANopen dates 56 and CANopen times 48.
  void DataType(ChannelDataType type) override;
  [[nodiscard]] ChannelDataType DataType() const override {
    return static_cast<ChannelDataType>(data_type_);
  }

  void DataBytes(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataBytes() const override;

  /// Stores the precision and marks it used.
  void Decimals(uint8_t precision) override;
  /// The precision when it is used; else 9 for 4 data bytes, 17 otherwise.
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override;

  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  void Limit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Limit() const override;
  void ExtLimit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> ExtLimit()
      const override;

  /// MDF 4 keeps no sampling rate: the setter does nothing, the getter
  /// answers 0.
  void SamplingRate(double sampling_rate) override;
  [[nodiscard]] double SamplingRate() const override;

  [[nodiscard]] ISourceInformation* SourceInformation() const override;
  ISourceInformation* CreateSourceInformation() override;

  /// The first composition that is a channel array.
  [[nodiscard]] IChannelArray* ChannelArray() const override;
  /// The channel array, created (owned by this channel) when there is none.
  IChannelArray* CreateChannelArray() override;

  [[nodiscard]] IChannelConversion* ChannelConversion() const override;
  /// The conversion, created when there is none; it is told the channel's
  /// data type on every call.
  IChannelConversion* CreateChannelConversion() override;

  using IChannel::CreateChannelComposition;
  /// A new composed channel, child of this one, appended and answered.
  IChannel* CreateChannelComposition() override;
  /// The compositions that are channels, in order (an array is skipped).
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() const override;

  /// A null pointer is ignored, an attachment already referenced is not
  /// added again; the attachment count follows the references.
  void AddAttachmentRef(const IAttachment* attachment) override;
  [[nodiscard]] std::vector<const IAttachment*> AttachmentRefs() const override;

  /// The text of a text channel (data types 6 to 9) as UTF-8 up to its
  /// first zero character. False, with an empty text, when the value's
  /// bytes do not lie inside the record or the signal data, or when they do
  /// not decode (an unpaired UTF-16 surrogate); nothing is allocated before
  /// the bounds are checked. Other data types give an empty text.
  bool GetTextValue(const std::vector<uint8_t>& record,
                    std::string& dest) const override;

  void BitCount(uint32_t bits) override;
  [[nodiscard]] uint32_t BitCount() const override { return bit_count_; }

  /// Stored in 8 bits.
  void BitOffset(uint16_t bits) override;
  [[nodiscard]] uint16_t BitOffset() const override { return bit_offset_; }

  void ByteOffset(uint32_t bytes) override;
  [[nodiscard]] uint32_t ByteOffset() const override { return byte_offset_; }

  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;

  /// The value's bytes: bit count / 8 bytes at the byte offset; the whole
  /// record of a variable-length channel group; the signal data value a
  /// variable-length channel's record points at; the part of a
  /// maximum-length field that its size channel gives. False, with an
  /// empty output, when the bytes do not lie inside the record or the
  /// signal data, or a maximum-length size exceeds the field.
  bool GetByteArrayValue(const std::vector<uint8_t>& record,
                         std::vector<uint8_t>& dest) const override;

  /// The owning group's sample buffer; null without a group.
  [[nodiscard]] std::vector<uint8_t>* SampleBuffer() const override;

  void WriteValidBit(bool valid, uint64_t array_index) override;
  [[nodiscard]] bool ReadValidBit(const std::vector<uint8_t>& record,
                                  uint64_t array_index) const override;

  /// A variable-length channel appends the text with a zero byte to its
  /// signal data and writes the value's offset into the record; any other
  /// channel writes the fixed field.
  void WriteTextValue(const std::string& value, bool valid) override;
  /// As WriteTextValue, the bytes appended without a terminating byte.
  void WriteByteArrayValue(const std::vector<uint8_t>& value,
                           bool valid) override;

  // ---- Own operations -----------------------------------------------------

  /// Link 5 (signal data, a variable-length channel group or a size
  /// channel); 0 when the block has fewer links.
  [[nodiscard]] int64_t DataLink() const;
  /// Rewrites link 5 in place.
  void UpdateDataLink(std::streambuf& buffer, int64_t position);
  /// One entry per attachment of the attachment count: link 8 + i, or 0
  /// when the block has no such link.
  [[nodiscard]] std::vector<int64_t> AttachmentLinks() const;
  /// The data group, channel group and channel links of the default X
  /// axis when flag bit 12 is set (each 0 when missing); else empty.
  [[nodiscard]] std::vector<int64_t> XAxisLinks() const;

  /// Replaces the conversion by `conversion`, which gets this channel as
  /// parent.
  void AdoptConversion(std::unique_ptr<Cc4Block> conversion);

  /// Before a write: the value is placed at `byte_offset` (bit offset 0),
  /// the signal data emptied, and the bit count made one the channel's
  /// type and data type can be written with (see the .cpp).
  void ResetForWriting(uint32_t byte_offset);

  /// Fills the signal data from the data blocks of the data link, each at
  /// the running offset ("##SD" as stored, "##DZ" inflated). Read failures
  /// and data that do not fit raise.
  void LoadSignalData(std::streambuf& buffer);
  /// Appends a value (a uint32 length, little-endian, then the bytes) to the
  /// signal data; answers the offset of its length field. A value of 4 GiB
  /// or more raises std::length_error.
  uint64_t AppendSignalData(const std::vector<uint8_t>& value);
  /// Writes the signal data as one "##SD" block, or, with `compress` and
  /// more than 100 bytes, as one "##DZ" block, or an "##HL" list of "##DZ"
  /// blocks of 4,000,000 bytes each for more than that; signal data that do
  /// not compress are written plain. Link 5 is pointed at the block (0 for
  /// empty signal data). Answers the bytes the written block reports; 0 for
  /// a maximum-length channel and a channel whose values are the records of
  /// a channel group, which have no signal data.
  uint64_t StoreSignalData(std::streambuf& buffer, bool compress);
  [[nodiscard]] const std::vector<uint8_t>& SignalData() const {
    return signal_data_;
  }

  /// The channel whose value gives the valid bytes of a maximum-length
  /// channel (the block its data link points at); null when none.
  void ReferencedChannel(const Cn4Block* channel) {
    referenced_channel_ = channel;
  }
  [[nodiscard]] const Cn4Block* ReferencedChannel() const {
    return referenced_channel_;
  }
  [[nodiscard]] const IChannel* LengthChannel() const override {
    return Type() == ChannelType::MaxLength ? referenced_channel_ : nullptr;
  }

  /// The owning channel group; null without one.
  [[nodiscard]] const Cg4Block* OwningGroup() const { return owning_group_; }
  [[nodiscard]] uint32_t InvalidBitPosition() const {
    return invalid_bit_position_;
  }
  void InvalidBitPosition(uint32_t position) {
    invalid_bit_position_ = position;
  }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }
  [[nodiscard]] uint8_t StoredPrecision() const { return precision_; }

  /// The composition: one channel array, or composed channels, in order.
  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& Compositions()
      const {
    return composition_list_;
  }
  [[nodiscard]] const Md4Block* UnitBlock() const { return unit_.get(); }

 protected:
  /// Compresses one piece of signal data into `block`; false when it did
  /// not compress.
  virtual bool CompressSignalData(Dz4Block& block,
                                  const std::vector<uint8_t>& data) const;

 private:
  bool IsVlsdSignalData() const;
  /// The bytes of a variable-length value at the offset the record holds:
  /// `first` and `size` within the signal data; false when the offset
  /// cannot be read or the value does not lie inside the signal data.
  bool LocateSignalValue(const std::vector<uint8_t>& record,
                         const uint8_t*& first, uint64_t& size) const;
  /// The value bytes a text or byte-array reader decodes: a pointer and a
  /// size inside the record or the signal data.
  bool LocateValue(const std::vector<uint8_t>& record, const uint8_t*& first,
                   uint64_t& size) const;
  /// Byte and bit of the invalidation bit of element `array_index`; false
  /// when the channel keeps no invalidation bit.
  bool InvalidBit(uint64_t array_index, uint64_t& byte, unsigned& bit) const;
  /// Appends `value` to the signal data and writes its offset into the
  /// sample buffer.
  void WriteSignalValue(const std::vector<uint8_t>& value, bool valid);
  void ReadComposition(std::streambuf& buffer);
  void ResolveAttachments();
  uint64_t StoreCompressed(std::streambuf& buffer, bool& stored);

  uint8_t type_ = 0;
  uint8_t sync_type_ = 0;
  uint8_t data_type_ = 0;
  uint8_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint32_t bit_count_ = 0;
  uint32_t flags_ = 0;
  uint32_t invalid_bit_position_ = 0;
  uint8_t precision_ = 0;
  uint16_t nof_attachments_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  double limit_min_ = 0.0;
  double limit_max_ = 0.0;
  double limit_ext_min_ = 0.0;
  double limit_ext_max_ = 0.0;

  std::string name_;
  std::unique_ptr<Si4Block> source_;
  std::unique_ptr<Cc4Block> conversion_;
  std::unique_ptr<Md4Block> unit_;
  std::vector<std::unique_ptr<MdfBlock>> composition_list_;
  std::vector<const IAttachment*> attachment_list_;
  // The default X axis; nothing sets them yet, so they are written as 0.
  const IDataGroup* default_x_dg_ = nullptr;
  const IChannelGroup* default_x_cg_ = nullptr;
  const IChannel* default_x_cn_ = nullptr;

  std::vector<uint8_t> signal_data_;
  const Cg4Block* owning_group_ = nullptr;
  const Cn4Block* referenced_channel_ = nullptr;
};

}  // namespace mdf::detail

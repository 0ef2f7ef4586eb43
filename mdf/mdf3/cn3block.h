#pragma once
// MDF 3 channel block ("CN"): one signal of a channel group's records, with
// its conversion, extension and dependency blocks and the texts of its
// comment, long name and display name. Through the channel interface it
// looks like an MDF 4 channel: the MDF 3 signal data type maps onto
// ChannelDataType, the start-bit field onto a byte and a bit offset and the
// time-channel flag onto the master channel type, so the shared value model
// reads and writes its values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"

namespace mdf::detail {

class Cc3Block;
class Cd3Block;
class Ce3Block;

class Cn3Block : public PublicBlock<IChannel, DataListBlock> {
 public:
  /// The size of a written block.
  static constexpr uint16_t kBlockSize = 228;
  /// Largest byte offset the start offset and the 16-bit additional byte
  /// offset can describe together.
  static constexpr uint32_t kMaxByteOffset = 65'535;

  Cn3Block();
  ~Cn3Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The conversion first, then this block.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Takes byte order and version from the parent and keeps a channel
  /// group parent as the owning group.
  void SetParent(const MdfBlock* parent) override;
  /// Reads the fields (the optional ones as far as the block's size word
  /// reaches), then the conversion, extension and dependency blocks and the
  /// comment, long-name and display-name texts. The next channel is not
  /// followed. Answers the bytes of the CN block itself.
  size_t Read(std::streambuf& buffer) override;
  /// Writes the long-name and display-name texts and the 228-byte block
  /// once, then the conversion and comment when they are not yet linked.
  size_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }

  // ---- IChannel -------------------------------------------------------------

  /// A name of 32 characters or more keeps its first 31 in the short-name
  /// field and is stored whole as the long name.
  void Name(const std::string& name) override;
  /// The long name when there is one, else the short name.
  [[nodiscard]] std::string Name() const override;

  void DisplayName(const std::string& name) override { display_name_ = name; }
  [[nodiscard]] std::string DisplayName() const override {
    return display_name_;
  }

  void Description(const std::string& description) override {
    description_ = description;
  }
  [[nodiscard]] std::string Description() const override {
    return description_;
  }

  /// Stored in the conversion, which is created (1:1) when there is none.
  void Unit(const std::string& unit) override;
  /// The conversion's unit; without a conversion "s" for a master channel,
  /// else empty.
  [[nodiscard]] std::string Unit() const override;
  [[nodiscard]] bool IsUnitValid() const override;

  /// Master for a time channel, else fixed length.
  void Type(ChannelType type) override;
  [[nodiscard]] ChannelType Type() const override;

  void DataType(ChannelDataType type) override;
  [[nodiscard]] ChannelDataType DataType() const override;

  /// Refuses (std::out_of_range) a size the 16-bit bit count cannot hold.
  void DataBytes(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataBytes() const override;

  [[nodiscard]] IChannelConversion* ChannelConversion() const override;
  /// The conversion, created (1:1) when there is none; it is told the
  /// channel's data type on every call.
  IChannelConversion* CreateChannelConversion() override;

  void SamplingRate(double sampling_rate) override {
    sampling_rate_ = sampling_rate;
  }
  [[nodiscard]] double SamplingRate() const override { return sampling_rate_; }

  using IChannel::Decimals;
  /// 9 for 4-byte values, else 17.
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }

  /// Refuses (std::out_of_range) a count the 16-bit field cannot hold.
  void BitCount(uint32_t bits) override;
  [[nodiscard]] uint32_t BitCount() const override { return nof_bits_; }

  /// The bit position in the record: byte part and bit part of the start
  /// offset.
  void BitOffset(uint16_t bits) override;
  /// The bit part of the start offset.
  [[nodiscard]] uint16_t BitOffset() const override;

  /// Offsets below 8192 go into the start offset, the rest into the
  /// additional byte offset; bit part 0. An offset above 65,535 cannot be
  /// stored and is refused (std::out_of_range).
  void ByteOffset(uint32_t bytes) override;
  [[nodiscard]] uint32_t ByteOffset() const override;

  using IChannel::CreateChannelComposition;
  /// MDF 3 channels have no compositions: null.
  IChannel* CreateChannelComposition() override { return nullptr; }
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() const override {
    return {};
  }

  /// The nearest channel group up the parent chain; null without one.
  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;
  /// The owning group's sample buffer. A channel without a channel group
  /// has none: asking for it raises std::runtime_error, so that the value
  /// writers refuse instead of writing nowhere.
  [[nodiscard]] std::vector<uint8_t>* SampleBuffer() const override;

  // ---- Own fields -----------------------------------------------------------

  /// Takes ownership of `conversion` (which gets this channel as parent)
  /// and destroys the previous one.
  void SetConversion(std::unique_ptr<Cc3Block> conversion);

  [[nodiscard]] uint16_t Mdf3ChannelType() const { return channel_type_; }
  [[nodiscard]] const std::string& ShortName() const { return short_name_; }
  [[nodiscard]] const std::string& LongName() const { return long_name_; }
  [[nodiscard]] uint16_t StartOffset() const { return start_offset_; }
  [[nodiscard]] uint16_t SignalDataType() const { return signal_type_; }
  [[nodiscard]] uint16_t AdditionalByteOffset() const {
    return additional_byte_offset_;
  }
  [[nodiscard]] bool IsRangeValid() const { return range_valid_; }
  [[nodiscard]] double RangeMin() const { return min_; }
  [[nodiscard]] double RangeMax() const { return max_; }
  [[nodiscard]] const Cc3Block* Conversion() const { return conversion_.get(); }
  [[nodiscard]] const Ce3Block* Extension() const { return extension_.get(); }
  [[nodiscard]] const Cd3Block* Dependency() const { return dependency_.get(); }

  /// A string sample as UTF-8 by the rule of every MDF 3 text: valid
  /// UTF-8 is kept, anything else is taken as Latin-1.
  bool GetTextValue(const std::vector<uint8_t>& record,
                    std::string& dest) const override;

 private:
  /// The conversion, created when there is none, with its type set.
  void SetConversionType(ConversionType type);

  uint16_t channel_type_ = 0;
  std::string short_name_;
  std::string description_;
  uint16_t start_offset_ = 0;
  uint16_t nof_bits_ = 0;
  uint16_t signal_type_ = 0;
  bool range_valid_ = false;
  double min_ = 0.0;
  double max_ = 0.0;
  double sampling_rate_ = 0.0;
  uint16_t additional_byte_offset_ = 0;
  std::string comment_;
  std::string long_name_;
  std::string display_name_;
  std::unique_ptr<Cc3Block> conversion_;
  std::unique_ptr<Ce3Block> extension_;
  std::unique_ptr<Cd3Block> dependency_;
  const IChannelGroup* channel_group_ = nullptr;
};

}  // namespace mdf::detail

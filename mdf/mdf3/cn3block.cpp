/*
 * Maps an MDF 3 CN block onto the channel interface, and reads and writes it in the MDF 3 layout.
 * Read takes the fixed fields, then the optional fields as far as the block's size word reaches,
 * then the linked conversion, extension, dependency and text blocks. Write emits the long-name and
 * display-name texts first, so that their positions can go into the block. The conversion and
 * comment are appended later and linked in place. The setters keep the 16-bit start-offset,
 * bit-count and signal-type fields consistent with the requested data type and offsets. After any
 * layout change they call InvalidateValueLayout.
 */
#include "mdf3/cn3block.h"

#include <algorithm>

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "mdf/ichannelgroup.h"
#include "mdf/mdfhelper.h"
#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3/cg3block.h"
#include "mdf3/tx3block.h"

namespace mdf::detail {

namespace {

// Indices into the link list. Index 0 is the next channel and indices 1 to 4 are the five links
// read as a group. Indices 5 and 6 exist only when Read pushed them from the optional long-name
// and display-name fields.
constexpr size_t kNofLinks = 5;
constexpr size_t kConversionLink = 1;
constexpr size_t kExtensionLink = 2;
constexpr size_t kDependencyLink = 3;
constexpr size_t kCommentLink = 4;
constexpr size_t kLongNameLink = 5;
constexpr size_t kDisplayNameLink = 6;
// Header, links and the fields every CN block holds (up to the sampling
// rate); the long-name link, display-name link and additional byte offset
// follow when the size word reaches them.
constexpr uint64_t kFixedSize = 218;
// Widths of the fixed-width short-name and description text fields.
constexpr size_t kShortNameSize = 32;
constexpr size_t kDescriptionSize = 128;
// Byte offsets below this go into the start offset (in bits, 16-bit).
constexpr uint32_t kStartOffsetBytes = 8192;
// The bit count is a 16-bit field, so 65,535 bits caps both BitCount and DataBytes; DataBytes
// allows at most 65,535 / 8 = 8,191 bytes.
constexpr uint32_t kMaxBitCount = std::numeric_limits<uint16_t>::max();

// MDF 3 signal data types.
constexpr uint16_t kUnsigned = 0;
constexpr uint16_t kSigned = 1;
constexpr uint16_t kFloat = 2;
constexpr uint16_t kDouble = 3;
constexpr uint16_t kString = 7;
constexpr uint16_t kByteArray = 8;
constexpr uint16_t kUnsignedBe = 9;
constexpr uint16_t kSignedBe = 10;
constexpr uint16_t kFloatBe = 11;
constexpr uint16_t kDoubleBe = 12;
constexpr uint16_t kUnsignedLe = 13;
constexpr uint16_t kSignedLe = 14;
constexpr uint16_t kFloatLe = 15;
constexpr uint16_t kDoubleLe = 16;

// Indexed by the MDF 3 signal data type code 0 to 16.
constexpr std::array<const char*, 17> kSignalTypeNames = {"Unsigned Integer",
                                                          "Signed Integer",
                                                          "Float",
                                                          "Double",
                                                          "VAX F Float",
                                                          "VAX G Float",
                                                          "VAX D Float",
                                                          "String",
                                                          "Byte Array",
                                                          "Unsigned Integer BE",
                                                          "Signed Integer BE",
                                                          "Float BE",
                                                          "Double BE",
                                                          "Unsigned Integer LE",
                                                          "Signed Integer LE",
                                                          "Float LE",
                                                          "Double LE"};

// A code of 17 or above has no entry and is shown as "Unknown Type".
std::string SignalTypeName(uint16_t type) {
  return type < kSignalTypeNames.size() ? kSignalTypeNames[type]
                                        : "Unknown Type";
}

std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

std::string Number(double value, uint8_t decimals = 6) {
  return FormatDouble(value, decimals);
}

// Writes `text` as a TX block with `owner` as parent; answers its position
// (0 for an empty text).
uint32_t WriteText(std::streambuf& buffer, const MdfBlock& owner,
                   const std::string& text) {
  // An empty text writes nothing and answers 0, which leaves the caller's link or field at 0.
  if (text.empty()) {
    return 0;
  }
  Tx3Block block(text);
  block.SetParent(&owner);
  block.Write(buffer);
  // The check runs after the TX block is already in the stream, because its position is known only
  // once it has been written.
  if (block.FilePosition() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error(
        "Invalid number of bytes written. An MDF 3 link cannot hold the "
        "position " +
        std::to_string(block.FilePosition()));
  }
  return static_cast<uint32_t>(block.FilePosition());
}

// Called before a block or link refers to the text; for the long and display names, that is before
// anything of the channel is written.
void RequireTextSize(const std::string& text, const char* what) {
  if (text.size() > Tx3Block::kMaxTextSize) {
    throw std::runtime_error("Invalid number of bytes written. A CN block " +
                             std::string(what) + " cannot hold " +
                             std::to_string(text.size()) + " bytes");
  }
}

}  // namespace

Cn3Block::Cn3Block() = default;

Cn3Block::~Cn3Block() = default;

void Cn3Block::SetParent(const MdfBlock* parent) {
  // A parent that is not a Cg3Block leaves channel_group_ null. SampleBuffer then raises instead
  // of handing out a buffer.
  MdfBlock::SetParent(parent);
  // Only an MDF 3 channel group lays out MDF 3 records.
  channel_group_ = dynamic_cast<const Cg3Block*>(parent);
}

const MdfBlock* Cn3Block::FindBlock(int64_t file_position) const {
  // The conversion is searched before DataListBlock::FindBlock, so a position inside the
  // conversion answers the conversion.
  if (conversion_) {
    if (const MdfBlock* found = conversion_->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return DataListBlock::FindBlock(file_position);
}

// ---- Reading ----------------------------------------------------------------

size_t Cn3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"CN"});
  bytes += ReadLinks3(buffer, kNofLinks);
  RequireLength(kFixedSize);
  bytes += ReadNumber(buffer, channel_type_);
  bytes += ReadMdf3Text(buffer, short_name_, kShortNameSize);
  bytes += ReadMdf3Text(buffer, description_, kDescriptionSize);
  bytes += ReadNumber(buffer, start_offset_);
  bytes += ReadNumber(buffer, nof_bits_);
  bytes += ReadNumber(buffer, signal_type_);
  bytes += ReadBool(buffer, range_valid_);
  bytes += ReadNumber(buffer, min_);
  bytes += ReadNumber(buffer, max_);
  bytes += ReadNumber(buffer, sampling_rate_);

  // Fields added in later versions: each is read whole when it begins
  // inside the size word; bytes beyond the known fields are skipped.
  additional_byte_offset_ = 0;
  // Each optional field is read only while the bytes so far are below the size word. A 218-byte
  // block stops after the sampling rate, pushes no link and keeps the additional byte offset at 0.
  // A 228-byte block reads all three fields: 218 + 4 + 4 + 2 = 228.
  if (bytes < block_size_) {
    uint32_t link = 0;
    bytes += ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  if (bytes < block_size_) {
    uint32_t link = 0;
    bytes += ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  if (bytes < block_size_) {
    bytes += ReadNumber(buffer, additional_byte_offset_);
  }
  if (bytes < block_size_) {
    // Bytes beyond the known fields are skipped so that the byte count still equals the block
    // size.
    bytes += static_cast<size_t>(SkipBytes(buffer, block_size_ - bytes));
  }
  // Called once here because the fields just read change the layout, and again after the
  // conversion because a byte array's data type depends on the conversion read below.
  InvalidateValueLayout();

  conversion_ =
      ReadChild<Cc3Block>(buffer, Link(kConversionLink), LinkKind::kShared);
  if (conversion_) {
    // The range lookups need to know integer from float channels; a byte
    // array's data type depends on the conversion, so it is asked now.
    conversion_->SetChannelDataType(static_cast<uint8_t>(DataType()));
  }
  extension_ =
      ReadChild<Ce3Block>(buffer, Link(kExtensionLink), LinkKind::kShared);
  dependency_ =
      ReadChild<Cd3Block>(buffer, Link(kDependencyLink), LinkKind::kShared);
  comment_ = ReadTx3Text(buffer, kCommentLink);
  long_name_ = ReadTx3Text(buffer, kLongNameLink);
  display_name_ = ReadTx3Text(buffer, kDisplayNameLink);
  InvalidateValueLayout();
  return bytes;
}

// ---- Writing ----------------------------------------------------------------

size_t Cn3Block::Write(std::streambuf& buffer) {
  // A block already in the file answers its stored size and only appends what is not yet linked.
  size_t bytes = block_size_;
  if (file_position_ <= 0) {
    RequireTextSize(long_name_, "long name");
    RequireTextSize(display_name_, "display name");
    block_type_ = "CN";
    block_size_ = kBlockSize;
    block_length_ = kBlockSize;
    // Only the five grouped links are written. The long-name and display-name positions go into
    // the fields written below, so their text blocks are written before MdfBlock::Write.
    link_list_.resize(kNofLinks, 0);
    const uint32_t long_name = WriteText(buffer, *this, long_name_);
    const uint32_t display_name = WriteText(buffer, *this, display_name_);

    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, channel_type_);
    bytes += WriteFixedText(buffer, short_name_, kShortNameSize);
    bytes += WriteFixedText(buffer, description_, kDescriptionSize);
    bytes += WriteNumber(buffer, start_offset_);
    bytes += WriteNumber(buffer, nof_bits_);
    bytes += WriteNumber(buffer, signal_type_);
    bytes += WriteBool(buffer, range_valid_);
    bytes += WriteNumber(buffer, min_);
    bytes += WriteNumber(buffer, max_);
    bytes += WriteNumber(buffer, sampling_rate_);
    bytes += WriteNumber(buffer, long_name);
    bytes += WriteNumber(buffer, display_name);
    bytes += WriteNumber(buffer, additional_byte_offset_);
  }

  // Children that are not linked yet (a conversion created after the first
  // write). Extension and dependency blocks exist only when read from the
  // file, so they are always linked already.
  if (conversion_ && Link(kConversionLink) <= 0) {
    // The conversion is written after the block, so its position is put into link 1 by UpdateLink,
    // which rewrites the block in place.
    conversion_->Write(buffer);
    UpdateLink(buffer, kConversionLink, conversion_->FilePosition());
  }
  // The size check runs only when the comment is about to be written, so an oversized comment is
  // refused before its TX block is written.
  if (!comment_.empty() && Link(kCommentLink) <= 0) {
    RequireTextSize(comment_, "comment");
    UpdateLink(buffer, kCommentLink, WriteText(buffer, *this, comment_));
  }
  return bytes;
}

// ---- IChannel ---------------------------------------------------------------

void Cn3Block::Name(const std::string& name) {
  // The short name keeps one byte less than its 32-byte field. A 40-character name stores 31
  // characters as the short name and all 40 as the long name.
  if (name.size() >= kShortNameSize) {
    short_name_ = name.substr(0, kShortNameSize - 1);
    long_name_ = name;
  } else {
    short_name_ = name;
    long_name_.clear();
  }
}

std::string Cn3Block::Name() const {
  return long_name_.empty() ? short_name_ : long_name_;
}

void Cn3Block::Unit(const std::string& unit) {
  // Without a conversion there is nowhere to keep the unit, so a 1:1 conversion is created first.
  if (!conversion_) {
    CreateChannelConversion();
    conversion_->Type(ConversionType::NoConversion);
  }
  conversion_->Unit(unit);
}

bool Cn3Block::GetTextValue(const std::vector<uint8_t>& record,
                            std::string& dest) const {
  // The value reader takes single-byte texts as Latin-1; bytes that form
  // valid UTF-8 are handed back as they are stored.
  const bool valid = IChannel::GetTextValue(record, dest);
  // Pure ASCII and non-string channels keep the value reader's result unchanged.
  if (DataType() != ChannelDataType::StringAscii ||
      std::all_of(dest.begin(), dest.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    return valid;
  }
  // This reverses the Latin-1 to UTF-8 step. Stored bytes C3 A9 come back from the reader as C3 83
  // C2 A9. The pair C3 83 gives ((0xC3 & 3) << 6) | (0x83 & 0x3F) = 0xC3, and C2 A9 gives 0x80 |
  // 0x29 = 0xA9, which restores C3 A9.
  std::string stored;
  stored.reserve(dest.size());
  for (size_t index = 0; index < dest.size(); ++index) {
    const auto lead = static_cast<unsigned char>(dest[index]);
    // A lone high byte at the end has no continuation byte and is copied as it is.
    if (lead < 0x80 || index + 1 >= dest.size()) {
      stored.push_back(static_cast<char>(lead));
      continue;
    }
    // A Latin-1 byte from 0x80 on became two bytes: 110000xx 10xxxxxx.
    const auto next = static_cast<unsigned char>(dest[++index]);
    stored.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
  }
  // Only a result that is valid UTF-8 replaces dest; otherwise the Latin-1 reading stays.
  if (IsUtf8(stored)) {
    dest = std::move(stored);
  }
  return valid;
}

std::string Cn3Block::Unit() const {
  if (conversion_) {
    return conversion_->Unit();
  }
  // A master channel without a conversion reports seconds, and any other channel reports an empty
  // unit.
  return Type() == ChannelType::Master ? "s" : std::string();
}

bool Cn3Block::IsUnitValid() const {
  return conversion_ != nullptr || Type() == ChannelType::Master;
}

void Cn3Block::Type(ChannelType type) {
  channel_type_ = type == ChannelType::Master ? 1 : 0;
  InvalidateValueLayout();
}

ChannelType Cn3Block::Type() const {
  return channel_type_ == 1 ? ChannelType::Master : ChannelType::FixedLength;
}

ChannelDataType Cn3Block::DataType() const {
  // Codes 0 to 6 follow the byte order of the file. Codes 9 to 16 name their byte order
  // explicitly.
  const bool big_endian = IsBigEndian();
  switch (signal_type_) {
    case kUnsigned:
      return big_endian ? ChannelDataType::UnsignedIntegerBe
                        : ChannelDataType::UnsignedIntegerLe;
    case kSigned:
      return big_endian ? ChannelDataType::SignedIntegerBe
                        : ChannelDataType::SignedIntegerLe;
    case kFloat:
    case kDouble:
    case 4:  // VAX F, G and D floats are read as IEEE numbers
    case 5:
    case 6:
      return big_endian ? ChannelDataType::FloatBe : ChannelDataType::FloatLe;
    case kString:
      return ChannelDataType::StringAscii;
    case kByteArray:
      // A byte array is a CANopen date or time only when its conversion says so, so the conversion
      // must be set before the type can be known.
      if (conversion_ && conversion_->Type() == ConversionType::Date) {
        return ChannelDataType::CanOpenDate;
      }
      if (conversion_ && conversion_->Type() == ConversionType::Time) {
        return ChannelDataType::CanOpenTime;
      }
      return ChannelDataType::ByteArray;
    case kUnsignedBe:
      return ChannelDataType::UnsignedIntegerBe;
    case kSignedBe:
      return ChannelDataType::SignedIntegerBe;
    case kFloatBe:
    case kDoubleBe:
      return ChannelDataType::FloatBe;
    case kUnsignedLe:
      return ChannelDataType::UnsignedIntegerLe;
    case kSignedLe:
      return ChannelDataType::SignedIntegerLe;
    case kFloatLe:
    case kDoubleLe:
      return ChannelDataType::FloatLe;
    default:  // not defined by the format: read as unsigned
      return big_endian ? ChannelDataType::UnsignedIntegerBe
                        : ChannelDataType::UnsignedIntegerLe;
  }
}

void Cn3Block::DataType(ChannelDataType type) {
  // For a big-endian file, a requested little-endian type needs the explicit LE code, and a
  // big-endian type uses the plain code. For example, FloatLe on an 8-byte big-endian channel
  // becomes 16 and FloatBe becomes 3.
  const bool big_endian = IsBigEndian();
  // The current size decides float or double, so a size set after this call adjusts the code
  // through DataBytes.
  const bool eight_bytes = DataBytes() == 8;
  bool size_rule = true;  // a channel without size gets 4 bytes
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
      signal_type_ = big_endian ? kUnsignedLe : kUnsigned;
      break;
    case ChannelDataType::UnsignedIntegerBe:
      signal_type_ = big_endian ? kUnsigned : kUnsignedBe;
      break;
    case ChannelDataType::SignedIntegerLe:
      signal_type_ = big_endian ? kSignedLe : kSigned;
      break;
    case ChannelDataType::SignedIntegerBe:
      signal_type_ = big_endian ? kSigned : kSignedBe;
      break;
    case ChannelDataType::FloatLe:
      if (big_endian) {
        signal_type_ = eight_bytes ? kDoubleLe : kFloatLe;
      } else {
        signal_type_ = eight_bytes ? kDouble : kFloat;
      }
      break;
    case ChannelDataType::FloatBe:
      if (big_endian) {
        signal_type_ = eight_bytes ? kDouble : kFloat;
      } else {
        signal_type_ = eight_bytes ? kDoubleBe : kFloatBe;
      }
      break;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
      signal_type_ = kString;
      break;
    // A byte array of unknown size defaults to 6 bytes and a CANopen date to 7. Neither gets the
    // 4-byte default below.
    case ChannelDataType::ByteArray:
      signal_type_ = kByteArray;
      size_rule = false;
      if (DataBytes() == 0) {
        DataBytes(6);
      }
      break;
    case ChannelDataType::CanOpenDate:
      signal_type_ = kByteArray;
      size_rule = false;
      DataBytes(7);
      SetConversionType(ConversionType::Date);
      break;
    case ChannelDataType::CanOpenTime:
      signal_type_ = kByteArray;
      size_rule = false;
      DataBytes(6);
      SetConversionType(ConversionType::Time);
      break;
    default:
      signal_type_ = kUnsigned;
      break;
  }
  // Applies only to numeric and string types: a channel without a size gets 4 bytes.
  if (size_rule && DataBytes() == 0) {
    DataBytes(4);
  }
  // The conversion is told the data type again because its range lookups depend on it.
  if (conversion_) {
    conversion_->SetChannelDataType(static_cast<uint8_t>(DataType()));
  }
  InvalidateValueLayout();
}

void Cn3Block::SetConversionType(ConversionType type) {
  if (!conversion_) {
    CreateChannelConversion();
  }
  conversion_->Type(type);
}

void Cn3Block::DataBytes(uint64_t nof_bytes) {
  // Refuses more than 8,191 bytes before any field changes.
  if (nof_bytes > kMaxBitCount / 8) {
    throw std::out_of_range("An MDF 3 channel cannot hold " +
                            std::to_string(nof_bytes) + " bytes");
  }
  nof_bits_ = static_cast<uint16_t>(8 * nof_bytes);
  // The codes are ordered so that adding 1 turns a float into a double: 2 becomes 3, 11 becomes 12
  // and 15 becomes 16.
  if (nof_bytes == 8) {
    // A float of 8 bytes is a double.
    if (signal_type_ == kFloat || signal_type_ == kFloatBe ||
        signal_type_ == kFloatLe) {
      ++signal_type_;
    }
  }
  InvalidateValueLayout();
}

uint64_t Cn3Block::DataBytes() const {
  // Rounds a partial byte up, so 12 bits give 2 bytes.
  return nof_bits_ / 8 + (nof_bits_ % 8 != 0 ? 1 : 0);
}

IChannelConversion* Cn3Block::ChannelConversion() const {
  return conversion_.get();
}

IChannelConversion* Cn3Block::CreateChannelConversion() {
  if (!conversion_) {
    conversion_ = std::make_unique<Cc3Block>();
    conversion_->SetParent(this);
  }
  // The data type is passed on every call, even when the conversion already existed.
  conversion_->SetChannelDataType(static_cast<uint8_t>(DataType()));
  InvalidateValueLayout();
  return conversion_.get();
}

void Cn3Block::SetConversion(std::unique_ptr<Cc3Block> conversion) {
  conversion_ = std::move(conversion);
  if (conversion_) {
    conversion_->SetParent(this);
    conversion_->SetChannelDataType(static_cast<uint8_t>(DataType()));
  }
  InvalidateValueLayout();
}

uint8_t Cn3Block::Decimals() const { return DataBytes() == 4 ? 9 : 17; }

void Cn3Block::BitCount(uint32_t bits) {
  if (bits > kMaxBitCount) {
    throw std::out_of_range("An MDF 3 channel cannot hold " +
                            std::to_string(bits) + " bits");
  }
  nof_bits_ = static_cast<uint16_t>(bits);
  InvalidateValueLayout();
}

void Cn3Block::BitOffset(uint16_t bits) {
  // The whole start offset is replaced, so this also moves the byte part. The getter answers only
  // the bit part.
  start_offset_ = bits;
  InvalidateValueLayout();
}

uint16_t Cn3Block::BitOffset() const { return start_offset_ % 8; }

void Cn3Block::ByteOffset(uint32_t bytes) {
  // The offset is refused before any field changes.
  if (bytes > kMaxByteOffset) {
    throw std::out_of_range("An MDF 3 channel cannot start at byte " +
                            std::to_string(bytes) +
                            ". Maximum: " + std::to_string(kMaxByteOffset));
  }
  // The start offset keeps the remainder below 8,192 bytes and the additional byte offset keeps
  // the rest. For 10,000 bytes, 1,808 bytes go into the start offset (14,464 bits) and 8,192 into
  // the additional offset. The bit part becomes 0.
  const uint32_t in_start = bytes % kStartOffsetBytes;
  start_offset_ = static_cast<uint16_t>(8 * in_start);
  additional_byte_offset_ = static_cast<uint16_t>(bytes - in_start);
  InvalidateValueLayout();
}

uint32_t Cn3Block::ByteOffset() const {
  // The byte part of the start offset plus the additional byte offset; for the example above,
  // 1,808 + 8,192 = 10,000.
  return uint32_t{start_offset_} / 8 + additional_byte_offset_;
}

const IChannelGroup* Cn3Block::ChannelGroup() const {
  // Searches up the parent chain, so it can differ from channel_group_, which is set only when the
  // direct parent is a Cg3Block.
  return dynamic_cast<const IChannelGroup*>(FindChannelGroup());
}

std::vector<uint8_t>* Cn3Block::SampleBuffer() const {
  if (channel_group_ == nullptr) {
    throw std::runtime_error("The channel " + Name() +
                             " has no channel group and no sample buffer");
  }
  return &channel_group_->SampleBuffer();
}

// ---- Listing ----------------------------------------------------------------

void Cn3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next CN", LinkText(Link(0)), "Link to next channel",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Conversion CC", LinkText(Link(kConversionLink)),
                    "Link to channel conversion", PropertyRowType::LinkRow);
  AppendPropertyRow(
      dest, "Source Dependency CE", LinkText(Link(kExtensionLink)),
      "Link to source dependency block", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Dependency CD", LinkText(Link(kDependencyLink)),
                    "Link to dependency", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment TX", LinkText(Link(kCommentLink)), comment_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  // Any nonzero channel type field is listed as a time channel.
  AppendPropertyRow(dest, "Channel Type",
                    channel_type_ != 0 ? "Time channel" : "Data channel");
  AppendPropertyRow(dest, "Short Name", short_name_);
  AppendPropertyRow(dest, "Description", description_);
  AppendPropertyRow(dest, "Start Offset [bits]", std::to_string(start_offset_));
  AppendPropertyRow(dest, "Number of bits", std::to_string(nof_bits_));
  AppendPropertyRow(dest, "Signal Data Type", std::to_string(signal_type_),
                    SignalTypeName(signal_type_));
  AppendPropertyRow(dest, "Range Valid", range_valid_ ? "True" : "False");
  AppendPropertyRow(dest, "Min Range", Number(min_));
  AppendPropertyRow(dest, "Max Range", Number(max_));
  AppendPropertyRow(dest, "Sampling Rate [s]", Number(sampling_rate_, 3));
  AppendPropertyRow(dest, "Long Nane", long_name_);
  AppendPropertyRow(dest, "Display Nane", display_name_);
  AppendPropertyRow(dest, "Byte Offset",
                    std::to_string(additional_byte_offset_));
}

}  // namespace mdf::detail

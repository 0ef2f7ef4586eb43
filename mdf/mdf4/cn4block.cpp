/*
 * Implements the MDF 4 channel block: reading its fixed fields and links, its composition (one
 * array or a chain of channels), source, conversion, unit, comment and attachments; writing all of
 * it once; and reading and writing the channel's value in a record and its signal data. The owning
 * channel group, set through SetParent, is shared state: the invalidation bit lies after that
 * group's data bytes, and values are written into that group's sample buffer. A writer calls
 * ResetForWriting to fix the channel's layout before any value is written, and StoreSignalData
 * after the records. Signal data are a byte buffer of values, each preceded by a 4-byte
 * little-endian length. They are stored as one SD block, one DZ block, or an HL over a DL of DZ
 * chunks.
 */
#include "mdf4/cn4block.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include "datablock.h"
#include "mdf/bitfield.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "mdf/mdfhelper.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hd4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/md4block.h"
#include "mdf4/sd4block.h"
#include "mdf4/si4block.h"

namespace mdf::detail {

namespace {

// Channel type, sync type, data type, bit offset, byte offset, bit count,
// flags, invalidation bit position, precision, reserved byte, attachment
// count and six doubles.
constexpr uint64_t kDataBytes = 72;
// Links 0 to 7 are next channel, composition, name, source, conversion, signal data, unit and
// comment, as ListProperties shows. The attachment links follow them, then three default X axis
// links.
constexpr size_t kFixedLinks = 8;
constexpr size_t kDataLinkIndex = 5;
constexpr size_t kUnitLinkIndex = 6;
constexpr size_t kCommentLinkIndex = 7;
// AppendSignalData writes this length field, and LocateSignalValue checks it before it reads a
// value.
constexpr uint64_t kLengthField = 4;  // uint32 before each signal data value

// Channel type codes, at the indexes ChannelTypeText names them: VLSD, Master, Virtual Master,
// MLSD and Virtual Data.
constexpr uint8_t kTypeVlsd = 1;
constexpr uint8_t kTypeMaster = 2;
constexpr uint8_t kTypeVirtualMaster = 3;
constexpr uint8_t kTypeMaxLength = 5;
constexpr uint8_t kTypeVirtualData = 6;

/// A channel array whose composition may hold channels: the array class
/// reads a chain of composed channels only when it is told how to make one.
class ChannelArrayBlock : public Ca4Block {
 protected:
  // Without this override the array could not build channels for the composed channel chain it
  // reads.
  [[nodiscard]] std::unique_ptr<MdfBlock> CreateCompositionChannel()
      const override {
    return std::make_unique<Cn4Block>();
  }
  // A nested array is made of the same subclass, so its composition can hold channels as well.
  [[nodiscard]] std::unique_ptr<Ca4Block> CreateNestedArray() const override {
    return std::make_unique<ChannelArrayBlock>();
  }
};

// An attachment link resolves to the attachment block's public view; a
// block of another class gives no reference.
const IAttachment* AttachmentView(const MdfBlock* block) {
  // The cast gives null for a block of another class, so AttachmentView never answers a view of
  // the wrong type.
  return dynamic_cast<const At4Block*>(block);
}
// Gives 0 for a missing attachment, so Write stores a zero link for it.
int64_t AttachmentPosition(const IAttachment* attachment) {
  return attachment != nullptr ? attachment->FilePosition() : 0;
}

int64_t PositionOf(const IBlock* block) {
  return block != nullptr ? block->FilePosition() : 0;
}

std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

// The caller must make four bytes readable. For example, the bytes 05 00 00 00 give 5.
uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

// These are the four string types in DataTypeText: ASCII, UTF-8, UTF-16 LE and UTF-16 BE.
bool IsTextType(uint8_t data_type) { return data_type >= 6 && data_type <= 9; }

/// Decodes text bytes of data type 6 to 9 into UTF-8, up to the first zero
/// byte (zero unit for UTF-16). False on an unpaired UTF-16 surrogate.
bool DecodeText(uint8_t data_type, const uint8_t* bytes, uint64_t size,
                std::string& dest) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  const auto length = static_cast<size_t>(size);
  switch (data_type) {
    case 6:
    case 7: {
      // memchr is called only for a non-empty buffer. For example, the bytes "AB\0C" give used 2,
      // so only "AB" is kept.
      const void* zero = length > 0 ? std::memchr(chars, 0, length) : nullptr;
      const size_t used =
          zero != nullptr
              ? static_cast<size_t>(static_cast<const char*>(zero) - chars)
              : length;
      if (data_type == 6) {
        // Type 6 bytes are passed through Latin1ToUtf8. UTF-8 bytes are copied as they are.
        dest = Latin1ToUtf8(std::string_view(chars, used));
      } else {
        dest.assign(chars, used);
      }
      return true;
    }
    case 8:
    case 9: {
      const bool little_endian = data_type == 8;
      // An odd trailing byte is dropped: a size of 5 gives 2 units.
      const size_t nof_units = length / 2;
      std::wstring units;
      for (size_t index = 0; index < nof_units; ++index) {
        const uint8_t first = bytes[2 * index];
        const uint8_t second = bytes[2 * index + 1];
        // The bytes 41 00 give unit 0x0041 for little-endian and 0x4100 for big-endian.
        const auto unit = static_cast<wchar_t>(
            little_endian ? (first | (second << 8)) : ((first << 8) | second));
        if (unit == 0) {
          break;
        }
        units.push_back(unit);
      }
      // An unpaired surrogate makes Utf16ToUtf8 throw range_error. The caller then sees false and
      // an empty text.
      try {
        dest = Utf16ToUtf8(units);
      } catch (const std::range_error&) {
        dest.clear();
        return false;
      }
      return true;
    }
    // Non-text types leave dest unchanged and still report success.
    default:
      return true;
  }
}

}  // namespace

// ---- Display texts ------------------------------------------------------

std::string ChannelTypeText(uint8_t type) {
  // The type indexes the table, and any code past the end gives "Unknown". For example, 7 is
  // Unknown.
  static const char* const kTexts[] = {
      "Fixed",           "VLSD", "Master",      "Virtual Master",
      "Synchronization", "MLSD", "Virtual Data"};
  return type < std::size(kTexts) ? kTexts[type] : "Unknown";
}

// The codes follow the synchronization types, so 1 is Time. Unit() uses the same codes to choose
// its fallback units.
std::string SyncTypeText(uint8_t type) {
  static const char* const kTexts[] = {"None", "Time", "Angle", "Distance",
                                       "Index"};
  return type < std::size(kTexts) ? kTexts[type] : "Unknown";
}

// Codes 15 and above have no entry here and are shown as "Unknown", although ResetForWriting gives
// codes 15 and 16 a size.
std::string DataTypeText(uint8_t type) {
  static const char* const kTexts[] = {"Unsigned Integer (LE)",
                                       "Unsigned Integer (BE)",
                                       "Signed Integer (LE)",
                                       "Signed Integer (BE)",
                                       "Float (LE)",
                                       "Float (BE)",
                                       "String ASCII",
                                       "String UTF-8",
                                       "String UTF-16 (LE)",
                                       "String UTF-16 (BE)",
                                       "Byte Array",
                                       "MIME Sample",
                                       "MIME Stream",
                                       "CAN Open Date",
                                       "CAN Open Time"};
  return type < std::size(kTexts) ? kTexts[type] : "Unknown";
}

// The flag word is named bit by bit through BitNamesText, in the table's order.
std::string ChannelFlagText(uint32_t flags) {
  static const char* const kTexts[] = {
      "All Invalid", "Invalid",    "Decimal",     "Range",        "Limit",
      "Extended",    "Discrete",   "Calibration", "Calculated",   "Virtual",
      "Bus Event",   "Monotonous", "Default X",   "Signal Event", "VLSD"};
  return BitNamesText(flags, kTexts);
}

// ---- Construction -------------------------------------------------------

Cn4Block::Cn4Block() { block_type_ = "##CN"; }

Cn4Block::~Cn4Block() = default;

// ---- Block operations ---------------------------------------------------

void Cn4Block::SetParent(const MdfBlock* parent) {
  MdfBlock::SetParent(parent);
  if (parent == nullptr) {
    return;
  }
  const std::string type = parent->BlockType();
  if (type == "CG") {
    owning_group_ = dynamic_cast<const Cg4Block*>(parent);
  } else if (type == "CN") {
    const auto* channel = dynamic_cast<const Cn4Block*>(parent);
    owning_group_ = channel != nullptr ? channel->owning_group_ : nullptr;
  } else if (const auto* group =
                 dynamic_cast<const Cg4Block*>(parent->FindChannelGroup());
             group != nullptr) {
    // A channel of an array's composition belongs to the array's group.
    owning_group_ = group;
  }
}

// Search order is source, conversion and unit, then each composition subtree, then the base
// search. The first match wins.
const MdfBlock* Cn4Block::FindBlock(int64_t file_position) const {
  const MdfBlock* children[] = {source_.get(), conversion_.get(), unit_.get()};
  for (const MdfBlock* child : children) {
    if (child == nullptr) {
      continue;
    }
    if (const MdfBlock* found = child->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  for (const auto& composition : composition_list_) {
    if (!composition) {
      continue;
    }
    if (const MdfBlock* found = composition->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return DataListBlock::FindBlock(file_position);
}

// RequireLinks and RequireLength refuse a block too short for the 8 fixed links and the 72 data
// bytes before any field is read.
size_t Cn4Block::Read(std::streambuf& buffer) {
  const size_t header = ReadHeader4(buffer, {"##CN"});
  RequireLinks(kFixedLinks);
  RequireLength(header + kDataBytes);
  // The fields are read in file order: four single bytes, four 32-bit numbers, two single bytes,
  // one 16-bit number and six doubles. That is 4 + 16 + 2 + 2 + 48 = 72 bytes, which is
  // kDataBytes.
  ReadNumber(buffer, type_);
  ReadNumber(buffer, sync_type_);
  ReadNumber(buffer, data_type_);
  ReadNumber(buffer, bit_offset_);
  ReadNumber(buffer, byte_offset_);
  ReadNumber(buffer, bit_count_);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, invalid_bit_position_);
  ReadNumber(buffer, precision_);
  uint8_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, nof_attachments_);
  ReadNumber(buffer, range_min_);
  ReadNumber(buffer, range_max_);
  ReadNumber(buffer, limit_min_);
  ReadNumber(buffer, limit_max_);
  ReadNumber(buffer, limit_ext_min_);
  ReadNumber(buffer, limit_ext_max_);
  // Type, offsets and bit count were just replaced, so any value layout derived from the old ones
  // is invalidated.
  InvalidateValueLayout();

  name_ = ReadTx4Text(buffer, 2);
  ReadComposition(buffer);
  if (const int64_t link = Link(3); link > 0) {
    auto source = std::make_unique<Si4Block>();
    ReadChild(buffer, link, *source, LinkKind::kShared);
    source_ = std::move(source);
  }
  if (const int64_t link = Link(4); link > 0) {
    auto conversion = std::make_unique<Cc4Block>();
    // The conversion learns the channel's data type before it reads itself.
    conversion->SetChannelDataType(data_type_);
    ReadChild(buffer, link, *conversion, LinkKind::kShared);
    conversion_ = std::move(conversion);
  }
  // Link 5 is the signal data link. Its block list is read here and loaded later by
  // LoadSignalData.
  ReadLinkList(buffer, kDataLinkIndex);
  if (const int64_t link = Link(kUnitLinkIndex); link > 0) {
    auto unit = std::make_unique<Md4Block>();
    ReadChild(buffer, link, *unit, LinkKind::kShared);
    unit_ = std::move(unit);
  }
  ReadMetaDataLink(buffer, kCommentLinkIndex);
  // Attachments are resolved last, through the header found up the parent chain, so the parent
  // must already be set when Read runs.
  ResolveAttachments();
  return header + kDataBytes;
}

// Reads link 1 only when the list is empty, so reading a block twice does not add the composition
// again.
void Cn4Block::ReadComposition(std::streambuf& buffer) {
  const int64_t link = Link(1);
  if (link <= 0 || !composition_list_.empty()) {
    return;
  }
  // The block type at the link decides the kind: an array becomes the only entry, a channel starts
  // a chain, and any other type is ignored.
  SeekTo(buffer, link);
  const std::string type = ReadBlockType(buffer);
  if (type == "CA") {
    // The array owns its own composition (its link 0): it is the whole
    // composition of this channel.
    auto array = std::make_unique<ChannelArrayBlock>();
    array->SetParentChannel(this);
    ReadChild(buffer, link, *array);
    composition_list_.push_back(std::move(array));
    return;
  }
  if (type != "CN") {
    return;  // no other block can be a composition: it is passed over
  }
  // The chain's channels stay claimed until the whole chain is read, so a
  // next link back into the chain, or a composition that leads back to
  // this channel, is refused instead of read again.
  const auto scope = GuardScope();
  // Follows each channel's link 0 until it is 0. Each channel read is appended in chain order.
  for (int64_t next = link; next > 0;) {
    auto channel = std::make_unique<Cn4Block>();
    ReadChild(buffer, next, *channel);
    next = channel->Link(0);
    composition_list_.push_back(std::move(channel));
  }
}

// Nothing is resolved when the block names no attachments or no header is found. Links of zero or
// below, and blocks that are not AT blocks, are skipped. Found views are appended without clearing
// the list.
void Cn4Block::ResolveAttachments() {
  if (nof_attachments_ == 0) {
    return;
  }
  const MdfBlock* header = FindHeaderBlock();
  if (header == nullptr) {
    return;
  }
  // Attachments lie in the header's list: its index answers each link
  // without a walk over the tree.
  const auto* mdf4_header = dynamic_cast<const Hd4Block*>(header);
  for (const int64_t link : AttachmentLinks()) {
    if (link <= 0) {
      continue;
    }
    // An MDF 4 header looks the link up in its attachment index. Any other header falls back to
    // its general block search.
    const MdfBlock* block = mdf4_header != nullptr
                                ? mdf4_header->FindAttachment(link)
                                : header->FindBlock(link);
    if (block == nullptr || block->BlockType() != "AT") {
      continue;
    }
    if (const IAttachment* attachment = AttachmentView(block);
        attachment != nullptr) {
      attachment_list_.push_back(attachment);
    }
  }
}

// A block already in the file is not written again, and its stored length is answered.
size_t Cn4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  const size_t nof_attachments = attachment_list_.size();
  // The attachment count is a 16-bit field in the block, so more than 65535 attachments are
  // refused before anything is written.
  if (nof_attachments > std::numeric_limits<uint16_t>::max()) {
    throw std::length_error("A channel references at most 65535 attachments");
  }
  nof_attachments_ = static_cast<uint16_t>(nof_attachments);
  const bool default_x = (flags_ & CnFlagBit::kDefaultX) != 0;
  block_type_ = "##CN";
  // 160 is the 24-byte header, plus 8 fixed links of 8 bytes, plus 72 data bytes. For example, 2
  // attachments with Default X give 160 + 16 + 24 = 200 bytes and 8 + 2 + 3 = 13 links.
  block_length_ = 160 + 8 * nof_attachments + (default_x ? 24 : 0);
  link_list_.resize(kFixedLinks + nof_attachments + (default_x ? 3 : 0), 0);

  // The composition chain is written first and linked at link 1; its channels chain through their
  // link 0.
  WriteBlockChain(*this, buffer, composition_list_, 1, 0);
  WriteTx4Link(buffer, 2, name_);
  // A source, conversion or unit block is written and linked only if it is not yet in the file.
  if (source_ && source_->FilePosition() < 1) {
    source_->SetParent(this);
    source_->Write(buffer);
    UpdateLink(buffer, 3, source_->FilePosition());
  }
  if (conversion_ && conversion_->FilePosition() < 1) {
    conversion_->Write(buffer);
    UpdateLink(buffer, 4, conversion_->FilePosition());
  }
  if (unit_ && unit_->FilePosition() < 1) {
    unit_->Write(buffer);
    UpdateLink(buffer, kUnitLinkIndex, unit_->FilePosition());
  }
  WriteMetaDataLink(buffer, kCommentLinkIndex);
  // Attachment and X axis links are set straight into the list rather than through UpdateLink,
  // because MdfBlock::Write writes the whole list just below. A target not yet written gives link
  // 0.
  for (size_t index = 0; index < nof_attachments; ++index) {
    link_list_[kFixedLinks + index] =
        AttachmentPosition(attachment_list_[index]);
  }
  if (default_x) {
    const size_t first = kFixedLinks + nof_attachments;
    link_list_[first] = PositionOf(default_x_dg_);
    link_list_[first + 1] = PositionOf(default_x_cg_);
    link_list_[first + 2] = PositionOf(default_x_cn_);
  }

  // The header and links are written first, then the fields in the order Read takes them, and the
  // length is stored from the byte count.
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, data_type_);
  bytes += WriteNumber(buffer, bit_offset_);
  bytes += WriteNumber(buffer, byte_offset_);
  bytes += WriteNumber(buffer, bit_count_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, invalid_bit_position_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteZeros(buffer, 1);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  bytes += WriteNumber(buffer, limit_min_);
  bytes += WriteNumber(buffer, limit_max_);
  bytes += WriteNumber(buffer, limit_ext_min_);
  bytes += WriteNumber(buffer, limit_ext_max_);
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

void Cn4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next CN", LinkText(Link(0)), "Link to next channel",
                    PropertyRowType::LinkRow);
  // The composition row names the type of the linked block when this block's own search finds it.
  std::string composition = "Link to composition block";
  if (const int64_t link = Link(1); link > 0) {
    if (const MdfBlock* found = FindBlock(link); found != nullptr) {
      composition = "Link to " + found->BlockType() + " block";
    }
  }
  AppendPropertyRow(dest, "Composition CA/CN", LinkText(Link(1)), composition,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Name TX", LinkText(Link(2)), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Source SI", LinkText(Link(3)),
                    "Link to source information", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Conversion CC", LinkText(Link(4)),
                    "Link to channel conversion", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Signal Data", LinkText(Link(kDataLinkIndex)),
                    "Link to signal data", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Unit MD", LinkText(Link(kUnitLinkIndex)), Unit(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", LinkText(Link(kCommentLinkIndex)),
                    Comment(), PropertyRowType::LinkRow);
  for (size_t index = 0; index < nof_attachments_; ++index) {
    AppendPropertyRow(dest, "Attachment AT",
                      LinkText(Link(kFixedLinks + index)),
                      "Reference to attachment", PropertyRowType::LinkRow);
  }
  // X axis rows follow the attachment links and appear only when the first of them is set,
  // whatever the flag says.
  const size_t x_axis = kFixedLinks + nof_attachments_;
  if (Link(x_axis) > 0) {
    AppendPropertyRow(dest, "Reference DG", LinkText(Link(x_axis)),
                      "Reference to x-axis data block",
                      PropertyRowType::LinkRow);
    AppendPropertyRow(dest, "Reference CG", LinkText(Link(x_axis + 1)),
                      "Reference to x-axis channel group",
                      PropertyRowType::LinkRow);
    AppendPropertyRow(dest, "Reference CN", LinkText(Link(x_axis + 2)),
                      "Reference to x-axis channel", PropertyRowType::LinkRow);
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Id", std::to_string(file_position_));
  AppendPropertyRow(dest, "Name", name_);
  AppendPropertyRow(dest, "Description", Description());
  AppendPropertyRow(dest, "Unit", Unit());
  AppendPropertyRow(dest, "Channel Type", ChannelTypeText(type_));
  AppendPropertyRow(dest, "Synchronization Type", SyncTypeText(sync_type_));
  AppendPropertyRow(dest, "Data Type", DataTypeText(data_type_));
  AppendPropertyRow(dest, "Bit Offset", std::to_string(bit_offset_));
  AppendPropertyRow(dest, "Byte Offset", std::to_string(byte_offset_));
  AppendPropertyRow(dest, "Bit Count", std::to_string(bit_count_));
  AppendPropertyRow(dest, "Flags", ChannelFlagText(flags_));
  AppendPropertyRow(dest, "Invalid Bit Position",
                    std::to_string(invalid_bit_position_));
  AppendPropertyRow(dest, "Decimals", std::to_string(precision_));
  AppendPropertyRow(dest, "Nof Attachments", std::to_string(nof_attachments_));
  AppendPropertyRow(dest, "Range Min", DoubleToText(range_min_));
  AppendPropertyRow(dest, "Range Max", DoubleToText(range_max_));
  AppendPropertyRow(dest, "Limit Min", DoubleToText(limit_min_));
  AppendPropertyRow(dest, "Limit Max", DoubleToText(limit_max_));
  AppendPropertyRow(dest, "Extended Limit Min", DoubleToText(limit_ext_min_));
  AppendPropertyRow(dest, "Extended Limit Max", DoubleToText(limit_ext_max_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

// Swapping in shrink_to_fit releases the signal data's memory, not only its contents.
void Cn4Block::ClearData() {
  signal_data_.clear();
  signal_data_.shrink_to_fit();
  DataListBlock::ClearData();
}

// ---- Fields -------------------------------------------------------------

void Cn4Block::DisplayName(const std::string& /*name*/) {}

// No display name is kept for this block.
std::string Cn4Block::DisplayName() const { return {}; }

// An MD comment gets the text as its TX part. A comment of another kind is kept unchanged. Without
// a comment, a new metadata block is made holding the text as its TX property.
void Cn4Block::Description(const std::string& description) {
  if (Md4Block* md = Md4Comment(); md != nullptr) {
    md->SetTxText(description);
    return;
  }
  if (md_comment_) {
    return;  // a comment of another kind keeps its text
  }
  CreateMetaData()->SetStringProperty("TX", description);
}

std::string Cn4Block::Description() const { return DescriptionText(); }

// An empty unit removes the unit block, so Unit() falls back to the sync type or the conversion.
void Cn4Block::Unit(const std::string& unit) {
  if (unit.empty()) {
    unit_.reset();
  } else {
    unit_ = std::make_unique<Md4Block>(unit);
  }
}

// A unit block answers its text for a TX block and its short text otherwise. Without one, sync
// types 1, 2 and 3 give s, rad and m, then the conversion's unit is used, and otherwise the unit
// is empty.
std::string Cn4Block::Unit() const {
  if (unit_) {
    return unit_->IsTxBlock() ? unit_->Text() : unit_->ShortText();
  }
  switch (sync_type_) {
    case 1:
      return "s";
    case 2:
      return "rad";
    case 3:
      return "m";
    default:
      break;
  }
  return conversion_ ? conversion_->Unit() : std::string();
}

// True for a unit link read from the file, even if nothing was loaded behind it, as well as for a
// unit set in memory.
bool Cn4Block::IsUnitValid() const {
  return (link_list_.size() > kUnitLinkIndex &&
          link_list_[kUnitLinkIndex] != 0) ||
         unit_ != nullptr;
}

void Cn4Block::Type(ChannelType type) {
  type_ = static_cast<uint8_t>(type);
  InvalidateValueLayout();
}

// Types 0 to 5 get 32 bits only while no bit count is set. CAN open date and time always get 56
// and 48 bits.
void Cn4Block::DataType(ChannelDataType type) {
  data_type_ = static_cast<uint8_t>(type);
  if (data_type_ <= 5 && bit_count_ == 0) {
    bit_count_ = 32;
  } else if (type == ChannelDataType::CanOpenDate) {
    bit_count_ = 56;
  } else if (type == ChannelDataType::CanOpenTime) {
    bit_count_ = 48;
  }
  InvalidateValueLayout();
}

// The byte count is capped at 536870911, so that times 8 it still fits the 32-bit bit count. For
// example, 3 bytes give 24 bits.
void Cn4Block::DataBytes(uint64_t nof_bytes) {
  constexpr uint64_t kMaxBytes = std::numeric_limits<uint32_t>::max() / 8;
  bit_count_ = static_cast<uint32_t>(std::min(nof_bytes, kMaxBytes) * 8);
  InvalidateValueLayout();
}

// Rounds up: 12 bits give 2 bytes.
uint64_t Cn4Block::DataBytes() const { return (uint64_t{bit_count_} + 7) / 8; }

void Cn4Block::Decimals(uint8_t precision) {
  precision_ = precision;
  flags_ |= CnFlag::PrecisionValid;
}

// Without the precision flag, a 4-byte value gives 9 decimals and any other size gives 17, the
// max_digits10 of float and double.
uint8_t Cn4Block::Decimals() const {
  if (IsDecimalUsed()) {
    return precision_;
  }
  return DataBytes() == 4 ? 9 : 17;
}

bool Cn4Block::IsDecimalUsed() const {
  return (flags_ & CnFlag::PrecisionValid) != 0;
}

// Range, Limit and ExtLimit set their flag and never clear it. Each getter answers nullopt while
// its flag is clear, whatever the stored numbers are.
void Cn4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  flags_ |= CnFlagBit::kRangeValid;
}

std::optional<std::pair<double, double>> Cn4Block::Range() const {
  if ((flags_ & CnFlagBit::kRangeValid) == 0) {
    return std::nullopt;
  }
  return std::make_pair(range_min_, range_max_);
}

void Cn4Block::Limit(double min, double max) {
  limit_min_ = min;
  limit_max_ = max;
  flags_ |= CnFlagBit::kLimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::Limit() const {
  if ((flags_ & CnFlagBit::kLimitValid) == 0) {
    return std::nullopt;
  }
  return std::make_pair(limit_min_, limit_max_);
}

void Cn4Block::ExtLimit(double min, double max) {
  limit_ext_min_ = min;
  limit_ext_max_ = max;
  flags_ |= CnFlagBit::kExtendedLimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::ExtLimit() const {
  if ((flags_ & CnFlagBit::kExtendedLimitValid) == 0) {
    return std::nullopt;
  }
  return std::make_pair(limit_ext_min_, limit_ext_max_);
}

// The sampling rate is not kept: the setter ignores its argument and the getter answers 0.
void Cn4Block::SamplingRate(double /*sampling_rate*/) {}

double Cn4Block::SamplingRate() const { return 0.0; }

ISourceInformation* Cn4Block::SourceInformation() const {
  return source_.get();
}

// An existing source is kept and answered, so repeated calls give the same block.
ISourceInformation* Cn4Block::CreateSourceInformation() {
  if (!source_) {
    source_ = std::make_unique<Si4Block>();
    source_->SetParent(this);
  }
  return source_.get();
}

// The first array in the composition list. Channel entries are passed over.
IChannelArray* Cn4Block::ChannelArray() const {
  for (const auto& composition : composition_list_) {
    if (auto* array = dynamic_cast<Ca4Block*>(composition.get());
        array != nullptr) {
      return array;
    }
  }
  return nullptr;
}

// Adds an array only when there is none, so at most one array is created here.
IChannelArray* Cn4Block::CreateChannelArray() {
  if (ChannelArray() == nullptr) {
    auto array = std::make_unique<ChannelArrayBlock>();
    array->SetParentChannel(this);
    composition_list_.push_back(std::move(array));
  }
  return ChannelArray();
}

IChannelConversion* Cn4Block::ChannelConversion() const {
  return conversion_.get();
}

// The conversion is told the data type on every call, so a type changed after creation still
// reaches it.
IChannelConversion* Cn4Block::CreateChannelConversion() {
  if (!conversion_) {
    conversion_ = std::make_unique<Cc4Block>();
    conversion_->SetParent(this);
  }
  conversion_->SetChannelDataType(data_type_);
  return conversion_.get();
}

// A null conversion removes the current one.
void Cn4Block::AdoptConversion(std::unique_ptr<Cc4Block> conversion) {
  conversion_ = std::move(conversion);
  if (conversion_) {
    conversion_->SetParent(this);
  }
}

// SetParent hands the new channel this channel's owning group, as the CN branch of SetParent does.
IChannel* Cn4Block::CreateChannelComposition() {
  auto channel = std::make_unique<Cn4Block>();
  channel->SetParent(this);
  Cn4Block* view = channel.get();
  composition_list_.push_back(std::move(channel));
  return view;
}

// Arrays in the composition are left out; only channel entries are listed.
std::vector<IChannel*> Cn4Block::ChannelCompositions() const {
  std::vector<IChannel*> list;
  for (const auto& composition : composition_list_) {
    if (auto* channel = dynamic_cast<Cn4Block*>(composition.get());
        channel != nullptr) {
      list.push_back(channel);
    }
  }
  return list;
}

// Null and duplicate attachments are ignored. The count is capped at 65535, but the list is not,
// and Write refuses a longer list.
void Cn4Block::AddAttachmentRef(const IAttachment* attachment) {
  if (attachment != nullptr &&
      std::find(attachment_list_.begin(), attachment_list_.end(), attachment) ==
          attachment_list_.end()) {
    attachment_list_.push_back(attachment);
  }
  nof_attachments_ = static_cast<uint16_t>(std::min<size_t>(
      attachment_list_.size(), std::numeric_limits<uint16_t>::max()));
}

std::vector<const IAttachment*> Cn4Block::AttachmentRefs() const {
  return attachment_list_;
}

void Cn4Block::BitCount(uint32_t bits) {
  bit_count_ = bits;
  InvalidateValueLayout();
}

void Cn4Block::BitOffset(uint16_t bits) {
  bit_offset_ = static_cast<uint8_t>(bits);
  InvalidateValueLayout();
}

void Cn4Block::ByteOffset(uint32_t bytes) {
  byte_offset_ = bytes;
  InvalidateValueLayout();
}

const IChannelGroup* Cn4Block::ChannelGroup() const { return owning_group_; }

// Null without an owning group, which makes WriteValidBit do nothing.
std::vector<uint8_t>* Cn4Block::SampleBuffer() const {
  return owning_group_ != nullptr ? &owning_group_->SampleBuffer() : nullptr;
}

// ---- Links ----------------------------------------------------------------

int64_t Cn4Block::DataLink() const { return Link(kDataLinkIndex); }

// Rewrites link 5 in place in the written block.
void Cn4Block::UpdateDataLink(std::streambuf& buffer, int64_t position) {
  UpdateLink(buffer, kDataLinkIndex, position);
}

// One entry per attachment, taken from the links that follow the eight fixed ones.
std::vector<int64_t> Cn4Block::AttachmentLinks() const {
  std::vector<int64_t> links(nof_attachments_, 0);
  for (size_t index = 0; index < links.size(); ++index) {
    links[index] = Link(kFixedLinks + index);
  }
  return links;
}

// Answers the DG, CG and CN links after the attachments, and only when the Default X flag is set.
std::vector<int64_t> Cn4Block::XAxisLinks() const {
  if ((flags_ & CnFlagBit::kDefaultX) == 0) {
    return {};
  }
  const size_t first = kFixedLinks + nof_attachments_;
  return {Link(first), Link(first + 1), Link(first + 2)};
}

// ---- Writing preparation ------------------------------------------------

void Cn4Block::ResetForWriting(uint32_t byte_offset) {
  bit_offset_ = 0;
  byte_offset_ = byte_offset;
  signal_data_.clear();
  InvalidateValueLayout();
  switch (type_) {
    // A VLSD record holds a 64-bit offset into the signal data, unless a bit count is already set.
    case kTypeVlsd:
      if (bit_count_ == 0) {
        bit_count_ = 64;  // the record holds a 64-bit signal data offset
      }
      return;
    case kTypeVirtualMaster:
    case kTypeVirtualData:
      // The value is the sample index: it takes no room in the record.
      flags_ &= ~CnFlag::InvalidValid;
      bit_count_ = 0;
      return;
    // A master drops its invalidation bit and then takes the size rules of its data type below.
    case kTypeMaster:
      flags_ &= ~CnFlag::InvalidValid;  // a master is never invalid
      break;
    default:
      break;
  }
  switch (data_type_) {
    case 0:
    case 1:
    case 2:
    case 3:
      // Integer sizes other than 8, 16, 32 or 64 bits become 64: a 12-bit channel is written as 64
      // bits.
      if (bit_count_ != 8 && bit_count_ != 16 && bit_count_ != 32 &&
          bit_count_ != 64) {
        bit_count_ = 64;
      }
      break;
    case 4:
    case 5:
      if (bit_count_ != 32 && bit_count_ != 64) {
        bit_count_ = 64;
      }
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    // Text, byte array and MIME values without a size become VLSD, so the record holds only their
    // offset.
    case 12:
      if (bit_count_ == 0) {
        // A value without a fixed size goes to the signal data.
        type_ = kTypeVlsd;
        bit_count_ = 64;
      }
      break;
    case 13:
      bit_count_ = 56;
      break;
    case 14:
      bit_count_ = 48;
      break;
    case 15:
    case 16:
      // Codes 15 and 16 keep 64 or 128 bits; any other count becomes 128.
      if (bit_count_ != 64 && bit_count_ != 128) {
        bit_count_ = 128;
      }
      break;
    default:
      // Any other data type without a size gets 4 bytes, that is 32 bits.
      if (bit_count_ == 0) {
        DataBytes(4);
      }
      break;
  }
  // An array in the composition resets its own layout as well.
  if (auto* array = dynamic_cast<Ca4Block*>(ChannelArray()); array != nullptr) {
    array->ResetForWriting();
  }
}

// ---- Values -------------------------------------------------------------

bool Cn4Block::IsVlsdSignalData() const {
  // A VLSD channel with record id 0 keeps its values in its own signal data rather than in a
  // variable-length group.
  return type_ == kTypeVlsd && VlsdRecordId() == 0;
}

// The checks subtract from total instead of adding to offset, so no sum can overflow. For example,
// with 10 bytes and offset 2: a length of 5 exceeds the 4 bytes left and fails, while a length of
// 4 gives the value at byte 6 with size 4.
bool LocateSignalValue(const std::vector<uint8_t>& signal_data, uint64_t offset,
                       const uint8_t*& first, uint64_t& size) {
  const uint64_t total = signal_data.size();
  if (offset > total || total - offset < kLengthField) {
    return false;
  }
  const uint64_t length = ReadLe32(signal_data.data() + offset);
  if (length > total - offset - kLengthField) {
    return false;
  }
  first = signal_data.data() + offset + kLengthField;
  size = length;
  return true;
}

// The record's unsigned value at array index 0 is the offset of the length field in the signal
// data.
bool Cn4Block::LocateSignalValue(const std::vector<uint8_t>& record,
                                 const uint8_t*& first, uint64_t& size) const {
  uint64_t offset = 0;
  return GetUnsignedValue(record, offset, 0) &&
         detail::LocateSignalValue(signal_data_, offset, first, size);
}

// A fixed value spans bit_count_ / 8 whole bytes from byte_offset_; the bit offset is not used
// here. For example, in an 8-byte record, offset 6 with 32 bits fails because only 2 bytes remain.
bool Cn4Block::LocateValue(const std::vector<uint8_t>& record,
                           const uint8_t*& first, uint64_t& size) const {
  if (type_ == kTypeVlsd) {
    if (VlsdRecordId() != 0) {
      // The record of the variable-length group is the value itself.
      first = record.data();
      size = record.size();
      return true;
    }
    return LocateSignalValue(record, first, size);
  }
  const uint64_t offset = byte_offset_;
  const uint64_t length = bit_count_ / 8;
  if (offset > record.size() || length > record.size() - offset) {
    return false;
  }
  first = record.data() + offset;
  size = length;
  return true;
}

// A non-text type answers true with an empty text.
bool Cn4Block::GetTextValue(const std::vector<uint8_t>& record,
                            std::string& dest) const {
  dest.clear();
  const uint8_t* first = nullptr;
  uint64_t size = 0;
  if (!LocateValue(record, first, size)) {
    return false;
  }
  if (!IsTextType(data_type_)) {
    return true;
  }
  return DecodeText(data_type_, first, size, dest);
}

// An MLSD channel with a referenced channel takes its length from that channel's value. Any
// exception thrown on the way, such as a failed allocation, gives false and an empty result.
bool Cn4Block::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const {
  dest.clear();
  try {
    if (type_ == kTypeMaxLength && referenced_channel_ != nullptr) {
      uint64_t length = 0;
      if (!referenced_channel_->GetUnsignedValue(record, length, 0)) {
        return false;
      }
      // A size beyond the field is refused before anything is allocated.
      return CopyValueBytes(record, length, dest);
    }
    const uint8_t* first = nullptr;
    uint64_t size = 0;
    if (!LocateValue(record, first, size)) {
      return false;
    }
    dest.assign(first, first + size);
    return true;
  } catch (const std::exception&) {
    dest.clear();
    return false;
  }
}

// Invalidation bits follow the group's data bytes, and each array element adds one to the bit
// number. For example, with 6 data bytes, position 10 and index 3, the number is 13, which gives
// byte 7, bit 5. The early test refuses an index whose sum would overflow.
bool Cn4Block::InvalidBit(uint64_t array_index, uint64_t& byte,
                          unsigned& bit) const {
  if ((flags_ & CnFlag::InvalidValid) == 0 || owning_group_ == nullptr) {
    return false;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (array_index > kMax - invalid_bit_position_) {
    return false;
  }
  const uint64_t number = invalid_bit_position_ + array_index;
  byte = uint64_t{owning_group_->NofDataBytes()} + number / 8;
  bit = static_cast<unsigned>(number % 8);
  return true;
}

// With no invalidation bit, no group, or a record too short to hold the bit, the value counts as
// valid. A set bit means invalid.
bool Cn4Block::ReadValidBit(const std::vector<uint8_t>& record,
                            uint64_t array_index) const {
  uint64_t byte = 0;
  unsigned bit = 0;
  if (!InvalidBit(array_index, byte, bit) || byte >= record.size()) {
    return true;
  }
  return ((record[static_cast<size_t>(byte)] >> bit) & 1U) == 0;
}

// The bit is set for invalid and cleared for valid, in the group's sample buffer. Without a bit, a
// buffer, or room for the byte, nothing changes.
void Cn4Block::WriteValidBit(bool valid, uint64_t array_index) {
  uint64_t byte = 0;
  unsigned bit = 0;
  std::vector<uint8_t>* buffer = SampleBuffer();
  if (!InvalidBit(array_index, byte, bit) || buffer == nullptr ||
      byte >= buffer->size()) {
    return;
  }
  const auto mask = static_cast<uint8_t>(1U << bit);
  auto& target = (*buffer)[static_cast<size_t>(byte)];
  if (valid) {
    target &= static_cast<uint8_t>(~mask);
  } else {
    target |= mask;
  }
}

// Answers the offset of the length field. For example, a 3-byte value in empty data gives offset 0
// and the bytes 03 00 00 00 followed by the value; the next value then starts at offset 7.
uint64_t Cn4Block::AppendSignalData(const std::vector<uint8_t>& value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("A signal data value cannot exceed 4 GiB");
  }
  const uint64_t offset = signal_data_.size();
  const auto length = static_cast<uint32_t>(value.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    signal_data_.push_back(static_cast<uint8_t>((length >> shift) & 0xFF));
  }
  signal_data_.insert(signal_data_.end(), value.begin(), value.end());
  return offset;
}

// With no bits for the offset in the record, the value is only appended to the signal data and the
// record marks it invalid.
void Cn4Block::WriteSignalValue(const std::vector<uint8_t>& value, bool valid) {
  WriteValidBit(valid, 0);
  const uint64_t offset = AppendSignalData(value);
  if (bit_count_ > 0) {
    // The offset is written with the caller's valid flag, so an invalid
    // value stays marked invalid.
    SetUnsignedValueLe(offset, valid, 0);
  } else {
    WriteValidBit(false, 0);
  }
}

// Channels that are not VLSD write through the base class. VLSD text is stored with its
// terminating zero byte.
void Cn4Block::WriteTextValue(const std::string& value, bool valid) {
  if (type_ != kTypeVlsd) {
    IChannel::WriteTextValue(value, valid);
    return;
  }
  WriteSignalValue(TextToByteArrayWithNul(value), valid);
}

void Cn4Block::WriteByteArrayValue(const std::vector<uint8_t>& value,
                                   bool valid) {
  if (type_ != kTypeVlsd) {
    IChannel::WriteByteArrayValue(value, valid);
    return;
  }
  WriteSignalValue(value, valid);
}

// ---- Signal data ----------------------------------------------------------

void Cn4Block::LoadSignalData(std::streambuf& buffer) {
  // The buffer grows with the bytes each block yields: a zipped block's
  // stated original length is not allocated before its data prove it.
  std::vector<uint8_t>().swap(signal_data_);
  // Swapping in an empty vector releases the old storage before the blocks behind the data link
  // are appended.
  DataListBlock::AppendDataToBuffer(buffer, signal_data_);
}

bool Cn4Block::CompressSignalData(Dz4Block& block,
                                  const std::vector<uint8_t>& data) const {
  return block.AssignData(data);
}

// Data up to one chunk go into a single DZ block whose original type is SD. Larger data are cut
// into chunks of kSignalDataChunk bytes, the last one shorter, each compressed into a DZ under one
// equal-length DL, inside an HL written in one step. If any chunk fails to compress, nothing is
// written, 0 is answered, and stored stays false.
uint64_t Cn4Block::StoreCompressed(std::streambuf& buffer, bool& stored) {
  stored = false;
  const auto make_dz =
      [this](const std::vector<uint8_t>& data) -> std::unique_ptr<Dz4Block> {
    auto dz = std::make_unique<Dz4Block>();
    dz->SetParent(this);
    dz->OrigBlockType("SD");
    dz->ZipType(Dz4Block::kDeflate);
    if (!CompressSignalData(*dz, data)) {
      return {};
    }
    return dz;
  };
  if (signal_data_.size() <= kSignalDataChunk) {
    auto dz = make_dz(signal_data_);
    if (!dz) {
      return 0;
    }
    const uint64_t bytes = dz->Write(buffer);
    UpdateLink(buffer, kDataLinkIndex, dz->FilePosition());
    stored = true;
    return bytes;
  }
  auto dl = std::make_unique<Dl4Block>();
  dl->SetParent(this);
  dl->SetEqualLength(kSignalDataChunk);
  for (size_t first = 0; first < signal_data_.size();
       first += kSignalDataChunk) {
    const size_t last =
        std::min<size_t>(signal_data_.size(), first + kSignalDataChunk);
    const std::vector<uint8_t> chunk(signal_data_.begin() + first,
                                     signal_data_.begin() + last);
    auto dz = make_dz(chunk);
    if (!dz) {
      return 0;
    }
    dl->Blocks().push_back(std::move(dz));
  }
  Hl4Block hl;
  hl.SetParent(this);
  hl.Flags(1);  // equal length
  hl.ZipType(Dz4Block::kDeflate);
  hl.Blocks().push_back(std::move(dl));
  // Writing the HL writes its list and every chunk, then the signal data link is set to the HL's
  // position.
  const uint64_t bytes = hl.Write(buffer);
  UpdateLink(buffer, kDataLinkIndex, hl.FilePosition());
  stored = true;
  return bytes;
}

// MLSD channels, and VLSD channels whose values lie in a variable-length group, have no signal
// data to store. Empty data clear the link. Compression is tried only when asked for and the data
// exceed kMinCompressSize, and a failed attempt falls back to a plain SD block.
uint64_t Cn4Block::StoreSignalData(std::streambuf& buffer, bool compress) {
  if (type_ == kTypeMaxLength || (type_ == kTypeVlsd && VlsdRecordId() != 0)) {
    return 0;
  }
  if (signal_data_.empty()) {
    UpdateLink(buffer, kDataLinkIndex, 0);
    return 0;
  }
  if (compress && signal_data_.size() > kMinCompressSize) {
    bool stored = false;
    const uint64_t bytes = StoreCompressed(buffer, stored);
    if (stored) {
      return bytes;
    }
    // Data that did not compress are written as they are.
  }
  Sd4Block sd;
  sd.SetParent(this);
  sd.AssignData(signal_data_);
  const uint64_t bytes = sd.Write(buffer);
  UpdateLink(buffer, kDataLinkIndex, sd.FilePosition());
  return bytes;
}

}  // namespace mdf::detail

/*
 * Represents an MDF 4 channel group block ("##CG"), which holds the group's fixed fields and its
 * links to channels, name, source, sample reductions and comment. Read takes the fixed data plus
 * the name, source and comment. ReadCnList and ReadSrList load the channel and reduction chains on
 * demand, and ReadCnList then checks that every channel fits the record. For writing,
 * PrepareForWriting lays the channels out and sizes the record buffer, and the sample functions
 * count each sample. The first Write emits the block; later calls only patch the counters whose
 * positions it remembered. VLSD groups reuse the data and invalid byte counts as one 64-bit size.
 */
#include "mdf4/cg4block.h"

#include <algorithm>
#include <ios>
#include <limits>
#include <stdexcept>

#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cn4block.h"
#include "mdf4/md4block.h"
#include "mdf4/si4block.h"
#include "mdf4/sr4block.h"

namespace mdf::detail {

namespace {

// Record id, cycle count, flags, path separator, 4 reserved bytes, data
// bytes and invalid bytes.
constexpr uint64_t kDataBytes = 32;
// Links in order: next CG, first CN, name TX, source SI, first SR, comment MD; Write adds a
// seventh when the remote master flag is set.
constexpr size_t kNofLinks = 6;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Channel type values as compared against static_cast<uint8_t>(Cn4Block::Type()).
constexpr uint8_t kTypeVlsd = 1;
constexpr uint8_t kTypeMaster = 2;
constexpr uint8_t kTypeVirtualMaster = 3;
constexpr uint8_t kTypeMaxLength = 5;
constexpr uint8_t kTypeVirtualData = 6;

// The link is shown as unsigned hex, so a negative link prints as a large number.
std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

// Clamps at the maximum instead of wrapping, e.g. a = max - 1, b = 5 gives max.
uint64_t SaturatedAdd(uint64_t a, uint64_t b) {
  return b > kMaxU64 - a ? kMaxU64 : a + b;
}

/// Appends `channel` and, depth first, the channels of its composition.
void AppendWithCompositions(Cn4Block& channel, std::vector<IChannel*>& dest) {
  // Pre-order: a parent comes before its composition children, and children come in list order.
  dest.push_back(&channel);
  for (const auto& composition : channel.Compositions()) {
    if (auto* child = dynamic_cast<Cn4Block*>(composition.get());
        child != nullptr) {
      AppendWithCompositions(*child, dest);
    }
  }
}

/// The value's bytes of `id_size` little-endian bytes (0, 1, 2, 4, else 8).
size_t RecordIdBytes(uint8_t id_size) {
  // Any other size falls to 8 bytes, e.g. id_size 3 writes 8 bytes.
  switch (id_size) {
    case 0:
    case 1:
    case 2:
    case 4:
      return id_size;
    default:
      return 8;
  }
}

// Least significant byte first, e.g. value 0x0102 with 2 bytes appends 0x02 then 0x01.
void AppendLe(std::vector<uint8_t>& dest, uint64_t value, size_t bytes) {
  for (size_t index = 0; index < bytes; ++index) {
    dest.push_back(static_cast<uint8_t>((value >> (8 * index)) & 0xFF));
  }
}

}  // namespace

std::string ChannelGroupFlagText(uint16_t flags) {
  return FlagsText(flags, {{CgFlagBit::kVlsd, "VLSD"},
                           {CgFlagBit::kBusEvent, "Bus Event"},
                           {CgFlagBit::kPlainBusEvent, "Plain"}});
}

Cg4Block::Cg4Block() { block_type_ = "##CG"; }

Cg4Block::~Cg4Block() = default;

// ---- Block operations ---------------------------------------------------

const MdfBlock* Cg4Block::FindBlock(int64_t file_position) const {
  // Search order is source, then channels, then sample reductions, then this block itself; the
  // first match wins.
  if (source_) {
    if (const MdfBlock* found = source_->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  for (const auto& channel : channel_list_) {
    if (!channel) {
      continue;
    }
    if (const MdfBlock* found = channel->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  for (const auto& reduction : sr_list_) {
    if (!reduction) {
      continue;
    }
    if (const MdfBlock* found = reduction->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

size_t Cg4Block::Read(std::streambuf& buffer) {
  const size_t header = ReadHeader4(buffer, {"##CG"});
  RequireLinks(kNofLinks);
  // The block must hold its header plus the 32 fixed data bytes.
  RequireLength(header + kDataBytes);
  ReadNumber(buffer, record_id_);
  ReadNumber(buffer, cycle_count_);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, path_separator_);
  uint32_t reserved = 0;
  // The reserved field is read only to advance the stream.
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, nof_data_bytes_);
  ReadNumber(buffer, nof_invalid_bytes_);

  // Links 0 and 1 (next group, first channel) are not followed here; the channel chain is read by
  // ReadCnList.
  name_ = ReadTx4Text(buffer, 2);
  if (const int64_t link = Link(3); link > 0) {
    auto source = std::make_unique<Si4Block>();
    // Read as shared, since a source block may be linked from several places.
    ReadChild(buffer, link, *source, LinkKind::kShared);
    source_ = std::move(source);
  }
  ReadMetaDataLink(buffer, 5);
  // Reports header plus fixed data, even if the stored block length is larger.
  return header + kDataBytes;
}

void Cg4Block::ReadCnList(std::streambuf& buffer) {
  // Reads the chain only once: a non-empty list means it is already loaded, and link 1 must exist.
  if (channel_list_.empty() && link_list_.size() > 1) {
    ReadChain(buffer, Link(1), channel_list_);
  }
  // The placement check runs on every call, including when the list was already loaded.
  CheckChannelPlacement();
}

void Cg4Block::ReadSrList(std::streambuf& buffer) {
  if (sr_list_.empty() && link_list_.size() > 4) {
    ReadChain(buffer, Link(4), sr_list_);
  }
}

void Cg4Block::CheckChannelPlacement() const {
  // A VLSD group has no fixed record layout; its byte counts hold the VLSD size instead.
  if (IsVlsd()) {
    return;
  }
  // Widened to 64 bits so that a count near 4 GiB times 8 cannot overflow.
  const uint64_t record_bits = uint64_t{nof_data_bytes_} * 8;
  const uint64_t invalid_bits = uint64_t{nof_invalid_bytes_} * 8;
  std::string problem;
  for (const IChannel* view : Channels()) {
    const auto* channel = dynamic_cast<const Cn4Block*>(view);
    if (channel == nullptr) {
      continue;
    }
    const auto type = static_cast<uint8_t>(channel->Type());
    if (type == kTypeVirtualMaster || type == kTypeVirtualData) {
      continue;  // the value is the sample index: no bytes in the record
    }
    // A scalar counts as one value.
    const uint64_t values = std::max<uint64_t>(channel->ArrayValueCount(), 1);
    const uint64_t first_bit =
        uint64_t{channel->ByteOffset()} * 8 + channel->BitOffset();
    const uint64_t bit_count = channel->BitCount();
    // A value of no bits fits anywhere, but an array of them would give
    // values no data hold: only a single one is accepted.
    const bool value_fits =
        first_bit <= record_bits &&
        (bit_count == 0 ? values <= 1
                        : values <= (record_bits - first_bit) / bit_count);
    if (!value_fits) {
      problem = "Channel does not fit the record. Channel: " + channel->Name() +
                ", Byte Offset: " + std::to_string(channel->ByteOffset()) +
                ", Bit Offset: " + std::to_string(channel->BitOffset()) +
                ", Bit Count: " + std::to_string(bit_count) +
                ", Values: " + std::to_string(values) +
                ", Data Bytes: " + std::to_string(nof_data_bytes_) +
                ", Position: " + std::to_string(channel->FilePosition());
      break;
    }
    // Only channels flagged with an invalidation bit are checked further.
    if ((channel->Flags() & CnFlag::InvalidValid) == 0) {
      continue;
    }
    // The values use consecutive bits starting at first_invalid. Example: 1 invalid byte (8 bits)
    // with first bit 6 allows 2 values, since 1 < 2; 3 values fail, since 2 >= 2.
    const uint64_t first_invalid = channel->InvalidBitPosition();
    if (first_invalid >= invalid_bits ||
        values - 1 >= invalid_bits - first_invalid) {
      problem = "Channel invalidation bit does not fit the record. Channel: " +
                channel->Name() +
                ", Invalid Bit Position: " + std::to_string(first_invalid) +
                ", Values: " + std::to_string(values) +
                ", Invalid Bytes: " + std::to_string(nof_invalid_bytes_) +
                ", Position: " + std::to_string(channel->FilePosition());
      break;
    }
  }
  // Only the first problem found is logged and then thrown as a stream failure.
  if (!problem.empty()) {
    MDF_ERROR() << problem;
    throw std::ios_base::failure(problem,
                                 std::make_error_code(std::io_errc::stream));
  }
}

size_t Cg4Block::Write(std::streambuf& buffer) {
  // A file position below 1 marks a block that has not been written yet.
  const bool first_write = file_position_ < 1;
  if (first_write) {
    block_type_ = "##CG";
    const bool remote_master = (flags_ & CgFlagBit::kRemoteMaster) != 0;
    // The extra remote master link adds 8 bytes: 104 becomes 112.
    block_length_ = remote_master ? 112 : 104;
    link_list_.resize(remote_master ? kNofLinks + 1 : kNofLinks, 0);
  }
  // Children, name, source, reductions and comment are handled on every call and come before this
  // block's own bytes on the first call, so their positions can be placed in the link list before
  // the header and links are written below.
  WriteBlockChain(*this, buffer, channel_list_, 1, 0);
  WriteTx4Link(buffer, 2, name_);
  // The source is written only once; a position of 1 or more means it is already in the file.
  if (source_ && source_->FilePosition() < 1) {
    source_->SetParent(this);
    source_->Write(buffer);
    UpdateLink(buffer, 3, source_->FilePosition());
  }
  WriteBlockChain(*this, buffer, sr_list_, 4, 0);
  WriteMetaDataLink(buffer, 5);

  // A later call only patches counters at the positions remembered on the first write and writes
  // no header.
  if (!first_write) {
    if (cycle_count_position_ > 0) {
      SeekTo(buffer, cycle_count_position_);
      WriteNumber(buffer, cycle_count_);
    }
    if (data_bytes_position_ > 0) {
      SeekTo(buffer, data_bytes_position_);
      WriteNumber(buffer, nof_data_bytes_);
    }
    if (invalid_bytes_position_ > 0) {
      SeekTo(buffer, invalid_bytes_position_);
      WriteNumber(buffer, nof_invalid_bytes_);
    }
    return static_cast<size_t>(block_length_);
  }

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, record_id_);
  // Remembered so that later writes can update the sample count in place.
  cycle_count_position_ = StreamPosition(buffer);
  bytes += WriteNumber(buffer, cycle_count_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, path_separator_);
  bytes += WriteZeros(buffer, 4);
  // Byte count positions are kept only for VLSD groups, whose sizes grow as values are written.
  if (IsVlsd()) {
    data_bytes_position_ = StreamPosition(buffer);
  }
  bytes += WriteNumber(buffer, nof_data_bytes_);
  if (IsVlsd()) {
    invalid_bytes_position_ = StreamPosition(buffer);
  }
  bytes += WriteNumber(buffer, nof_invalid_bytes_);
  UpdateBlockLength(buffer, bytes);

  // Maximum-length channels take their valid byte count from the group's
  // length channel.
  if (const IChannel* length = GetChannel(".DataLength"); length != nullptr) {
    for (IChannel* view : Channels()) {
      auto* channel = dynamic_cast<Cn4Block*>(view);
      if (channel != nullptr &&
          static_cast<uint8_t>(channel->Type()) == kTypeMaxLength) {
        channel->UpdateDataLink(buffer, length->FilePosition());
      }
    }
  }
  return bytes;
}

void Cg4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next CG", LinkText(Link(0)),
                    "Link to next channel group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CN", LinkText(Link(1)),
                    "Link to first channel", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Name TX", LinkText(Link(2)), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Source SI", LinkText(Link(3)),
                    "Link to source information", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Reduction SR", LinkText(Link(4)),
                    "Link to first sample reduction", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", LinkText(Link(5)), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  // The name row is shown only when a name link exists.
  if (Link(2) > 0) {
    AppendPropertyRow(dest, "Name", name_);
  }
  AppendPropertyRow(dest, "Nof Channels", std::to_string(channel_list_.size()));
  AppendPropertyRow(dest, "Nof SR", std::to_string(sr_list_.size()));
  AppendPropertyRow(dest, "Record ID", std::to_string(record_id_));
  AppendPropertyRow(dest, "Nof Samples", std::to_string(cycle_count_));
  AppendPropertyRow(dest, "Flags", ChannelGroupFlagText(flags_));
  std::string separator;
  // The separator is a single UTF-16 code unit; 0 leaves the row empty.
  if (path_separator_ != 0) {
    try {
      separator = Utf16ToUtf8(std::wstring(1, wchar_t{path_separator_}));
    } catch (const std::range_error&) {
      separator.clear();  // a lone surrogate is no character
    }
  }
  AppendPropertyRow(dest, "Path Separator", separator);
  AppendPropertyRow(dest, "Data Bytes", std::to_string(nof_data_bytes_));
  AppendPropertyRow(dest, "Invalid Bytes", std::to_string(nof_invalid_bytes_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

// ---- IChannelGroup --------------------------------------------------------

void Cg4Block::Description(const std::string& description) {
  SetMd4Comment(description);
}

std::string Cg4Block::Description() const { return DescriptionText(); }

// Flattens composition channels into the list; the reserve covers only the top-level channels.
std::vector<IChannel*> Cg4Block::Channels() const {
  std::vector<IChannel*> list;
  list.reserve(channel_list_.size());
  for (const auto& channel : channel_list_) {
    if (channel) {
      AppendWithCompositions(*channel, list);
    }
  }
  return list;
}

// The channel is moved into the list, so the new entry is read back from the list's end.
IChannel* Cg4Block::CreateChannel() {
  auto channel = std::make_unique<Cn4Block>();
  channel->SetParent(this);
  AddChannel(std::move(channel));
  return channel_list_.empty() ? nullptr : channel_list_.back().get();
}

void Cg4Block::AddChannel(std::unique_ptr<Cn4Block> channel) {
  if (!channel) {
    return;
  }
  // A channel that already has a parent keeps it.
  if (channel->Parent() == nullptr) {
    channel->SetParent(this);
  }
  channel_list_.push_back(std::move(channel));
}

// Uses the channel's own x-axis links when there are three of them, the second is this group's
// position and the third is non-zero; otherwise it falls back to the first master or virtual
// master channel. Returns null for a non-Cn4Block channel or when nothing matches.
const IChannel* Cg4Block::XChannel(const IChannel& reference) const {
  const auto* channel = dynamic_cast<const Cn4Block*>(&reference);
  if (channel == nullptr) {
    return nullptr;
  }
  const std::vector<int64_t> x_axis = channel->XAxisLinks();
  if (x_axis.size() == 3 && x_axis[1] == file_position_ && x_axis[2] != 0) {
    for (const auto& own : channel_list_) {
      if (own && own->FilePosition() == x_axis[2]) {
        return own.get();
      }
    }
  }
  for (const auto& own : channel_list_) {
    if (!own) {
      continue;
    }
    const auto type = static_cast<uint8_t>(own->Type());
    if (type == kTypeMaster || type == kTypeVirtualMaster) {
      return own.get();
    }
  }
  return nullptr;
}

ISourceInformation* Cg4Block::CreateSourceInformation() {
  // Replaces any previous source information.
  source_ = std::make_unique<Si4Block>();
  source_->SetParent(this);
  return source_.get();
}

ISourceInformation* Cg4Block::SourceInformation() const {
  return source_.get();
}

IDataGroup* Cg4Block::DataGroup() const {
  // The tree owns its blocks as modifiable objects; the parent walk only
  // answers const views of them.
  return const_cast<IDataGroup*>(
      dynamic_cast<const IDataGroup*>(FindDataGroup()));
}

// ---- Own operations -------------------------------------------------------

Cn4Block* Cg4Block::FindVlsdChannel(uint64_t record_id) const {
  // Searches composition channels as well; the first match is returned.
  for (IChannel* view : Channels()) {
    auto* channel = dynamic_cast<Cn4Block*>(view);
    if (channel != nullptr &&
        static_cast<uint8_t>(channel->Type()) == kTypeVlsd &&
        channel->VlsdRecordId() == record_id) {
      return channel;
    }
  }
  return nullptr;
}

Cn4Block* Cg4Block::FindUnlinkedVlsdChannel() const {
  // Record id 0 marks a VLSD channel that is not yet linked to a group.
  return FindVlsdChannel(0);
}

uint64_t Cg4Block::VlsdSize() const {
  // Invalid bytes form the high 32 bits and data bytes the low 32 bits, e.g. 1 and 0x10 give
  // 0x1'0000'0010.
  return (uint64_t{nof_invalid_bytes_} << 32) | nof_data_bytes_;
}

void Cg4Block::VlsdSize(uint64_t size) {
  nof_data_bytes_ = static_cast<uint32_t>(size & 0xFFFFFFFF);
  nof_invalid_bytes_ = static_cast<uint32_t>(size >> 32);
}

uint64_t Cg4Block::RecordBytes() const {
  return uint64_t{nof_data_bytes_} + uint64_t{nof_invalid_bytes_};
}

// Resets the sizes and the VLSD offset and rebuilds the record layout from scratch.
void Cg4Block::PrepareForWriting() {
  nof_data_bytes_ = 0;
  vlsd_offset_ = 0;
  if (IsVlsd()) {
    nof_invalid_bytes_ = 0;
    sample_buffer_.clear();
    return;
  }
  // Top-level channels are packed in list order with sizes rounded to whole bytes. Example: a
  // 12-bit channel takes 2 bytes, an array of 3 of them takes 6, and the next channel starts at
  // offset 6.
  uint64_t byte_offset = 0;
  uint64_t invalid_bits = 0;
  for (const auto& channel : channel_list_) {
    if (!channel) {
      continue;
    }
    // Checked before the narrowing cast so that the channel's offset fits 32 bits.
    if (byte_offset > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("A record cannot hold more than 4 GiB");
    }
    channel->ResetForWriting(static_cast<uint32_t>(byte_offset));
    const uint64_t values = channel->ChannelArray() != nullptr
                                ? channel->ChannelArray()->NofArrayValues()
                                : 1;
    const uint64_t value_bytes = (uint64_t{channel->BitCount()} + 7) / 8;
    // The overflow check comes before the multiplication.
    if (value_bytes != 0 && values > (kMaxU64 - byte_offset) / value_bytes) {
      throw std::length_error("A record cannot hold more than 4 GiB");
    }
    byte_offset += value_bytes * values;
    if ((channel->Flags() & CnFlag::InvalidValid) != 0) {
      if (invalid_bits > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Too many invalidation bits in a record");
      }
      channel->InvalidBitPosition(static_cast<uint32_t>(invalid_bits));
      // Each array value gets its own invalidation bit.
      invalid_bits = SaturatedAdd(invalid_bits, values);
    }
  }
  if (byte_offset > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("A record cannot hold more than 4 GiB");
  }
  nof_data_bytes_ = static_cast<uint32_t>(byte_offset);
  // Bits are rounded up to whole bytes, e.g. 9 bits give 2 bytes.
  nof_invalid_bytes_ = static_cast<uint32_t>((invalid_bits + 7) / 8);
  sample_buffer_.assign(static_cast<size_t>(RecordBytes()), 0);
}

// The stored sample count follows the incremented sample index, so the cycle count tracks the
// samples written.
void Cg4Block::CountSample() {
  IncrementSample();
  NofSamples(Sample());
}

void Cg4Block::WriteRecordId(std::streambuf& buffer, uint8_t id_size) const {
  switch (RecordIdBytes(id_size)) {
    case 0:
      break;
    case 1:
      WriteNumber(buffer, static_cast<uint8_t>(record_id_));
      break;
    case 2:
      WriteNumber(buffer, static_cast<uint16_t>(record_id_));
      break;
    case 4:
      WriteNumber(buffer, static_cast<uint32_t>(record_id_));
      break;
    default:
      WriteNumber(buffer, record_id_);
      break;
  }
}

void Cg4Block::WriteSample(std::streambuf& buffer, uint8_t id_size,
                           const std::vector<uint8_t>& record) {
  WriteRecordId(buffer, id_size);
  const auto given = static_cast<std::streamsize>(record.size());
  const std::streamsize written =
      record.empty()
          ? 0
          : buffer.sputn(reinterpret_cast<const char*>(record.data()), given);
  // A short write is only logged; the sample is still counted.
  if (written != given) {
    MDF_ERROR() << "Failed to write a sample data. Written : " << written << "("
                << given << ")";
  }
  CountSample();
}

// Returns the offset of this value's length field within the VLSD data. Example: a first value of
// 3 bytes sits at 0, and the next at 0 + 4 + 3 = 7.
uint64_t Cg4Block::WriteVlsdSample(std::streambuf& buffer, uint8_t id_size,
                                   const std::vector<uint8_t>& value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("A variable-length value cannot exceed 4 GiB");
  }
  const uint64_t offset = vlsd_offset_;
  WriteRecordId(buffer, id_size);
  std::vector<uint8_t> length;
  AppendLe(length, value.size(), 4);
  const std::streamsize length_written =
      buffer.sputn(reinterpret_cast<const char*>(length.data()), 4);
  const std::streamsize value_written =
      value.empty() ? 0
                    : buffer.sputn(reinterpret_cast<const char*>(value.data()),
                                   static_cast<std::streamsize>(value.size()));
  const auto value_bytes =
      static_cast<uint64_t>(std::max<std::streamsize>(value_written, 0));
  const auto length_bytes =
      static_cast<uint64_t>(std::max<std::streamsize>(length_written, 0));
  // The VLSD size adds only the value bytes, while the offset adds the 4-byte length too; neither
  // counts the record id bytes.
  VlsdSize(SaturatedAdd(VlsdSize(), value_bytes));
  vlsd_offset_ = SaturatedAdd(vlsd_offset_, length_bytes + value_bytes);
  CountSample();
  return offset;
}

void Cg4Block::AppendSample(std::vector<uint8_t>& dest, uint8_t id_size,
                            const std::vector<uint8_t>& record) {
  // Same layout as WriteSample, but appended to memory.
  AppendLe(dest, record_id_, RecordIdBytes(id_size));
  dest.insert(dest.end(), record.begin(), record.end());
  CountSample();
}

uint64_t Cg4Block::AppendVlsdSample(std::vector<uint8_t>& dest, uint8_t id_size,
                                    const std::vector<uint8_t>& value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("A variable-length value cannot exceed 4 GiB");
  }
  const uint64_t offset = vlsd_offset_;
  AppendLe(dest, record_id_, RecordIdBytes(id_size));
  AppendLe(dest, value.size(), 4);
  dest.insert(dest.end(), value.begin(), value.end());
  VlsdSize(SaturatedAdd(VlsdSize(), value.size()));
  // The bookkeeping matches WriteVlsdSample: the size gets the value bytes, the offset gets the
  // value bytes plus 4.
  vlsd_offset_ = SaturatedAdd(vlsd_offset_, value.size() + 4);
  CountSample();
  return offset;
}

uint64_t Cg4Block::ReadRecord(std::streambuf& buffer, IDataGroup& data_group) {
  uint64_t bytes = 0;
  // A VLSD record is a 4-byte length followed by that many bytes; the returned count includes the
  // length field.
  if (IsVlsd()) {
    uint32_t length = 0;
    ReadNumber(buffer, length);
    ReadBytes(buffer, record_buffer_, length);
    bytes = uint64_t{length} + 4;
  } else {
    // ReadBytes raises when the stream does not hold the whole record and
    // allocates nothing for a size the stream cannot hold.
    const uint64_t size = RecordBytes();
    ReadBytes(buffer, record_buffer_, size);
    bytes = size;
  }
  // Observers are told only while the sample index is below the stored sample count; returning 0
  // tells the caller an observer asked to stop.
  if (Sample() < NofSamples()) {
    const bool more =
        data_group.NotifySampleObservers(Sample(), record_id_, record_buffer_);
    IncrementSample();
    if (!more) {
      return 0;
    }
  }
  return bytes;
}

uint64_t Cg4Block::SkipRecord(std::streambuf& buffer) {
  // For VLSD the stored size is ignored, and the length read from the stream decides how many
  // bytes are skipped.
  uint64_t size = RecordBytes();
  uint64_t bytes = size;
  if (IsVlsd()) {
    uint32_t length = 0;
    ReadNumber(buffer, length);
    size = length;
    bytes = uint64_t{length} + 4;
  }
  SkipBytes(buffer, static_cast<int64_t>(size));
  return bytes;
}

void Cg4Block::AddToCycleCount(uint64_t count) {
  // Saturates instead of wrapping around.
  cycle_count_ = SaturatedAdd(cycle_count_, count);
}

void Cg4Block::AddToVlsdSize(uint64_t size) {
  // Ignored for non-VLSD groups, whose byte counts describe the record layout.
  if (IsVlsd()) {
    VlsdSize(SaturatedAdd(VlsdSize(), size));
  }
}

}  // namespace mdf::detail

/*
 * Reads and writes a source information block and renders its fields as text. Read takes 8 fixed
 * bytes after the header and links, then resolves link 0 and link 1 as name and path texts and
 * link 2 as the comment. Write works in the opposite order. It first appends the texts and the
 * comment, and their positions go into the link list. Only then does it write the header, the
 * fixed bytes and the final length. The description is stored as the "TX" element of a metadata
 * comment.
 */
#include "mdf4/si4block.h"

#include "mdf/imetadata.h"
#include "mdf4/md4block.h"

namespace mdf::detail {

namespace {
// Source type, bus type, flags and 5 reserved bytes.
constexpr uint64_t kDataBytes = 8;
// The links are the name text, the path text and the comment, so a written block is 24 + 3 * 8 + 8
// = 56 bytes.
constexpr size_t kNofLinks = 3;
}  // namespace

std::string SourceTypeText(SourceType type) {
  switch (type) {
    case SourceType::Other:
      return "Other";
    case SourceType::Ecu:
      return "ECU";
    case SourceType::Bus:
      return "Bus";
    case SourceType::IoDevice:
      return "I/O";
    case SourceType::Tool:
      return "Tool";
    case SourceType::User:
      return "User";
  }
  // This is reached by a byte read from a file that matches none of the cases.
  return "Unknown";
}

std::string BusTypeText(BusType type) {
  switch (type) {
    case BusType::None:
      return {};
    case BusType::Other:
      return "Other";
    case BusType::Can:
      return "CAN";
    case BusType::Lin:
      return "LIN";
    case BusType::Most:
      return "MOST";
    case BusType::FlexRay:
      return "FlexRay";
    case BusType::KLine:
      return "K-Line";
    case BusType::Ethernet:
      return "Ethernet";
    case BusType::Usb:
      return "USB";
  }
  // As in SourceTypeText, a bus byte that matches no case falls through to here.
  return "Unknown";
}

Si4Block::Si4Block() { block_type_ = "##SI"; }

// CreateMetaData turns a plain text comment into a metadata comment first, keeping the old text as
// its "TX" element.
void Si4Block::Description(const std::string& description) {
  CreateMetaData()->SetStringProperty("TX", description);
}

std::string Si4Block::Description() const {
  const auto* md = Md4Comment();
  // A plain text comment has no "TX" element.
  if (md == nullptr || md->IsTxBlock()) {
    return {};
  }
  return md->StringProperty("TX");
}

void Si4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Name TX", link_text(0), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Path TX", link_text(1), path_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(2), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Name", name_);
  AppendPropertyRow(dest, "Path", path_);
  AppendPropertyRow(dest, "Source Type", SourceTypeText(type_));
  AppendPropertyRow(dest, "Bus Type", BusTypeText(bus_type_));
  AppendPropertyRow(dest, "Flags",
                    (flags_ & SiFlag::Simulated) != 0 ? "Simulated" : "");
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

size_t Si4Block::Read(std::streambuf& buffer) {
  // The length must cover the header, every stored link and the 8 fixed bytes. A block with fewer
  // links passes, and the text readers below then leave the missing fields empty.
  const size_t bytes = ReadHeader4(buffer, {"##SI"});
  RequireLength(bytes + kDataBytes);
  uint8_t type = 0;
  uint8_t bus = 0;
  ReadNumber(buffer, type);
  ReadNumber(buffer, bus);
  ReadNumber(buffer, flags_);
  // The raw bytes are cast as they are, so an unlisted value survives a read and write and shows
  // as "Unknown".
  type_ = static_cast<SourceType>(type);
  bus_type_ = static_cast<BusType>(bus);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 5);

  name_ = ReadTx4Text(buffer, 0);
  path_ = ReadTx4Text(buffer, 1);
  ReadMetaDataLink(buffer, 2);
  return bytes + kDataBytes;
}

size_t Si4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##SI";
  // This length is provisional. UpdateBlockLength below replaces it with the bytes actually
  // written.
  block_length_ = 24 + 8 * kNofLinks + kDataBytes;
  link_list_.resize(kNofLinks, 0);

  // The texts and the comment are appended first, so the links can be set
  // before the block itself is written.
  WriteTx4Link(buffer, 0, name_);
  // While the block has no file position, UpdateLink only records each child position, and
  // MdfBlock::Write then writes it with the header.
  WriteTx4Link(buffer, 1, path_);
  WriteMetaDataLink(buffer, 2);

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, static_cast<uint8_t>(type_));
  bytes += WriteNumber(buffer, static_cast<uint8_t>(bus_type_));
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 5);
  // The written bytes are 48 for the header and links plus 8 for the fields, so this stays 56 and
  // writes nothing for an unchanged length.
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

}  // namespace mdf::detail

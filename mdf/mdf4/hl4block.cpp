/*
 * Reads, writes and lists an MDF 4 header list block, whose fields after the header take 8 bytes:
 * 16-bit flags, an 8-bit zip type and five reserved bytes, plus one link to the first data list.
 * Read checks that the declared length covers these fields before it reads them. Write appends the
 * block only when it has no file position yet; after that it only writes the chain of lists it
 * heads.
 */
#include "mdf4/hl4block.h"

#include <string>

#include "mdf4/dl4block.h"

namespace mdf::detail {

namespace {

// Size of the field area: 2 bytes of flags, 1 byte of zip type and 5 reserved bytes make 8.
constexpr uint64_t kFieldBytes = 8;

// Any zip type other than 0 or 1 is shown as "Unknown" rather than refused.
std::string ZipTypeText(uint8_t type) {
  switch (type) {
    case 0:
      return "ZLIB Deflate";
    case 1:
      return "Transposition + ZLIB Deflate";
    default:
      return "Unknown";
  }
}

}  // namespace

Hl4Block::Hl4Block() { block_type_ = "##HL"; }

Hl4Block::~Hl4Block() = default;

void Hl4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "First DL",
                    ToHexString(static_cast<uint64_t>(Link(0))),
                    "Link to first DL block", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  // Only the equal-length bit is shown; any other flag bits leave the row empty.
  AppendPropertyRow(dest, "Flags",
                    (flags_ & Dl4Block::kEqualLength) != 0 ? "Equal" : "");
  AppendPropertyRow(dest, "Zip Type", ZipTypeText(zip_type_));
}

size_t Hl4Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader4(buffer, {"##HL"});
  // Refuses a block whose declared length cannot hold the 8 field bytes, before any field is read.
  RequireLength(bytes + kFieldBytes);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, zip_type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 5);
  ReadLinkList(buffer, 0);
  return bytes + kFieldBytes;
}

size_t Hl4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not appended again: only its chain is written, and
  // the length already stored is returned.
  if (file_position_ > 0) {
    WriteBlockChain(*this, buffer, block_list_, 0, 0);
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##HL";
  // A 24-byte header, one 8-byte link and 8 field bytes give 40 bytes.
  block_length_ = 24 + 8 + kFieldBytes;
  // resize keeps an existing first link and adds a zero link only when the list is empty.
  link_list_.resize(1, 0);
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, zip_type_);
  bytes += WriteZeros(buffer, 5);
  UpdateBlockLength(buffer, bytes);
  WriteBlockChain(*this, buffer, block_list_, 0, 0);
  return bytes;
}

}  // namespace mdf::detail

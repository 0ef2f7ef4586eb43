/*
 * Reads and writes a data list block: the flags, the block count, the equal length or one offset
 * per block, and the time, angle and distance values. Read checks the count, the product of count
 * and equal length, and the order of the offsets before it reads the listed blocks through the
 * base list. Write appends a new list once and afterwards only writes the owned blocks. The
 * setters keep the flags in step with the values they store.
 */
#include "mdf4/dl4block.h"

#include <ios>
#include <limits>
#include <string>

namespace mdf::detail {

namespace {

// The fixed block header; the count check measures the room for links behind it.
constexpr uint64_t kMdf4HeaderSize = 24;

// Values past the stored ones read as 0, so Write can store fewer values than blocks.
uint64_t ValueAt(const std::vector<uint64_t>& list, uint64_t index) {
  return index < list.size() ? list[static_cast<size_t>(index)] : 0;
}

// Grows with zeros: setting index 3 of an empty list gives {0, 0, 0, value}.
void SetValueAt(std::vector<uint64_t>& list, uint64_t index, uint64_t value) {
  if (index >= list.size()) {
    list.resize(static_cast<size_t>(index) + 1, 0);
  }
  list[static_cast<size_t>(index)] = value;
}

}  // namespace

Dl4Block::Dl4Block() { block_type_ = "##DL"; }

Dl4Block::~Dl4Block() = default;

void Dl4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next DL",
                    ToHexString(static_cast<uint64_t>(Link(0))),
                    "Link to next DL block", PropertyRowType::LinkRow);
  // Uses the count read from the file, so data links 1 to count; link 0 is the next list.
  for (uint64_t index = 1; index <= nof_blocks_; ++index) {
    AppendPropertyRow(
        dest, "Data",
        ToHexString(static_cast<uint64_t>(Link(static_cast<size_t>(index)))),
        "Link to data block", PropertyRowType::LinkRow);
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Flags", (flags_ & kEqualLength) != 0 ? "Equal" : "");
  AppendPropertyRow(dest, "Nof Data Blocks", std::to_string(nof_blocks_));
  AppendPropertyRow(dest, "Equal Length", std::to_string(equal_length_));
  for (const uint64_t offset : offset_list_) {
    AppendPropertyRow(dest, "Offset", std::to_string(offset),
                      "Offset in data block");
  }
}

size_t Dl4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, {"##DL"});
  // The flags, three reserved bytes and the 32-bit count fill the next 8 bytes.
  RequireLength(bytes + 8);
  ReadNumber(buffer, flags_);
  SkipBytes(buffer, 3);
  ReadNumber(buffer, nof_blocks_);
  bytes += 8;
  // Each listed block takes at least a link: a count that the whole block
  // could not hold as links describes no real list.
  RequireBytesAfter(kMdf4HeaderSize, 8 * uint64_t{nof_blocks_});
  // Reset so that a second read keeps no equal length or offsets from the first.
  equal_length_ = 0;
  offset_list_.clear();
  if ((flags_ & kEqualLength) != 0) {
    RequireLength(bytes + 8);
    ReadNumber(buffer, equal_length_);
    bytes += 8;
    // The list's data, count times the equal length, must be a 64-bit size.
    if (nof_blocks_ > 0 &&
        equal_length_ > std::numeric_limits<uint64_t>::max() / nof_blocks_) {
      throw std::ios_base::failure(
          "DL block: the equal length " + std::to_string(equal_length_) +
              " times " + std::to_string(nof_blocks_) +
              " blocks exceeds any data size. Position: " +
              std::to_string(file_position_),
          std::make_error_code(std::io_errc::stream));
    }
  } else {
    // One 64-bit offset per listed block.
    const uint64_t offset_bytes = 8 * uint64_t{nof_blocks_};
    RequireBytesAfter(bytes, offset_bytes);
    ReadNumberList(buffer, nof_blocks_, offset_list_);
    bytes += offset_bytes;
    // The listed blocks follow each other: their offsets never go back.
    RequireAscending(offset_list_);
  }
  ReadBlockList(buffer, 1, nof_blocks_);
  return static_cast<size_t>(bytes);
}

size_t Dl4Block::Write(std::streambuf& buffer) {
  // A list already in the file keeps its stored fields and length.
  if (file_position_ > 0) {
    WriteBlockList(buffer, 1);
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##DL";
  const uint64_t count = block_list_.size();
  // Link 0 for the next list, then one link per owned block.
  link_list_.resize(static_cast<size_t>(count) + 1, 0);
  const bool equal = (flags_ & kEqualLength) != 0;
  // 40 bytes of header, next link, flags and count, then 8 per data link, plus the equal length or
  // 8 per offset: 3 blocks with offsets give 40 + 24 + 24 = 88.
  uint64_t length = 40 + 8 * count + (equal ? 8 : 8 * count);
  // Each master-value flag that is set adds one 64-bit value per block.
  for (const uint8_t flag : {kTimeValues, kAngleValues, kDistanceValues}) {
    if ((flags_ & flag) != 0) {
      length += 8 * count;
    }
  }
  block_length_ = length;

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 3);
  bytes += WriteNumber(buffer, static_cast<uint32_t>(count));
  if (equal) {
    bytes += WriteNumber(buffer, equal_length_);
  } else {
    for (uint64_t index = 0; index < count; ++index) {
      bytes += WriteNumber(buffer, BlockOffset(index));
    }
  }
  if (count > 0) {
    const std::pair<uint8_t, const std::vector<uint64_t>*> values[] = {
        {kTimeValues, &time_list_},
        {kAngleValues, &angle_list_},
        {kDistanceValues, &distance_list_}};
    for (const auto& [flag, list] : values) {
      if ((flags_ & flag) == 0) {
        continue;
      }
      for (uint64_t index = 0; index < count; ++index) {
        bytes += WriteNumber(buffer, ValueAt(*list, index));
      }
    }
  }
  UpdateBlockLength(buffer, bytes);
  // The owned blocks follow the list in the stream.
  WriteBlockList(buffer, 1);
  return bytes;
}

void Dl4Block::SetEqualLength(uint64_t length) {
  equal_length_ = length;
  // A length of 0 leaves the flag as it was rather than clearing it.
  if (length != 0) {
    flags_ |= kEqualLength;
  }
}

uint64_t Dl4Block::BlockOffset(uint64_t index) const {
  return ValueAt(offset_list_, index);
}

uint64_t Dl4Block::TimeValue(uint64_t index) const {
  return ValueAt(time_list_, index);
}

uint64_t Dl4Block::AngleValue(uint64_t index) const {
  return ValueAt(angle_list_, index);
}

uint64_t Dl4Block::DistanceValue(uint64_t index) const {
  return ValueAt(distance_list_, index);
}

void Dl4Block::SetBlockOffset(uint64_t index, uint64_t value) {
  SetValueAt(offset_list_, index, value);
  // Offsets and an equal length exclude each other; without the flag, Write stores one offset per
  // block.
  flags_ &= static_cast<uint8_t>(~kEqualLength);
}

void Dl4Block::SetTimeValue(uint64_t index, uint64_t value) {
  SetValueAt(time_list_, index, value);
  flags_ |= kTimeValues;
}

void Dl4Block::SetAngleValue(uint64_t index, uint64_t value) {
  SetValueAt(angle_list_, index, value);
  flags_ |= kAngleValues;
}

void Dl4Block::SetDistanceValue(uint64_t index, uint64_t value) {
  SetValueAt(distance_list_, index, value);
  flags_ |= kDistanceValues;
}

}  // namespace mdf::detail

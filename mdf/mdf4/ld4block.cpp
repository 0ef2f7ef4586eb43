/*
 * Lists and reads an MDF 4 list data block. Read checks the block count, and the offset and
 * master-value arrays the flags call for, against the block length before anything is allocated.
 * It then reads in file order: the equal sample count or the offsets, then the time, angle and
 * distance values, then the data block links as children. When the flags announce invalidation
 * blocks, a second run of links is read into a list of its own. ListProperties shows the fields
 * the last Read filled.
 */
#include "mdf4/ld4block.h"

#include <string>

namespace mdf::detail {

namespace {

// Size of the block header; the link count check counts the bytes after it.
constexpr uint64_t kMdf4HeaderSize = 24;

std::string LdFlagsText(uint32_t flags) {
  // Builds the flag text from the named bits only; the bit-to-name pairs follow the class
  // constants.
  return FlagsText(flags, {{Ld4Block::kEqualSampleCount, "Equal"},
                           {Ld4Block::kTimeValues, "Time"},
                           {Ld4Block::kAngleValues, "Angle"},
                           {Ld4Block::kDistanceValues, "Distance"},
                           {Ld4Block::kInvalidationBlocks, "Invalid"}});
}

}  // namespace

Ld4Block::Ld4Block() { block_type_ = "##LD"; }

Ld4Block::~Ld4Block() = default;

void Ld4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next LD",
                    ToHexString(static_cast<uint64_t>(Link(0))),
                    "Link to next LD block", PropertyRowType::LinkRow);
  const uint64_t count = nof_blocks_;
  const auto link_text = [this](uint64_t index) {
    return ToHexString(static_cast<uint64_t>(Link(static_cast<size_t>(index))));
  };
  for (uint64_t index = 1; index <= count; ++index) {
    AppendPropertyRow(dest, "Data Block", link_text(index),
                      "Link to data block", PropertyRowType::LinkRow);
  }
  if ((flags_ & kInvalidationBlocks) != 0) {
    for (uint64_t index = 1; index <= count; ++index) {
      // Invalidation links follow the data links: with a count of 3, the data links are 1 to 3 and
      // the invalidation links are 4 to 6.
      AppendPropertyRow(dest, "Invalid Block", link_text(count + index),
                        "Link to invalid block", PropertyRowType::LinkRow);
    }
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Flags", LdFlagsText(flags_));
  AppendPropertyRow(dest, "Nof Data Blocks", std::to_string(nof_blocks_));
  AppendPropertyRow(dest, "Equal Sample Count",
                    std::to_string(equal_sample_count_));
  for (const uint64_t offset : offset_list_) {
    AppendPropertyRow(dest, "Offset", std::to_string(offset),
                      "Offset in data block");
  }
}

size_t Ld4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, {"##LD"});
  // The 4-byte flags and the 4-byte block count must fit before they are read.
  RequireLength(bytes + 8);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, nof_blocks_);
  bytes += 8;
  const uint64_t count = nof_blocks_;
  // Each listed block takes at least a link: a count that the whole block
  // could not hold as links describes no real list.
  RequireBytesAfter(kMdf4HeaderSize, 8 * count);

  // Everything the flags announce must lie inside the block before any of
  // it is allocated.
  const bool equal = (flags_ & kEqualSampleCount) != 0;
  // The equal flag stores one 8-byte count instead of one offset per block. For example, a count
  // of 4 with time values and no equal flag needs 32 + 32 = 64 bytes.
  uint64_t needed = equal ? 8 : 8 * count;
  for (const uint32_t flag : {kTimeValues, kAngleValues, kDistanceValues}) {
    if ((flags_ & flag) != 0) {
      needed += 8 * count;
    }
  }
  RequireBytesAfter(bytes, needed);

  // Reset so that a repeated Read keeps nothing from an earlier one.
  equal_sample_count_ = 0;
  offset_list_.clear();
  if (equal) {
    ReadNumber(buffer, equal_sample_count_);
    bytes += 8;
  } else {
    ReadNumberList(buffer, count, offset_list_);
    // Offsets that do not ascend are refused here, before any block is read.
    RequireAscending(offset_list_);
    bytes += 8 * count;
  }
  const std::pair<uint32_t, std::vector<uint64_t>*> values[] = {
      {kTimeValues, &time_list_},
      {kAngleValues, &angle_list_},
      {kDistanceValues, &distance_list_}};
  for (const auto& [flag, list] : values) {
    list->clear();
    if ((flags_ & flag) != 0) {
      ReadNumberList(buffer, count, *list);
      bytes += 8 * count;
    }
  }
  // The data block links start at link 1, and there are nof_blocks_ of them.
  ReadBlockList(buffer, 1, nof_blocks_);
  // The empty check means the invalidation blocks are read at most once, even if Read runs again.
  if ((flags_ & kInvalidationBlocks) != 0 && invalid_list_.empty()) {
    // The invalidation blocks are read by the same list reader, into the
    // child list for a moment, and then kept apart from the values.
    BlockList values = std::move(block_list_);
    block_list_.clear();
    // If reading the invalidation blocks throws, the data blocks are restored as children before
    // the exception moves on, so a failure leaves the child list as it was after the first run.
    try {
      // Widening to 64 bits keeps nof_blocks_ + 1 from wrapping in 32-bit arithmetic.
      ReadBlockList(buffer, 1 + uint64_t{nof_blocks_}, nof_blocks_);
    } catch (...) {
      block_list_ = std::move(values);
      throw;
    }
    invalid_list_ = std::move(block_list_);
    block_list_ = std::move(values);
  }
  // The byte count covers the fields and arrays; the links are not included.
  return static_cast<size_t>(bytes);
}

}  // namespace mdf::detail

#pragma once
// Byte images of channel and channel group blocks, laid out field by field
// for the channel, channel group and signal data tests, and a small header
// whose block search finds the blocks a test gives it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "data_image.h"
#include "mdfblock.h"

namespace mdf::test::channel_image {

inline uint64_t DoubleBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

/// The data block tests' file image, with a shorthand for text blocks.
class Image : public test::Image {
 public:
  int64_t Text(const std::string& text, const char* id = "##TX") {
    return Add(BlockBuilder().TextBlock(id, text));
  }
};

/// The fields of a "##CN" block.
struct CnLayout {
  std::vector<int64_t> links = std::vector<int64_t>(8, 0);
  uint8_t type = 0;
  uint8_t sync = 0;
  uint8_t data_type = 0;
  uint8_t bit_offset = 0;
  uint32_t byte_offset = 0;
  uint32_t bit_count = 0;
  uint32_t flags = 0;
  uint32_t invalid_bit = 0;
  uint8_t precision = 0;
  uint16_t nof_attachments = 0;
  double values[6] = {};  // range, limit, extended limit (min, max each)
  int64_t length = -1;    // else 24 + 8 x links + 72
};

inline BlockBuilder CnBlock(const CnLayout& cn) {
  BlockBuilder block;
  const uint64_t length = cn.length >= 0 ? static_cast<uint64_t>(cn.length)
                                         : 24 + 8 * cn.links.size() + 72;
  block.Header4("##CN", length, cn.links)
      .U8(cn.type)
      .U8(cn.sync)
      .U8(cn.data_type)
      .U8(cn.bit_offset)
      .U32(cn.byte_offset)
      .U32(cn.bit_count)
      .U32(cn.flags)
      .U32(cn.invalid_bit)
      .U8(cn.precision)
      .U8(0)
      .U16(cn.nof_attachments);
  for (const double value : cn.values) {
    block.U64(DoubleBits(value));
  }
  return block;
}

/// The fields of a "##CG" block.
struct CgLayout {
  std::vector<int64_t> links = std::vector<int64_t>(6, 0);
  uint64_t record_id = 0;
  uint64_t cycle_count = 0;
  uint16_t flags = 0;
  uint16_t path_separator = u'/';
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
};

inline BlockBuilder CgBlock(const CgLayout& cg) {
  BlockBuilder block;
  block.Header4("##CG", 24 + 8 * cg.links.size() + 32, cg.links)
      .U64(cg.record_id)
      .U64(cg.cycle_count)
      .U16(cg.flags)
      .U16(cg.path_separator)
      .Zeros(4)
      .U32(cg.data_bytes)
      .U32(cg.invalid_bytes);
  return block;
}

/// A "##SD" block holding `data`.
inline BlockBuilder SdBlock(const std::vector<uint8_t>& data) {
  BlockBuilder block;
  block.Header4("##SD", 24 + data.size(), {});
  for (const uint8_t byte : data) {
    block.U8(byte);
  }
  return block;
}

/// A block of any type at a fixed position that follows no link.
class PlainBlock : public detail::MdfBlock {
 public:
  PlainBlock(int64_t position, const char* type) {
    file_position_ = position;
    block_type_ = type;
  }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

/// The root of a test tree: its block search asks the blocks it holds.
class TestHeader : public detail::MdfBlock {
 public:
  TestHeader() { block_type_ = "##HD"; }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
  [[nodiscard]] const MdfBlock* FindBlock(
      int64_t file_position) const override {
    for (const auto& block : blocks) {
      if (const auto* found = block->FindBlock(file_position)) {
        return found;
      }
    }
    return nullptr;
  }
  std::vector<std::unique_ptr<MdfBlock>> blocks;
};

/// Reads a `T` at `position` of `buffer` below `parent`.
template <typename T>
std::unique_ptr<T> ReadBlockAt(std::streambuf& buffer, int64_t position,
                               const detail::MdfBlock* parent = nullptr) {
  auto block = std::make_unique<T>();
  block->SetParent(parent);
  detail::SeekTo(buffer, position);
  block->Read(buffer);
  return block;
}

/// The bytes of `buffer` from `position` on, `size` of them.
inline std::vector<uint8_t> BytesAt(const std::stringbuf& buffer,
                                    int64_t position, size_t size) {
  const std::string all = buffer.str();
  const auto first = static_cast<size_t>(position);
  if (first > all.size()) {
    return {};
  }
  return ToBytes(std::string_view(all).substr(first, size));
}

}  // namespace mdf::test::channel_image

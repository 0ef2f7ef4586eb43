/*
 * Builds and writes a signal data block. AppendValue packs each value into the block's own buffer
 * as a 32-bit length followed by its bytes, and returns the value's offset. Write emits a header
 * with no links, followed by that buffer.
 */
#include "mdf4/sd4block.h"

#include <limits>
#include <stdexcept>

namespace mdf::detail {

Sd4Block::Sd4Block() { block_type_ = "##SD"; }

Sd4Block::~Sd4Block() = default;

size_t Sd4Block::Read(std::streambuf& buffer) {
  return ReadMdf4Header(buffer, "##SD");
}

size_t Sd4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##SD";
  link_list_.clear();
  // With no links, the length is the 24-byte header plus the buffer. For example, values of 3 and
  // 5 bytes give 24 + 7 + 9 = 40.
  block_length_ = 24 + data_.size();
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteBytes(buffer, data_);
  return bytes;
}

uint64_t Sd4Block::DataSize() const { return Mdf4DataBytes(); }

uint64_t Sd4Block::AppendValue(const std::vector<uint8_t>& value) {
  if (const auto found = value_map_.find(value); found != value_map_.end()) {
    return found->second;
  }
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("A signal data value cannot exceed 4 GiB");
  }
  const uint64_t offset = data_.size();
  const auto length = static_cast<uint32_t>(value.size());
  // The least significant byte comes first, so a length of 5 is stored as 05 00 00 00.
  for (size_t shift = 0; shift < 32; shift += 8) {
    data_.push_back(static_cast<uint8_t>((length >> shift) & 0xFF));
  }
  data_.insert(data_.end(), value.begin(), value.end());
  return offset;
}

// For example, "ab" is stored as length 3 followed by 'a', 'b', 0.
uint64_t Sd4Block::AppendValue(const std::string& text) {
  std::vector<uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  return AppendValue(value);
}

}  // namespace mdf::detail

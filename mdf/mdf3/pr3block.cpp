/*
 * Reads and writes the program block: a four-byte header (type and 16-bit size word) followed by a
 * data field as long as the size word says.
 */
#include "mdf3/pr3block.h"

#include <stdexcept>
#include <utility>

namespace mdf::detail {

namespace {
constexpr uint64_t kHeaderSize = 4;
}

Pr3Block::Pr3Block(std::string data) : data_(std::move(data)) {}

size_t Pr3Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader3(buffer, {"PR"});
  // Checked first so that block_size_ - kHeaderSize cannot wrap around when the size word is below
  // the header's own 4 bytes.
  if (block_size_ < kHeaderSize) {
    data_.clear();
    return bytes;
  }
  return bytes + ReadFixedText(buffer, data_, block_size_ - kHeaderSize);
}

size_t Pr3Block::Write(std::streambuf& buffer) {
  if (data_.size() > kMaxDataSize) {
    throw std::runtime_error(
        "A PR block cannot hold " + std::to_string(data_.size()) +
        " bytes of data. Maximum: " + std::to_string(kMaxDataSize));
  }
  block_type_ = "PR";
  // The cast cannot truncate: the check above caps data at 65,531 bytes, giving at most 65,535.
  block_size_ = static_cast<uint16_t>(data_.size() + kHeaderSize);
  block_length_ = block_size_;
  link_list_.clear();
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteFixedText(buffer, data_, data_.size());
  return bytes;
}

}  // namespace mdf::detail

#include "mdf3/tx3block.h"

#include <stdexcept>
#include <utility>

#include "mdf/mdfhelper.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kHeaderSize = 4;
}

Tx3Block::Tx3Block(std::string text) : text_(std::move(text)) {}

size_t Tx3Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader3(buffer, {"TX"});
  if (block_size_ < kHeaderSize) {
    // A size word that does not even cover the header holds no text.
    text_.clear();
    return bytes;
  }
  // The header reader has checked that the whole block lies in the stream.
  return bytes + ReadMdf3Text(buffer, text_, block_size_ - kHeaderSize);
}

size_t Tx3Block::Write(std::streambuf& buffer) {
  if (text_.size() > kMaxTextSize) {
    throw std::runtime_error(
        "A TX block cannot hold a text of " + std::to_string(text_.size()) +
        " bytes. Maximum: " + std::to_string(kMaxTextSize));
  }
  block_type_ = "TX";
  block_size_ = static_cast<uint16_t>(text_.size() + 5);
  block_length_ = block_size_;
  link_list_.clear();
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteFixedText(buffer, text_, text_.size());
  bytes += WriteZeros(buffer, 1);
  return bytes;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail

#include "mdf3/tx3block.h"

#include "mdf/mdfhelper.h"

namespace mdf::detail {

Tx3Block::Tx3Block() { block_type_ = "TX"; }

size_t Tx3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer);
  if (block_size_ < bytes) {
    throw std::ios_base::failure("Block too short for its header. Position: " +
                                     std::to_string(file_position_) +
                                     ", Size: " + std::to_string(block_size_),
                                 std::make_error_code(std::io_errc::stream));
  }
  bytes += ReadFixedText(buffer, text_, block_size_ - bytes);
  return bytes;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail

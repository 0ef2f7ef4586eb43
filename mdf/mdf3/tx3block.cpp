#include "mdf3/tx3block.h"

#include "mdf/mdfhelper.h"

namespace mdf::detail {

Tx3Block::Tx3Block() { block_type_ = "TX"; }

size_t Tx3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"TX"});
  RequireLength(bytes);
  bytes += ReadFixedText(buffer, text_, block_size_ - bytes);
  return bytes;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail

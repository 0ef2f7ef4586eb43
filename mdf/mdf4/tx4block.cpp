/*
 * Reads and writes text blocks and cuts long texts for display. A block holds one text field
 * ending in a NUL byte. Read accepts both text and metadata ids. Write picks the id from the first
 * character and patches the length to the bytes written. Text trims the stored string, and
 * ShortText cuts it to a 40-byte preview.
 */
#include "mdf4/tx4block.h"

#include "mdf/mdfhelper.h"
#include "platform.h"

namespace mdf::detail {

namespace {
constexpr size_t kShortTextLimit = 40;
}

std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  // For example, a 45-byte ASCII text becomes its first 40 bytes plus " ...". If byte 40 continued
  // a two-byte character that starts at byte 39, the cut falls at 39 instead.
  return text.substr(0, Utf8CutPoint(text, limit)) + " ...";
}

Tx4Block::Tx4Block(const std::string& text) : text_(text) {}

void Tx4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  AppendPropertyRow(dest, "Comment", Text());
}

size_t Tx4Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader4(buffer, {"##TX", "##MD"});
  // The header reader has checked that the header and links fit in the
  // block length, so the text field size cannot wrap.
  bytes += ReadFixedText(buffer, text_, block_length_ - bytes);
  return bytes;
}

size_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  // Text that starts like XML is written as a metadata block, anything else as a plain text block.
  block_type_ = !text_.empty() && text_[0] == '<' ? "##MD" : "##TX";
  block_size_ = static_cast<uint16_t>(text_.size() + 25);
  link_list_.clear();
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteFixedText(buffer, text_, text_.size());
  bytes += WriteZeros(buffer, 1);
  // The written size is the header, the text and one NUL. For "abc" that is 24 + 3 + 1 = 28, which
  // replaces whatever length the header held.
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

std::string Tx4Block::ShortText() const {
  return CutText(Text(), kShortTextLimit);
}

std::string Tx4Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

bool Tx4Block::IsTxBlock() const {
  constexpr char kTextId[] = "##TX";
  return CompareNoCaseN(block_type_.c_str(), kTextId, sizeof(kTextId) - 1) == 0;
}

}  // namespace mdf::detail

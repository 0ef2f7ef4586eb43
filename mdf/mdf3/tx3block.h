#pragma once
// MDF 3 text block ("TX"): the comments, long names and text-table entries
// of the MDF 3 blocks.
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Tx3Block : public MdfBlock {
 public:
  Tx3Block() = default;
  explicit Tx3Block(std::string text);
  ~Tx3Block() override = default;

  /// Reads the MDF 3 header and the text that fills the rest of the block:
  /// the characters up to the first NUL, trimmed. A size word below the
  /// header's 4 bytes gives an empty text. Returns the bytes of the block.
  size_t Read(std::streambuf& buffer) override;
  /// Appends "TX", the size word (text + 5), the text and one NUL byte at
  /// the end of the stream; every call appends a further copy. A text that
  /// the 16-bit size word cannot describe is refused before anything is
  /// written.
  size_t Write(std::streambuf& buffer) override;

  /// The text trimmed of white space at both ends.
  [[nodiscard]] std::string Text() const;

  /// Longest text a TX block can hold (size word 65,535 less 5).
  static constexpr size_t kMaxTextSize = 65'530;

 protected:
  std::string text_;
};

}  // namespace mdf::detail

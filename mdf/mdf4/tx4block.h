#pragma once
// MDF 4 text block ("##TX"); also the base of the metadata block ("##MD").
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The preview of a text: at most `limit` bytes followed by " ..." when the
/// text is longer. The cut never splits a UTF-8 sequence; it moves back to
/// the start of the sequence that would be split.
std::string CutText(const std::string& text, size_t limit);

class Tx4Block : public MdfBlock {
 public:
  Tx4Block() = default;
  explicit Tx4Block(const std::string& text);
  ~Tx4Block() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header and the text field, which ends at its first NUL byte.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block once ("##MD" when the text starts with '<', else
  /// "##TX"); a block already in the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  /// The text trimmed, cut to 40 bytes.
  [[nodiscard]] virtual std::string ShortText() const;

  /// The stored text trimmed of white space at both ends.
  [[nodiscard]] std::string Text() const;
  /// True when the block type is "##TX" (any case).
  [[nodiscard]] bool IsTxBlock() const;

 protected:
  std::string text_;
};

}  // namespace mdf::detail

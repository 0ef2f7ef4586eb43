#pragma once
// MDF 4 metadata block: an XML text ("##MD") or, as read from a file, a
// plain text ("##TX"); every comment block of the MDF 4 tree is one.
#include <string>

#include "mdf/imetadata.h"
#include "mdf4/tx4block.h"

namespace mdf::detail {

class Md4Block : public PublicBlock<IMetaData, Tx4Block> {
 public:
  /// An empty "##MD" block.
  Md4Block();
  /// "##MD" when the text starts with '<', else "##TX".
  explicit Md4Block(const std::string& text);
  ~Md4Block() override = default;

  /// The rows that show the metadata: a text block (or XML that does not
  /// parse) as one "Comment" row; a document with a single child as the
  /// short comment; otherwise a "Meta Data" section with the known
  /// single-valued elements, then the "Properties", "Constants", unit
  /// specification and "Alternative Names" sections. Only reads the block.
  void ListProperties(std::vector<PropertyRow>& dest) const override;

  /// The trimmed text of the XML's "TX" element (of the plain text for a
  /// "##TX" block), cut to 40 bytes.
  [[nodiscard]] std::string ShortText() const override;

  void XmlText(const std::string& text) override { text_ = text; }
  [[nodiscard]] const std::string& XmlText() const override { return text_; }

  /// Sets the "TX" element of the XML text and makes the block "##MD".
  /// XML that does not parse is left as it is. A plain or empty text has
  /// no element to hold the new text: it is replaced by a document whose
  /// root is named after the owning block ("CNcomment"), or, for a block
  /// without owner, by the new text itself.
  void SetTxText(const std::string& text);
};

}  // namespace mdf::detail

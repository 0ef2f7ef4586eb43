#include "mdf4/md4block.h"

#include <utility>

#include "mdf/ixmlfile.h"
#include "mdf/mdfhelper.h"

namespace mdf::detail {

namespace {

constexpr size_t kShortTextLimit = 40;

// True when the text holds markup at all (after leading white space).
bool LooksLikeXml(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && text[first] == '<';
}

}  // namespace

Md4Block::Md4Block() { block_type_ = "##MD"; }

Md4Block::Md4Block(const std::string& text) : PublicBlock(text) {
  block_type_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
}

std::string Md4Block::ShortText() const {
  if (IsTxBlock()) {
    return Tx4Block::ShortText();
  }
  auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(text_)) {
    return {};
  }
  return CutText(xml->Property<std::string>("TX", std::string()),
                 kShortTextLimit);
}

void Md4Block::SetTxText(const std::string& text) {
  auto xml = CreateXmlFile("Expat");
  if (LooksLikeXml(text_)) {
    if (!xml->ParseString(text_) || xml->RootNode() == nullptr) {
      return;  // never overwrite metadata that could not be read
    }
  } else if (parent_ != nullptr) {
    // A plain comment has no root to hold the element: start the document
    // of the owning block.
    xml->RootName(parent_->BlockType() + "comment");
  } else {
    text_ = text;
    return;
  }
  xml->RootNode()->AddUniqueNode("TX")->SetValue(text);
  std::string written = xml->WriteString(true);
  if (written.empty()) {
    return;  // the writer refused a name it could not read back (logged)
  }
  block_type_ = "##MD";
  text_ = std::move(written);
}

}  // namespace mdf::detail

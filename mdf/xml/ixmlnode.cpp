/*
 * Implements the XML tree nodes and the text helpers they write with. A node owns its children in
 * node_list_ and keeps its attributes and text. Lookups compare tags, attribute keys and attribute
 * values without regard to case, and a prefixed tag also matches by the part after its first
 * colon. WriteNode writes an element indented two spaces per level, escapes attribute values and
 * text, and refuses names that would not parse back. IsXmlName checks ASCII names itself and asks
 * expat about names with other bytes. Escaping puts U+FFFD in place of malformed UTF-8, of control
 * bytes and of characters that XML 1.0 forbids.
 */
#include "mdf/ixmlnode.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "mdf/mdfhelper.h"
#include "platform.h"
#include "xml/xmlnode.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool EqualNoCase(const std::string& a, const char* b) {
  return mdf::CompareNoCase(a.c_str(), b) == 0;
}

// Length of the UTF-8 sequence starting at a byte of 0x80 or more when it is
// well formed and names a character that XML 1.0 allows; else 0.
size_t XmlCharSequence(const std::string& text, size_t pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  size_t length = 0;
  uint32_t code = 0;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused here, which excludes overlong two-byte
  // forms and most code points above 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused.
  if (length > text.size() - pos) {
    return 0;
  }
  for (size_t index = 1; index < length; ++index) {
    const auto next = static_cast<uint8_t>(text[pos + index]);
    if ((next & 0xC0U) != 0x80U) {
      return 0;
    }
    // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6U) | (next & 0x3FU);
  }
  // Overlong two-byte forms were already refused by the lead byte range.
  const bool overlong =
      (length == 3 && code < 0x800U) || (length == 4 && code < 0x10000U);
  const bool surrogate = code >= 0xD800U && code <= 0xDFFFU;
  const bool non_character = code == 0xFFFEU || code == 0xFFFFU;
  if (overlong || surrogate || non_character || code > 0x10FFFFU) {
    return 0;
  }
  return length;
}

std::string Escape(const std::string& text, bool attribute) {
  std::string out;
  // Room for an eighth more is reserved for entities.
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const char input = text[pos];
    const auto byte = static_cast<uint8_t>(input);
    // Bytes from 0x80 are copied as whole valid sequences, or replaced one byte at a time.
    if (byte >= 0x80U) {
      const size_t length = XmlCharSequence(text, pos);
      if (length == 0) {
        out += kReplacement;
        ++pos;
      } else {
        out.append(text, pos, length);
        pos += length;
      }
      continue;
    }
    switch (input) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Carriage returns are written as references, since a parser would turn a raw one into a
      // line feed.
      case '\r':
        out += "&#13;";
        break;
      // In attributes, line feeds and tabs are written as references because a parser would turn
      // raw ones into spaces; in text they stay as they are.
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        // Other bytes below 0x20 are not allowed in XML 1.0 and become U+FFFD.
        if (byte < 0x20U) {
          out += kReplacement;
        } else {
          out += input;
        }
        break;
    }
    ++pos;
  }
  return out;
}

bool IsAsciiNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == ':';
}

bool IsAsciiNameChar(char c) {
  return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether the parser reads the text as the name of an empty element. Only
// used for names whose ASCII bytes are all name characters, so the text can
// be nothing but that one element.
bool ParserTakesName(std::string_view name) {
  struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
  };
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreate("UTF-8"));
  if (!parser) {
    return false;
  }
  std::string text;
  text.reserve(name.size() + 3);
  text += '<';
  text += name;
  text += "/>";
  // The text is passed as final, so expat checks the whole element.
  return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()),
                   XML_TRUE) == XML_STATUS_OK;
}

// The stream's default look when it reads back as the value, else the
// shortest text that does.
template <typename T>
std::string FloatText(T value) {
  // Example: 0.1 prints as "0.1" and reads back equal; 1.0 / 3 prints as "0.333333", which does
  // not, so to_chars writes the shortest text that does.
  std::ostringstream stream;
  stream << value;
  std::string text = stream.str();
  // Infinity and NaN keep the stream's text and are not read back.
  if (!std::isfinite(value)) {
    return text;
  }
  T back{};
  const char* const end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, back);
  // The whole text must be consumed, and the value read must equal the input exactly.
  if (error == std::errc() && ptr == end && back == value) {
    return text;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return {buffer, result.ptr};
}

}  // namespace

namespace mdf {

bool IsXmlName(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  bool beyond_ascii = false;
  // ASCII bytes are checked here: the first must be a letter, '_' or ':', later ones may also be
  // digits, '-' or '.'. Example: "a-1" passes, "1a" fails.
  for (size_t pos = 0; pos < name.size(); ++pos) {
    const char c = name[pos];
    if (static_cast<uint8_t>(c) >= 0x80U) {
      beyond_ascii = true;
    } else if (!(pos == 0 ? IsAsciiNameStart(c) : IsAsciiNameChar(c))) {
      return false;
    }
  }
  // Which characters beyond ASCII a name may hold is the parser's table;
  // ask the parser itself (which counts lengths in int).
  return !beyond_ascii || (name.size() < static_cast<size_t>(INT_MAX) - 3 &&
                           ParserTakesName(name));
}

std::string FloatToText(double value) { return FloatText(value); }

std::string FloatToText(float value) { return FloatText(value); }

std::string EscapeXmlText(const std::string& text) {
  return Escape(text, false);
}

std::string EscapeXmlAttribute(const std::string& text) {
  return Escape(text, true);
}

IXmlNode::IXmlNode(const std::string& tag) : tag_(TrimmedCopy(tag)) {}

IXmlNode::~IXmlNode() = default;

// Appends pointers to the children; this node keeps owning them.
void IXmlNode::GetChildList(ChildList& child_list) const {
  for (const auto& node : node_list_) {
    child_list.push_back(node.get());
  }
}

// Returns the first child whose tag matches by IsTagName, or null.
const IXmlNode* IXmlNode::GetNode(const std::string& tag) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag)) {
      return node.get();
    }
  }
  return nullptr;
}

const IXmlNode* IXmlNode::GetNodeByAttribute(const std::string& tag,
                                             const std::string& key,
                                             const std::string& value) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag) && node->IsAttribute(key, value)) {
      return node.get();
    }
  }
  return nullptr;
}

IXmlNode* IXmlNode::GetNode(const std::string& tag) {
  // The non-const lookups reuse the const ones and drop const from a result that points at a child
  // this node owns.
  return const_cast<IXmlNode*>(std::as_const(*this).GetNode(tag));
}

IXmlNode* IXmlNode::GetNodeByAttribute(const std::string& tag,
                                       const std::string& key,
                                       const std::string& value) {
  return const_cast<IXmlNode*>(
      std::as_const(*this).GetNodeByAttribute(tag, key, value));
}

IXmlNode* IXmlNode::AddNode(const std::string& tag) {
  auto node = CreateNode(tag);
  IXmlNode* added = node.get();
  AddNode(std::move(node));
  return added;
}

IXmlNode* IXmlNode::AddUniqueNode(const std::string& tag) {
  // Returns the first child with this tag, adding one only when none exists.
  IXmlNode* node = GetNode(tag);
  return node != nullptr ? node : AddNode(tag);
}

IXmlNode* IXmlNode::AddUniqueNode(const std::string& tag,
                                  const std::string& key,
                                  const std::string& value) {
  // Example: tag "item", key "id" and value "3" return an existing item whose id is 3 (case
  // ignored), or add a new item with that attribute.
  IXmlNode* node = GetNodeByAttribute(tag, key, value);
  if (node == nullptr) {
    node = AddNode(tag);
    node->SetAttribute(key, value);
  }
  return node;
}

void IXmlNode::AddNode(std::unique_ptr<IXmlNode> node) {
  // Null nodes are not added.
  if (node) {
    node_list_.push_back(std::move(node));
  }
}

void IXmlNode::WriteNode(std::ostream& dest, size_t level) const {
  // Each element checks its own names when it is reached; IXmlFile checks the whole tree with
  // FindInvalidName before writing starts.
  const bool names_valid =
      IsXmlName(tag_) &&
      std::all_of(
          attribute_list_.cbegin(), attribute_list_.cend(),
          [](const auto& attribute) { return IsXmlName(attribute.first); });
  if (!names_valid) {
    // Written, the element would not parse back.
    dest.setstate(std::ios_base::failbit);
    return;
  }
  // Two spaces per level, so level 2 indents by 4.
  const std::string indent(level * 2, ' ');
  dest << indent << '<' << tag_;
  for (const auto& [key, value] : attribute_list_) {
    // Values go in single quotes; escaping writes any quote inside as a reference.
    dest << ' ' << key << "='" << EscapeXmlAttribute(value) << '\'';
  }
  // A node without children is written as an empty element if it has no text, else with its
  // escaped text on one line; a node with children writes them and leaves its text out.
  if (node_list_.empty()) {
    if (value_.empty()) {
      dest << "/>\n";
    } else {
      dest << '>' << EscapeXmlText(value_) << "</" << tag_ << ">\n";
    }
    return;
  }
  dest << ">\n";
  for (const auto& node : node_list_) {
    node->WriteNode(dest, level + 1);
  }
  dest << indent << "</" << tag_ << ">\n";
}

std::unique_ptr<IXmlNode> IXmlNode::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

bool IXmlNode::IsTagName(const std::string& tag) const {
  // Example: tag_ "ns:Item" matches "ns:item" and "ITEM", while tag_ "Item" does not match
  // "ns:Item".
  if (EqualNoCase(tag, tag_.c_str())) {
    return true;
  }
  const auto colon = tag_.find(':');
  return colon != std::string::npos &&
         EqualNoCase(tag, tag_.c_str() + colon + 1);
}

bool IXmlNode::IsAttribute(const std::string& key,
                           const std::string& value) const {
  // Key and value are both compared without regard to case.
  return std::any_of(attribute_list_.cbegin(), attribute_list_.cend(),
                     [&](const auto& attribute) {
                       return EqualNoCase(key, attribute.first.c_str()) &&
                              EqualNoCase(value, attribute.second.c_str());
                     });
}

const std::string* IXmlNode::FindInvalidName() const {
  // Depth first: this tag, then its attribute keys, then each child in order; the first bad name
  // found is returned.
  if (!IsXmlName(tag_)) {
    return &tag_;
  }
  for (const auto& attribute : attribute_list_) {
    if (!IsXmlName(attribute.first)) {
      return &attribute.first;
    }
  }
  for (const auto& node : node_list_) {
    if (const std::string* invalid = node->FindInvalidName()) {
      return invalid;
    }
  }
  return nullptr;
}

void IXmlNode::DeleteAttribute(const std::string& key) {
  // Removes every attribute whose key matches without regard to case.
  std::erase_if(attribute_list_, [&](const auto& attribute) {
    return EqualNoCase(key, attribute.first.c_str());
  });
}

void IXmlNode::DeleteNode(const std::string& tag) {
  // Removes every child whose tag matches, with its subtree.
  std::erase_if(node_list_, [&](const std::unique_ptr<IXmlNode>& node) {
    return node && node->IsTagName(tag);
  });
}

void IXmlNode::DeleteNode(const IXmlNode* node) {
  if (node == nullptr) {
    return;
  }
  // Only a direct child with this address is removed; any other node is left alone.
  const auto found =
      std::find_if(node_list_.begin(), node_list_.end(),
                   [node](const std::unique_ptr<IXmlNode>& child) {
                     return child.get() == node;
                   });
  if (found != node_list_.end()) {
    node_list_.erase(found);
  }
}

void IXmlNode::AppendData(const char* data, int length) {
  // Zero bytes in the data are dropped and the rest is appended in order; for example, a zero byte
  // between "ab" and "cd" appends "abcd".
  if (data == nullptr || length <= 0) {
    return;
  }
  // Copy runs between zero bytes in one go.
  const char* pos = data;
  const char* const end = data + length;
  while (pos < end) {
    const auto* zero = static_cast<const char*>(
        std::memchr(pos, '\0', static_cast<size_t>(end - pos)));
    const char* const stop = zero != nullptr ? zero : end;
    value_.append(pos, static_cast<size_t>(stop - pos));
    pos = zero != nullptr ? zero + 1 : end;
  }
}

void IXmlNode::SetAttributes(const char** attribute_list) {
  // Expat passes a null-terminated array of name and value pairs; the attributes held before are
  // cleared first, and a name without a value ends the list.
  attribute_list_.clear();
  if (attribute_list == nullptr) {
    return;
  }
  for (size_t index = 0; attribute_list[index] != nullptr; index += 2) {
    const char* value = attribute_list[index + 1];
    if (value == nullptr) {
      break;
    }
    InsertAttribute(attribute_list[index], value);
  }
}

std::string IXmlNode::ValueText() const { return TrimmedCopy(value_); }

const std::string* IXmlNode::FindAttribute(const std::string& key) const {
  for (const auto& [name, value] : attribute_list_) {
    if (EqualNoCase(key, name.c_str())) {
      return &value;
    }
  }
  return nullptr;
}

void IXmlNode::InsertAttribute(const std::string& key, std::string value) {
  // Goes straight to emplace; unlike AssignAttribute, it does not look for a stored key that
  // differs only in case.
  attribute_list_.emplace(key, std::move(value));
}

void IXmlNode::AssignAttribute(const std::string& key,
                               const std::string& value) {
  // Every stored key equal to key without regard to case gets the value; only when none matches is
  // a new attribute added under key as given.
  bool found = false;
  for (auto& [name, stored] : attribute_list_) {
    if (EqualNoCase(key, name.c_str())) {
      stored = value;
      found = true;
    }
  }
  if (!found) {
    attribute_list_.emplace(key, value);
  }
}

bool IXmlNode::TrueText(const std::string& text) {
  // Only "1", or "true" in any case, counts as true.
  return text == "1" || EqualNoCase(text, "true");
}

std::string IXmlNode::TrimmedCopy(const std::string& text) {
  std::string copy = text;
  Trim(copy);
  return copy;
}

}  // namespace mdf

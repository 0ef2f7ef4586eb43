/*
 * Turns metadata XML into property rows and edits its comment text. ListProperties and ShortText
 * parse the text on every call with an Expat-backed XML file. They fall back to the text block's
 * behaviour for "##TX" blocks or for XML that does not parse. ListDocument walks the known
 * sections in a fixed order, and each helper opens a section only when it has children. SetTxText
 * parses the document, sets its "TX" element and writes it back, and makes the block "##MD" only
 * when the write succeeds.
 */
#include "mdf4/md4block.h"

#include <utility>

#include "mdf/ixmlfile.h"
#include "mdf/ixmlnode.h"
#include "mdf/mdfhelper.h"
#include "mdf/propertyrow.h"

namespace mdf::detail {

namespace {

// The byte limit passed to CutText for the short comment.
constexpr size_t kShortTextLimit = 40;

// True when the text holds markup at all (after leading white space).
bool LooksLikeXml(const std::string& text) {
  // Only a '<' as the first character that is not white space counts: "  <x/>" looks like XML,
  // while empty or blank text does not.
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && text[first] == '<';
}

// ---- Property listing ---------------------------------------------------

// The single-valued elements of the comment schemas, in listing order.
constexpr std::pair<const char*, const char*> kSingleElements[] = {
    {"TX", "Comment"},
    {"time_source", "Time Source"},
    {"tool_id", "Tool ID"},
    {"tool_vendor", "Tool Vendor"},
    {"tool_version", "Tool Version"},
    {"user_name", "User Name"},
    {"pre_trigger_interval", "Pre-Trigger Interval"},
    {"post_trigger_interval", "Post-Trigger Interval"},
    {"formula", "Formula"},
    {"timeout", "Timeout"},
    {"path", "Path"},
    {"bus", "Bus"},
    {"protocol", "Protocol"},
};

// Tags of the unit specification, as its schema names them.
constexpr char kShortName[] = "SHORT-NAME";
constexpr char kUnitGroups[] = "UNITGROUPS";

// Copies the child pointers out, so callers can use a range-for on a temporary.
ChildList ChildrenOf(const IXmlNode& node) {
  ChildList children;
  node.GetChildList(children);
  return children;
}

// Every section starts with a blank row and then a header row, in this order.
void SectionStart(std::vector<PropertyRow>& dest, const std::string& header) {
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
  AppendPropertyRow(dest, header, "", "", PropertyRowType::HeaderRow);
}

void ListPropertyElement(const IXmlNode& element,
                         std::vector<PropertyRow>& dest) {
  // "unit" wins over "unit_ref". For example, name="speed" with unit="km/h" gives the label "speed
  // [km/h]".
  std::string unit = element.Attribute("unit");
  if (unit.empty()) {
    unit = element.Attribute("unit_ref");
  }
  std::string label = element.Attribute("name");
  if (!unit.empty()) {
    label += " [" + unit + "]";
  }
  AppendPropertyRow(dest, label, element.Value(), element.Attribute("desc"));
}

// The "e" rows of a level come before its groups, whatever the document
// order. The parser bounds the nesting, so the recursion is bounded too.
void ListPropertyTree(const IXmlNode& tree, std::vector<PropertyRow>& dest) {
  const ChildList children = ChildrenOf(tree);
  if (children.empty()) {
    return;
  }
  // The section is headed by the tree's "name" attribute and is skipped for a tree with no
  // children.
  SectionStart(dest, tree.Attribute("name"));
  for (const IXmlNode* child : children) {
    if (child->IsTagName("e")) {
      ListPropertyElement(*child, dest);
    }
  }
  // Nested trees are listed only after every "e" row of this level, each as its own section.
  for (const IXmlNode* child : children) {
    if (child->IsTagName("tree")) {
      ListPropertyTree(*child, dest);
    }
  }
}

// Adds one "DESC" element: "lang:text", joined by ", ".
void AddDescription(const IXmlNode& desc, std::string& descriptions) {
  if (!descriptions.empty()) {
    descriptions += ", ";
  }
  // A description without a language adds only its text. For example, two DESC elements give
  // "en:Meter, de:Metre".
  const std::string language = desc.Attribute("xml:lang");
  if (!language.empty()) {
    descriptions += language + ":";
  }
  descriptions += desc.Value();
}

void ListUnit(const IXmlNode& unit, std::vector<PropertyRow>& dest) {
  std::string short_name;
  std::string display_name;
  std::string reference;
  std::string descriptions;
  for (const IXmlNode* child : ChildrenOf(unit)) {
    if (child->IsTagName(kShortName)) {
      short_name = child->Value();
    } else if (child->IsTagName("DISPLAY-NAME")) {
      display_name = child->Value();
    } else if (child->IsTagName("PHYSICAL-DIMENSION-REF")) {
      reference = child->Attribute("ID-REF");
    } else if (child->IsTagName("DESC")) {
      AddDescription(*child, descriptions);
    }
  }
  // "Ref: " is always written, even when no reference was found.
  std::string description = "Ref: " + reference;
  if (!descriptions.empty()) {
    description += ", " + descriptions;
  }
  AppendPropertyRow(dest, short_name, display_name, description);
}

void ListPhysicalDimensions(const IXmlNode& section,
                            std::vector<PropertyRow>& dest) {
  const ChildList items = ChildrenOf(section);
  if (items.empty()) {
    return;
  }
  SectionStart(dest, "Physical Dimensions");
  for (const IXmlNode* item : items) {
    std::string short_name;
    std::string descriptions;
    for (const IXmlNode* child : ChildrenOf(*item)) {
      if (child->IsTagName(kShortName)) {
        short_name = child->Value();
      } else if (child->IsTagName("DESC")) {
        AddDescription(*child, descriptions);
      }
    }
    // One row per dimension: its short name, its "ID" attribute, then the joined descriptions.
    AppendPropertyRow(dest, short_name, item->Attribute("ID"), descriptions);
  }
}

void ListUnitGroups(const IXmlNode& section, std::vector<PropertyRow>& dest) {
  const ChildList items = ChildrenOf(section);
  if (items.empty()) {
    return;
  }
  SectionStart(dest, "Unit Groups");
  for (const IXmlNode* item : items) {
    std::string short_name;
    std::string references;
    for (const IXmlNode* child : ChildrenOf(*item)) {
      if (child->IsTagName(kShortName)) {
        short_name = child->Value();
      } else if (child->IsTagName("UNIT-REFS")) {
        for (const IXmlNode* ref : ChildrenOf(*child)) {
          if (!references.empty()) {
            references += ", ";
          }
          // Every child of UNIT-REFS adds its "ID-REF", whatever its tag; the references are
          // joined by ", ".
          references += ref->Attribute("ID-REF");
        }
      }
    }
    AppendPropertyRow(dest, "Unit Group", short_name, references);
  }
}

void ListUnits(const IXmlNode& section, std::vector<PropertyRow>& dest) {
  const ChildList items = ChildrenOf(section);
  if (items.empty()) {
    return;
  }
  SectionStart(dest, "Units");
  for (const IXmlNode* item : items) {
    ListUnit(*item, dest);
  }
}

void ListUnitSpec(const IXmlNode& spec, std::vector<PropertyRow>& dest) {
  // The three unit sections appear in the document order of the spec's children, not in a fixed
  // order.
  for (const IXmlNode* child : ChildrenOf(spec)) {
    if (child->IsTagName("PHYSICAL-DIMENSIONS")) {
      ListPhysicalDimensions(*child, dest);
    } else if (child->IsTagName(kUnitGroups)) {
      ListUnitGroups(*child, dest);
    } else if (child->IsTagName("UNITS")) {
      ListUnits(*child, dest);
    }
  }
}

// The entries of "names": each "name" child starts a new entry; the tags
// are compared exactly here.
void ListAlternativeNames(const IXmlNode& names,
                          std::vector<PropertyRow>& dest) {
  const ChildList children = ChildrenOf(names);
  if (children.empty()) {
    return;
  }
  SectionStart(dest, "Alternative Names");
  std::string name;
  std::string display;
  std::string description;
  std::string vendor;
  // An entry with no name is dropped. A vendor, when present, prefixes the description as
  // "vendor:description".
  const auto emit = [&] {
    if (name.empty()) {
      return;
    }
    std::string text = vendor.empty() ? std::string() : vendor + ":";
    text += description;
    AppendPropertyRow(dest, name, display, text);
  };
  for (const IXmlNode* child : children) {
    const std::string& tag = child->Tag();
    // Because a "name" clears the other fields, any display, description or vendor seen before the
    // first "name" is discarded.
    if (tag == "name") {
      emit();
      display.clear();
      description.clear();
      vendor.clear();
      name = child->Value();
    } else if (tag == "display") {
      display = child->Value();
    } else if (tag == "description") {
      description = child->Value();
    } else if (tag == "vendor") {
      vendor = child->Value();
    }
  }
  // The last entry has no following "name" to flush it.
  emit();
}

void ListDocument(const IXmlFile& xml, std::vector<PropertyRow>& dest) {
  SectionStart(dest, "Meta Data");
  // Elements that are missing or empty add no row.
  for (const auto& [tag, label] : kSingleElements) {
    const std::string value = xml.Property<std::string>(tag, std::string());
    if (!value.empty()) {
      AppendPropertyRow(dest, label, value);
    }
  }
  if (const IXmlNode* common = xml.GetNode("common_properties")) {
    const ChildList children = ChildrenOf(*common);
    if (!children.empty()) {
      // The header is written only when there are children, but it counts every child, so a
      // section may hold only trees.
      SectionStart(dest, "Properties");
    }
    for (const IXmlNode* child : children) {
      if (child->IsTagName("e")) {
        ListPropertyElement(*child, dest);
      }
    }
    for (const IXmlNode* child : children) {
      if (child->IsTagName("tree")) {
        ListPropertyTree(*child, dest);
      }
    }
  }
  // Every child becomes a row, whatever its tag: its "name" attribute and its value.
  if (const IXmlNode* constants = xml.GetNode("constants")) {
    const ChildList children = ChildrenOf(*constants);
    if (!children.empty()) {
      SectionStart(dest, "Constants");
    }
    for (const IXmlNode* child : children) {
      AppendPropertyRow(dest, child->Attribute("name"), child->Value());
    }
  }
  if (const IXmlNode* spec = xml.GetNode("UNIT-SPEC")) {
    ListUnitSpec(*spec, dest);
  }
  if (const IXmlNode* names = xml.GetNode("names")) {
    ListAlternativeNames(*names, dest);
  }
}

}  // namespace

Md4Block::Md4Block() { block_type_ = "##MD"; }

void Md4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  if (IsTxBlock()) {
    Tx4Block::ListProperties(dest);
    return;
  }
  // Nothing is cached; the text is parsed again on each listing.
  const auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(Text())) {
    Tx4Block::ListProperties(dest);  // the parser has logged why
    return;
  }
  ChildList children;
  xml->GetChildList(children);
  // A document with fewer than two children is shown only as its short "TX" text, and with no row
  // at all when that text is empty.
  if (children.size() < 2) {
    const std::string short_text = CutText(
        xml->Property<std::string>("TX", std::string()), kShortTextLimit);
    if (!short_text.empty()) {
      AppendPropertyRow(dest, "Comment", short_text);
    }
    return;
  }
  ListDocument(*xml, dest);
}

Md4Block::Md4Block(const std::string& text) : PublicBlock(text) {
  // Unlike LooksLikeXml, leading white space is not skipped here: "  <x/>" makes a "##TX" block.
  block_type_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
}

std::string Md4Block::ShortText() const {
  if (IsTxBlock()) {
    return Tx4Block::ShortText();
  }
  auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(text_)) {
    // XML that does not parse gives an empty short text, not the raw text.
    return {};
  }
  return CutText(xml->Property<std::string>("TX", std::string()),
                 kShortTextLimit);
}

void Md4Block::SetTxText(const std::string& text) {
  auto xml = CreateXmlFile("Expat");
  // Text that looks like XML must parse and have a root, because the new element is added to that
  // root.
  if (LooksLikeXml(text_)) {
    if (!xml->ParseString(text_) || xml->RootNode() == nullptr) {
      return;  // never overwrite metadata that could not be read
    }
  } else if (parent_ != nullptr) {
    // A plain comment has no root to hold the element: start the document
    // of the owning block.
    xml->RootName(parent_->BlockType() + "comment");
  } else {
    // With no owner there is no root name to use, so the plain text is replaced and the block type
    // stays as it was.
    text_ = text;
    return;
  }
  xml->RootNode()->AddUniqueNode("TX")->SetValue(text);
  std::string written = xml->WriteString(true);
  if (written.empty()) {
    return;  // the writer refused a name it could not read back (logged)
  }
  // The type changes only after a successful write, so a failed write leaves both the type and the
  // text unchanged.
  block_type_ = "##MD";
  text_ = std::move(written);
}

}  // namespace mdf::detail

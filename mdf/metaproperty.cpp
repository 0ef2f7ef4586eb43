#include "mdf/metaproperty.h"

#include <array>

#include "mdf/ixmlnode.h"
#include "platform.h"

namespace mdf {

namespace {

constexpr std::array<const char*, 8> kTypeTexts = {
    "string",  "decimal", "integer", "float",
    "boolean", "date",    "time",    "dateTime",
};

// The "ro" attribute: "1" or "ON" (any case), or a text starting with T or
// Y in either case.
bool ReadOnlyFromText(const std::string& text) {
  if (text == "1" || CompareNoCase(text.c_str(), "ON") == 0) {
    return true;
  }
  return !text.empty() &&
         (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

}  // namespace

template <>
std::string MetaProperty::Value<std::string>() const {
  return value;
}

template <>
bool MetaProperty::Value<bool>() const {
  if (value.empty()) {
    return false;
  }
  switch (value[0]) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    default:
      return false;
  }
}

MetaPropertyType MetaProperty::DataType() const {
  for (size_t index = 1; index < kTypeTexts.size(); ++index) {
    if (CompareNoCase(type.c_str(), kTypeTexts[index]) == 0) {
      return static_cast<MetaPropertyType>(index);
    }
  }
  return MetaPropertyType::String;
}

void MetaProperty::DataType(MetaPropertyType data_type) {
  const auto index = static_cast<size_t>(data_type);
  type = index < kTypeTexts.size() ? kTypeTexts[index] : kTypeTexts[0];
}

void ReadMetaProperty(const IXmlNode& node, MetaProperty& property) {
  property.name = node.Attribute("name");
  property.description = node.Attribute("desc");
  // The number at the start of the text; 0 when there is none, -1 when the
  // attribute is missing.
  property.creator_index = node.Attribute<int32_t>("ci", -1);
  property.type = node.Attribute("type");
  property.language = node.Attribute("xml:lang");
  property.read_only = ReadOnlyFromText(node.Attribute("ro"));
  property.unit = node.Attribute("unit");
  property.unit_ref = node.Attribute("unit_ref");
  property.SetValue(node.Value<std::string>());

  ChildList children;
  node.GetChildList(children);
  for (const IXmlNode* child : children) {
    if (child == nullptr ||
        !(child->IsTagName("e") || child->IsTagName("tree"))) {
      continue;
    }
    // Read in place: appending a copy would copy every subtree once per
    // level above it, which grows with depth times size on nested trees.
    ReadMetaProperty(*child, property.children.emplace_back());
  }
}

namespace {

// Gives the element the attribute when the property has a value for it and
// removes it otherwise, so that an element written over keeps nothing of
// the property it held before.
void SetOrDelete(IXmlNode& node, const std::string& key,
                 const std::string& value) {
  if (value.empty()) {
    node.DeleteAttribute(key);
  } else {
    node.SetAttribute(key, value);
  }
}

void SetOrDeleteCreatorIndex(IXmlNode& node, int32_t creator_index) {
  if (creator_index >= 0) {
    node.SetAttribute("ci", creator_index);
  } else {
    node.DeleteAttribute("ci");
  }
}

}  // namespace

void WriteMetaProperty(const MetaProperty& property, IXmlNode& parent) {
  if (property.name.empty()) {
    return;
  }
  if (property.children.empty()) {
    IXmlNode* node = parent.AddUniqueNode("e", "name", property.name);
    SetOrDelete(*node, "desc", property.description);
    SetOrDeleteCreatorIndex(*node, property.creator_index);
    SetOrDelete(*node, "type", property.type);
    SetOrDelete(*node, "xml:lang", property.language);
    SetOrDelete(*node, "ro", property.read_only ? "true" : "");
    SetOrDelete(*node, "unit", property.unit);
    SetOrDelete(*node, "unit_ref", property.unit_ref);
    node->SetValue(property.value);
    return;
  }
  // A tree carries only name, description and creator index; other
  // attributes a found tree has are not the property's to remove.
  IXmlNode* node = parent.AddUniqueNode("tree", "name", property.name);
  SetOrDelete(*node, "desc", property.description);
  SetOrDeleteCreatorIndex(*node, property.creator_index);
  for (const auto& child : property.children) {
    WriteMetaProperty(child, *node);
  }
}

}  // namespace mdf

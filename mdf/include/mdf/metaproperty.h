#pragma once
// One metadata property of "common_properties" ("e" and "tree" elements).
#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

class IXmlNode;

/// Value types of a property, with the texts its `type` field holds.
enum class MetaPropertyType : uint8_t {
  String = 0,    ///< "string"
  Decimal = 1,   ///< "decimal"
  Integer = 2,   ///< "integer"
  Float = 3,     ///< "float"
  Boolean = 4,   ///< "boolean"
  Date = 5,      ///< "date"
  Time = 6,      ///< "time"
  DateTime = 7,  ///< "dateTime"
};

/// A plain value: copies are deep, children are held by value. A property
/// with children is written as a "tree" element, any other as an "e".
class MetaProperty {
 public:
  std::string name;            ///< attribute "name"
  std::string description;     ///< attribute "desc"
  std::string unit;            ///< attribute "unit"
  std::string unit_ref;        ///< attribute "unit_ref"
  std::string type;            ///< attribute "type" (see MetaPropertyType)
  std::string language;        ///< attribute "xml:lang"
  std::string value;           ///< the element's own text
  bool read_only = false;      ///< attribute "ro"
  int32_t creator_index = -1;  ///< attribute "ci"; -1 when there is none
  std::vector<MetaProperty> children;  ///< child "e" and "tree" elements

  /// The value as text (`Value()`), or as a truth value (`Value<bool>()`:
  /// true when the first byte is 1, T, t, Y or y).
  template <typename T = std::string>
  [[nodiscard]] T Value() const;

  void SetValue(const std::string& text) { value = text; }
  void SetValue(const char* text) { value = text != nullptr ? text : ""; }
  /// "true" or "false".
  void SetValue(bool flag) { value = flag ? "true" : "false"; }

  /// The type text read as a value type; unknown texts give String.
  [[nodiscard]] MetaPropertyType DataType() const;
  void DataType(MetaPropertyType data_type);

  /// Appends a copy of the property to the children.
  void AddTag(const MetaProperty& child) { children.push_back(child); }
};

template <>
[[nodiscard]] std::string MetaProperty::Value<std::string>() const;
template <>
[[nodiscard]] bool MetaProperty::Value<bool>() const;

/// Fills a (default constructed) property from an element: its attributes,
/// its trimmed text and, recursively, its "e" and "tree" children.
void ReadMetaProperty(const IXmlNode& node, MetaProperty& property);

/// Writes the property as an "e" (no children) or "tree" child element of
/// `parent`, reusing the first such child with the same name (ignoring
/// case; the element keeps its stored name). The element's attributes then
/// follow the property: those it has a value for are set or replaced, those
/// it has none for ("ro" when not read-only, "ci" when negative, empty
/// texts) are removed; a "tree" carries only "desc" and "ci", other
/// attributes of a found tree stay. A property without a name writes
/// nothing.
void WriteMetaProperty(const MetaProperty& property, IXmlNode& parent);

}  // namespace mdf

#pragma once
// Public view of an MDF 4 metadata block: its XML text and the property
// operations that work on it.
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/metaproperty.h"

namespace mdf {

/// Every operation parses the XML text into a fresh document and, for the
/// setters, writes the whole document back. A text that does not parse gives
/// the getters their defaults and is never written back: a setter then
/// leaves it as it is. A tag or root name that is not an XML name (it could
/// not be read back) changes nothing and is logged; so does a document the
/// writer refuses.
class IMetaData : public IBlock {
 public:
  ~IMetaData() override = default;

  /// Replaces the XML text.
  virtual void XmlText(const std::string& text) = 0;
  /// The XML text as stored.
  [[nodiscard]] virtual const std::string& XmlText() const = 0;

  /// Makes `root_name` the root element and gives it a "TX" child.
  void InitMd(const std::string& root_name);

  /// The trimmed text of the root's first child element matching `tag`.
  [[nodiscard]] std::string StringProperty(const std::string& tag) const;
  /// Sets the text of the root's first child matching `tag` (added when
  /// missing).
  void SetStringProperty(const std::string& tag, const std::string& value);

  [[nodiscard]] double FloatProperty(const std::string& tag) const;
  /// Writes the value in the text of FloatToText, which FloatProperty reads
  /// back as the same number (finite values).
  void SetFloatProperty(const std::string& tag, double value);

  /// One property per child of the root that has no child elements.
  [[nodiscard]] std::vector<MetaProperty> Properties() const;

  /// The "tree" (preferred) or "e" property of that name directly under
  /// "common_properties".
  [[nodiscard]] MetaProperty CommonProperty(const std::string& name) const;
  /// Every "e" and "tree" property directly under "common_properties".
  [[nodiscard]] std::vector<MetaProperty> CommonProperties() const;
  void SetCommonProperty(const MetaProperty& property);
  void SetCommonProperties(const std::vector<MetaProperty>& properties);
};

}  // namespace mdf

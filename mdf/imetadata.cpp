#include "mdf/imetadata.h"

#include <memory>

#include "mdf/ixmlfile.h"
#include "mdf/mdflogstream.h"

namespace mdf {

namespace {

// A fresh document holding the parsed metadata text. A text that does not
// parse gives an empty document (the getters answer their defaults), and the
// setters never write such a text back, so that a damaged comment is not
// replaced by what little of it could be read.
struct Document {
  std::unique_ptr<IXmlFile> xml = CreateXmlFile("Expat");
  bool parsed = false;

  explicit Document(const std::string& text) : parsed(xml->ParseString(text)) {}
};

const IXmlNode* CommonPropertiesNode(const IXmlFile& xml) {
  return xml.GetNode("common_properties");
}

// Stores the document as the metadata text. A document the writer refuses
// (a name it could not read back, logged there) leaves the text unchanged.
void Store(IMetaData& metadata, const IXmlFile& xml) {
  const std::string text = xml.WriteString(true);
  if (text.empty() && xml.RootNode() != nullptr) {
    return;
  }
  metadata.XmlText(text);
}

bool CheckTag(const std::string& tag) {
  if (IsXmlName(tag)) {
    return true;
  }
  MDF_ERROR() << "Invalid XML tag. Tag: " << tag;
  return false;
}

bool IsPropertyNode(const IXmlNode& node) {
  return node.IsTagName("e") || node.IsTagName("tree");
}

}  // namespace

void IMetaData::InitMd(const std::string& root_name) {
  if (!CheckTag(root_name)) {
    return;
  }
  const std::string& text = XmlText();
  auto xml = CreateXmlFile("Expat");
  std::string plain;
  if (!text.empty() && !xml->ParseString(text)) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos && text[first] == '<') {
      return;  // damaged XML is left as it is
    }
    // A plain comment becomes the text of the new document.
    plain = text;
    xml->Reset();
  }
  IXmlNode* root = xml->RootName(root_name);
  IXmlNode* tx = root->AddUniqueNode("TX");
  if (!plain.empty()) {
    tx->SetValue(plain);
  }
  Store(*this, *xml);
}

std::string IMetaData::StringProperty(const std::string& tag) const {
  const Document document(XmlText());
  return document.xml->Property<std::string>(tag, std::string());
}

void IMetaData::SetStringProperty(const std::string& tag,
                                  const std::string& value) {
  if (!CheckTag(tag)) {
    return;
  }
  const Document document(XmlText());
  if (!document.parsed || document.xml->RootNode() == nullptr) {
    return;
  }
  document.xml->RootNode()->AddUniqueNode(tag)->SetValue(value);
  Store(*this, *document.xml);
}

double IMetaData::FloatProperty(const std::string& tag) const {
  const Document document(XmlText());
  return document.xml->Property<double>(tag, 0.0);
}

void IMetaData::SetFloatProperty(const std::string& tag, double value) {
  SetStringProperty(tag, FloatToText(value));
}

std::vector<MetaProperty> IMetaData::Properties() const {
  std::vector<MetaProperty> list;
  const Document document(XmlText());
  ChildList children;
  document.xml->GetChildList(children);
  for (const IXmlNode* child : children) {
    if (child == nullptr) {
      continue;
    }
    ChildList grand_children;
    child->GetChildList(grand_children);
    if (!grand_children.empty()) {
      continue;
    }
    MetaProperty property;
    property.name = child->Tag();
    property.SetValue(child->Value<std::string>());
    list.push_back(std::move(property));
  }
  return list;
}

MetaProperty IMetaData::CommonProperty(const std::string& name) const {
  MetaProperty property;
  const Document document(XmlText());
  const IXmlNode* common = CommonPropertiesNode(*document.xml);
  if (common == nullptr) {
    return property;
  }
  const IXmlNode* tree = common->GetNodeByAttribute("tree", "name", name);
  const IXmlNode* element = common->GetNodeByAttribute("e", "name", name);
  if (tree != nullptr) {
    ReadMetaProperty(*tree, property);
  } else if (element != nullptr) {
    ReadMetaProperty(*element, property);
  }
  return property;
}

std::vector<MetaProperty> IMetaData::CommonProperties() const {
  std::vector<MetaProperty> list;
  const Document document(XmlText());
  const IXmlNode* common = CommonPropertiesNode(*document.xml);
  if (common == nullptr) {
    return list;
  }
  ChildList children;
  common->GetChildList(children);
  for (const IXmlNode* child : children) {
    if (child == nullptr || !IsPropertyNode(*child)) {
      continue;
    }
    MetaProperty property;
    ReadMetaProperty(*child, property);
    list.push_back(std::move(property));
  }
  return list;
}

void IMetaData::SetCommonProperty(const MetaProperty& property) {
  SetCommonProperties({property});
}

void IMetaData::SetCommonProperties(
    const std::vector<MetaProperty>& properties) {
  const Document document(XmlText());
  IXmlNode* root = document.xml->RootNode();
  if (!document.parsed || root == nullptr) {
    return;
  }
  IXmlNode* common = root->AddUniqueNode("common_properties");
  for (const auto& property : properties) {
    WriteMetaProperty(property, *common);
  }
  Store(*this, *document.xml);
}

}  // namespace mdf

#pragma once
// The element class that documents, elements and the parser create.

#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

class XmlNode : public IXmlNode {
 public:
  explicit XmlNode(const std::string& tag);
  ~XmlNode() override;
};

}  // namespace mdf

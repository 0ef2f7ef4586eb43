#pragma once
// Document that is only built and written; parsing it answers false.

#include "mdf/ixmlfile.h"

namespace mdf {

class WriteXml : public IXmlFile {
 public:
  WriteXml() = default;
  ~WriteXml() override;
};

}  // namespace mdf

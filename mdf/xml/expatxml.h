#pragma once
// XML document that is filled by the expat parser, from a text or a file.
// Each parse starts from an empty document; one that fails is logged and
// leaves the document empty again.

#include <expat.h>

#include <cstddef>
#include <deque>
#include <string>

#include "mdf/ixmlfile.h"

namespace mdf {

class ExpatXml : public IXmlFile {
 public:
  // Elements nested deeper than this end the parse with an error, so that
  // hostile input cannot drive the recursive tree walks (writing, reading
  // properties, destruction) into a stack overflow.
  static constexpr size_t kMaxDepth = 256;

  ExpatXml() = default;
  ~ExpatXml() override;

  bool ParseFile() override;
  bool ParseString(const std::string& text) override;
  void Reset() override;

 private:
  // Elements open at the current point of the parse, innermost at the back.
  std::deque<IXmlNode*> node_stack_;

  // State of the parse in progress; handlers stop the parser through it.
  XML_Parser parser_ = nullptr;
  bool aborted_ = false;
  std::string abort_reason_;

  XML_Parser CreateParser();
  void Abort(std::string reason);
  void LogParserError(const char* function) const;

  static void StartElementHandler(void* user, const XML_Char* name,
                                  const XML_Char** attributes);
  static void EndElementHandler(void* user, const XML_Char* name);
  static void CharacterDataHandler(void* user, const XML_Char* data,
                                   int length);
  static void XmlDeclHandler(void* user, const XML_Char* version,
                             const XML_Char* encoding, int standalone);
};

}  // namespace mdf

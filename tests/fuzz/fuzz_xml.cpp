// Parses arbitrary bytes as XML metadata text. Whatever tree the parser
// builds (also after a failure) must write out as text that parses back and
// writes out again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdf/ixmlfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto file = mdf::CreateXmlFile("Expat");
  file->ParseString(text);
  if (file->RootNode() == nullptr) {
    return 0;
  }
  const std::string written = file->WriteString(true);
  auto again = mdf::CreateXmlFile("Expat");
  if (!again->ParseString(written)) {
    std::abort();
  }
  if (again->WriteString(true) != written) {
    std::abort();
  }
  return 0;
}

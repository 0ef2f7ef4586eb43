// Parses arbitrary bytes as XML metadata text. Whatever tree the parser
// builds (also after a failure) must write out as text that parses back and
// writes out again unchanged.
//
// The round trip is only required for input that the parser reads as UTF-8.
// Expat detects UTF-16 from a byte order mark or from zero bytes around the
// first '<', and its UTF-16 name tables accept a few characters (U+00BA) that
// its UTF-8 tables refuse, so element names taken from UTF-16 input need not
// parse back once written as UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdf/ixmlfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool utf16 = text.find('\0') != std::string::npos ||
                     (size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) ||
                                    (data[0] == 0xFF && data[1] == 0xFE)));
  auto file = mdf::CreateXmlFile("Expat");
  file->ParseString(text);
  if (file->RootNode() == nullptr || utf16) {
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

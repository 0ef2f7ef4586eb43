#include "mdf/propertyrow.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <ios>
#include <sstream>

namespace mdf {

std::int64_t PropertyRow::Link() const {
  // Stream input would also take a sign or skip blanks; a link text that
  // does not start with a hexadecimal digit reads as 0.
  if (type != PropertyRowType::LinkRow || value.size() <= 2 ||
      std::isxdigit(static_cast<unsigned char>(value[2])) == 0) {
    return 0;
  }
  try {
    // Formatted stream input: leading hexadecimal digits are read, no digit
    // gives 0 and an overflow saturates at the largest value.
    std::istringstream in(value.substr(2));
    std::int64_t position = 0;
    in >> std::hex >> position;
    return position;
  } catch (const std::exception&) {
    return 0;
  }
}

void AppendPropertyRow(PropertyRowList& list, const std::string& label,
                       const std::string& value, const std::string& description,
                       PropertyRowType type) {
  list.emplace_back(label, value, description, type);
}

std::string ToHexString(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX",
                static_cast<unsigned long long>(value));
  return text;
}

std::string FlagsText(
    std::uint64_t flags,
    std::initializer_list<std::pair<std::uint64_t, const char*>> names) {
  std::string text;
  for (const auto& [mask, name] : names) {
    if ((flags & mask) != 0) {
      text += text.empty() ? "" : ",";
      text += name;
    }
  }
  return text;
}

std::string DoubleToText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace mdf

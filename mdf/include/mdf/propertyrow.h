#pragma once
// Display rows in which every block describes its own fields.
//
// A block's ListProperties appends rows to a list that the caller owns: first
// the block base's "Header" section, then "Links", then "Information"-like
// sections, then the rows of its comment block. Rows are only ever appended.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace mdf {

/// The kind of a display row.
enum class PropertyRowType : std::int32_t {
  ValueRow = 0,   ///< an ordinary field; the value is the field as text
  LinkRow = 1,    ///< a link; the value is ToHexString of a file position
  HeaderRow = 2,  ///< the title of a section; value and description empty
  BlankRow = 3,   ///< a separator; all three texts empty
};

/// One (label, value, description, type) display row.
struct PropertyRow {
  PropertyRow(const std::string& label_text, const std::string& value_text,
              const std::string& description_text = {},
              PropertyRowType row_type = PropertyRowType::ValueRow)
      : label(label_text),
        value(value_text),
        description(description_text),
        type(row_type) {}

  /// The file position a link row shows; 0 for other rows, for a value of
  /// two characters or fewer, or for text that does not read as hexadecimal.
  /// A value above the largest signed 64-bit number reads as that number.
  [[nodiscard]] std::int64_t Link() const;

  std::string label;
  std::string value;
  std::string description;
  PropertyRowType type = PropertyRowType::ValueRow;
};

using PropertyRowList = std::vector<PropertyRow>;

/// Appends one row at the end of the list.
void AppendPropertyRow(PropertyRowList& list, const std::string& label,
                       const std::string& value,
                       const std::string& description = {},
                       PropertyRowType type = PropertyRowType::ValueRow);

/// "0x" and the value in upper-case hexadecimal without leading zeros.
[[nodiscard]] std::string ToHexString(std::uint64_t value);

/// A number as a default-formatted output stream writes it, for display
/// rows: six significant digits, trailing zeros dropped, exponent notation
/// for exponents below -4 or from 6 up (1234567 gives "1.23457e+06").
[[nodiscard]] std::string DoubleToText(double value);

/// The names of the set flags in the order given, joined by "," (the
/// "Flags" rows of the blocks): each entry is a flag mask and its name.
[[nodiscard]] std::string FlagsText(
    std::uint64_t flags,
    std::initializer_list<std::pair<std::uint64_t, const char*>> names);
/// The same where `names[n]` names bit n.
template <std::size_t N>
[[nodiscard]] std::string BitNamesText(std::uint64_t flags,
                                       const char* const (&names)[N]) {
  std::string text;
  for (std::size_t bit = 0; bit < N; ++bit) {
    if ((flags & (std::uint64_t{1} << bit)) != 0) {
      text += text.empty() ? "" : ",";
      text += names[bit];
    }
  }
  return text;
}

}  // namespace mdf

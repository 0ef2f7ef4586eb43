/*
 * Reads, writes and lists an MDF 3 conversion block: fixed fields, an optional value count, and a
 * parameter area whose layout the conversion type picks (doubles, pairs of doubles, a formula,
 * value-text entries, or range entries that link to TX blocks). Read checks that the parameters
 * fit the block's size word before allocating them, then follows the range links under a cap on
 * text bytes. Write sizes the block from the in-memory lists and refuses what cannot fit before
 * touching the stream. It writes the range TX blocks ahead of the block, so their positions can
 * fill the links.
 */
#include "mdf3/cc3block.h"

#include <ios>
#include <limits>
#include <stdexcept>
#include <string>

#include "mdf/mdfhelper.h"
#include "mdf3/tx3block.h"

namespace mdf::detail {

namespace {

// Header, range flag, minimum, maximum, unit and type.
constexpr uint64_t kFixedSize = 44;
// The fixed fields and the value count.
constexpr uint64_t kCountedSize = 46;
constexpr size_t kUnitSize = 20;
constexpr size_t kTextTableTextSize = 32;
// A value-text entry is a double plus its 32-byte text (40 bytes); a range entry is a lower and an
// upper double plus a 32-bit link (20 bytes).
constexpr uint64_t kTextTableEntrySize = 8 + kTextTableTextSize;
constexpr uint64_t kRangeEntrySize = 8 + 8 + 4;
// The block size word is 16 bits, so no block may exceed 65535 bytes.
constexpr uint64_t kMaxBlockSize = std::numeric_limits<uint16_t>::max();
// Text bytes one conversion may read behind its range entries. The entries
// may all link to the same text block, so a small file could otherwise fill
// the memory with copies of one large text.
constexpr uint64_t kMaxRangeTextBytes = uint64_t{16} << 20;

// Types whose count is a number of doubles.
bool IsDoubleListType(uint16_t type) {
  // The range test relies on kPolynomial through kRational being numbered consecutively, so any
  // type numbered between them also counts as a list of doubles.
  return type == Cc3Block::kLinear ||
         (type >= Cc3Block::kPolynomial && type <= Cc3Block::kRational);
}

// Tabular types count value pairs, so their parameter area holds twice the count in doubles.
bool IsPairType(uint16_t type) {
  return type == Cc3Block::kTabularInterpolation || type == Cc3Block::kTabular;
}

std::string TypeName(uint16_t type) {
  switch (type) {
    case Cc3Block::kLinear:
      return "Linear";
    case Cc3Block::kTabularInterpolation:
      return "Tabular Interpolation";
    case Cc3Block::kTabular:
      return "Tabular";
    case Cc3Block::kPolynomial:
      return "Polynomial";
    case Cc3Block::kExponential:
      return "Exponential";
    case Cc3Block::kLogarithmic:
      return "Logarithmic";
    case Cc3Block::kRational:
      return "Rational";
    case Cc3Block::kFormula:
      return "Formula";
    case Cc3Block::kTextTable:
      return "Text Table";
    case Cc3Block::kTextRangeTable:
      return "Text Range Table";
    case Cc3Block::kDate:
      return "Date";
    case Cc3Block::kTime:
      return "Time";
    case Cc3Block::kOneToOne:
      return "No Conversion";
    default:
      return "Unknown";
  }
}

std::string Number(double value) { return FormatDouble(value, 6); }

}  // namespace

Cc3Block::Cc3Block() = default;

Cc3Block::~Cc3Block() = default;

void Cc3Block::Type(ConversionType type) {
  switch (type) {
    case ConversionType::Linear:
      conversion_type_ = kLinear;
      break;
    case ConversionType::ValueToValueInterpolation:
      conversion_type_ = kTabularInterpolation;
      break;
    case ConversionType::ValueToValue:
      conversion_type_ = kTabular;
      break;
    case ConversionType::Polynomial:
      conversion_type_ = kPolynomial;
      break;
    case ConversionType::Exponential:
      conversion_type_ = kExponential;
      break;
    case ConversionType::Logarithmic:
      conversion_type_ = kLogarithmic;
      break;
    case ConversionType::Rational:
      conversion_type_ = kRational;
      break;
    case ConversionType::Algebraic:
      conversion_type_ = kFormula;
      break;
    case ConversionType::ValueToText:
      conversion_type_ = kTextTable;
      break;
    case ConversionType::ValueRangeToText:
      conversion_type_ = kTextRangeTable;
      break;
    case ConversionType::Date:
      conversion_type_ = kDate;
      break;
    case ConversionType::Time:
      conversion_type_ = kTime;
      break;
    // Any type the mapping does not name, NoConversion among them, becomes kOneToOne.
    default:
      conversion_type_ = kOneToOne;
      break;
  }
}

ConversionType Cc3Block::Type() const {
  switch (conversion_type_) {
    case kLinear:
      return ConversionType::Linear;
    case kTabularInterpolation:
      return ConversionType::ValueToValueInterpolation;
    case kTabular:
      return ConversionType::ValueToValue;
    case kPolynomial:
      return ConversionType::Polynomial;
    case kExponential:
      return ConversionType::Exponential;
    case kLogarithmic:
      return ConversionType::Logarithmic;
    case kRational:
      return ConversionType::Rational;
    case kFormula:
      return ConversionType::Algebraic;
    case kTextTable:
      return ConversionType::ValueToText;
    case kTextRangeTable:
      return ConversionType::ValueRangeToText;
    case kDate:
      return ConversionType::Date;
    case kTime:
      return ConversionType::Time;
    default:
      return ConversionType::NoConversion;  // 3 to 5, 65535 and unknown
  }
}

bool Cc3Block::ValueToText(double channel_value, std::string& eng_value) const {
  for (const auto& [value, text] : text_conversion_list_) {
    if (value == channel_value) {  // NaN never equals anything
      eng_value = text;
      return true;
    }
  }
  return false;
}

bool Cc3Block::RangeToText(double channel_value, std::string& eng_value) const {
  const auto& table = text_range_conversion_list_;
  // An empty table gives no text and false; a non-empty one always answers true, at worst with the
  // default text.
  if (table.empty()) {
    return false;
  }
  const double x = channel_value;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  size_t selected = 0;  // the default text
  // Entry 0 is the default and is never matched by its range; the first later entry containing x
  // wins. Integer channels include the upper bound and float channels exclude it, so x = 10
  // matches [0, 10] for an integer channel, while a float channel falls back to entry 0. A channel
  // that is neither integer nor float always gets the default.
  for (size_t entry = 1; entry < table.size(); ++entry) {
    const double lower = std::get<0>(table[entry]);
    const double upper = std::get<1>(table[entry]);
    if ((integer && lower <= x && x <= upper) ||
        (floating && lower <= x && x < upper)) {
      selected = entry;
      break;
    }
  }
  eng_value = std::get<3>(table[selected]);
  return true;
}

void Cc3Block::AddTextValue(double value, const std::string& text) {
  text_conversion_list_.emplace_back(value, text);
}

void Cc3Block::AddTextRange(double lower, double upper,
                            const std::string& text) {
  // The link stays 0 until Write stores the text in its own TX block.
  text_range_conversion_list_.emplace_back(lower, upper, 0, text);
}

std::vector<double> Cc3Block::Parameters() const {
  std::vector<double> parameters;
  parameters.reserve(value_list_.size());
  for (size_t index = 0; index < value_list_.size(); ++index) {
    parameters.push_back(ParameterAt(index));
  }
  return parameters;
}

// ---- Reading ----------------------------------------------------------------

size_t Cc3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"CC"});
  RequireLength(kFixedSize);
  bytes += ReadBool(buffer, range_valid_);
  bytes += ReadNumber(buffer, min_);
  bytes += ReadNumber(buffer, max_);
  bytes += ReadMdf3Text(buffer, unit_, kUnitSize);
  bytes += ReadNumber(buffer, conversion_type_);
  // A block that ends with the type holds no count and no parameters.
  nof_values_ = 0;
  if (block_size_ > kFixedSize) {
    bytes += ReadNumber(buffer, nof_values_);
  }

  // Clearing first keeps a second Read into the same object from appending to the old entries; a
  // type without parameters leaves them all empty.
  value_list_.clear();
  formula_.clear();
  text_conversion_list_.clear();
  text_range_conversion_list_.clear();
  if (nof_values_ > 0) {
    ReadParameters(buffer);
    // The byte count comes from the type and count, not from what the reads consumed; for a
    // formula, the count is its text length.
    bytes += static_cast<size_t>(ParameterBytes());
  }
  // Runs even without a count, in which case the range list is empty and nothing is read.
  ReadRangeTexts(buffer);
  return bytes;
}

// Example: a text table with 3 entries takes 3 × 40 = 120 bytes, a tabular conversion with 3 pairs
// takes 48, and unknown types take none.
uint64_t Cc3Block::ParameterBytes() const {
  const uint64_t count = nof_values_;
  if (IsDoubleListType(conversion_type_)) {
    return 8 * count;
  }
  if (IsPairType(conversion_type_)) {
    return 16 * count;
  }
  switch (conversion_type_) {
    case kFormula:
      return count;
    case kTextTable:
      return kTextTableEntrySize * count;
    case kTextRangeTable:
      return kRangeEntrySize * count;
    default:
      return 0;
  }
}

void Cc3Block::ReadParameters(std::streambuf& buffer) {
  // The count decides what is read and allocated: the parameters must lie
  // inside the block's size word first.
  RequireLength(kCountedSize + ParameterBytes());
  const size_t count = nof_values_;
  if (IsDoubleListType(conversion_type_) || IsPairType(conversion_type_)) {
    // Pairs are stored flat in file order, two doubles per pair, which is how Write counts them
    // back as size / 2.
    const size_t nof_doubles = IsPairType(conversion_type_) ? 2 * count : count;
    value_list_.reserve(nof_doubles);
    for (size_t index = 0; index < nof_doubles; ++index) {
      double value = 0.0;
      ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
    return;
  }
  switch (conversion_type_) {
    case kFormula:
      ReadMdf3Text(buffer, formula_, count);
      break;
    case kTextTable:
      text_conversion_list_.reserve(count);
      for (size_t index = 0; index < count; ++index) {
        double value = 0.0;
        std::string text;
        ReadNumber(buffer, value);
        ReadMdf3Text(buffer, text, kTextTableTextSize);
        text_conversion_list_.emplace_back(value, std::move(text));
      }
      break;
    case kTextRangeTable:
      text_range_conversion_list_.reserve(count);
      for (size_t index = 0; index < count; ++index) {
        double lower = 0.0;
        double upper = 0.0;
        uint32_t link = 0;
        ReadNumber(buffer, lower);
        ReadNumber(buffer, upper);
        ReadNumber(buffer, link);
        // The texts are filled in by ReadRangeTexts once every entry is read.
        text_range_conversion_list_.emplace_back(lower, upper, link,
                                                 std::string());
      }
      break;
    default:
      break;
  }
}

void Cc3Block::ReadRangeTexts(std::streambuf& buffer) {
  uint64_t text_bytes = 0;
  for (auto& entry : text_range_conversion_list_) {
    const uint32_t link = std::get<2>(entry);
    // A zero link means no text, and the entry keeps its empty text.
    if (link == 0) {
      continue;
    }
    Tx3Block text;
    // Each entry adds its text block's length, even when several entries link to the same block;
    // that repeated total is what the cap bounds.
    ReadChild(buffer, link, text, LinkKind::kShared);
    text_bytes += text.BlockLength();
    if (text_bytes > kMaxRangeTextBytes) {
      throw std::ios_base::failure(
          "Conversion texts exceed " + std::to_string(kMaxRangeTextBytes) +
              " bytes. Position: " + std::to_string(file_position_),
          std::make_error_code(std::io_errc::stream));
    }
    std::get<3>(entry) = text.Text();
  }
}

// ---- Writing ----------------------------------------------------------------

size_t Cc3Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again, and its stored size is answered
  // instead.
  if (file_position_ > 0) {
    return block_size_;
  }
  // Count and parameter bytes as they will be written.
  uint64_t count = 0;
  uint64_t parameter_bytes = 0;
  if (IsDoubleListType(conversion_type_) || IsPairType(conversion_type_)) {
    // Pair types count pairs, so 6 stored doubles give a count of 3 and 48 parameter bytes.
    count = IsPairType(conversion_type_) ? value_list_.size() / 2
                                         : value_list_.size();
    parameter_bytes = 8 * uint64_t{value_list_.size()};
  } else if (conversion_type_ == kFormula) {
    count = formula_.size();
    parameter_bytes = count;
  } else if (conversion_type_ == kTextTable) {
    count = text_conversion_list_.size();
    parameter_bytes = kTextTableEntrySize * count;
  } else if (conversion_type_ == kTextRangeTable) {
    count = text_range_conversion_list_.size();
    parameter_bytes = kRangeEntrySize * count;
  }
  // Refused before anything is in the stream: the size word is 16 bits, and
  // every range text must fit its own TX block.
  if (parameter_bytes > kMaxBlockSize - kCountedSize) {
    throw std::runtime_error(
        "Invalid number of bytes written. A CC block cannot be " +
        std::to_string(kCountedSize + parameter_bytes) + " bytes long");
  }
  if (conversion_type_ == kTextRangeTable) {
    // Every text is checked before any TX block is written, so a text that is too long throws with
    // nothing yet in the stream.
    for (const auto& entry : text_range_conversion_list_) {
      if (std::get<3>(entry).size() > Tx3Block::kMaxTextSize) {
        throw std::runtime_error(
            "Invalid number of bytes written. A CC block text range entry "
            "cannot hold a text of " +
            std::to_string(std::get<3>(entry).size()) + " bytes");
      }
    }
    for (auto& entry : text_range_conversion_list_) {
      uint32_t link = 0;
      // Empty texts get no TX block and a zero link, which Read treats as no text.
      if (!std::get<3>(entry).empty()) {
        Tx3Block text(std::get<3>(entry));
        text.SetParent(this);
        text.Write(buffer);
        if (text.FilePosition() > std::numeric_limits<uint32_t>::max()) {
          throw std::runtime_error(
              "Invalid number of bytes written. An MDF 3 link cannot hold the "
              "position " +
              std::to_string(text.FilePosition()));
        }
        link = static_cast<uint32_t>(text.FilePosition());
      }
      std::get<2>(entry) = link;
    }
  }

  // The header fields are set so that MdfBlock::Write emits type CC with the computed size and no
  // links; the check above keeps the size within 16 bits.
  block_type_ = "CC";
  block_size_ = static_cast<uint16_t>(kCountedSize + parameter_bytes);
  block_length_ = block_size_;
  link_list_.clear();
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteBool(buffer, range_valid_);
  bytes += WriteNumber(buffer, min_);
  bytes += WriteNumber(buffer, max_);
  bytes += WriteFixedText(buffer, unit_, kUnitSize);
  bytes += WriteNumber(buffer, conversion_type_);
  // The count is stored back so that the block's field, and later listings, match what was
  // written.
  nof_values_ = static_cast<uint16_t>(count);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteParameters(buffer);
  return bytes;
}

size_t Cc3Block::WriteParameters(std::streambuf& buffer) {
  size_t bytes = 0;
  if (IsDoubleListType(conversion_type_) || IsPairType(conversion_type_)) {
    for (size_t index = 0; index < value_list_.size(); ++index) {
      bytes += WriteNumber(buffer, ParameterAt(index));
    }
    return bytes;
  }
  switch (conversion_type_) {
    case kFormula:
      // A formula is written at its own length, the same number the count field just carried.
      bytes += WriteFixedText(buffer, formula_, formula_.size());
      break;
    case kTextTable:
      for (const auto& [value, text] : text_conversion_list_) {
        bytes += WriteNumber(buffer, value);
        bytes += WriteFixedText(buffer, text, kTextTableTextSize);
      }
      break;
    case kTextRangeTable:
      for (const auto& [lower, upper, link, text] :
           text_range_conversion_list_) {
        bytes += WriteNumber(buffer, lower);
        bytes += WriteNumber(buffer, upper);
        // Only the link goes into the block; the text lives in the TX block written ahead of it.
        bytes += WriteNumber(buffer, link);
      }
      break;
    default:
      break;
  }
  return bytes;
}

// ---- Listing ----------------------------------------------------------------

void Cc3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Range Valid", range_valid_ ? "True" : "False");
  AppendPropertyRow(dest, "Range Min", Number(min_));
  AppendPropertyRow(dest, "Range Max", Number(max_));
  AppendPropertyRow(dest, "Unit", unit_);
  AppendPropertyRow(dest, "Conversion Type", std::to_string(conversion_type_),
                    TypeName(conversion_type_));
  AppendPropertyRow(dest, "Nof Values", std::to_string(nof_values_));
  if (!formula_.empty()) {
    AppendPropertyRow(dest, "Formula", formula_);
  }
  // Which parameter rows follow depends on the filled list: one Parameter row per double,
  // Parameter and Text rows per value-text entry, and Lower, Upper and Text rows per range.
  for (size_t index = 0; index < value_list_.size(); ++index) {
    AppendPropertyRow(dest, "Parameter", Number(ParameterAt(index)));
  }
  for (const auto& [value, text] : text_conversion_list_) {
    AppendPropertyRow(dest, "Parameter", Number(value));
    AppendPropertyRow(dest, "Text", text);
  }
  for (const auto& [lower, upper, link, text] : text_range_conversion_list_) {
    AppendPropertyRow(dest, "Lower", Number(lower));
    AppendPropertyRow(dest, "Upper", Number(upper));
    AppendPropertyRow(dest, "Text", text);
  }
}

}  // namespace mdf::detail

#pragma once
// Public view of a channel conversion: the rule that turns a channel's raw
// value into an engineering value (a number or a text), with the numeric
// formulas that the MDF 3 and MDF 4 conversion blocks share.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

namespace detail {

/// A float value as T: float types keep it, integer types take it truncated
/// toward zero and saturated at their ends (NaN gives 0).
template <typename T>
T FloatToNumber(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    // A finite value beyond T's range becomes an infinity, as IEEE
    // arithmetic would give it.
    if (std::isfinite(value) &&
        std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max())) {
      return std::copysign(std::numeric_limits<T>::infinity(),
                           static_cast<T>(value < 0.0 ? -1 : 1));
    }
    return static_cast<T>(value);
  } else {
    if (std::isnan(value)) {
      return T{0};
    }
    constexpr auto kLow = static_cast<double>(std::numeric_limits<T>::min());
    // max + 1 is a power of two and exact as a double.
    constexpr double kHigh =
        static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (value <= kLow) {
      return std::numeric_limits<T>::min();
    }
    if (value >= kHigh) {
      return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
  }
}

/// A raw number as T: integers keep their low bits, floats saturate into
/// integer types (FloatToNumber).
template <typename T, typename Raw>
T RawToNumber(Raw raw) {
  if constexpr (std::is_floating_point_v<Raw>) {
    return FloatToNumber<T>(raw);
  } else {
    return static_cast<T>(raw);
  }
}

/// The formatted input of T from the text, leading white space skipped: the
/// 8-bit types take the code of the first character, the others the leading
/// number (0 when there is none). An empty or blank text leaves the value.
template <typename T>
void TextToNumber(const std::string& text, T& value) {
  if (text.empty()) {
    return;
  }
  std::istringstream input(text);
  input >> value;
}

}  // namespace detail

/// The kind of a conversion. 0 to 11 are the MDF 4 types as stored in the
/// file; 30 to 34 occur only for MDF 3 conversions, whose own type codes
/// are mapped onto this list.
enum class ConversionType : uint8_t {
  NoConversion = 0,               ///< 1:1, the raw value is the value
  Linear = 1,                     ///< p1 * x + p0
  Rational = 2,                   ///< quotient of two quadratic polynomials
  Algebraic = 3,                  ///< formula text (not evaluated)
  ValueToValueInterpolation = 4,  ///< value table with interpolation
  ValueToValue = 5,               ///< value table without interpolation
  ValueRangeToValue = 6,          ///< value range table
  ValueToText = 7,                ///< value to text or nested conversion
  ValueRangeToText = 8,           ///< value range to text or conversion
  TextToValue = 9,                ///< text to value
  TextToText = 10,                ///< text to text
  BitfieldToText = 11,            ///< bit field to text (not evaluated)
  Polynomial = 30,                ///< MDF 3 polynomial
  Exponential = 31,               ///< MDF 3 exponential
  Logarithmic = 32,               ///< MDF 3 logarithmic
  Date = 33,                      ///< MDF 3 CANopen date
  Time = 34,                      ///< MDF 3 CANopen time
};

/// Conversion flags (MDF 4).
namespace CcFlag {
constexpr uint16_t PrecisionValid = 0x0001;
constexpr uint16_t RangeValid = 0x0002;
constexpr uint16_t StatusString = 0x0004;
}  // namespace CcFlag

/// The interface carries the state both conversion blocks share (the
/// parameters, the value count, the owning channel's data type, the formula
/// text and the MDF 3 text tables) and the numeric formulas, which work on
/// that state. Optional operations have default bodies that ignore a setter
/// and answer an empty value.
///
/// Conversions never throw and log nothing: every evaluation answers true
/// when it produced its output.
class IChannelConversion : public IBlock {
 public:
  /// One parameter: bit-field masks are unsigned integers, every other
  /// parameter is a double.
  using ParameterValue = std::variant<uint64_t, double>;

  ~IChannelConversion() override = default;

  virtual void Name(const std::string& name);
  [[nodiscard]] virtual std::string Name() const;

  virtual void Description(const std::string& description);
  [[nodiscard]] virtual std::string Description() const;

  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;
  [[nodiscard]] virtual bool IsUnitValid() const = 0;

  virtual void Type(ConversionType type) = 0;
  [[nodiscard]] virtual ConversionType Type() const = 0;

  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;
  virtual void Decimals(uint8_t decimals);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;

  /// A new inverse conversion owned by this one (null when the format has
  /// none).
  virtual IChannelConversion* CreateInverse();
  [[nodiscard]] virtual IChannelConversion* Inverse() const;

  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;

  virtual void Flags(uint16_t flags);
  [[nodiscard]] virtual uint16_t Flags() const;

  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  virtual void Formula(const std::string& formula);
  [[nodiscard]] virtual const std::string& Formula() const;

  [[nodiscard]] virtual uint16_t NofReferences() const;
  virtual void Reference(uint16_t index, const std::string& text);
  [[nodiscard]] virtual std::string Reference(uint16_t index) const;

  // Numeric formulas on the parameter list. Each answers true when it
  // wrote the engineering value; false means the value must not be used.
  virtual bool ConvertLinear(double channel_value, double& eng_value) const;
  virtual bool ConvertRational(double channel_value, double& eng_value) const;
  /// Formula texts are not evaluated: always false.
  virtual bool ConvertAlgebraic(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToValueInterpolated(double channel_value,
                                               double& eng_value) const;
  virtual bool ConvertValueToValue(double channel_value,
                                   double& eng_value) const;
  virtual bool ConvertValueRangeToValue(double channel_value,
                                        double& eng_value) const;

  // Text lookups; the defaults answer false.
  virtual bool ValueToText(double channel_value, std::string& eng_value) const;
  virtual bool RangeToText(double channel_value, std::string& eng_value) const;
  virtual bool TextToValue(const std::string& channel_value,
                           double& eng_value) const;
  virtual bool TextToText(const std::string& channel_value,
                          std::string& eng_value) const;

  // MDF 3 formulas.
  virtual bool ConvertPolynomial(double channel_value, double& eng_value) const;
  virtual bool ConvertLogarithmic(double channel_value,
                                  double& eng_value) const;
  virtual bool ConvertExponential(double channel_value,
                                  double& eng_value) const;

  /// The data type (`ChannelDataType`) of the owning channel; it decides
  /// how the range lookups bound their ranges.
  void SetChannelDataType(uint8_t channel_data_type) {
    channel_data_type_ = channel_data_type;
  }
  /// Unsigned or signed integer channel (data types 0 to 3).
  [[nodiscard]] bool IsChannelInteger() const;
  /// Floating-point channel (data types 4 and 5).
  [[nodiscard]] bool IsChannelFloat() const;

  /// The number of values the block declares; the table lookups stop after
  /// this many entries.
  [[nodiscard]] uint16_t NofValues() const { return nof_values_; }

  /// Parameter `index` as a double; 0.0 beyond the list.
  [[nodiscard]] double ConversionParameter(uint16_t index) const;
  /// Parameter `index` as an unsigned integer (a double truncated, saturated
  /// at the ends of the range, NaN as 0); 0 beyond the list.
  [[nodiscard]] uint64_t ConversionParameterUint(uint16_t index) const;
  /// Stores a double at `index`, appending 0.0 entries up to it.
  void SetConversionParameter(uint16_t index, double parameter);
  /// Stores an unsigned integer at `index` for a bit-field conversion; any
  /// other conversion stores the value as a double.
  void SetConversionParameter(uint16_t index, uint64_t parameter);

  /// The raw value as engineering text: a number formatted with the
  /// conversion's decimals (6 when it has none), or the text of a text
  /// conversion. Instantiated for double, uint64_t and int64_t.
  template <typename T>
  bool ConvertToText(const T& channel_value, std::string& eng_value) const;

  /// A raw number through the conversion into the number type T, as a
  /// channel observer's engineering values give it: the formulas and table
  /// lookups work on the raw value as a double and their result is
  /// converted to T (saturated into integer types), the text lookups give
  /// the number their text starts with, and the conversions without a
  /// numeric result (1:1 among them) give the raw value itself, not through
  /// a double. Answers the conversion's result; true for those without one.
  template <typename T, typename Raw>
  bool ToNumber(Raw raw, T& value) const;

 protected:
  /// Bounds check for a table index computed from a parameter index.
  [[nodiscard]] bool HasParameter(size_t index) const {
    return index < value_list_.size();
  }
  /// Parameter `index` as a double; 0.0 beyond the list. Indexes computed
  /// from table positions stay in size_t, so they never wrap.
  [[nodiscard]] double ParameterAt(size_t index) const;

  uint16_t nof_values_ = 0;
  std::vector<ParameterValue> value_list_;
  uint8_t channel_data_type_ = 0;
  /// Cached formula text; the MDF 4 block refreshes it from its reference
  /// on every read access.
  mutable std::string formula_;
  /// MDF 3 text table: (value, text).
  std::vector<std::pair<double, std::string>> text_conversion_list_;
  /// MDF 3 text range table: (lower, upper, text block position, text).
  std::vector<std::tuple<double, double, uint32_t, std::string>>
      text_range_conversion_list_;

 private:
  /// The default of the table conversions: the last parameter.
  bool TableDefault(double& eng_value) const;
  /// Shared scan of the value tables; `interpolate` picks the variant.
  bool ValueTable(double channel_value, double& eng_value,
                  bool interpolate) const;
};

template <typename T, typename Raw>
bool IChannelConversion::ToNumber(Raw raw, T& value) const {
  const auto x = static_cast<double>(raw);
  double eng = 0.0;
  bool valid = false;
  switch (Type()) {
    case ConversionType::Linear:
      valid = ConvertLinear(x, eng);
      break;
    case ConversionType::Rational:
      valid = ConvertRational(x, eng);
      break;
    case ConversionType::Algebraic:
      valid = ConvertAlgebraic(x, eng);
      break;
    case ConversionType::ValueToValueInterpolation:
      valid = ConvertValueToValueInterpolated(x, eng);
      break;
    case ConversionType::ValueToValue:
      valid = ConvertValueToValue(x, eng);
      break;
    case ConversionType::ValueRangeToValue:
      valid = ConvertValueRangeToValue(x, eng);
      break;
    case ConversionType::Polynomial:
      valid = ConvertPolynomial(x, eng);
      break;
    case ConversionType::Exponential:
      valid = ConvertExponential(x, eng);
      break;
    case ConversionType::Logarithmic:
      valid = ConvertLogarithmic(x, eng);
      break;
    case ConversionType::ValueToText:
    case ConversionType::ValueRangeToText: {
      std::string text;
      valid = Type() == ConversionType::ValueToText ? ValueToText(x, text)
                                                    : RangeToText(x, text);
      detail::TextToNumber(text, value);
      return valid;
    }
    default:
      // 1:1 and the kinds without a numeric result: the raw value itself,
      // not through double.
      value = detail::RawToNumber<T>(raw);
      return true;
  }
  value = detail::FloatToNumber<T>(eng);
  return valid;
}

}  // namespace mdf

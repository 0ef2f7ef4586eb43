/*
 * Turns raw channel values into engineering values or text according to the conversion's Type,
 * using value_list_, whose entries each hold a double or an unsigned integer. Name, description,
 * inverse, range, flags, metadata and references return empty, null or zero here and their setters
 * do nothing. SetConversionParameter grows the list on demand, and ParameterAt and
 * ConversionParameterUint read it, giving 0 for indexes past the end. ConvertToText picks a
 * numeric conversion by Type and formats its result with the stated or default decimals, while the
 * two text kinds go to ValueToText or RangeToText.
 */
#include "mdf/ichannelconversion.h"

#include <cmath>

#include "mdf/mdfhelper.h"

namespace mdf {

namespace {

// Decimals of the engineering text when the conversion states none.
constexpr uint8_t kDefaultTextDecimals = 6;

// The last channel data types of the integer and float classes.
constexpr uint8_t kLastIntegerDataType = 3;
constexpr uint8_t kFirstFloatDataType = 4;
constexpr uint8_t kLastFloatDataType = 5;

// A double truncated to an unsigned integer without leaving the range: NaN
// and negative values give 0, values from 2^64 up the largest value.
uint64_t SaturatedUint(double value) {
  constexpr double kUint64Limit = 18446744073709551616.0;  // 2^64
  // The negated test sends NaN, which compares false with everything, to 0 along with zero and
  // negative values.
  if (!(value > 0.0)) {
    return 0;
  }
  // 2^64 is exactly representable as a double while UINT64_MAX is not, and casting a double at or
  // above 2^64 is undefined, so such values are clamped first.
  if (value >= kUint64Limit) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(value);
}

double ToDouble(const IChannelConversion::ParameterValue& parameter) {
  if (const auto* number = std::get_if<double>(&parameter)) {
    return *number;
  }
  // A parameter that is not a double holds the uint64_t alternative.
  return static_cast<double>(std::get<uint64_t>(parameter));
}

// The shared shape of the MDF 3 exponential and logarithmic conversions.
template <typename Function>
bool ConvertExpOrLog(const IChannelConversion& conversion, double x, double& y,
                     Function function) {
  const auto p = [&conversion](uint16_t index) {
    return conversion.ConversionParameter(index);
  };
  // With p(3) zero the direct form is y = f(((x - p6) * p5 - p2) / p0) / p1, otherwise the
  // reciprocal form y = f((p2 / (x - p6) - p5) / p3) / p4, which demands p(0) be zero; p = {1, 1,
  // 0, 0, 0, 1, 0} and x = 2 give y = f(2).
  if (p(3) == 0.0) {
    y = (x - p(6)) * p(5) - p(2);
    // On a zero divisor y keeps the partial value already stored, and false marks it unusable.
    if (p(0) == 0.0) {
      return false;
    }
    y = function(y / p(0));
    if (p(1) == 0.0) {
      return false;
    }
    y /= p(1);
    return true;
  }
  if (p(0) != 0.0) {
    return false;
  }
  y = p(2);
  if (x - p(6) == 0.0) {
    return false;
  }
  y = y / (x - p(6)) - p(5);
  // p(3) is nonzero here because the zero case returned in the first branch.
  y = function(y / p(3));
  if (p(4) == 0.0) {
    return false;
  }
  y /= p(4);
  return true;
}

}  // namespace

void IChannelConversion::Name(const std::string&) {}
std::string IChannelConversion::Name() const { return {}; }

void IChannelConversion::Description(const std::string&) {}
std::string IChannelConversion::Description() const { return {}; }

void IChannelConversion::Decimals(uint8_t) {}

IChannelConversion* IChannelConversion::CreateInverse() { return nullptr; }
IChannelConversion* IChannelConversion::Inverse() const { return nullptr; }

void IChannelConversion::Range(double, double) {}
std::optional<std::pair<double, double>> IChannelConversion::Range() const {
  return std::nullopt;
}

void IChannelConversion::Flags(uint16_t) {}
uint16_t IChannelConversion::Flags() const { return 0; }

IMetaData* IChannelConversion::CreateMetaData() { return nullptr; }
IMetaData* IChannelConversion::MetaData() const { return nullptr; }

void IChannelConversion::Formula(const std::string& formula) {
  formula_ = formula;
}
const std::string& IChannelConversion::Formula() const { return formula_; }

uint16_t IChannelConversion::NofReferences() const { return 0; }
void IChannelConversion::Reference(uint16_t, const std::string&) {}
std::string IChannelConversion::Reference(uint16_t) const { return {}; }

bool IChannelConversion::IsChannelInteger() const {
  return channel_data_type_ <= kLastIntegerDataType;
}

bool IChannelConversion::IsChannelFloat() const {
  return channel_data_type_ >= kFirstFloatDataType &&
         channel_data_type_ <= kLastFloatDataType;
}

double IChannelConversion::ParameterAt(size_t index) const {
  // An index past the end reads as 0.0 instead of failing.
  return index < value_list_.size() ? ToDouble(value_list_[index]) : 0.0;
}

double IChannelConversion::ConversionParameter(uint16_t index) const {
  return ParameterAt(index);
}

uint64_t IChannelConversion::ConversionParameterUint(uint16_t index) const {
  if (index >= value_list_.size()) {
    return 0;
  }
  const auto& parameter = value_list_[index];
  if (const auto* number = std::get_if<uint64_t>(&parameter)) {
    return *number;
  }
  return SaturatedUint(std::get<double>(parameter));
}

void IChannelConversion::SetConversionParameter(uint16_t index,
                                                double parameter) {
  if (index >= value_list_.size()) {
    // Slots between the old end and the new index are filled with 0.0 doubles.
    value_list_.resize(static_cast<size_t>(index) + 1, ParameterValue(0.0));
  }
  value_list_[index] = parameter;
}

void IChannelConversion::SetConversionParameter(uint16_t index,
                                                uint64_t parameter) {
  // Only bitfield-to-text keeps exact unsigned integers; every other type stores the parameter as
  // a double, which cannot hold every value above 2^53 exactly.
  if (Type() != ConversionType::BitfieldToText) {
    SetConversionParameter(index, static_cast<double>(parameter));
    return;
  }
  if (index >= value_list_.size()) {
    value_list_.resize(static_cast<size_t>(index) + 1,
                       ParameterValue(uint64_t{0}));
  }
  value_list_[index] = parameter;
}

bool IChannelConversion::ConvertLinear(double channel_value,
                                       double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  if (value_list_.size() == 1) {
    eng_value = ParameterAt(0);  // a constant
    return true;
  }
  // y = p1 * x + p0; p = {10, 2} and x = 3 give 16.
  eng_value = ParameterAt(1) * channel_value + ParameterAt(0);
  return true;
}

bool IChannelConversion::ConvertRational(double channel_value,
                                         double& eng_value) const {
  // Six parameters are needed for y = (p0 x² + p1 x + p2) / (p3 x² + p4 x + p5).
  if (value_list_.size() < 6) {
    return false;
  }
  const double x = channel_value;
  eng_value = ParameterAt(0) * x * x + ParameterAt(1) * x + ParameterAt(2);
  const double divisor =
      ParameterAt(3) * x * x + ParameterAt(4) * x + ParameterAt(5);
  // On a zero divisor eng_value is left holding the numerator.
  if (divisor == 0.0) {
    return false;
  }
  eng_value /= divisor;
  return true;
}

bool IChannelConversion::ConvertAlgebraic(double, double&) const {
  return false;
}

// The last list entry is the default used when no key or range matches; an empty list has none and
// gives false.
bool IChannelConversion::TableDefault(double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  // Read through the accessor, so that a default stored as an unsigned
  // integer gives its value instead of a wrong-alternative error.
  eng_value = ParameterAt(value_list_.size() - 1);
  return true;
}

bool IChannelConversion::ValueTable(double channel_value, double& eng_value,
                                    bool interpolate) const {
  if (value_list_.size() < 2) {
    return false;
  }
  const double x = channel_value;
  // Keys sit at even indexes and values at odd ones; the walk stops after nof_values_ pairs or
  // when HasParameter rejects the value index.
  for (size_t pair = 0; pair < nof_values_ && HasParameter(2 * pair + 1);
       ++pair) {
    const double key = ParameterAt(2 * pair);
    if (std::isnan(key)) {
      continue;
    }
    const double value = ParameterAt(2 * pair + 1);
    if (key == x) {
      eng_value = value;
      return true;
    }
    // The first key above x ends the search, so x is bracketed by this pair and the one before it.
    if (!(key > x)) {
      continue;  // below x, or x is NaN and never matches
    }
    if (pair == 0) {
      eng_value = value;  // x lies below the table
      return true;
    }
    const double lower_key = ParameterAt(2 * pair - 2);
    const double lower_value = ParameterAt(2 * pair - 1);
    // Lower pair (0, 10), upper pair (4, 30) and x = 1 give share 0.25, so interpolation yields 15
    // and the nearest-value path picks 10 since share <= 0.5.
    const double share = (x - lower_key) / (key - lower_key);
    if (interpolate) {
      eng_value = lower_value + share * (value - lower_value);
    } else {
      eng_value = share <= 0.5 ? lower_value : value;
    }
    return true;
  }
  // An x above every key, or a NaN x, falls to the default entry.
  return TableDefault(eng_value);
}

bool IChannelConversion::ConvertValueToValueInterpolated(
    double channel_value, double& eng_value) const {
  return ValueTable(channel_value, eng_value, true);
}

bool IChannelConversion::ConvertValueToValue(double channel_value,
                                             double& eng_value) const {
  return ValueTable(channel_value, eng_value, false);
}

bool IChannelConversion::ConvertValueRangeToValue(double channel_value,
                                                  double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  const double x = channel_value;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  // Ranges are triples of lower bound, upper bound and value at indexes 3i, 3i + 1 and 3i + 2.
  for (size_t range = 0; range < nof_values_ && HasParameter(3 * range + 2);
       ++range) {
    const double lower = ParameterAt(3 * range);
    const double upper = ParameterAt(3 * range + 1);
    // Integer channels include the upper bound and float channels exclude it, so range [0, 10]
    // matches x = 10 only for an integer channel; a data type in neither class never matches and
    // gets the default.
    const bool inside = (integer && lower <= x && x <= upper) ||
                        (floating && lower <= x && x < upper);
    if (inside) {
      eng_value = ParameterAt(3 * range + 2);
      return true;
    }
  }
  return TableDefault(eng_value);
}

bool IChannelConversion::ValueToText(double, std::string&) const {
  return false;
}

bool IChannelConversion::RangeToText(double, std::string&) const {
  return false;
}

bool IChannelConversion::TextToValue(const std::string&, double&) const {
  return false;
}

bool IChannelConversion::TextToText(const std::string&, std::string&) const {
  return false;
}

bool IChannelConversion::ConvertPolynomial(double channel_value,
                                           double& eng_value) const {
  if (value_list_.size() < 6) {
    return false;
  }
  // t = x - p4 - p5 and y = (p1 - p3 t) / (p2 t - p0); p = {1, 2, 1, 0, 0, 0} and x = 3 give t = 3
  // and y = 2 / 2 = 1.
  const double t = channel_value - ParameterAt(4) - ParameterAt(5);
  eng_value = ParameterAt(1) - ParameterAt(3) * t;
  const double divisor = t * ParameterAt(2) - ParameterAt(0);
  if (divisor == 0.0) {
    return false;
  }
  eng_value /= divisor;
  return true;
}

bool IChannelConversion::ConvertLogarithmic(double channel_value,
                                            double& eng_value) const {
  // The shared exponential and logarithmic formula reads parameters 0 through 6, so seven are
  // required.
  if (value_list_.size() < 7) {
    return false;
  }
  return ConvertExpOrLog(*this, channel_value, eng_value,
                         [](double value) { return std::log(value); });
}

bool IChannelConversion::ConvertExponential(double channel_value,
                                            double& eng_value) const {
  if (value_list_.size() < 7) {
    return false;
  }
  return ConvertExpOrLog(*this, channel_value, eng_value,
                         [](double value) { return std::exp(value); });
}

template <typename T>
bool IChannelConversion::ConvertToText(const T& channel_value,
                                       std::string& eng_value) const {
  // Integer inputs are converted to double first, so 64-bit values above 2^53 can lose their low
  // bits.
  const auto x = static_cast<double>(channel_value);
  // Without stated decimals the text gets 6 decimals.
  const uint8_t decimals = IsDecimalUsed() ? Decimals() : kDefaultTextDecimals;
  double y = 0.0;
  bool valid = true;
  switch (Type()) {
    case ConversionType::Linear:
      valid = ConvertLinear(x, y);
      break;
    case ConversionType::Rational:
      valid = ConvertRational(x, y);
      break;
    case ConversionType::Algebraic:
      valid = ConvertAlgebraic(x, y);
      break;
    case ConversionType::ValueToValueInterpolation:
      valid = ConvertValueToValueInterpolated(x, y);
      break;
    case ConversionType::ValueToValue:
      valid = ConvertValueToValue(x, y);
      break;
    case ConversionType::ValueRangeToValue:
      valid = ConvertValueRangeToValue(x, y);
      break;
    case ConversionType::Polynomial:
      valid = ConvertPolynomial(x, y);
      break;
    case ConversionType::Exponential:
      valid = ConvertExponential(x, y);
      break;
    case ConversionType::Logarithmic:
      valid = ConvertLogarithmic(x, y);
      break;
    case ConversionType::ValueToText:
      // The text kinds write their text directly and skip number formatting.
      return ValueToText(x, eng_value);
    case ConversionType::ValueRangeToText:
      return RangeToText(x, eng_value);
    default:
      y = x;  // 1:1 and the kinds that have no numeric result
      break;
  }
  // A failed formula still shows what it computed; the result says not to
  // trust it.
  eng_value = FormatDouble(y, decimals);
  return valid;
}

// Explicit instantiations let other translation units call the template for these three value
// types while its body stays in this file.
template bool IChannelConversion::ConvertToText<double>(const double&,
                                                        std::string&) const;
template bool IChannelConversion::ConvertToText<uint64_t>(const uint64_t&,
                                                          std::string&) const;
template bool IChannelConversion::ConvertToText<int64_t>(const int64_t&,
                                                         std::string&) const;

}  // namespace mdf

// Channel conversion interface: the numeric formulas, the value tables with
// their defaults, the parameter accessors and the engineering text.
#include "mdf/ichannelconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace mdf {
namespace {

// An expected NaN only means the result must be NaN, since NaN never compares equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The smallest conversion: the required operations and setters for the
// interface's own state.
class TestConversion : public IChannelConversion {
 public:
  // type_ is set before any parameter is stored, so the stored alternative follows this type (a
  // bit-field conversion keeps unsigned integers). Each parameter then goes through
  // SetConversionParameter in index order.
  TestConversion(ConversionType type, const std::vector<double>& parameters)
      : type_(type) {
    for (size_t index = 0; index < parameters.size(); ++index) {
      SetConversionParameter(static_cast<uint16_t>(index), parameters[index]);
    }
    // The value count bounds how many table entries a lookup scans; NofValues below can lower it.
    nof_values_ = static_cast<uint16_t>(parameters.size());
  }

  [[nodiscard]] int64_t FilePosition() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  [[nodiscard]] std::string Unit() const override { return {}; }
  [[nodiscard]] bool IsUnitValid() const override { return false; }
  // Switching the type after storing parameters keeps the stored alternatives, which the
  // unsigned-default test relies on.
  void Type(ConversionType type) override { type_ = type; }
  [[nodiscard]] ConversionType Type() const override { return type_; }
  // A decimals_ value of -1 means decimals are not in use; any value from 0 up turns them on.
  [[nodiscard]] bool IsDecimalUsed() const override { return decimals_ >= 0; }
  [[nodiscard]] uint8_t Decimals() const override {
    return static_cast<uint8_t>(decimals_);
  }

  void UseDecimals(int decimals) { decimals_ = decimals; }
  void NofValues(uint16_t count) { nof_values_ = count; }
  // Exposes the stored list so a check can see which alternative each parameter holds.
  [[nodiscard]] const std::vector<ParameterValue>& Parameters() const {
    return value_list_;
  }

 private:
  ConversionType type_;
  int decimals_ = -1;
};

// The numeric operation a conversion type selects.
bool Evaluate(const IChannelConversion& conversion, double x, double& y) {
  switch (conversion.Type()) {
    case ConversionType::Linear:
      return conversion.ConvertLinear(x, y);
    case ConversionType::Rational:
      return conversion.ConvertRational(x, y);
    case ConversionType::Algebraic:
      return conversion.ConvertAlgebraic(x, y);
    case ConversionType::ValueToValueInterpolation:
      return conversion.ConvertValueToValueInterpolated(x, y);
    case ConversionType::ValueToValue:
      return conversion.ConvertValueToValue(x, y);
    case ConversionType::ValueRangeToValue:
      return conversion.ConvertValueRangeToValue(x, y);
    case ConversionType::Polynomial:
      return conversion.ConvertPolynomial(x, y);
    case ConversionType::Exponential:
      return conversion.ConvertExponential(x, y);
    case ConversionType::Logarithmic:
      return conversion.ConvertLogarithmic(x, y);
    default:
      ADD_FAILURE() << "no numeric conversion";
      return false;
  }
}

// One evaluation: the parameters, the input x, whether the conversion reports success, and the
// expected y.
struct FormulaCase {
  const char* name;
  ConversionType type;
  std::vector<double> parameters;
  double x;
  bool ok;
  double y;  // NaN: the result must be NaN
};

// y starts at kUntouched, so a case expecting -12345 proves the conversion did not write y at all.
void ExpectCase(const FormulaCase& test, const IChannelConversion& conversion) {
  constexpr double kUntouched = -12345.0;
  double y = kUntouched;
  EXPECT_EQ(Evaluate(conversion, test.x, y), test.ok) << test.name;
  if (std::isnan(test.y)) {
    EXPECT_TRUE(std::isnan(y)) << test.name << " gave " << y;
  } else {
    EXPECT_DOUBLE_EQ(y, test.y) << test.name;
  }
}

// Exponential and logarithmic conversions need seven parameters; with six, y is left untouched. A
// logarithm of a negative value still reports success with NaN, and a logarithm of 0 gives minus
// infinity.
TEST(IChannelConversionTest, Formulas) {
  using enum ConversionType;
  const double e = std::exp(1.0);
  const double untouched = -12345.0;
  // Linear {1, 2} at 3 is 1 + 2 x 3 = 7, and a single parameter is a constant. Rational {1, 0, 0,
  // 0, 1, -2} at 2 has numerator 2^2 = 4 and divisor 2 - 2 = 0, so it reports failure but writes
  // 4. Polynomial {1, 10, 1, 2, 0, 0} at 3 gives (10 - 2 x 3) / (1 x 3 - 1) = 2. At 1 its divisor
  // is 0 and 8 is written.
  const FormulaCase cases[] = {
      {"linear without parameters", Linear, {}, 3, false, untouched},
      {"linear constant", Linear, {5}, 100, true, 5},
      {"linear", Linear, {1, 2}, 3, true, 7},
      {"linear of infinity", Linear, {1, 2}, kInf, true, kInf},
      {"linear of NaN", Linear, {1, 2}, kNaN, true, kNaN},
      {"rational", Rational, {0, 1, 0, 0, 0, 1}, 4, true, 4},
      {"rational, zero divisor keeps the numerator",
       Rational,
       {1, 0, 0, 0, 1, -2},
       2,
       false,
       4},
      {"rational, NaN divisor divides",
       Rational,
       {0, 1, 0, 0, 0, kNaN},
       1,
       true,
       kNaN},
      {"rational with 5 parameters",
       Rational,
       {0, 1, 0, 0, 0},
       1,
       false,
       untouched},
      {"algebraic is not evaluated", Algebraic, {1, 2}, 1, false, untouched},
      {"polynomial", Polynomial, {1, 10, 1, 2, 0, 0}, 3, true, 2},
      {"polynomial, zero divisor",
       Polynomial,
       {1, 10, 1, 2, 0, 0},
       1,
       false,
       8},
      {"polynomial with 5 parameters",
       Polynomial,
       {1, 10, 1, 2, 0},
       1,
       false,
       untouched},
      {"exponential, p3 = 0", Exponential, {1, 2, 0, 0, 0, 1, 0}, 0, true, 0.5},
      {"exponential, p3 = 0 and p0 = 0",
       Exponential,
       {0, 2, 0, 0, 0, 1, 0},
       0,
       false,
       0},
      {"exponential, p3 and p0 set",
       Exponential,
       {1, 2, 0, 1, 1, 1, 0},
       0,
       false,
       untouched},
      {"exponential, p3 set",
       Exponential,
       {0, 0, 2, 1, 4, 0, 1},
       3,
       true,
       e / 4},
      {"exponential, x = p6", Exponential, {0, 0, 2, 1, 4, 0, 1}, 1, false, 2},
      {"exponential with 6 parameters",
       Exponential,
       {1, 2, 0, 0, 0, 1},
       0,
       false,
       untouched},
      {"logarithmic", Logarithmic, {1, 1, 0, 0, 0, 1, 0}, e, true, 1},
      {"logarithmic of a negative value",
       Logarithmic,
       {1, 1, 0, 0, 0, 1, 0},
       -1,
       true,
       kNaN},
      {"logarithmic of 0", Logarithmic, {1, 1, 0, 0, 0, 1, 0}, 0, true, -kInf},
      {"logarithmic of NaN",
       Logarithmic,
       {1, 1, 0, 0, 0, 1, 0},
       kNaN,
       true,
       kNaN},
  };
  // Each case builds a fresh conversion, so no parameters carry over.
  for (const auto& test : cases) {
    ExpectCase(test, TestConversion(test.type, test.parameters));
  }
}

TEST(IChannelConversionTest, ValueTables) {
  using enum ConversionType;
  // Key/value pairs: key 1 maps to 10 and key 3 maps to 30.
  const std::vector<double> table = {1, 10, 3, 30};
  // Interpolation at 2, halfway between keys 1 and 3, gives 20, and outside the keys it clamps to
  // the end values. NaN gets 30, the last parameter. ValueToValue picks the nearest key, taking
  // the lower one on a tie (2 is 1 away from both), while 2.1 is nearer to 3. A NaN key is passed
  // over, so 3 still finds the pair (3, 30).
  const FormulaCase cases[] = {
      {"below the table", ValueToValueInterpolation, table, 0, true, 10},
      {"first key", ValueToValueInterpolation, table, 1, true, 10},
      {"between the keys", ValueToValueInterpolation, table, 2, true, 20},
      {"last key", ValueToValueInterpolation, table, 3, true, 30},
      {"above the table", ValueToValueInterpolation, table, 5, true, 30},
      {"NaN takes the default", ValueToValueInterpolation, table, kNaN, true,
       30},
      {"minus infinity", ValueToValueInterpolation, table, -kInf, true, 10},
      {"plus infinity", ValueToValueInterpolation, table, kInf, true, 30},
      {"one parameter", ValueToValueInterpolation, {1}, 1, false, -12345.0},
      {"tie takes the lower key", ValueToValue, table, 2, true, 10},
      {"nearer the upper key", ValueToValue, table, 2.1, true, 30},
      {"below", ValueToValue, table, 0, true, 10},
      {"above", ValueToValue, table, 5, true, 30},
      {"NaN key is skipped", ValueToValue, {kNaN, 5, 3, 30}, 3, true, 30},
  };
  for (const auto& test : cases) {
    ExpectCase(test, TestConversion(test.type, test.parameters));
  }

  // With a value count of 0 every lookup gives the last parameter.
  for (const auto type :
       {ValueToValueInterpolation, ValueToValue, ValueRangeToValue}) {
    TestConversion conversion(type, table);
    // With no values, each lookup falls straight through to the default.
    conversion.NofValues(0);
    double y = 0;
    EXPECT_TRUE(Evaluate(conversion, 1, y));
    EXPECT_EQ(y, 30);
  }
  // The value count ends the scan even when more pairs follow.
  TestConversion short_count(ValueToValue, table);
  short_count.NofValues(1);
  double y = 0;
  EXPECT_TRUE(short_count.ConvertValueToValue(3, y));
  EXPECT_EQ(y, 30);  // the default, which happens to be the last value
}

TEST(IChannelConversionTest, RangeTableBoundsFollowTheChannelType) {
  // Triples (lower, upper, value): [0, 10] gives 1 and [10, 20] gives 2, with 99 as the last
  // parameter and the default.
  const std::vector<double> ranges = {0, 10, 1, 10, 20, 2, 99};
  struct Case {
    uint8_t data_type;
    double x;
    double y;
  };
  // x = 10 lies on both ranges. Data types 0 and 3 take the first range, so their upper bound is
  // inclusive. Types 4 and 5 skip to the second, so theirs is exclusive, and 20 with type 4 gets
  // the default. Types 6, 10 and 15 get the default even inside a range. Lower bounds are
  // inclusive, so 0 gives 1.
  const Case cases[] = {
      {0, 10, 1},     {3, 10, 1}, {4, 10, 2},  {5, 10, 2},  {6, 10, 99},
      {4, 20, 99},    {0, 20, 2}, {0, -1, 99}, {0, 25, 99}, {4, kNaN, 99},
      {4, -kInf, 99}, {0, 0, 1},  {10, 5, 99}, {15, 5, 99},
  };
  for (const auto& test : cases) {
    TestConversion conversion(ConversionType::ValueRangeToValue, ranges);
    conversion.SetChannelDataType(test.data_type);
    double y = 0;
    EXPECT_TRUE(conversion.ConvertValueRangeToValue(test.x, y));
    EXPECT_EQ(y, test.y) << int{test.data_type} << " " << test.x;
  }
  // The largest table: 21845 triples. Triple indexes past the end must not
  // wrap around to the first parameters (which would make the range
  // (0, 5) match here instead of the default).
  std::vector<double> full(65535, 1.0);
  // Only the first triple (5, 6, 7) holds 5.5. Every later triple is (1, 1, 1), and the last one
  // ends with the default 99.
  full[0] = 5;
  full[1] = 6;
  full[2] = 7;
  full.back() = 99;
  TestConversion largest(ConversionType::ValueRangeToValue, full);
  double last = 0;
  // 0 lies in no range, so the default 99 comes back.
  EXPECT_TRUE(largest.ConvertValueRangeToValue(0, last));
  EXPECT_EQ(last, 99);
  EXPECT_TRUE(largest.ConvertValueRangeToValue(5.5, last));
  EXPECT_EQ(last, 7);

  TestConversion empty(ConversionType::ValueRangeToValue, {});
  double y = 7;
  // With no parameters the lookup fails and y keeps 7.
  EXPECT_FALSE(empty.ConvertValueRangeToValue(1, y));
  EXPECT_EQ(y, 7);
}

TEST(IChannelConversionTest, TableDefaultStoredAsUnsignedIntegerIsRead) {
  // Parameters stored as unsigned integers (as a bit-field conversion
  // keeps them) and then used by a table: the default is the number, not a
  // wrong-alternative error.
  for (const auto type :
       {ConversionType::ValueToValueInterpolation, ConversionType::ValueToValue,
        ConversionType::ValueRangeToValue}) {
    // Built as a bit field so the values below are stored as unsigned integers; each call appends
    // at the current end.
    TestConversion conversion(ConversionType::BitfieldToText, {});
    for (const uint64_t value : {1, 10, 3, 30}) {
      conversion.SetConversionParameter(
          static_cast<uint16_t>(conversion.Parameters().size()), value);
    }
    conversion.NofValues(4);
    // The table type is chosen only now, while the parameters are still held as integers.
    conversion.Type(type);
    double y = 0;
    // Reading an integer-held default through a double lookup must not throw. 100 lies past every
    // key, so the default 30 comes back, and x = 2 then reaches a key lookup.
    EXPECT_NO_THROW(EXPECT_TRUE(Evaluate(conversion, 100, y)));
    EXPECT_EQ(y, 30);
    EXPECT_NO_THROW(EXPECT_TRUE(Evaluate(conversion, 2, y)));
  }
}

TEST(IChannelConversionTest, ParameterAccessors) {
  TestConversion conversion(ConversionType::Linear, {});
  // Setting index 3 on an empty list pads indexes 0 to 2 with 0.0, all stored as doubles.
  conversion.SetConversionParameter(3, 2.9);
  ASSERT_EQ(conversion.Parameters().size(), 4u);
  for (const auto& parameter : conversion.Parameters()) {
    EXPECT_TRUE(std::holds_alternative<double>(parameter));
  }
  EXPECT_EQ(conversion.ConversionParameter(0), 0.0);
  EXPECT_EQ(conversion.ConversionParameter(3), 2.9);
  // Indexes past the end read as 0, up to the largest 16-bit index.
  EXPECT_EQ(conversion.ConversionParameter(4), 0.0);
  EXPECT_EQ(conversion.ConversionParameter(65535), 0.0);
  // The unsigned read truncates 2.9 to 2.
  EXPECT_EQ(conversion.ConversionParameterUint(3), 2u);
  EXPECT_EQ(conversion.ConversionParameterUint(65535), 0u);
  // An integer for a conversion other than a bit field is kept as a double.
  conversion.SetConversionParameter(0, uint64_t{7});
  EXPECT_TRUE(std::holds_alternative<double>(conversion.Parameters()[0]));
  EXPECT_EQ(conversion.ConversionParameter(0), 7.0);
  // Doubles that do not fit an unsigned integer saturate.
  conversion.SetConversionParameter(0, kNaN);
  conversion.SetConversionParameter(1, -5.0);
  conversion.SetConversionParameter(2, 1e30);
  // NaN and negative values saturate at 0, and 1e30 saturates at UINT64_MAX.
  EXPECT_EQ(conversion.ConversionParameterUint(0), 0u);
  EXPECT_EQ(conversion.ConversionParameterUint(1), 0u);
  EXPECT_EQ(conversion.ConversionParameterUint(2), UINT64_MAX);

  TestConversion bits(ConversionType::BitfieldToText, {});
  // For a bit field, the padding at index 0 is an unsigned integer too.
  bits.SetConversionParameter(1, UINT64_MAX);
  ASSERT_EQ(bits.Parameters().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<uint64_t>(bits.Parameters()[0]));
  EXPECT_EQ(bits.ConversionParameterUint(1), UINT64_MAX);
  // UINT64_MAX read as a double rounds up to 2^64, the nearest double.
  EXPECT_EQ(bits.ConversionParameter(1), 18446744073709551616.0);
  // A double stored later replaces the integer.
  bits.SetConversionParameter(1, 0.5);
  EXPECT_EQ(bits.ConversionParameter(1), 0.5);
}

TEST(IChannelConversionTest, ConvertToText) {
  using enum ConversionType;
  struct Case {
    const char* name;
    ConversionType type;
    std::vector<double> parameters;
    int decimals;  // -1: not in use
    double x;
    bool ok;
    const char* text;
  };
  // Without decimals in use, an integral result prints bare and other results get six decimals.
  // Two decimals give 0.33, and zero decimals round 2/3 up to 1. Raw-value types print x itself. A
  // failed rational still prints its numerator 4 and algebraic prints 0. Text conversions with no
  // text table fail and leave the text as it was.
  const Case cases[] = {
      {"linear, integral result", Linear, {0, 2}, -1, 1.5, true, "3"},
      {"six decimals by default",
       Linear,
       {0, 1.0 / 3},
       -1,
       1,
       true,
       "0.333333"},
      {"decimals in use", Linear, {0, 1.0 / 3}, 2, 1, true, "0.33"},
      {"no decimals", Linear, {0, 1.0 / 3}, 0, 2, true, "1"},
      {"bit field prints the raw value",
       BitfieldToText,
       {255},
       -1,
       5,
       true,
       "5"},
      {"text to value prints the raw value",
       TextToValue,
       {1, 2},
       -1,
       42,
       true,
       "42"},
      {"1:1", NoConversion, {}, -1, 2.5, true, "2.5"},
      {"unknown type prints the raw value",
       static_cast<ConversionType>(200),
       {},
       -1,
       7,
       true,
       "7"},
      {"failed rational prints the numerator",
       Rational,
       {1, 0, 0, 0, 1, -2},
       -1,
       2,
       false,
       "4"},
      {"algebraic fails", Algebraic, {}, -1, 3, false, "0"},
      {"value table", ValueToValue, {1, 10, 3, 30}, -1, 2.1, true, "30"},
      {"polynomial", Polynomial, {1, 10, 1, 2, 0, 0}, -1, 3, true, "2"},
      {"value to text without a text table",
       ValueToText,
       {1},
       -1,
       1,
       false,
       "before"},
      {"range to text without a text table",
       ValueRangeToText,
       {1, 2},
       -1,
       1,
       false,
       "before"},
  };
  for (const auto& test : cases) {
    TestConversion conversion(test.type, test.parameters);
    conversion.UseDecimals(test.decimals);
    std::string text = "before";
    EXPECT_EQ(conversion.ConvertToText(test.x, text), test.ok) << test.name;
    EXPECT_EQ(text, test.text) << test.name;
  }

  TestConversion twice(Linear, {0, 2});
  std::string text;
  // For the integer overloads, -3 x 2 = -6, and 2^30 x 2 = 2^31 prints in full.
  EXPECT_TRUE(twice.ConvertToText(int64_t{-3}, text));
  EXPECT_EQ(text, "-6");
  EXPECT_TRUE(twice.ConvertToText(uint64_t{1} << 30, text));
  EXPECT_EQ(text, "2147483648");
  TestConversion identity(NoConversion, {});
  EXPECT_TRUE(identity.ConvertToText(UINT64_MAX, text));
  // UINT64_MAX prints in exponent form with six significant digits.
  EXPECT_EQ(text, "1.84467E+19");
  // Values that are not finite are printed, not converted to integers.
  for (const double x : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(identity.ConvertToText(x, text));
    EXPECT_FALSE(text.empty());
  }
}

TEST(IChannelConversionTest, DefaultsOfOptionalOperations) {
  // The optional setters are ignored by default, and their getters answer empty, 0, no range or
  // null. Formula alone keeps what is set.
  TestConversion conversion(ConversionType::Linear, {0, 1});
  conversion.Name("ignored");
  conversion.Description("ignored");
  conversion.Range(0, 1);
  conversion.Flags(7);
  conversion.Reference(0, "ignored");
  EXPECT_EQ(conversion.Name(), "");
  EXPECT_EQ(conversion.Description(), "");
  EXPECT_FALSE(conversion.Range().has_value());
  EXPECT_EQ(conversion.Flags(), 0);
  EXPECT_EQ(conversion.NofReferences(), 0);
  EXPECT_EQ(conversion.Reference(0), "");
  EXPECT_EQ(conversion.CreateInverse(), nullptr);
  EXPECT_EQ(conversion.Inverse(), nullptr);
  EXPECT_EQ(conversion.CreateMetaData(), nullptr);
  conversion.Formula("x * 2");
  EXPECT_EQ(conversion.Formula(), "x * 2");
  std::string text;
  double value = 0;
  EXPECT_FALSE(conversion.TextToValue("a", value));
  EXPECT_FALSE(conversion.TextToText("a", text));
  EXPECT_TRUE(conversion.IsChannelInteger());  // data type 0 until set
  conversion.SetChannelDataType(5);
  // Type 5 counts as float, while 6 counts as neither float nor integer.
  EXPECT_TRUE(conversion.IsChannelFloat());
  EXPECT_FALSE(conversion.IsChannelInteger());
  conversion.SetChannelDataType(6);
  EXPECT_FALSE(conversion.IsChannelFloat());
  EXPECT_FALSE(conversion.IsChannelInteger());
}

}  // namespace
}  // namespace mdf

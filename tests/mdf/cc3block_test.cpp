// MDF 3 conversion blocks: every type read from hand-laid bytes in both byte
// orders, the type mapping, the text lookups, the written sizes and round
// trips, and damaged or hostile blocks that must fail fast.
#include "mdf3/cc3block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf3_block_image.h"
#include "mdf3/tx3block.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::mdf3_image::Bits;
using mdf::test::mdf3_image::CcFields;
using mdf::test::mdf3_image::Image3;
using mdf::test::mdf3_image::ShortSink;

namespace mdf::detail {
namespace {

// Quiet NaN compares unequal to everything, so the lookups below use it to show that no key or
// range can match it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lays out doubles in the builder's byte order.
std::function<void(BlockBuilder&)> Doubles(std::vector<double> values) {
  // The lambda captures the vector by value, so the returned step stays valid after the call. Each
  // value goes out as its 64-bit pattern through U64, which puts it in the builder's byte order.
  return [values](BlockBuilder& block) {
    for (const double value : values) {
      block.U64(Bits(value));
    }
  };
}

// Starts from an empty string, so the result is only what ConvertToText writes, and a conversion
// can be compared as text in one expression.
std::string Converted(const Cc3Block& cc, double value) {
  std::string text;
  cc.ConvertToText(value, text);
  return text;
}

// The parameter is the byte order. True builds big-endian images and sets ByteOrder(1) on the
// block; false builds little-endian images and sets ByteOrder(0).
class Cc3ByteOrderTest : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, Cc3ByteOrderTest, testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

TEST_P(Cc3ByteOrderTest, ReadsTheFixedFields) {
  Image3 image(GetParam());
  CcFields fields;
  fields.range_valid = true;
  fields.min = -12.5;
  fields.max = 1e6;
  fields.unit = "km/h";
  fields.type = 0;
  fields.count = 2;
  fields.params = Doubles({3.0, 0.5});
  // Add returns the offset at which the block was placed, and Read must later report that offset
  // back as FilePosition.
  const int64_t position = image.Add(fields.Build(GetParam()));

  auto cc = std::make_unique<Cc3Block>();
  cc->ByteOrder(GetParam() ? 1 : 0);
  auto buffer = image.Buffer();
  SeekTo(buffer, position);
  // Read returns the bytes consumed: the 46 bytes of fixed fields plus 2 × 8 for the two
  // parameters gives 62.
  EXPECT_EQ(cc->Read(buffer), 62U);
  EXPECT_EQ(cc->FilePosition(), position);
  EXPECT_EQ(cc->BlockType(), "CC");
  EXPECT_EQ(cc->BlockSize(), 62);
  EXPECT_TRUE(cc->IsRangeValid());
  EXPECT_EQ(cc->RangeMin(), -12.5);
  EXPECT_EQ(cc->RangeMax(), 1e6);
  EXPECT_EQ(cc->Unit(), "km/h");
  EXPECT_EQ(cc->Type(), ConversionType::Linear);
  EXPECT_EQ(cc->NofValues(), 2);
  // With offset 3 and factor 0.5, the value 10 becomes 3 + 0.5 × 10 = 8; the swapped order would
  // give 0.5 + 3 × 10 = 30.5.
  EXPECT_EQ(cc->Parameters(), (std::vector<double>{3.0, 0.5}));
  // Offset first, factor second.
  EXPECT_EQ(Converted(*cc, 10.0), "8");
}

// Every type with its parameters, in both byte orders; the numeric types are
// evaluated through the shared formulas to show the parameter order holds.
TEST_P(Cc3ByteOrderTest, ReadsEveryType) {
  // Each case gives the stored type number, the count and parameter doubles to lay out, the type
  // and parameters expected after reading, and one input with its expected text. With no count and
  // no parameter bytes, the block still reads as Linear with no parameters, and 10 then converts
  // to "0".
  struct Case {
    uint16_t type;
    std::optional<uint16_t> count;
    std::vector<double> params;  // laid out as doubles
    ConversionType expected;
    std::vector<double> expected_params;
    double x;
    std::string converted;
  };
  // Polynomial with p0 = 1, p1 = 2 and the rest 0: (p1 − p3(x − p4 − p5)) / (p2(x − p4 − p5) − p0)
  // at x = 2 is 2 / −1 = −2.
  const std::vector<double> poly = {1, 2, 0, 0, 0, 0};
  // Rational (p0x² + p1x + p2) / (p3x² + p4x + p5) at x = 3 is (0 + 6 + 1) / 1 = 7.
  const std::vector<double> rational = {0, 2, 1, 0, 0, 1};
  const std::vector<double> exp_log = {1, 1, 0, 0, 0, 1, 0};
  // The table pairs are 0→0 and 10→100. The interpolating type maps 5 halfway to 50, while the
  // plain one maps 7 to 100 rather than 70. Types 3, 4, 5, 200 and 65535 read as NoConversion,
  // drop their parameters and pass 4 through unchanged, while Mdf3Type still reports the stored
  // number, as the loop checks.
  const std::vector<Case> cases = {
      {0, 2, {1.5, 2.0}, ConversionType::Linear, {1.5, 2.0}, 10, "21.5"},
      {0, std::nullopt, {}, ConversionType::Linear, {}, 10, "0"},
      {1,
       2,
       {0, 0, 10, 100},
       ConversionType::ValueToValueInterpolation,
       {0, 0, 10, 100},
       5,
       "50"},
      {2,
       2,
       {0, 0, 10, 100},
       ConversionType::ValueToValue,
       {0, 0, 10, 100},
       7,
       "100"},
      {3, 2, {1, 2}, ConversionType::NoConversion, {}, 4, "4"},
      {4, 0, {}, ConversionType::NoConversion, {}, 4, "4"},
      {5, 0, {}, ConversionType::NoConversion, {}, 4, "4"},
      {6, 6, poly, ConversionType::Polynomial, poly, 2, "-2"},
      {7, 7, exp_log, ConversionType::Exponential, exp_log, 0, "1"},
      {8, 7, exp_log, ConversionType::Logarithmic, exp_log, 1, "0"},
      {9, 6, rational, ConversionType::Rational, rational, 3, "7"},
      {132, 0, {}, ConversionType::Date, {}, 4, "4"},
      {133, 0, {}, ConversionType::Time, {}, 4, "4"},
      {65535, 0, {}, ConversionType::NoConversion, {}, 4, "4"},
      {200, 1, {9}, ConversionType::NoConversion, {}, 4, "4"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.type);
    Image3 image(GetParam());
    CcFields fields;
    fields.type = test.type;
    fields.count = test.count;
    fields.params = Doubles(test.params);
    // Each case gets its own image, so the block always sits at the position Add returns and
    // nothing from an earlier case can be read.
    const auto cc = image.Read<Cc3Block>(image.Add(fields.Build(GetParam())));
    EXPECT_EQ(cc->Type(), test.expected);
    EXPECT_EQ(cc->Mdf3Type(), test.type);
    EXPECT_EQ(cc->Parameters(), test.expected_params);
    EXPECT_EQ(Converted(*cc, test.x), test.converted);
  }
}

TEST_P(Cc3ByteOrderTest, ReadsFormulaAndTextTable) {
  Image3 image(GetParam());
  CcFields formula;
  formula.type = 10;
  // The count holds the formula's length in bytes, 5 for "x*2+1", and the block size is 46 + 5 =
  // 51.
  formula.count = 5;
  formula.params = [](BlockBuilder& block) { block.Raw("x*2+1"); };
  auto cc = image.Read<Cc3Block>(image.Add(formula.Build(GetParam())));
  EXPECT_EQ(cc->Type(), ConversionType::Algebraic);
  EXPECT_EQ(cc->Formula(), "x*2+1");
  EXPECT_EQ(cc->BlockSize(), 51);

  CcFields table;
  table.type = 11;
  table.count = 3;
  // Each entry is an 8-byte key and a 32-byte text field, 40 bytes per entry. A field filled to
  // all 32 bytes without a terminator still reads back whole, and an empty field gives an empty
  // string.
  table.params = [](BlockBuilder& block) {
    block.U64(Bits(0)).Text("Off", 32);
    block.U64(Bits(1)).Text(std::string(32, 'x'), 32);  // no NUL
    block.U64(Bits(-2.5)).Text("", 32);
  };
  cc = image.Read<Cc3Block>(image.Add(table.Build(GetParam())));
  EXPECT_EQ(cc->Type(), ConversionType::ValueToText);
  ASSERT_EQ(cc->TextTable().size(), 3U);
  EXPECT_EQ(cc->TextTable()[0], std::make_pair(0.0, std::string("Off")));
  EXPECT_EQ(cc->TextTable()[1].second, std::string(32, 'x'));
  EXPECT_EQ(cc->TextTable()[2], std::make_pair(-2.5, std::string()));
  EXPECT_EQ(Converted(*cc, 0), "Off");
}

TEST_P(Cc3ByteOrderTest, ReadsTextRangeTableWithItsTexts) {
  Image3 image(GetParam());
  // The link texts are written as TX blocks ahead of the conversion. The padded "  low  " reads
  // back as "low", so texts are trimmed on read.
  const int64_t low = image.Text("  low  ");
  const int64_t high = image.Text("high");
  const int64_t fallback = image.Text("default");
  CcFields fields;
  fields.type = 12;
  fields.count = 4;
  // Each entry is a lower bound, an upper bound and a 32-bit link to a TX block, 20 bytes in all.
  // The first entry serves as the default. A link of 0 gives an empty text, and the table keeps
  // the raw link beside the text.
  fields.params = [&](BlockBuilder& block) {
    block.U64(Bits(0)).U64(Bits(0)).U32(static_cast<uint32_t>(fallback));
    block.U64(Bits(0)).U64(Bits(10)).U32(static_cast<uint32_t>(low));
    block.U64(Bits(10)).U64(Bits(20)).U32(static_cast<uint32_t>(high));
    block.U64(Bits(30)).U64(Bits(40)).U32(0);
  };
  const auto cc = image.Read<Cc3Block>(image.Add(fields.Build(GetParam())));
  EXPECT_EQ(cc->Type(), ConversionType::ValueRangeToText);
  EXPECT_EQ(cc->NofValues(), 4);
  ASSERT_EQ(cc->TextRangeTable().size(), 4U);
  EXPECT_EQ(cc->TextRangeTable()[0],
            std::make_tuple(0.0, 0.0, static_cast<uint32_t>(fallback),
                            std::string("default")));
  EXPECT_EQ(std::get<3>(cc->TextRangeTable()[1]), "low");
  EXPECT_EQ(cc->TextRangeTable()[2],
            std::make_tuple(10.0, 20.0, static_cast<uint32_t>(high),
                            std::string("high")));
  EXPECT_EQ(std::get<3>(cc->TextRangeTable()[3]), "");
}

TEST(Cc3BlockTest, RangeToTextBoundsFollowTheChannelDataType) {
  Cc3Block cc;
  cc.Type(ConversionType::ValueRangeToText);
  std::string text = "untouched";
  // With no entries the lookup fails and leaves the output untouched, unlike a single entry, which
  // answers any value.
  EXPECT_FALSE(cc.RangeToText(1.0, text));  // empty table
  EXPECT_EQ(text, "untouched");

  cc.AddTextRange(5, 6, "default");
  EXPECT_TRUE(cc.RangeToText(5.5, text));
  EXPECT_EQ(text, "default");  // one entry answers everything

  cc.AddTextRange(0, 10, "first");
  cc.AddTextRange(10, 20, "second");
  struct Case {
    uint8_t data_type;
    double value;
    const char* expected;
  };
  // The first entry (5, 6) is only the default and is not matched as a range: 5.5 hit it before
  // only because it was the sole entry, and now 20.5, −1 and NaN fall to it. Data types 0 and 3
  // include both bounds, so 10 gives "first" and 20 gives "second". Types 4 and 5 exclude the
  // upper bound, so 10 gives "second" and 20 gives the default. Types 6 and 10 give the default
  // even for 5, which lies inside [0, 10].
  const Case cases[] = {
      {0, 10, "first"},      {0, 20, "second"},    {0, 0, "first"},
      {3, 10, "first"},      {0, 20.5, "default"}, {0, -1, "default"},
      {4, 10, "second"},     {5, 20, "default"},   {4, 0, "first"},
      {4, 19.999, "second"}, {6, 10, "default"},   {10, 5, "default"},
      {0, kNaN, "default"},  {4, kNaN, "default"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message()
                 << int{test.data_type} << " " << test.value);
    cc.SetChannelDataType(test.data_type);
    EXPECT_TRUE(cc.RangeToText(test.value, text));
    EXPECT_EQ(text, test.expected);
    // For this type, ConvertToText gives the same text as RangeToText in every case.
    EXPECT_EQ(Converted(cc, test.value), test.expected);
  }
}

TEST(Cc3BlockTest, ValueToTextTakesExactKeysOnly) {
  Cc3Block cc;
  cc.Type(ConversionType::ValueToText);
  cc.AddTextValue(1.0, "one");
  cc.AddTextValue(2.0, "two");
  // A repeated key does not replace the first entry, so 1.0 still finds "one".
  cc.AddTextValue(1.0, "later one");
  std::string text;
  EXPECT_TRUE(cc.ValueToText(1.0, text));
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(cc.ValueToText(2.0, text));
  EXPECT_EQ(text, "two");
  // Only exact matches count: a value off by 1e-7, an absent key or NaN returns false and leaves
  // the output as it was.
  for (const double miss : {1.0000001, 0.0, 3.0, kNaN}) {
    text = "untouched";
    EXPECT_FALSE(cc.ValueToText(miss, text)) << miss;
    EXPECT_EQ(text, "untouched");
  }
}

TEST(Cc3BlockTest, TypeMapsBothWays) {
  struct Case {
    ConversionType set;
    uint16_t stored;
    ConversionType read_back;
  };
  // Types with no MDF 3 number, and an out-of-range enum value, are all stored as 65535 and so
  // read back as NoConversion.
  const Case cases[] = {
      {ConversionType::Linear, 0, ConversionType::Linear},
      {ConversionType::ValueToValueInterpolation, 1,
       ConversionType::ValueToValueInterpolation},
      {ConversionType::ValueToValue, 2, ConversionType::ValueToValue},
      {ConversionType::Polynomial, 6, ConversionType::Polynomial},
      {ConversionType::Exponential, 7, ConversionType::Exponential},
      {ConversionType::Logarithmic, 8, ConversionType::Logarithmic},
      {ConversionType::Rational, 9, ConversionType::Rational},
      {ConversionType::Algebraic, 10, ConversionType::Algebraic},
      {ConversionType::ValueToText, 11, ConversionType::ValueToText},
      {ConversionType::ValueRangeToText, 12, ConversionType::ValueRangeToText},
      {ConversionType::Date, 132, ConversionType::Date},
      {ConversionType::Time, 133, ConversionType::Time},
      {ConversionType::NoConversion, 65535, ConversionType::NoConversion},
      {ConversionType::ValueRangeToValue, 65535, ConversionType::NoConversion},
      {ConversionType::TextToValue, 65535, ConversionType::NoConversion},
      {ConversionType::TextToText, 65535, ConversionType::NoConversion},
      {ConversionType::BitfieldToText, 65535, ConversionType::NoConversion},
      {static_cast<ConversionType>(200), 65535, ConversionType::NoConversion},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.set));
    Cc3Block cc;
    cc.Type(test.set);
    EXPECT_EQ(cc.Mdf3Type(), test.stored);
    EXPECT_EQ(cc.Type(), test.read_back);
  }
}

// Written sizes per type, and every written block read back equal, in both
// byte orders.
TEST_P(Cc3ByteOrderTest, WritesEveryTypeAndReadsItBack) {
  // Sizes are 46 fixed bytes plus the parameters: 62 = 46 + 2 × 8, 94 = 46 + 6 × 8, 49 = 46 + 3
  // formula bytes, 126 = 46 + 2 × 40 and 106 = 46 + 3 × 20. The count is the number of pairs for
  // the tabular type (6 doubles give 3), the formula length for the formula, and the entry count
  // for the tables. Only the two non-empty range texts get TX blocks.
  struct Case {
    const char* name;
    std::function<void(Cc3Block&)> fill;
    uint16_t size;
    uint16_t count;
    size_t nof_texts;  // TX blocks written before the CC block
  };
  const std::vector<Case> cases = {
      {"linear",
       [](Cc3Block& cc) {
         cc.Type(ConversionType::Linear);
         cc.SetConversionParameter(uint16_t{0}, 1.5);
         cc.SetConversionParameter(uint16_t{1}, -2.0);
       },
       62, 2, 0},
      {"tabular",
       [](Cc3Block& cc) {
         cc.Type(ConversionType::ValueToValue);
         for (uint16_t index = 0; index < 6; ++index) {
           cc.SetConversionParameter(index, index * 1.25);
         }
       },
       94, 3, 0},
      {"formula",
       [](Cc3Block& cc) {
         cc.Type(ConversionType::Algebraic);
         cc.Formula("x*2");
       },
       49, 3, 0},
      {"text table",
       [](Cc3Block& cc) {
         cc.Type(ConversionType::ValueToText);
         cc.AddTextValue(0, "Off");
         cc.AddTextValue(1, "On");
       },
       126, 2, 0},
      {"text range table",
       [](Cc3Block& cc) {
         cc.Type(ConversionType::ValueRangeToText);
         cc.AddTextRange(0, 0, "default");
         cc.AddTextRange(0, 9, "");
         cc.AddTextRange(10, 20, "high");
       },
       106, 3, 2},
      {"one to one", [](Cc3Block&) {}, 46, 0, 0},
      {"date", [](Cc3Block& cc) { cc.Type(ConversionType::Date); }, 46, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Cc3Block cc;
    cc.ByteOrder(GetParam() ? 1 : 0);
    cc.ValueRange(true, -1.5, 99.0);
    cc.Unit("a unit longer than twenty bytes");
    test.fill(cc);
    // The 64 leading zero bytes make every written block land after offset 64, which the TX walk
    // below starts from.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    EXPECT_EQ(cc.Write(buffer), test.size);
    const std::string file = buffer.str();
    EXPECT_EQ(cc.BlockSize(), test.size);
    // The conversion block is the last thing written, so its offset plus its size equals the
    // length of the stream.
    EXPECT_EQ(file.size(), static_cast<size_t>(cc.FilePosition()) + test.size);
    EXPECT_EQ(file.substr(static_cast<size_t>(cc.FilePosition()), 2), "CC");
    EXPECT_EQ(cc.NofValues(), test.count);

    // The TX blocks lie between the file start and the CC block.
    size_t nof_texts = 0;
    // Steps from one TX block to the next by the size Read returns, stopping at the conversion
    // block's offset; any other bytes in between fail the "TX" check.
    for (size_t at = 64; at < static_cast<size_t>(cc.FilePosition());) {
      ASSERT_EQ(file.substr(at, 2), "TX");
      Tx3Block text;
      text.ByteOrder(cc.ByteOrder());
      SeekTo(buffer, static_cast<int64_t>(at));
      at += text.Read(buffer);
      ++nof_texts;
    }
    EXPECT_EQ(nof_texts, test.nof_texts);

    // A second write writes nothing.
    EXPECT_EQ(cc.Write(buffer), test.size);
    EXPECT_EQ(buffer.str().size(), file.size());

    Cc3Block back;
    back.ByteOrder(cc.ByteOrder());
    SeekTo(buffer, cc.FilePosition());
    EXPECT_EQ(back.Read(buffer), test.size);
    EXPECT_EQ(back.Mdf3Type(), cc.Mdf3Type());
    EXPECT_TRUE(back.IsRangeValid());
    EXPECT_EQ(back.RangeMin(), -1.5);
    EXPECT_EQ(back.RangeMax(), 99.0);
    // The unit field holds 20 bytes, so the longer unit comes back cut to its first 20 characters.
    EXPECT_EQ(back.Unit(), "a unit longer than t");
    EXPECT_EQ(back.NofValues(), test.count);
    EXPECT_EQ(back.Parameters(), cc.Parameters());
    EXPECT_EQ(back.Formula(), cc.Formula());
    EXPECT_EQ(back.TextTable(), cc.TextTable());
    EXPECT_EQ(back.TextRangeTable(), cc.TextRangeTable());
  }
}

TEST(Cc3BlockTest, ParametersTheSizeWordCannotHoldAreRefusedBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(Cc3Block&)> fill;
    bool fits;
  };
  // Setting the parameter at index count − 1 grows the parameter list to count doubles.
  const auto doubles = [](uint16_t count) {
    return [count](Cc3Block& cc) {
      cc.Type(ConversionType::Linear);
      cc.SetConversionParameter(static_cast<uint16_t>(count - 1), 1.0);
    };
  };
  const auto formula = [](size_t size) {
    return [size](Cc3Block& cc) {
      cc.Type(ConversionType::Algebraic);
      cc.Formula(std::string(size, 'x'));
    };
  };
  const auto ranges = [](size_t count, size_t text_size) {
    return [count, text_size](Cc3Block& cc) {
      cc.Type(ConversionType::ValueRangeToText);
      for (size_t entry = 0; entry < count; ++entry) {
        cc.AddTextRange(0, 1, std::string(text_size, 't'));
      }
    };
  };
  // The limits come from the 16-bit size word. 46 + 8186 × 8 = 65534 fits and 8187 gives 65542. 46
  // + 65489 = 65535 exactly, and one more byte overflows. 46 + 3274 × 20 = 65526 fits and 3275
  // gives 65546. The two 70,000-byte texts are refused even though the CC block itself would be
  // only 46 + 2 × 20 = 86 bytes.
  const std::vector<Case> cases = {
      {"8186 doubles", doubles(8186), true},
      {"8187 doubles", doubles(8187), false},
      {"formula 65489", formula(65489), true},
      {"formula 65490", formula(65490), false},
      {"3274 ranges", ranges(3274, 0), true},
      {"3275 ranges", ranges(3275, 0), false},
      {"70 kB range text", ranges(2, 70'000), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Cc3Block cc;
    test.fill(cc);
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    if (test.fits) {
      const size_t size = cc.Write(buffer);
      EXPECT_LE(size, 65535U);
      EXPECT_EQ(cc.BlockSize(), size);
      continue;
    }
    try {
      cc.Write(buffer);
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("CC block"), std::string::npos)
          << error.what();
    }
    // A refused write leaves only the 64 prefix bytes: no TX block or partial CC block reaches the
    // stream, and the block keeps file position 0.
    EXPECT_EQ(buffer.str().size(), 64U);  // nothing written
    EXPECT_EQ(cc.FilePosition(), 0);
  }
}

TEST(Cc3BlockTest, AShortWriteRaises) {
  // The text table block is 86 bytes: every cut inside it raises.
  for (const size_t limit : {0, 3, 5, 45, 85}) {
    // Limits run from no bytes at all to one byte short of the 46 + 40 = 86-byte block, so cuts in
    // the header, the fixed fields and the entry all raise.
    SCOPED_TRACE(limit);
    Cc3Block cc;
    cc.Type(ConversionType::ValueToText);
    cc.AddTextValue(1, "one");
    ShortSink sink(limit);
    EXPECT_ANY_THROW(cc.Write(sink));
  }
}

TEST(Cc3BlockTest, ListsItsFields) {
  Cc3Block cc;
  cc.ValueRange(true, 0.25, 100);
  cc.Unit("V");
  cc.Type(ConversionType::ValueRangeToText);
  cc.AddTextRange(0, 0, "default");
  cc.AddTextRange(1.5, 2, "band");
  // Only rows after the "Information" header are collected; that header must be a HeaderRow, and
  // rows before it are ignored.
  std::vector<PropertyRow> rows;
  cc.ListProperties(rows);
  std::vector<std::pair<std::string, std::string>> own;
  bool after_header = false;
  for (const auto& row : rows) {
    if (row.label == "Information") {
      after_header = true;
      EXPECT_EQ(row.type, PropertyRowType::HeaderRow);
      continue;
    }
    if (after_header) {
      own.emplace_back(row.label, row.value);
    }
  }
  // Nof Values is still 0 here with two ranges added; in the write test the count matches the
  // entries only after Write. Conversion Type shows the MDF 3 number. Each range adds Lower, Upper
  // and Text rows in insertion order, the default included.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Range Valid", "True"},
      {"Range Min", "0.25"},
      {"Range Max", "100"},
      {"Unit", "V"},
      {"Conversion Type", "12"},
      {"Nof Values", "0"},
      {"Lower", "0"},
      {"Upper", "0"},
      {"Text", "default"},
      {"Lower", "1.5"},
      {"Upper", "2"},
      {"Text", "band"},
  };
  EXPECT_EQ(own, expected);
  const auto type_row = std::find_if(rows.begin(), rows.end(), [](auto& row) {
    return row.label == "Conversion Type";
  });
  ASSERT_NE(type_row, rows.end());
  // The description carries the readable name of the type next to its number.
  EXPECT_EQ(type_row->description, "Text Range Table");

  Cc3Block other;
  other.Type(ConversionType::Algebraic);
  other.Formula("x+1");
  rows.clear();
  other.ListProperties(rows);
  // Finds the first row with the given label; the formula type lists its text under "Formula".
  const auto find = [&rows](const std::string& label) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](auto& row) { return row.label == label; });
  };
  ASSERT_NE(find("Formula"), rows.end());
  EXPECT_EQ(find("Formula")->value, "x+1");
  EXPECT_EQ(find("Conversion Type")->description, "Formula");
}

// ---- Damaged and hostile blocks
// ----------------------------------------------

TEST_P(Cc3ByteOrderTest, CountsBeyondTheBlockFailFast) {
  // A parameter count of 65,535 in a block that holds two parameters: the
  // read fails before anything is sized from the count.
  for (const uint16_t type : {0, 1, 6, 10, 11, 12}) {
    // Two parameters make a 62-byte block whose count claims 65,535, covering the numeric,
    // tabular, formula and both text types. The 100,000 zero bytes that follow mean the stream
    // itself would not stop a read that trusted the count.
    SCOPED_TRACE(type);
    Image3 image(GetParam());
    CcFields fields;
    fields.type = type;
    fields.count = 65535;
    fields.params = Doubles({1, 2});
    const BlockBuilder block = fields.Build(GetParam());
    const int64_t position = image.Add(block);
    image.Raw(std::string(100'000, '\0'));  // the stream goes on
    // A read that took the count at its word would run on into the bytes
    // after the block; the refused read takes no more than the block.
    work_meter::CountingBuffer buffer(image.Str(), 2 * image.Str().size());
    EXPECT_THROW(image.Read<Cc3Block>(buffer, position),
                 std::ios_base::failure);
    EXPECT_FALSE(buffer.Exhausted());
    EXPECT_LE(buffer.BytesRead(), block.Size());
  }
}

TEST_P(Cc3ByteOrderTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    // Each case builds its fields from the offset the block will take, so a link can point back at
    // the block itself.
    std::function<CcFields(int64_t self)> fields;
  };
  const std::vector<Case> cases = {
      {"size below the fixed fields",
       [](int64_t) {
         CcFields fields;
         // 40 is below the 46 bytes the fixed fields need, and 5000 runs past the end of the small
         // image.
         fields.size = 40;
         return fields;
       }},
      {"size beyond the stream",
       [](int64_t) {
         CcFields fields;
         fields.size = 5000;
         return fields;
       }},
      {"range text link to the conversion itself",
       [](int64_t self) {
         CcFields fields;
         fields.type = 12;
         fields.count = 2;
         fields.params = [self](BlockBuilder& block) {
           block.U64(0).U64(0).U32(0);
           block.U64(0).U64(0).U32(static_cast<uint32_t>(self));
         };
         return fields;
       }},
      {"range text link beyond the stream",
       [](int64_t) {
         CcFields fields;
         fields.type = 12;
         fields.count = 1;
         fields.params = [](BlockBuilder& block) {
           block.U64(0).U64(0).U32(1'000'000);
         };
         return fields;
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Image3 image(GetParam());
    // Next returns the offset the following Add will use, so it is known before the block is
    // built.
    const int64_t position = image.Next();
    image.Add(test.fields(position).Build(GetParam()));
    EXPECT_ANY_THROW(image.Read<Cc3Block>(position));
  }
}

TEST(Cc3BlockTest, RangeTextsCannotMultiplyOneLargeText) {
  // Every entry links to the same text of 65,530 bytes: reading them all
  // would hold over 20 MB of copies of one block.
  Image3 image(false);
  // 320 entries × 65,530 bytes would be 20,969,600 bytes of text taken from one block, and the
  // read refuses it with an I/O failure.
  const int64_t text = image.Text(std::string(65'530, 'a'));
  CcFields fields;
  fields.type = 12;
  fields.count = 320;
  fields.params = [text](BlockBuilder& block) {
    for (int entry = 0; entry < 320; ++entry) {
      block.U64(0).U64(0).U32(static_cast<uint32_t>(text));
    }
  };
  const int64_t position = image.Add(fields.Build(false));
  EXPECT_THROW(image.Read<Cc3Block>(position), std::ios_base::failure);

  // A handful of shared texts is fine.
  fields.count = 3;
  fields.params = [text](BlockBuilder& block) {
    for (int entry = 0; entry < 3; ++entry) {
      block.U64(0).U64(0).U32(static_cast<uint32_t>(text));
    }
  };
  const auto cc = image.Read<Cc3Block>(image.Add(fields.Build(false)));
  EXPECT_EQ(std::get<3>(cc->TextRangeTable()[2]).size(), 65'530U);
}

}  // namespace
}  // namespace mdf::detail

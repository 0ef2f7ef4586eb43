// MDF 4 conversion blocks: every field read from hand-laid bytes, the text
// lookups, the property rows, writing once with the children first, and
// damaged or hostile blocks that must fail fast.
#include "mdf4/cc4block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "block_builder.h"
#include "mdf/imetadata.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

// Tests the MDF 4 conversion block by laying out file images byte by byte, reading them back and
// checking fields, lookups, property rows, written bytes and failures. CcBytes describes one
// block, and Image::Cc turns it into bytes, deriving any count left unset. Image places each block
// on the next 8-byte boundary and returns its position, so a later block can link to an earlier
// one by that number. Writing tests compare the written buffer with an image built in the order
// the writer must emit blocks: name, unit, comment, inverse, references, then the conversion
// itself. Damaged and looping images must make Read throw before it consumes the stream.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reinterprets the 8 bytes of a double as an integer, so values can be written as raw patterns and
// compared exactly, even NaN, which never compares equal as a double.
uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// The fields of one "##CC" block as it is laid out in a file.
struct CcBytes {
  // Each setter returns *this, so a block can be described in one chained expression such as
  // CcBytes().Type(7).Links(...).Values(...).
  CcBytes& Type(uint8_t value) { return Set(type, value); }
  CcBytes& Precision(uint8_t value) { return Set(precision, value); }
  CcBytes& Flags(uint16_t value) { return Set(flags, value); }
  CcBytes& Links(std::vector<int64_t> value) { return Set(links, value); }
  CcBytes& NofReferences(uint16_t value) { return Set(nof_references, value); }
  CcBytes& Values(std::vector<uint64_t> value) { return Set(values, value); }
  CcBytes& NofValues(uint16_t value) { return Set(nof_values, value); }
  CcBytes& RangeMin(double value) { return Set(range_min, value); }
  CcBytes& RangeMax(double value) { return Set(range_max, value); }

  // Shared by every setter: assigns and returns the builder; with an optional field the plain
  // value is wrapped, which marks the count as explicit.
  template <typename T, typename V>
  CcBytes& Set(T& field, const V& value) {
    field = value;
    return *this;
  }

  // Conversion type byte as read into ConversionType; the tests use 1 for Linear, 3 for the
  // formula type, 7 for ValueToText and 11 for BitfieldToText.
  uint8_t type = 0;
  uint8_t precision = 0;
  // Bit 1 shows as Decimal, bit 2 as Range and bit 4 as Status in the property rows, so 7 sets all
  // three.
  uint16_t flags = 0;
  /// Name, unit, comment, inverse, then the references.
  std::vector<int64_t> links = {0, 0, 0, 0};
  std::optional<uint16_t> nof_references;  // default: links beyond 4
  std::vector<uint64_t> values;            // 8-byte patterns
  std::optional<uint16_t> nof_values;      // default: values.size()
  // Written as the bit patterns of the doubles, right after the two counts.
  double range_min = 0;
  double range_max = 0;
};

// A file image: every block starts on an 8-byte boundary after 64 bytes of
// identification, as the library's writer lays them out.
class Image {
 public:
  // The image starts with 64 zero bytes, so the first block lands at position 64, as in a buffer
  // prepared for Write.
  Image() { bytes_.Zeros(64); }

  /// Position the next block will take.
  [[nodiscard]] int64_t Next() const {
    // Rounds the current size up to a multiple of 8, e.g. a size of 70 gives (70 + 7) / 8 * 8 =
    // 72.
    return static_cast<int64_t>((bytes_.Size() + 7) / 8 * 8);
  }
  // Returns the aligned position the block starts at; passing "##MD" as the id lays out a metadata
  // block with the same helper.
  int64_t Text(std::string_view text, std::string_view id = "##TX") {
    const int64_t position = Align();
    bytes_.TextBlock(id, text);
    return position;
  }
  // Block length is 24 header bytes, 8 per link, 24 fixed bytes and 8 per value; four links and
  // two values give 24 + 32 + 24 + 16 = 96. Explicit counts may disagree with the links and
  // values, which is how the damaged-block tests are built.
  int64_t Cc(const CcBytes& cc) {
    const int64_t position = Align();
    // With four or fewer links the default reference count is 0, so a block with only two links
    // still gets a count.
    const uint16_t nof_references = cc.nof_references.value_or(
        static_cast<uint16_t>(cc.links.size() > 4 ? cc.links.size() - 4 : 0));
    bytes_
        .Header4("##CC", 24 + 8 * cc.links.size() + 24 + 8 * cc.values.size(),
                 cc.links)
        .U8(cc.type)
        .U8(cc.precision)
        .U16(cc.flags)
        .U16(nof_references)
        .U16(cc.nof_values.value_or(static_cast<uint16_t>(cc.values.size())))
        .U64(Bits(cc.range_min))
        .U64(Bits(cc.range_max));
    // The value patterns follow the two ranges without conversion, so bit masks and doubles are
    // laid out the same way.
    for (const uint64_t value : cc.values) {
      bytes_.U64(value);
    }
    return position;
  }
  // Gives direct access to the builder for bytes the helpers do not lay out.
  BlockBuilder& Bytes() { return bytes_; }
  [[nodiscard]] std::string Str() const { return bytes_.Str(); }

 private:
  // Pads the image up to the next 8-byte boundary and returns that boundary, which is where the
  // next block is written.
  int64_t Align() {
    const int64_t position = Next();
    bytes_.PadTo(static_cast<size_t>(position));
    return position;
  }
  BlockBuilder bytes_;
};

// Turns a list of doubles into the bit patterns that CcBytes::values expects.
std::vector<uint64_t> Doubles(std::initializer_list<double> values) {
  std::vector<uint64_t> bits;
  for (const double value : values) {
    bits.push_back(Bits(value));
  }
  return bits;
}

// The text of the runtime error that reading the conversion at `position`
// raises; empty when it reads.
std::string ReadError(std::streambuf& buffer, int64_t position) {
  // std::ios_base::failure derives from std::runtime_error through std::system_error, so both
  // stream failures and other runtime errors turn into the returned message; any other exception
  // escapes and fails the test.
  SeekTo(buffer, position);
  Cc4Block cc;
  try {
    cc.Read(buffer);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

// Copies the bytes into a read-write string buffer first.
std::string ReadError(const std::string& bytes, int64_t position) {
  std::stringbuf buffer(bytes, kInOut);
  return ReadError(buffer, position);
}

// Reads the conversion at `position` of the image.
std::unique_ptr<Cc4Block> ReadCc(const Image& image, int64_t position,
                                 uint8_t channel_data_type = 0) {
  // Each call makes a fresh buffer from the image, so one image can be read at many positions
  // without the reads affecting each other.
  std::stringbuf buffer(image.Str(), kInOut);
  auto cc = std::make_unique<Cc4Block>();
  // Set before Read so the nested conversions read under this one take the same type, as
  // ReadsEveryField checks with type 4 and IsChannelFloat.
  cc->SetChannelDataType(channel_data_type);
  SeekTo(buffer, position);
  cc->Read(buffer);
  return cc;
}

TEST(Cc4BlockTest, ReadsEveryField) {
  Image image;
  // The surrounding spaces are trimmed on reading, so the name reads as "speed".
  const int64_t name = image.Text("  speed ");
  const int64_t unit = image.Text("km/h");
  // An XML comment in an MD block; Description returns the text of its TX element, "fast".
  const int64_t comment =
      image.Text("<CCcomment><TX>fast</TX></CCcomment>", "##MD");
  const int64_t inverse = image.Cc(CcBytes().Type(1).Values(Doubles({0, 0.5})));
  const int64_t one = image.Text("one");
  // A nested conversion that reuses the same name text block, so its Name is also "speed".
  const int64_t nested = image.Cc(
      CcBytes().Type(1).Links({name, 0, 0, 0}).Values(Doubles({1, 2})));
  // Eight links: the four fixed ones, then four references (a text, a 0 link, the nested
  // conversion and the MD comment), so the default reference count is 4.
  const int64_t position = image.Cc(
      CcBytes()
          .Type(7)
          .Precision(3)
          .Flags(7)
          .Links({name, unit, comment, inverse, one, 0, nested, comment})
          .Values(Doubles({1, 2, 3}))
          .RangeMin(-5.5)
          .RangeMax(100));
  const auto cc = ReadCc(image, position, 4);
  EXPECT_EQ(cc->FilePosition(), position);
  EXPECT_EQ(cc->BlockType(), "CC");
  EXPECT_EQ(cc->Name(), "speed");
  EXPECT_EQ(cc->Unit(), "km/h");
  EXPECT_TRUE(cc->IsUnitValid());
  EXPECT_EQ(cc->Description(), "fast");
  ASSERT_NE(cc->MetaData(), nullptr);
  EXPECT_EQ(cc->Type(), ConversionType::ValueToText);
  // Flags 7 include the decimal bit, so the precision byte 3 counts.
  EXPECT_TRUE(cc->IsDecimalUsed());
  EXPECT_EQ(cc->Decimals(), 3);
  EXPECT_EQ(cc->Flags(), 7);
  // The range is returned only when the range flag is set, as it is in flags 7.
  EXPECT_EQ(cc->Range(), std::make_pair(-5.5, 100.0));
  EXPECT_EQ(cc->NofReferences(), 4);
  EXPECT_EQ(cc->NofValues(), 3);
  // Parameter 2 is the third stored value, 3.
  EXPECT_EQ(cc->ConversionParameter(2), 3.0);

  ASSERT_NE(cc->Inverse(), nullptr);
  EXPECT_EQ(cc->Inverse()->Type(), ConversionType::Linear);
  EXPECT_EQ(cc->Inverse()->ConversionParameter(1), 0.5);
  EXPECT_EQ(cc->Inverse()->FilePosition(), inverse);

  // One entry per reference link: a text, an empty entry for link 0, a
  // nested conversion that takes the channel's data type, and an empty
  // entry for a link to a block of another kind (an MD block).
  const auto& references = cc->References();
  ASSERT_EQ(references.size(), 4u);
  EXPECT_EQ(cc->Reference(0), "one");
  EXPECT_EQ(references[1], nullptr);
  // An entry that is not a text, including a null one, reads back as "Not TX" rather than failing.
  EXPECT_EQ(cc->Reference(1), "Not TX");
  const auto* nested_cc = dynamic_cast<const Cc4Block*>(references[2].get());
  ASSERT_NE(nested_cc, nullptr);
  EXPECT_EQ(nested_cc->Name(), "speed");
  EXPECT_TRUE(nested_cc->IsChannelFloat());
  EXPECT_EQ(cc->Reference(2), "Not TX");
  EXPECT_EQ(references[3], nullptr);
  EXPECT_EQ(cc->Reference(3), "Not TX");
  // An index past the last reference gives the same "Not TX".
  EXPECT_EQ(cc->Reference(4), "Not TX");

  // Every block below the conversion can be found by its position.
  for (const int64_t found : {unit, comment, inverse, one, nested, position}) {
    ASSERT_NE(cc->FindBlock(found), nullptr) << found;
    EXPECT_EQ(cc->FindBlock(found)->FilePosition(), found);
  }
  // No block starts at 12345, so the search returns null.
  EXPECT_EQ(cc->FindBlock(12345), nullptr);
}

TEST(Cc4BlockTest, ReadsAndEvaluatesEveryType) {
  // Each type read from its bytes, then one raw value as engineering text.
  struct Case {
    uint8_t type;
    std::vector<uint64_t> values;
    size_t nof_references;
    double x;
    bool ok;
    const char* text;
  };
  // Worked values: Linear {1, 2} at x = 3 gives 1 + 2 * 3 = 7. Rational {1..6} at x = 1 gives (1 +
  // 2 + 3) / (4 + 5 + 6) = 0.4. Interpolating value-to-value {1, 10, 3, 30} at x = 2 lies midway
  // and gives 20, while type 5 gives 10. Range-to-value {0, 10, 1, 99} puts 5 in [0, 10] and gives
  // 1. The formula type fails with text "0", and the text types and type 200 pass the number
  // through as text.
  const Case cases[] = {
      {0, {}, 0, 3, true, "3"},
      {1, Doubles({1, 2}), 0, 3, true, "7"},
      {2, Doubles({1, 2, 3, 4, 5, 6}), 0, 1, true, "0.4"},
      {3, {}, 1, 1, false, "0"},
      {4, Doubles({1, 10, 3, 30}), 0, 2, true, "20"},
      {5, Doubles({1, 10, 3, 30}), 0, 2, true, "10"},
      {6, Doubles({0, 10, 1, 99}), 0, 5, true, "1"},
      {7, Doubles({1, 2}), 3, 1, true, "t"},
      {8, Doubles({0, 10}), 2, 5, true, "t"},
      {9, Doubles({1, 0, -1}), 2, 42, true, "42"},
      {10, {}, 5, 4, true, "4"},
      {11, {0xFFFFFFFFFFFFFFFF, 0x0F}, 2, 5, true, "5"},
      {200, Doubles({4}), 0, 6, true, "6"},
  };
  for (const auto& test : cases) {
    Image image;
    const int64_t text = image.Text("t");
    std::vector<int64_t> links = {0, 0, 0, 0};
    // Appends the same text link as every reference, after the four fixed links.
    links.insert(links.end(), test.nof_references, text);
    const int64_t position =
        image.Cc(CcBytes().Type(test.type).Links(links).Values(test.values));
    const auto cc = ReadCc(image, position);
    // The type byte reads back unchanged, even 200, which has no named conversion type.
    EXPECT_EQ(static_cast<int>(cc->Type()), test.type);
    EXPECT_EQ(cc->NofValues(), test.values.size());
    EXPECT_EQ(cc->References().size(), test.nof_references);
    for (size_t index = 0; index < test.values.size(); ++index) {
      const auto at = static_cast<uint16_t>(index);
      if (test.type == 11) {
        // Bit-field masks are kept as integers, all 64 bits of them.
        EXPECT_EQ(cc->ConversionParameterUint(at), test.values[index]);
      } else {
        EXPECT_EQ(Bits(cc->ConversionParameter(at)), test.values[index]);
      }
    }
    std::string eng_text;
    // int{} makes the type print as a number instead of a character.
    EXPECT_EQ(cc->ConvertToText(test.x, eng_text), test.ok) << int{test.type};
    EXPECT_EQ(eng_text, test.text) << int{test.type};
  }
}

// One lookup on a conversion laid out in a file image.
struct LookupCase {
  const char* name;
  double x;
  bool ok;
  const char* text;
};

TEST(Cc4BlockTest, ValueToText) {
  Image image;
  const int64_t one = image.Text("one");
  const int64_t two = image.Text("two");
  const int64_t other = image.Text("other");
  // A linear conversion doubling its input, with two decimals and the decimal flag set.
  const int64_t doubled =
      image.Cc(CcBytes().Type(1).Precision(2).Flags(1).Values(Doubles({0, 2})));
  // Keys 1 and 2 map to the first two references; the reference after the last key is the default
  // text.
  const int64_t table = image.Cc(CcBytes()
                                     .Type(7)
                                     .Links({0, 0, 0, 0, one, two, other})
                                     .Values(Doubles({1, 2})));
  // The default link is 0, so an unmatched value gives an empty text, still reported as success.
  const int64_t empty_default = image.Cc(CcBytes()
                                             .Type(7)
                                             .Links({0, 0, 0, 0, one, two, 0})
                                             .Values(Doubles({1, 2})));
  // The second reference is a conversion, so key 1.5 runs the doubling conversion and yields 3.
  const int64_t nested = image.Cc(CcBytes()
                                      .Type(7)
                                      .Links({0, 0, 0, 0, one, doubled, other})
                                      .Values(Doubles({1, 1.5})));
  // A value count of 0 leaves no keys, so every input falls to the default.
  const int64_t no_count = image.Cc(CcBytes()
                                        .Type(7)
                                        .Links({0, 0, 0, 0, one, two, other})
                                        .Values(Doubles({1, 2}))
                                        .NofValues(0));
  // No references at all, so the lookup fails and leaves the output untouched.
  const int64_t no_references =
      image.Cc(CcBytes().Type(7).Values(Doubles({1})));

  struct Case {
    int64_t position;
    LookupCase lookup;
  };
  const Case cases[] = {
      {table, {"first key", 1, true, "one"}},
      {table, {"second key", 2, true, "two"}},
      {table, {"no key", 3, true, "other"}},
      {table, {"keys match exactly", 1.0000001, true, "other"}},
      {table, {"NaN never matches", kNaN, true, "other"}},
      {table, {"infinity", kInf, true, "other"}},
      {empty_default, {"empty default", 3, true, ""}},
      {nested, {"nested conversion with decimals", 1.5, true, "3"}},
      {nested, {"text beside a nested conversion", 1, true, "one"}},
      {no_count, {"value count 0 gives the default", 1, true, "other"}},
      {no_references, {"no references", 1, false, "before"}},
  };
  for (const auto& test : cases) {
    const auto cc = ReadCc(image, test.position);
    // Pre-filled, so a failed lookup can be told from one that writes an empty text.
    std::string text = "before";
    EXPECT_EQ(cc->ValueToText(test.lookup.x, text), test.lookup.ok)
        << test.lookup.name;
    EXPECT_EQ(text, test.lookup.text) << test.lookup.name;
    // The engineering text of a value-to-text conversion is the same text.
    text = "before";
    EXPECT_EQ(cc->ConvertToText(test.lookup.x, text), test.lookup.ok)
        << test.lookup.name;
    EXPECT_EQ(text, test.lookup.text) << test.lookup.name;
  }
}

TEST(Cc4BlockTest, RangeToTextBoundsFollowTheChannelType) {
  Image image;
  const int64_t low = image.Text("low");
  const int64_t high = image.Text("high");
  const int64_t other = image.Text("other");
  // Ranges [0, 10] give "low" and [10, 20] give "high", with "other" as the default; the shared
  // bound 10 shows how the channel type chooses between them.
  const int64_t position = image.Cc(CcBytes()
                                        .Type(8)
                                        .Links({0, 0, 0, 0, low, high, other})
                                        .Values(Doubles({0, 10, 10, 20})));
  struct Case {
    uint8_t data_type;
    LookupCase lookup;
  };
  // Integer channels (0, 2) include the upper bound, so 10 falls in the first range and 20 still
  // gives "high". Float channels (4, 5) exclude it, so 10 gives "high" and 20 the default. Text
  // channel 7 gives the default even inside a range.
  const Case cases[] = {
      {0, {"integer channel, shared bound", 10, true, "low"}},
      {2, {"signed channel, upper bound", 20, true, "high"}},
      {4, {"float channel, shared bound", 10, true, "high"}},
      {5, {"float channel, upper bound", 20, true, "other"}},
      {4, {"float channel, below", -0.5, true, "other"}},
      {7, {"text channel", 5, true, "other"}},
      {4, {"NaN", kNaN, true, "other"}},
      {0, {"minus infinity", -kInf, true, "other"}},
  };
  for (const auto& test : cases) {
    const auto cc = ReadCc(image, position, test.data_type);
    std::string text;
    EXPECT_EQ(cc->RangeToText(test.lookup.x, text), test.lookup.ok)
        << test.lookup.name;
    EXPECT_EQ(text, test.lookup.text) << test.lookup.name;
  }
}

TEST(Cc4BlockTest, TextToValueAndTextToText) {
  Image image;
  const int64_t on = image.Text("on");
  const int64_t off = image.Text("off");
  const int64_t a = image.Text("a");
  const int64_t b = image.Text("b");
  const int64_t c = image.Text("c");
  const int64_t d = image.Text("d");
  const int64_t fallback = image.Text("default");
  // Texts "on" and "off" map to 1 and 0; the last value, -1, is the default for any other text.
  const int64_t to_value = image.Cc(CcBytes()
                                        .Type(9)
                                        .Links({0, 0, 0, 0, on, off})
                                        .Values(Doubles({1, 0, -1})));
  // The first key link is 0, which makes the whole lookup fail, even for the text "off" that has a
  // key.
  const int64_t empty_key = image.Cc(CcBytes()
                                         .Type(9)
                                         .Links({0, 0, 0, 0, 0, off})
                                         .Values(Doubles({1, 0, -1})));
  // Pairs a to b and c to d, with the ninth link as the default; "b" is only a result, so it falls
  // to the default.
  const int64_t to_text =
      image.Cc(CcBytes().Type(10).Links({0, 0, 0, 0, a, b, c, d, fallback}));
  const int64_t empty_default =
      image.Cc(CcBytes().Type(10).Links({0, 0, 0, 0, a, b, c, d, 0}));

  struct ValueCase {
    int64_t position;
    const char* text;
    bool ok;
    double value;
  };
  // Matching is exact and case sensitive, so "ON" and "" both get the default -1.
  const ValueCase value_cases[] = {
      {to_value, "on", true, 1},     {to_value, "off", true, 0},
      {to_value, "ON", true, -1},    {to_value, "", true, -1},
      {empty_key, "off", false, 99},
  };
  for (const auto& test : value_cases) {
    const auto cc = ReadCc(image, test.position);
    // Pre-filled with 99 so a failed lookup shows the value left untouched.
    double value = 99;
    EXPECT_EQ(cc->TextToValue(test.text, value), test.ok) << test.text;
    EXPECT_EQ(value, test.value) << test.text;
  }

  struct TextCase {
    int64_t position;
    const char* text;
    bool ok;
    const char* result;
  };
  // With a 0 default link a matched key still converts, but an unmatched one fails and leaves
  // "before".
  const TextCase text_cases[] = {
      {to_text, "a", true, "b"},       {to_text, "c", true, "d"},
      {to_text, "b", true, "default"}, {to_text, "x", true, "default"},
      {empty_default, "c", true, "d"}, {empty_default, "x", false, "before"},
  };
  for (const auto& test : text_cases) {
    const auto cc = ReadCc(image, test.position);
    std::string result = "before";
    EXPECT_EQ(cc->TextToText(test.text, result), test.ok) << test.text;
    EXPECT_EQ(result, test.result) << test.text;
  }
}

TEST(Cc4BlockTest, ListProperties) {
  Image image;
  const int64_t name = image.Text("gear");
  const int64_t unit = image.Text("step");
  const int64_t comment = image.Text("shift");
  const int64_t one = image.Text("one");
  const int64_t nested = image.Cc(CcBytes().Type(1).Links({name, 0, 0, 0}));
  const int64_t position =
      image.Cc(CcBytes()
                   .Type(7)
                   .Precision(2)
                   .Flags(7)
                   .Links({name, unit, comment, 0, one, 0, nested})
                   .Values(Doubles({1, 2.5}))
                   .RangeMin(-1)
                   .RangeMax(1e7));
  const auto cc = ReadCc(image, position);
  std::vector<PropertyRow> rows;
  cc->ListProperties(rows);

  using enum PropertyRowType;
  const auto hex = [](int64_t link) {
    return ToHexString(static_cast<uint64_t>(link));
  };
  // Length is 24 + 7 * 8 + 24 + 2 * 8 = 120. The 0 reference link gets no link row, so "Nof
  // References" counts 3 while only two reference rows are listed. A null inverse still gets a row
  // with address 0x0, and the comment text is listed again at the end.
  const std::vector<PropertyRow> expected = {
      {"Header", "", "", HeaderRow},
      {"Address", hex(position), "", LinkRow},
      {"Type", "CC", "", ValueRow},
      {"Length", std::to_string(24 + 7 * 8 + 24 + 16), "", ValueRow},
      {"Links", "7", "", ValueRow},
      {"", "", "", BlankRow},
      {"Links", "", "", HeaderRow},
      {"Name TX", hex(name), "gear", LinkRow},
      {"Unit TX/MD", hex(unit), "step", LinkRow},
      {"Comment MD", hex(comment), "shift", LinkRow},
      {"Inverse CC", "0x0", "Link to inverse formula", LinkRow},
      {"Reference Link TX", hex(one), "one", LinkRow},
      {"Reference Link CC", hex(nested), "gear", LinkRow},
      {"", "", "", BlankRow},
      {"Information", "", "", HeaderRow},
      {"Name", "gear", "", ValueRow},
      {"Unit", "step", "", ValueRow},
      {"Nof Decimals", "2", "", ValueRow},
      {"Conversion Type", "Value to Text", "", ValueRow},
      {"Flags", "Decimal,Range,Status", "", ValueRow},
      {"Nof References", "3", "", ValueRow},
      {"Nof Values", "2", "", ValueRow},
      {"Min Range", "-1", "", ValueRow},
      {"Max Range", "1e+07", "", ValueRow},
      {"Value 0", "1", "", ValueRow},
      {"Value 1", "2.5", "", ValueRow},
      {"Comment", "shift", "", ValueRow},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].label, expected[index].label) << index;
    EXPECT_EQ(rows[index].value, expected[index].value) << index;
    EXPECT_EQ(rows[index].description, expected[index].description) << index;
    EXPECT_EQ(rows[index].type, expected[index].type) << index;
  }

  // Rows that depend on optional fields.
  struct Case {
    uint8_t type;
    uint8_t precision;
    uint16_t flags;
    const char* type_text;
    const char* flags_text;
    bool decimals_row;
  };
  // "Nof Decimals" is missing only in the case with precision 255; precision 0 without the decimal
  // flag still lists it. Type 12 and 255 both show as "Unknown".
  const Case cases[] = {
      {0, 255, 0, "1:1", "", false},
      {4, 0, 2, "Value to Value, Interpolation", "Range", true},
      {11, 1, 5, "Bitfield to Text", "Decimal,Status", true},
      {12, 1, 4, "Unknown", "Status", true},
      {255, 1, 6, "Unknown", "Range,Status", true},
  };
  for (const auto& test : cases) {
    Image small;
    const int64_t at = small.Cc(
        CcBytes().Type(test.type).Precision(test.precision).Flags(test.flags));
    std::vector<PropertyRow> list;
    ReadCc(small, at)->ListProperties(list);
    const auto find = [&list](const std::string& label) -> const PropertyRow* {
      for (const auto& row : list) {
        if (row.label == label) {
          return &row;
        }
      }
      return nullptr;
    };
    // Every link is 0 here, so there are no Name or Unit rows and the unit link row describes
    // itself as "<Invalid>".
    ASSERT_NE(find("Conversion Type"), nullptr);
    EXPECT_EQ(find("Conversion Type")->value, test.type_text);
    EXPECT_EQ(find("Flags")->value, test.flags_text);
    EXPECT_EQ(find("Nof Decimals") != nullptr, test.decimals_row);
    EXPECT_EQ(find("Name"), nullptr);
    EXPECT_EQ(find("Unit"), nullptr);
    EXPECT_EQ(find("Unit TX/MD")->description, "<Invalid>");
  }
}

TEST(Cc4BlockTest, WritesChildrenFirstAndTheBlockOnce) {
  Cc4Block cc;
  cc.Name("speed");
  cc.Unit("km/h");
  cc.SetMd4Comment("plain comment");
  // Decimals sets the decimal flag and Range the range flag, which gives the flags 3 of the
  // expected block.
  cc.Type(ConversionType::ValueToText);
  cc.Decimals(4);
  cc.Range(0, 250);
  cc.SetConversionParameter(0, 1.0);
  cc.SetConversionParameter(1, 2.0);
  // The inverse is written as its own block between the comment and the references.
  auto* inverse = cc.CreateInverse();
  inverse->Type(ConversionType::Linear);
  inverse->SetConversionParameter(1, 0.5);
  // Setting index 2 creates three references; the unset middle one is written as an empty text
  // block.
  cc.Reference(0, "one");
  cc.Reference(2, "other");
  // 64 zero bytes in front, so the first block lands at 64 as in Image.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  const size_t written = cc.Write(buffer);
  // 3 + 2 + 10 words make 120 bytes: 24 header, 7 links, 24 fixed and 2 values.
  EXPECT_EQ(written, 8u * (3 + 2 + 10));  // 3 references, 2 values
  EXPECT_EQ(cc.BlockLength(), written);
  EXPECT_EQ(cc.NofReferences(), 3);
  EXPECT_EQ(cc.NofValues(), 2);

  // Built in the order Write must emit the blocks: name, unit, comment (a plain comment becomes a
  // TX block), inverse, references, then the conversion itself.
  Image expected;
  const int64_t name = expected.Text("speed");
  const int64_t unit = expected.Text("km/h");
  const int64_t comment = expected.Text("plain comment");
  const int64_t inverse_at =
      expected.Cc(CcBytes().Type(1).Values(Doubles({0, 0.5})));
  const int64_t one = expected.Text("one");
  const int64_t middle = expected.Text("");
  const int64_t other = expected.Text("other");
  const int64_t position = expected.Cc(
      CcBytes()
          .Type(7)
          .Precision(4)
          .Flags(3)
          .Links({name, unit, comment, inverse_at, one, middle, other})
          .Values(Doubles({1, 2}))
          .RangeMin(0)
          .RangeMax(250));
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));
  EXPECT_EQ(cc.FilePosition(), position);
  EXPECT_TRUE(cc.IsUnitValid());

  // A second write changes nothing.
  EXPECT_EQ(cc.Write(buffer), written);
  EXPECT_EQ(buffer.str().size(), expected.Str().size());

  // Reading the written block gives the same rows as the block written.
  Cc4Block back;
  SeekTo(buffer, position);
  back.Read(buffer);
  std::vector<PropertyRow> written_rows;
  std::vector<PropertyRow> read_rows;
  cc.ListProperties(written_rows);
  back.ListProperties(read_rows);
  ASSERT_EQ(read_rows.size(), written_rows.size());
  for (size_t index = 0; index < read_rows.size(); ++index) {
    EXPECT_EQ(read_rows[index].label, written_rows[index].label);
    EXPECT_EQ(read_rows[index].value, written_rows[index].value);
    EXPECT_EQ(read_rows[index].description, written_rows[index].description);
  }
  EXPECT_EQ(back.Reference(2), "other");
  EXPECT_EQ(back.Inverse()->ConversionParameter(1), 0.5);
  std::string text;
  // Key 2 is the second key, so the result is the middle reference.
  EXPECT_TRUE(back.ValueToText(2, text));
  EXPECT_EQ(text, "");  // the empty text of the middle reference
}

TEST(Cc4BlockTest, WritesBitMasksAsIntegers) {
  Cc4Block cc;
  cc.Type(ConversionType::BitfieldToText);
  // The integer setter keeps all 64 bits; UINT64_MAX and 0x8000000000000001 cannot both survive as
  // doubles.
  cc.SetConversionParameter(0, UINT64_MAX);
  cc.SetConversionParameter(1, uint64_t{0x8000000000000001});
  // Setting index 1 also creates an empty reference at index 0, written as an empty text block.
  cc.Reference(1, "set");
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // 2 links, 2 values and 10 fixed words give 112 bytes, which is 24 + 6 * 8 + 24 + 16.
  EXPECT_EQ(cc.Write(buffer), 8u * (2 + 2 + 10));

  Image expected;
  const int64_t first = expected.Text("");
  const int64_t second = expected.Text("set");
  const int64_t position =
      expected.Cc(CcBytes()
                      .Type(11)
                      .Links({0, 0, 0, 0, first, second})
                      .Values({UINT64_MAX, 0x8000000000000001}));
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));

  const auto back = ReadCc(expected, position);
  EXPECT_EQ(back->ConversionParameterUint(0), UINT64_MAX);
  EXPECT_EQ(back->ConversionParameterUint(1), 0x8000000000000001u);
  EXPECT_EQ(back->Reference(1), "set");
}

TEST(Cc4BlockTest, Setters) {
  Cc4Block cc;
  EXPECT_EQ(cc.BlockType(), "CC");
  // A new block reports 17 decimals with the decimal flag clear; setting decimals sets flag 1, as
  // the next lines show.
  EXPECT_EQ(cc.Decimals(), 17);
  EXPECT_FALSE(cc.IsDecimalUsed());
  cc.Decimals(3);
  EXPECT_EQ(cc.Decimals(), 3);
  EXPECT_EQ(cc.Flags(), 1);

  // Equal bounds set no range.
  cc.Range(5, 5);
  EXPECT_FALSE(cc.Range().has_value());
  cc.Range(1, 2);
  EXPECT_EQ(cc.Range(), std::make_pair(1.0, 2.0));
  cc.Range(9, 3);  // never clears the flag
  EXPECT_EQ(cc.Range(), std::make_pair(9.0, 3.0));

  EXPECT_EQ(cc.Unit(), "");
  cc.Unit("rpm");
  EXPECT_EQ(cc.Unit(), "rpm");
  EXPECT_FALSE(cc.IsUnitValid());  // not in the file yet
  // A unit given as XML is stored as the text of its TX element.
  cc.Unit("<unit><TX>degC</TX></unit>");
  EXPECT_EQ(cc.Unit(), "degC");

  cc.Description("about");
  EXPECT_EQ(cc.Description(), "about");
  ASSERT_NE(cc.MetaData(), nullptr);
  EXPECT_EQ(cc.MetaData()->StringProperty("TX"), "about");

  // Setting index 2 grows the list to three; the entries below it read back as empty text.
  cc.Reference(2, "third");
  EXPECT_EQ(cc.References().size(), 3u);
  EXPECT_EQ(cc.Reference(0), "");
  EXPECT_EQ(cc.Reference(2), "third");
  cc.Reference(0, "first");
  EXPECT_EQ(cc.Reference(0), "first");
  EXPECT_EQ(cc.References().size(), 3u);
  // Past the end the same "Not TX" as in a read block.
  EXPECT_EQ(cc.Reference(3), "Not TX");

  Cc4Block algebraic;
  // The formula is stored as the only reference and read back from it.
  algebraic.Formula("X * 2");
  EXPECT_EQ(algebraic.References().size(), 1u);
  EXPECT_EQ(algebraic.Formula(), "X * 2");
  EXPECT_EQ(algebraic.Reference(0), "X * 2");
  double y = 0;
  EXPECT_FALSE(algebraic.ConvertAlgebraic(1, y));

  // A second call replaces the first inverse, so Inverse returns the newer one.
  auto* first = cc.CreateInverse();
  auto* second = cc.CreateInverse();
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(cc.Inverse(), second);
  (void)first;  // destroyed by the second call
}

TEST(Cc4BlockTest, FormulaComesFromTheFirstReference) {
  Image image;
  // The formula is trimmed like a name, giving "X + 1".
  const int64_t formula = image.Text("  X + 1 ");
  const int64_t algebraic =
      image.Cc(CcBytes().Type(3).Links({0, 0, 0, 0, formula}));
  const int64_t nested = image.Cc(CcBytes().Type(1));
  // A first reference that is a conversion, not a text, gives an empty formula, as does a block
  // with no references.
  const int64_t not_text =
      image.Cc(CcBytes().Type(3).Links({0, 0, 0, 0, nested}));
  EXPECT_EQ(ReadCc(image, algebraic)->Formula(), "X + 1");
  EXPECT_EQ(ReadCc(image, not_text)->Formula(), "");
  EXPECT_EQ(ReadCc(image, nested)->Formula(), "");
}

TEST(Cc4BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    CcBytes cc;
    std::optional<uint64_t> length;  // replaces the stored length
  };
  // The counts claim more values or references than the block's length holds. The last case
  // overwrites the stored length with 76, four bytes short of the 80 that four links and the fixed
  // fields need.
  const Case cases[] = {
      {"value count far beyond the block",
       CcBytes().Type(4).Values(Doubles({1, 2})).NofValues(65535),
       std::nullopt},
      {"one value more than the block holds",
       CcBytes().Type(1).Values(Doubles({1, 2})).NofValues(3), std::nullopt},
      {"reference count beyond the links",
       CcBytes().Type(7).Links({0, 0, 0, 0, 0}).NofReferences(65535),
       std::nullopt},
      {"references without the fixed links",
       CcBytes().Type(7).Links({0, 0}).NofReferences(1), std::nullopt},
      {"fixed fields cut short", CcBytes().Type(1), 24 + 32 + 20},
  };
  for (const auto& test : cases) {
    Image image;
    const int64_t position = image.Cc(test.cc);
    // More blocks follow, so only the counts can stop the read in time.
    image.Text(std::string(600000, 'x'));
    std::string bytes = image.Str();
    if (test.length) {
      for (size_t index = 0; index < 8; ++index) {
        // Writes the replacement length little-endian into the 8 bytes at offset 8 of the block
        // header.
        bytes[static_cast<size_t>(position) + 8 + index] =
            static_cast<char>((*test.length >> (8 * index)) & 0xFF);
      }
    }
    std::stringbuf buffer(bytes, kInOut);
    SeekTo(buffer, position);
    Cc4Block cc;
    // Each case must throw a stream failure.
    EXPECT_THROW(cc.Read(buffer), std::ios_base::failure) << test.name;
    // A failed read leaves no partly filled references behind.
    EXPECT_TRUE(cc.References().empty()) << test.name;
  }

  // A link to a block of another type is refused by its id.
  Image image;
  const int64_t text = image.Text("not a conversion");
  const int64_t position = image.Cc(CcBytes().Type(1).Links({0, 0, 0, text}));
  // Reading a text block as a conversion is refused, and so is a conversion whose inverse link
  // points at that text block.
  EXPECT_THROW(ReadCc(image, text), std::ios_base::failure);
  EXPECT_THROW(ReadCc(image, position), std::ios_base::failure);
}

TEST(Cc4BlockTest, LinksBackIntoTheConversionAreRefused) {
  // 0: itself as a reference, 1: itself as its inverse, 2: a nested
  // conversion that links back to its owner.
  for (const int kind : {0, 1, 2}) {
    Image image;
    int64_t position = 0;
    if (kind == 0) {
      // Next gives the position before the block is written, so the block's own reference can
      // point to itself.
      position = image.Next();
      image.Cc(CcBytes().Type(7).Links({0, 0, 0, 0, position}));
    } else if (kind == 1) {
      position = image.Next();
      image.Cc(CcBytes().Type(1).Links({0, 0, 0, position}));
    } else {
      // The owner follows the nested block, which links forward to it.
      const int64_t nested = image.Next();
      // The nested block is 24 + 5 * 8 + 24 = 88 bytes, already a multiple of 8, so the owner
      // starts exactly 88 bytes after it.
      const int64_t owner = nested + 24 + 5 * 8 + 24;
      image.Cc(CcBytes().Type(7).Links({0, 0, 0, 0, owner}));
      position = image.Cc(CcBytes().Type(7).Links({0, 0, 0, 0, nested}));
      ASSERT_EQ(position, owner);
    }
    // Each loop must be reported with a message containing "loop".
    EXPECT_NE(ReadError(image.Str(), position).find("loop"), std::string::npos)
        << kind;
  }

  // A chain of inverses deeper than the read guard allows.
  Image deep;
  const int64_t first = deep.Next();
  constexpr int kChain = 100;
  // Each block has four links and no values: 24 + 32 + 24 = 80 bytes, a multiple of 8, so block i
  // starts at first + i * 80.
  constexpr int64_t kBlockBytes = 24 + 4 * 8 + 24;
  for (int index = 0; index < kChain; ++index) {
    // Each inverse links to the next block, and the last ends the chain with 0.
    const int64_t next =
        index + 1 < kChain ? first + (index + 1) * kBlockBytes : 0;
    deep.Cc(CcBytes().Type(1).Links({0, 0, 0, next}));
  }
  // The depth guard must stop the 100-block chain, with a message containing "deeper".
  EXPECT_NE(ReadError(deep.Str(), first).find("deeper"), std::string::npos);
}

TEST(Cc4BlockTest, SharedReferencesCannotMultiplyTheWork) {
  // Every reference of the outer conversion names the same inner one, and
  // every reference of the inner one the same text: a few kilobytes that
  // would unfold into millions of blocks.
  constexpr size_t kFanOut = 2000;
  Image image;
  const int64_t text = image.Text("t");
  std::vector<int64_t> inner_links = {0, 0, 0, 0};
  inner_links.insert(inner_links.end(), kFanOut, text);
  const int64_t inner = image.Cc(CcBytes().Type(7).Links(inner_links));
  std::vector<int64_t> outer_links = {0, 0, 0, 0};
  outer_links.insert(outer_links.end(), kFanOut, inner);
  const int64_t outer = image.Cc(CcBytes().Type(7).Links(outer_links));

  // Read in full, every link would read the inner conversion and its texts
  // again: more than kFanOut times the file. The conversion's block budget ends
  // the read after a small part of that (about 310 times the file here);
  // the bound, kFanOut / 4 times the file, also lies well below what the
  // read guard's own budget for shared blocks would let through without
  // it. The stream's budget ends a read that neither budget stops.
  const uint64_t file_bytes = image.Str().size();
  // The stream allows kFanOut times the file before it reports itself exhausted.
  work_meter::CountingBuffer buffer(image.Str(), kFanOut * file_bytes);
  EXPECT_NE(ReadError(buffer, outer).find("more blocks"), std::string::npos);
  // The stream budget was not reached, so the conversion's own limit ended the read.
  EXPECT_FALSE(buffer.Exhausted());
  EXPECT_LE(buffer.BytesRead(), kFanOut / 4 * file_bytes);

  // Sharing within the limits is read as often as it is linked.
  const int64_t small =
      image.Cc(CcBytes().Type(7).Links({0, 0, 0, 0, inner, inner, text}));
  const auto shared = ReadCc(image, small);
  ASSERT_EQ(shared->References().size(), 3u);
  // Both links to the shared inner block get their own entry; neither is left null.
  EXPECT_NE(shared->References()[0], nullptr);
  EXPECT_NE(shared->References()[1], nullptr);
}

}  // namespace
}  // namespace mdf::detail

// The channel value writers: typed writers, the text and byte front ends and
// the engineering-value writer, checked byte by byte and by reading back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/fake_channel.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "pinned_zone.h"

namespace {

using mdf::ChannelDataType;
using mdf::test::FakeChannel;
using mdf::test::FakeChannelGroup;
using Bytes = std::vector<uint8_t>;

// Reports Linear until Type is set; the rest of the interface gives fixed answers, and parameters
// go through the inherited SetConversionParameter.
class FakeConversion : public mdf::IChannelConversion {
 public:
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }
  bool IsUnitValid() const override { return false; }
  void Type(mdf::ConversionType type) override { type_ = type; }
  mdf::ConversionType Type() const override { return type_; }
  bool IsDecimalUsed() const override { return false; }
  uint8_t Decimals() const override { return 0; }

 private:
  mdf::ConversionType type_ = mdf::ConversionType::Linear;
};

// A group with a sized sample buffer: `data_bytes` data bytes and one
// invalidation byte; its first channel placed as given.
struct Writer {
  // Zeroes data_bytes plus one bytes, so with the default 16 the buffer is 17 bytes and its last
  // byte holds the invalidation bits.
  Writer(ChannelDataType type, uint32_t bit_count, uint32_t byte_offset,
         uint32_t data_bytes = 16) {
    group.data_bytes = data_bytes;
    group.SampleBuffer().assign(data_bytes + 1, 0);
    channel = group.AddChannel();
    channel->DataType(type);
    channel->BitCount(bit_count);
    channel->ByteOffset(byte_offset);
  }
  Bytes& buffer() { return group.SampleBuffer(); }
  /// The valid flag of the last report, which decides the value's state.
  bool LastReportValid() const {
    // False also when no report has been made, so an untouched channel counts as invalid.
    return !channel->valid_reports.empty() &&
           channel->valid_reports.back().first;
  }

  FakeChannelGroup group;
  FakeChannel* channel = nullptr;
};

// Log lines raised while the object lives.
struct LogCapture {
  LogCapture() {
    // Each line is file:function, the severity as a number, then the text, e.g.
    // "ichannel.cpp:SetUnsignedValueLe 5 ..."; the hook captures this.
    mdf::SetLogHook1([this](const MdfLocation& location,
                            mdf::MdfLogSeverity severity,
                            const std::string& text) {
      lines.push_back(location.file + ":" + location.function + " " +
                      std::to_string(static_cast<int>(severity)) + " " + text);
    });
  }
  // Clears the hook so nothing calls into this object after it is destroyed.
  ~LogCapture() { mdf::SetLogHook1({}); }
  std::vector<std::string> lines;
};

class ChannelWriterTest : public ::testing::Test {
 private:
  // Pins the time zone to UTC0 for each test so the CANopen date texts come out the same on any
  // machine.
  mdf::test::PinnedZone zone_{"UTC0"};
};

// Every data type written at byte offset 3 and read back through the
// readers, valid and invalid (the invalidation bit round-trips too).
TEST_F(ChannelWriterTest, EveryDataTypeRoundTripsThroughTheReaders) {
  // Whole seconds times 10^9 plus 250'000'000 ns; the quarter second shows as .250 in the expected
  // date texts.
  const uint64_t date_ns = 1623760496ULL * 1'000'000'000ULL + 250'000'000ULL;
  struct Case {
    const char* what;
    ChannelDataType type;
    uint32_t bit_count;
    // Called with the valid flag, which each case passes on to its writer.
    std::function<void(FakeChannel&, bool)> write;
    // What ChannelValue must give back in UTF-8: e.g. the Latin-1 byte 0xE9 comes back as 0xC3
    // 0xA9, and the 3-byte array written with two bytes reads "0AFF00".
    std::string text;
  };
  const Case cases[] = {
      {"u8", ChannelDataType::UnsignedIntegerLe, 8,
       [](FakeChannel& c, bool v) { c.SetUnsignedValueLe(200, v, 0); }, "200"},
      {"u16 le", ChannelDataType::UnsignedIntegerLe, 16,
       [](FakeChannel& c, bool v) { c.SetUnsignedValueLe(4660, v, 0); },
       "4660"},
      {"u32 be", ChannelDataType::UnsignedIntegerBe, 32,
       [](FakeChannel& c, bool v) { c.SetUnsignedValueBe(0x12345678, v, 0); },
       "305419896"},
      {"u64 be", ChannelDataType::UnsignedIntegerBe, 64,
       [](FakeChannel& c, bool v) {
         c.SetUnsignedValueBe(std::numeric_limits<uint64_t>::max(), v, 0);
       },
       "18446744073709551615"},
      {"s8", ChannelDataType::SignedIntegerLe, 8,
       [](FakeChannel& c, bool v) { c.SetSignedValueLe(-2, v, 0); }, "-2"},
      {"s32 be", ChannelDataType::SignedIntegerBe, 32,
       [](FakeChannel& c, bool v) { c.SetSignedValueBe(-100000, v, 0); },
       "-100000"},
      {"s64 le", ChannelDataType::SignedIntegerLe, 64,
       [](FakeChannel& c, bool v) {
         c.SetSignedValueLe(std::numeric_limits<int64_t>::min(), v, 0);
       },
       "-9223372036854775808"},
      {"s16 from text", ChannelDataType::SignedIntegerBe, 16,
       [](FakeChannel& c, bool v) { c.SetValueFromText(" -300", v, 0); },
       "-300"},
      {"f32 le", ChannelDataType::FloatLe, 32,
       [](FakeChannel& c, bool v) { c.SetFloatValueLe(1.5, v, 0); },
       "1.500000"},
      {"f32 be", ChannelDataType::FloatBe, 32,
       [](FakeChannel& c, bool v) { c.SetFloatValueBe(-2.25, v, 0); },
       "-2.250000"},
      {"f64 le from text", ChannelDataType::FloatLe, 64,
       [](FakeChannel& c, bool v) { c.SetValueFromText("-0.125", v, 0); },
       "-0.125000"},
      {"f64 be", ChannelDataType::FloatBe, 64,
       [](FakeChannel& c, bool v) { c.SetFloatValueBe(1e10, v, 0); },
       "10000000000.000000"},
      {"latin1", ChannelDataType::StringAscii, 64,
       [](FakeChannel& c, bool v) { c.WriteTextValue("Ab\xE9", v); },
       "Ab\xC3\xA9"},
      {"utf8", ChannelDataType::StringUTF8, 64,
       [](FakeChannel& c, bool v) { c.SetValueFromText("h\xC3\xA9", v, 0); },
       "h\xC3\xA9"},
      {"utf16 le", ChannelDataType::StringUTF16Le, 64,
       [](FakeChannel& c, bool v) {
         c.SetChannelValue({'H', 0, 'i', 0}, v, 0);
       },
       "Hi"},
      {"utf16 be", ChannelDataType::StringUTF16Be, 64,
       [](FakeChannel& c, bool v) {
         c.SetChannelValue({0, 'H', 0, 'i'}, v, 0);
       },
       "Hi"},
      {"byte array", ChannelDataType::ByteArray, 24,
       [](FakeChannel& c, bool v) {
         c.WriteByteArrayValue({0x0A, 0xFF}, v);
       },
       "0AFF00"},
      {"mime sample", ChannelDataType::MimeSample, 16,
       [](FakeChannel& c, bool v) { c.SetValueFromText("ab", v, 0); }, "6162"},
      {"mime stream", ChannelDataType::MimeStream, 16,
       [](FakeChannel& c, bool v) {
         c.SetChannelValue({1, 2}, v, 0);
       },
       "0102"},
      {"canopen date", ChannelDataType::CanOpenDate, 56,
       [date_ns](FakeChannel& c, bool v) {
         c.SetChannelValue(mdf::NsToCanOpenDate(date_ns), v, 0);
       },
       "2021-06-15 12:34:56.250"},
      {"canopen time", ChannelDataType::CanOpenTime, 48,
       [date_ns](FakeChannel& c, bool v) {
         c.SetChannelValue(mdf::NsToCanOpenTime(date_ns), v, 0);
       },
       "2021-06-15 12:34:56.250"},
  };
  for (const auto& c : cases) {
    // Each case runs twice: the text must be the same both times, while ChannelValue's return
    // follows the flag, so the invalidation bit round-trips.
    for (const bool valid : {true, false}) {
      Writer writer(c.type, c.bit_count, 3);
      // Invalidation bit 5 lands in byte 16, the one byte after the 16 data bytes.
      writer.channel->Flags(mdf::CnFlag::InvalidValid);
      writer.channel->invalid_bit_position = 5;
      c.write(*writer.channel, valid);
      std::string text;
      EXPECT_EQ(writer.channel->ChannelValue(writer.buffer(), text), valid)
          << c.what;
      EXPECT_EQ(text, c.text) << c.what;
      // Byte 2 sits just before offset 3, so a zero there shows no write started early.
      EXPECT_EQ(writer.buffer()[2], 0) << c.what << ": byte before the field";
    }
  }
}

TEST_F(ChannelWriterTest, TypedWritersPlaceTheBytes) {
  struct Case {
    const char* what;
    uint32_t bit_count;
    uint32_t byte_offset;
    std::function<void(FakeChannel&)> write;
    Bytes expected;  // the data bytes; empty: nothing written
    bool valid;
  };
  // 258 is 0x0102, so little-endian puts 2 then 1 at bytes 3 and 4 and big-endian 1 then 2; 1.0f
  // is 0x3F800000, stored 00 00 80 3F little-endian. u8 element 3 at offset 2 lands at byte 5.
  // 24-bit fields, an element past the buffer and the largest uint64_t index write nothing and
  // report invalid.
  const Case cases[] = {
      {"u16 le 258",
       16,
       3,
       [](FakeChannel& c) { c.SetUnsignedValueLe(258, true, 0); },
       {0, 0, 0, 2, 1, 0, 0, 0},
       true},
      {"u16 be 258",
       16,
       3,
       [](FakeChannel& c) { c.SetUnsignedValueBe(258, true, 0); },
       {0, 0, 0, 1, 2, 0, 0, 0},
       true},
      {"s8 -2",
       8,
       0,
       [](FakeChannel& c) { c.SetSignedValueLe(-2, true, 0); },
       {0xFE, 0, 0, 0, 0, 0, 0, 0},
       true},
      {"f32 1.0",
       32,
       0,
       [](FakeChannel& c) { c.SetFloatValueLe(1.0, true, 0); },
       {0, 0, 0x80, 0x3F, 0, 0, 0, 0},
       true},
      {"f32 be 1.0",
       32,
       4,
       [](FakeChannel& c) { c.SetFloatValueBe(1.0, true, 0); },
       {0, 0, 0, 0, 0x3F, 0x80, 0, 0},
       true},
      {"f24",
       24,
       0,
       [](FakeChannel& c) { c.SetFloatValueLe(1.0, true, 0); },
       {},
       false},
      {"u24",
       24,
       0,
       [](FakeChannel& c) { c.SetUnsignedValueLe(1, true, 0); },
       {},
       false},
      {"u8 element 3",
       8,
       2,
       [](FakeChannel& c) { c.SetUnsignedValueLe(9, false, 3); },
       {0, 0, 0, 0, 0, 9, 0, 0},
       false},
      {"element past the buffer",
       32,
       4,
       [](FakeChannel& c) { c.SetUnsignedValueLe(9, true, 2); },
       {},
       false},
      {"huge element index",
       8,
       0,
       [](FakeChannel& c) {
         c.SetSignedValueLe(1, true, std::numeric_limits<uint64_t>::max());
       },
       {},
       false},
  };
  for (const auto& c : cases) {
    // Eight data bytes and one invalidation byte.
    Writer writer(ChannelDataType::UnsignedIntegerLe, c.bit_count,
                  c.byte_offset, 8);
    c.write(*writer.channel);
    const Bytes data(writer.buffer().begin(), writer.buffer().begin() + 8);
    // An empty expectation means the 8 data bytes all stay zero.
    EXPECT_EQ(data, c.expected.empty() ? Bytes(8, 0) : c.expected) << c.what;
    // True only where the write was placed and the case passed true; "u8 element 3" is placed but
    // passes false.
    EXPECT_EQ(writer.LastReportValid(), c.valid) << c.what;
  }

  // Element 2 of 4-byte values at offset 8 is bytes 16 to 19: a buffer of
  // 20 bytes takes it, one of 19 does not.
  FakeChannelGroup group;
  FakeChannel& channel = *group.AddChannel();
  channel.DataType(ChannelDataType::UnsignedIntegerLe);
  channel.BitCount(32);
  channel.ByteOffset(8);
  group.SampleBuffer().assign(20, 0);
  // A big-endian writer on a little-endian channel still stores 1, 2, 3, 4 at bytes 16 to 19.
  channel.SetUnsignedValueBe(0x01020304, true, 2);
  EXPECT_EQ(
      Bytes(group.SampleBuffer().begin() + 16, group.SampleBuffer().end()),
      (Bytes{1, 2, 3, 4}));
  group.SampleBuffer().assign(19, 0);
  // With 19 bytes the write would need byte 19, so the buffer stays zero and the report pairs
  // false with element index 2.
  channel.SetUnsignedValueBe(0x01020304, true, 2);
  EXPECT_EQ(group.SampleBuffer(), Bytes(19, 0));
  EXPECT_EQ(channel.valid_reports.back(), std::make_pair(false, uint64_t{2}));
}

TEST_F(ChannelWriterTest, UnsizedSampleBufferIsLoggedAndLeftAlone) {
  // Installed before any write so every line the setters log is caught.
  LogCapture log;
  // The sample buffer is never assigned, so it stays empty.
  FakeChannelGroup group;
  FakeChannel& channel = *group.AddChannel();
  channel.DataType(ChannelDataType::UnsignedIntegerLe);
  channel.BitCount(8);
  channel.SetUnsignedValueLe(1, true, 0);
  channel.SetSignedValueBe(1, true, 0);
  channel.SetFloatValueLe(1.0, true, 0);
  channel.SetValueFromText("5", true, 0);
  // Nothing written and no report made: each of the four calls only logged.
  EXPECT_TRUE(group.SampleBuffer().empty());
  EXPECT_TRUE(channel.valid_reports.empty());
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0],
            "ichannel.cpp:SetUnsignedValueLe 5 Sample buffer not sized. "
            "Invalid use of function.");
  // 30 characters are "ichannel.cpp:", the 16-letter function name and its trailing space; 29
  // covers the 15-letter name below.
  EXPECT_EQ(log.lines[1].substr(0, 30), "ichannel.cpp:SetSignedValueBe ");
  EXPECT_EQ(log.lines[2].substr(0, 29), "ichannel.cpp:SetFloatValueLe ");

  // A channel without a group has no buffer at all.
  FakeChannel alone;
  alone.DataType(ChannelDataType::UnsignedIntegerLe);
  alone.BitCount(8);
  alone.SetUnsignedValueBe(1, true, 0);
  alone.WriteTextValue("abc", true);
  // The two calls on the lone channel add one log line between them, and the last report is
  // invalid.
  EXPECT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(alone.valid_reports.back().first, false);
}

TEST_F(ChannelWriterTest, TextAndByteFrontEnds) {
  {
    Writer writer(ChannelDataType::UnsignedIntegerLe, 8, 0);
    // Only the leading digits count: "12abc" stores 12.
    writer.channel->SetValueFromText("12abc", true, 0);
    EXPECT_EQ(writer.buffer()[0], 12);
    try {
      writer.channel->SetValueFromText("abc", true, 0);
      ADD_FAILURE() << "no error for a text without a number";
    } catch (const std::invalid_argument& error) {
      // The exception message names stoull, the parse used for an unsigned field.
      EXPECT_STREQ(error.what(), "stoull");
    }
    // Twenty nines exceed the largest uint64_t, 18446744073709551615, so the parse throws
    // std::out_of_range.
    EXPECT_THROW(
        writer.channel->SetValueFromText("99999999999999999999", true, 0),
        std::out_of_range);
    // Both failed calls left byte 0 at 12.
    EXPECT_EQ(writer.buffer()[0], 12);
  }
  {
    Writer writer(ChannelDataType::SignedIntegerLe, 8, 0);
    // Signed and float fields also throw on a text with no number.
    EXPECT_THROW(writer.channel->SetValueFromText("x", true, 0),
                 std::invalid_argument);
    writer.channel->DataType(ChannelDataType::FloatLe);
    EXPECT_THROW(writer.channel->SetValueFromText("x", true, 0),
                 std::invalid_argument);
  }
  {
    // CANopen values take bytes only, and exactly their own size.
    Writer writer(ChannelDataType::CanOpenDate, 56, 0);
    // A date text is refused, as is a 3-byte value for the 7-byte (56-bit) field; the buffer stays
    // 17 zeros.
    writer.channel->SetValueFromText("2021-06-15", true, 0);
    EXPECT_FALSE(writer.LastReportValid());
    writer.channel->SetChannelValue({1, 2, 3}, true, 0);
    EXPECT_FALSE(writer.LastReportValid());
    EXPECT_EQ(writer.buffer(), Bytes(17, 0));
    // Seven bytes fit the field and land at bytes 0 to 6, so byte 6 holds 7.
    writer.channel->SetChannelValue({1, 2, 3, 4, 5, 6, 7}, true, 0);
    EXPECT_TRUE(writer.LastReportValid());
    EXPECT_EQ(writer.buffer()[6], 7);
  }
  {
    Writer writer(ChannelDataType::FloatBe, 32, 0);
    // Raw bytes are refused for a float field even when their count matches its 4 bytes.
    writer.channel->SetChannelValue({1, 2, 3, 4}, true, 0);
    EXPECT_FALSE(writer.LastReportValid());
    EXPECT_EQ(writer.buffer(), Bytes(17, 0));
  }
}

TEST_F(ChannelWriterTest, FixedTextAndByteFields) {
  struct Case {
    const char* what;
    ChannelDataType type;
    uint32_t bit_count;
    uint32_t byte_offset;
    std::string value;
    Bytes expected;  // bytes 0 to 9 of the buffer
    bool valid;
  };
  // With 8-byte fields at offset 1 (bytes 1 to 8): a short text is padded with zeros, a long one
  // is cut to 7 characters plus a zero at byte 8, and a 4-byte array takes exactly 4 bytes with no
  // terminator. A 4-bit field and one starting at offset 10 of 10 data bytes are refused and left
  // at 0xEE.
  const Case cases[] = {
      {"short text",
       ChannelDataType::StringUTF8,
       64,
       1,
       "abcde",
       {0xEE, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0xEE},
       true},
      {"long text",
       ChannelDataType::StringUTF8,
       64,
       1,
       "abcdefghij",
       {0xEE, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0xEE},
       true},
      {"bytes fill the field",
       ChannelDataType::ByteArray,
       32,
       1,
       "abcdefghij",
       {0xEE, 'a', 'b', 'c', 'd', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
       true},
      {"field of 4 bits", ChannelDataType::StringAscii, 4, 1, "abc",
       Bytes(10, 0xEE), false},
      {"field past the buffer", ChannelDataType::StringAscii, 64, 10, "abc",
       Bytes(10, 0xEE), false},
  };
  for (const auto& c : cases) {
    Writer writer(c.type, c.bit_count, c.byte_offset, 10);
    // Refilled with 0xEE, so every byte left unwritten shows in the comparison.
    writer.buffer().assign(17, 0xEE);
    writer.channel->SetValueFromText(c.value, true, 0);
    EXPECT_EQ(Bytes(writer.buffer().begin(), writer.buffer().begin() + 10),
              c.expected)
        << c.what;
    EXPECT_EQ(writer.LastReportValid(), c.valid) << c.what;
  }
}

TEST_F(ChannelWriterTest, EngineeringValuesThroughTheInverseLinearFormula) {
  FakeConversion linear;  // 0.5 x + 10
  // Parameter 0 is the offset and 1 the factor, so the writer solves raw = (eng - 10) / 0.5.
  linear.SetConversionParameter(0, 10.0);
  linear.SetConversionParameter(1, 0.5);
  // A zero factor cannot be inverted; its case expects no write.
  FakeConversion zero_factor;
  zero_factor.SetConversionParameter(0, 10.0);
  zero_factor.SetConversionParameter(1, 0.0);
  // Rational with all six parameters 1; its case expects no write.
  FakeConversion rational;
  rational.Type(mdf::ConversionType::Rational);
  for (uint16_t i = 0; i < 6; ++i) rational.SetConversionParameter(i, 1.0);

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ChannelDataType type;
    uint32_t bit_count;
    uint32_t byte_offset;
    mdf::IChannelConversion* conversion;
    double value;
    Bytes expected;  // a record of 4 bytes, 0xEE before the call
  };
  // 25 gives (25 - 10) / 0.5 = 30; 0 gives -20, stored as 0; 1e9 is held at 0xFFFF; without a
  // conversion -1000 is held at -128 (0x80) and -2.9 becomes -2 (FF FE big-endian); NaN stores
  // zero; 10.5 gives 1.0 as a float. A 3-byte integer, a field past the 4-byte record and a text
  // channel are left at 0xEE.
  const Case cases[] = {
      {"linear u8",
       ChannelDataType::UnsignedIntegerLe,
       8,
       1,
       &linear,
       25.0,
       {0xEE, 30, 0xEE, 0xEE}},
      {"negative raw",
       ChannelDataType::UnsignedIntegerLe,
       8,
       1,
       &linear,
       0.0,
       {0xEE, 0, 0xEE, 0xEE}},
      {"clamped high",
       ChannelDataType::UnsignedIntegerBe,
       16,
       0,
       &linear,
       1e9,
       {0xFF, 0xFF, 0xEE, 0xEE}},
      {"signed clamped low",
       ChannelDataType::SignedIntegerLe,
       8,
       0,
       nullptr,
       -1000.0,
       {0x80, 0xEE, 0xEE, 0xEE}},
      {"signed truncated",
       ChannelDataType::SignedIntegerBe,
       16,
       2,
       nullptr,
       -2.9,
       {0xEE, 0xEE, 0xFF, 0xFE}},
      {"NaN",
       ChannelDataType::UnsignedIntegerLe,
       32,
       0,
       nullptr,
       kNaN,
       {0, 0, 0, 0}},
      {"float",
       ChannelDataType::FloatLe,
       32,
       0,
       &linear,
       10.5,
       {0, 0, 0x80, 0x3F}},
      {"zero factor",
       ChannelDataType::UnsignedIntegerLe,
       8,
       0,
       &zero_factor,
       25.0,
       {0xEE, 0xEE, 0xEE, 0xEE}},
      {"rational",
       ChannelDataType::UnsignedIntegerLe,
       8,
       0,
       &rational,
       25.0,
       {0xEE, 0xEE, 0xEE, 0xEE}},
      {"three bytes",
       ChannelDataType::UnsignedIntegerLe,
       24,
       0,
       nullptr,
       1.0,
       {0xEE, 0xEE, 0xEE, 0xEE}},
      {"past the record",
       ChannelDataType::UnsignedIntegerLe,
       16,
       3,
       nullptr,
       1.0,
       {0xEE, 0xEE, 0xEE, 0xEE}},
      {"text channel",
       ChannelDataType::StringUTF8,
       8,
       0,
       nullptr,
       1.0,
       {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    // A channel with no group: SetEngValue writes into the record passed to it.
    FakeChannel channel;
    channel.DataType(c.type);
    channel.BitCount(c.bit_count);
    channel.ByteOffset(c.byte_offset);
    channel.conversion = c.conversion;
    Bytes record(4, 0xEE);
    // The record is passed in directly, so it alone shows what was written.
    channel.SetEngValue(record, c.value);
    EXPECT_EQ(record, c.expected) << c.what;
  }
}

}  // namespace

/*
 * Tests how IChannel reads values out of a record's bytes, using FakeChannel and FakeChannelGroup
 * as the channel. Each test sets a layout with Place, calls ChannelValue or one of the Get...Value
 * readers on a small byte record, and checks both the returned bool and what was stored. The tests
 * cover a table over every data type read as text, invalidation bits, conversion into the caller's
 * type, texts and byte arrays as numbers, decimals, variable- and max-length channels, hostile
 * layouts, the cached layout, and compositions. ChannelValueTest keeps the time zone pinned to UTC
 * so that CANopen values print the same on every machine.
 */
#include "mdf/ichannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mdf/fake_channel.h"
#include "pinned_zone.h"
#include "support/work_meter.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::test::FakeChannel;
using mdf::test::FakeChannelGroup;
using Bytes = std::vector<uint8_t>;

// Short aliases for the data types so that each table row fits on one line.
constexpr auto kU_LE = ChannelDataType::UnsignedIntegerLe;
constexpr auto kU_BE = ChannelDataType::UnsignedIntegerBe;
constexpr auto kS_LE = ChannelDataType::SignedIntegerLe;
constexpr auto kS_BE = ChannelDataType::SignedIntegerBe;
constexpr auto kF_LE = ChannelDataType::FloatLe;
constexpr auto kF_BE = ChannelDataType::FloatBe;
constexpr auto kLatin1 = ChannelDataType::StringAscii;
constexpr auto kUtf8 = ChannelDataType::StringUTF8;
constexpr auto kUtf16Le = ChannelDataType::StringUTF16Le;
constexpr auto kUtf16Be = ChannelDataType::StringUTF16Be;
constexpr auto kBytes = ChannelDataType::ByteArray;
constexpr auto kMimeSample = ChannelDataType::MimeSample;
constexpr auto kMimeStream = ChannelDataType::MimeStream;
constexpr auto kDate = ChannelDataType::CanOpenDate;
constexpr auto kTime = ChannelDataType::CanOpenTime;
// A data type the tests treat as unknown. Reading with it answers false and leaves the caller's
// value untouched.
constexpr auto kUnknown = static_cast<ChannelDataType>(15);

// Sets all four layout fields on every call, so a reused channel keeps no offset from its previous
// placement. By default the value starts at bit 0 of byte 0.
void Place(FakeChannel& channel, ChannelDataType type, uint32_t bit_count,
           uint32_t byte_offset = 0, uint16_t bit_offset = 0) {
  channel.DataType(type);
  channel.BitCount(bit_count);
  channel.ByteOffset(byte_offset);
  channel.BitOffset(bit_offset);
}

// CANopen values are local times; the tests pin the zone to UTC.
class ChannelValueTest : public ::testing::Test {
 private:
  // The "UTC0" zone stays pinned for as long as the fixture exists, which covers each test body.
  mdf::test::PinnedZone zone_{"UTC0"};
};

// One table over every data type, read as text so that every kind of value
// compares the same way: numbers in decimal, floats with six decimals,
// texts as UTF-8, byte arrays in hex, CANopen values as local time.
TEST_F(ChannelValueTest, TableOfValuesAsText) {
  // record is the whole record, not just the field. valid is the expected return value, and text
  // is the expected string after the call, whether or not the call succeeds.
  struct Case {
    const char* what;
    ChannelDataType type;
    uint32_t bit_count;
    uint32_t byte_offset;
    uint16_t bit_offset;
    Bytes record;
    uint64_t array_index;
    bool valid;
    std::string text;
  };
  // Worked example for "u12 le unaligned": the bytes 00 40 23 read little-endian give 0x234000,
  // and bits 12 to 23 of that are 0x234 = 564. Read big-endian, the same bits give 0100 0000 0010
  // = 0x402 = 1026. For "u4 be element past", element 1 begins at bit 2 + 4 = 6 and runs past the
  // single byte, so the read is invalid.
  const Case cases[] = {
      {"u8", kU_LE, 8, 0, 0, {0x2A}, 0, true, "42"},
      {"u16 le", kU_LE, 16, 0, 0, {0x34, 0x12}, 0, true, "4660"},
      {"u16 be", kU_BE, 16, 0, 0, {0x12, 0x34}, 0, true, "4660"},
      {"u64 le",
       kU_LE,
       64,
       0,
       0,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       0,
       true,
       "18446744073709551615"},
      // Bits 12 to 23; big-endian: bit 7 of byte 1 down to bit 4 of byte 2.
      {"u12 le unaligned", kU_LE, 12, 1, 4, {0x00, 0x40, 0x23}, 0, true, "564"},
      {"u12 be unaligned",
       kU_BE,
       12,
       1,
       4,
       {0x00, 0x40, 0x23},
       0,
       true,
       "1026"},
      {"u bit count 0", kU_LE, 0, 9, 0, {0x01}, 0, true, "0"},
      {"u array element 2", kU_LE, 8, 2, 0, {0, 0, 1, 2, 3}, 2, true, "3"},
      // Four-bit elements: element 3 is bits 12 to 15.
      {"u4 array element 3", kU_LE, 4, 0, 0, {0x21, 0x43}, 3, true, "4"},
      {"u4 be array element 1", kU_BE, 4, 0, 0, {0b01011100}, 1, true, "5"},
      {"u4 be element past", kU_BE, 4, 0, 2, {0b01011100}, 1, false, "0"},
      {"u above 64 bits", kU_LE, 72, 0, 0, Bytes(9, 0xFF), 0, false, "0"},
      {"u past the record", kU_LE, 16, 3, 0, {1, 2, 3, 4}, 0, false, "0"},
      {"u starts past", kU_LE, 8, 4, 0, {1, 2, 3, 4}, 0, false, "0"},
      {"u array past", kU_LE, 8, 0, 0, {1, 2, 3, 4}, 4, false, "0"},
      {"s12 0x800", kS_LE, 12, 0, 0, {0x00, 0x08}, 0, true, "-2048"},
      {"s1 set", kS_BE, 1, 0, 3, {0x08}, 0, true, "-1"},
      {"s16 le", kS_LE, 16, 0, 0, {0xFE, 0xFF}, 0, true, "-2"},
      {"s16 be", kS_BE, 16, 0, 0, {0xFF, 0xFE}, 0, true, "-2"},
      {"s above 64 bits", kS_LE, 72, 0, 0, Bytes(9, 0xFF), 0, false, "0"},
      {"f32 le",
       kF_LE,
       32,
       0,
       0,
       {0x00, 0x00, 0xC0, 0x3F},
       0,
       true,
       "1.500000"},
      {"f32 be",
       kF_BE,
       32,
       0,
       0,
       {0x3F, 0xC0, 0x00, 0x00},
       0,
       true,
       "1.500000"},
      {"f64 le",
       kF_LE,
       64,
       1,
       0,
       {0xEE, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
       0,
       true,
       "1.500000"},
      {"f64 be",
       kF_BE,
       64,
       0,
       0,
       {0x3F, 0xF8, 0, 0, 0, 0, 0, 0},
       0,
       true,
       "1.500000"},
      {"f16 le", kF_LE, 16, 0, 0, {0x00, 0x3C}, 0, true, "1.000000"},
      {"f16 be -2", kF_BE, 16, 0, 0, {0xC0, 0x00}, 0, true, "-2.000000"},
      {"f32 array element 1",
       kF_LE,
       32,
       0,
       0,
       {0, 0, 0, 0, 0x00, 0x00, 0x20, 0x40},
       1,
       true,
       "2.500000"},
      {"f24", kF_LE, 24, 0, 0, {1, 2, 3}, 0, false, "0.000000"},
      {"f32 short record", kF_LE, 32, 0, 0, {1, 2, 3}, 0, false, "0.000000"},
      {"latin1 cut at zero",
       kLatin1,
       32,
       0,
       0,
       {'A', 'b', 0, 'x'},
       0,
       true,
       "Ab"},
      {"latin1 e acute",
       kLatin1,
       8,
       1,
       0,
       {'-', 0xE9, 'z'},
       0,
       true,
       "\xC3\xA9"},
      {"latin1 field cut by record",
       kLatin1,
       64,
       1,
       0,
       {'-', 'o', 'k'},
       0,
       true,
       "ok"},
      {"latin1 starts past", kLatin1, 32, 3, 0, {'a', 'b', 'c'}, 0, false, ""},
      {"utf8 up to the zero",
       kUtf8,
       64,
       0,
       0,
       {'h', 0xC3, 0xA9, 0, 'x'},
       0,
       true,
       "h\xC3\xA9"},
      {"utf8 past its field",
       kUtf8,
       16,
       0,
       0,
       {'h', 'e', 'l', 'l', 'o'},
       0,
       true,
       "hello"},
      {"utf16 le", kUtf16Le, 48, 0, 0, {'H', 0, 'i', 0, 0, 0}, 0, true, "Hi"},
      {"utf16 be pair",
       kUtf16Be,
       48,
       0,
       0,
       {0xD8, 0x3D, 0xDE, 0x00, 0, 0},
       0,
       true,
       "\xF0\x9F\x98\x80"},
      {"utf16 odd tail", kUtf16Le, 24, 0, 0, {'H', 0, 'i'}, 0, true, "H"},
      {"utf16 unpaired",
       kUtf16Le,
       32,
       0,
       0,
       {0x3D, 0xD8, 'a', 0},
       0,
       false,
       ""},
      {"byte array", kBytes, 16, 1, 0, {0x99, 0x0A, 0xFF}, 0, true, "0AFF"},
      {"mime sample", kMimeSample, 8, 0, 0, {0x7F}, 0, true, "7F"},
      {"mime stream short", kMimeStream, 32, 0, 0, {1, 2}, 0, false, ""},
      // 1.5 s into minute 34 of 12 h on 15 June 2021 (a Tuesday).
      {"canopen date",
       kDate,
       56,
       1,
       0,
       {0xAA, 0xDC, 0x05, 34, 12, (2 << 5) | 15, 6, 21},
       0,
       true,
       "2021-06-15 12:34:01.500"},
      {"canopen date short", kDate, 56, 1, 0, Bytes(7, 0), 0, false,
       "1970-01-01 00:00:00.000"},
      // One second into 2 January 1984.
      {"canopen time",
       kTime,
       48,
       0,
       0,
       {0xE8, 0x03, 0, 0, 1, 0},
       0,
       true,
       "1984-01-02 00:00:01.000"},
      {"canopen time short", kTime, 48, 0, 0, Bytes(5, 0), 0, false,
       "1970-01-01 00:00:00.000"},
  };
  // Each case uses a fresh channel, so no layout or cache carries over from the previous row.
  for (const auto& c : cases) {
    FakeChannel channel;
    Place(channel, c.type, c.bit_count, c.byte_offset, c.bit_offset);
    // Starting from "stale" shows that every row overwrites the text, including the failing ones.
    std::string text = "stale";
    EXPECT_EQ(channel.ChannelValue(c.record, text, c.array_index), c.valid)
        << c.what;
    // Failing rows expect the type's zero form: "0", "0.000000", an empty text, or the epoch for
    // CANopen values. In "canopen date", byte offset 1 skips 0xAA. DC 05 is 1500 ms, then minute
    // 34, hour 12, day 15 with weekday 2 in the top three bits, month 6, and year 21.
    EXPECT_EQ(text, c.text) << c.what;
  }

  // An unknown type must not touch the text; "kept" has to survive the call.
  FakeChannel unknown;
  Place(unknown, kUnknown, 8);
  std::string text = "kept";
  EXPECT_FALSE(unknown.ChannelValue(Bytes{1}, text));
  EXPECT_EQ(text, "kept");
}

TEST_F(ChannelValueTest, InvalidationBitDecidesValidity) {
  // With data_bytes = 2, the invalidation bytes begin right after the two data bytes, at record
  // byte 2.
  FakeChannelGroup group;
  group.data_bytes = 2;
  FakeChannel& channel = *group.AddChannel();
  Place(channel, kU_LE, 8);
  // Bit positions count from the first invalidation byte. Element i is judged by bit 3 + i, so
  // 0x08 marks element 0 and 0x10 marks element 1.
  channel.invalid_bit_position = 3;

  // Two data bytes (an array of two 8-bit values), then the invalidation
  // byte: bit 3 is element 0, bit 4 element 1.
  const Bytes element0_invalid{7, 9, 0x08};
  const Bytes element1_invalid{7, 9, 0x10};
  uint64_t value = 0;
  // Without flag bit 1 the channel has no invalidation bit.
  EXPECT_TRUE(channel.ChannelValue(element0_invalid, value, 0));

  // Setting InvalidValid switches the invalidation check on; without it the third byte is ignored.
  channel.Flags(mdf::CnFlag::InvalidValid);
  // The value is still stored even though the call answers false.
  EXPECT_FALSE(channel.ChannelValue(element0_invalid, value, 0));
  EXPECT_EQ(value, 7u) << "the value is read even when it is invalid";
  EXPECT_TRUE(channel.ChannelValue(element0_invalid, value, 1));
  EXPECT_EQ(value, 9u);
  EXPECT_TRUE(channel.ChannelValue(element1_invalid, value, 0));
  EXPECT_FALSE(channel.ChannelValue(element1_invalid, value, 1));
  // A record that ends before the invalidation byte counts as valid.
  EXPECT_TRUE(channel.ChannelValue(Bytes{7, 9}, value, 0));

  // Texts and byte arrays take the same flag.
  Place(channel, kBytes, 16);
  // The 16-bit byte array takes both data bytes, 7 and 9, but bit 3 of byte 2 still makes the read
  // answer false.
  Bytes bytes;
  EXPECT_FALSE(channel.ChannelValue(element0_invalid, bytes));
  EXPECT_EQ(bytes, (Bytes{7, 9}));
}

TEST_F(ChannelValueTest, NumbersConvertToTheCallersType) {
  FakeChannel channel;

  Place(channel, kU_LE, 16);
  uint8_t u8 = 0;
  // 0x0102 is 258; a uint8_t target keeps only the low byte, 0x02.
  EXPECT_TRUE(channel.ChannelValue(Bytes{0x02, 0x01}, u8));
  EXPECT_EQ(u8, 2) << "narrower types keep the low bits";
  Bytes one_byte;
  // A byte-array target of a number gets a single byte, the low 8 bits.
  EXPECT_TRUE(channel.ChannelValue(Bytes{0x02, 0x01}, one_byte));
  EXPECT_EQ(one_byte, Bytes{0x02});
  double as_double = 0.0;
  EXPECT_TRUE(channel.ChannelValue(Bytes{0x02, 0x01}, as_double));
  EXPECT_EQ(as_double, 258.0);

  // 0xFF as a signed 8-bit value is -1; stored in a uint16_t it becomes 0xFFFF.
  Place(channel, kS_LE, 8);
  int64_t s64 = 0;
  uint16_t u16 = 0;
  EXPECT_TRUE(channel.ChannelValue(Bytes{0xFF}, s64));
  EXPECT_EQ(s64, -1);
  EXPECT_TRUE(channel.ChannelValue(Bytes{0xFF}, u16));
  EXPECT_EQ(u16, 0xFFFF);

  // Floats to integers: truncation toward zero, saturated, NaN as 0.
  Place(channel, kF_LE, 64);
  // Copies the double's bytes in the machine's own byte order into an 8-byte record.
  const auto record_of = [](double value) {
    Bytes record(8);
    std::memcpy(record.data(), &value, 8);
    return record;
  };
  struct FloatCase {
    double value;
    int64_t s64;
    uint8_t u8;
    int32_t s32;
    uint64_t u64;
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Worked rows: -2.9 truncates to -2 and saturates to 0 for the unsigned targets. 300.7 gives 300
  // but saturates to 255 in a uint8_t. Infinity and 1e300 give each type's maximum, -1e30 gives
  // each signed minimum, and NaN gives 0.
  const FloatCase float_cases[] = {
      {-2.9, -2, 0, -2, 0},
      {300.7, 300, 255, 300, 300},
      {-1e30, std::numeric_limits<int64_t>::min(), 0,
       std::numeric_limits<int32_t>::min(), 0},
      {1e300, std::numeric_limits<int64_t>::max(), 255,
       std::numeric_limits<int32_t>::max(),
       std::numeric_limits<uint64_t>::max()},
      {kInf, std::numeric_limits<int64_t>::max(), 255,
       std::numeric_limits<int32_t>::max(),
       std::numeric_limits<uint64_t>::max()},
      {kNaN, 0, 0, 0, 0},
  };
  for (const auto& c : float_cases) {
    const Bytes record = record_of(c.value);
    // Presetting every target to 1 proves that each call really stores its result, including the
    // zeros.
    int64_t got_s64 = 1;
    uint8_t got_u8 = 1;
    int32_t got_s32 = 1;
    uint64_t got_u64 = 1;
    EXPECT_TRUE(channel.ChannelValue(record, got_s64));
    EXPECT_TRUE(channel.ChannelValue(record, got_u8));
    EXPECT_TRUE(channel.ChannelValue(record, got_s32));
    EXPECT_TRUE(channel.ChannelValue(record, got_u64));
    EXPECT_EQ(got_s64, c.s64) << c.value;
    EXPECT_EQ(got_u8, c.u8) << c.value;
    EXPECT_EQ(got_s32, c.s32) << c.value;
    EXPECT_EQ(got_u64, c.u64) << c.value;
  }
  // The byte of a float is the low 8 bits of its truncated value.
  EXPECT_TRUE(channel.ChannelValue(record_of(258.9), one_byte));
  // 258.9 truncates to 258 = 0x0102, whose low byte is 0x02.
  EXPECT_EQ(one_byte, Bytes{0x02});
  float as_float = 0.0F;
  EXPECT_TRUE(channel.ChannelValue(record_of(0.25), as_float));
  EXPECT_EQ(as_float, 0.25F);

  // A reader that fails stores 0 and answers false.
  Place(channel, kF_LE, 24);
  // A 24-bit float is no float width (see the "f24" row), so the read fails and overwrites 5 with
  // 0.
  int32_t s32 = 5;
  EXPECT_FALSE(channel.ChannelValue(Bytes{1, 2, 3}, s32));
  EXPECT_EQ(s32, 0);
  // Data types the model does not know leave the value alone.
  Place(channel, kUnknown, 8);
  // An unknown type answers false without storing anything, so 5 stays 5.
  s32 = 5;
  EXPECT_FALSE(channel.ChannelValue(Bytes{1}, s32));
  EXPECT_EQ(s32, 5);
}

TEST_F(ChannelValueTest, TextsAndByteArraysAsNumbers) {
  FakeChannel channel;
  Place(channel, kLatin1, 64);
  // The zero byte ends the text, so the read sees "  42".
  const Bytes blank_42{' ', ' ', '4', '2', 0};
  uint8_t u8 = 0;
  int32_t s32 = 0;
  double as_double = 0.0;
  // An 8-bit target takes the character code of '4', which is 52, not the number 42.
  EXPECT_TRUE(channel.ChannelValue(blank_42, u8));
  EXPECT_EQ(u8, '4') << "8-bit types take the first non-blank character";
  EXPECT_TRUE(channel.ChannelValue(blank_42, s32));
  EXPECT_EQ(s32, 42);
  // "-1e3x" parses as -1000; the trailing x is ignored.
  EXPECT_TRUE(channel.ChannelValue(Bytes{'-', '1', 'e', '3', 'x'}, as_double));
  EXPECT_EQ(as_double, -1000.0);
  // A text that is no number still answers true, but stores 0.
  EXPECT_TRUE(channel.ChannelValue(Bytes{'a', 'b', 'c'}, s32));
  EXPECT_EQ(s32, 0) << "a text that is no number gives 0";
  s32 = 7;
  // A text of only blanks answers true and leaves the earlier 7 in place.
  EXPECT_TRUE(channel.ChannelValue(Bytes{' ', ' ', 0}, s32));
  EXPECT_EQ(s32, 7) << "a blank text leaves the value";
  Bytes bytes;
  // A byte target gets the text's bytes up to the terminating zero.
  EXPECT_TRUE(channel.ChannelValue(blank_42, bytes));
  EXPECT_EQ(bytes, (Bytes{' ', ' ', '4', '2'}));

  Place(channel, kBytes, 16);
  // A byte array read as a number gives its first byte: 0xC8 = 200.
  EXPECT_TRUE(channel.ChannelValue(Bytes{0xC8, 0x01}, s32));
  EXPECT_EQ(s32, 0xC8) << "the first byte of the array";
  // With a bit count of 0 the array is empty, so the read gives 0.
  Place(channel, kBytes, 0);
  s32 = 7;
  EXPECT_TRUE(channel.ChannelValue(Bytes{0xC8}, s32));
  EXPECT_EQ(s32, 0) << "an empty array gives 0";
}

TEST_F(ChannelValueTest, FloatTextUsesTheChannelsDecimals) {
  FakeChannel channel;
  Place(channel, kF_LE, 32);
  // The little-endian float 0x3FA00000, which is 1.25.
  const Bytes one_and_a_quarter{0x00, 0x00, 0xA0, 0x3F};
  std::string text;
  EXPECT_TRUE(channel.ChannelValue(one_and_a_quarter, text));
  EXPECT_EQ(text, "1.250000");
  channel.Decimals(3);
  EXPECT_TRUE(channel.ChannelValue(one_and_a_quarter, text));
  // With three decimals the text reads "1.25", not "1.250".
  EXPECT_EQ(text, "1.25");
}

TEST(ChannelValue, VariableLengthChannels) {
  FakeChannel channel;
  Place(channel, kBytes, 32, 1);
  channel.Type(ChannelType::VariableLength);
  // Byte offset 1 skips 0xEE, so the 32-bit field is 10 00 00 00.
  const Bytes record{0xEE, 0x10, 0x00, 0x00, 0x00};
  // The record holds the offset of the value in the signal data.
  uint64_t offset = 0;
  EXPECT_TRUE(channel.GetUnsignedValue(record, offset));
  // 0x00000010 read little-endian is 16, the offset into the signal data.
  EXPECT_EQ(offset, 16u);
  // Values that are the records of a variable-length group: the whole
  // record is the value.
  Bytes bytes;
  // Without a VLSD record id, the byte array is just the 4-byte field.
  EXPECT_TRUE(channel.GetByteArrayValue(record, bytes));
  EXPECT_EQ(bytes, (Bytes{0x10, 0, 0, 0}));
  // Once a VLSD record id is set, the whole record is returned instead of the field.
  channel.VlsdRecordId(3);
  EXPECT_TRUE(channel.GetByteArrayValue(record, bytes));
  EXPECT_EQ(bytes, record);
}

TEST(ChannelValue, MaxLengthBytesBeyondTheFieldAreInvalid) {
  // A maximum-length channel whose size channel claims more bytes than the
  // field holds: the channel blocks copy through CopyValueBytes.
  class MaxLengthChannel : public FakeChannel {
   public:
    // Makes CopyValueBytes callable from the test with any claimed length.
    bool Copy(const Bytes& record, uint64_t length, Bytes& dest) const {
      return CopyValueBytes(record, length, dest);
    }
  };
  MaxLengthChannel channel;
  // A 32-bit field at offset 1 holds record bytes 1 to 4.
  Place(channel, kBytes, 32, 1);
  channel.Type(ChannelType::MaxLength);
  const Bytes record{0xEE, 1, 2, 3, 4, 5, 6};
  Bytes bytes;
  // Lengths 3 and 4 fit inside the 4-byte field. Length 5 does not, so the call answers false and
  // dest is left empty.
  EXPECT_TRUE(channel.Copy(record, 3, bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  EXPECT_TRUE(channel.Copy(record, 4, bytes));
  EXPECT_FALSE(channel.Copy(record, 5, bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(
      channel.Copy(record, std::numeric_limits<uint64_t>::max(), bytes));
  // A 64-bit field at offset 1 needs 9 bytes, but the record has only 7, so even length 7 fails.
  Place(channel, kBytes, 64, 1);
  EXPECT_FALSE(channel.Copy(record, 7, bytes)) << "past the record";
  EXPECT_TRUE(bytes.empty());
}

// Hostile layouts: huge bit counts, offsets and array indexes answer false at
// once and never touch a byte outside the record (the sanitizer build
// checks the exact-size records below).
TEST(ChannelValue, HostileLayoutsEndFastAndFalse) {
  // A channel with no group, reading a 16-byte record of all set bits.
  FakeChannel channel;
  const Bytes record(16, 0xFF);
  uint64_t u64 = 0;
  int64_t s64 = 0;
  double f64 = 0.0;
  Bytes bytes;
  std::string text;

  // A width past 64 bits is refused before any work that grows with it:
  // 100,000 reads of 4096 bits and one of the widest field a channel can
  // claim take about 1 ms of the thread's CPU time (7 ms in the sanitizer
  // build), where taking the field bit by bit would take seconds. Such a
  // fault ends the test here, before the random layouts below would run on
  // with it for hours.
  Place(channel, kU_LE, 4096);
  // Measures the thread's CPU time, so the limit does not depend on the machine's load.
  const work_meter::CpuStopwatch cpu;
  // ASSERT stops at the first read that wrongly answers true.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_FALSE(channel.ChannelValue(record, u64));
  }
  // A width of 2^32 - 1 bits, the widest a channel can claim.
  Place(channel, kU_LE, std::numeric_limits<uint32_t>::max());
  EXPECT_FALSE(channel.ChannelValue(record, u64));
  // An ASSERT, so a slow width check ends the test before the random rounds.
  ASSERT_LT(cpu.Seconds(), 0.2);
  Place(channel, kS_BE, 4096);
  EXPECT_FALSE(channel.ChannelValue(record, s64));

  // Maximum byte offset and bit offset, whose bit position goes far past any record.
  Place(channel, kU_LE, 64, std::numeric_limits<uint32_t>::max(), 0xFFFF);
  EXPECT_FALSE(channel.GetUnsignedValue(record, u64));
  Place(channel, kU_LE, 64);
  EXPECT_FALSE(channel.GetUnsignedValue(record, u64,
                                        std::numeric_limits<uint64_t>::max()));
  // Index 2^58 times 64 bits is 2^64, which wraps to 0 in 64-bit arithmetic; the read must still
  // fail.
  EXPECT_FALSE(channel.GetUnsignedValue(record, u64, uint64_t{1} << 58));
  // Element 1 starts at bit 7 + 64 = 71 and ends at bit 134, past the record's 128 bits.
  Place(channel, kF_BE, 64, 0, 7);
  EXPECT_FALSE(channel.GetFloatValue(record, f64, 1));

  // A byte array or text that claims 512 MiB allocates nothing of it.
  Place(channel, kBytes, std::numeric_limits<uint32_t>::max());
  // 2^32 - 1 bits is about 512 MiB. The call fails and the target stays empty.
  EXPECT_FALSE(channel.ChannelValue(record, bytes));
  EXPECT_TRUE(bytes.empty());
  // At offset 15 only one byte, 0xFF, remains. As Latin-1 it becomes a two-byte UTF-8 character.
  Place(channel, kLatin1, std::numeric_limits<uint32_t>::max(), 15);
  EXPECT_TRUE(channel.ChannelValue(record, text));
  EXPECT_EQ(text.size(), 2u) << "only the byte that exists";
  // A CANopen date at the maximum byte offset lies wholly outside the record.
  Place(channel, kDate, 56, std::numeric_limits<uint32_t>::max());
  EXPECT_FALSE(channel.GetCanOpenDate(record, u64));

  // Random layouts over records of random size.
  std::mt19937_64 rng(20240501);
  for (int round = 0; round < 20000; ++round) {
    // Records of 0 to 11 bytes with random content.
    Bytes small(rng() % 12);
    for (auto& b : small) b = static_cast<uint8_t>(rng());
    // Types 0 to 15, including the unknown one. One bit count in three is a full random value,
    // otherwise 0 to 129. Byte offsets run 0 to 13 and bit offsets 0 to 9.
    Place(channel, static_cast<ChannelDataType>(rng() % 16),
          static_cast<uint32_t>(rng() % 3 == 0 ? rng() : rng() % 130),
          static_cast<uint32_t>(rng() % 14), static_cast<uint16_t>(rng() % 10));
    channel.Type(static_cast<ChannelType>(rng() % 7));
    // One index in four is huge; the rest lie in 0 to 3. The results are ignored: the test only
    // checks that each read ends and stays inside the record.
    const uint64_t index = rng() % 4 == 0 ? rng() : rng() % 4;
    (void)channel.ChannelValue(small, u64, index);
    (void)channel.ChannelValue(small, s64, index);
    (void)channel.ChannelValue(small, f64, index);
    (void)channel.ChannelValue(small, text, index);
    (void)channel.ChannelValue(small, bytes, index);
  }
}

TEST(ChannelValue, OneVirtualCallPerNumber) {
  FakeChannelGroup group;
  FakeChannel& channel = *group.AddChannel();
  Place(channel, kU_BE, 12, 1, 4);
  const Bytes record{0x00, 0x40, 0x23};
  uint32_t value = 0;
  // The first read fills the cached layout.
  ASSERT_TRUE(channel.ChannelValue(record, value));
  // The counter is reset so that only the ten later reads are counted.
  channel.getter_calls = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(channel.ChannelValue(record, value));
  }
  EXPECT_EQ(channel.getter_calls, 0) << "the layout comes from the cache";
  EXPECT_EQ(value, 1026u);

  // A setter drops the cached layout.
  channel.DataType(kU_LE);
  // 564 is the little-endian reading, which shows the new data type replaced the cached layout.
  ASSERT_TRUE(channel.ChannelValue(record, value));
  EXPECT_EQ(value, 564u);
}

TEST(ChannelValue, RecordIdAndCompositionByName) {
  FakeChannel alone;
  // A channel outside any group has record id 0.
  EXPECT_EQ(alone.RecordId(), 0u);

  FakeChannelGroup group;
  group.RecordId(5);
  FakeChannel& channel = *group.AddChannel();
  // A channel in a group reports its group's record id.
  EXPECT_EQ(channel.RecordId(), 5u);

  mdf::IChannel* x = channel.CreateChannelComposition("X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Name(), "X");
  // Asking again for "X" returns the same composition instead of adding a second one.
  EXPECT_EQ(channel.CreateChannelComposition("X"), x);
  mdf::IChannel* xy = channel.CreateChannelComposition("XY");
  EXPECT_NE(xy, x) << "names must match exactly";
  // Only "X" and "XY" exist; the repeated "X" added nothing.
  EXPECT_EQ(channel.ChannelCompositions().size(), 2u);
}

}  // namespace

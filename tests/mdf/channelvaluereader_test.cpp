// Reading one channel's values record by record (FieldLoad for number
// fields in place, ChannelValueReader for every other value) must give what
// the channel's observer stores and its engineering values give back, taken
// as the records hold them: the same values and the same answer whether a
// value came out, for every kind of field, data type and conversion.
#include "mdf/channelvaluereader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mdf/channelvaluetype.h"
#include "mdf/fake_datagroup.h"
#include "mdf/fieldload.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdfreader.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ChannelValueType;
using mdf::ConversionType;
using mdf::test::FakeChannelGroup;
using mdf::test::FakeDataGroup;
using mdf::test::PlacedChannel;
using Bytes = std::vector<uint8_t>;

/// A linear or text conversion, as the observers apply them.
class Conversion : public mdf::IChannelConversion {
 public:
  explicit Conversion(ConversionType type) : type_(type) {}
  // These fixed answers only fill out the interface; the tests use the type, the parameters set
  // through the inherited SetConversionParameter, and the two text conversions below.
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }
  bool IsUnitValid() const override { return false; }
  void Type(ConversionType type) override { type_ = type; }
  ConversionType Type() const override { return type_; }
  bool IsDecimalUsed() const override { return false; }
  uint8_t Decimals() const override { return 0; }
  // Works on the integer part: 1234.7 gives " 234 km" and true, while 14 or 0 give false because
  // they divide by 7, so both answers reach the comparison.
  bool ValueToText(double value, std::string& eng) const override {
    eng = " " + std::to_string(static_cast<int64_t>(value) % 1000) + " km";
    return static_cast<int64_t>(value) % 7 != 0;
  }
  // Always succeeds by prefixing "1": " 111x" becomes "1 111x".
  bool TextToText(const std::string& text, std::string& eng) const override {
    eng = "1" + text;
    return true;
  }

 private:
  ConversionType type_;
};

/// One channel's layout in a record of kRecordSize bytes (the invalidation
/// bytes, when the channel has a bit, follow kDataBytes).
struct Shape {
  // Label shown by SCOPED_TRACE when a comparison for this shape fails.
  const char* what;
  ChannelDataType data_type;
  // Placement of the field: byte_offset and bit_offset locate its first bit and bit_count its
  // width, so offset 30 in a 24-byte record puts a field wholly outside it.
  uint32_t byte_offset;
  uint16_t bit_offset;
  uint32_t bit_count;
  ChannelType type = ChannelType::FixedLength;
  ConversionType conversion = ConversionType::NoConversion;  // none
  // Values per sample; only values above 1 reach SetArray, and the array shapes expect in_place to
  // be false.
  uint64_t array = 1;  // values per sample
  bool invalid_bit = false;
  // Compare checks FieldLoad::Of(channel).Valid() against this flag.
  bool in_place = true;  // FieldLoad takes it
};

// 24-byte records with 20 data bytes leave 4 bytes for invalidation bits; the invalid-bit shape
// uses position 3 among them.
constexpr size_t kRecordSize = 24;
constexpr uint32_t kDataBytes = 20;
// Number of generated records; Records adds one short record after them, so 65 samples in all.
constexpr uint64_t kSamples = 64;

std::vector<Bytes> Records() {
  std::vector<Bytes> records;
  // Fixed seed: every run and every shape sees the same bytes.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (uint64_t i = 0; i < kSamples; ++i) {
    Bytes record(kRecordSize);
    for (uint8_t& byte : record) {
      // Advance the 64-bit generator and keep its highest byte as the next record byte.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<uint8_t>(state >> 56);
    }
    // Some texts and floats worth converting: a number at byte 4.
    if (i % 3 == 0) {
      // For i = 3 this writes " 111x" into bytes 4 to 8 and a zero at byte 9; for i = 0 it writes
      // " 0x" and a zero at byte 7.
      const std::string text = " " + std::to_string(i * 37) + "x";
      std::memcpy(record.data() + 4, text.data(), text.size());
      record[4 + text.size()] = 0;
    }
    if (i % 4 == 1) {
      // For i = 1 this stores -1500.0 in bytes 8 to 15; i = 9 meets both rules, and the double
      // overwrites the text's 'x' and terminator at bytes 8 and 9.
      const double value = -1.5e3 * static_cast<double>(i);
      std::memcpy(record.data() + 8, &value, sizeof value);
    }
    records.push_back(record);
  }
  // A record too short for most fields.
  records.push_back(Bytes(3, 0x41));
  return records;
}

template <typename V>
bool SameValue(V a, V b) {
  // NaN never equals itself, so two NaNs count as the same value; other types compare with ==.
  if constexpr (std::is_floating_point_v<V>) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
  } else {
    return a == b;
  }
}

template <typename V>
void Compare(const Shape& shape, PlacedChannel& channel, FakeDataGroup& data,
             FakeChannelGroup& group, const std::vector<Bytes>& records) {
  SCOPED_TRACE(typeid(V).name());
  // A fresh observer for each target type, so the expected values come from the same records read
  // as V.
  mdf::ChannelObserverPtr observer =
      mdf::MakeChannelObserver(data, group, channel);
  ASSERT_NE(observer, nullptr);
  // Called after the observer is made and before any sample is sent; each record then goes out as
  // one sample under its own index.
  data.BuildObserverMap();
  for (uint64_t sample = 0; sample < records.size(); ++sample) {
    data.NotifySampleObservers(sample, 1, records[sample]);
  }
  std::vector<V> expected;
  // Fills expected with values as V and returns one flag per sample saying whether a value came
  // out.
  std::vector<bool> read = observer->EngSampleValuesAsRead(expected);
  // The observer holds the samples up to the last one it stored a value
  // for: the others were not read.
  ASSERT_LE(read.size(), records.size());
  // Samples past the last stored one count as not read; the zeros padded into expected are never
  // compared, since their flag is false.
  read.resize(records.size(), false);
  expected.resize(records.size());

  mdf::ChannelValueReader reader(channel);
  const mdf::FieldLoad load = mdf::FieldLoad::Of(channel);
  // The in-place loader must exist exactly for the shapes marked in_place and must report the same
  // value type as ChannelValueTypeOf.
  EXPECT_EQ(load.Valid(), shape.in_place);
  EXPECT_EQ(load.Type(), mdf::ChannelValueTypeOf(channel));
  for (uint64_t sample = 0; sample < records.size(); ++sample) {
    SCOPED_TRACE(sample);
    V value{};
    // Read takes the raw record and its sample index, and must give the observer's flag, and its
    // value whenever there is one.
    const bool came = reader.Read(records[sample], sample, value);
    EXPECT_EQ(came, read[sample]);
    if (read[sample]) {
      // Unary + prints uint8_t values as numbers, not characters.
      EXPECT_TRUE(SameValue(value, expected[sample]))
          << +value << " != " << +expected[sample];
    }
    // FieldLoad gives the raw field, so it is checked only where the shape has no conversion type;
    // "signed through 1:1" is still checked because its attached conversion has type NoConversion.
    if (load.Valid() && shape.conversion == ConversionType::NoConversion) {
      V loaded{};
      const bool inside =
          load.Value(records[sample].data(), records[sample].size(), loaded);
      EXPECT_EQ(inside, read[sample]);
      if (inside) {
        EXPECT_TRUE(SameValue(loaded, expected[sample]))
            << +loaded << " != " << +expected[sample];
      }
    }
  }
}

TEST(ChannelValueReader, GivesWhatTheObserverGivesAsRead) {
  using D = ChannelDataType;
  using C = ConversionType;
  // Rows follow Shape's field order; e.g. "12 bits over 3 bytes" starts at bit 6 of byte 6 and
  // ends at bit 1 of byte 8.
  const std::vector<Shape> shapes = {
      {"u8", D::UnsignedIntegerLe, 1, 0, 8},
      {"u16", D::UnsignedIntegerLe, 2, 0, 16},
      {"u32", D::UnsignedIntegerLe, 3, 0, 32},
      {"u64", D::UnsignedIntegerLe, 5, 0, 64},
      {"29 bits in 4 bytes", D::UnsignedIntegerLe, 9, 0, 29},
      {"one bit", D::UnsignedIntegerLe, 12, 7, 1},
      {"4 bits shifted", D::UnsignedIntegerLe, 13, 4, 4},
      {"12 bits over 3 bytes", D::UnsignedIntegerLe, 6, 6, 12},
      {"24 bits", D::UnsignedIntegerLe, 1, 0, 24},
      {"big-endian u16", D::UnsignedIntegerBe, 2, 0, 16},
      {"big-endian 12 bits", D::UnsignedIntegerBe, 1, 4, 12},
      {"signed 8", D::SignedIntegerLe, 1, 0, 8},
      {"signed 12", D::SignedIntegerLe, 2, 3, 12},
      {"signed 32 big-endian", D::SignedIntegerBe, 4, 0, 32},
      {"signed 64", D::SignedIntegerLe, 8, 0, 64},
      {"float 32", D::FloatLe, 8, 0, 32},
      {"float 64", D::FloatLe, 8, 0, 64},
      {"float 64 big-endian", D::FloatBe, 8, 0, 64},
      {"half float", D::FloatLe, 10, 0, 16},
      {"a field beyond the record", D::UnsignedIntegerLe, 30, 0, 16},
      {"u16 with a linear conversion", D::UnsignedIntegerLe, 2, 0, 16,
       ChannelType::FixedLength, C::Linear},
      {"float with a linear conversion", D::FloatLe, 8, 0, 64,
       ChannelType::FixedLength, C::Linear},
      {"u8 through a text", D::UnsignedIntegerLe, 1, 0, 8,
       ChannelType::FixedLength, C::ValueToText},
      {"signed through 1:1", D::SignedIntegerLe, 2, 0, 16,
       ChannelType::FixedLength, C::NoConversion},
      {"an array's first element", D::UnsignedIntegerLe, 1, 0, 8,
       ChannelType::FixedLength, C::NoConversion, 3, false, false},
      {"an array larger than the record", D::UnsignedIntegerLe, 1, 0, 32,
       ChannelType::FixedLength, C::NoConversion, 7, false, false},
      {"a value marked invalid", D::UnsignedIntegerLe, 1, 0, 16,
       ChannelType::FixedLength, C::Linear, 1, true},
      {"a text", D::StringUTF8, 4, 0, 64, ChannelType::FixedLength,
       C::NoConversion, 1, false, false},
      {"a text through a text table", D::StringAscii, 4, 0, 64,
       ChannelType::FixedLength, C::TextToText, 1, false, false},
      {"bytes", D::ByteArray, 4, 0, 48, ChannelType::FixedLength,
       C::NoConversion, 1, false, false},
      {"a CANopen date", D::CanOpenDate, 2, 0, 56, ChannelType::FixedLength,
       C::Linear, 1, false, false},
      {"a virtual master", D::UnsignedIntegerLe, 0, 0, 8,
       ChannelType::VirtualMaster, C::NoConversion, 1, false, false},
      {"virtual data through a conversion", D::FloatLe, 0, 0, 32,
       ChannelType::VirtualData, C::Linear, 1, false, false},
  };
  // Built once; every shape reads the same 65 records.
  const std::vector<Bytes> records = Records();
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    // A fresh group per shape, so no observer or channel setting carries over to the next one.
    FakeDataGroup data;
    FakeChannelGroup* group = data.AddGroup(1, records.size());
    // Twenty data bytes put the invalidation bytes at bytes 20 to 23 of each record.
    group->data_bytes = kDataBytes;
    PlacedChannel channel(group);
    channel.DataType(shape.data_type);
    channel.ByteOffset(shape.byte_offset);
    channel.BitOffset(shape.bit_offset);
    channel.BitCount(shape.bit_count);
    channel.Type(shape.type);
    // Arrays only for lengths above 1, so scalar shapes keep a plain channel.
    if (shape.array > 1) {
      channel.SetArray({shape.array});
    }
    if (shape.invalid_bit) {
      // Enables the invalidation bit, at bit position 3 past the data bytes.
      channel.Flags(mdf::CnFlag::InvalidValid);
      channel.invalid_bit_position = 3;
    }
    // Declared in the loop body so it outlives the three Compare calls that reach it through
    // channel.conversion.
    Conversion conversion(shape.conversion);
    // Attached for every conversion type and for the "1:1" shape, whose NoConversion object still
    // carries the parameters 2.5 and -0.125.
    if (shape.conversion != ConversionType::NoConversion ||
        std::string(shape.what).find("1:1") != std::string::npos) {
      conversion.SetConversionParameter(uint16_t{0}, 2.5);
      conversion.SetConversionParameter(uint16_t{1}, -0.125);
      channel.conversion = &conversion;
    }
    // Three target types, so the reader must match the observer when values are narrowed to
    // int32_t or uint8_t as well as in double.
    Compare<double>(shape, channel, data, *group, records);
    Compare<int32_t>(shape, channel, data, *group, records);
    Compare<uint8_t>(shape, channel, data, *group, records);
  }
}

TEST(ChannelValueReader, ValueTypesFollowDataTypeAndSize) {
  using D = ChannelDataType;
  using T = ChannelValueType;
  // Expected value type for a data type and bit count; e.g. 1 bit gives kUnsigned8, a 16-bit float
  // kFloat, and a data type number with no value type kNone.
  const struct {
    D data_type;
    uint32_t bits;
    T type;
  } cases[] = {
      {D::UnsignedIntegerLe, 1, T::kUnsigned8},
      {D::UnsignedIntegerBe, 16, T::kUnsigned16},
      {D::UnsignedIntegerLe, 29, T::kUnsigned32},
      {D::UnsignedIntegerLe, 24, T::kUnsigned64},
      {D::SignedIntegerLe, 8, T::kSigned8},
      {D::SignedIntegerLe, 16, T::kSigned16},
      {D::SignedIntegerBe, 24, T::kSigned32},
      {D::SignedIntegerLe, 40, T::kSigned64},
      {D::FloatLe, 16, T::kFloat},
      {D::FloatBe, 64, T::kDouble},
      {D::StringUTF16Le, 64, T::kText},
      {D::MimeStream, 8, T::kBytes},
      {D::CanOpenTime, 48, T::kUnsigned64},
      {static_cast<D>(15), 8, T::kNone},
  };
  for (const auto& c : cases) {
    // No group is given: only the data type and bit count are set before the value type is asked
    // for.
    PlacedChannel channel(nullptr);
    channel.DataType(c.data_type);
    channel.BitCount(c.bits);
    EXPECT_EQ(mdf::ChannelValueTypeOf(channel), c.type)
        << static_cast<int>(c.data_type) << " " << c.bits;
  }
}

}  // namespace

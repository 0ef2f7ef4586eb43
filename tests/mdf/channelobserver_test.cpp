/*
 * Checks ChannelObserver. It subscribes to a data group's records for one channel, stores each
 * delivered sample's value and answers it through typed, text, byte-array and engineering getters.
 * Each test builds a FakeDataGroup holding a channel group and a PlacedChannel, then constructs
 * the observer. The data group builds its observer map after that, and records are handed over
 * through NotifySampleObservers, or straight to OnSample. The expectations fix how values saturate
 * or wrap between types, valid and read flags, array slots, variable-length and virtual channels,
 * storage bounds with refusal by std::length_error, and where conversions enter engineering
 * values.
 */
#include "channelobserver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/channel_image.h"
#include "mdf/fake_datagroup.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ConversionType;
using mdf::IChannelObserver;
using mdf::detail::ChannelObserver;
using mdf::test::FakeChannelGroup;
using mdf::test::FakeDataGroup;
using mdf::test::PlacedChannel;
using Bytes = std::vector<uint8_t>;

constexpr auto kU_LE = ChannelDataType::UnsignedIntegerLe;
constexpr auto kU_BE = ChannelDataType::UnsignedIntegerBe;
constexpr auto kS_LE = ChannelDataType::SignedIntegerLe;
constexpr auto kS_BE = ChannelDataType::SignedIntegerBe;
constexpr auto kF_LE = ChannelDataType::FloatLe;
constexpr auto kUtf8 = ChannelDataType::StringUTF8;
constexpr auto kBytes = ChannelDataType::ByteArray;
// A data type value that RawValueConversions expects every getter to reject, with false and 0.
constexpr auto kUnknown = static_cast<ChannelDataType>(15);
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The in-memory bytes of a number. The tests pair these with little-endian data types, so they
// take a little-endian host for granted.
template <typename Number>
Bytes BytesOf(Number value) {
  Bytes bytes(sizeof(value));
  std::memcpy(bytes.data(), &value, sizeof(value));
  return bytes;
}

// The text's characters with no terminating zero, so the record is exactly as long as the text.
Bytes BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

/// A data group with one channel group (record id 1) and one channel in it.
struct Fixture {
  // The members initialise in declaration order, so data exists before AddGroup runs and the group
  // exists before the channel is placed in it. nof_samples is the group's declared count, which
  // bounds the observer's storage together with the data's own limit.
  explicit Fixture(ChannelDataType type, uint32_t bits = 8,
                   uint64_t nof_samples = 4)
      : group(data.AddGroup(1, nof_samples)), channel(group) {
    channel.DataType(type);
    channel.BitCount(bits);
  }
  /// Marks the channel invalid-capable: its invalidation bits follow
  /// `data_bytes` bytes of values.
  void UseInvalidBits(uint32_t data_bytes) {
    group->data_bytes = data_bytes;
    channel.Flags(mdf::CnFlag::InvalidValid);
  }
  /// Hands the records to the observers as a read would, numbered 0, 1 ...
  void Read(const std::vector<Bytes>& records, uint64_t record_id = 1) {
    // Built here, after the tests have constructed their observers, so each subscribed record id
    // reaches them.
    data.BuildObserverMap();
    uint64_t sample = 0;
    for (const Bytes& record : records) {
      // The flag must be true for every record. AttachedFromConstructionToDestruction shows it is
      // false when no observer takes the record id.
      EXPECT_TRUE(data.NotifySampleObservers(sample++, record_id, record));
    }
  }

  FakeDataGroup data;
  FakeChannelGroup* group;
  PlacedChannel channel;
};

// ---- Typed getters ---------------------------------------------------------

struct Readings {
  // One sample read through each typed getter, and the one valid flag they must all share.
  uint64_t u = 0;
  int64_t s = 0;
  double f = 0.0;
  std::string text;
  bool valid = false;
};

// Reads a single record with a ChannelObserver<T> and asks each getter for sample 0. The unsigned
// getter's flag is the reference that the signed, float and text getters must match.
template <typename T>
Readings ReadOne(ChannelDataType type, uint32_t bits, const Bytes& record) {
  Fixture fixture(type, bits, 1);
  ChannelObserver<T> observer(fixture.data, *fixture.group, fixture.channel);
  fixture.Read({record});
  Readings readings;
  readings.valid = observer.SampleUnsigned(0, readings.u, 0);
  EXPECT_EQ(observer.SampleSigned(0, readings.s, 0), readings.valid);
  EXPECT_EQ(observer.SampleFloat(0, readings.f, 0), readings.valid);
  EXPECT_EQ(observer.SampleText(0, readings.text, 0), readings.valid);
  return readings;
}

// Every instance, read back through every getter. The float rows show that
// integer getters saturate instead of overflowing.
TEST(ChannelObserverValues, EveryInstanceThroughEveryGetter) {
  // A NaN double must read back as a NaN, which the loop checks with isnan because NaN never
  // equals itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row picks the observer type through the ReadOne instance it points to.
  struct Case {
    const char* what;
    Readings (*read)(ChannelDataType, uint32_t, const Bytes&);
    ChannelDataType type;
    uint32_t bits;
    Bytes record;
    uint64_t u;
    int64_t s;
    double f;
    std::string text;
  };
  // Worked rows: eight 0xFF bytes give -1 signed by two's complement, and 2^64 as a double, since
  // the unsigned maximum rounds up. 0xFE as s8 is -2 signed and kMaxU64 - 1 unsigned. Eight-bit
  // types give the byte itself as their text, so 0x41 reads "A". Doubles truncate toward zero, so
  // -2.75 gives -2, and they saturate, so 1e300 gives the integer maxima. NaN gives 0.
  const std::vector<Case> cases = {
      {"u8 gives a character",
       &ReadOne<uint8_t>,
       kU_LE,
       8,
       {0x41},
       65,
       65,
       65,
       "A"},
      {"u16 big-endian",
       &ReadOne<uint16_t>,
       kU_BE,
       16,
       {0x12, 0x34},
       0x1234,
       0x1234,
       0x1234,
       "4660"},
      {"u32", &ReadOne<uint32_t>, kU_LE, 32, BytesOf<uint32_t>(0x80000123),
       0x80000123, 0x80000123, 2147483939.0, "2147483939"},
      {"u64", &ReadOne<uint64_t>, kU_LE, 64, Bytes(8, 0xFF), kMaxU64, -1,
       18446744073709551616.0, "18446744073709551615"},
      {"s8 gives a character",
       &ReadOne<int8_t>,
       kS_LE,
       8,
       {0xFE},
       kMaxU64 - 1,
       -2,
       -2.0,
       "\xFE"},
      {"s16 big-endian",
       &ReadOne<int16_t>,
       kS_BE,
       16,
       {0xFF, 0x85},
       static_cast<uint64_t>(-123),
       -123,
       -123.0,
       "-123"},
      {"s32", &ReadOne<int32_t>, kS_LE, 32, BytesOf<int32_t>(-100000),
       static_cast<uint64_t>(-100000), -100000, -100000.0, "-100000"},
      {"s64", &ReadOne<int64_t>, kS_LE, 64,
       BytesOf(std::numeric_limits<int64_t>::min()), uint64_t{1} << 63,
       std::numeric_limits<int64_t>::min(), -9223372036854775808.0,
       "-9223372036854775808"},
      {"float", &ReadOne<float>, kF_LE, 32, BytesOf(1.5F), 1, 1, 1.5, "1.5"},
      {"double", &ReadOne<double>, kF_LE, 64, BytesOf(-2.75), 0, -2, -2.75,
       "-2.75"},
      {"double above every integer", &ReadOne<double>, kF_LE, 64,
       BytesOf(1e300), kMaxU64, std::numeric_limits<int64_t>::max(), 1e300,
       "1e+300"},
      {"double below every integer", &ReadOne<double>, kF_LE, 64,
       BytesOf(-1e300), 0, std::numeric_limits<int64_t>::min(), -1e300,
       "-1e+300"},
      {"double NaN", &ReadOne<double>, kF_LE, 64, BytesOf(nan), 0, 0, nan,
       "nan"},
      {"text", &ReadOne<std::string>, kUtf8, 64,
       BytesOf(std::string("42 rest")), 42, 42, 42.0, "42 rest"},
      {"byte array",
       &ReadOne<Bytes>,
       kBytes,
       16,
       {0x0A, 0xFF},
       0,
       0,
       0.0,
       "0AFF"},
  };
  // Every row must come back valid, so a saturated or wrapped value is still a valid one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Readings readings = c.read(c.type, c.bits, c.record);
    EXPECT_TRUE(readings.valid);
    EXPECT_EQ(readings.u, c.u);
    EXPECT_EQ(readings.s, c.s);
    // A NaN expectation is met by any NaN, and every other float is compared with
    // EXPECT_DOUBLE_EQ.
    if (std::isnan(c.f)) {
      EXPECT_TRUE(std::isnan(readings.f));
    } else {
      EXPECT_DOUBLE_EQ(readings.f, c.f);
    }
    EXPECT_EQ(readings.text, c.text);
  }
}

TEST(ChannelObserverValues, TextGettersParseOrRaise) {
  // Two text samples: the first parses to its leading number despite the space and trailing 'x',
  // and the second holds no number at all.
  Fixture fixture(kUtf8, 32, 2);
  ChannelObserver<std::string> observer(fixture.data, *fixture.group,
                                        fixture.channel);
  fixture.Read({BytesOf(std::string(" -7x")), BytesOf(std::string("abc"))});
  int64_t s = 0;
  EXPECT_TRUE(observer.SampleSigned(0, s, 0));
  EXPECT_EQ(s, -7);
  EXPECT_THROW(observer.SampleSigned(1, s, 0), std::invalid_argument);
  uint64_t u = 0;
  EXPECT_THROW(observer.SampleUnsigned(1, u, 0), std::invalid_argument);
  double f = 0.0;
  EXPECT_THROW(observer.SampleFloat(1, f, 0), std::invalid_argument);
  // Beyond the stored values nothing is parsed.
  EXPECT_FALSE(observer.SampleSigned(2, s, 0));
  // A sample beyond storage also resets the output to 0.
  EXPECT_EQ(s, 0);
}

// Valid flags per sample, records of other groups ignored, records beyond
// the storage dropped.
TEST(ChannelObserverValues, ValidFlagsPerSample) {
  // One data byte, so each record's second byte holds the invalidation bit. Storage is three
  // samples, so the fourth record {40, 0} finds no slot.
  Fixture fixture(kU_LE, 8, 3);
  fixture.UseInvalidBits(1);
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  fixture.data.AddGroup(2, 3);  // a second group, not observed
  fixture.Read({{10, 0}, {20, 1}, {30, 0}, {40, 0}});
  // Records of id 2 reach no observer of this channel, so the value 99 must show up in no sample.
  fixture.Read({{99, 0}}, 2);

  // Sample 1 keeps its value 20 with a false flag, and sample 3 was never stored, so it gives 0
  // and false.
  const std::vector<std::pair<uint64_t, bool>> expected = {
      {10, true}, {20, false}, {30, true}, {0, false}};
  for (uint64_t sample = 0; sample < expected.size(); ++sample) {
    SCOPED_TRACE(sample);
    uint8_t value = 0;
    EXPECT_EQ(observer.SampleValue(sample, value), expected[sample].second);
    EXPECT_EQ(value, expected[sample].first);
  }
  // Four records of id 1 arrived, yet the count stays at the storage size of three.
  EXPECT_EQ(observer.NofSamples(), 3U);
  std::string text;
  // An invalid sample has no engineering text, and EngSampleValueString writes it as "*".
  EXPECT_FALSE(observer.EngSampleValueText(1, text, 0));
  EXPECT_EQ(observer.EngSampleValueString(1), "*");
  EXPECT_EQ(observer.EngSampleValueString(2), "30");
}

TEST(ChannelObserverValues, ArrayValuesFillOneSlotEach) {
  Fixture fixture(kU_LE, 8, 2);
  fixture.channel.SetArray({3});
  fixture.UseInvalidBits(3);
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  // Three one-byte elements, then one invalidation byte. Bit 1 of 0b010 marks element 1 of sample
  // 0 invalid.
  fixture.Read({{1, 2, 3, 0b010}, {4, 5, 6, 0}});

  // Slots are samples times elements: 2 x 3 = 6.
  EXPECT_EQ(observer.NofSlots(), 6U);
  EXPECT_TRUE(observer.IsArray());
  EXPECT_EQ(observer.ArraySize(), 3U);
  EXPECT_EQ(observer.ArrayDimensions(), (std::vector<uint64_t>{3}));
  uint64_t value = 0;
  // The slot is sample x 3 + array index. So (1, 2) is slot 5, holding 6, and (0, 3) is slot 3,
  // the first element of sample 1.
  EXPECT_TRUE(observer.SampleUnsigned(1, value, 2));
  EXPECT_EQ(value, 6U);
  EXPECT_TRUE(observer.SampleUnsigned(0, value, 3));  // into the next sample
  EXPECT_EQ(value, 4U);
  // Elements are joined with ';', and an invalid element is written as '*'.
  EXPECT_EQ(observer.EngSampleValueString(0), "1;*;3");
  EXPECT_EQ(observer.EngSampleValueString(1), "4;5;6");
  // The bulk read takes element 0 of each sample, so the invalid element 1 of sample 0 leaves both
  // flags true.
  std::vector<double> values;
  EXPECT_EQ(observer.EngSampleValues(values), (std::vector<bool>{true, true}));
  EXPECT_EQ(values, (std::vector<double>{1, 4}));
}

TEST(ChannelObserverValues, VirtualChannelsStoreTheSampleIndex) {
  // Bit count 0 and a virtual master type: the value is the sample index rather than record bytes.
  // 301 samples make room for index 300.
  Fixture fixture(kU_LE, 0, 301);
  fixture.channel.Type(ChannelType::VirtualMaster);
  ChannelObserver<uint8_t> small(fixture.data, *fixture.group, fixture.channel);
  ChannelObserver<std::string> text(fixture.data, *fixture.group,
                                    fixture.channel);
  ChannelObserver<Bytes> bytes(fixture.data, *fixture.group, fixture.channel);
  fixture.data.BuildObserverMap();
  // An empty record is enough, since no byte of it is read.
  EXPECT_TRUE(fixture.data.NotifySampleObservers(300, 1, {}));

  uint8_t value = 0;
  EXPECT_TRUE(small.SampleValue(300, value));
  EXPECT_EQ(value, 44);  // low 8 bits of 300
  std::string stored;
  // The text observer stores the index as decimal text, and the byte observer stores its low byte.
  EXPECT_TRUE(text.SampleText(300, stored, 0));
  EXPECT_EQ(stored, "300");
  Bytes first;
  EXPECT_TRUE(bytes.SampleBytes(300, first));
  EXPECT_EQ(first, (Bytes{44}));
  EXPECT_TRUE(small.IsMaster());
}

TEST(ChannelObserverValues, VlsdOffsetsWithoutSignalData) {
  Fixture fixture(kUtf8, 64, 3);
  // The channel's record holds a 64-bit offset. With SetReadVlsdData(false) the observer keeps the
  // offsets and no values.
  fixture.channel.Type(ChannelType::VariableLength);
  ChannelObserver<std::string> observer(fixture.data, *fixture.group,
                                        fixture.channel);
  observer.SetReadVlsdData(false);
  fixture.Read(
      {BytesOf<uint64_t>(0), BytesOf<uint64_t>(12), BytesOf<uint64_t>(30)});
  EXPECT_EQ(observer.VlsdOffsets(), (std::vector<uint64_t>{0, 12, 30}));
  // Each text comes back empty and valid. The preset "x" shows that the getter overwrites its
  // output.
  for (uint64_t sample = 0; sample < 3; ++sample) {
    std::string text = "x";
    EXPECT_TRUE(observer.SampleText(sample, text, 0));
    EXPECT_EQ(text, "");
  }
}

// The values of a VLSD channel in a channel group of their own: the k-th
// record of that group is sample k, whatever the order of the records.
TEST(ChannelObserverValues, VlsdValuesFromTheirOwnGroup) {
  FakeDataGroup data;
  // Group 2 holds the offsets and group 3 the values. VlsdRecordId ties the channel to group 3.
  FakeChannelGroup* group = data.AddGroup(2, 2);
  data.AddGroup(3, 2);
  PlacedChannel channel(group);
  channel.Type(ChannelType::VariableLength);
  channel.DataType(kBytes);
  channel.BitCount(64);
  channel.VlsdRecordId(3);
  ChannelObserver<Bytes> observer(data, *group, channel);
  // Reading VLSD data subscribes both record ids, and switching it off drops id 3. It is switched
  // back on before the map is built.
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{2, 3}));
  observer.SetReadVlsdData(false);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{2}));
  observer.SetReadVlsdData(true);

  data.BuildObserverMap();
  // Records of both groups interleave, with a value arriving both before and after its owning
  // record. The values still pair with samples by their arrival order within group 3.
  EXPECT_TRUE(data.NotifySampleObservers(0, 3, Bytes{'a', 'b'}));
  EXPECT_TRUE(data.NotifySampleObservers(0, 2, BytesOf<uint64_t>(0)));
  EXPECT_TRUE(data.NotifySampleObservers(1, 2, BytesOf<uint64_t>(6)));
  EXPECT_TRUE(data.NotifySampleObservers(1, 3, Bytes{'x', 'y', 'z'}));

  Bytes value;
  EXPECT_TRUE(observer.SampleByteArray(0, value, 0));
  EXPECT_EQ(value, (Bytes{'a', 'b'}));
  EXPECT_TRUE(observer.SampleByteArray(1, value, 0));
  EXPECT_EQ(value, (Bytes{'x', 'y', 'z'}));
  // The offsets 0 and 6 are kept even though the values come from their own records.
  EXPECT_EQ(observer.VlsdOffsets(), (std::vector<uint64_t>{0, 6}));
}

// The invalidation bit of a value in a channel group of its own lies in the
// owning group's record, which holds the value's offset; the value's record
// holds no invalidation bits, whatever its bytes.
TEST(ChannelObserverValues,
     VlsdValuesFromTheirOwnGroupTakeTheOwningRecordsBit) {
  FakeDataGroup data;
  FakeChannelGroup* group = data.AddGroup(2, 2);
  data.AddGroup(3, 2);
  group->data_bytes = 8;  // the offset, then one invalidation byte
  PlacedChannel channel(group);
  channel.Type(ChannelType::VariableLength);
  channel.DataType(kBytes);
  channel.BitCount(64);
  channel.VlsdRecordId(3);
  channel.Flags(mdf::CnFlag::InvalidValid);
  ChannelObserver<Bytes> observer(data, *group, channel);

  // Value 0 has a set bit where the owning record's invalidation bit would
  // lie; value 1 is marked invalid by its owning record.
  const Bytes first = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'j'};
  // An owning record: eight offset bytes, then the invalidation byte, 0x00 for valid and 0x01 for
  // invalid.
  Bytes owning_first = BytesOf<uint64_t>(0);
  owning_first.push_back(0x00);
  Bytes owning_second = BytesOf<uint64_t>(14);
  owning_second.push_back(0x01);
  data.BuildObserverMap();
  EXPECT_TRUE(data.NotifySampleObservers(0, 3, first));
  EXPECT_TRUE(data.NotifySampleObservers(0, 2, owning_first));
  EXPECT_TRUE(data.NotifySampleObservers(1, 3, Bytes{'x'}));
  EXPECT_TRUE(data.NotifySampleObservers(1, 2, owning_second));

  Bytes value;
  EXPECT_TRUE(observer.SampleByteArray(0, value, 0));
  EXPECT_EQ(value, first);
  // The flag comes from owning_second's invalidation byte, yet the value is still delivered, and
  // both samples count as read.
  EXPECT_FALSE(observer.SampleByteArray(1, value, 0));
  EXPECT_EQ(value, Bytes{'x'});
  EXPECT_TRUE(observer.IsSampleRead(0, 0));
  EXPECT_TRUE(observer.IsSampleRead(1, 0));
}

// ---- Storage ---------------------------------------------------------------

// A declared sample count that the data cannot hold allocates only what the
// data can hold; records beyond the storage are dropped.
TEST(ChannelObserverStorage, SizedByWhatTheDataCanHold) {
  // 2^50 samples are declared, but the data states it can hold only 4, so four slots are
  // allocated.
  Fixture fixture(kU_LE, 8, uint64_t{1} << 50);
  fixture.data.max_samples = 4;
  ChannelObserver<uint64_t> observer(fixture.data, *fixture.group,
                                     fixture.channel);
  EXPECT_EQ(observer.NofSlots(), 4U);
  // Six records: the fifth and sixth are dropped, and sample 4 lies beyond storage.
  fixture.Read({{1}, {2}, {3}, {4}, {5}, {6}});
  EXPECT_EQ(observer.NofSamples(), 4U);
  uint64_t value = 0;
  EXPECT_TRUE(observer.SampleUnsigned(3, value, 0));
  EXPECT_EQ(value, 4U);
  EXPECT_FALSE(observer.SampleUnsigned(4, value, 0));

  // An array channel in the same group takes 4 samples x (2 x 3) elements = 24 slots.
  PlacedChannel array_channel(fixture.group);
  array_channel.BitCount(8);
  array_channel.SetArray({2, 3});
  ChannelObserver<uint8_t> array_observer(fixture.data, *fixture.group,
                                          array_channel);
  EXPECT_EQ(array_observer.NofSlots(), 24U);
}

// A channel whose array was never checked against the record (the file
// failed to read whole) keeps one value per sample while its array states
// 2^40: an observer for it is refused, since nothing bounds its work per
// record; once the count is checked it reads.
TEST(ChannelObserverStorage, ArrayNotCheckedAgainstItsRecordsIsRefused) {
  Fixture fixture(kU_LE, 8, 2);
  // The array states 2^40 elements, while only one value per sample was checked against the
  // record.
  fixture.channel.SetArray({uint64_t{1} << 40});
  fixture.channel.ArrayValueCount(1);
  // The constructor throws before it registers, so the data group holds no observer afterwards.
  EXPECT_THROW(
      ChannelObserver<uint8_t>(fixture.data, *fixture.group, fixture.channel),
      std::length_error);
  EXPECT_TRUE(fixture.data.SampleObservers().empty());

  // With the dimension equal to the checked count of one, the observer is built and stores one
  // value per record.
  Fixture checked(kU_LE, 8, 2);
  checked.channel.SetArray({1});
  checked.channel.ArrayValueCount(1);
  ChannelObserver<uint8_t> observer(checked.data, *checked.group,
                                    checked.channel);
  checked.Read({{7}, {8}});
  EXPECT_EQ(observer.EngSampleValueString(0), "7");
}

// A group whose records were never checked against its channels (a
// variable-length one) may carry an array that states 2^31 values of 8
// bits: a record of 2 bytes holds none of them, and no storage is grown
// for them (it grew to the stated count per record before).
TEST(ChannelObserverStorage, ArrayBeyondItsRecordStoresNothing) {
  Fixture fixture(kU_LE, 8, 2);
  fixture.channel.SetArray({uint64_t{1} << 31});
  // Both the dimension and the count state 2^31 one-byte values, more than any 2-byte record
  // holds.
  fixture.channel.ArrayValueCount(uint64_t{1} << 31);
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  // Neither record holds the array whole, so no sample is stored and sample 0 reads false.
  fixture.Read({{7, 8}, {9, 10}});
  EXPECT_EQ(observer.NofSamples(), 0U);
  uint64_t value = 0;
  EXPECT_FALSE(observer.SampleUnsigned(0, value, 0));
}

// An array of values of no bits would give values no record bytes hold, so
// its storage is not bounded by the data: it is refused, not sized.
TEST(ChannelObserverStorage, ArrayOfValuesOfNoBitsIsRefused) {
  // Zero bits per value across 2^27 values: no record byte bounds this storage, so the constructor
  // throws std::length_error.
  Fixture fixture(kU_LE, 0, 1);
  fixture.channel.SetArray({uint64_t{1} << 27});
  EXPECT_THROW(
      ChannelObserver<uint64_t>(fixture.data, *fixture.group, fixture.channel),
      std::length_error);
  EXPECT_TRUE(fixture.data.SampleObservers().empty());
}

TEST(ChannelObserverStorage, SlotCountBeyond64BitsIsRefused) {
  // 2^40 samples x 2^30 elements = 2^70 slots, more than a 64-bit count holds, so the constructor
  // throws.
  Fixture fixture(kU_LE, 8, uint64_t{1} << 40);
  fixture.channel.SetArray({uint64_t{1} << 30});
  EXPECT_THROW(
      ChannelObserver<uint8_t>(fixture.data, *fixture.group, fixture.channel),
      std::length_error);
  EXPECT_TRUE(fixture.data.SampleObservers().empty());
}

// The observer holds the samples the read delivered, not those the group
// declares: a short read hands on no zero-filled samples.
TEST(ChannelObserverStorage, DeliveredSamplesAreWhatCount) {
  Fixture fixture(kU_LE, 8, 10);
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  // Before any record no sample is held, and the bulk read clears the vector it fills.
  EXPECT_EQ(observer.NofSamples(), 0U);
  std::vector<uint8_t> values{9, 9};
  EXPECT_TRUE(observer.EngSampleValues(values).empty());
  EXPECT_TRUE(values.empty());

  fixture.Read({{7}, {8}, {9}});
  EXPECT_EQ(observer.NofSamples(), 3U);
  // Three delivered of ten declared, so the bulk read returns three values.
  EXPECT_EQ(observer.EngSampleValues(values).size(), 3U);
  EXPECT_EQ(values, (std::vector<uint8_t>{7, 8, 9}));
  fixture.group->NofSamples(2);  // the group's count bounds it as well
  EXPECT_EQ(observer.NofSamples(), 2U);
}

TEST(ChannelObserverStorage, AttachedFromConstructionToDestruction) {
  // The default width is 8 bits with 4 declared samples.
  Fixture fixture(kU_LE);
  {
    ChannelObserver<double> observer(fixture.data, *fixture.group,
                                     fixture.channel);
    // Construction registers the observer with the data group and subscribes the group's record id
    // 1.
    EXPECT_EQ(fixture.data.SampleObservers().size(), 1U);
    EXPECT_TRUE(observer.IsAttached());
    EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{1}));
  }
  // Leaving the scope unregisters it. After the map is rebuilt no observer takes id 1, so the
  // notify answers false.
  EXPECT_TRUE(fixture.data.SampleObservers().empty());
  fixture.data.BuildObserverMap();
  EXPECT_FALSE(fixture.data.NotifySampleObservers(0, 1, {0}));

  // A channel without a group subscribes record id 0.
  PlacedChannel loose(nullptr);
  // The loose channel has no group, so record id 0 is subscribed, even though a group is passed to
  // the constructor.
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group, loose);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{0}));
}

// ---- Engineering values ----------------------------------------------------

class TestConversion : public mdf::IChannelConversion {
 public:
  explicit TestConversion(ConversionType type) : type_(type) {}

  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }
  bool IsUnitValid() const override { return false; }
  void Type(ConversionType type) override { type_ = type; }
  ConversionType Type() const override { return type_; }
  bool IsDecimalUsed() const override { return false; }
  uint8_t Decimals() const override { return 0; }

  bool ConvertLinear(double value, double& eng) const override {
    ++calls;
    return IChannelConversion::ConvertLinear(value, eng);
  }
  bool ValueToText(double, std::string& eng) const override {
    ++calls;
    eng = text;
    return answer;
  }
  bool TextToText(const std::string&, std::string& eng) const override {
    ++calls;
    eng = text;
    return answer;
  }

  // Parameter 0 is the offset and parameter 1 the factor. With (1, 2), the raw 0x1234 = 4660
  // becomes 1 + 2 x 4660 = 9321.
  void Linear(double offset, double factor) {
    SetConversionParameter(uint16_t{0}, offset);
    SetConversionParameter(uint16_t{1}, factor);
  }

  std::string text;
  bool answer = true;
  // Mutable so that the const conversion methods can count their calls.
  mutable int calls = 0;

 private:
  ConversionType type_;
};

// The expected engineering value of one conversion as a double, a uint8_t and an int32_t, with the
// valid flag all three share.
struct EngCase {
  const char* what;
  ConversionType type;
  double offset;
  double factor;
  std::string text;  // of the text conversions
  bool answer;       // of the text conversions
  double as_double;
  uint8_t as_u8;
  int32_t as_i32;
  bool valid;
};

// A 16-bit unsigned raw value of 0x1234 through each kind of conversion.
TEST(ChannelObserverEngValues, NumericChannelThroughEachConversion) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Raw 0x1234 = 4660. 1e20 x 4660 saturates to 255 and the int32 maximum. Infinity plus minus
  // infinity x 4660 is NaN, which the integers take as 0. Unconverted 4660 wraps to its low byte
  // 0x34 as u8. "12 units" gives 12 as a number but the character '1' as u8.
  const std::vector<EngCase> cases = {
      {"linear", ConversionType::Linear, 1, 2, "", true, 9321, 255, 9321, true},
      {"linear far beyond int32", ConversionType::Linear, 0, 1e20, "", true,
       4660e20, 255, std::numeric_limits<int32_t>::max(), true},
      {"linear to minus infinity", ConversionType::Linear, 0, -kInf, "", true,
       -kInf, 0, std::numeric_limits<int32_t>::min(), true},
      {"linear to NaN", ConversionType::Linear, kInf, -kInf, "", true, 0, 0, 0,
       true},
      {"algebraic is never evaluated", ConversionType::Algebraic, 0, 0, "",
       true, 0, 0, 0, false},
      {"1:1 keeps the raw value", ConversionType::NoConversion, 0, 0, "", true,
       4660, 0x34, 4660, true},
      {"bit field to text keeps the raw value", ConversionType::BitfieldToText,
       0, 0, "", true, 4660, 0x34, 4660, true},
      {"value to text reads the number", ConversionType::ValueToText, 0, 0,
       "12 units", true, 12, '1', 12, true},
      {"value to text that fails", ConversionType::ValueToText, 0, 0, "", false,
       0, 0, 0, false},
  };
  for (const EngCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture(kU_LE, 16, 1);
    TestConversion conversion(c.type);
    conversion.Linear(c.offset, c.factor);
    conversion.text = c.text;
    conversion.answer = c.answer;
    fixture.channel.conversion = &conversion;
    ChannelObserver<uint16_t> observer(fixture.data, *fixture.group,
                                       fixture.channel);
    fixture.Read({{0x34, 0x12}});

    // Outputs start at values the getters must overwrite.
    double as_double = -1;
    EXPECT_EQ(observer.EngSampleValue(0, as_double), c.valid);
    if (std::isnan(as_double)) {
      EXPECT_EQ(c.as_double, 0);  // a NaN row: only the integers compare
    } else {
      EXPECT_DOUBLE_EQ(as_double, c.as_double);
    }
    uint8_t as_u8 = 1;
    EXPECT_EQ(observer.EngSampleValue(0, as_u8), c.valid);
    EXPECT_EQ(as_u8, c.as_u8);
    int32_t as_i32 = 1;
    EXPECT_EQ(observer.EngSampleValue(0, as_i32), c.valid);
    EXPECT_EQ(as_i32, c.as_i32);
  }
}

TEST(ChannelObserverEngValues, InvalidRawValueSkipsTheConversion) {
  Fixture fixture(kU_LE, 8, 1);
  fixture.UseInvalidBits(1);
  TestConversion conversion(ConversionType::Linear);
  conversion.Linear(100, 1);
  fixture.channel.conversion = &conversion;
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  // One data byte, so the second byte, 1, sets the invalidation bit of the value 5.
  fixture.Read({{5, 1}});
  double value = -1;
  EXPECT_FALSE(observer.EngSampleValue(0, value));
  EXPECT_EQ(value, 0.0);
  std::string text = "x";
  EXPECT_FALSE(observer.EngSampleValueText(0, text, 0));
  EXPECT_EQ(text, "");
  // The offset 100 would have given 105, and no conversion method was called at all.
  EXPECT_EQ(conversion.calls, 0);
  // The raw value is still there.
  EXPECT_FALSE(observer.SampleValue(0, value));
  EXPECT_EQ(value, 5.0);
}

// An identifier read as a 32-bit number, signed and unsigned, by the
// converter's bulk read.
TEST(ChannelObserverEngValues, BulkValuesIntoEveryTargetType) {
  // 0x80000123 is 2147483939 unsigned. As int32 it wraps to 2147483939 - 2^32 = -2147483357, and
  // uint8 keeps the low byte 0x23, or 0xFF from 0x7FF. Integer targets wrap here, while the double
  // keeps the unsigned value.
  Fixture fixture(kU_LE, 32, 2);
  ChannelObserver<uint32_t> observer(fixture.data, *fixture.group,
                                     fixture.channel);
  fixture.Read({BytesOf<uint32_t>(0x80000123), BytesOf<uint32_t>(0x7FF)});

  std::vector<uint32_t> unsigned_ids;
  EXPECT_EQ(observer.EngSampleValues(unsigned_ids),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(unsigned_ids, (std::vector<uint32_t>{0x80000123, 0x7FF}));
  std::vector<int32_t> signed_ids;
  observer.EngSampleValues(signed_ids);
  EXPECT_EQ(signed_ids, (std::vector<int32_t>{-2147483357, 0x7FF}));
  std::vector<uint8_t> low_bytes;
  observer.EngSampleValues(low_bytes);
  EXPECT_EQ(low_bytes, (std::vector<uint8_t>{0x23, 0xFF}));
  std::vector<double> doubles;
  observer.EngSampleValues(doubles);
  EXPECT_EQ(doubles, (std::vector<double>{2147483939.0, 2047.0}));
}

TEST(ChannelObserverEngValues, RawValueConversions) {
  // The unsigned 2^63 is not read as a negative number.
  Fixture big(kU_LE, 64, 1);
  ChannelObserver<uint64_t> big_observer(big.data, *big.group, big.channel);
  big.Read({BytesOf(uint64_t{1} << 63)});
  double as_double = 0;
  EXPECT_TRUE(big_observer.SampleValue(0, as_double));
  EXPECT_EQ(as_double, 9223372036854775808.0);

  // Floats truncate toward zero and saturate.
  Fixture floats(kF_LE, 64, 3);
  ChannelObserver<double> float_observer(floats.data, *floats.group,
                                         floats.channel);
  // 2.9 gives 2. -1e300 gives the int32 minimum, 0 as uint8 and minus infinity as float. NaN gives
  // 0.
  floats.Read({BytesOf(2.9), BytesOf(-1e300),
               BytesOf(std::numeric_limits<double>::quiet_NaN())});
  int32_t as_i32 = 0;
  EXPECT_TRUE(float_observer.SampleValue(0, as_i32));
  EXPECT_EQ(as_i32, 2);
  EXPECT_TRUE(float_observer.SampleValue(1, as_i32));
  EXPECT_EQ(as_i32, std::numeric_limits<int32_t>::min());
  uint8_t as_u8 = 1;
  EXPECT_TRUE(float_observer.SampleValue(1, as_u8));
  EXPECT_EQ(as_u8, 0);
  float as_float = 0;
  EXPECT_TRUE(float_observer.SampleValue(1, as_float));
  EXPECT_EQ(as_float, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(float_observer.SampleValue(2, as_i32));
  EXPECT_EQ(as_i32, 0);

  // Byte arrays give their first byte; an empty one 0 with its flag.
  Fixture bytes(kBytes, 16, 2);
  ChannelObserver<Bytes> bytes_observer(bytes.data, *bytes.group,
                                        bytes.channel);
  bytes.Read({{0xAB, 0xCD}, {0x01}});  // the second record is too short
  EXPECT_TRUE(bytes_observer.EngSampleValue(0, as_double));
  EXPECT_EQ(as_double, 0xAB);
  // Sixteen bits need two bytes and the second record has one, so sample 1 is invalid and gives 0.
  EXPECT_FALSE(bytes_observer.EngSampleValue(1, as_double));
  EXPECT_EQ(as_double, 0);

  // A data type the model does not know gives false and 0 everywhere.
  Fixture unknown(kUnknown, 8, 1);
  ChannelObserver<uint8_t> unknown_observer(unknown.data, *unknown.group,
                                            unknown.channel);
  unknown.Read({{7}});
  // The output is preset to 3 so that the reset to 0 shows.
  as_double = 3;
  EXPECT_FALSE(unknown_observer.SampleValue(0, as_double));
  EXPECT_EQ(as_double, 0);
  as_double = 3;
  EXPECT_FALSE(unknown_observer.EngSampleValue(0, as_double));
  EXPECT_EQ(as_double, 0);
  std::vector<double> values;
  // The bulk read still gives one entry per sample: a false flag and 0.
  EXPECT_EQ(unknown_observer.EngSampleValues(values),
            (std::vector<bool>{false}));
  EXPECT_EQ(values, (std::vector<double>{0}));
  std::string text = "x";
  EXPECT_FALSE(unknown_observer.SampleValueText(0, text, 0));
  EXPECT_EQ(text, "");
}

TEST(ChannelObserverEngValues, TextChannels) {
  struct Case {
    const char* what;
    TestConversion* conversion;
    double as_double;
    uint32_t as_u32;
    uint8_t as_u8;
    std::string eng_text;
  };
  // Text to text answers " 7 8" whatever its input. The other two keep the class defaults of an
  // empty text and a true answer.
  TestConversion text_to_text(ConversionType::TextToText);
  text_to_text.text = " 7 8";
  TestConversion text_to_value(ConversionType::TextToValue);
  TestConversion value_to_text(ConversionType::ValueToText);
  // From " 42", the numbers are 42 and the u8 is the character '4'. The text-to-text result " 7 8"
  // gives 7. The other two give 0 and an empty text, yet a true flag.
  const std::vector<Case> cases = {
      {"no conversion", nullptr, 42, 42, '4', " 42"},
      {"text to text: the whole text", &text_to_text, 7, 7, '7', " 7 8"},
      {"text to value has no text", &text_to_value, 0, 0, 0, ""},
      {"value to text has no text", &value_to_text, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture(kUtf8, 32, 1);
    fixture.channel.conversion = c.conversion;
    ChannelObserver<std::string> observer(fixture.data, *fixture.group,
                                          fixture.channel);
    fixture.Read({BytesOf(std::string(" 42"))});
    double as_double = -1;
    EXPECT_TRUE(observer.EngSampleValue(0, as_double));
    EXPECT_EQ(as_double, c.as_double);
    uint32_t as_u32 = 1;
    EXPECT_TRUE(observer.EngSampleValue(0, as_u32));
    EXPECT_EQ(as_u32, c.as_u32);
    uint8_t as_u8 = 1;
    EXPECT_TRUE(observer.EngSampleValue(0, as_u8));
    EXPECT_EQ(as_u8, c.as_u8);
    std::string text;
    EXPECT_TRUE(observer.EngSampleValueText(0, text, 0));
    EXPECT_EQ(text, c.eng_text);
  }
}

// ---- Texts -----------------------------------------------------------------

TEST(ChannelObserverTexts, RawValueTextByDataType) {
  Fixture floats(kF_LE, 64, 3);
  ChannelObserver<double> float_observer(floats.data, *floats.group,
                                         floats.channel);
  // 3.0 is written as "3", with no trailing zeros.
  floats.Read({BytesOf(1.5), BytesOf(3.0), BytesOf(1.23456)});
  std::string text;
  EXPECT_TRUE(float_observer.SampleValueText(0, text, 0));
  EXPECT_EQ(text, "1.5");
  EXPECT_TRUE(float_observer.SampleValueText(1, text, 0));
  EXPECT_EQ(text, "3");
  // Decimals set after the read still apply to the next text, so 1.23456 gives "1.23".
  floats.channel.Decimals(2);
  EXPECT_TRUE(float_observer.SampleValueText(2, text, 0));
  EXPECT_EQ(text, "1.23");
  // Beyond the stored values: the text of 0, invalid.
  EXPECT_FALSE(float_observer.SampleValueText(3, text, 0));
  EXPECT_EQ(text, "0");

  Fixture signed_fixture(kS_LE, 8, 1);
  ChannelObserver<int8_t> signed_observer(
      signed_fixture.data, *signed_fixture.group, signed_fixture.channel);
  // 0xF4 as a signed byte is -12, and SampleValueText writes it as a number, not as the character
  // that SampleText gives an 8-bit value.
  signed_fixture.Read({{0xF4}});
  EXPECT_TRUE(signed_observer.SampleValueText(0, text, 0));
  EXPECT_EQ(text, "-12");
  Bytes bytes{1};
  // A numeric channel has no byte array: the getter answers false and empties its output.
  EXPECT_FALSE(signed_observer.SampleByteArray(0, bytes, 0));
  EXPECT_TRUE(bytes.empty());
}

TEST(ChannelObserverTexts, EngineeringTextThroughTheConversion) {
  Fixture fixture(kU_LE, 8, 1);
  TestConversion conversion(ConversionType::Linear);
  // 0.5 + 2 x 3 = 6.5, in both the text getter and the string getter.
  conversion.Linear(0.5, 2);
  fixture.channel.conversion = &conversion;
  ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                    fixture.channel);
  fixture.Read({{3}});
  std::string text;
  EXPECT_TRUE(observer.EngSampleValueText(0, text, 0));
  EXPECT_EQ(text, "6.5");
  EXPECT_EQ(observer.EngSampleValueString(0), "6.5");
}

// ---- Read flags ------------------------------------------------------------

// One sample as an observer answers it: the raw value's text, its valid
// flag and whether it was read.
struct Answer {
  // The raw value's text as SampleValueText writes it, compared together with both flags.
  std::string text;
  bool valid;
  bool read;
  bool operator==(const Answer& other) const {
    return text == other.text && valid == other.valid && read == other.read;
  }
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "'" << answer.text << "' valid " << answer.valid << " read "
             << answer.read;
}

// Collects the text, valid flag and read flag of samples 0 to nof_samples - 1 at one array index.
// It also asks beyond the delivered samples, to check what unread slots answer.
std::vector<Answer> AnswersOf(const IChannelObserver& observer,
                              uint64_t nof_samples, uint64_t array_index = 0) {
  std::vector<Answer> answers;
  for (uint64_t sample = 0; sample < nof_samples; ++sample) {
    Answer answer;
    answer.valid = observer.SampleValueText(sample, answer.text, array_index);
    answer.read = observer.IsSampleRead(sample, array_index);
    answers.push_back(answer);
  }
  return answers;
}

// A value its record marks invalid was read: its valid flag is false, its
// read flag true and the getters give it as the record holds it. A value
// the record does not hold, or a slot no record reached, is not read. Each
// way an observer stores values: fields read straight from the record,
// arrays, texts and byte arrays through the channel's reader, byte arrays
// kept flat, offsets of variable-length values, virtual values.
TEST(ChannelObserverReadFlags, MarkedInvalidIsToldFromNotRead) {
  {
    SCOPED_TRACE("a number read straight from the record");
    Fixture fixture(kU_LE, 16, 4);
    fixture.UseInvalidBits(2);
    ChannelObserver<uint16_t> observer(fixture.data, *fixture.group,
                                       fixture.channel);
    // Two data bytes, then the invalidation byte. {20, 1, 1} is 1 x 256 + 20 = 276, marked
    // invalid. {30} is too short for the field, and samples 3 and 4 never arrive.
    fixture.Read({{10, 0, 0}, {20, 1, 1}, {30}});
    EXPECT_EQ(AnswersOf(observer, 5),
              (std::vector<Answer>{{"10", true, true},
                                   {"276", false, true},
                                   {"0", false, false},
                                   {"0", false, false},
                                   {"0", false, false}}));
  }
  {
    SCOPED_TRACE("array elements");
    Fixture fixture(kU_LE, 8, 2);
    fixture.channel.SetArray({2});
    fixture.UseInvalidBits(2);
    ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                      fixture.channel);
    // Bit 1 of 0b10 marks element 1 of sample 0 invalid. The one-byte second record holds neither
    // element whole, so even element 0 of sample 1 is not read.
    fixture.Read({{7, 8, 0b10}, {9}});
    EXPECT_EQ(AnswersOf(observer, 2, 0),
              (std::vector<Answer>{{"7", true, true}, {"0", false, false}}));
    EXPECT_EQ(AnswersOf(observer, 2, 1),
              (std::vector<Answer>{{"8", false, true}, {"0", false, false}}));
  }
  {
    SCOPED_TRACE("texts");
    Fixture fixture(kUtf8, 32, 3);
    fixture.UseInvalidBits(4);
    ChannelObserver<std::string> observer(fixture.data, *fixture.group,
                                          fixture.channel);
    // Four text bytes, then the invalidation byte. The zero bytes after "ok" do not appear in the
    // text, and the empty third record is not read.
    fixture.Read({{'o', 'k', 0, 0, 0}, {'n', 'o', 0, 0, 1}, {}});
    EXPECT_EQ(
        AnswersOf(observer, 3),
        (std::vector<Answer>{
            {"ok", true, true}, {"no", false, true}, {"", false, false}}));
  }
  {
    SCOPED_TRACE("byte arrays kept flat");
    Fixture fixture(kBytes, 16, 3);
    fixture.UseInvalidBits(2);
    ChannelObserver<Bytes> observer(fixture.data, *fixture.group,
                                    fixture.channel);
    // Invalidation byte 1 marks the first array invalid, yet SampleByteArray still gives its
    // bytes. The one-byte third record is too short for 16 bits.
    fixture.Read({{0x0A, 0xFF, 1}, {0x01, 0x02, 0}, {0x05}});
    EXPECT_EQ(
        AnswersOf(observer, 3),
        (std::vector<Answer>{
            {"0AFF", false, true}, {"0102", true, true}, {"", false, false}}));
    Bytes bytes;
    EXPECT_FALSE(observer.SampleByteArray(0, bytes, 0));
    EXPECT_EQ(bytes, (Bytes{0x0A, 0xFF}));
  }
  {
    SCOPED_TRACE("offsets of variable-length values");
    Fixture fixture(kUtf8, 64, 2);
    fixture.channel.Type(ChannelType::VariableLength);
    ChannelObserver<std::string> observer(fixture.data, *fixture.group,
                                          fixture.channel);
    observer.SetReadVlsdData(false);
    // The three-byte second record cannot hold a 64-bit offset, so sample 1 is not read.
    fixture.Read({BytesOf<uint64_t>(12), {1, 2, 3}});
    EXPECT_TRUE(observer.IsSampleRead(0));
    EXPECT_FALSE(observer.IsSampleRead(1));
  }
  {
    SCOPED_TRACE("virtual values");
    Fixture fixture(kU_LE, 0, 2);
    fixture.channel.Type(ChannelType::VirtualData);
    ChannelObserver<uint32_t> observer(fixture.data, *fixture.group,
                                       fixture.channel);
    // One record: sample 0 holds the index 0 and is read, and sample 1 was never delivered.
    fixture.Read({{}});
    EXPECT_EQ(AnswersOf(observer, 2),
              (std::vector<Answer>{{"0", true, true}, {"0", false, false}}));
  }
}

// The values as their records hold them, in one pass: a value marked
// invalid goes through the conversion as well; one that was not read gives
// no value. The valid flags and EngSampleValues stay as they are.
TEST(ChannelObserverReadFlags, ValuesAsReadGoThroughTheConversion) {
  struct Case {
    const char* what;
    ConversionType type;  // NoConversion here: no conversion at all
    std::vector<double> as_read;
    std::vector<bool> read;
    std::vector<double> eng;
    std::vector<bool> valid;
  };
  // Raw 5 is valid, raw 6 invalid and the third record empty, with an offset of 100. As read, 6
  // converts to 106, while the engineering values give 0 for it. Algebraic gives nothing either
  // way.
  const std::vector<Case> cases = {
      {"no conversion",
       ConversionType::NoConversion,
       {5, 6, 0},
       {true, true, false},
       {5, 6, 0},
       {true, false, false}},
      {"linear",
       ConversionType::Linear,
       {105, 106, 0},
       {true, true, false},
       {105, 0, 0},
       {true, false, false}},
      {"a conversion that gives no value",
       ConversionType::Algebraic,
       {0, 0, 0},
       {false, false, false},
       {0, 0, 0},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture(kU_LE, 8, 3);
    fixture.UseInvalidBits(1);
    TestConversion conversion(c.type);
    conversion.Linear(100, 1);
    // NoConversion rows attach no conversion at all.
    if (c.type != ConversionType::NoConversion) {
      fixture.channel.conversion = &conversion;
    }
    ChannelObserver<uint8_t> observer(fixture.data, *fixture.group,
                                      fixture.channel);
    fixture.Read({{5, 0}, {6, 1}, {}});
    std::vector<double> values;
    EXPECT_EQ(observer.EngSampleValuesAsRead(values), c.read);
    EXPECT_EQ(values, c.as_read);
    EXPECT_EQ(observer.EngSampleValues(values), c.valid);
    EXPECT_EQ(values, c.eng);
  }
}

// The MDF 4 channel's own readers: values in signal data and a
// maximum-length field whose length channel gives more than it holds.
TEST(ChannelObserverReadFlags, SignalDataAndLengthsAMdf4ChannelCannotRead) {
  namespace ci = mdf::test::channel_image;
  using mdf::detail::Cg4Block;
  using mdf::detail::Cn4Block;
  FakeDataGroup data;  // bounds the storage only
  {
    SCOPED_TRACE("signal data");
    // Signal data "ab", "c"; each record holds an offset and, behind its 8
    // data bytes, the invalidation byte.
    ci::Image image;
    // Each record holds an 8-byte offset into the signal data, where the values "ab" and "c" lie
    // at offsets 0 and 6.
    const int64_t sd =
        image.Add(ci::SdBlock({2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 'c'}));
    ci::CnLayout layout;
    layout.type = 1;
    layout.data_type = 10;
    layout.bit_count = 64;
    layout.flags = mdf::CnFlag::InvalidValid;
    layout.links[5] = sd;
    const int64_t position = image.Add(ci::CnBlock(layout));
    std::stringbuf buffer(image.Str(), mdf::test::kInOut);
    Cg4Block group;
    group.NofDataBytes(8);
    group.NofInvalidBytes(1);
    group.NofSamples(4);
    // The channel is read from the image at its position under the group, then loads its signal
    // data from the same buffer before the observer is made.
    const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position, &group);
    channel->LoadSignalData(buffer);
    ChannelObserver<Bytes> observer(data, group, *channel);
    // A record: the 64-bit offset, then the invalidation byte that the group's 8 data bytes place
    // after it.
    const auto record = [](uint64_t offset, uint8_t invalid) {
      Bytes bytes = BytesOf(offset);
      bytes.push_back(invalid);
      return bytes;
    };
    // OnSample is called directly, so the data group's map plays no part here.
    observer.OnSample(0, 0, record(0, 1));    // "ab", marked invalid
    observer.OnSample(1, 0, record(6, 0));    // "c"
    observer.OnSample(2, 0, record(100, 0));  // outside the signal data
    observer.OnSample(3, 0, record(7, 1));    // its length runs past them
    // Values come out as hex, so "6162" is "ab" and "63" is "c". An offset the channel's reader
    // cannot resolve leaves its sample unread.
    EXPECT_EQ(AnswersOf(observer, 4),
              (std::vector<Answer>{{"6162", false, true},
                                   {"63", true, true},
                                   {"", false, false},
                                   {"", false, false}}));
  }
  {
    SCOPED_TRACE("a maximum-length field");
    Cg4Block group;
    // Five data bytes: four for the field and one for its length at byte 4. The invalidation byte
    // is the sixth.
    group.NofDataBytes(5);
    group.NofInvalidBytes(1);
    group.NofSamples(3);
    auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
    channel->Type(ChannelType::MaxLength);
    channel->DataType(kBytes);
    channel->BitCount(32);
    channel->Flags(mdf::CnFlag::InvalidValid);
    auto* length = dynamic_cast<Cn4Block*>(group.CreateChannel());
    length->DataType(kU_LE);
    length->BitCount(8);
    length->ByteOffset(4);
    // The referenced channel gives the field's length in bytes. A length of 5 exceeds the 4 bytes
    // of 32 bits, so that sample is not read.
    channel->ReferencedChannel(length);
    ChannelObserver<Bytes> observer(data, group, *channel);
    observer.OnSample(0, 0, {1, 2, 3, 4, 2, 1});  // 2 bytes, marked invalid
    observer.OnSample(1, 0, {1, 2, 3, 4, 4, 0});
    observer.OnSample(2, 0, {1, 2, 3, 4, 5, 0});  // 5 of 4 bytes
    EXPECT_EQ(AnswersOf(observer, 3),
              (std::vector<Answer>{{"0102", false, true},
                                   {"01020304", true, true},
                                   {"", false, false}}));
  }
}

}  // namespace

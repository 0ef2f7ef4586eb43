// The channel observers read fixed numeric fields and byte arrays straight
// from each record, and answer the values of all samples in one pass. Both
// must give exactly what the channel's own value reader and the per-sample
// getters give, for every field layout, record length and valid flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/fake_datagroup.h"

namespace {

using mdf::ChannelDataType;
using mdf::detail::ChannelObserver;
using mdf::test::FakeChannelGroup;
using mdf::test::FakeDataGroup;
using mdf::test::PlacedChannel;
using Bytes = std::vector<uint8_t>;

struct Layout {
  const char* what;
  ChannelDataType type;
  uint32_t bits;
  uint32_t byte_offset;
  uint16_t bit_offset;
  bool invalid_bits;  // an invalidation bit after 12 data bytes
};

// Records of 13 bytes (12 data bytes and the invalidation byte) with
// varied patterns, the invalidation bit set in some, and shorter records
// that cut fields off.
std::vector<Bytes> Records() {
  std::vector<Bytes> records;
  const uint8_t seeds[] = {0x00, 0xFF, 0x5A, 0x81, 0x7F, 0x80, 0x13};
  for (const uint8_t seed : seeds) {
    Bytes record(13);
    for (size_t i = 0; i < 12; ++i) {
      record[i] = static_cast<uint8_t>(seed * 37 + i * (seed | 1));
    }
    record[12] = static_cast<uint8_t>(seed & 0x01);  // invalidation bit 0
    records.push_back(record);
  }
  records.push_back(Bytes(13, 0xFF));
  records.push_back(Bytes(5, 0x42));
  records.push_back(Bytes());
  return records;
}

struct ObservedChannel {
  explicit ObservedChannel(const Layout& layout, uint64_t nof_samples)
      : group(data.AddGroup(1, nof_samples)), channel(group) {
    channel.DataType(layout.type);
    channel.BitCount(layout.bits);
    channel.ByteOffset(layout.byte_offset);
    channel.BitOffset(layout.bit_offset);
    if (layout.invalid_bits) {
      group->data_bytes = 12;
      channel.Flags(mdf::CnFlag::InvalidValid);
    }
  }
  void Read(const std::vector<Bytes>& records) {
    data.BuildObserverMap();
    uint64_t sample = 0;
    for (const Bytes& record : records) {
      EXPECT_TRUE(data.NotifySampleObservers(sample++, 1, record));
    }
  }
  FakeDataGroup data;
  FakeChannelGroup* group;
  PlacedChannel channel;
};

// Equal values; a NaN equals a NaN.
template <typename T>
bool Same(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
  } else {
    return a == b;
  }
}

// Observes `layout` with ChannelObserver<T>; every sample must equal the
// channel reader's value and flag for its record, and the one-pass values in
// every target type must equal the per-sample ones.
template <typename T>
void CheckLayout(const Layout& layout) {
  SCOPED_TRACE(layout.what);
  const std::vector<Bytes> records = Records();
  ObservedChannel setup(layout, records.size());
  ChannelObserver<T> observer(setup.data, *setup.group, setup.channel);
  setup.Read(records);
  ASSERT_EQ(observer.NofSamples(), records.size());

  for (uint64_t sample = 0; sample < records.size(); ++sample) {
    SCOPED_TRACE(sample);
    T expected{};
    const bool expected_valid =
        setup.channel.ChannelValue(records[sample], expected, 0);
    T value{};
    EXPECT_EQ(observer.SampleValue(sample, value, 0), expected_valid);
    EXPECT_TRUE(Same(value, expected)) << +value << " " << +expected;
  }

  const auto check_bulk = [&](auto target) {
    using V = decltype(target);
    std::vector<V> values;
    const std::vector<bool> valid = observer.EngSampleValues(values);
    ASSERT_EQ(values.size(), records.size());
    for (uint64_t sample = 0; sample < records.size(); ++sample) {
      V one{};
      EXPECT_EQ(valid[sample], observer.SampleValue(sample, one, 0));
      EXPECT_TRUE(Same(values[sample], one))
          << "sample " << sample << ": " << +values[sample] << " " << +one;
    }
  };
  check_bulk(uint8_t{});
  check_bulk(int32_t{});
  check_bulk(uint64_t{});
  check_bulk(double{});
}

constexpr auto kU_LE = ChannelDataType::UnsignedIntegerLe;
constexpr auto kU_BE = ChannelDataType::UnsignedIntegerBe;
constexpr auto kS_LE = ChannelDataType::SignedIntegerLe;
constexpr auto kS_BE = ChannelDataType::SignedIntegerBe;
constexpr auto kF_LE = ChannelDataType::FloatLe;
constexpr auto kF_BE = ChannelDataType::FloatBe;

TEST(ChannelObserverReader, NumbersMatchTheChannelReader) {
  const Layout unsigned_layouts[] = {
      {"whole byte", kU_LE, 8, 0, 0, false},
      {"bit inside a byte", kU_LE, 1, 4, 7, false},
      {"nibble in the high half", kU_BE, 4, 5, 4, false},
      {"field across two bytes", kU_LE, 4, 2, 6, true},
      {"big-endian across bytes", kU_BE, 12, 1, 5, false},
      {"29 bits little-endian", kU_LE, 29, 1, 0, true},
      {"29 bits big-endian", kU_BE, 29, 1, 3, false},
      {"64 bits spanning nine bytes", kU_LE, 64, 1, 4, false},
      {"field past every record", kU_LE, 8, 20, 0, false},
  };
  for (const Layout& layout : unsigned_layouts) {
    CheckLayout<uint8_t>(layout);
    CheckLayout<uint32_t>(layout);
    CheckLayout<uint64_t>(layout);
  }
  const Layout signed_layouts[] = {
      {"signed byte", kS_LE, 8, 3, 0, true},
      {"signed 12 bits", kS_LE, 12, 2, 2, false},
      {"signed big-endian 16 bits", kS_BE, 16, 4, 0, false},
  };
  for (const Layout& layout : signed_layouts) {
    CheckLayout<int8_t>(layout);
    CheckLayout<int32_t>(layout);
    CheckLayout<int64_t>(layout);
  }
  const Layout float_layouts[] = {
      {"double", kF_LE, 64, 0, 0, false},
      {"double at an odd byte", kF_LE, 64, 3, 0, true},
      {"double big-endian", kF_BE, 64, 2, 0, false},
      {"double shifted by bits", kF_LE, 64, 1, 3, false},
      {"float", kF_LE, 32, 4, 0, false},
      {"half float", kF_BE, 16, 6, 0, false},
  };
  for (const Layout& layout : float_layouts) {
    CheckLayout<double>(layout);
    CheckLayout<float>(layout);
    CheckLayout<int32_t>(layout);  // saturating, through the channel reader
  }
}

// Byte arrays: every getter answers the bytes and flag the channel reader
// gives, whether the field lies inside the records (kept flat) or not.
TEST(ChannelObserverReader, ByteArraysMatchTheChannelReader) {
  const Layout layouts[] = {
      {"eight bytes", ChannelDataType::ByteArray, 64, 2, 0, false},
      {"with invalidation bits", ChannelDataType::ByteArray, 24, 9, 0, true},
      {"whole data bytes", ChannelDataType::ByteArray, 96, 0, 0, false},
      {"field past the first record", ChannelDataType::ByteArray, 64, 8, 0,
       false},
      {"field past every record", ChannelDataType::ByteArray, 16, 40, 0, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::vector<Bytes> records = Records();
    ObservedChannel setup(layout, records.size());
    ChannelObserver<Bytes> observer(setup.data, *setup.group, setup.channel);
    setup.Read(records);
    ASSERT_EQ(observer.NofSamples(), records.size());
    for (uint64_t sample = 0; sample < records.size(); ++sample) {
      SCOPED_TRACE(sample);
      Bytes expected;
      const bool expected_valid =
          setup.channel.ChannelValue(records[sample], expected, 0);
      Bytes bytes{0x99};
      EXPECT_EQ(observer.SampleBytes(sample, bytes), expected_valid);
      EXPECT_EQ(bytes, expected);
      Bytes array;
      EXPECT_EQ(observer.SampleByteArray(sample, array, 0), expected_valid);
      EXPECT_EQ(array, expected);
      std::string hex;
      std::string expected_hex;
      for (const uint8_t byte : expected) {
        static const char kDigits[] = "0123456789ABCDEF";
        expected_hex += kDigits[byte >> 4];
        expected_hex += kDigits[byte & 0x0F];
      }
      EXPECT_EQ(observer.SampleText(sample, hex, 0), expected_valid);
      EXPECT_EQ(hex, expected_hex);
    }
  }
}

}  // namespace

// Time values and the 13-byte MDF 4 time stamp: how each kind of value is
// stored, the display text, the property rows and the bytes on file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "block_builder.h"
#include "mdf/itimestamp.h"
#include "mdf/mdfhelper.h"
#include "pinned_zone.h"
#include "mdf4/mdf4timestamp.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

using test::PinnedZone;

// Each time constant below is a whole number of seconds since the Unix epoch multiplied by this
// factor, which still fits well inside 64 bits.
constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;
// 2021-06-01 10:00:00 UTC.
constexpr uint64_t kSummerNs = 1'622'541'600ULL * kNsPerSecond;
// 2021-01-15 08:30:00 UTC.
constexpr uint64_t kWinterNs = 1'610'699'400ULL * kNsPerSecond;

// An ITimestamp of a class the time stamp does not know.
class OtherTimestamp : public ITimestamp {
 public:
  // The values are chosen to differ from what the tests set before, so a test can tell which
  // fields SetTime copied before it raised. Afterwards only the 77 appears; the offsets of 5 never
  // do.
  [[nodiscard]] uint64_t TimeNs() const override { return 77; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return 5; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 5; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return 77; }
};

// Both kinds report the stored count as the UTC time unchanged. The zoned kind only carries its
// two offsets beside the count.
TEST(TimestampTest, ValueClasses) {
  const UtcTimestamp utc(kSummerNs);
  EXPECT_EQ(utc.TimeNs(), kSummerNs);
  EXPECT_EQ(utc.UtcTimeNs(), kSummerNs);
  EXPECT_EQ(utc.TzOffsetMin(), 0);
  EXPECT_EQ(utc.DstOffsetMin(), 0);

  const TimezoneTimestamp zoned(kSummerNs, -300, 60);
  EXPECT_EQ(zoned.TimeNs(), kSummerNs);
  EXPECT_EQ(zoned.UtcTimeNs(), kSummerNs);
  EXPECT_EQ(zoned.TzOffsetMin(), -300);
  EXPECT_EQ(zoned.DstOffsetMin(), 60);
}

// A LocalTimestamp reads its offsets from the system zone pinned for the case. For the fixed zone
// five hours west, UTC is local plus 18000 s. For the all-year daylight case, the 5 h standard
// offset less 1 h DST leaves 4 h.
TEST(TimestampTest, LocalTimestampTakesTheSystemZone) {
  // Zones whose offsets do not depend on the day the test runs: one five
  // hours west of UTC, one 5:30 east, and one on daylight saving all year.
  struct Case {
    const char* zone;
    int16_t tz;
    int16_t dst;
    int64_t utc_minus_local_s;
  };
  const Case cases[] = {
      {"<-05>5", -300, 0, 5 * 3600},
      {"<+0530>-5:30", 330, 0, -(5 * 3600 + 1800)},
      {"EST5EDT,J1/0,J365/25", -300, 60, 4 * 3600},
  };
  for (const auto& c : cases) {
    const PinnedZone zone(c.zone);
    const LocalTimestamp local(kSummerNs);
    EXPECT_EQ(local.TimeNs(), kSummerNs) << c.zone;
    EXPECT_EQ(local.TzOffsetMin(), c.tz) << c.zone;
    EXPECT_EQ(local.DstOffsetMin(), c.dst) << c.zone;
    // The unsigned difference is cast back to signed so the +5:30 case compares as -19800 s
    // instead of a wrapped huge value.
    EXPECT_EQ(static_cast<int64_t>(local.UtcTimeNs() - kSummerNs),
              c.utc_minus_local_s * static_cast<int64_t>(kNsPerSecond))
        << c.zone;
  }
}

// The local-to-UTC conversion clamps instead of wrapping. 1000 ns minus 19800 s would fall below
// zero and gives 0. Max-5 plus 18000 s would pass the top and gives the maximum.
TEST(TimestampTest, LocalToUtcStaysInRange) {
  {
    const PinnedZone zone("<+0530>-5:30");
    EXPECT_EQ(LocalTimestamp(1000).UtcTimeNs(), 0u);
  }
  const PinnedZone zone("<-05>5");
  EXPECT_EQ(
      LocalTimestamp(std::numeric_limits<uint64_t>::max() - 5).UtcTimeNs(),
      std::numeric_limits<uint64_t>::max());
}

// Flags 0, 1 and 2 go with UTC, local and zoned values. In the text, the wall time is the count
// shifted by zone plus DST minutes, so 10:00 with +60 and +60 shows 12:00. The GMT label keeps
// whole hours only, so 90 minutes reads GMT+1 yet still moves 08:30 to 10:00. With +60 and -60 the
// shifts cancel, and a non-positive DST reads "no DST".
TEST(TimestampTest, SetTimeByKindAndText) {
  const PinnedZone zone("<-05>5");
  struct Case {
    const char* name;
    std::unique_ptr<ITimestamp> value;
    uint64_t time;
    int16_t tz;
    int16_t dst;
    uint8_t flags;
    MdfTimeType type;
    std::string text;
  };
  Case cases[] = {
      {"utc", std::make_unique<UtcTimestamp>(kSummerNs + 500), kSummerNs + 500,
       0, 0, 0, MdfTimeType::UtcTime, "2021-06-01 10:00:00 + 500 ns"},
      // A local time keeps its count; the zone's offsets are not stored.
      {"local", std::make_unique<LocalTimestamp>(kSummerNs), kSummerNs, 0, 0, 1,
       MdfTimeType::LocalTime, "2021-06-01 10:00:00 + 0 ns [Local]"},
      {"summer +1 with DST",
       std::make_unique<TimezoneTimestamp>(kSummerNs + 500, 60, 60),
       kSummerNs + 500, 60, 60, 2, MdfTimeType::TimezoneTime,
       "2021-06-01 12:00:00 + 500 ns[GMT+1, DST+1h]"},
      {"zero offsets", std::make_unique<TimezoneTimestamp>(kWinterNs, 0, 0),
       kWinterNs, 0, 0, 2, MdfTimeType::TimezoneTime,
       "2021-01-15 08:30:00 + 0 ns[GMT+0, no DST]"},
      {"west", std::make_unique<TimezoneTimestamp>(kWinterNs + 5, -300, 0),
       kWinterNs + 5, -300, 0, 2, MdfTimeType::TimezoneTime,
       "2021-01-15 03:30:00 + 5 ns[GMT-5, no DST]"},
      {"+5:30", std::make_unique<TimezoneTimestamp>(kWinterNs, 330, 0),
       kWinterNs, 330, 0, 2, MdfTimeType::TimezoneTime,
       "2021-01-15 14:00:00 + 0 ns[GMT+5, no DST]"},
      {"90 minutes", std::make_unique<TimezoneTimestamp>(kWinterNs, 90, 0),
       kWinterNs, 90, 0, 2, MdfTimeType::TimezoneTime,
       "2021-01-15 10:00:00 + 0 ns[GMT+1, no DST]"},
      {"negative DST", std::make_unique<TimezoneTimestamp>(kWinterNs, 60, -60),
       kWinterNs, 60, -60, 2, MdfTimeType::TimezoneTime,
       "2021-01-15 08:30:00 + 0 ns[GMT+1, no DST]"},
  };
  for (const auto& c : cases) {
    Mdf4Timestamp stamp;
    // Each stamp first holds zoned values with nonzero offsets, so every expectation also proves
    // that SetTime overwrote all of them.
    stamp.SetTime(TimezoneTimestamp(1, 120, 60));
    stamp.SetTime(*c.value);
    // Reading through the interface checks that the accessors are the ones the base class
    // dispatches to.
    const IMdfTimestamp& view = stamp;
    EXPECT_EQ(view.TimeNs(), c.time) << c.name;
    EXPECT_EQ(view.TzOffsetMin(), c.tz) << c.name;
    EXPECT_EQ(view.DstOffsetMin(), c.dst) << c.name;
    EXPECT_EQ(stamp.Flags(), c.flags) << c.name;
    EXPECT_EQ(view.TimeType(), c.type) << c.name;
    EXPECT_EQ(stamp.ToText(), c.text) << c.name;
  }
}

// Setting a bare count treats it as UTC. The offsets and flags from the earlier zoned value are
// reset to zero.
TEST(TimestampTest, SetTimeNsClearsOffsetsAndFlags) {
  Mdf4Timestamp stamp;
  stamp.SetTime(TimezoneTimestamp(kSummerNs, 60, 60));
  stamp.SetTime(kWinterNs);
  EXPECT_EQ(stamp.TimeNs(), kWinterNs);
  EXPECT_EQ(stamp.TzOffsetMin(), 0);
  EXPECT_EQ(stamp.DstOffsetMin(), 0);
  EXPECT_EQ(stamp.Flags(), 0);
  EXPECT_EQ(stamp.TimeType(), MdfTimeType::UtcTime);
}

// The count is copied before the kind is checked. After the exception the stamp holds the new 77
// but keeps the old offsets and zoned type, a mix of both values.
TEST(TimestampTest, UnknownKindRaisesAfterTakingTheTime) {
  Mdf4Timestamp stamp;
  stamp.SetTime(TimezoneTimestamp(kSummerNs, 60, 60));
  try {
    stamp.SetTime(OtherTimestamp());
    FAIL() << "no exception";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Unknown timestamp type");
  }
  EXPECT_EQ(stamp.TimeNs(), 77u);
  EXPECT_EQ(stamp.TzOffsetMin(), 60);
  EXPECT_EQ(stamp.DstOffsetMin(), 60);
  EXPECT_EQ(stamp.TimeType(), MdfTimeType::TimezoneTime);
}

// The 13 bytes of a time stamp at offset 8 of a small image.
std::string StampImage(uint64_t time, int16_t tz, int16_t dst, uint8_t flags) {
  // Eight leading zero bytes place the stamp at offset 8. The fields take 8 + 2 + 2 + 1 = 13
  // bytes, and the trailing text lets the tests check that reading stops at offset 21.
  BlockBuilder bytes;
  bytes.Zeros(8)
      .U64(time)
      .U16(static_cast<uint16_t>(tz))
      .U16(static_cast<uint16_t>(dst))
      .U8(flags)
      .Raw("tail");
  return bytes.Str();
}

// Flag bit 1 (value 2) selects the zoned type, and it overrides bit 0. Bit 0 alone gives a local
// type. Bits outside these two are stored but ignored.
TEST(TimestampTest, ReadsTheStoredFields) {
  struct Case {
    uint64_t time;
    int16_t tz;
    int16_t dst;
    uint8_t flags;
    MdfTimeType type;
    std::string text;
  };
  const Case cases[] = {
      {kSummerNs + 5, 60, 60, 2, MdfTimeType::TimezoneTime,
       "2021-06-01 12:00:00 + 5 ns[GMT+1, DST+1h]"},
      // Both bits: the offsets win, the text shows no "[Local]".
      {kSummerNs, -300, 0, 3, MdfTimeType::TimezoneTime,
       "2021-06-01 05:00:00 + 0 ns[GMT-5, no DST]"},
      // Offsets shift the text even when they are not marked valid.
      {kSummerNs, 60, 0, 1, MdfTimeType::LocalTime,
       "2021-06-01 11:00:00 + 0 ns [Local]"},
      // Unknown bits are kept and mean nothing.
      {kSummerNs, 0, 0, 0x80, MdfTimeType::UtcTime,
       "2021-06-01 10:00:00 + 0 ns"},
  };
  for (const auto& c : cases) {
    std::stringbuf buffer(StampImage(c.time, c.tz, c.dst, c.flags), kInOut);
    SeekTo(buffer, 8);
    Mdf4Timestamp stamp;
    // Read returns the 13 bytes it consumed, leaves the stream at 8 + 13 = 21, and records where
    // the stamp began.
    EXPECT_EQ(stamp.Read(buffer), 13u);
    EXPECT_EQ(StreamPosition(buffer), 21);
    EXPECT_EQ(stamp.FilePosition(), 8);
    EXPECT_EQ(stamp.TimeNs(), c.time);
    EXPECT_EQ(stamp.TzOffsetMin(), c.tz);
    EXPECT_EQ(stamp.DstOffsetMin(), c.dst);
    EXPECT_EQ(stamp.Flags(), c.flags);
    EXPECT_EQ(stamp.TimeType(), c.type);
    EXPECT_EQ(stamp.ToText(), c.text);
  }
}

TEST(TimestampTest, ShortReadFails) {
  // Cutting the image to 20 bytes leaves the stamp one byte short of its end at 21. The failed
  // read surfaces as an iostream failure.
  const std::string image = StampImage(kSummerNs, 0, 0, 0).substr(0, 20);
  std::stringbuf buffer(image, kInOut);
  SeekTo(buffer, 8);
  Mdf4Timestamp stamp;
  EXPECT_THROW(stamp.Read(buffer), std::ios_base::failure);
}

TEST(TimestampTest, TextAtTheEdgesOfTheRange) {
  struct Case {
    uint64_t time;
    int16_t tz;
    std::string text;
  };
  const Case cases[] = {
      // Half a second after the epoch, one hour west: -3599.5 s truncates
      // toward zero to -3599 s.
      {kNsPerSecond / 2, -60,
       "1969-12-31 23:00:01 + 500000000 ns[GMT-1, no DST]"},
      {0, 0, "1970-01-01 00:00:00 + 0 ns[GMT+0, no DST]"},
      {std::numeric_limits<uint64_t>::max(), 32767,
       "2554-08-13 17:41:33 + 709551615 ns[GMT+546, no DST]"},
  };
  // DST is zero in every case, so only the zone offset shifts the text. The largest count with the
  // largest offset still formats without wrapping.
  for (const auto& c : cases) {
    Mdf4Timestamp stamp;
    stamp.SetTime(TimezoneTimestamp(c.time, c.tz, 0));
    EXPECT_EQ(stamp.ToText(), c.text);
  }
}

// The rows come in a fixed order of four. In the flag text, bit 0 chooses Local or UTC and bit 1
// chooses Offset or No Offset, so 2 reads "UTC,Offset". The stored offsets are listed as read
// whatever the flags say.
TEST(TimestampTest, PropertyRows) {
  struct Case {
    uint8_t flags;
    std::string flag_text;
  };
  const Case cases[] = {{0, "UTC,No Offset"},
                        {1, "Local,No Offset"},
                        {2, "UTC,Offset"},
                        {3, "Local,Offset"}};
  for (const auto& c : cases) {
    std::stringbuf buffer(StampImage(kSummerNs, -330, 60, c.flags), kInOut);
    SeekTo(buffer, 8);
    Mdf4Timestamp stamp;
    stamp.Read(buffer);
    std::vector<PropertyRow> rows;
    stamp.ListProperties(rows);
    ASSERT_EQ(rows.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {
        {"ISO Time", stamp.ToText()},
        {"TZ Offset [min]", "-330"},
        {"DST Offset [min]", "60"},
        {"Time Flags", c.flag_text},
    };
    for (size_t index = 0; index < 4; ++index) {
      EXPECT_EQ(rows[index].label, expected[index].first);
      EXPECT_EQ(rows[index].value, expected[index].second) << index;
      EXPECT_EQ(rows[index].description, "");
      EXPECT_EQ(rows[index].type, PropertyRowType::ValueRow);
    }
  }
}

TEST(TimestampTest, WritesThirteenBytesAndRewritesInPlace) {
  std::stringbuf buffer(std::string(8, '\0'), kInOut);
  SeekTo(buffer, 8);
  Mdf4Timestamp stamp;
  stamp.SetTime(TimezoneTimestamp(kSummerNs, -300, 60));
  // The first write goes to the current position, 8, and the stamp records it as its file
  // position.
  EXPECT_EQ(stamp.Write(buffer), 13u);
  EXPECT_EQ(stamp.FilePosition(), 8);
  // Eleven more zero bytes move the stream to 32, away from the stamp.
  WriteZeros(buffer, 11);

  // The second write goes to the same 13 bytes wherever the stream stands.
  stamp.SetTime(LocalTimestamp(kWinterNs));
  // The rewrite seeks back to offset 8. The image stays 8 + 13 + 11 = 32 bytes long, and the local
  // value is written with zero offsets and flag 1.
  EXPECT_EQ(stamp.Write(buffer), 13u);
  BlockBuilder expected;
  expected.Zeros(8).U64(kWinterNs).U16(0).U16(0).U8(1).Zeros(11);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));

  // Written and read back: the same fields.
  SeekTo(buffer, 8);
  // Reading back at offset 8 gets the count and the local type from flag 1.
  Mdf4Timestamp read;
  read.Read(buffer);
  EXPECT_EQ(read.TimeNs(), kWinterNs);
  EXPECT_EQ(read.TimeType(), MdfTimeType::LocalTime);
}

TEST(TimestampTest, TakesTheOwnersByteOrder) {
  BlockBuilder big(true);
  // The builder writes big-endian bytes here. -300 decodes correctly only if the stamp reads in
  // that order, which it takes from its parent rather than from a setting of its own.
  big.U64(kSummerNs).U16(static_cast<uint16_t>(-300)).U16(60).U8(2);
  std::stringbuf buffer(big.Str(), kInOut);
  class Owner : public MdfBlock {
   public:
    // The owner exists only to report byte order 1 to the stamp. Its Read stub returns 0.
    Owner() { ByteOrder(1); }
    size_t Read(std::streambuf&) override { return 0; }
  } owner;
  Mdf4Timestamp stamp;
  stamp.SetParent(&owner);
  stamp.Read(buffer);
  EXPECT_EQ(stamp.TimeNs(), kSummerNs);
  EXPECT_EQ(stamp.TzOffsetMin(), -300);
  EXPECT_EQ(stamp.DstOffsetMin(), 60);
}

}  // namespace
}  // namespace mdf::detail

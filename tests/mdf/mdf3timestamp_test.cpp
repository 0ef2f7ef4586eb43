// MDF 3 start time: UTC, local and time-zone times turned into the date and
// time texts, the local standard nanoseconds and the whole-hour UTC offset,
// with the process time zone pinned.
#include "mdf3/mdf3timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "mdf/itimestamp.h"
#include "mdf/mdfhelper.h"
#include "pinned_zone.h"

namespace mdf::detail {
namespace {

using test::PinnedZone;

constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;
constexpr uint64_t kNsPerMinute = 60 * kNsPerSecond;
// 2021-06-01 10:00:00 UTC.
constexpr uint64_t kSummerNs = 1'622'541'600ULL * kNsPerSecond;
// 2021-01-15 08:30:00 UTC.
constexpr uint64_t kWinterNs = 1'610'699'400ULL * kNsPerSecond;

constexpr char kWest[] = "<-05>5";
constexpr char kIndia[] = "<+0530>-5:30";
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kDstAllYear[] = "EST5EDT,J1/0,J365/25";

class OtherTimestamp : public ITimestamp {
 public:
  [[nodiscard]] uint64_t TimeNs() const override { return 77; }
  [[nodiscard]] int16_t TzOffsetMin() const override { return 60; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 60; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return 77; }
};

struct Expected {
  std::string date;
  std::string time;
  uint64_t ns;
  int16_t hours;
};

// Fields a time stamp holds after a SetTime, whatever was there before.
void ExpectSet(const Mdf3Timestamp& stamp, const Expected& expected,
               const std::string& name) {
  EXPECT_EQ(stamp.Date(), expected.date) << name;
  EXPECT_EQ(stamp.Time(), expected.time) << name;
  EXPECT_EQ(stamp.TimeNs(), expected.ns) << name;
  EXPECT_EQ(stamp.UtcOffset(), expected.hours) << name;
  EXPECT_EQ(stamp.TzOffsetMin(), expected.hours * 60) << name;
  EXPECT_EQ(stamp.DstOffsetMin(), 0) << name;
  EXPECT_EQ(stamp.TimeType(), MdfTimeType::Mdf3Time) << name;
  EXPECT_EQ(stamp.TimeQuality(), 0) << name;
  EXPECT_EQ(stamp.TimerId(), "Local PC Reference Time") << name;
}

// A time stamp whose fields all differ from what any SetTime gives.
void Scramble(Mdf3Timestamp& stamp) {
  stamp.Date("x");
  stamp.Time("y");
  stamp.TimeNs(1);
  stamp.UtcOffset(9);
  stamp.TimeQuality(16);
  stamp.TimerId("GPS");
}

TEST(Mdf3TimestampTest, NewValues) {
  const Mdf3Timestamp stamp;
  ExpectSet(stamp, {"01:01:1970", "00:00:00", 0, 0}, "new");
}

TEST(Mdf3TimestampTest, UtcTimeInTheLocalZone) {
  struct Case {
    const char* zone;
    uint64_t utc;
    Expected expected;
  };
  const Case cases[] = {
      {kWest,
       kWinterNs,
       {"15:01:2021", "03:30:00", kWinterNs - 300 * kNsPerMinute, -5}},
      // The stored offset is whole hours; the time stamp takes the full
      // 5:30.
      {kIndia,
       kWinterNs,
       {"15:01:2021", "14:00:00", kWinterNs + 330 * kNsPerMinute, 5}},
      {kIndia, 0, {"01:01:1970", "05:30:00", 330 * kNsPerMinute, 5}},
      // In summer the texts show daylight saving time (12:00), the time
      // stamp and the offset the standard time only (11:00).
      {kCentralEurope,
       kSummerNs,
       {"01:06:2021", "12:00:00", kSummerNs + 60 * kNsPerMinute, 1}},
      {kCentralEurope,
       kWinterNs,
       {"15:01:2021", "09:30:00", kWinterNs + 60 * kNsPerMinute, 1}},
  };
  for (const auto& test : cases) {
    const PinnedZone zone(test.zone);
    const std::string name =
        std::string(test.zone) + " " + std::to_string(test.utc);
    Mdf3Timestamp from_ns;
    Scramble(from_ns);
    from_ns.SetTime(test.utc);
    ExpectSet(from_ns, test.expected, name);

    Mdf3Timestamp from_utc;
    Scramble(from_utc);
    from_utc.SetTime(UtcTimestamp(test.utc));
    ExpectSet(from_utc, test.expected, name + " UtcTimestamp");
  }
  // The summer texts and the stored time differ by the daylight saving hour.
  const PinnedZone zone(kCentralEurope);
  Mdf3Timestamp stamp;
  stamp.SetTime(kSummerNs);
  EXPECT_EQ(NsToUtcTime(stamp.TimeNs()), "11:00:00");
  EXPECT_EQ(stamp.Time(), "12:00:00");
}

TEST(Mdf3TimestampTest, TimezoneTime) {
  // The process zone plays no part.
  const PinnedZone zone(kCentralEurope);
  struct Case {
    uint64_t utc;
    int16_t tz;
    int16_t dst;
    Expected expected;
  };
  const Case cases[] = {
      {kSummerNs,
       330,
       0,
       {"01:06:2021", "15:30:00", kSummerNs + 330 * kNsPerMinute, 5}},
      // Daylight saving shows in the texts only.
      {kSummerNs,
       330,
       60,
       {"01:06:2021", "16:30:00", kSummerNs + 330 * kNsPerMinute, 5}},
      {kSummerNs,
       -300,
       60,
       {"01:06:2021", "06:00:00", kSummerNs - 300 * kNsPerMinute, -5}},
      // The hours are truncated toward zero.
      {kWinterNs,
       -330,
       0,
       {"15:01:2021", "03:00:00", kWinterNs - 330 * kNsPerMinute, -5}},
      // A time near either end of the range does not wrap.
      {100, -60, 0, {"31:12:1969", "23:00:00", 0, -1}},
  };
  for (const auto& test : cases) {
    Mdf3Timestamp stamp;
    Scramble(stamp);
    stamp.SetTime(TimezoneTimestamp(test.utc, test.tz, test.dst));
    ExpectSet(stamp, test.expected,
              std::to_string(test.tz) + " " + std::to_string(test.dst));
  }
  Mdf3Timestamp last;
  last.SetTime(TimezoneTimestamp(std::numeric_limits<uint64_t>::max(), 60, 0));
  EXPECT_EQ(last.TimeNs(), std::numeric_limits<uint64_t>::max());
}

TEST(Mdf3TimestampTest, LocalTime) {
  struct Case {
    const char* zone;
    Expected expected;
  };
  // The local count is shown unconverted; the stored time drops the
  // daylight saving hour that is in force now (all year in the second zone).
  const Case cases[] = {
      {kWest, {"01:06:2021", "10:00:00", kSummerNs, -5}},
      {kIndia, {"01:06:2021", "10:00:00", kSummerNs, 5}},
      {kDstAllYear,
       {"01:06:2021", "10:00:00", kSummerNs - 60 * kNsPerMinute, -5}},
  };
  for (const auto& test : cases) {
    const PinnedZone zone(test.zone);
    Mdf3Timestamp stamp;
    Scramble(stamp);
    stamp.SetTime(LocalTimestamp(kSummerNs));
    ExpectSet(stamp, test.expected, test.zone);
  }
}

TEST(Mdf3TimestampTest, AnotherTimeClassChangesNothing) {
  Mdf3Timestamp stamp;
  Scramble(stamp);
  stamp.SetTime(OtherTimestamp());
  EXPECT_EQ(stamp.Date(), "x");
  EXPECT_EQ(stamp.Time(), "y");
  EXPECT_EQ(stamp.TimeNs(), 1u);
  EXPECT_EQ(stamp.UtcOffset(), 9);
  EXPECT_EQ(stamp.TimeQuality(), 16);
  EXPECT_EQ(stamp.TimerId(), "GPS");
}

TEST(Mdf3TimestampTest, OffsetMinutesSaturate) {
  // An offset read from a damaged file that minutes cannot hold.
  struct Case {
    int16_t hours;
    int16_t minutes;
  };
  const Case cases[] = {{-12, -720},
                        {546, 32'760},
                        {547, 32'767},
                        {-547, -32'768},
                        {32'767, 32'767}};
  for (const auto& test : cases) {
    Mdf3Timestamp stamp;
    stamp.UtcOffset(test.hours);
    EXPECT_EQ(stamp.TzOffsetMin(), test.minutes) << test.hours;
  }
}

}  // namespace
}  // namespace mdf::detail

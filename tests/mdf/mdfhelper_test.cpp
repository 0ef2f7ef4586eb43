#include "mdf/mdfhelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pinned_zone.h"

namespace {

constexpr std::uint64_t kNsPerS = 1'000'000'000ULL;

// Central European time with its daylight-saving rules, as a POSIX TZ text so
// the tests do not depend on an installed zone database.
class FixedZone : public ::testing::Test {
 protected:
  // ns of a local wall-clock time in the fixed zone.
  static std::uint64_t LocalNs(int year, int month, int day, int hour, int min,
                               int sec, int isdst = -1) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = isdst;
    return static_cast<std::uint64_t>(std::mktime(&tm)) * kNsPerS;
  }

 private:
  mdf::test::PinnedZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST(FormatDouble, Examples) {
  struct Case {
    double value;
    int decimals;
    bool fixed;
    const char* unit;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {3.14159, 2, false, "", "3.14"},
      {2.5, 3, false, "", "2.5"},
      {2.0, 3, false, "", "2"},
      {2.5, 0, false, "", "3"},
      {-2.5, 0, false, "", "-2"},
      {0.5, 0, false, "", "1"},
      {123456.7, 1, false, "", "123457"},
      {1234567.891, 3, false, "", "1.23457E+06"},
      {100000000.0, 2, false, "", "1E+08"},
      {0.00001234, 2, false, "", "0"},
      {5.0, 2, true, "", "5.00"},
      {-12345.678, 2, true, "", "-12345.70"},
      {7.0, 0, false, "V", "7 V"},
      {-0.0, 2, false, "", "0"},
      {-0.0, 2, true, "", "-0.00"},
      {nan, 0, false, "", "NAN"},
      {nan, 2, false, "", "nan"},
      {inf, 0, false, "", "INF"},
      {-inf, 0, false, "", "-INF"},
      {1.5, 25, false, "", "1.5"},
      {-12, 0, false, "", "-12"},
      // Outside the 64-bit range and huge: never converted to an integer,
      // the fixed text is bounded and replaced by the short form.
      {1e300, 0, false, "", "1E+300"},
      {-1e300, 20, true, "", "-1E+300"},
      {9.3e18, 0, false, "", "9.3E+18"},
      {std::numeric_limits<double>::max(), 20, false, "", "1.79769E+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::FormatDouble(c.value, static_cast<std::uint8_t>(c.decimals),
                                c.fixed, c.unit),
              c.text)
        << c.value << " decimals " << c.decimals << " fixed " << c.fixed;
  }
  // Decimals above 20 behave as 20.
  EXPECT_EQ(mdf::FormatDouble(1.0 / 3.0, 25), mdf::FormatDouble(1.0 / 3.0, 20));
}

TEST(Trim, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fabc \n", "abc"},
      {"a b", "a b"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // bytes from 0x80 up are not white space
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(&mdf::Trim(text), &text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(TextConversion, Latin1ToUtf8) {
  EXPECT_EQ(mdf::Latin1ToUtf8("plain ASCII"), "plain ASCII");
  EXPECT_EQ(mdf::Latin1ToUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(mdf::Latin1ToUtf8(std::string("a\xFF\x80", 3)),
            "a\xC3\xBF\xC2\x80");
}

TEST(TextConversion, Utf16AndUtf8RoundTrip) {
  // A, e acute, euro sign, G clef (surrogate pair), byte-order character.
  const std::wstring utf16 = {0x41, 0xE9, 0x20AC, 0xD834, 0xDD1E, 0xFEFF};
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBB\xBF";
  EXPECT_EQ(mdf::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(mdf::Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(mdf::Utf16ToUtf8(std::wstring{}), "");
  // Only the low 16 bits of an element count.
  EXPECT_EQ(mdf::Utf16ToUtf8(std::wstring{static_cast<wchar_t>(0x10041)}), "A");
}

TEST(TextConversion, InvalidInputThrowsRangeError) {
  const std::wstring bad16[] = {
      {0xD834}, {0xDD1E}, {0xD834, 0x41}, {0x41, 0xDC00, 0x41}};
  for (const auto& w : bad16) {
    EXPECT_THROW((void)mdf::Utf16ToUtf8(w), std::range_error);
  }
  const std::string bad8[] = {
      "\x80",              // lone continuation byte
      "\xC3",              // truncated
      "\xC0\x80",          // overlong
      "\xE0\x80\x80",      // overlong
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x28\xA1",      // bad continuation
      "\xFF",
  };
  for (const auto& s : bad8) {
    EXPECT_THROW((void)mdf::Utf8ToUtf16(s), std::range_error);
  }
}

TEST_F(FixedZone, Offsets) {
  EXPECT_EQ(mdf::LocalTimezoneOffsetNs(),
            3600 * static_cast<std::int64_t>(kNsPerS));
  const std::int64_t dst = mdf::LocalDstOffsetNs();
  EXPECT_TRUE(dst == 0 || dst == 3'600'000'000'000LL);
  EXPECT_EQ(mdf::LocalUtcOffsetS() * static_cast<std::int64_t>(kNsPerS),
            mdf::LocalTimezoneOffsetNs() + dst);
  const std::uint64_t now = mdf::NowNs();
  EXPECT_GT(now, 1'600'000'000ULL * kNsPerS);
  EXPECT_EQ(
      mdf::UtcToLocalNs(1000),
      1000 + static_cast<std::uint64_t>(mdf::LocalUtcOffsetS()) * kNsPerS);
}

TEST_F(FixedZone, TimeTexts) {
  // 2021-06-15 12:34:56 UTC is 14:34:56 local summer time.
  const std::uint64_t ns = 1623760496ULL * kNsPerS;
  EXPECT_EQ(mdf::NsToLocalIsoTime(ns), "2021-06-15 14:34:56");
  EXPECT_EQ(mdf::NsToLocalIsoTime(ns + 5'000'000), "2021-06-15 14:34:56.005");
  // The fraction is truncated, never rounded.
  EXPECT_EQ(mdf::NsToLocalIsoTime(ns + 5'999'999), "2021-06-15 14:34:56.005");
  EXPECT_EQ(mdf::NsToLocalIsoTime(ns + 999'999), "2021-06-15 14:34:56");
  EXPECT_EQ(mdf::NsToLocalDate(ns), "15:06:2021");
  EXPECT_EQ(mdf::NsToLocalTime(ns), "14:34:56");
  EXPECT_EQ(mdf::NsToUtcDate(ns), "15:06:2021");
  EXPECT_EQ(mdf::NsToUtcTime(ns), "12:34:56");
  EXPECT_EQ(mdf::NsToTimezoneTime(ns, 60, 60), "14:34:56");
  EXPECT_EQ(mdf::NsToTimezoneDate(ns, -780, 0), "14:06:2021");
  EXPECT_EQ(mdf::NsToTimezoneTime(ns, -780, 0), "23:34:56");
}

TEST_F(FixedZone, CanOpenDateRoundTrip) {
  struct Case {
    int year, month, day, hour, min, sec, ms;
    int weekday;  // 1 Monday .. 7 Sunday
    bool summer;
  };
  const Case cases[] = {
      {2021, 6, 13, 14, 34, 56, 250, 7, true},  // Sunday, summer time
      {2021, 6, 14, 0, 0, 0, 0, 1, true},       // Monday
      {2023, 1, 4, 23, 59, 59, 999, 3, false},  // Wednesday, winter
      {1999, 12, 31, 8, 1, 2, 3, 5, false},     // year 99
  };
  for (const auto& c : cases) {
    const std::uint64_t ns =
        LocalNs(c.year, c.month, c.day, c.hour, c.min, c.sec) +
        static_cast<std::uint64_t>(c.ms) * 1'000'000ULL +
        123;  // sub-ms dropped
    const auto date = mdf::NsToCanOpenDate(ns);
    ASSERT_EQ(date.size(), 7u);
    const unsigned ms_in_minute = static_cast<unsigned>(c.sec * 1000 + c.ms);
    EXPECT_EQ(date[0] | (date[1] << 8), static_cast<int>(ms_in_minute));
    EXPECT_EQ(date[2], c.min);
    EXPECT_EQ(date[3], c.hour | (c.summer ? 0x80 : 0));
    EXPECT_EQ(date[4], (c.weekday << 5) | c.day);
    EXPECT_EQ(date[5], c.month);
    EXPECT_EQ(date[6], c.year % 100);
    EXPECT_EQ(mdf::CanOpenDateToNs(date), ns - 123) << c.year;
  }
}

TEST_F(FixedZone, CanOpenDateYearAndSummerBit) {
  // 1 January, 00:00 winter time.
  std::vector<std::uint8_t> date = {0, 0, 0, 0, 1, 1, 69};
  EXPECT_EQ(mdf::CanOpenDateToNs(date), LocalNs(2069, 1, 1, 0, 0, 0, 0));
  date[6] = 70;
  EXPECT_EQ(mdf::CanOpenDateToNs(date), LocalNs(1970, 1, 1, 0, 0, 0, 0));
  // The summer-time bit is the daylight-saving flag (1), never "unknown":
  // in winter it shifts the instant by one hour.
  date = {0, 0, 0, 0x80 | 12, 1, 1, 23};
  EXPECT_EQ(mdf::CanOpenDateToNs(date), LocalNs(2023, 1, 1, 12, 0, 0, 1));
  EXPECT_EQ(mdf::CanOpenDateToNs(date) + 3600 * kNsPerS,
            LocalNs(2023, 1, 1, 12, 0, 0, 0));
  // Too short a vector is refused instead of read past its end.
  EXPECT_EQ(mdf::CanOpenDateToNs({1, 2, 3}), 0u);
  EXPECT_EQ(mdf::CanOpenTimeToNs({1, 2, 3, 4, 5}), 0u);
}

TEST_F(FixedZone, CanOpenTimeRoundTrip) {
  const std::uint64_t ns = LocalNs(1984, 1, 2, 0, 0, 0, 0) + 250'000'000ULL;
  const auto time = mdf::NsToCanOpenTime(ns);
  EXPECT_EQ(time, (std::vector<std::uint8_t>{250, 0, 0, 0, 1, 0}));
  EXPECT_EQ(mdf::CanOpenTimeToNs(time), ns);

  const std::uint64_t later = 1623760496ULL * kNsPerS + 789'000'000ULL;
  EXPECT_EQ(mdf::CanOpenTimeToNs(mdf::NsToCanOpenTime(later)), later);
}

}  // namespace

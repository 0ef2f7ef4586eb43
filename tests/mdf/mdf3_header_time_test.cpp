// The start time of an MDF 3.00 header, which stores no time stamp: its date
// and time texts taken as local time in the reader's zone, and 0 with a
// warning when they hold no valid date and time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "mdf3/hd3block.h"
#include "mdf3_file_image.h"
#include "pinned_zone.h"
#include "record_image.h"

namespace mdf::detail {
namespace {

using test::mdf3_image::HdFields;
using test::mdf3_image::Image3;

constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr uint64_t kNs = 1'000'000'000ULL;
/// An MDF 3.00 header: the fields up to the subject.
constexpr uint16_t kSize300 = 164;

TEST(Mdf3HeaderTime, A300HeaderStartsAtItsDateAndTimeTexts) {
  struct Case {
    const char* zone;
    const char* date;
    const char* time;
    uint64_t time_ns;  // local standard time, as later versions store it
    int16_t utc_offset;
    bool warned;
  };
  const Case cases[] = {
      // Winter in Central Europe: 18:30:05 CET is 17:30:05 UTC.
      {kCentralEurope, "24:12:2025", "18:30:05", 1766601005 * kNs, 1, false},
      // Summer: 12:00 CEST is 10:00 UTC, 11:00 in standard time.
      {kCentralEurope, "01:07:2025", "12:00:00", 1751367600 * kNs, 1, false},
      {"UTC0", "29:02:2000", "00:00:00", 951782400 * kNs, 0, false},
      {"UTC0", "24:12:2025", "18:30:05", 1766601005 * kNs, 0, false},
      // Texts that hold no valid date and time.
      {kCentralEurope, "29:02:2025", "12:00:00", 0, 0, true},
      {kCentralEurope, "24:13:2025", "12:00:00", 0, 0, true},
      {kCentralEurope, "24:12:2025", "24:00:00", 0, 0, true},
      {kCentralEurope, "2025-12-24", "12:00:00", 0, 0, true},
      {kCentralEurope, "24:12:2025", "12h00", 0, 0, true},
      {kCentralEurope, "", "", 0, 0, true},
      {kCentralEurope, "01:01:1969", "12:00:00", 0, 0, true},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(std::string(test.zone) + " " + test.date + " " + test.time +
                   (big ? " big" : " little"));
      const test::PinnedZone zone(test.zone);
      Image3 image(big);
      HdFields fields;
      fields.date = test.date;
      fields.time = test.time;
      fields.size = kSize300;
      image.Add(fields.Build(big));

      test::LogLines log;
      Hd3Block header;
      header.ByteOrder(big ? 1 : 0);
      std::stringbuf buffer(image.Str(), test::kInOut);
      SeekTo(buffer, 64);
      header.Read(buffer);
      EXPECT_EQ(header.StartTime(), test.time_ns);
      EXPECT_EQ(header.Timestamp().UtcOffset(), test.utc_offset);
      EXPECT_EQ(header.Timestamp().Date(), test.date);  // kept as read
      EXPECT_EQ(log.Holds("give no start time"), test.warned);
    }
  }
}

}  // namespace
}  // namespace mdf::detail

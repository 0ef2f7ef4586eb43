/*
 * Tests property rows: uppercase hex text of 64-bit numbers, turning a row's value back into a
 * link, and appending rows to a list. Link reads only link rows and gives 0 for any other row type
 * or unreadable value. Rows appended without a description or type get an empty description and
 * ValueRow.
 */
#include "mdf/propertyrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using mdf::PropertyRow;
using mdf::PropertyRowType;

// The expected text uses uppercase digits with no padding, and zero is "0x0". -1 cast to unsigned
// prints as sixteen F digits.
TEST(PropertyRow, ToHexString) {
  EXPECT_EQ(mdf::ToHexString(0), "0x0");
  EXPECT_EQ(mdf::ToHexString(255), "0xFF");
  EXPECT_EQ(mdf::ToHexString(8000), "0x1F40");
  EXPECT_EQ(mdf::ToHexString(std::numeric_limits<std::uint64_t>::max()),
            "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(mdf::ToHexString(static_cast<std::uint64_t>(std::int64_t{-1})),
            "0xFFFFFFFFFFFFFFFF");
}

// Link reads the hex digits after the prefix, in either case. Empty or bad text gives 0, and so
// does any row that isn't a LinkRow. Values beyond int64 are clamped, so all F digits give the
// maximum, not -1.
TEST(PropertyRow, LinkParsesOnlyLinkRows) {
  struct Case {
    const char* value;
    PropertyRowType type;
    std::int64_t link;
  };
  const Case cases[] = {
      {"0x1A", PropertyRowType::LinkRow, 26},
      {"0x1F40", PropertyRowType::LinkRow, 8000},
      {"0x0", PropertyRowType::LinkRow, 0},
      {"0x", PropertyRowType::LinkRow, 0},
      {"", PropertyRowType::LinkRow, 0},
      {"0xZZ", PropertyRowType::LinkRow, 0},
      {"0x10", PropertyRowType::ValueRow, 0},
      {"0x10", PropertyRowType::HeaderRow, 0},
      {"0x7FFFFFFFFFFFFFFF", PropertyRowType::LinkRow,
       std::numeric_limits<std::int64_t>::max()},
      {"0xFFFFFFFFFFFFFFFF", PropertyRowType::LinkRow,
       std::numeric_limits<std::int64_t>::max()},
      {"0x12ab", PropertyRowType::LinkRow, 0x12AB},
      // Only leading hexadecimal digits count: no sign, no blank.
      {"0x-5", PropertyRowType::LinkRow, 0},
      {"0x+5", PropertyRowType::LinkRow, 0},
      {"0x 1A", PropertyRowType::LinkRow, 0},
      {"0x1Azz", PropertyRowType::LinkRow, 26},
  };
  // Label and description stay the same in every case, so only the value and the row type change
  // the result.
  for (const auto& c : cases) {
    const PropertyRow row("Next DG", c.value, "", c.type);
    EXPECT_EQ(row.Link(), c.link) << c.value;
  }
}

// Rows keep the order they were appended in. A row appended without a description or type gets an
// empty description and ValueRow.
TEST(PropertyRow, AppendKeepsOrderAndDefaults) {
  mdf::PropertyRowList list;
  mdf::AppendPropertyRow(list, "Header", "", "", PropertyRowType::HeaderRow);
  mdf::AppendPropertyRow(list, "Length", "64");
  mdf::AppendPropertyRow(list, "Size", "8", "bytes");
  mdf::AppendPropertyRow(list, "", "", "", PropertyRowType::BlankRow);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].type, PropertyRowType::HeaderRow);
  EXPECT_EQ(list[1].label, "Length");
  EXPECT_EQ(list[1].value, "64");
  EXPECT_EQ(list[1].description, "");
  EXPECT_EQ(list[1].type, PropertyRowType::ValueRow);
  EXPECT_EQ(list[2].description, "bytes");
  EXPECT_EQ(list[2].type, PropertyRowType::ValueRow);
  EXPECT_EQ(list[3].type, PropertyRowType::BlankRow);
  EXPECT_TRUE(list[3].label.empty() && list[3].value.empty() &&
              list[3].description.empty());
}

}  // namespace

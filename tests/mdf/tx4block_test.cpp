// MDF 4 text blocks: reading, writing once, and the 40-byte preview.
#include "mdf4/tx4block.h"

#include <gtest/gtest.h>

#include <sstream>

#include "block_builder.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

// CutText(text, 40) keeps at most 40 bytes and appends " ..." only when bytes were dropped, and it
// drops a UTF-8 sequence whole when the sequence would cross the limit. For example, 39 'a'
// followed by C3 A4 puts the lead byte at position 40 and its follower at 41, so only the 39 'a'
// stay before the marker.
TEST(Tx4BlockTest, CutTextTable) {
  const std::string forty(40, 'a');
  const std::string umlaut = "\xC3\xA4";  // two bytes
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {forty, forty},
      {forty + "b", forty + " ..."},
      {forty + "bcdefgh", forty + " ..."},
      // A two-byte sequence on bytes 39 and 40 is not split.
      {std::string(39, 'a') + umlaut + "zz", std::string(39, 'a') + " ..."},
      // One that ends exactly at the limit is kept.
      {std::string(38, 'a') + umlaut + "zz",
       std::string(38, 'a') + umlaut + " ..."},
      {std::string(39, 'a') + umlaut, std::string(39, 'a') + " ..."},
      // Three- and four-byte sequences across the limit are left out whole.
      {std::string(38, 'a') + "\xE2\x82\xAC" + "z",
       std::string(38, 'a') + " ..."},
      {std::string(37, 'a') + "\xE2\x82\xAC" + "z",
       std::string(37, 'a') + "\xE2\x82\xAC" + " ..."},
      {std::string(37, 'a') + "\xF0\x9F\x98\x80" + "z",
       std::string(37, 'a') + " ..."},
      {std::string(36, 'a') + "\xF0\x9F\x98\x80" + "z",
       std::string(36, 'a') + "\xF0\x9F\x98\x80" + " ..."},
      // Bytes that are not UTF-8 (Latin-1 degree signs) are cut at the
      // limit, never backed off further than one sequence.
      {std::string(45, '\xB0'), std::string(40, '\xB0') + " ..."},
      {std::string(36, 'a') + std::string(9, '\xB0'),
       std::string(36, 'a') + std::string(4, '\xB0') + " ..."},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(CutText(test.text, 40), test.expected) << test.text;
  }
}

TEST(Tx4BlockTest, ReadsTrimmedTextAndSkipsTheRestOfTheField) {
  BlockBuilder bytes;
  // The block starts at offset 8. A 24-byte header and two 8-byte links make 40 bytes, followed by
  // a 16-byte text field and 12 zero bytes, so the declared length is 68.
  bytes.Zeros(8)
      .Header4("##TX", 40 + 16 + 12, {0x100, 0})
      .Raw(std::string_view("  hello \0garbage", 16))  // NUL ends the text
      .Zeros(12)
      .Raw("next");
  std::stringbuf buffer(bytes.Str(), kInOut);
  SeekTo(buffer, 8);
  Tx4Block tx;
  // Read returns the length from the header, not the length of the text it kept.
  EXPECT_EQ(tx.Read(buffer), 68u);
  EXPECT_EQ(tx.Text(), "hello");
  EXPECT_EQ(tx.ShortText(), "hello");
  EXPECT_TRUE(tx.IsTxBlock());
  EXPECT_EQ(tx.Links(), (std::vector<int64_t>{0x100, 0}));
  // The stream stands at 8 + 68, so the read passed over the bytes after the NUL and the 12
  // trailing zeros.
  EXPECT_EQ(StreamPosition(buffer), 8 + 68);
  std::vector<PropertyRow> rows;
  tx.ListProperties(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "Comment");
  EXPECT_EQ(rows[0].value, "hello");
  EXPECT_EQ(rows[0].type, PropertyRowType::ValueRow);
}

TEST(Tx4BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A declared length of 20 is below the 24-byte header, and 30 is below the 32 bytes a header
  // with one link needs. A length of 124 promises 100 text bytes of which only 3 exist, and the
  // last image stops 11 bytes in.
  const Case cases[] = {
      {"shorter than its header",
       BlockBuilder().Header4("##TX", 20, {}).Raw("abc").Zeros(20).Str()},
      {"shorter than its links",
       BlockBuilder().Header4("##TX", 30, {1}).Raw("abc").Zeros(20).Str()},
      {"text without end",
       BlockBuilder().Header4("##TX", 24 + 100, {}).Raw("abc").Str()},
      {"cut inside the header", BlockBuilder().Raw("##TX").Zeros(7).Str()},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(test.bytes, kInOut);
    Tx4Block tx;
    EXPECT_THROW(tx.Read(buffer), std::ios_base::failure) << test.name;
  }
}

TEST(Tx4BlockTest, WriteChoosesTheIdAndLength) {
  struct Case {
    std::string text;
    std::string id;
    uint64_t length;
    uint16_t size;
  };
  // The length is the 24-byte header, the text and one NUL, so "<CNcomment/>" gives 24 + 12 + 1 =
  // 37 and is stored as ##MD, while a leading blank makes the same text ##TX. BlockSize holds only
  // 16 bits, so 70025 becomes 70025 - 65536 = 4489.
  const Case cases[] = {
      {"<CNcomment/>", "##MD", 37, 37},
      {" <CNcomment/>", "##TX", 38, 38},
      {"", "##TX", 25, 25},
      {std::string(100, 'x'), "##TX", 125, 125},
      {std::string(70000, 'x'), "##TX", 70025, 4489},
  };
  for (const auto& test : cases) {
    // After 61 bytes of prefix the block lands at 64, so Write pads 3 zero bytes to reach an
    // 8-byte boundary.
    std::stringbuf buffer(std::string(61, 'p'), kInOut);
    Tx4Block tx(test.text);
    EXPECT_EQ(tx.Write(buffer), test.length);
    EXPECT_EQ(tx.FilePosition(), 64);
    EXPECT_EQ(tx.BlockLength(), test.length);
    EXPECT_EQ(tx.BlockSize(), test.size);
    const std::string expected = BlockBuilder()
                                     .Raw(std::string(61, 'p'))
                                     .Zeros(3)
                                     .TextBlock(test.id, test.text)
                                     .Str();
    EXPECT_EQ(buffer.str(), expected) << test.id << " " << test.length;
    // A block that is in the file is not written again.
    EXPECT_EQ(tx.Write(buffer), test.size);
    EXPECT_EQ(buffer.str().size(), expected.size());
  }
}

TEST(Tx4BlockTest, TextKeepsTheStoredBlanks) {
  Tx4Block tx("  padded text\n");
  EXPECT_EQ(tx.Text(), "padded text");
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  tx.Write(buffer);
  // The field starts at 64 + 24 because the block has no links, and its 15 bytes are the 14
  // untrimmed characters plus the terminating NUL.
  EXPECT_EQ(buffer.str().substr(64 + 24), std::string("  padded text\n\0", 15));
}

}  // namespace
}  // namespace mdf::detail

// MDF 4 file history blocks: every field read from its bytes, the tool
// details in the comment, damaged blocks and chains refused, the property
// rows, and writing once with the comment behind the block.
#include "mdf4/fh4block.h"

#include <gtest/gtest.h>

#include <sstream>

#include "block_builder.h"
#include "mdf/imetadata.h"
#include "mdf/mdfhelper.h"
#include "mdf4/md4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

// 2021-06-01 10:00:00 UTC and 500 ns.
constexpr uint64_t kTimeNs = 1'622'541'600'000'000'500ULL;

// The empty tool_vendor and the spaces around user_name let the read test check that an empty
// element reads as an empty string and that values come back trimmed.
const std::string kToolXml =
    "<FHcomment><TX>created by the logger</TX><tool_id>XY</tool_id>"
    "<tool_vendor></tool_vendor><tool_version>2.4.1</tool_version>"
    "<user_name> tester </user_name></FHcomment>";

// An FH block at 64 with the given links and time stamp, 3 reserved bytes.
BlockBuilder FhBlock(const std::vector<int64_t>& links, uint64_t time,
                     int16_t tz, int16_t dst, uint8_t flags) {
  BlockBuilder bytes;
  // The block length is 24 header bytes, 8 bytes per link and 16 data bytes, so two links give 56
  // and three give 64. The 64 leading zeros put the block at offset 64, so text appended after a
  // two-link block starts at 64 + 56 = 120. Negative offsets are written as their two's
  // complement.
  bytes.Zeros(64)
      .Header4("##FH", 24 + 8 * links.size() + 16, links)
      .U64(time)
      .U16(static_cast<uint16_t>(tz))
      .U16(static_cast<uint16_t>(dst))
      .U8(flags)
      .Zeros(3);
  return bytes;
}

// The seek decides which block is parsed. The buffer lives only during this call, so the returned
// block must already hold everything it needs, its comment included.
std::unique_ptr<Fh4Block> ReadAt(const std::string& bytes, int64_t position) {
  std::stringbuf buffer(bytes, kInOut);
  SeekTo(buffer, position);
  auto block = std::make_unique<Fh4Block>();
  block->Read(buffer);
  return block;
}

// Turns a failed read into its message so the table test can search it; "ok" stands for no
// exception.
std::string ReadError(const std::string& bytes) {
  try {
    ReadAt(bytes, 64);
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

// Stands in for the header: owns nothing but reads FH chains.
class Owner : public MdfBlock {
 public:
  // The header type only gives the owner a block type; Read reads nothing, and only ReadChain is
  // used.
  Owner() { block_type_ = "##HD"; }
  size_t Read(std::streambuf&) override { return 0; }
};

// Gives access to the link list before a write.
class LinkedFh : public Fh4Block {
 public:
  // Fills link_list_ directly so the write test can show that only the first two links reach the
  // file.
  void SetLinks(const std::vector<int64_t>& links) { link_list_ = links; }
};

// Two clock reads bracket the construction, so the default time must lie between them.
TEST(Fh4BlockTest, NewBlockHoldsTheCurrentUtcTime) {
  const uint64_t before = NowNs();
  const Fh4Block block;
  const uint64_t after = NowNs();
  const IFileHistory& view = block;
  EXPECT_EQ(view.BlockType(), "FH");
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_EQ(block.Version(), 420);
  EXPECT_GE(view.TimeNs(), before);
  EXPECT_LE(view.TimeNs(), after);
  ASSERT_NE(view.Timestamp(), nullptr);
  EXPECT_EQ(view.Timestamp()->TimeType(), MdfTimeType::UtcTime);
  EXPECT_EQ(view.Timestamp()->TzOffsetMin(), 0);
  EXPECT_EQ(view.MetaData(), nullptr);
}

TEST(Fh4BlockTest, ReadsEveryFieldAndTheToolDetails) {
  // FH at 64 (56 bytes), MD comment at 120.
  BlockBuilder bytes = FhBlock({0, 120}, kTimeNs, 60, 60, 2);
  bytes.TextBlock("##MD", kToolXml);

  const auto block = ReadAt(bytes.Str(), 64);
  const IFileHistory& view = *block;
  EXPECT_EQ(view.FilePosition(), 64);
  // 24 + 2 * 8 + 16 = 56.
  EXPECT_EQ(block->BlockLength(), 56u);
  EXPECT_EQ(block->Link(0), 0);
  EXPECT_EQ(block->Link(1), 120);
  EXPECT_EQ(view.TimeNs(), kTimeNs);
  const IMdfTimestamp* stamp = view.Timestamp();
  // Flag 2 with 60-minute zone and DST offsets reads as a timezone time.
  EXPECT_EQ(stamp->TzOffsetMin(), 60);
  EXPECT_EQ(stamp->DstOffsetMin(), 60);
  EXPECT_EQ(stamp->TimeType(), MdfTimeType::TimezoneTime);

  const IMetaData* meta = view.MetaData();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->FilePosition(), 120);
  EXPECT_EQ(meta->StringProperty("tool_id"), "XY");
  EXPECT_EQ(meta->StringProperty("tool_vendor"), "");
  EXPECT_EQ(meta->StringProperty("tool_version"), "2.4.1");
  EXPECT_EQ(meta->StringProperty("user_name"), "tester");
  // The comment text comes from the TX element of the XML.
  EXPECT_EQ(block->Comment(), "created by the logger");

  // Setting a plain time afterwards drops the offsets.
  const_cast<IFileHistory&>(view).SetTime(kTimeNs + 1);
  // The pointer taken before SetTime shows the new values, so Timestamp returns the same object
  // that SetTime updates.
  EXPECT_EQ(stamp->TimeType(), MdfTimeType::UtcTime);
  EXPECT_EQ(stamp->TzOffsetMin(), 0);
  EXPECT_EQ(stamp->DstOffsetMin(), 0);
}

TEST(Fh4BlockTest, TimeStampFollowsTheLastLink) {
  // Three links: the time stamp starts at block offset 48. A plain text
  // comment is taken as the comment block too.
  BlockBuilder bytes = FhBlock({0, 128, 0}, kTimeNs, -300, 0, 1);
  // A three-link block at 64 is 64 bytes long, so padding to 128 places the text block where link
  // 1 points.
  bytes.PadTo(128).TextBlock("##TX", "plain note");
  const auto block = ReadAt(bytes.Str(), 64);
  EXPECT_EQ(block->LinkCount(), 3u);
  EXPECT_EQ(block->TimeNs(), kTimeNs);
  EXPECT_EQ(block->Timestamp()->TzOffsetMin(), -300);
  // Flag 1 reads as local time while the stored zone offset is kept.
  EXPECT_EQ(block->Timestamp()->TimeType(), MdfTimeType::LocalTime);
  EXPECT_EQ(block->Comment(), "plain note");
}

TEST(Fh4BlockTest, DamagedBlocksAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  BlockBuilder other_id;
  other_id.Zeros(64).Header4("##HD", 56, {0, 0}).Zeros(16);
  BlockBuilder short_block;
  // A length of 48 leaves 8 data bytes after two links, too few for the 16 bytes of time fields.
  short_block.Zeros(64).Header4("##FH", 48, {0, 0}).Zeros(8);
  BlockBuilder truncated = FhBlock({0, 0}, kTimeNs, 0, 0, 0);
  // Keeps 50 of the 56 block bytes, so the declared length runs past the end of the stream.
  const std::string cut = truncated.Str().substr(0, 64 + 50);
  const Case cases[] = {
      {"another id", other_id.Str(), "Unexpected block type"},
      {"no room for the time stamp", short_block.Str(), "Block too short"},
      {"stream ends inside the block", cut, "exceeds the end"},
      {"comment link to the block itself",
       FhBlock({0, 64}, kTimeNs, 0, 0, 0).Str(), "loop"},
      {"comment link past the end", FhBlock({0, 4096}, kTimeNs, 0, 0, 0).Str(),
       "stream position"},
      {"comment link to another kind of block",
       FhBlock({0, 120}, kTimeNs, 0, 0, 0).Header4("##CN", 40, {0, 0}).Str(),
       "Unexpected block type"},
  };
  // Every case must fail, and its message must contain the expected fragment; the case name is
  // printed when it does not.
  for (const auto& c : cases) {
    const std::string error = ReadError(c.bytes);
    EXPECT_NE(error, "ok") << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.name << ": " << error;
  }
}

TEST(Fh4BlockTest, ChainsAreReadThroughTheGuard) {
  Owner owner;
  {
    // 64 -> 128 -> end.
    BlockBuilder bytes = FhBlock({128, 0}, kTimeNs, 0, 0, 0);
    // The second block has no next link, so the chain ends there. Its 16 data bytes are the time,
    // then 5 zero bytes for offsets and flags, then 3 reserved bytes.
    bytes.PadTo(128)
        .Header4("##FH", 56, {0, 0})
        .U64(kTimeNs + 7)
        .Zeros(5)
        .Zeros(3);
    std::stringbuf buffer(bytes.Str(), kInOut);
    std::vector<std::unique_ptr<Fh4Block>> chain;
    // Follows link 0 from 64 and appends each block it reads to the vector.
    owner.ReadChain(buffer, 64, chain);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1]->FilePosition(), 128);
    EXPECT_EQ(chain[1]->TimeNs(), kTimeNs + 7);
  }
  {
    // 64 -> 128 -> 64: refused instead of read for ever.
    BlockBuilder bytes = FhBlock({128, 0}, kTimeNs, 0, 0, 0);
    // Link 0 of the second block points back to 64, which closes a loop that ReadChain must
    // detect.
    bytes.PadTo(128).Header4("##FH", 56, {64, 0}).Zeros(16);
    std::stringbuf buffer(bytes.Str(), kInOut);
    std::vector<std::unique_ptr<Fh4Block>> chain;
    EXPECT_THROW(owner.ReadChain(buffer, 64, chain), std::exception);
  }
}

struct RowText {
  std::string label;
  std::string value;
  std::string description;
  PropertyRowType type;
};

// Compares only the rows from first on, so the MdfBlock rows need not be spelled out here.
void ExpectRows(const std::vector<PropertyRow>& rows, size_t first,
                const std::vector<RowText>& expected) {
  ASSERT_GE(rows.size(), first + expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    const auto& row = rows[first + index];
    EXPECT_EQ(row.label, expected[index].label) << index;
    EXPECT_EQ(row.value, expected[index].value) << index;
    EXPECT_EQ(row.description, expected[index].description) << index;
    EXPECT_EQ(row.type, expected[index].type) << index;
  }
}

TEST(Fh4BlockTest, PropertyRows) {
  BlockBuilder bytes = FhBlock({0x200, 120}, kTimeNs, 60, 60, 2);
  bytes.TextBlock("##MD", kToolXml);
  const auto block = ReadAt(bytes.Str(), 64);

  std::vector<PropertyRow> rows;
  block->ListProperties(rows);
  std::vector<PropertyRow> base;
  block->MdfBlock::ListProperties(base);
  // The text shows the stored UTC time shifted by the 60-minute zone and the 60-minute DST offset,
  // plus the 500 ns from kTimeNs.
  const std::string text = "2021-06-01 12:00:00 + 500 ns[GMT+1, DST+1h]";
  const std::vector<RowText> expected = {
      {"Links", "", "", PropertyRowType::HeaderRow},
      {"Next FH", "0x200", "", PropertyRowType::LinkRow},
      {"Comment MD", "0x78", "created by the logger", PropertyRowType::LinkRow},
      {"", "", "", PropertyRowType::BlankRow},
      {"FH Info", "", "", PropertyRowType::HeaderRow},
      {"ISO Time", text, "", PropertyRowType::ValueRow},
      {"TZ Offset [min]", "60", "", PropertyRowType::ValueRow},
      {"DST Offset [min]", "60", "", PropertyRowType::ValueRow},
      {"Time Flags", "UTC,Offset", "", PropertyRowType::ValueRow},
  };
  // The FH rows start right after the rows of the MdfBlock base.
  ExpectRows(rows, base.size(), expected);
  std::vector<PropertyRow> comment_rows;
  block->Md4Comment()->ListProperties(comment_rows);
  // The comment block's own rows follow the FH rows, so they add to the total.
  EXPECT_EQ(rows.size(), base.size() + expected.size() + comment_rows.size());

  // Without links or comment: zero links, nothing after the time rows.
  const Fh4Block fresh;
  rows.clear();
  fresh.ListProperties(rows);
  base.clear();
  fresh.MdfBlock::ListProperties(base);
  // A fresh block has no comment, so nothing follows the expected rows, and both link rows show
  // 0x0 with no description.
  ASSERT_EQ(rows.size(), base.size() + expected.size());
  EXPECT_EQ(rows[base.size() + 1].value, "0x0");
  EXPECT_EQ(rows[base.size() + 2].value, "0x0");
  EXPECT_EQ(rows[base.size() + 2].description, "");
}

TEST(Fh4BlockTest, WritesFiftySixBytesOnce) {
  // With five bytes already present, the block goes to the next multiple of 8, position 8, after 3
  // zero bytes of padding.
  std::stringbuf buffer(std::string("abcde"), kInOut);
  LinkedFh block;
  block.SetLinks({0, 0, 99});  // only the first two are written
  // A 330-minute zone with no DST is written with time flag 2.
  block.SetTime(TimezoneTimestamp(kTimeNs, 330, 0));
  EXPECT_EQ(block.Write(buffer), 56u);
  EXPECT_EQ(block.FilePosition(), 8);
  EXPECT_EQ(block.LinkCount(), 2u);

  BlockBuilder expected;
  expected.Raw("abcde")
      .Zeros(3)
      .Header4("##FH", 56, {0, 0})
      .U64(kTimeNs)
      .U16(330)
      .U16(0)
      .U8(2)
      .Zeros(3);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));

  // Written once: later changes stay in memory.
  block.SetTime(kTimeNs + 1);
  // The second write still reports 56 but leaves the buffer unchanged.
  EXPECT_EQ(block.Write(buffer), 56u);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));
}

TEST(Fh4BlockTest, WriteThenReadGivesTheSameBlock) {
  // The 64 zero bytes put the block at 64, so its comment follows at 64 + 56 = 120.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Fh4Block block;
  block.SetTime(TimezoneTimestamp(kTimeNs, -300, 60));
  IMetaData* meta = block.CreateMetaData();
  ASSERT_NE(meta, nullptr);
  // The TX value is what Comment() returns after the block is read back.
  meta->SetStringProperty("TX", "converted");
  meta->SetStringProperty("tool_id", "XY");
  meta->SetStringProperty("tool_vendor", "");
  meta->SetStringProperty("tool_version", "1.0");
  meta->SetStringProperty("user_name", "tester");
  const std::string xml = meta->XmlText();
  EXPECT_NE(xml.find("<FHcomment>"), std::string::npos) << xml;
  // The count covers only the block's 56 bytes, although the comment is written after it.
  EXPECT_EQ(block.Write(buffer), 56u);

  // The block, then its comment with link 1 set in place.
  BlockBuilder expected;
  expected.Zeros(64)
      .Header4("##FH", 56, {0, 120})
      .U64(kTimeNs)
      .U16(static_cast<uint16_t>(-300))
      .U16(60)
      .U8(2)
      .Zeros(3)
      .TextBlock("##MD", xml);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));

  const auto read = ReadAt(buffer.str(), 64);
  EXPECT_EQ(read->TimeNs(), kTimeNs);
  EXPECT_EQ(read->Timestamp()->TzOffsetMin(), -300);
  EXPECT_EQ(read->Timestamp()->DstOffsetMin(), 60);
  EXPECT_EQ(read->Timestamp()->TimeType(), MdfTimeType::TimezoneTime);
  ASSERT_NE(read->MetaData(), nullptr);
  // The stored text is read back trimmed.
  EXPECT_EQ(read->MetaData()->XmlText(),
            xml.substr(0, xml.find_last_not_of('\n') + 1));
  EXPECT_EQ(read->MetaData()->StringProperty("tool_id"), "XY");
  EXPECT_EQ(read->MetaData()->StringProperty("user_name"), "tester");
  EXPECT_EQ(read->Comment(), "converted");

  // A block read from a file is not written again.
  std::stringbuf other(std::string(64, '\0'), kInOut);
  // Reports 56 even though nothing is appended to the 64 bytes.
  EXPECT_EQ(read->Write(other), 56u);
  EXPECT_EQ(other.str().size(), 64u);
}

TEST(Fh4BlockTest, PlainTextCommentBecomesMetadata) {
  BlockBuilder bytes = FhBlock({0, 120}, kTimeNs, 0, 0, 0);
  bytes.TextBlock("##TX", "old note");
  auto block = ReadAt(bytes.Str(), 64);
  EXPECT_EQ(block->Comment(), "old note");
  // The plain text becomes the TX property of a new FHcomment, and that metadata is the one
  // MetaData returns from then on.
  IMetaData* meta = block->CreateMetaData();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->StringProperty("TX"), "old note");
  EXPECT_NE(meta->XmlText().find("FHcomment"), std::string::npos);
  EXPECT_EQ(block->MetaData(), meta);
}

}  // namespace
}  // namespace mdf::detail

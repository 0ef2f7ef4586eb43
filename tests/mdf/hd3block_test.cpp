// MDF 3 header block ("HD"): fields, comment and program block read in both
// byte orders as far as the stored size reaches, damaged headers, the first
// write byte for byte, rewrites in place that stay inside the stored size,
// the display rows and what the header interface answers for MDF 3.
#include "mdf3/hd3block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf/itimestamp.h"
#include "mdf/mdfhelper.h"
#include "mdf3/pr3block.h"
#include "mdf3_file_image.h"

namespace mdf::detail {
namespace {

using test::BlockBuilder;
using test::kInOut;
using test::mdf3_image::HdFields;
using test::mdf3_image::Image3;

// The header always sits behind 64 bytes. The tests fill them with an ID image or with zeros, and
// a first write into a 64-byte buffer places the block here.
constexpr int64_t kHdPosition = 64;

/// A PR block holding `data`.
BlockBuilder PrImage(bool big_endian, const std::string& data) {
  BlockBuilder block(big_endian);
  // An MDF 3 block header is a 2-byte type and a 2-byte size, so the size word is 4 plus the data
  // length. For example, "prog" gives 8.
  block.Header3("PR", static_cast<uint16_t>(4 + data.size()), {}).Raw(data);
  return block;
}

/// Reads the header at `position` of the image's bytes.
std::unique_ptr<Hd3Block> ReadHeader(const std::string& bytes, bool big_endian,
                                     int64_t position = kHdPosition,
                                     size_t* read = nullptr) {
  auto header = std::make_unique<Hd3Block>();
  // The byte order must be set before Read, because every field and link is decoded in it. Here 1
  // means big-endian and 0 means little-endian.
  header->ByteOrder(big_endian ? 1 : 0);
  std::stringbuf buffer(bytes, kInOut);
  SeekTo(buffer, position);
  // Read answers the bytes it consumed. The tests compare this with the stored size, or with the
  // end of the last field that the size reaches into.
  const size_t bytes_read = header->Read(buffer);
  if (read != nullptr) {
    *read = bytes_read;
  }
  return header;
}

TEST(Hd3BlockTest, ReadsFieldsCommentAndProgramInBothByteOrders) {
  // Every layout is checked in both byte orders, because each field is decoded through the block's
  // order.
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Image3 image(big);
    HdFields fields;
    fields.nof_dg = 3;
    fields.utc_offset = -5;
    // Exactly 32 bytes leave no terminating NUL, so the read must stop at the field's width.
    fields.author = std::string(32, 'a');  // fills its field: no NUL
    // The comment follows the 208-byte header directly, at 64 + 208 = 272.
    const uint32_t tx_position = 64 + 208;
    // The TX block takes 4 header bytes, 16 text bytes and 1 NUL, which is 21 bytes. That puts the
    // PR block at 293.
    const uint32_t pr_position = tx_position + 4 + 16 + 1;
    fields.links = {0, tx_position, pr_position};
    image.Add(fields.Build(big));
    // These asserts pin the image layout to the links written in the header fields.
    ASSERT_EQ(image.Text("  file\tcomment  "), tx_position);
    ASSERT_EQ(image.Add(PrImage(big, "program data")), pr_position);

    size_t read = 0;
    const auto header = ReadHeader(image.Str(), big, kHdPosition, &read);
    EXPECT_EQ(read, 208U);
    EXPECT_EQ(header->FilePosition(), kHdPosition);
    EXPECT_EQ(header->BlockType(), "HD");
    EXPECT_EQ(header->NofDataGroups(), 3);
    EXPECT_EQ(header->Author(), fields.author);
    EXPECT_EQ(header->Department(), "Org");
    EXPECT_EQ(header->Project(), "Proj");
    EXPECT_EQ(header->Subject(), "Subj");
    // Description and Comment both come from the TX block. The surrounding spaces are trimmed, but
    // the inner tab is kept.
    EXPECT_EQ(header->Description(), "file\tcomment");
    EXPECT_EQ(header->Comment(), "file\tcomment");
    ASSERT_NE(header->ProgramBlock(), nullptr);
    EXPECT_EQ(header->ProgramBlock()->Data(), "program data");
    const Mdf3Timestamp& time = header->Timestamp();
    EXPECT_EQ(time.Date(), fields.date);
    EXPECT_EQ(time.Time(), fields.time);
    EXPECT_EQ(time.UtcOffset(), -5);
    EXPECT_EQ(time.TimeQuality(), 10);
    EXPECT_EQ(time.TimerId(), "Timer");
    EXPECT_EQ(header->StartTime(), fields.time_ns);
    const IHeader& view = *header;
    ASSERT_NE(view.StartTimestamp(), nullptr);
    EXPECT_EQ(view.StartTimestamp()->TimeNs(), fields.time_ns);
    // The UTC offset field is in hours, so -5 becomes -300 minutes in the timestamp view.
    EXPECT_EQ(view.StartTimestamp()->TzOffsetMin(), -300);
  }
}

TEST(Hd3BlockTest, ReadsOnlyTheFieldsTheStoredSizeReaches) {
  struct Case {
    uint16_t size;
    size_t read;       // bytes the read answers
    // The count field spans bytes 16 to 18, and the texts end at 164. The time stamp spans 164 to
    // 172, and the timer id ends at 208.
    bool count;        // number of data groups read
    bool texts;        // date to subject read
    bool stamp;        // time stamp read
    bool time_fields;  // UTC offset to timer id read
  };
  const Case cases[] = {
      {16, 16, false, false, false, false},
      {17, 18, true, false, false, false},  // a field begun inside: whole
      {164, 164, true, true, false, false},
      {165, 172, true, true, true, false},
      {208, 208, true, true, true, true},
      {240, 240, true, true, true, true},  // later fields are passed over
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(std::to_string(test.size) + (big ? " big" : " little"));
      Image3 image(big);
      HdFields fields;
      fields.nof_dg = 7;
      fields.utc_offset = -7;
      fields.size = test.size;
      image.Add(fields.Build(big));
      // These bytes follow the block. A read that ran past the stored size would take them instead
      // of the defaults that are checked below.
      image.Raw(std::string(64, '\x55'));  // whatever follows the block

      // A default-constructed block supplies the expected values for every field the stored size
      // does not reach.
      const Hd3Block fresh;
      size_t read = 0;
      const auto header = ReadHeader(image.Str(), big, kHdPosition, &read);
      EXPECT_EQ(read, test.read);
      EXPECT_EQ(header->NofDataGroups(), test.count ? 7 : 0);
      EXPECT_EQ(header->Author(), test.texts ? "Ada" : "");
      EXPECT_EQ(header->Subject(), test.texts ? "Subj" : "");
      const Mdf3Timestamp& time = header->Timestamp();
      EXPECT_EQ(time.Date(),
                test.texts ? fields.date : fresh.Timestamp().Date());
      // Without a time stamp field the start time is the date and time
      // texts in the local zone (see Mdf3HeaderTime), never the moment of
      // reading; without the texts it is 0.
      if (test.stamp) {
        EXPECT_EQ(header->StartTime(), fields.time_ns);
      } else if (!test.texts) {
        EXPECT_EQ(header->StartTime(), 0U);
      }
      if (test.time_fields) {
        EXPECT_EQ(time.UtcOffset(), -7);
        EXPECT_EQ(time.TimerId(), "Timer");
        EXPECT_EQ(time.TimeQuality(), 10);
      } else {
        // When the date and time texts are read but the time fields are not, the offset is not
        // asserted.
        if (!test.texts) {
          EXPECT_EQ(time.UtcOffset(), 0);
        }
        EXPECT_EQ(time.TimerId(), fresh.Timestamp().TimerId());
        EXPECT_EQ(time.TimeQuality(), fresh.Timestamp().TimeQuality());
      }
    }
  }
}

TEST(Hd3BlockTest, DamagedHeadersFail) {
  struct Case {
    const char* name;
    std::string bytes;  // from the header's position on
  };
  HdFields fields;
  // This is the default 208-byte header in little-endian, which the cut and retyped cases start
  // from.
  const std::string whole = fields.Build(false).Str();
  HdFields short_links;
  // The 4 header bytes plus three 4-byte links need 16 bytes, so a size of 15 cuts the last link.
  short_links.size = 15;
  HdFields past_end;
  past_end.size = 300;
  HdFields self_comment;
  // A comment link equal to the header's own position (64) must be refused rather than read as a
  // TX block.
  self_comment.links = {0, kHdPosition, 0};
  HdFields self_program;
  self_program.links = {0, 0, kHdPosition};
  const Case cases[] = {
      {"links outside the size word", short_links.Build(false).Str()},
      {"block past the end of the stream",
       past_end.Build(false).Str().substr(0, 250)},
      {"MDF 4 header", "##HD" + whole.substr(4)},
      {"other block", "DG" + whole.substr(2)},
      {"cut inside the fields", whole.substr(0, 100)},
      {"comment linked to the header", self_comment.Build(false).Str()},
      {"program linked to the header", self_program.Build(false).Str()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The 64 zero bytes place the damaged header at kHdPosition. Any std::exception from the read
    // counts as a failure.
    const std::string bytes = std::string(64, '\0') + test.bytes;
    EXPECT_THROW(ReadHeader(bytes, false), std::exception);
  }
}

TEST(Hd3BlockTest, FirstWriteLaysOutTheBlockThenCommentAndProgram) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Hd3Block header;
    header.ByteOrder(big ? 1 : 0);
    // A 40-byte author is stored cut to the 32-byte field.
    header.Author(std::string(40, 'a'));  // cut to 32 bytes
    header.Department("Dept");
    header.Project(std::string(32, 'p'));  // fills its field
    header.Subject("Topic");
    header.Description("file comment");
    header.SetProgramBlock(std::make_unique<Pr3Block>("prog"));
    header.SetStartTime(TimezoneTimestamp(1'000'000'000'000'000'000ULL, 60, 0));

    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    EXPECT_EQ(header.Write(buffer), 208U);
    EXPECT_EQ(header.FilePosition(), kHdPosition);

    const Mdf3Timestamp& time = header.Timestamp();
    HdFields expected_fields;
    // The comment follows at 272. The TX block holds 12 text bytes plus 4 header bytes plus 1 NUL,
    // which is 17 bytes, so the program block is at 289.
    expected_fields.links = {0, 272, 272 + 17};
    expected_fields.date = time.Date();
    expected_fields.time = time.Time();
    expected_fields.author = std::string(32, 'a');
    expected_fields.organization = "Dept";
    expected_fields.project = std::string(32, 'p');
    expected_fields.subject = "Topic";
    expected_fields.time_ns = 1'000'000'000'000'000'000ULL + 3'600'000'000'000;
    expected_fields.utc_offset = 1;
    expected_fields.time_quality = 0;
    expected_fields.timer_id = time.TimerId();
    Image3 expected(big);
    expected.Add(expected_fields.Build(big));
    expected.Text("file comment");
    expected.Add(PrImage(big, "prog"));
    EXPECT_EQ(test::ToBytes(buffer.str()), test::ToBytes(expected.Str()));

    // A second write rewrites the fields in place and appends nothing.
    header.Subject("Other");
    header.Description("not written: the comment is linked");
    EXPECT_EQ(header.Write(buffer), 208U);
    HdFields rewritten = expected_fields;
    rewritten.subject = "Other";
    Image3 again(big);
    again.Add(rewritten.Build(big));
    again.Text("file comment");
    again.Add(PrImage(big, "prog"));
    EXPECT_EQ(test::ToBytes(buffer.str()), test::ToBytes(again.Str()));

    const auto back = ReadHeader(buffer.str(), big);
    EXPECT_EQ(back->Author(), std::string(32, 'a'));
    EXPECT_EQ(back->Project(), std::string(32, 'p'));
    EXPECT_EQ(back->Subject(), "Other");
    EXPECT_EQ(back->Description(), "file comment");
    EXPECT_EQ(back->StartTime(), header.StartTime());
    EXPECT_EQ(back->StartTimestamp()->TzOffsetMin(), 60);
  }
}

TEST(Hd3BlockTest, RewriteInPlaceStaysInsideTheStoredSize) {
  // A field is rewritten only when it ends inside the stored size; nothing
  // after the block changes and the size word stays.
  for (const bool big : {false, true}) {
    // These sizes fall on and between field ends. For example, 17 is inside the count, 164 is the
    // end of the subject, and 170 is inside the time stamp.
    for (const uint16_t size : {16, 17, 100, 164, 170, 200, 208, 240}) {
      SCOPED_TRACE(std::to_string(size) + (big ? " big" : " little"));
      Image3 image(big);
      HdFields fields;
      fields.nof_dg = 9;
      fields.size = size;
      image.Add(fields.Build(big));
      // These 300 bytes must come through the rewrite unchanged, which proves that nothing is
      // written past the stored size.
      const std::string after(300, '\x55');
      image.Raw(after);
      std::stringbuf buffer(image.Str(), kInOut);
      auto header = std::make_unique<Hd3Block>();
      header->ByteOrder(big ? 1 : 0);
      SeekTo(buffer, kHdPosition);
      header->Read(buffer);

      header->Author("New author");
      header->Subject("New subject");
      header->SetStartTime(
          TimezoneTimestamp(1'500'000'000'000'000'000ULL, 120, 0));
      header->Write(buffer);

      const Mdf3Timestamp& time = header->Timestamp();
      HdFields rewritten = fields;
      // The expected image takes a new value only for a field that ends at or before the stored
      // size. A field that is only begun inside the size keeps its read bytes.
      const auto take = [size](uint16_t end, auto& field, const auto& value) {
        if (end <= size) {
          field = value;
        }
      };
      // When the count fits, it is written as 0 rather than the 9 that was read, because this
      // header holds no data groups.
      take(18, rewritten.nof_dg, uint16_t{0});
      take(28, rewritten.date, time.Date());
      take(36, rewritten.time, time.Time());
      take(68, rewritten.author, std::string("New author"));
      take(164, rewritten.subject, std::string("New subject"));
      take(172, rewritten.time_ns, time.TimeNs());
      take(174, rewritten.utc_offset, time.UtcOffset());
      take(176, rewritten.time_quality, time.TimeQuality());
      take(208, rewritten.timer_id, time.TimerId());
      Image3 expected(big);
      expected.Add(rewritten.Build(big));
      expected.Raw(after);
      EXPECT_EQ(test::ToBytes(buffer.str()), test::ToBytes(expected.Str()));
      // The size word keeps its stored value and is not grown to 208.
      EXPECT_EQ(header->BlockSize(), size);
    }
  }
}

/// Rows as "label|value|description|kind".
std::vector<std::string> Rows(const Hd3Block& header) {
  std::vector<PropertyRow> rows;
  header.ListProperties(rows);
  // Each row is flattened to one string, so that a mismatch shows the whole row. The row kind is
  // compared as its integer.
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    lines.push_back(row.label + "|" + row.value + "|" + row.description + "|" +
                    std::to_string(static_cast<int>(row.type)));
  }
  return lines;
}

TEST(Hd3BlockTest, ListsLinksAndInformation) {
  struct Case {
    uint16_t quality;
    const char* time_source;  // null: no row
    std::string program;      // empty: no program block
    std::string program_text;
  };
  // Quality 0, 10 and 16 each name a time source, and 5 gets no row. A 25-byte program is cut to
  // 20 bytes plus "..". Without a program block, the link row keeps its fixed description.
  const Case cases[] = {
      {0, "PC Time", "", "Link to program data"},
      {10, "External", std::string(20, 'p'), std::string(20, 'p')},
      {16, "NTP/PTP", std::string(25, 'q'), std::string(20, 'q') + ".."},
      {5, nullptr, "", "Link to program data"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.quality);
    Image3 image(false);
    HdFields fields;
    fields.nof_dg = 2;
    fields.utc_offset = -3;
    fields.time_quality = test.quality;
    // The comment "the comment" at 272 takes 11 + 4 + 1 = 16 bytes, so the program block starts at
    // 288.
    fields.links = {0, 272, test.program.empty() ? 0U : 272U + 16};
    image.Add(fields.Build(false));
    image.Text("the comment");
    if (!test.program.empty()) {
      image.Add(PrImage(false, test.program));
    }
    const auto header = ReadHeader(image.Str(), false);
    std::vector<std::string> expected = {
        "Header|||2",
        "Address|0x40||1",
        "Type|HD||0",
        "Length|208||0",
        "Links|3||0",
        "|||3",
        "Links|||2",
        "First DG|0x0|Link to first data group|1",
        "Comment TX|0x110|the comment|1",
        "Program PR|" + ToHexString(fields.links[2]) + "|" + test.program_text +
            "|1",
        "|||3",
        "Information|||2",
        "Number of DG Blocks|2||0",
        "Date|24:12:2025||0",
        "Time|18:30:05||0",
        "Author|Ada||0",
        "Project|Proj||0",
        "Organization|Org||0",
        "Time Stamp [ns]|1766601005000000000||0",
        "UTC Time Offset [h]|-3||0",
    };
    // The time source row sits between the UTC offset and the timer id, and only for the qualities
    // that name a source.
    if (test.time_source != nullptr) {
      expected.push_back(std::string("Time Source|") + test.time_source +
                         "||0");
    }
    expected.push_back("Timer ID|Timer||0");
    expected.push_back("Comment|the comment||0");
    EXPECT_EQ(Rows(*header), expected);
  }
}

TEST(Hd3BlockTest, HeaderInterfaceKeepsTheDefaultsMdf3CannotStore) {
  // The IHeader setters below are accepted without effect, because MDF 3 stores none of these
  // values. The getters keep their defaults, and each Create call answers null.
  Hd3Block header;
  IHeader& view = header;
  view.MeasurementUuid("uuid");
  view.RecorderUuid("uuid");
  view.RecorderFileIndex(5);
  view.StartAngle(1.0);
  view.StartDistance(2.0);
  EXPECT_EQ(view.MeasurementUuid(), "");
  EXPECT_EQ(view.RecorderUuid(), "");
  EXPECT_EQ(view.RecorderFileIndex(), 0);
  EXPECT_FALSE(view.StartAngle().has_value());
  EXPECT_FALSE(view.StartDistance().has_value());
  EXPECT_EQ(view.CreateMetaData(), nullptr);
  EXPECT_EQ(view.MetaData(), nullptr);
  EXPECT_EQ(view.CreateAttachment(), nullptr);
  EXPECT_EQ(view.CreateFileHistory(), nullptr);
  EXPECT_EQ(view.CreateEvent(), nullptr);
  EXPECT_EQ(view.CreateChannelHierarchy(), nullptr);
  EXPECT_TRUE(view.Attachments().empty());
  EXPECT_TRUE(view.FileHistories().empty());
  EXPECT_TRUE(view.Events().empty());
  EXPECT_TRUE(view.ChannelHierarchies().empty());
  EXPECT_TRUE(view.DataGroups().empty());
  EXPECT_EQ(view.LastDataGroup(), nullptr);
  EXPECT_EQ(view.BlockType(), "HD");
  // A block that has never been read or written keeps position 0, and FindBlock(0) does not answer
  // the header itself.
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_EQ(header.FindBlock(0), nullptr);
}

}  // namespace
}  // namespace mdf::detail

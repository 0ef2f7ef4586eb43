// MDF 4 channel blocks: every field and owned block read from hand-laid
// bytes, property rows, the write layout and its read-back, the field rules
// of the setters and of the reset before writing, and damaged or hostile
// blocks that must fail fast.
#include "mdf4/cn4block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "channel_image.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isourceinformation.h"
#include "mdf4/ca4block.h"
#include "mdf4/cg4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;
using mdf::test::channel_image::CnBlock;
using mdf::test::channel_image::CnLayout;
using mdf::test::channel_image::Image;

namespace mdf::detail {
namespace {

namespace ci = test::channel_image;

// Formats a link as the hex text the property rows show; the cast to unsigned keeps its bits as
// they are.
std::string Hex(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

// A channel with every kind of owned block, read below a channel group of a
// header that knows two attachments.
struct FullChannel {
  // The header is the group's parent; ReadFullChannel adds the two attachment positions to its
  // block list so the header knows them.
  ci::TestHeader header;
  Cg4Block group;
  std::unique_ptr<Cn4Block> channel;
  // The position where the channel block itself sits; the fields after it hold the positions the
  // image gave each owned block, for the tests to compare against.
  int64_t position = 0;
  int64_t name = 0, composition = 0, second_composition = 0, source = 0,
          conversion = 0, data = 0, unit = 0, comment = 0;
  // These links point at nothing in the image. The attachments exist only as header blocks, and
  // the axis links only as numbers, so reading must not follow them.
  int64_t attachments[2] = {0x4000, 0x4100};
  int64_t x_axis[3] = {0x5000, 0x5100, 0x5200};
};

// Lays the image out bottom-up, since each block needs the positions of the blocks it links to. It
// then reads the channel below a group whose parent is the header.
std::unique_ptr<FullChannel> ReadFullChannel() {
  auto full = std::make_unique<FullChannel>();
  Image image;
  full->name = image.Text("EngineSpeed");
  // "Low" is added first so that "High" can name it through its next link, giving a two-channel
  // composition chain: High, then Low.
  CnLayout low;
  low.links[2] = image.Text("Low");
  full->second_composition = image.Add(CnBlock(low));
  CnLayout high;
  high.links[0] = full->second_composition;
  high.links[2] = image.Text("High");
  full->composition = image.Add(CnBlock(high));
  const int64_t source_name = image.Text("ECU");
  // The length is 24 header bytes, plus three 8-byte links, plus eight data bytes (three U8 fields
  // and five zeros), 56 in all.
  full->source =
      image.Add(BlockBuilder()
                    .Header4("##SI", 24 + 24 + 8, {source_name, 0, 0})
                    .U8(1)
                    .U8(2)
                    .U8(0)
                    .Zeros(5));
  const int64_t conversion_unit = image.Text("rpm");
  // The length is 24 + 4 links × 8 + 24 fixed bytes (two U8, three U16, two U64) + two doubles, 96
  // in all. The conversion has its own unit "rpm", so the test can show the unit block wins.
  full->conversion = image.Add(
      BlockBuilder()
          .Header4("##CC", 24 + 32 + 24 + 16, {0, conversion_unit, 0, 0})
          .U8(1)  // linear
          .U8(0)
          .U16(0)
          .U16(0)
          .U16(2)
          .U64(0)
          .U64(0)
          .U64(ci::DoubleBits(10.0))
          .U64(ci::DoubleBits(2.0)));
  // Seven bytes of signal data, so the channel's DataSize reads 7.
  full->data = image.Add(ci::SdBlock({3, 0, 0, 0, 'a', 'b', 'c'}));
  full->unit = image.Text("1/min");
  // The description comes from the TX element of this XML comment block.
  full->comment =
      image.Text("<CNcomment><TX>Crank speed</TX></CNcomment>", "##MD");

  CnLayout cn;
  // Thirteen links: the eight fixed ones, two attachments to match nof_attachments, and three
  // x-axis links. The axis links are read only because flag 0x1000 is set below.
  cn.links = {0,
              full->composition,
              full->name,
              full->source,
              full->conversion,
              full->data,
              full->unit,
              full->comment,
              full->attachments[0],
              full->attachments[1],
              full->x_axis[0],
              full->x_axis[1],
              full->x_axis[2]};
  cn.type = 0;
  cn.sync = 1;
  cn.data_type = 0;
  cn.bit_offset = 3;
  cn.byte_offset = 2;
  cn.bit_count = 12;
  // These six bits read back as 0x1000 + 0x3E = 0x103E.
  cn.flags = 0x1000 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20;
  cn.invalid_bit = 5;
  cn.precision = 3;
  cn.nof_attachments = 2;
  // Min and max pairs in order: range, limit, extended limit.
  const double values[6] = {-1.5, 2.5, -10, 10, -100, 100};
  std::copy(std::begin(values), std::end(values), std::begin(cn.values));
  full->position = image.Add(CnBlock(cn));

  for (const int64_t attachment : full->attachments) {
    full->header.blocks.push_back(
        std::make_unique<ci::PlainBlock>(attachment, "##AT"));
  }
  // Set before the read, so the channel can reach the header through its group.
  full->group.SetParent(&full->header);
  std::stringbuf buffer(image.Str(), kInOut);
  full->channel =
      ci::ReadBlockAt<Cn4Block>(buffer, full->position, &full->group);
  return full;
}

TEST(Cn4BlockRead, ReadsEveryFieldAndOwnedBlock) {
  const auto full = ReadFullChannel();
  const Cn4Block& channel = *full->channel;

  EXPECT_EQ(channel.Type(), ChannelType::FixedLength);
  EXPECT_EQ(channel.Sync(), ChannelSyncType::Time);
  EXPECT_EQ(channel.DataType(), ChannelDataType::UnsignedIntegerLe);
  EXPECT_EQ(channel.BitOffset(), 3);
  EXPECT_EQ(channel.ByteOffset(), 2U);
  EXPECT_EQ(channel.BitCount(), 12U);
  // 12 bits round up to 2 data bytes.
  EXPECT_EQ(channel.DataBytes(), 2U);
  EXPECT_EQ(channel.Flags(), 0x103EU);
  EXPECT_EQ(channel.InvalidBitPosition(), 5U);
  EXPECT_TRUE(channel.IsDecimalUsed());
  EXPECT_EQ(channel.Decimals(), 3);
  EXPECT_EQ(channel.NofAttachments(), 2);
  EXPECT_EQ(channel.Range(), std::make_pair(-1.5, 2.5));
  EXPECT_EQ(channel.Limit(), std::make_pair(-10.0, 10.0));
  EXPECT_EQ(channel.ExtLimit(), std::make_pair(-100.0, 100.0));

  EXPECT_EQ(channel.Name(), "EngineSpeed");
  EXPECT_EQ(channel.Description(), "Crank speed");
  // The unit block's text is used ahead of the conversion's "rpm".
  EXPECT_EQ(channel.Unit(), "1/min");  // the unit block before the conversion
  EXPECT_TRUE(channel.IsUnitValid());
  // The channel shares the reading group and that group's sample buffer.
  EXPECT_EQ(channel.ChannelGroup(), &full->group);
  EXPECT_EQ(channel.SampleBuffer(), &full->group.SampleBuffer());

  // The chain follows next links from the composition link: first High, then the Low it names.
  const auto compositions = channel.ChannelCompositions();
  ASSERT_EQ(compositions.size(), 2U);
  EXPECT_EQ(compositions[0]->Name(), "High");
  EXPECT_EQ(compositions[1]->Name(), "Low");
  for (const IChannel* composition : compositions) {
    EXPECT_EQ(composition->ChannelGroup(), &full->group);
  }
  // A chain of channels is no array, so there is no array view.
  EXPECT_EQ(channel.ChannelArray(), nullptr);

  ASSERT_NE(channel.SourceInformation(), nullptr);
  EXPECT_EQ(channel.SourceInformation()->Name(), "ECU");
  ASSERT_NE(channel.ChannelConversion(), nullptr);
  EXPECT_EQ(channel.ChannelConversion()->Type(), ConversionType::Linear);
  EXPECT_EQ(channel.ChannelConversion()->Unit(), "rpm");

  EXPECT_EQ(channel.DataLink(), full->data);
  // The SD block at the data link is the one owned data block.
  ASSERT_EQ(channel.Blocks().size(), 1U);
  EXPECT_EQ(channel.Blocks()[0]->BlockType(), "SD");
  EXPECT_EQ(channel.DataSize(), 7U);

  EXPECT_EQ(channel.AttachmentLinks(),
            (std::vector<int64_t>{full->attachments[0], full->attachments[1]}));
  // No block class answers the attachment interface yet.
  EXPECT_TRUE(channel.AttachmentRefs().empty());
  EXPECT_EQ(channel.XAxisLinks(),
            (std::vector<int64_t>{full->x_axis[0], full->x_axis[1],
                                  full->x_axis[2]}));

  // The search reaches every owned block.
  for (const int64_t position :
       {full->second_composition, full->source, full->conversion, full->data,
        full->unit, full->comment, full->position}) {
    const MdfBlock* found = channel.FindBlock(position);
    ASSERT_NE(found, nullptr) << position;
    EXPECT_EQ(found->FilePosition(), position);
  }
  // The attachments belong to the header, not to the channel, so the channel's search misses them.
  EXPECT_EQ(channel.FindBlock(full->attachments[0]), nullptr);
}

// The element channel goes in first, so the CA block's one link can name it.
TEST(Cn4BlockRead, ReadsAnArrayWithItsChannelsAsTheComposition) {
  Image image;
  CnLayout element;
  element.links[2] = image.Text("Element");
  const int64_t element_position = image.Add(CnBlock(element));
  // The length is 24 header bytes + one link + 16 fixed bytes + one 8-byte dimension size holding
  // 4, which is 56.
  const int64_t array =
      image.Add(BlockBuilder()
                    .Header4("##CA", 24 + 8 + 16 + 8, {element_position})
                    .U8(0)
                    .U8(0)
                    .U16(1)
                    .U32(0)
                    .U32(0)
                    .U32(0)
                    .U64(4));
  CnLayout cn;
  cn.links[1] = array;
  cn.bit_count = 8;
  const int64_t position = image.Add(CnBlock(cn));

  ci::TestHeader header;
  Cg4Block group;
  group.SetParent(&header);
  std::stringbuf buffer(image.Str(), kInOut);
  const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position, &group);

  // The array view reports a single dimension of 4 values.
  const IChannelArray* array_view = channel->ChannelArray();
  ASSERT_NE(array_view, nullptr);
  EXPECT_EQ(array_view->DimensionSizes(), std::vector<uint64_t>{4});
  EXPECT_EQ(array_view->NofArrayValues(), 4U);
  // ChannelCompositions leaves the array out, while Compositions holds the CA with the element
  // below it.
  EXPECT_TRUE(channel->ChannelCompositions().empty());

  ASSERT_EQ(channel->Compositions().size(), 1U);
  const auto* ca =
      dynamic_cast<const Ca4Block*>(channel->Compositions()[0].get());
  ASSERT_NE(ca, nullptr);
  // The CA knows the channel that owns it, and the element gets the same group.
  EXPECT_EQ(ca->ParentChannel(), channel.get());
  ASSERT_EQ(ca->Compositions().size(), 1U);
  const auto* inner =
      dynamic_cast<const Cn4Block*>(ca->Compositions()[0].get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Name(), "Element");
  EXPECT_EQ(inner->ChannelGroup(), &group);
  // FindBlock reaches the element through the CA.
  EXPECT_EQ(channel->FindBlock(element_position), inner);
}

TEST(Cn4BlockRead, AttachmentAndAxisLinksFollowTheCountAndFlag) {
  struct Case {
    size_t nof_links;
    uint16_t nof_attachments;
    uint32_t flags;
    std::vector<int64_t> attachments;
    std::vector<int64_t> x_axis;
  };
  // Links from 8 on hold 1000 + index.
  const Case cases[] = {
      {9, 2, 0, {1008, 0}, {}},
      {12, 1, 0x1000, {1008}, {1009, 1010, 1011}},
      {10, 1, 0x1000, {1008}, {1009, 0, 0}},
      {8, 0, 0x1000, {}, {0, 0, 0}},
      {13, 2, 0, {1008, 1009}, {}},
  };
  // Each case builds its own image and reads without a group.
  for (const Case& test : cases) {
    Image image;
    CnLayout cn;
    cn.links.assign(test.nof_links, 0);
    // Links from 8 up hold 1000 + index, so a link read from the wrong slot shows as a wrong
    // number.
    for (size_t index = 8; index < test.nof_links; ++index) {
      cn.links[index] = 1000 + static_cast<int64_t>(index);
    }
    cn.nof_attachments = test.nof_attachments;
    cn.flags = test.flags;
    const int64_t position = image.Add(CnBlock(cn));
    std::stringbuf buffer(image.Str(), kInOut);
    // The links are padded or cut to the count and the flag, whatever the number of links stored.
    const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position);
    EXPECT_EQ(channel->AttachmentLinks(), test.attachments) << test.nof_links;
    EXPECT_EQ(channel->XAxisLinks(), test.x_axis) << test.nof_links;
  }
}

TEST(Cn4BlockRead, LinkTargetsThatAreNoCompositionOrDataAreNotRead) {
  Image image;
  const int64_t text = image.Text("not a composition");
  CnLayout size_channel;
  const int64_t size_position = image.Add(CnBlock(size_channel));
  CnLayout cn;
  cn.type = 5;  // maximum length: the data link names its size channel
  // The composition link names a text block, which is no composition.
  cn.links[1] = text;
  cn.links[5] = size_position;
  const int64_t position = image.Add(CnBlock(cn));
  std::stringbuf buffer(image.Str(), kInOut);
  const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position);
  // Neither target is read: there are no compositions and no blocks, yet the raw data link is
  // kept.
  EXPECT_TRUE(channel->Compositions().empty());
  EXPECT_TRUE(channel->Blocks().empty());
  EXPECT_EQ(channel->DataLink(), size_position);
}

TEST(Cn4BlockRead, PropertyRowsDescribeEveryLinkAndField) {
  const auto full = ReadFullChannel();
  std::vector<PropertyRow> rows;
  full->channel->ListProperties(rows);

  using Row = std::tuple<std::string, std::string, std::string, int>;
  // Each tuple is label, value, description and row type as an integer, with header rows as 2. A
  // found CN composition gives "Link to CN block", and the TX and MD links show their text.
  const std::vector<Row> expected = {
      {"Links", "", "", 2},
      {"Next CN", "0x0", "Link to next channel", 1},
      {"Composition CA/CN", Hex(full->composition), "Link to CN block", 1},
      {"Name TX", Hex(full->name), "EngineSpeed", 1},
      {"Source SI", Hex(full->source), "Link to source information", 1},
      {"Conversion CC", Hex(full->conversion), "Link to channel conversion", 1},
      {"Signal Data", Hex(full->data), "Link to signal data", 1},
      {"Unit MD", Hex(full->unit), "1/min", 1},
      {"Comment MD", Hex(full->comment), "Crank speed", 1},
      {"Attachment AT", Hex(full->attachments[0]), "Reference to attachment",
       1},
      {"Attachment AT", Hex(full->attachments[1]), "Reference to attachment",
       1},
      {"Reference DG", Hex(full->x_axis[0]), "Reference to x-axis data block",
       1},
      {"Reference CG", Hex(full->x_axis[1]),
       "Reference to x-axis channel group", 1},
      {"Reference CN", Hex(full->x_axis[2]), "Reference to x-axis channel", 1},
      {"", "", "", 3},
      {"Information", "", "", 2},
      {"Id", std::to_string(full->position), "", 0},
      {"Name", "EngineSpeed", "", 0},
      {"Description", "Crank speed", "", 0},
      {"Unit", "1/min", "", 0},
      {"Channel Type", "Fixed", "", 0},
      {"Synchronization Type", "Time", "", 0},
      {"Data Type", "Unsigned Integer (LE)", "", 0},
      {"Bit Offset", "3", "", 0},
      {"Byte Offset", "2", "", 0},
      {"Bit Count", "12", "", 0},
      {"Flags", "Invalid,Decimal,Range,Limit,Extended,Default X", "", 0},
      {"Invalid Bit Position", "5", "", 0},
      {"Decimals", "3", "", 0},
      {"Nof Attachments", "2", "", 0},
      {"Range Min", "-1.5", "", 0},
      {"Range Max", "2.5", "", 0},
      {"Limit Min", "-10", "", 0},
      {"Limit Max", "10", "", 0},
      {"Extended Limit Min", "-100", "", 0},
      {"Extended Limit Max", "100", "", 0},
  };
  // Rows before the "Links" header row are skipped, so the comparison starts at that header
  // whatever comes first.
  size_t first = 0;
  while (first < rows.size() &&
         (rows[first].label != "Links" ||
          rows[first].type != PropertyRowType::HeaderRow)) {
    ++first;
  }
  ASSERT_GT(rows.size(), first + expected.size());  // the comment's rows follow
  for (size_t index = 0; index < expected.size(); ++index) {
    const PropertyRow& row = rows[first + index];
    EXPECT_EQ(
        Row(row.label, row.value, row.description, static_cast<int>(row.type)),
        expected[index])
        << index;
  }

  // A new channel: no composition found, no axis rows, no flags.
  Cn4Block empty;
  rows.clear();
  empty.ListProperties(rows);
  // Returns the first row with the given label, or null when there is none.
  const auto find = [&rows](const std::string& label) -> const PropertyRow* {
    for (const auto& row : rows) {
      if (row.label == label) return &row;
    }
    return nullptr;
  };
  ASSERT_NE(find("Composition CA/CN"), nullptr);
  // With no composition found, the row names a composition block in general.
  EXPECT_EQ(find("Composition CA/CN")->description,
            "Link to composition block");
  // Flag 0x1000 is clear on a new channel, so no axis rows are listed.
  EXPECT_EQ(find("Reference DG"), nullptr);
  ASSERT_NE(find("Flags"), nullptr);
  // With no flag bits set, the Flags row has an empty value.
  EXPECT_EQ(find("Flags")->value, "");
}

// ---- Writing ----------------------------------------------------------------

TEST(Cn4BlockWrite, WritesTheLayoutOnceAndReadsBack) {
  Cn4Block channel;
  channel.Name("Speed");
  channel.Unit("km/h");
  channel.Description("Vehicle speed");
  channel.CreateSourceInformation()->Name("GPS");
  // CreateSourceInformation and CreateChannelConversion hand back the new owned block, so it can
  // be set up in place.
  channel.CreateChannelConversion()->Type(ConversionType::Linear);
  IChannel* part = channel.CreateChannelComposition("Part");
  part->BitCount(8);
  channel.Sync(ChannelSyncType::Time);
  channel.DataType(ChannelDataType::FloatLe);  // 32 bits
  channel.ByteOffset(4);
  channel.Flags(0x1000 | 0x02);
  channel.InvalidBitPosition(3);
  channel.Decimals(2);
  channel.Range(-1, 1);
  channel.Limit(-2, 2);
  channel.ExtLimit(-3, 3);

  // The buffer starts with 64 zero bytes. The block is then checked at the position Write records,
  // not at a fixed offset.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // 184 = 24 header bytes + 11 links × 8 + 72 bytes of fields.
  const size_t bytes = channel.Write(buffer);
  EXPECT_EQ(bytes, 184U);  // 8 links and the three default-X links

  // The block as laid out by hand with the links the writer chose.
  CnLayout expected;
  // The links are copied from the writer, because they depend on where it placed the owned blocks.
  expected.links = channel.Links();
  ASSERT_EQ(expected.links.size(), 11U);
  EXPECT_EQ(expected.links[0], 0);
  EXPECT_EQ(expected.links[5], 0);  // the data link is not written here
  // The three default-X links are written but stay 0, since no axis was set.
  EXPECT_EQ(expected.links[8], 0);
  EXPECT_EQ(expected.links[9], 0);
  EXPECT_EQ(expected.links[10], 0);
  expected.sync = 1;
  expected.data_type = 4;
  expected.byte_offset = 4;
  expected.bit_count = 32;
  // The setters called after Flags (Decimals, Range, Limit, ExtLimit) add the four bits 0x04 to
  // 0x20 to the 0x1000 | 0x02 set by Flags.
  expected.flags = 0x1000 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20;
  expected.invalid_bit = 3;
  expected.precision = 2;
  const double values[6] = {-1, 1, -2, 2, -3, 3};
  std::copy(std::begin(values), std::end(values), std::begin(expected.values));
  EXPECT_EQ(ci::BytesAt(buffer, channel.FilePosition(), 184),
            ToBytes(CnBlock(expected).Str()));

  // Written once.
  const size_t size = buffer.str().size();
  // A second Write returns the same 184 but adds nothing to the buffer.
  EXPECT_EQ(channel.Write(buffer), 184U);
  EXPECT_EQ(buffer.str().size(), size);

  const auto read = ci::ReadBlockAt<Cn4Block>(buffer, channel.FilePosition());
  EXPECT_EQ(read->Name(), "Speed");
  EXPECT_EQ(read->Unit(), "km/h");
  EXPECT_EQ(read->Description(), "Vehicle speed");
  ASSERT_NE(read->SourceInformation(), nullptr);
  EXPECT_EQ(read->SourceInformation()->Name(), "GPS");
  ASSERT_NE(read->ChannelConversion(), nullptr);
  EXPECT_EQ(read->ChannelConversion()->Type(), ConversionType::Linear);
  ASSERT_EQ(read->ChannelCompositions().size(), 1U);
  EXPECT_EQ(read->ChannelCompositions()[0]->Name(), "Part");
  EXPECT_EQ(read->ChannelCompositions()[0]->BitCount(), 8U);
  EXPECT_EQ(read->DataType(), ChannelDataType::FloatLe);
  EXPECT_EQ(read->BitCount(), 32U);
  EXPECT_EQ(read->ByteOffset(), 4U);
  EXPECT_EQ(read->Flags(), expected.flags);
  EXPECT_EQ(read->Decimals(), 2);
  EXPECT_EQ(read->ExtLimit(), std::make_pair(-3.0, 3.0));
  // No axis was set, so all three axis links read back as 0.
  EXPECT_EQ(read->XAxisLinks(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(read->BlockLength(), 184U);
}

// ---- Fields -----------------------------------------------------------------

TEST(Cn4BlockFields, NewChannelAndSetterRules) {
  // A new channel has 17 decimals with the precision flag unset, no range pairs and an empty unit.
  Cn4Block channel;
  EXPECT_EQ(channel.BlockType(), "CN");
  EXPECT_EQ(channel.Type(), ChannelType::FixedLength);
  EXPECT_EQ(channel.DataBytes(), 0U);
  EXPECT_EQ(channel.Decimals(), 17);
  EXPECT_FALSE(channel.IsDecimalUsed());
  EXPECT_FALSE(channel.Range().has_value());
  EXPECT_FALSE(channel.Limit().has_value());
  EXPECT_FALSE(channel.ExtLimit().has_value());
  EXPECT_EQ(channel.Unit(), "");
  EXPECT_FALSE(channel.IsUnitValid());
  // The DisplayName and SamplingRate setters change nothing; the getters read back empty text and
  // 0.
  channel.DisplayName("ignored");
  EXPECT_EQ(channel.DisplayName(), "");
  channel.SamplingRate(5.0);
  EXPECT_EQ(channel.SamplingRate(), 0.0);
  EXPECT_EQ(channel.ChannelGroup(), nullptr);
  EXPECT_EQ(channel.SampleBuffer(), nullptr);

  // Setting a data type also sets the bit count and the default decimals. A little-endian float
  // gives 32 bits, 4 bytes and 9 decimals.
  channel.DataType(ChannelDataType::FloatLe);
  EXPECT_EQ(channel.BitCount(), 32U);
  EXPECT_EQ(channel.DataBytes(), 4U);
  EXPECT_EQ(channel.Decimals(), 9);
  channel.DataType(ChannelDataType::CanOpenDate);
  EXPECT_EQ(channel.BitCount(), 56U);  // also over a bit count set before
  channel.DataType(ChannelDataType::CanOpenTime);
  EXPECT_EQ(channel.BitCount(), 48U);
  // A string type sets no bit count, so a new channel keeps 0.
  Cn4Block text;
  text.DataType(ChannelDataType::StringUTF8);
  EXPECT_EQ(text.BitCount(), 0U);

  // Bytes round up from bits (12 gives 2, 1 gives 1), and setting 3 bytes sets 24 bits.
  channel.BitCount(12);
  EXPECT_EQ(channel.DataBytes(), 2U);
  channel.BitCount(1);
  EXPECT_EQ(channel.DataBytes(), 1U);
  channel.DataBytes(3);
  EXPECT_EQ(channel.BitCount(), 24U);

  channel.Decimals(3);
  EXPECT_EQ(channel.Decimals(), 3);
  // Clearing the precision flag hides the stored 3, and Decimals returns the default 17 again.
  channel.Flags(channel.Flags() & ~CnFlag::PrecisionValid);
  EXPECT_EQ(channel.Decimals(), 17);

  // The unit without a unit block: by sync type, else the conversion's.
  const std::pair<ChannelSyncType, const char*> units[] = {
      {ChannelSyncType::Time, "s"},
      {ChannelSyncType::Angle, "rad"},
      {ChannelSyncType::Distance, "m"},
      {ChannelSyncType::Index, "V"}};
  // The conversion's "V" is the fallback only for Index, the one sync type listed without a unit
  // of its own.
  channel.CreateChannelConversion()->Unit("V");
  for (const auto& [sync, unit] : units) {
    channel.Sync(sync);
    EXPECT_EQ(channel.Unit(), unit);
  }
  channel.Unit("km");
  EXPECT_EQ(channel.Unit(), "km");
  EXPECT_TRUE(channel.IsUnitValid());
  // An empty unit string counts as no unit. The fallback returns, and with Index sync still set
  // that is "V".
  channel.Unit("");
  EXPECT_EQ(channel.Unit(), "V");

  // A null reference is dropped, so the attachment count stays 0.
  channel.AddAttachmentRef(nullptr);
  EXPECT_TRUE(channel.AttachmentRefs().empty());
  EXPECT_EQ(channel.NofAttachments(), 0);

  // Asking twice for a composition by name creates it once.
  IChannel* first = channel.CreateChannelComposition("X");
  EXPECT_EQ(channel.CreateChannelComposition("X"), first);
  EXPECT_EQ(channel.ChannelCompositions().size(), 1U);
  // The array is created once, and it is not counted among ChannelCompositions.
  EXPECT_EQ(channel.CreateChannelArray(), channel.CreateChannelArray());
  EXPECT_EQ(channel.ChannelCompositions().size(), 1U);
}

TEST(Cn4BlockFields, ResetForWritingFixesSizesByTypeAndDataType) {
  struct Case {
    uint8_t type;
    uint8_t data_type;
    uint32_t bit_count;
    uint32_t flags;
    uint8_t want_type;
    uint32_t want_bits;
    uint32_t want_flags;
  };
  // Each row gives type, data type, bit count and flags in, then type, bits and flags expected
  // after the reset. For example: a 12-bit unsigned integer becomes 64 bits; data type 7 with 0
  // bits turns type 0 into type 1 with 64 bits; type 6 with flags 0x03 ends with 0 bits and only
  // 0x01.
  const Case cases[] = {
      {0, 0, 12, 0x02, 0, 64, 0x02},  // odd integer sizes become 64 bits
      {0, 2, 16, 0, 0, 16, 0},        // a whole integer size stays
      {0, 4, 16, 0, 0, 64, 0},        // floats are 32 or 64 bits
      {0, 5, 32, 0, 0, 32, 0},
      {0, 7, 0, 0, 1, 64, 0},    // a text without size goes to VLSD
      {0, 10, 80, 0, 0, 80, 0},  // a sized byte array stays
      {0, 13, 8, 0, 0, 56, 0},   // CANopen date and time
      {0, 14, 8, 0, 0, 48, 0},
      {0, 15, 96, 0, 0, 128, 0},  // 64 or 128 bits
      {0, 16, 64, 0, 0, 64, 0},
      {0, 20, 0, 0, 0, 32, 0},       // unknown types get 4 bytes
      {1, 7, 0, 0x02, 1, 64, 0x02},  // VLSD: a 64-bit offset
      {1, 7, 32, 0, 1, 32, 0},
      {2, 0, 12, 0x02, 2, 64, 0},  // a master has no invalidation bit
      {3, 0, 64, 0x02, 3, 0, 0},   // virtual channels take no room
      {6, 4, 64, 0x03, 6, 0, 0x01},
  };
  for (const Case& test : cases) {
    Cn4Block channel;
    channel.Type(static_cast<ChannelType>(test.type));
    channel.DataType(static_cast<ChannelDataType>(test.data_type));
    channel.BitCount(test.bit_count);
    // A bit offset of 5 lets the test see the reset clear it.
    channel.BitOffset(5);
    channel.Flags(test.flags);
    // 7 is the byte offset the reset must store for every case.
    channel.ResetForWriting(7);
    const std::string label = std::to_string(test.type) + "/" +
                              std::to_string(test.data_type) + "/" +
                              std::to_string(test.bit_count);
    EXPECT_EQ(static_cast<uint8_t>(channel.Type()), test.want_type) << label;
    EXPECT_EQ(channel.BitCount(), test.want_bits) << label;
    EXPECT_EQ(channel.Flags(), test.want_flags) << label;
    EXPECT_EQ(channel.ByteOffset(), 7U) << label;
    EXPECT_EQ(channel.BitOffset(), 0) << label;
  }
}

// The default stream form keeps six significant digits, so 1234567 prints as 1.23457e+06 and
// 0.00001 in exponent form.
TEST(Cn4BlockFields, DoubleToTextWritesTheDefaultStreamForm) {
  EXPECT_EQ(DoubleToText(1.5), "1.5");
  EXPECT_EQ(DoubleToText(1234567), "1.23457e+06");
  EXPECT_EQ(DoubleToText(0.00001), "1e-05");
  EXPECT_EQ(DoubleToText(-100), "-100");
}

// ---- Damaged and hostile blocks ---------------------------------------------

TEST(Cn4BlockHostile, LoopsDepthAndShortBlocksFailFast) {
  struct Case {
    const char* label;
    std::string bytes;
    int64_t position;
  };
  // Each case holds the image bytes, the position to read from and a label for the failure
  // message.
  std::vector<Case> cases;
  {
    // A composition that names its own channel.
    Image image;
    CnLayout cn;
    // 64 is where the image puts its first block, so this channel's composition link names the
    // channel itself.
    cn.links[1] = 64;
    // The braced list takes image.Str() before Add runs, so those bytes lack the channel; they are
    // taken again after the push.
    cases.push_back({"composition back to its parent", image.Str(),
                     image.Add(CnBlock(cn))});
    cases.back().bytes = image.Str();
  }
  {
    // A composition chain whose next link names itself.
    Image image;
    CnLayout child;
    // The child sits at 64, and its next link points back at 64.
    child.links[0] = 64;
    image.Add(CnBlock(child));
    CnLayout cn;
    cn.links[1] = 64;
    const int64_t position = image.Add(CnBlock(cn));
    cases.push_back({"composition chain to itself", image.Str(), position});
  }
  {
    // Compositions nested far deeper than any real file.
    Image image;
    int64_t inner = 0;
    // There are 200 levels, each channel's composition link naming the one added before it. The
    // innermost has link 0, and the read starts from the outermost.
    for (int level = 0; level < 200; ++level) {
      CnLayout cn;
      cn.links[1] = inner;
      inner = image.Add(CnBlock(cn));
    }
    cases.push_back({"deep nesting", image.Str(), inner});
  }
  {
    Image image;
    CnLayout cn;
    cn.length = 24 + 8 * 8 + 71;  // one byte short of its fields
    cases.push_back({"short block", "", image.Add(CnBlock(cn))});
    // Eight zero bytes follow, so the stream has bytes left and only the declared length falls
    // short: 24 + 64 + 71 = 159, where 8 links and the fields need 160.
    cases.back().bytes = image.Str() + std::string(8, '\0');
  }
  {
    Image image;
    std::string block = CnBlock(CnLayout()).Str();
    // Only the id changes to another block type's; the rest is a valid CN layout.
    block.replace(0, 4, "##CC");
    cases.push_back(
        {"another block id", "", image.Add(BlockBuilder().Raw(block))});
    cases.back().bytes = image.Str();
  }
  {
    Image image;
    CnLayout cn;
    // The layout holds twenty links, yet a length of 104 leaves room after the 24 header bytes for
    // only 10.
    cn.links.assign(20, 0);
    cn.length = 24 + 8 * 10;  // the links do not fit the block
    cases.push_back({"too many links", "", image.Add(CnBlock(cn))});
    cases.back().bytes = image.Str();
  }
  // Each case is read under a group with a parent header, as in the full read, and the read must
  // throw.
  for (const Case& test : cases) {
    std::stringbuf buffer(test.bytes, kInOut);
    ci::TestHeader header;
    Cg4Block group;
    group.SetParent(&header);
    EXPECT_THROW(ci::ReadBlockAt<Cn4Block>(buffer, test.position, &group),
                 std::exception)
        << test.label;
  }
}

}  // namespace
}  // namespace mdf::detail

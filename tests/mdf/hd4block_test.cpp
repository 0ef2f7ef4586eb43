// MDF 4 header block: the three read steps over a block tree laid out byte
// by byte (lists read once, loops refused, data links resolved, hierarchies
// and events resolved), the block search, writing a new header and appending
// to one in the file, the descriptive texts in the XML comment, and the
// property rows.
#include "mdf4/hd4block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "mdf/ichannelarray.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdf4/at4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/ch4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/ev4block.h"
#include "mdf4/fh4block.h"
#include "mdf4/md4block.h"
#include "record_image.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

namespace ci = test::channel_image;
namespace fs = std::filesystem;

// ---- Byte layouts
// ---------------------------------------------------------------

struct HdLayout {
  // Six links in the order the tree fills them: first data group, first file history, first
  // hierarchy, first attachment, first event, comment. A shorter vector builds a header with fewer
  // links, which the short-header case relies on.
  std::vector<int64_t> links = std::vector<int64_t>(6, 0);
  uint64_t time_ns = 0;
  // Signed offsets are written through a uint16_t cast, so a negative value lands in two's
  // complement.
  int16_t tz_min = 0;
  int16_t dst_min = 0;
  uint8_t time_flags = 0;
  uint8_t time_class = 0;
  // Written as given; the writing and interface tests show that setting the start angle alone
  // yields 1, and angle plus distance yields 3.
  uint8_t flags = 0;
  double angle = 0.0;
  double distance = 0.0;
};

// Block length is the 24-byte header, 8 bytes per link and 32 bytes of fields (8 time, two 16-bit
// offsets, three single bytes and one pad byte, two doubles); with six links that is 24 + 48 + 32
// = 104, the size Read and Write report.
BlockBuilder HdBlock(const HdLayout& hd) {
  BlockBuilder block;
  block.Header4("##HD", 24 + 8 * hd.links.size() + 32, hd.links)
      .U64(hd.time_ns)
      .U16(static_cast<uint16_t>(hd.tz_min))
      .U16(static_cast<uint16_t>(hd.dst_min))
      .U8(hd.time_flags)
      .U8(hd.time_class)
      .U8(hd.flags)
      .U8(0)
      .F64(hd.angle)
      .F64(hd.distance);
  return block;
}

// 56 bytes: the 24-byte header, two links of 8 bytes each and 16 bytes of fields, which are the
// time plus eight zero bytes. Link 0 is the one the tree chains to the next history.
BlockBuilder FhBlock(uint64_t time_ns) {
  BlockBuilder block;
  block.Header4("##FH", 56, {0, 0}).U64(time_ns).Zeros(5).Zeros(3);
  return block;
}

// 96 bytes: the header, four links and 40 zero bytes of fields; link 0 is the one the tree uses to
// chain to the next attachment.
BlockBuilder AtBlock() {
  BlockBuilder block;
  block.Header4("##AT", 96, {0, 0, 0, 0}).Zeros(40);
  return block;
}

// Links: next, first child, name, comment, then three per element.
BlockBuilder ChBlock(const std::vector<int64_t>& elements) {
  // With {dg1, cg1, vlsd} there are 7 links, so the length is 24 + 56 + 8 = 88 and the element
  // count written is 3 / 3 = 1; a size not divisible by three is truncated in the count.
  std::vector<int64_t> links = {0, 0, 0, 0};
  links.insert(links.end(), elements.begin(), elements.end());
  BlockBuilder block;
  block.Header4("##CH", 24 + 8 * links.size() + 8, links)
      .U32(static_cast<uint32_t>(elements.size() / 3))
      .U8(0)
      .Zeros(3);
  return block;
}

// Links: next, parent, range, name, comment, the scopes, the attachments.
BlockBuilder EvBlock(const std::vector<int64_t>& scopes,
                     const std::vector<int64_t>& attachments) {
  // Fields total 32 bytes: five single bytes and three pad, a 32-bit scope count, a 16-bit
  // attachment count and pad, an int64 and a double. For scopes {cg1, plain} and attachments {at2}
  // the block has 8 links and a length of 24 + 64 + 32 = 120, and the counts written match the
  // vector sizes.
  std::vector<int64_t> links = {0, 0, 0, 0, 0};
  links.insert(links.end(), scopes.begin(), scopes.end());
  links.insert(links.end(), attachments.begin(), attachments.end());
  BlockBuilder block;
  block.Header4("##EV", 24 + 8 * links.size() + 32, links)
      .U8(6)
      .U8(1)
      .U8(0)
      .U8(0)
      .U8(0)
      .Zeros(3)
      .U32(static_cast<uint32_t>(scopes.size()))
      .U16(static_cast<uint16_t>(attachments.size()))
      .U16(0)
      .I64(0)
      .F64(1.0);
  return block;
}

// Link slot 5 of the channel layout carries the data link whose resolution the tests check; zero
// means none, and the tree fills the slots that point to blocks added later with SetLink.
ci::CnLayout Cn(uint8_t type, int64_t data_link) {
  ci::CnLayout cn;
  cn.type = type;
  cn.links[5] = data_link;
  return cn;
}

// Blanks around the description and the project value check that read texts are trimmed; the file
// index is stored as an integer property.
constexpr char kComment[] =
    "<HDcomment><TX> Test drive </TX><common_properties>"
    "<e name=\"author\" type=\"string\">Ada</e>"
    "<e name=\"department\" type=\"string\">Powertrain</e>"
    "<e name=\"project\" type=\"string\"> P7 </e>"
    "<e name=\"subject\" type=\"string\">Car 4</e>"
    "<e name=\"Measurement.UUID\" type=\"string\">m-1</e>"
    "<e name=\"Recorder.UUID\" type=\"string\">r-2</e>"
    "<e name=\"Recorder.FileIndex\" type=\"integer\">-12</e>"
    "</common_properties></HDcomment>";

// Fits in uint64 and differs from the history times 1 and 2, so a mixed-up time read would show.
constexpr uint64_t kStartNs = 1'700'000'000'123'456'789ULL;

// A file with every kind of header child:
//   HD -> FH1 -> FH2, comment;
//   DG1 -> CG1 (id 1: vlsd, max_length with a member, plain, later)
//       -> CG2 (id 2, VLSD group);
//   DG2 -> CG3 (id 0: dg2_channel);
//   AT1 -> AT2; CH1 (child CH1A); EV1 (scopes CG1, plain; attachment AT2).
struct Tree {
  // Blocks are added first, each Add returning its offset, and all chain links are set afterwards,
  // because several links point to blocks placed later. The header is added first; the read
  // helpers seek to 64 for it.
  Tree() {
    ci::Image image;
    HdLayout hd;
    hd.time_ns = kStartNs;
    hd.tz_min = 60;
    hd.dst_min = 60;
    hd.time_flags = 2;
    hd.time_class = 10;
    hd.flags = 3;
    hd.angle = 1.5;
    hd.distance = 250.25;
    header = image.Add(HdBlock(hd));
    // Stored as an MD block; header link 5 is pointed at it in the link table below.
    comment = image.Text(kComment, "##MD");
    fh1 = image.Add(FhBlock(1));
    fh2 = image.Add(FhBlock(2));

    dg1 = image.Add(test::DgImage(1));
    cg1 = image.Add(ci::CgBlock({.record_id = 1}));
    ci::CgLayout vlsd_group;
    vlsd_group.record_id = 2;
    // Record id 2 on the VLSD group is the value the VLSD channel and the composition member
    // report as their VLSD record id.
    vlsd_group.flags = CgFlagBit::kVlsd;
    cg2 = image.Add(ci::CgBlock(vlsd_group));
    dg2 = image.Add(test::DgImage(0));
    cg3 = image.Add(ci::CgBlock({}));

    // vlsd, member and plain all point their data link at cg2; only the first two expect record id
    // 2 from it, while plain expects 0.
    vlsd = image.Add(ci::CnBlock(Cn(1, cg2)));
    max_length = image.Add(ci::CnBlock(Cn(5, 0)));
    member = image.Add(ci::CnBlock(Cn(1, cg2)));
    plain = image.Add(ci::CnBlock(Cn(0, cg2)));
    later = image.Add(ci::CnBlock(Cn(0, 0)));
    dg2_channel = image.Add(ci::CnBlock(Cn(0, vlsd)));
    // later points to dg2_channel, which is added after it, so its data link can only be set here;
    // max_length is set the same way.
    image.SetLink(max_length, 5, vlsd);
    image.SetLink(later, 5, dg2_channel);

    at1 = image.Add(AtBlock());
    at2 = image.Add(AtBlock());
    // The top hierarchy references dg1, cg1 and vlsd; its child names dg2 with a zero channel
    // group link, which reads back as a null channel group.
    ch1 = image.Add(ChBlock({dg1, cg1, vlsd}));
    ch1a = image.Add(ChBlock({dg2, 0, dg2_channel}));
    // The scopes mix a channel group and a channel, so event resolution must handle both kinds.
    ev1 = image.Add(EvBlock({cg1, plain}, {at2}));

    // Each entry is block, link index, target. For data groups, channel groups and channels, index
    // 0 chains to the next sibling and index 1 to the first child; max_length's index 1 makes
    // member its composition and plain follows max_length, so cg1's channels read as vlsd,
    // max_length, member, plain, later.
    for (const auto& [block, index, link] :
         std::vector<std::tuple<int64_t, size_t, int64_t>>{
             {header, 0, dg1},
             {header, 1, fh1},
             {header, 2, ch1},
             {header, 3, at1},
             {header, 4, ev1},
             {header, 5, comment},
             {fh1, 0, fh2},
             {dg1, 0, dg2},
             {dg1, 1, cg1},
             {cg1, 0, cg2},
             {cg1, 1, vlsd},
             {vlsd, 0, max_length},
             {max_length, 1, member},
             {max_length, 0, plain},
             {plain, 0, later},
             {dg2, 1, cg3},
             {cg3, 1, dg2_channel},
             {at1, 0, at2},
             {ch1, 1, ch1a}}) {
      image.SetLink(block, index, link);
    }
    // The finished image is copied out once; each test wraps its own copy in a stringbuf, so
    // damaging one copy leaves the others intact.
    bytes = image.Str();
  }

  std::string bytes;
  int64_t header = 0, comment = 0, fh1 = 0, fh2 = 0;
  int64_t dg1 = 0, cg1 = 0, cg2 = 0, dg2 = 0, cg3 = 0;
  int64_t vlsd = 0, max_length = 0, member = 0, plain = 0, later = 0,
          dg2_channel = 0;
  int64_t at1 = 0, at2 = 0, ch1 = 0, ch1a = 0, ev1 = 0;
};

// Only the header step runs: fields, histories and comment, but no data groups, attachments,
// hierarchies or events.
std::unique_ptr<Hd4Block> ReadHeaderAt64(std::streambuf& buffer) {
  auto header = std::make_unique<Hd4Block>();
  SeekTo(buffer, 64);
  header->Read(buffer);
  return header;
}

// The three steps in the order the header needs them; the second fills data groups, channel groups
// and attachments, the third fills channels, hierarchies and events.
void ReadAllSteps(Hd4Block& header, std::streambuf& buffer) {
  SeekTo(buffer, 64);
  header.Read(buffer);
  header.ReadMeasurementInfo(buffer);
  header.ReadEverythingButData(buffer);
}

// The channel block at `position` in the loaded tree.
const Cn4Block* ChannelAt(const Hd4Block& header, int64_t position) {
  // dynamic_cast yields null when nothing is at that offset or the block there is not a channel,
  // so callers check the result with ASSERT_NE.
  return dynamic_cast<const Cn4Block*>(header.FindBlock(position));
}

// Turns any std::exception into its message and success into "ok"; thrown types not derived from
// std::exception are not caught.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

// ---- Reading
// --------------------------------------------------------------------

TEST(Hd4BlockTest, HeaderStepReadsFieldsHistoriesAndComment) {
  const Tree tree;
  std::stringbuf buffer(tree.bytes, kInOut);
  Hd4Block header;
  SeekTo(buffer, 64);
  // 104 is the whole block length, 24 + 6 * 8 + 32.
  EXPECT_EQ(header.Read(buffer), 104U);

  EXPECT_EQ(header.FilePosition(), 64);
  EXPECT_EQ(header.BlockType(), "HD");
  EXPECT_EQ(header.StartTime(), kStartNs);
  EXPECT_EQ(header.StartTimestamp()->TzOffsetMin(), 60);
  EXPECT_EQ(header.StartTimestamp()->DstOffsetMin(), 60);
  EXPECT_EQ(header.TimeClass(), 10);
  EXPECT_EQ(header.Flags(), 3);
  EXPECT_EQ(header.StartAngle(), 1.5);
  EXPECT_EQ(header.StartDistance(), 250.25);

  // The two histories come from the chain fh1 -> fh2, reached through header link 1 and fh1 link
  // 0.
  const auto histories = header.FileHistories();
  ASSERT_EQ(histories.size(), 2U);
  EXPECT_EQ(histories[0]->FilePosition(), tree.fh1);
  EXPECT_EQ(histories[1]->TimeNs(), 2U);
  EXPECT_EQ(header.Fh4List()[0]->Parent(), &header);

  EXPECT_EQ(header.Author(), "Ada");
  EXPECT_EQ(header.Department(), "Powertrain");
  EXPECT_EQ(header.Project(), "P7");  // surrounding blanks dropped
  EXPECT_EQ(header.Subject(), "Car 4");
  EXPECT_EQ(header.MeasurementUuid(), "m-1");
  EXPECT_EQ(header.RecorderUuid(), "r-2");
  // The integer property text "-12" is parsed to a signed value.
  EXPECT_EQ(header.RecorderFileIndex(), -12);
  EXPECT_EQ(header.Description(), "Test drive");
  ASSERT_NE(header.MetaData(), nullptr);

  // The later steps' lists stay empty.
  EXPECT_TRUE(header.DataGroups().empty());
  EXPECT_TRUE(header.Attachments().empty());
  EXPECT_TRUE(header.ChannelHierarchies().empty());
  EXPECT_TRUE(header.Events().empty());
}

TEST(Hd4BlockTest, StepsLoadTheTreeOnceAndKeepHandedOutPointers) {
  const Tree tree;
  std::stringbuf buffer(tree.bytes, kInOut);
  auto header = ReadHeaderAt64(buffer);

  header->ReadMeasurementInfo(buffer);
  const auto groups = header->DataGroups();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0]->FilePosition(), tree.dg1);
  EXPECT_EQ(groups[1]->FilePosition(), tree.dg2);
  // dg1 holds cg1 and the VLSD group cg2; dg2 holds only cg3.
  EXPECT_EQ(groups[0]->ChannelGroups().size(), 2U);
  EXPECT_EQ(groups[1]->ChannelGroups().size(), 1U);
  // Channels come with the last step.
  EXPECT_TRUE(groups[0]->ChannelGroups()[0]->Channels().empty());
  const auto attachments = header->Attachments();
  ASSERT_EQ(attachments.size(), 2U);
  EXPECT_TRUE(header->ChannelHierarchies().empty());

  header->ReadEverythingButData(buffer);
  const auto channels = groups[0]->ChannelGroups()[0]->Channels();
  ASSERT_EQ(channels.size(), 5U);  // the member follows its owner
  // Index 2 is member, placed right after max_length because it hangs from max_length's link 1,
  // ahead of plain on link 0.
  EXPECT_EQ(channels[2]->FilePosition(), tree.member);
  const auto hierarchies = header->ChannelHierarchies();
  const auto events = header->Events();
  const auto histories = header->FileHistories();
  ASSERT_EQ(hierarchies.size(), 1U);
  ASSERT_EQ(events.size(), 1U);

  // Every step again: nothing is read twice, every pointer stays valid.
  ReadAllSteps(*header, buffer);
  // Equal pointer vectors prove the same objects were kept, not new objects with the same content.
  EXPECT_EQ(header->DataGroups(), groups);
  EXPECT_EQ(header->Attachments(), attachments);
  EXPECT_EQ(header->ChannelHierarchies(), hierarchies);
  EXPECT_EQ(header->Events(), events);
  EXPECT_EQ(header->FileHistories(), histories);
  EXPECT_EQ(groups[0]->ChannelGroups()[0]->Channels(), channels);
  // cg3 still has exactly its one channel, so no repeated read appended a duplicate.
  EXPECT_EQ(groups[1]->ChannelGroups()[0]->Channels().size(), 1U);
  EXPECT_EQ(hierarchies[0]->ChannelHierarchies().size(), 1U);
  EXPECT_EQ(hierarchies[0]->ChannelReferences().size(), 1U);
  EXPECT_EQ(events[0]->Scopes().size(), 2U);
  EXPECT_EQ(events[0]->Attachments().size(), 1U);
}

TEST(Hd4BlockTest, DataLinksHierarchiesAndEventsAreResolved) {
  const Tree tree;
  std::stringbuf buffer(tree.bytes, kInOut);
  Hd4Block header;
  ReadAllSteps(header, buffer);

  // vlsd and dg2_channel are the targets the cases below expect as referenced channels.
  const Cn4Block* vlsd = ChannelAt(header, tree.vlsd);
  const Cn4Block* dg2_channel = ChannelAt(header, tree.dg2_channel);
  ASSERT_NE(vlsd, nullptr);
  ASSERT_NE(dg2_channel, nullptr);
  struct Case {
    const char* name;
    int64_t channel;
    uint64_t vlsd_record_id;
    const Cn4Block* referenced;
  };
  // Record id 2 comes from cg2, the VLSD group; plain also links to cg2 but reports 0. In these
  // cases a channel link resolves to a channel in the same group or in an earlier data group,
  // while later, in dg1, points into dg2 and stays null.
  const std::vector<Case> cases = {
      {"VLSD channel to a channel group", tree.vlsd, 2, nullptr},
      {"member of a composition", tree.member, 2, nullptr},
      {"fixed-length channel to a channel group", tree.plain, 0, nullptr},
      {"channel of the same group", tree.max_length, 0, vlsd},
      {"channel of an earlier group", tree.dg2_channel, 0, vlsd},
      {"channel of a later group", tree.later, 0, nullptr},
  };
  for (const auto& test : cases) {
    const Cn4Block* channel = ChannelAt(header, test.channel);
    ASSERT_NE(channel, nullptr) << test.name;
    EXPECT_EQ(channel->VlsdRecordId(), test.vlsd_record_id) << test.name;
    EXPECT_EQ(channel->ReferencedChannel(), test.referenced) << test.name;
  }

  const auto groups = header.DataGroups();
  const auto& hierarchy = *header.Ch4List()[0];
  ASSERT_EQ(hierarchy.ChannelReferences().size(), 1U);
  // The top node's reference comes from ch1's three links dg1, cg1 and vlsd.
  const ChannelReference& top = hierarchy.ChannelReferences()[0];
  EXPECT_EQ(top.data_group, groups[0]);
  EXPECT_EQ(top.channel_group, groups[0]->ChannelGroups()[0]);
  EXPECT_EQ(top.channel, vlsd);
  // The child ch1a has a zero channel group link, so that slot is null while its data group and
  // channel are resolved.
  const ChannelReference& below =
      hierarchy.Children()[0]->ChannelReferences()[0];
  EXPECT_EQ(below.data_group, groups[1]);
  EXPECT_EQ(below.channel_group, nullptr);
  EXPECT_EQ(below.channel, dg2_channel);

  const IEvent& event = *header.Events()[0];
  ASSERT_EQ(event.Scopes().size(), 2U);
  // A scope pointing at a channel group resolves to the group object; one pointing at a channel
  // resolves to the channel.
  EXPECT_EQ(event.Scopes()[0], groups[0]->ChannelGroups()[0]);
  EXPECT_EQ(event.Scopes()[1]->FilePosition(), tree.plain);
  ASSERT_EQ(event.Attachments().size(), 1U);
  // at2 is the second attachment in the header's list, and the event points at that same object.
  EXPECT_EQ(event.Attachments()[0], header.Attachments()[1]);
}

TEST(Hd4BlockTest, FindBlockSearchesTheWholeTree) {
  const Tree tree;
  std::stringbuf buffer(tree.bytes, kInOut);
  Hd4Block header;
  ReadAllSteps(header, buffer);

  struct Case {
    int64_t position;
    const char* type;  // null: nothing found
  };
  // Only a block's starting offset matches: 0, a negative offset and an offset 8 bytes into the
  // header find nothing.
  const std::vector<Case> cases = {
      {tree.header, "HD"},        {tree.comment, "MD"}, {tree.fh2, "FH"},
      {tree.dg2, "DG"},           {tree.cg2, "CG"},     {tree.member, "CN"},
      {tree.dg2_channel, "CN"},   {tree.at2, "AT"},     {tree.ch1a, "CH"},
      {tree.ev1, "EV"},           {0, nullptr},         {-64, nullptr},
      {tree.header + 8, nullptr},  // inside a block
  };
  for (const auto& test : cases) {
    const MdfBlock* found = header.FindBlock(test.position);
    if (test.type == nullptr) {
      EXPECT_EQ(found, nullptr) << test.position;
      continue;
    }
    ASSERT_NE(found, nullptr) << test.position;
    EXPECT_EQ(found->FilePosition(), test.position);
    EXPECT_EQ(found->BlockType(), test.type) << test.position;
  }
  // The header finds itself, so the search includes the root.
  EXPECT_EQ(header.FindBlock(tree.header), &header);
}

// A chain that leads back to a block of the same step, or a block that is
// not what its link promises, fails the step; nothing loops, the blocks read
// before the failure stay, and a list once filled is not read again.
TEST(Hd4BlockTest, LoopsAndWrongBlocksFailTheStep) {
  struct Case {
    const char* name;
    std::function<void(const Tree&, std::string&)> damage;
    std::function<void(Hd4Block&, std::streambuf&)> step;
    std::function<size_t(const Hd4Block&)> kept;
    size_t nof_kept;
  };
  // Overwrites one link of the block at byte offset block + 24 + 8 * index, little-endian, since
  // the link table starts after the 24-byte block header. Example: index 1 of the header at 64
  // occupies bytes 96 to 103.
  const auto set_link = [](std::string& bytes, int64_t block, size_t index,
                           int64_t link) {
    for (size_t byte = 0; byte < 8; ++byte) {
      bytes[static_cast<size_t>(block) + 24 + 8 * index + byte] =
          static_cast<char>((static_cast<uint64_t>(link) >> (8 * byte)) & 0xFF);
    }
  };
  const auto header_step = [](Hd4Block& header, std::streambuf& buffer) {
    SeekTo(buffer, 64);
    header.Read(buffer);
  };
  const auto info_step = [&](Hd4Block& header, std::streambuf& buffer) {
    header_step(header, buffer);
    header.ReadMeasurementInfo(buffer);
  };
  const auto all_steps = [&](Hd4Block& header, std::streambuf& buffer) {
    info_step(header, buffer);
    header.ReadEverythingButData(buffer);
  };
  const auto histories = [](const Hd4Block& h) { return h.Fh4List().size(); };
  const auto groups = [](const Hd4Block& h) { return h.Dg4List().size(); };
  const auto events = [](const Hd4Block& h) { return h.Ev4List().size(); };
  // nof_kept counts the blocks read before the failure. fh2 linked to itself or to fh1 stops after
  // both histories. fh1 linked to the header stops after one, because the header is not a history.
  // A header history link to dg1 keeps none.
  const std::vector<Case> cases = {
      {"file history linked to itself",
       [&](const Tree& t, std::string& b) { set_link(b, t.fh2, 0, t.fh2); },
       header_step, histories, 2},
      {"file history chain back to its first block",
       [&](const Tree& t, std::string& b) { set_link(b, t.fh2, 0, t.fh1); },
       header_step, histories, 2},
      {"file history linked to the header",
       [&](const Tree& t, std::string& b) { set_link(b, t.fh1, 0, t.header); },
       header_step, histories, 1},
      {"data group chain back to the first data group",
       [&](const Tree& t, std::string& b) { set_link(b, t.dg2, 0, t.dg1); },
       info_step, groups, 2},
      {"attachment chain into a data group",
       [&](const Tree& t, std::string& b) { set_link(b, t.at2, 0, t.dg1); },
       info_step, [](const Hd4Block& h) { return h.At4List().size(); }, 2},
      {"event linked to itself",
       [&](const Tree& t, std::string& b) { set_link(b, t.ev1, 0, t.ev1); },
       all_steps, events, 1},
      {"header link to a data group where file histories start",
       [&](const Tree& t, std::string& b) { set_link(b, t.header, 1, t.dg1); },
       header_step, histories, 0},
  };
  for (const auto& test : cases) {
    // Each case uses a fresh tree copy, so its damage stays confined to that case.
    const Tree tree;
    std::string bytes = tree.bytes;
    test.damage(tree, bytes);
    std::stringbuf buffer(bytes, kInOut);
    Hd4Block header;
    EXPECT_NE(ErrorOf([&] { test.step(header, buffer); }), "ok") << test.name;
    EXPECT_EQ(test.kept(header), test.nof_kept) << test.name;
    // The step again neither hangs nor reads a filled list twice.
    ErrorOf([&] { test.step(header, buffer); });
    // The count matches the one after the first failure: the filled list is neither cleared nor
    // extended.
    EXPECT_EQ(test.kept(header), test.nof_kept) << test.name;
  }
}

TEST(Hd4BlockTest, ShortOrMisplacedHeaderFailsItsRead) {
  struct Case {
    const char* name;
    BlockBuilder block;
  };
  BlockBuilder other_type;
  // A DG block at offset 64 with a header-sized layout.
  other_type.Header4("##DG", 104, std::vector<int64_t>(6, 0)).Zeros(32);
  BlockBuilder too_short;
  // 80 bytes covers the 72 of header and links but only 8 of the 32 field bytes.
  too_short.Header4("##HD", 80, std::vector<int64_t>(6, 0)).Zeros(32);
  BlockBuilder cut;
  // The length claims 104, but only 10 field bytes follow, so the file ends inside the fields.
  cut.Header4("##HD", 104, std::vector<int64_t>(6, 0)).Zeros(10);
  const std::vector<Case> cases = {
      {"another block at 64", other_type},
      {"block length without the fields", too_short},
      {"file ends inside the fields", cut},
  };
  for (const auto& test : cases) {
    test::Image image;
    image.Add(test.block);
    std::stringbuf buffer(image.Str(), kInOut);
    Hd4Block header;
    SeekTo(buffer, 64);
    // Each shape must make the header step throw std::ios_base::failure.
    EXPECT_THROW(header.Read(buffer), std::ios_base::failure) << test.name;
  }

  // Fewer links than six: the missing chains are empty, the rest is read.
  test::Image image;
  HdLayout hd;
  // Two links give a 72-byte block (24 + 16 + 32); link 1 reaches the history, link 0 is empty and
  // there is no comment link, so MetaData stays null.
  hd.links = {0, 0};
  hd.time_class = 16;
  const int64_t position = image.Add(HdBlock(hd));
  const int64_t fh = image.Add(FhBlock(7));
  image.SetLink(position, 1, fh);
  std::stringbuf buffer(image.Str(), kInOut);
  Hd4Block header;
  ReadAllSteps(header, buffer);
  EXPECT_EQ(header.TimeClass(), 16);
  EXPECT_EQ(header.FileHistories().size(), 1U);
  EXPECT_TRUE(header.DataGroups().empty());
  EXPECT_EQ(header.MetaData(), nullptr);
}

// ---- Writing
// --------------------------------------------------------------------

TEST(Hd4BlockTest, NewHeaderIsWrittenOnceAndLaterWritesAppendOnlyNewBlocks) {
  // The buffer starts with 64 zero bytes, so the header lands at offset 64, as FilePosition
  // confirms.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Hd4Block header;
  header.SetStartTime(kStartNs);
  header.TimeClass(16);
  header.StartAngle(0.5);
  EXPECT_EQ(header.Write(buffer), 104U);
  EXPECT_EQ(header.FilePosition(), 64);

  HdLayout hd;
  hd.time_ns = kStartNs;
  hd.time_class = 16;
  // Flags 1 is expected although only the angle was set; setting the start angle is what sets it.
  hd.flags = 1;
  hd.angle = 0.5;
  EXPECT_EQ(ToBytes(buffer.str().substr(64)), ToBytes(HdBlock(hd).Str()));

  // A second write appends the new data group only, links it from link 0
  // and rewrites the fields in place.
  header.CreateDataGroup();
  header.TimeClass(10);
  header.Write(buffer);
  const std::string second = buffer.str();
  // The data group starts at 168 = 64 + 104, right after the header, and takes 64 bytes, giving a
  // total of 232.
  ASSERT_EQ(second.size(), 168U + 64U);
  EXPECT_EQ(second.substr(168, 4), "##DG");
  // Link 0 now holds the data group's offset and the time class is rewritten in place, so the
  // header's 104 bytes match a layout with both changes.
  hd.links[0] = 168;
  hd.time_class = 10;
  EXPECT_EQ(ToBytes(second.substr(64, 104)), ToBytes(HdBlock(hd).Str()));

  // Nothing new: nothing changes.
  header.Write(buffer);
  EXPECT_EQ(buffer.str(), second);
}

TEST(Hd4BlockTest, CommentIsWrittenOnlyWhileItsLinkIsEmpty) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Hd4Block header;
  header.Author("Ada");
  header.Write(buffer);
  // Link 5 holds the comment's offset, which lies beyond the header start at 64.
  const int64_t comment = header.Link(5);
  ASSERT_GT(comment, 64);
  const std::string first = buffer.str();

  header.Author("Bob");  // replaces the comment block
  header.Write(buffer);
  // The link and the file stay the same: the second write puts no new comment in the file while
  // link 5 is set.
  EXPECT_EQ(header.Link(5), comment);
  EXPECT_EQ(buffer.str(), first);

  std::stringbuf again(buffer.str(), kInOut);
  // Reading the file back gives the first author, so the new value reached only memory.
  EXPECT_EQ(ReadHeaderAt64(again)->Author(), "Ada");
}

// A hierarchy already in the file still writes the nodes added below it.
TEST(Hd4BlockTest, HierarchyNodesAddedAfterAWriteAreWritten) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Hd4Block header;
  IChannelHierarchy* top = header.CreateChannelHierarchy();
  top->Name("Top");
  header.Write(buffer);
  // Both are added after the first write: one child below an already written node and one new
  // sibling at the top.
  top->CreateChannelHierarchy()->Name("Below");
  header.CreateChannelHierarchy()->Name("Second");
  header.Write(buffer);

  std::stringbuf file(buffer.str(), kInOut);
  Hd4Block read;
  ReadAllSteps(read, file);
  const auto hierarchies = read.ChannelHierarchies();
  // Both top nodes and the late child appear, so the written chain was extended rather than left
  // as first written.
  ASSERT_EQ(hierarchies.size(), 2U);
  EXPECT_EQ(hierarchies[0]->Name(), "Top");
  EXPECT_EQ(hierarchies[1]->Name(), "Second");
  ASSERT_EQ(hierarchies[0]->ChannelHierarchies().size(), 1U);
  EXPECT_EQ(hierarchies[0]->ChannelHierarchies()[0]->Name(), "Below");
}

// Hierarchies and events are written before the data groups they name;
// their links are patched once those are in the file.
TEST(Hd4BlockTest, ReferencesToBlocksWrittenLaterArePatchedIn) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  {
    // This scope destroys the writing header before a fresh one reads the file.
    Hd4Block header;
    IDataGroup* dg = header.CreateDataGroup();
    IChannelGroup* cg = dg->CreateChannelGroup();
    IChannel* cn = cg->CreateChannel();
    cn->Name("Speed");
    IChannelHierarchy* top = header.CreateChannelHierarchy();
    top->AddChannelReference({dg, cg, cn});
    // The child reference has no channel group; it is written as a zero link.
    top->CreateChannelHierarchy()->AddChannelReference({dg, nullptr, cn});
    IEvent* first = header.CreateEvent();
    IEvent* second = header.CreateEvent();
    first->AddScope(cg);
    // first names second as its range event although second comes later in the list, so that link
    // can only be filled once second has an offset.
    first->RangeEvent(second);  // an event written after it
    second->ParentEvent(first);
    second->AddScope(cn);
    header.Write(buffer);
  }

  std::stringbuf file(buffer.str(), kInOut);
  Hd4Block header;
  ReadAllSteps(header, file);
  ASSERT_EQ(header.DataGroups().size(), 1U);
  IDataGroup* dg = header.DataGroups()[0];
  IChannelGroup* cg = dg->ChannelGroups().at(0);
  IChannel* cn = cg->Channels().at(0);
  EXPECT_EQ(cn->Name(), "Speed");

  const Ch4Block& top = *header.Ch4List().at(0);
  // A hierarchy's links 4, 5 and 6 hold its first reference's data group, channel group and
  // channel, after next, first child, name and comment.
  EXPECT_EQ(top.Link(4), dg->FilePosition());
  EXPECT_EQ(top.Link(5), cg->FilePosition());
  EXPECT_EQ(top.Link(6), cn->FilePosition());
  const ChannelReference& reference = top.ChannelReferences().at(0);
  EXPECT_EQ(reference.data_group, dg);
  EXPECT_EQ(reference.channel_group, cg);
  EXPECT_EQ(reference.channel, cn);
  const Ch4Block& child = *top.Children().at(0);
  EXPECT_EQ(child.Link(4), dg->FilePosition());
  EXPECT_EQ(child.Link(5), 0);
  EXPECT_EQ(child.Link(6), cn->FilePosition());

  const auto events = header.Events();
  ASSERT_EQ(events.size(), 2U);
  // Link 5 of an event is its first scope, after next, parent, range, name and comment.
  EXPECT_EQ(header.Ev4List()[0]->Link(5), cg->FilePosition());
  EXPECT_EQ(events[0]->Scopes().at(0), cg);
  EXPECT_EQ(events[0]->RangeEvent(), events[1]);
  EXPECT_EQ(events[1]->ParentEvent(), events[0]);
  EXPECT_EQ(events[1]->Scopes().at(0), cn);
}

// Each test gets its own directory under the temp path, named by process id and test name, and the
// log hook collects message texts in log_.
class Hd4BlockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("hd4block_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The hook captures this, so TearDown clears it before the fixture goes away.
    SetLogHook1([this](const MdfLocation&, MdfLogSeverity,
                       const std::string& text) { log_.push_back(text); });
  }
  void TearDown() override {
    SetLogHook1({});
    fs::remove_all(dir_);
  }
  std::string MakeFile(const std::string& name) {
    const std::string path = (dir_ / name).string();
    // Each file holds its own name as content, so it exists and is not empty.
    std::ofstream(path, std::ios::binary) << name;
    return path;
  }
  fs::path dir_;
  std::vector<std::string> log_;
};

// An attachment whose file is missing is passed over: the chain links past
// it, the blocks after it are written, and the write reports the failure.
TEST_F(Hd4BlockFiles, BlockThatCannotBeWrittenFailsTheWriteAfterTheRest) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Hd4Block header;
  header.CreateAttachment()->SetFileName(MakeFile("first.txt"));
  // This path is never created, so the second attachment cannot be written.
  header.CreateAttachment()->SetFileName((dir_ / "missing.txt").string());
  header.CreateAttachment()->SetFileName(MakeFile("third.txt"));
  header.CreateDataGroup();
  // The write throws only after the other blocks have been written.
  EXPECT_EQ(ErrorOf([&] { header.Write(buffer); }),
            "Failed to write every block of the file");
  EXPECT_EQ(header.FilePosition(), 64);
  // The failed attachment keeps offset 0, never having been placed in the file.
  EXPECT_EQ(header.At4List()[1]->FilePosition(), 0);
  EXPECT_GT(header.Link(0), 0);  // the data group after the attachments

  std::stringbuf file(buffer.str(), kInOut);
  Hd4Block read;
  ReadAllSteps(read, file);
  const auto attachments = read.Attachments();
  // Reading back finds the first and third attachments only: the chain links from the first
  // attachment straight to the third.
  ASSERT_EQ(attachments.size(), 2U);
  EXPECT_EQ(fs::path(attachments[0]->FileName()).filename(), "first.txt");
  EXPECT_EQ(fs::path(attachments[1]->FileName()).filename(), "third.txt");
  EXPECT_EQ(read.DataGroups().size(), 1U);
}

// ---- Header interface
// -----------------------------------------------------------

TEST(Hd4BlockTest, NewHeaderAndItsLists) {
  // Taken before construction, so the default start time can be checked as not earlier than this
  // value.
  const uint64_t before = NowNs();
  Hd4Block header;
  IHeader& view = header;
  EXPECT_EQ(view.BlockType(), "HD");
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_GE(view.StartTime(), before);
  EXPECT_EQ(view.StartTimestamp()->TimeType(), MdfTimeType::UtcTime);
  EXPECT_EQ(header.TimeClass(), 0);
  EXPECT_EQ(view.MetaData(), nullptr);
  EXPECT_EQ(view.Description(), "");
  EXPECT_EQ(view.Author(), "");
  EXPECT_EQ(view.RecorderFileIndex(), 0);
  EXPECT_FALSE(view.StartAngle().has_value());
  EXPECT_FALSE(view.StartDistance().has_value());
  EXPECT_EQ(view.LastDataGroup(), nullptr);

  IDataGroup* dg = view.CreateDataGroup();
  IFileHistory* fh = view.CreateFileHistory();
  IAttachment* at = view.CreateAttachment();
  IEvent* ev = view.CreateEvent();
  IChannelHierarchy* ch = view.CreateChannelHierarchy();
  // Null additions are ignored: each list below still has exactly one element.
  header.AddDataGroup(nullptr);
  header.AddAttachment(nullptr);
  header.AddFileHistory(nullptr);
  EXPECT_EQ(view.DataGroups(), std::vector<IDataGroup*>{dg});
  EXPECT_EQ(view.LastDataGroup(), dg);
  EXPECT_EQ(view.FileHistories(), std::vector<IFileHistory*>{fh});
  EXPECT_EQ(view.Attachments(), std::vector<IAttachment*>{at});
  EXPECT_EQ(view.Events(), std::vector<IEvent*>{ev});
  EXPECT_EQ(view.ChannelHierarchies(), std::vector<IChannelHierarchy*>{ch});
  // Each created block has the header as its parent.
  for (const MdfBlock* block : std::vector<const MdfBlock*>{
           header.Dg4List()[0].get(), header.Fh4List()[0].get(),
           header.At4List()[0].get(), header.Ev4List()[0].get(),
           header.Ch4List()[0].get()}) {
    EXPECT_EQ(block->Parent(), &header);
  }
  auto second = std::make_unique<Dg4Block>();
  const Dg4Block* added = second.get();
  header.AddDataGroup(std::move(second));
  // LastDataGroup follows the most recently added data group.
  EXPECT_EQ(view.LastDataGroup(), added);

  // Setting 0.0 still counts as a value, so has_value becomes true; with the distance also set,
  // the flags end as 3.
  view.StartAngle(0.0);
  view.StartDistance(-3.25);
  EXPECT_EQ(view.StartAngle(), 0.0);
  EXPECT_EQ(view.StartDistance(), -3.25);
  EXPECT_EQ(header.Flags(), 3);
}

TEST(Hd4BlockTest, DescriptiveTextsLiveInTheXmlComment) {
  struct Case {
    const char* key;
    std::function<void(IHeader&, const std::string&)> set;
    std::function<std::string(const IHeader&)> get;
  };
  const std::vector<Case> cases = {
      {"author", [](IHeader& h, const std::string& v) { h.Author(v); },
       [](const IHeader& h) { return h.Author(); }},
      {"department", [](IHeader& h, const std::string& v) { h.Department(v); },
       [](const IHeader& h) { return h.Department(); }},
      {"project", [](IHeader& h, const std::string& v) { h.Project(v); },
       [](const IHeader& h) { return h.Project(); }},
      {"subject", [](IHeader& h, const std::string& v) { h.Subject(v); },
       [](const IHeader& h) { return h.Subject(); }},
      {"Measurement.UUID",
       [](IHeader& h, const std::string& v) { h.MeasurementUuid(v); },
       [](const IHeader& h) { return h.MeasurementUuid(); }},
      {"Recorder.UUID",
       [](IHeader& h, const std::string& v) { h.RecorderUuid(v); },
       [](const IHeader& h) { return h.RecorderUuid(); }},
  };
  // Each key is set twice, the second value padded and holding XML special characters. The getter
  // returns it trimmed and unescaped, the XML holds a single element with single-quoted
  // attributes, and the text starts at the root element with no declaration.
  for (const auto& test : cases) {
    Hd4Block header;
    header.Description("Kept");
    test.set(header, "first");
    test.set(header, "  second & <last>  ");
    EXPECT_EQ(test.get(header), "second & <last>") << test.key;
    EXPECT_EQ(header.Description(), "Kept") << test.key;
    const std::string xml = header.MetaData()->XmlText();
    const std::string element =
        std::string("<e name='") + test.key + "' type='string'>";
    EXPECT_NE(xml.find(element), std::string::npos) << xml;
    EXPECT_EQ(xml.find(element), xml.rfind(element)) << xml;  // one element
    EXPECT_EQ(xml.rfind("<HDcomment>", 0), 0U) << xml;        // no declaration

    // The description keeps the property.
    header.Description("Changed");
    EXPECT_EQ(test.get(header), "second & <last>") << test.key;
  }

  // A new comment: an empty TX element ahead of the properties.
  Hd4Block header;
  // A header without a comment gets one on the first property set, with an empty TX element ahead
  // of the properties.
  header.Author("Ada");
  const std::string xml = header.MetaData()->XmlText();
  EXPECT_LT(xml.find("<TX"), xml.find("<common_properties>")) << xml;
  EXPECT_EQ(header.Description(), "");

  // The description getter gives a 40-character preview; TX holds it whole.
  const std::string longer(50, 'x');
  header.Description(longer);
  // 50 characters come back as the first 40 plus " ..."; the full text stays in the XML.
  EXPECT_EQ(header.Description(), std::string(40, 'x') + " ...");
  EXPECT_NE(header.MetaData()->XmlText().find(longer), std::string::npos);
  // Setting the description leaves the author property in place.
  EXPECT_EQ(header.Author(), "Ada");
}

TEST(Hd4BlockTest, RecorderFileIndexReadsTheLeadingNumber) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Each value makes a round trip through the property text, including both int64 extremes.
  for (const int64_t index :
       {int64_t{0}, int64_t{7}, int64_t{-42}, kMax, kMin}) {
    Hd4Block header;
    header.RecorderFileIndex(index);
    EXPECT_EQ(header.RecorderFileIndex(), index);
    EXPECT_EQ(header.CommonProperty("Recorder.FileIndex"),
              std::to_string(index));
  }
  struct Case {
    const char* text;
    int64_t expected;
  };
  // Parsing takes the leading number: "12abc" gives 12 and a leading plus is accepted. Text
  // without digits, or with a blank after the sign, gives 0. Values past the int64 range clamp to
  // its max or min.
  const std::vector<Case> cases = {
      {"12abc", 12},
      {"+5", 5},
      {"-0", 0},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
  };
  for (const auto& test : cases) {
    Hd4Block header;
    header.SetCommonProperty("Recorder.FileIndex", test.text, "integer");
    EXPECT_EQ(header.RecorderFileIndex(), test.expected) << test.text;
  }
}

// A comment that is not XML keeps its text as the TX element once a
// property is set, instead of being dropped.
TEST(Hd4BlockTest, PlainTextCommentSurvivesSettingAProperty) {
  struct Case {
    const char* name;
    const char* id;
    std::string text;
    std::string description;  // after the author is set
  };
  // Markup characters in a TX block stay as text, plain MD text is trimmed, MD text that does not
  // parse as XML is kept whole, and a real XML comment gives its TX content.
  const std::vector<Case> cases = {
      {"TX block with markup characters", "##TX", "a < b & \"c\"",
       "a < b & \"c\""},
      {"MD block holding plain text", "##MD", "  plain words ", "plain words"},
      {"MD block whose XML does not parse", "##MD", "<HDcomment><TX>x</TX>",
       "<HDcomment><TX>x</TX>"},
      {"XML comment", "##MD", "<HDcomment><TX>xml</TX></HDcomment>", "xml"},
  };
  for (const auto& test : cases) {
    test::Image image;
    HdLayout hd;
    const int64_t position = image.Add(HdBlock(hd));
    image.SetLink(position, 5,
                  image.Add(BlockBuilder().TextBlock(test.id, test.text)));
    std::stringbuf buffer(image.Str(), kInOut);
    auto header = ReadHeaderAt64(buffer);
    // None of the source comments carries an author.
    EXPECT_EQ(header->Author(), "") << test.name;

    header->Author("Ada");
    EXPECT_EQ(header->Author(), "Ada") << test.name;
    EXPECT_EQ(header->Description(), test.description) << test.name;
    // After a property is set, the comment is XML with HDcomment at its start.
    EXPECT_EQ(header->MetaData()->XmlText().rfind("<HDcomment>", 0), 0U)
        << test.name;

    // Written and read back, the text is still there.
    std::stringbuf out(std::string(64, '\0'), kInOut);
    Hd4Block copy;
    // The converted XML goes into a new header, which is written and read back to show the
    // description survives a write.
    copy.SetMd4Comment(header->MetaData()->XmlText());
    copy.Write(out);
    EXPECT_EQ(ReadHeaderAt64(out)->Description(), test.description)
        << test.name;
  }
}

// ---- Property rows and repair
// --------------------------------------------------

TEST(Hd4BlockTest, PropertyRows) {
  const auto rows_of = [](const Hd4Block& header) {
    std::vector<PropertyRow> rows;
    header.ListProperties(rows);
    return rows;
  };
  const auto find = [](const std::vector<PropertyRow>& rows,
                       const std::string& label) -> const PropertyRow* {
    for (const auto& row : rows) {
      if (row.label == label) {
        return &row;
      }
    }
    return nullptr;
  };

  struct Case {
    uint8_t time_class;
    const char* source;  // null: no row
  };
  // Time classes 0, 10 and 16 map to a Time Source row; class 1 gives no row.
  for (const auto& test : std::vector<Case>{
           {0, "PC Time"}, {10, "External"}, {16, "NTP/PTP"}, {1, nullptr}}) {
    Hd4Block header;
    header.TimeClass(test.time_class);
    const auto rows = rows_of(header);
    const PropertyRow* row = find(rows, "Time Source");
    if (test.source == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->value, test.source);
    }
  }

  const Tree tree;
  std::stringbuf buffer(tree.bytes, kInOut);
  auto header = ReadHeaderAt64(buffer);
  const auto rows = rows_of(*header);
  struct Link {
    const char* label;
    int64_t position;
    const char* description;
  };
  // Link rows give the target offset; the comment row's description is the comment's description
  // text, and the others carry a fixed phrase.
  for (const auto& link : std::vector<Link>{
           {"First DG", tree.dg1, "Link to first data group"},
           {"First FH", tree.fh1, "Link to first file history"},
           {"First CH", tree.ch1, "Link to first channel hierarchy"},
           {"First AT", tree.at1, "Link to first attachment"},
           {"First EV", tree.ev1, "Link to first event"},
           {"Comment MD", tree.comment, "Test drive"}}) {
    const PropertyRow* row = find(rows, link.label);
    ASSERT_NE(row, nullptr) << link.label;
    EXPECT_EQ(row->type, PropertyRowType::LinkRow);
    EXPECT_EQ(row->Link(), link.position) << link.label;
    EXPECT_EQ(row->description, link.description) << link.label;
  }
  for (const auto& [label, value] :
       std::vector<std::pair<std::string, std::string>>{
           {"Time Source", "External"},
           {"Flags", "0x03"},
           {"Start Angle [rad]", "1.5"},
           {"Start Distance [m]", "250.25"}}) {
    const PropertyRow* row = find(rows, label);
    ASSERT_NE(row, nullptr) << label;
    EXPECT_EQ(row->value, value) << label;
  }
  ASSERT_NE(find(rows, "TZ Offset [min]"), nullptr);
  // The comment block's own rows come last.
  std::vector<PropertyRow> comment_rows;
  header->Md4Comment()->ListProperties(comment_rows);
  // The header's rows end with the comment block's rows: the first of them sits at rows.size() -
  // comment_rows.size(), and the last values match.
  ASSERT_LT(comment_rows.size(), rows.size());
  EXPECT_EQ(rows[rows.size() - comment_rows.size()].label,
            comment_rows[0].label);
  EXPECT_EQ(rows.back().value, comment_rows.back().value);
}

TEST(Hd4BlockTest, RepairWithoutDataGroupsSucceeds) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Hd4Block header;
  // With no data groups, both repairs return true.
  EXPECT_TRUE(header.FinalizeDtBlocks(buffer));
  EXPECT_TRUE(header.FinalizeCgAndVlsdBlocks(buffer, true, true));

  // A last data group without data blocks has nothing to repair either.
  header.CreateDataGroup();
  EXPECT_TRUE(header.FinalizeDtBlocks(buffer));
  EXPECT_TRUE(header.FinalizeCgAndVlsdBlocks(buffer, true, false));
}

}  // namespace
}  // namespace mdf::detail

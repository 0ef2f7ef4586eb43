// MDF 3 data group block ("DG"): the block, its channel group chain,
// trigger and data block read in both byte orders from images laid out byte
// by byte; records with 0, 1 and 2 record ids handed to observers, whole and
// through a sample window; short and damaged data; writing and the record
// id numbering of new groups.
#include "mdf3/dg3block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdfreader.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/sr3block.h"
#include "mdf3/tr3block.h"
#include "mdf3_block_image.h"
#include "partialreadfilter.h"
#include "record_image.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::LogLines;
using mdf::test::Recorder;
using mdf::test::Sample;
using mdf::test::mdf3_image::CcFields;
using mdf::test::mdf3_image::CnFields;

namespace mdf::detail {
namespace {

// ---- Image of one data group ------------------------------------------------

struct ChannelSpec {
  std::string name;
  // Bit position of the value within the record's data bytes.
  uint16_t start_bit = 0;
  // Width of the value in bits.
  uint16_t bits = 8;
  uint16_t signal_type = 0;   ///< 0 unsigned, 1 signed (file byte order)
  uint16_t channel_type = 0;  ///< 1 = time channel
  std::optional<std::pair<double, double>> linear;  ///< offset, factor
};

struct GroupSpec {
  // Id stored in the CG; records are matched to it only when the DG has record ids.
  uint16_t record_id = 0;
  // Bytes of each record, not counting its record ids.
  uint16_t record_size = 0;
  // Number of records the CG announces; data sizes follow from it, not from the bytes in data.
  uint32_t nof_records = 0;
  std::vector<ChannelSpec> channels;
};

struct DgSpec {
  // Record id bytes around each record: 0, 1 leading, or 2, leading and trailing.
  uint16_t nof_record_ids = 0;
  std::vector<GroupSpec> groups;
  std::string data;  ///< the records, laid out by the test
  // When false the DG's data link is 0; the records are still laid out but nothing links to them.
  bool data_link = true;
  // Adds a TR block, placed before the records unless trigger_after_data is set.
  bool trigger = false;
  bool trigger_after_data = false;  ///< the trigger block follows the records
  std::optional<uint16_t> nof_groups_field;  ///< default: the group count
  // The DG's size word; the block is padded to it.
  uint16_t size = 28;
};

// A CG of 4 header bytes, 3 links of 4, record id, channel count and record size of 2 each, a
// record count of 4, and the 4-byte field at offset 26 that the reduction test fills with an SR
// position.
constexpr uint16_t kCgSize = 30;
constexpr uint16_t kCcSize = 62;  // linear: two parameters
constexpr uint16_t kCnSize = 228;
// 4 header bytes, one link and a 16-bit event count of 0.
constexpr uint16_t kTrSize = 10;  // no events

/// Where the blocks of a laid out data group lie.
struct Layout {
  // Positions of the DG, of each CG in order, of the TR (0 if none) and of the records (0 without
  // a data link).
  int64_t dg = 0;
  std::vector<int64_t> cg;
  int64_t tr = 0;
  int64_t data = 0;
};

/// Appends the data group, its channel groups (each followed by its
/// channels and their conversions), the trigger block and the records.
Layout LayOut(mdf::test::mdf3_image::Image3& image, const DgSpec& spec) {
  const bool big = image.BigEndian();
  Layout layout;
  // First pass: positions, so that every link can point forwards.
  int64_t position = image.Next();
  layout.dg = position;
  position += spec.size;
  // CN and CC positions per group; a CC position of 0 marks a channel without conversion.
  std::vector<std::vector<int64_t>> cn(spec.groups.size());
  std::vector<std::vector<int64_t>> cc(spec.groups.size());
  for (size_t g = 0; g < spec.groups.size(); ++g) {
    layout.cg.push_back(position);
    position += kCgSize;
    for (const auto& channel : spec.groups[g].channels) {
      // A channel with a conversion has its CC laid directly before its CN.
      cc[g].push_back(channel.linear ? position : 0);
      position += channel.linear ? kCcSize : 0;
      cn[g].push_back(position);
      position += kCnSize;
    }
  }
  if (spec.trigger && !spec.trigger_after_data) {
    layout.tr = position;
    position += kTrSize;
  }
  // The records follow the last channel, or the TR when it comes first.
  layout.data = spec.data_link ? position : 0;
  if (spec.trigger && spec.trigger_after_data) {
    // A trailing TR starts right after the last byte of the records.
    layout.tr = position + static_cast<int64_t>(spec.data.size());
  }

  // Links are 32 bits wide in these images, so positions are narrowed when written.
  const auto link = [](int64_t value) { return static_cast<uint32_t>(value); };
  auto dg = image.Block();
  // Links in order: next DG (0), first CG, TR, records; link 1 lies at offset 8 and link 3 at
  // offset 16.
  dg.Header3("DG", spec.size,
             {0, link(layout.cg.empty() ? 0 : layout.cg[0]), link(layout.tr),
              link(layout.data)})
      .U16(spec.nof_groups_field.value_or(
          static_cast<uint16_t>(spec.groups.size())))
      .U16(spec.nof_record_ids)
      .Zeros(4);
  // Pads the block up to its size word.
  dg.PadTo(spec.size);
  image.Add(dg);
  for (size_t g = 0; g < spec.groups.size(); ++g) {
    const GroupSpec& group = spec.groups[g];
    // Each CG links to the next one, the last to 0.
    const int64_t next = g + 1 < layout.cg.size() ? layout.cg[g + 1] : 0;
    auto cg = image.Block();
    // CG links: next CG, first CN and 0.
    cg.Header3("CG", kCgSize,
               {link(next), link(cn[g].empty() ? 0 : cn[g][0]), 0})
        .U16(group.record_id)
        .U16(static_cast<uint16_t>(group.channels.size()))
        .U16(group.record_size)
        .U32(group.nof_records)
        .U32(0);
    image.Add(cg);
    for (size_t c = 0; c < group.channels.size(); ++c) {
      const ChannelSpec& channel = group.channels[c];
      if (channel.linear) {
        CcFields conversion;
        conversion.type = 0;
        conversion.count = 2;
        // A linear conversion whose two parameters are written as offset then factor: Speed's
        // (3.0, 0.5) turns 100 into 3 + 0.5 × 100 = 53.
        conversion.params = [&channel](BlockBuilder& block) {
          block.F64(channel.linear->first).F64(channel.linear->second);
        };
        image.Add(conversion.Build(big));
      }
      CnFields fields;
      // CN links: next CN, this channel's CC (0 without one), then three zero links.
      fields.links = {link(c + 1 < cn[g].size() ? cn[g][c + 1] : 0),
                      link(cc[g][c]), 0, 0, 0};
      fields.channel_type = channel.channel_type;
      fields.short_name = channel.name;
      fields.start_offset = channel.start_bit;
      fields.nof_bits = channel.bits;
      fields.signal_type = channel.signal_type;
      image.Add(fields.Build(big));
    }
  }
  // The TR bytes are always built but added only where the spec places them, before or after the
  // records.
  auto tr = image.Block();
  tr.Header3("TR", kTrSize, {0}).U16(0);
  if (spec.trigger && !spec.trigger_after_data) {
    image.Add(tr);
  }
  // The records are written raw, with no block header, at the position the DG's data link names.
  image.Raw(spec.data);
  if (spec.trigger && spec.trigger_after_data) {
    image.Add(tr);
  }
  return layout;
}

/// A data group read as the header reads it: the block with its channel
/// groups, then their channels and sample reductions.
std::unique_ptr<Dg3Block> ReadDg(std::streambuf& buffer, int64_t position,
                                 bool big) {
  auto dg = std::make_unique<Dg3Block>();
  // Byte order 1 is big endian; both byte order and version are set before Read.
  dg->ByteOrder(big ? 1 : 0);
  dg->Version(330);
  SeekTo(buffer, position);
  dg->Read(buffer);
  // Channels and sample reductions are read per group only after Read has built the CG list.
  for (const auto& group : dg->Cg3List()) {
    group->ReadChannelList(buffer);
    group->ReadSampleReductionList(buffer);
  }
  return dg;
}

/// Overwrites the 32-bit number at `at` in the image bytes.
void Patch32(std::string& bytes, int64_t at, uint32_t value, bool big) {
  // Writes the value one byte at a time, least significant first or, for big endian, most
  // significant first: 0x01020304 becomes 04 03 02 01 or 01 02 03 04.
  for (size_t index = 0; index < 4; ++index) {
    const size_t shift = 8 * (big ? 3 - index : index);
    bytes.at(static_cast<size_t>(at) + index) =
        static_cast<char>((value >> shift) & 0xFF);
  }
}

/// The record bytes `values` as 16-bit numbers in the file's byte order.
std::string U16s(bool big, std::initializer_list<uint16_t> values) {
  BlockBuilder bytes(big);
  for (const uint16_t value : values) {
    bytes.U16(value);
  }
  return bytes.Str();
}

// A single record id byte.
std::string Id(uint8_t id) { return std::string(1, static_cast<char>(id)); }

class Dg3ByteOrderTest : public testing::TestWithParam<bool> {
 protected:
  // True runs a test on a big endian image, false on a little endian one.
  [[nodiscard]] bool Big() const { return GetParam(); }
};

// Names the two instances after their byte order.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Dg3ByteOrderTest, testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

// ---- Reading the block
// --------------------------------------------------------

TEST_P(Dg3ByteOrderTest, ReadsBlockTriggerDataBlockAndChannelGroups) {
  mdf::test::mdf3_image::Image3 image(Big());
  DgSpec spec;
  spec.nof_record_ids = 1;
  // Two groups with record ids 7 and 9, record sizes 3 and 5, 2 and 4 records, and no channels.
  spec.groups = {{7, 3, 2, {}}, {9, 5, 4, {}}};
  spec.trigger = true;
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, Big());

  EXPECT_EQ(dg->FilePosition(), layout.dg);
  EXPECT_EQ(dg->BlockType(), "DG");
  EXPECT_EQ(dg->NofChannelGroups(), 2);
  EXPECT_EQ(dg->NofRecordIds(), 1);
  ASSERT_EQ(dg->Cg3List().size(), 2U);
  EXPECT_EQ(dg->Cg3List()[0]->FilePosition(), layout.cg[0]);
  EXPECT_EQ(dg->Cg3List()[1]->RecordId(), 9U);
  ASSERT_NE(dg->Trigger(), nullptr);
  EXPECT_EQ(dg->Trigger()->FilePosition(), layout.tr);
  // ChannelGroups hands out the same groups through the interface, each pointing back at the DG.
  const auto groups = dg->ChannelGroups();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[1]->DataGroup(), dg.get());

  // The data block lies at link 3 and holds (record size + ids) x records.
  ASSERT_EQ(dg->Blocks().size(), 1U);
  const auto* dt = dynamic_cast<const Dt3Block*>(dg->Blocks()[0].get());
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->FilePosition(), layout.data);
  EXPECT_EQ(dt->DataGroup(), dg.get());
  // The size follows from the CG counts, not the bytes present: (3 + 1) × 2 + (5 + 1) × 4 = 32,
  // though the image holds no records.
  EXPECT_EQ(dt->DataSize(), (3U + 1U) * 2U + (5U + 1U) * 4U);
  EXPECT_EQ(dg->DataSize(), dt->DataSize());

  // The block search reaches every block of the subtree.
  EXPECT_EQ(dg->FindBlock(layout.tr), dg->Trigger());
  EXPECT_EQ(dg->FindBlock(layout.cg[1]), dg->Cg3List()[1].get());
  EXPECT_EQ(dg->FindBlock(layout.dg), dg.get());
  EXPECT_EQ(dg->FindBlock(layout.data), dt);

  std::vector<PropertyRow> rows;
  dg->ListProperties(rows);
  // Looks up a row's value by label, yielding "missing" when no row has that label.
  const auto value_of = [&rows](const std::string& label) {
    for (const auto& row : rows) {
      if (row.label == label) return row.value;
    }
    return std::string("missing");
  };
  EXPECT_EQ(value_of("First CG"), ToHexString(layout.cg[0]));
  EXPECT_EQ(value_of("Trigger TR"), ToHexString(layout.tr));
  EXPECT_EQ(value_of("Link Data"), ToHexString(layout.data));
  EXPECT_EQ(value_of("Channel Groups"), "2");
  // The single record id shows as a size of 1 byte.
  EXPECT_EQ(value_of("Record ID size [bytes]"), "1");
}

TEST(Dg3BlockTest, NewBlockListsZeroLinksAndHasNoDataSize) {
  Dg3Block dg;
  std::vector<PropertyRow> rows;
  dg.ListProperties(rows);
  int link_rows = 0;
  // Counts link rows whose description starts with "Link to"; a new DG has four, all 0x0.
  for (const auto& row : rows) {
    if (row.type == PropertyRowType::LinkRow &&
        row.description.rfind("Link to", 0) == 0) {
      ++link_rows;
      EXPECT_EQ(row.value, "0x0") << row.label;
    }
  }
  EXPECT_EQ(link_rows, 4);
  EXPECT_EQ(dg.DataSize(), 0U);
  // A data block without an MDF 3 data group above it holds nothing.
  Dt3Block orphan;
  EXPECT_EQ(orphan.DataSize(), 0U);
  EXPECT_EQ(orphan.DataGroup(), nullptr);
}

TEST(Dg3BlockTest, ReadingAgainKeepsTheBlocksHandedOut) {
  mdf::test::mdf3_image::Image3 image(false);
  DgSpec spec;
  spec.nof_record_ids = 1;
  // Group 1 with one 8-bit channel a, group 2 with none.
  spec.groups = {{1, 2, 1, {{"a", 0, 8, 0, 0, std::nullopt}}}, {2, 2, 1, {}}};
  spec.trigger = true;
  spec.data = Id(1) + "xy";
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, false);
  // Pointers to a group, its channel, the trigger and the data block, taken before the second
  // Read.
  const IChannelGroup* first = dg->ChannelGroups()[0];
  const IChannel* channel = first->Channels()[0];
  const Tr3Block* trigger = dg->Trigger();
  const MdfBlock* data = dg->Blocks()[0].get();

  // A second Read of the same DG keeps these objects rather than replacing them, so the pointers
  // handed out stay valid.
  SeekTo(buffer, layout.dg);
  dg->Read(buffer);
  EXPECT_EQ(dg->ChannelGroups().size(), 2U);
  EXPECT_EQ(dg->ChannelGroups()[0], first);
  EXPECT_EQ(first->Channels()[0], channel);
  EXPECT_EQ(dg->Trigger(), trigger);
  ASSERT_EQ(dg->Blocks().size(), 1U);
  EXPECT_EQ(dg->Blocks()[0].get(), data);
  // The channel is still found in the group it was read in.
  EXPECT_EQ(dg->FindParentChannelGroup(*channel), first);
}

TEST(Dg3BlockTest, DamagedBlocksFailTheRead) {
  struct Case {
    const char* name;
    bool big;
    std::function<void(std::string&, const Layout&, bool)> damage;
    DgSpec spec;
  };
  // Two groups with one record id and no records, the base of most cases.
  const auto two_groups = [] {
    DgSpec spec;
    spec.nof_record_ids = 1;
    spec.groups = {{1, 1, 0, {}}, {2, 1, 0, {}}};
    return spec;
  };
  // Copies the base spec and applies one change to it.
  const auto with = [&](auto change) {
    DgSpec spec = two_groups();
    change(spec);
    return spec;
  };
  const std::vector<Case> cases = {
      {"channel group chain back to its first group", false,
       [](std::string& bytes, const Layout& layout, bool big) {
         // Link 0 of a CG lies 4 bytes in; the second group's next link returns to the first,
         // closing a loop.
         Patch32(bytes, layout.cg[1] + 4, static_cast<uint32_t>(layout.cg[0]),
                 big);
       },
       two_groups()},
      {"channel group linking itself", true,
       [](std::string& bytes, const Layout& layout, bool big) {
         // The first group's next link names the group itself.
         Patch32(bytes, layout.cg[0] + 4, static_cast<uint32_t>(layout.cg[0]),
                 big);
       },
       two_groups()},
      {"first channel group is the data group itself", false,
       [](std::string& bytes, const Layout& layout, bool big) {
         // The DG's first CG link, at offset 8, names the DG.
         Patch32(bytes, layout.dg + 8, static_cast<uint32_t>(layout.dg), big);
       },
       two_groups()},
      {"channel group link beyond the file", true,
       [](std::string& bytes, const Layout& layout, bool big) {
         // A first CG link far beyond the end of the image.
         Patch32(bytes, layout.dg + 8, 0x7FFFFFF0, big);
       },
       two_groups()},
      {"three record ids", false, {}, with([](DgSpec& spec) {
         // Three record ids, where only 0, 1 or 2 are read.
         spec.nof_record_ids = 3;
       })},
      {"size word without the counts", true, {}, with([](DgSpec& spec) {
         // A size word of 22: the header and four links take 20 bytes, so the record id count at
         // 22 lies outside the block.
         spec.size = 22;
       })},
      {"MDF 4 header", false,
       [](std::string& bytes, const Layout& layout, bool) {
         // Overwriting the block id DG with ## gives a header that starts the way an MDF 4 block
         // does.
         bytes.replace(static_cast<size_t>(layout.dg), 2, "##");
       },
       two_groups()},
  };
  // Each case lays out its spec, damages the bytes when a damage function is given, and ReadDg
  // must throw.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    mdf::test::mdf3_image::Image3 image(test.big);
    const Layout layout = LayOut(image, test.spec);
    std::string bytes = image.Str();
    if (test.damage) {
      test.damage(bytes, layout, test.big);
    }
    std::stringbuf buffer(bytes, kInOut);
    EXPECT_ANY_THROW(ReadDg(buffer, layout.dg, test.big));
  }
}

// ---- Records
// ------------------------------------------------------------------

TEST_P(Dg3ByteOrderTest, RecordsWithZeroOneAndTwoRecordIds) {
  struct Case {
    const char* name;
    uint16_t nof_record_ids;
    std::vector<GroupSpec> groups;
    std::string data;
    std::vector<Sample> expected;
  };
  // Data sizes bound the read: with more records than counted, (1 + 1) × 1 + (1 + 1) × 2 = 6 bytes
  // cover a, b and c, so b is consumed past group 1's count and d is never reached; with a group
  // of 0 records, its record a is consumed within the (1 + 1) × 3 = 6 bytes.
  const std::vector<Case> cases = {
      // One group takes every record whatever its stored id.
      {"no record ids",
       0,
       {{5, 2, 3, {}}},
       "abcdef",
       {{0, 5, "ab"}, {1, 5, "cd"}, {2, 5, "ef"}}},
      {"one record id, two groups",
       1,
       {{1, 2, 2, {}}, {2, 1, 2, {}}},
       Id(1) + "ab" + Id(2) + "X" + Id(1) + "cd" + Id(2) + "Y",
       {{0, 1, "ab"}, {0, 2, "X"}, {1, 1, "cd"}, {1, 2, "Y"}}},
      // The trailing id is read, not compared.
      {"two record ids",
       2,
       {{1, 2, 2, {}}, {2, 1, 1, {}}},
       Id(2) + "Z" + Id(9) + Id(1) + "ab" + Id(1) + Id(1) + "cd" + Id(7),
       {{0, 2, "Z"}, {0, 1, "ab"}, {1, 1, "cd"}}},
      // Records beyond a group's count are consumed, not handed out.
      {"more records than the group counts",
       1,
       {{1, 1, 1, {}}, {2, 1, 2, {}}},
       Id(1) + "a" + Id(1) + "b" + Id(2) + "c" + Id(2) + "d",
       {{0, 1, "a"}, {0, 2, "c"}}},
      {"a group without records",
       1,
       {{1, 1, 0, {}}, {2, 1, 3, {}}},
       Id(1) + "a" + Id(2) + "b" + Id(2) + "c",
       {{0, 2, "b"}, {1, 2, "c"}}},
  };
  // Each expected sample pairs the zero-based index within its group with that group's record id
  // and the record bytes; without record ids the group's id 5 is still reported.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    mdf::test::mdf3_image::Image3 image(Big());
    DgSpec spec;
    spec.nof_record_ids = test.nof_record_ids;
    spec.groups = test.groups;
    spec.data = test.data;
    const Layout layout = LayOut(image, spec);
    auto buffer = image.Buffer();
    const auto dg = ReadDg(buffer, layout.dg, Big());
    Recorder recorder(*dg);
    EXPECT_TRUE(dg->ReadData(buffer));
    EXPECT_EQ(recorder.samples, test.expected);

    // A second read starts again from sample 0 of every group.
    recorder.samples.clear();
    EXPECT_TRUE(dg->ReadData(buffer));
    EXPECT_EQ(recorder.samples, test.expected);
  }
}

TEST_P(Dg3ByteOrderTest, ObserversGetConvertedValuesOfSeveralGroups) {
  mdf::test::mdf3_image::Image3 image(Big());
  DgSpec spec;
  spec.nof_record_ids = 1;
  // Group 1 holds a 16-bit time channel and a linear 16-bit Speed; group 2 an 8-bit Gear and a
  // signed 8-bit Temp.
  spec.groups = {
      {1,
       4,
       3,
       {{"Time", 0, 16, 0, 1, std::nullopt},
        {"Speed", 16, 16, 0, 0, std::pair{3.0, 0.5}}}},
      {2,
       2,
       2,
       {{"Gear", 0, 8, 0, 0, std::nullopt},
        {"Temp", 8, 8, 1, 0, std::nullopt}}},
  };
  // Group 1 records hold two 16-bit values in the file's byte order; group 2 records hold Gear 3
  // with Temp 0xFB (-5), then Gear 4 with Temp 0xFA (-6). The bytes total (4 + 1) × 3 + (2 + 1) ×
  // 2 = 21, the size the counts give.
  spec.data = Id(1) + U16s(Big(), {10, 100}) + Id(2) + "\x03\xFB" + Id(1) +
              U16s(Big(), {20, 200}) + Id(1) + U16s(Big(), {30, 300}) + Id(2) +
              "\x04\xFA";
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, Big());
  ChannelObserverList observers;
  // One observer per channel, four in all.
  MakeDataGroupObservers(*dg, observers);
  ASSERT_EQ(observers.size(), 4U);
  ASSERT_TRUE(dg->ReadData(buffer));

  const auto values = [&observers](const std::string& name) {
    std::vector<double> list;
    for (const auto& observer : observers) {
      if (observer->Name() != name) continue;
      for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
        double value = 0;
        EXPECT_TRUE(observer->EngSampleValue(sample, value));
        list.push_back(value);
      }
    }
    return list;
  };
  EXPECT_EQ(values("Time"), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(values("Speed"), (std::vector<double>{53, 103, 153}));
  EXPECT_EQ(values("Gear"), (std::vector<double>{3, 4}));
  EXPECT_EQ(values("Temp"), (std::vector<double>{-5, -6}));
  // Speed's X channel is Time, the group's channel of type 1.
  EXPECT_EQ(
      dg->Cg3List()[0]->XChannel(*dg->Cg3List()[0]->Channels()[1])->Name(),
      "Time");
}

TEST_P(Dg3ByteOrderTest, RangeReadsHandOutTheWindowOnly) {
  struct Case {
    uint64_t first;
    uint64_t last;
    std::vector<Sample> expected;
  };
  // Group 1 holds samples a..d, group 2 holds W..Y.
  const std::string data = Id(1) + "a" + Id(2) + "W" + Id(1) + "b" + Id(1) +
                           "c" + Id(2) + "X" + Id(2) + "Y" + Id(1) + "d";
  // The window is numbered from 1 and inclusive: 2..3 yields the samples at indices 1 and 2 of
  // each group that holds them.
  const std::vector<Case> cases = {
      {2, 3, {{1, 1, "b"}, {2, 1, "c"}, {1, 2, "X"}, {2, 2, "Y"}}},
      {1, 1, {{0, 1, "a"}, {0, 2, "W"}}},
      // Group 2 holds only 3 samples: it is not wanted at all.
      {4, 9, {{3, 1, "d"}}},
      {5, 9, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.first) + ".." + std::to_string(test.last));
    mdf::test::mdf3_image::Image3 image(Big());
    DgSpec spec;
    spec.nof_record_ids = 1;
    spec.groups = {{1, 1, 4, {}}, {2, 1, 3, {}}};
    spec.data = data;
    const Layout layout = LayOut(image, spec);
    auto buffer = image.Buffer();
    const auto dg = ReadDg(buffer, layout.dg, Big());
    Recorder recorder(*dg);
    dg->BuildObserverMap();
    PartialReadFilter filter(*dg, test.first, test.last);
    EXPECT_TRUE(dg->ReadRangeData(buffer, filter));
    EXPECT_EQ(recorder.samples, test.expected);
  }
}

TEST(Dg3BlockTest, RangeReadOfASingleGroupIgnoresItsRecordId) {
  mdf::test::mdf3_image::Image3 image(true);
  DgSpec spec;
  // A single group without record ids; its stored id 4 is compared with no byte of the records.
  spec.groups = {{4, 2, 3, {}}};
  spec.data = "aabbcc";
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, true);
  Recorder recorder(*dg);
  // The window 2..2 picks the second record, index 1.
  PartialReadFilter filter(*dg, 2, 2);
  EXPECT_TRUE(dg->ReadRangeData(buffer, filter));
  EXPECT_EQ(recorder.samples, (std::vector<Sample>{{1, 4, "bb"}}));
}

TEST(Dg3BlockTest, AnObserverThatStopsEndsTheRead) {
  mdf::test::mdf3_image::Image3 image(false);
  DgSpec spec;
  spec.groups = {{0, 1, 4, {}}};
  spec.data = "abcd";
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, false);
  {
    // A recorder that stops after two samples ends the read while ReadData still reports success.
    Recorder recorder(*dg, 2);
    EXPECT_TRUE(dg->ReadData(buffer));
    EXPECT_EQ(recorder.samples.size(), 2U);
  }
  // Without any observer the read stops after the first record.
  EXPECT_TRUE(dg->ReadData(buffer));
  EXPECT_EQ(dg->Cg3List()[0]->Sample(), 1U);
}

TEST(Dg3BlockTest, NoDataBlockReadsNothingAndKeepsTheCounters) {
  mdf::test::mdf3_image::Image3 image(false);
  DgSpec spec;
  spec.groups = {{0, 1, 4, {}}};
  // The DG's data link is 0.
  spec.data_link = false;
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  const auto dg = ReadDg(buffer, layout.dg, false);
  // A read with no data block leaves a counter moved by hand as it is; only ClearData resets it.
  dg->Cg3List()[0]->IncrementSample();
  Recorder recorder(*dg);
  EXPECT_TRUE(dg->ReadData(buffer));
  EXPECT_TRUE(recorder.samples.empty());
  EXPECT_EQ(dg->Cg3List()[0]->Sample(), 1U);
  dg->ClearData();
  EXPECT_EQ(dg->Cg3List()[0]->Sample(), 0U);
}

// The whole read loads the reduced data of every group after the records;
// a window read those of the wanted groups first. Reduced data the file does
// not hold are logged and leave the records read.
TEST_P(Dg3ByteOrderTest, ReadsLeaveTheReductionDataToTheCaller) {
  for (const bool damaged : {false, true}) {
    for (const bool range : {false, true}) {
      SCOPED_TRACE(std::string(damaged ? "damaged" : "whole") +
                   (range ? ", range" : ""));
      mdf::test::mdf3_image::Image3 image(Big());
      DgSpec spec;
      spec.groups = {{0, 2, 2, {}}};
      spec.data = "abcd";
      const Layout layout = LayOut(image, spec);
      // Six bytes of reduced data lie after the records, named by the SR's second link.
      const int64_t reduced = image.Next();
      image.Raw("mmnnxx");
      auto sr = image.Block();
      // An SR block of 24 bytes: header, two links, a count of 1 or, for the damaged image, 1000,
      // and a 64-bit float of 0.5.
      sr.Header3("SR", 24, {0, static_cast<uint32_t>(reduced)})
          .U32(damaged ? 1000 : 1)
          .F64(0.5);
      const int64_t sr_position = image.Add(sr);
      std::string bytes = image.Str();
      // The CG's field at offset 26 is set to the SR's position, so ReadSampleReductionList finds
      // the SR.
      Patch32(bytes, layout.cg[0] + 26, static_cast<uint32_t>(sr_position),
              Big());
      std::stringbuf buffer(bytes, kInOut);
      const auto dg = ReadDg(buffer, layout.dg, Big());
      const Cg3Block& group = *dg->Cg3List()[0];
      ASSERT_EQ(group.Sr3List().size(), 1U);
      Recorder recorder(*dg);
      LogLines log;
      // The window 1..2 covers both records, so range and whole reads hand out the same samples.
      PartialReadFilter filter(*dg, 1, 2);
      EXPECT_TRUE(range ? dg->ReadRangeData(buffer, filter)
                        : dg->ReadData(buffer));
      EXPECT_EQ(recorder.samples,
                (std::vector<Sample>{{0, 0, "ab"}, {1, 0, "cd"}}));
      Sr3Block& reduction = *group.Sr3List()[0];
      // Neither read loads the reduced data, and nothing about it is logged.
      EXPECT_TRUE(reduction.ReductionData().empty());
      EXPECT_FALSE(log.Holds("sample reduction data"));
      if (damaged) {
        // A count of 1000 asks for more reduced data than the six bytes the file holds.
        EXPECT_ANY_THROW(reduction.LoadReductionData(buffer));
      } else {
        reduction.LoadReductionData(buffer);
      }
      EXPECT_EQ(reduction.ReductionData().size(), damaged ? 0U : 6U);
      // ClearData empties the loaded reduced data and resets the group's sample counter.
      dg->ClearData();
      EXPECT_TRUE(group.Sr3List()[0]->ReductionData().empty());
      EXPECT_EQ(group.Sample(), 0U);
    }
  }
}

// A record that the file does not hold whole is a read failure: the records
// before it stay with the observers and no record with missing bytes is
// handed out, whichever byte of the record is missing, and whether the file
// ends there or another block of the file follows the records.
TEST_P(Dg3ByteOrderTest, ShortRecordIsAReadFailure) {
  struct Case {
    const char* name;
    uint16_t nof_record_ids;
    std::string data;
    std::vector<Sample> complete;
  };
  // The samples expected when the data stops after the first record of each group.
  const std::vector<Sample> two = {{0, 1, "ab"}, {0, 2, "X"}};
  // Each data string stops short of what the counts announce, (2 + 1) × 3 + (1 + 1) × 3 = 15 bytes
  // with one record id.
  const std::vector<Case> cases = {
      {"record cut", 1, Id(1) + "ab" + Id(2) + "X" + Id(1) + "c", two},
      {"leading id missing", 1, Id(1) + "ab" + Id(2) + "X", two},
      // A record counts as whole with its trailing id only.
      {"trailing id missing",
       2,
       Id(1) + "ab" + Id(1) + Id(2) + "X",
       {{0, 1, "ab"}}},
  };
  for (const auto& test : cases) {
    // Variants: a whole read, a window read, and a whole read with a TR laid right after the
    // records, so the bytes that follow are no records.
    for (const int variant : {0, 1, 2}) {
      const bool range = variant == 1;
      SCOPED_TRACE(std::string(test.name) + (range ? ", range" : "") +
                   (variant == 2 ? ", block behind the records" : ""));
      mdf::test::mdf3_image::Image3 image(Big());
      DgSpec spec;
      spec.trigger = variant == 2;
      spec.trigger_after_data = true;
      spec.nof_record_ids = test.nof_record_ids;
      spec.groups = {{1, 2, 3, {}}, {2, 1, 3, {}}};
      spec.data = test.data;
      const Layout layout = LayOut(image, spec);
      auto buffer = image.Buffer();
      const auto dg = ReadDg(buffer, layout.dg, Big());
      Recorder recorder(*dg);
      PartialReadFilter filter(*dg, 1, 3);
      // Either read must throw an ios_base failure naming the short read; the samples recorded
      // before it are then compared.
      try {
        if (range) {
          dg->ReadRangeData(buffer, filter);
        } else {
          dg->ReadData(buffer);
        }
        ADD_FAILURE() << "no failure raised";
      } catch (const std::ios_base::failure& error) {
        EXPECT_NE(
            std::string(error.what()).find("Invalid number of bytes read"),
            std::string::npos)
            << error.what();
      }
      EXPECT_EQ(recorder.samples, test.complete);
    }
  }
}

TEST(Dg3BlockTest, DataThatCannotBeReadAsRecordsFail) {
  struct Case {
    const char* name;
    std::vector<GroupSpec> groups;
    std::string data;
    std::vector<Sample> expected;
    const char* log;
  };
  // Both cases hand out record a and then stop, with ReadData returning false and a log line: id 5
  // matches no group, and group 2's records have a size of 0.
  const std::vector<Case> cases = {
      {"unknown record id",
       {{1, 1, 2, {}}, {2, 1, 2, {}}},
       Id(1) + "a" + Id(5) + "b" + Id(2) + "c",
       {{0, 1, "a"}},
       "record ID 5"},
      {"record of no bytes",
       {{1, 1, 2, {}}, {2, 0, 2, {}}},
       Id(1) + "a" + Id(2) + Id(1) + "b",
       {{0, 1, "a"}},
       "has no bytes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    mdf::test::mdf3_image::Image3 image(false);
    DgSpec spec;
    spec.nof_record_ids = 1;
    spec.groups = test.groups;
    spec.data = test.data;
    const Layout layout = LayOut(image, spec);
    auto buffer = image.Buffer();
    const auto dg = ReadDg(buffer, layout.dg, false);
    Recorder recorder(*dg);
    LogLines log;
    EXPECT_FALSE(dg->ReadData(buffer));
    EXPECT_EQ(recorder.samples, test.expected);
    EXPECT_TRUE(log.Holds(test.log));
  }
}

TEST(Dg3BlockTest, HostileCountsEndFastAndAllocateLittle) {
  // A single group of records of no bytes and no record ids holds no data:
  // the read ends at once.
  {
    mdf::test::mdf3_image::Image3 image(false);
    DgSpec spec;
    // Record size 0, no record ids and 2^32 - 1 records: DataSize is 0 × count = 0.
    spec.groups = {{0, 0, 0xFFFFFFFF, {{"a", 0, 8, 0, 0, std::nullopt}}}};
    const Layout layout = LayOut(image, spec);
    auto buffer = image.Buffer();
    const auto dg = ReadDg(buffer, layout.dg, false);
    Recorder recorder(*dg);
    EXPECT_TRUE(dg->ReadData(buffer));
    EXPECT_TRUE(recorder.samples.empty());
    // No sample is counted for the group, since the data holds no bytes.
    EXPECT_EQ(dg->MaxNofSamples(*dg->ChannelGroups()[0]), 0U);
  }
  // A group that claims 2^32 - 1 records of 65,535 bytes: observers are
  // sized by what the file holds, and the read fails at the first record.
  {
    mdf::test::mdf3_image::Image3 image(true);
    DgSpec spec;
    // A big endian image with 3 bytes of records against a claimed 65,535 × (2^32 - 1) bytes.
    spec.groups = {{0, 0xFFFF, 0xFFFFFFFF, {{"a", 0, 8, 0, 0, std::nullopt}}}};
    spec.data = "abc";
    const Layout layout = LayOut(image, spec);
    auto buffer = image.Buffer();
    const auto dg = ReadDg(buffer, layout.dg, true);
    EXPECT_EQ(dg->DataSize(), uint64_t{0xFFFF} * 0xFFFFFFFF);
    // Not one 65,535-byte record fits in the 3 bytes, so the group offers 0 samples to size
    // observers by.
    EXPECT_EQ(dg->MaxNofSamples(*dg->ChannelGroups()[0]), 0U);
    ChannelObserverList observers;
    MakeDataGroupObservers(*dg, observers);
    // The read throws at the first record, which the file does not hold whole, and the observer
    // stays empty.
    EXPECT_THROW(dg->ReadData(buffer), std::ios_base::failure);
    ASSERT_EQ(observers.size(), 1U);
    EXPECT_EQ(observers[0]->NofSamples(), 0U);
  }
}

// ---- New groups and writing -------------------------------------------------

TEST(Dg3BlockTest, NewGroupsAreNumberedAndOneByteIdsLimitTheirCount) {
  Dg3Block dg;
  // A lone group needs no record id: it gets 0, and the DG keeps 0 record ids.
  IChannelGroup* first = dg.CreateChannelGroup();
  EXPECT_EQ(first->RecordId(), 0U);
  EXPECT_EQ(dg.NofChannelGroups(), 1);
  EXPECT_EQ(dg.NofRecordIds(), 0);
  // A second group renumbers the first to 1 and takes 2, and the DG switches to one record id
  // byte.
  IChannelGroup* second = dg.CreateChannelGroup();
  EXPECT_EQ(first->RecordId(), 1U);
  EXPECT_EQ(second->RecordId(), 2U);
  EXPECT_EQ(dg.NofChannelGroups(), 2);
  EXPECT_EQ(dg.NofRecordIds(), 1);
  EXPECT_EQ(second->DataGroup(), &dg);
  EXPECT_EQ(dg.FindChannelGroupByRecordId(2), second);
  EXPECT_EQ(dg.FindChannelGroupByRecordId(3), nullptr);

  // Groups are added up to kMaxChannelGroups; the last takes id 255, the largest a one-byte id
  // holds.
  while (dg.ChannelGroups().size() < Dg3Block::kMaxChannelGroups) {
    dg.CreateChannelGroup();
  }
  EXPECT_EQ(dg.ChannelGroups().back()->RecordId(), 255U);
  // One more throws and leaves the list at 255 groups, with the first id unchanged.
  EXPECT_THROW(dg.CreateChannelGroup(), std::out_of_range);
  EXPECT_EQ(dg.ChannelGroups().size(), 255U);
  EXPECT_EQ(first->RecordId(), 1U);
}

TEST_P(Dg3ByteOrderTest, WrittenBlockReadsBack) {
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Dg3Block dg;
  dg.ByteOrder(Big() ? 1 : 0);
  dg.Version(330);
  // Two groups, each with one channel of 24 or 16 bits and two samples.
  for (const uint16_t size : {3, 2}) {
    auto* group = dynamic_cast<Cg3Block*>(dg.CreateChannelGroup());
    group->CreateChannel()->BitCount(8 * size);
    // The record size read back, 2 for the second group, follows from its 16-bit channel once
    // PrepareForWriting has run.
    group->PrepareForWriting();
    group->NofSamples(2);
  }
  // An empty DT with the DG as parent becomes the target of link 3.
  dg.Blocks().push_back(std::make_unique<Dt3Block>());
  dg.Blocks().back()->SetParent(&dg);
  // The DG is written at 64, after the 64 leading zero bytes, and reports its 28-byte size.
  EXPECT_EQ(dg.Write(buffer), 28U);
  const int64_t position = dg.FilePosition();
  EXPECT_EQ(position, 64);
  // Writing again appends nothing.
  const int64_t end = StreamEndPosition(buffer);
  EXPECT_EQ(dg.Write(buffer), 28U);
  EXPECT_EQ(StreamEndPosition(buffer), end);

  const auto read = ReadDg(buffer, position, Big());
  EXPECT_EQ(read->NofChannelGroups(), 2);
  EXPECT_EQ(read->NofRecordIds(), 1);
  ASSERT_EQ(read->Cg3List().size(), 2U);
  EXPECT_EQ(read->Cg3List()[0]->RecordId(), 1U);
  EXPECT_EQ(read->Cg3List()[1]->RecordSize(), 2);
  EXPECT_EQ(read->Cg3List()[1]->Channels().size(), 1U);
  // Link 3 holds the stream end seen after the first write, where the DT was placed.
  EXPECT_EQ(read->Link(3), end);
  // (3 + 1) × 2 + (2 + 1) × 2 = 14 bytes, one record id byte per record.
  EXPECT_EQ(read->DataSize(), (3U + 1U) * 2U + (2U + 1U) * 2U);
}

TEST_P(Dg3ByteOrderTest, RewriteKeepsTheStoredRecordIdCount) {
  mdf::test::mdf3_image::Image3 image(Big());
  DgSpec spec;
  spec.nof_record_ids = 2;
  spec.groups = {{1, 1, 1, {}}, {2, 1, 1, {}}};
  // Each record carries a leading and a trailing id: (1 + 2) × 1 for each group gives 6 bytes.
  spec.data = Id(1) + "a" + Id(1) + Id(2) + "b" + Id(2);
  const Layout layout = LayOut(image, spec);
  auto buffer = image.Buffer();
  auto dg = ReadDg(buffer, layout.dg, Big());
  const int64_t end = StreamEndPosition(buffer);
  // Rewriting happens in place, so the stream does not grow.
  dg->Write(buffer);
  EXPECT_EQ(StreamEndPosition(buffer), end);

  const auto read = ReadDg(buffer, layout.dg, Big());
  // The rewritten DG still announces two record ids, so the records with trailing ids read as
  // before.
  EXPECT_EQ(read->NofRecordIds(), 2);
  Recorder recorder(*read);
  EXPECT_TRUE(read->ReadData(buffer));
  EXPECT_EQ(recorder.samples, (std::vector<Sample>{{0, 1, "a"}, {0, 2, "b"}}));
}

}  // namespace
}  // namespace mdf::detail

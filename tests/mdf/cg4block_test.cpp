// MDF 4 channel group blocks: fields and owned blocks read from hand-laid
// bytes, the channel chain with its placement check, the write layout and
// the in-place rewrite of the counts, record layout for writing, the sample
// writers, reading single records, the X axis channel and the property rows.
#include "mdf4/cg4block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "channel_image.h"
#include "fake_channel.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/isampleobserver.h"
#include "mdf/isourceinformation.h"
#include "mdf4/cn4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;
using mdf::test::channel_image::CgBlock;
using mdf::test::channel_image::CgLayout;
using mdf::test::channel_image::CnBlock;
using mdf::test::channel_image::CnLayout;
using mdf::test::channel_image::Image;

namespace mdf::detail {
namespace {

namespace ci = test::channel_image;

using Bytes = std::vector<uint8_t>;

// A data group block above the groups of a test: the parent a group finds
// as its data group, and the observers' dispatcher.
class TestDataGroup : public PublicBlock<IDataGroup> {
 public:
  // Tagged as a data group at construction; Read parses only the common version 4 header and
  // returns what ReadHeader4 reports.
  TestDataGroup() { block_type_ = "##DG"; }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
  // Returns whatever the test stored in groups; each test fills groups before it constructs a
  // Recorder, whose constructor builds the observer map.
  std::vector<IChannelGroup*> ChannelGroups() const override { return groups; }
  // Groups are never created through this block; a caller gets null.
  IChannelGroup* CreateChannelGroup() override { return nullptr; }
  void ClearData() override {}
  // Every channel is reported as having no parent channel group.
  IChannelGroup* FindParentChannelGroup(const IChannel&) const override {
    return nullptr;
  }
  // Filled by hand in each test with pointers to groups that live on that test's stack.
  std::vector<IChannelGroup*> groups;
};

// Records every sample it is handed.
struct Recorder {
  // The observer is bound to the data group in the initializer and the handler is installed next;
  // the map is built last, after the test has already filled data_group.groups.
  explicit Recorder(TestDataGroup& data_group) : observer(data_group) {
    observer.DoOnSample = [this](uint64_t sample, uint64_t record_id,
                                 const Bytes& record) {
      // Each call stores the sample index, the record id and a copy of the record bytes, then
      // returns answer; a test sets answer to false to make the reader stop after this sample.
      samples.emplace_back(sample, record_id, record);
      return answer;
    };
    data_group.BuildObserverMap();
  }
  ISampleObserver observer;
  std::vector<std::tuple<uint64_t, uint64_t, Bytes>> samples;
  // True means keep reading.
  bool answer = true;
};

// ---- Reading the block ------------------------------------------------------

TEST(Cg4BlockRead, ReadsEveryFieldWithSixOrSevenLinks) {
  // Runs once with flags 0x02 and once with 0x0A; the added 0x08 bit is the case in which a
  // seventh link is present and must be read.
  for (const bool remote_master : {false, true}) {
    Image image;
    const int64_t name = image.Text("CAN_DataFrame");
    const int64_t source_name = image.Text("CAN1");
    // The source block's length of 56 bytes is the 24-byte header, three 8-byte links and 8 data
    // bytes (three single bytes and five zeros); only the first link, the name, is set.
    const int64_t source =
        image.Add(BlockBuilder()
                      .Header4("##SI", 24 + 24 + 8, {source_name, 0, 0})
                      .U8(2)
                      .U8(2)
                      .U8(0)
                      .Zeros(5));
    const int64_t comment = image.Text("Bus frames");
    CgLayout cg;
    cg.links = {0, 0, name, source, 0, comment};
    if (remote_master) {
      cg.links.push_back(0x7000);  // kept, not followed
    }
    cg.record_id = 5;
    cg.cycle_count = 1000;
    cg.flags = remote_master ? 0x0A : 0x02;
    cg.path_separator = u'.';
    cg.data_bytes = 11;
    cg.invalid_bytes = 1;
    const int64_t position = image.Add(CgBlock(cg));
    std::stringbuf buffer(image.Str(), kInOut);
    Cg4Block group;
    SeekTo(buffer, position);
    // The reported size is the block length: 24 header bytes, 8 per link and 32 data bytes, so 104
    // with six links and 112 with seven.
    EXPECT_EQ(group.Read(buffer), 24 + 8 * cg.links.size() + 32);

    EXPECT_EQ(group.BlockType(), "CG");
    EXPECT_EQ(group.FilePosition(), position);
    EXPECT_EQ(group.RecordId(), 5U);
    EXPECT_EQ(group.NofSamples(), 1000U);
    EXPECT_EQ(group.Flags(), cg.flags);
    EXPECT_EQ(group.PathSeparator(), u'.');
    EXPECT_EQ(group.NofDataBytes(), 11U);
    EXPECT_EQ(group.NofInvalidBytes(), 1U);
    EXPECT_EQ(group.Name(), "CAN_DataFrame");
    ASSERT_NE(group.SourceInformation(), nullptr);
    EXPECT_EQ(group.SourceInformation()->Name(), "CAN1");
    EXPECT_EQ(group.Description(), "Bus frames");
    // The seventh link comes back exactly as stored; without a seventh link, Link(6) answers 0.
    EXPECT_EQ(group.Link(6), remote_master ? 0x7000 : 0);
    // The source information read during Read is owned by the group and can be found by its file
    // position.
    ASSERT_NE(group.FindBlock(source), nullptr);
    EXPECT_EQ(group.FindBlock(source)->BlockType(), "SI");
    // No parent was set, so the group has no data group.
    EXPECT_EQ(group.DataGroup(), nullptr);
  }
}

TEST(Cg4BlockRead, VariableLengthSizeSpansBothFields) {
  Image image;
  CgLayout cg;
  // With the variable-length flag 0x01 the two byte-count fields form one 64-bit size with the
  // invalidation field as the high half: 0x01 << 32 plus 0x89ABCDEF gives 0x189ABCDEF, and adding
  // 0x10 gives 0x189ABCDFF.
  cg.flags = 0x01;
  cg.data_bytes = 0x89ABCDEF;
  cg.invalid_bytes = 0x01;
  const int64_t position = image.Add(CgBlock(cg));
  std::stringbuf buffer(image.Str(), kInOut);
  const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
  EXPECT_TRUE(group->IsVlsd());
  EXPECT_EQ(group->VlsdSize(), 0x189ABCDEFU);
  group->AddToVlsdSize(0x10);
  EXPECT_EQ(group->VlsdSize(), 0x189ABCDFFU);
  // The cycle count starts from the layout's default and AddToCycleCount adds to it, giving 3.
  group->AddToCycleCount(3);
  EXPECT_EQ(group->NofSamples(), 3U);

  Cg4Block fixed;
  fixed.NofDataBytes(8);
  fixed.AddToVlsdSize(5);  // only a variable-length group has that size
  // Both count fields keep their values, 8 data bytes and 0 invalidation bytes, so the size 5 was
  // dropped.
  EXPECT_EQ(fixed.NofDataBytes(), 8U);
  EXPECT_EQ(fixed.NofInvalidBytes(), 0U);
}

// Lays out a group at the end with the given channels (each a chain
// member), so its position is known only when it is added.
struct GroupImage {
  Image image;
  CgLayout cg;
  std::vector<int64_t> channels;

  // Channels are added last to first so each block's next link (links[0]) can name the block added
  // just before it; the last one links to 0, channels ends up in chain order, and the group's
  // first-channel link (links[1]) names the first channel, so the group must be added after this
  // call.
  void AddChannels(std::vector<CnLayout> layouts) {
    int64_t next = 0;
    channels.assign(layouts.size(), 0);
    // Counting down with index-- > 0 visits size-1 down to 0 and stops without the unsigned index
    // wrapping.
    for (size_t index = layouts.size(); index-- > 0;) {
      layouts[index].links[0] = next;
      next = image.Add(CnBlock(layouts[index]));
      channels[index] = next;
    }
    cg.links[1] = next;
  }
};

// A has a composition (links[1]) pointing to a channel added before the chain; Channels() must
// list it right after its parent, while Cn4List holds only the three top-level channels.
TEST(Cg4BlockRead, ReadsTheChannelChainOnceWithCompositionsDepthFirst) {
  GroupImage file;
  CnLayout inner;
  inner.links[2] = file.image.Text("A.inner");
  const int64_t inner_position = file.image.Add(CnBlock(inner));
  std::vector<CnLayout> layouts(3);
  layouts[0].links[2] = file.image.Text("A");
  layouts[0].links[1] = inner_position;
  layouts[1].links[2] = file.image.Text("B");
  layouts[2].links[2] = file.image.Text("C");
  // Three 8-bit channels at byte offsets 0, 1 and 2 fill the 3 data bytes exactly, so the
  // placement check passes.
  for (auto& layout : layouts) {
    layout.bit_count = 8;
  }
  layouts[1].byte_offset = 1;
  layouts[2].byte_offset = 2;
  file.AddChannels(layouts);
  file.cg.data_bytes = 3;
  const int64_t position = file.image.Add(CgBlock(file.cg));

  std::stringbuf buffer(file.image.Str(), kInOut);
  const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
  group->ReadCnList(buffer);
  group->ReadCnList(buffer);  // a list is read once
  // After the second call there are still three entries, not six.
  ASSERT_EQ(group->Cn4List().size(), 3U);
  std::vector<std::string> names;
  for (const IChannel* channel : group->Channels()) {
    names.push_back(channel->Name());
    // Compositions as well as top-level channels report this group as theirs.
    EXPECT_EQ(channel->ChannelGroup(), group.get());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A.inner", "B", "C"}));
  // FindBlock reaches the nested composition block too, not only chain members.
  EXPECT_EQ(group->FindBlock(inner_position)->FilePosition(), inner_position);
  EXPECT_EQ(group->FindBlock(file.channels[2]), group->Cn4List()[2].get());
}

TEST(Cg4BlockRead, ChannelChainThatLeadsBackFailsFast) {
  Image image;
  CnLayout cn;
  cn.links[0] = 64;  // the channel names itself as the next one
  image.Add(CnBlock(cn));
  CgLayout cg;
  // The group's first-channel link names that self-linked block, so following next links would
  // loop; ReadCnList must throw instead.
  cg.links[1] = 64;
  const int64_t position = image.Add(CgBlock(cg));
  std::stringbuf buffer(image.Str(), kInOut);
  const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
  EXPECT_THROW(group->ReadCnList(buffer), std::runtime_error);
}

TEST(Cg4BlockRead, EveryChannelMustFitTheRecord) {
  // Each case places one channel in a record of 8 data bytes and 1 invalidation byte and says
  // whether it must be accepted.
  struct Case {
    const char* label;
    uint8_t type;
    uint32_t byte_offset;
    uint8_t bit_offset;
    uint32_t bit_count;
    uint32_t flags;
    uint32_t invalid_bit;
    uint64_t array_values;  // set as the file object does after arrays
    // 0x01 marks a variable-length group, in which the same out-of-range channel is accepted.
    uint16_t group_flags;
    // Examples: the last bit ends at 7 * 8 + 7 + 1 = 64 bits and fits; a bit offset of 1 with 64
    // bits needs 65; four 16-bit values need 64 bits and invalidation bits 4 to 7, while five
    // values need 80 bits, and four values from invalidation bit 5 need bits 5 to 8, one past the
    // 8 available.
    bool fits;
  };
  // The group holds 8 data bytes and 1 invalidation byte.
  const Case cases[] = {
      {"whole record", 0, 0, 0, 64, 0, 0, 1, 0, true},
      {"last bit", 0, 7, 7, 1, 0, 0, 1, 0, true},
      {"byte offset past the end", 0, 8, 0, 8, 0, 0, 1, 0, false},
      {"bit offset pushes it out", 0, 0, 1, 64, 0, 0, 1, 0, false},
      {"bit count 4096", 0, 0, 0, 4096, 0, 0, 1, 0, false},
      {"byte offset near 2^32", 0, 0xFFFFFFFF, 7, 64, 0, 0, 1, 0, false},
      {"no bits at the end", 0, 8, 0, 0, 0, 0, 1, 0, true},
      {"no bits past the end", 0, 9, 0, 0, 0, 0, 1, 0, false},
      {"virtual master anywhere", 3, 100, 0, 64, 0, 0, 1, 0, true},
      {"virtual data anywhere", 6, 100, 0, 64, 0x02, 99, 1, 0, true},
      {"VLSD offset field", 1, 0, 0, 64, 0, 0, 1, 0, true},
      {"last invalidation bit", 0, 0, 0, 8, 0x02, 7, 1, 0, true},
      {"invalidation bit past the end", 0, 0, 0, 8, 0x02, 8, 1, 0, false},
      {"array that fits", 0, 0, 0, 16, 0x02, 4, 4, 0, true},
      {"array one too long", 0, 0, 0, 16, 0, 0, 5, 0, false},
      {"array invalidation bits out", 0, 0, 0, 16, 0x02, 5, 4, 0, false},
      {"huge array", 0, 0, 0, 16, 0, 0, ~uint64_t{0}, 0, false},
      {"variable-length group", 0, 100, 0, 64, 0x02, 99, 1, 0x01, true},
  };
  // The cases near 2^32 and the all-ones array count expect rejection, so sums and products of
  // offsets, counts and bit sizes must not wrap around.
  for (const Case& test : cases) {
    GroupImage file;
    CnLayout cn;
    cn.type = test.type;
    cn.byte_offset = test.byte_offset;
    cn.bit_offset = test.bit_offset;
    cn.bit_count = test.bit_count;
    cn.flags = test.flags;
    cn.invalid_bit = test.invalid_bit;
    file.AddChannels({cn});
    file.cg.data_bytes = 8;
    file.cg.invalid_bytes = 1;
    file.cg.flags = test.group_flags;
    const int64_t position = file.image.Add(CgBlock(file.cg));
    std::stringbuf buffer(file.image.Str(), kInOut);
    const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
    // With one value, placement is checked inside ReadCnList and a misplaced channel makes that
    // call throw.
    if (test.array_values == 1) {
      if (test.fits) {
        EXPECT_NO_THROW(group->ReadCnList(buffer)) << test.label;
      } else {
        EXPECT_THROW(group->ReadCnList(buffer), std::ios_base::failure)
            << test.label;
      }
      continue;
    }
    ASSERT_NO_THROW(group->ReadCnList(buffer)) << test.label;
    // The array count is set only after the list exists, so placement has to be checked again by
    // an explicit call.
    group->Cn4List()[0]->ArrayValueCount(test.array_values);
    if (test.fits) {
      EXPECT_NO_THROW(group->CheckChannelPlacement()) << test.label;
    } else {
      EXPECT_THROW(group->CheckChannelPlacement(), std::ios_base::failure)
          << test.label;
    }
  }
}

// ---- Writing
// ------------------------------------------------------------------

TEST(Cg4BlockWrite, WritesSixOrSevenLinksByteForByte) {
  // Flags 0x08 is the seven-link case: 24 + 7 * 8 + 32 = 112 bytes, otherwise 24 + 6 * 8 + 32 =
  // 104.
  for (const bool remote_master : {false, true}) {
    Cg4Block group;
    group.RecordId(2);
    group.NofSamples(77);
    group.Flags(remote_master ? 0x08 : 0x00);
    group.NofDataBytes(9);
    group.NofInvalidBytes(1);
    // The 64 zero bytes already in the buffer make the block land after them; the comparison reads
    // at the position the group reports.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    const size_t bytes = group.Write(buffer);
    EXPECT_EQ(bytes, remote_master ? 112U : 104U);

    CgLayout expected;
    expected.links.assign(remote_master ? 7 : 6, 0);
    expected.record_id = 2;
    expected.cycle_count = 77;
    expected.flags = group.Flags();
    // A path separator that was never set is written as '/' (0x2F).
    expected.path_separator = 0x2F;
    expected.data_bytes = 9;
    expected.invalid_bytes = 1;
    // The written bytes must equal the image the reading tests use for the same field values.
    EXPECT_EQ(ci::BytesAt(buffer, group.FilePosition(), bytes),
              ToBytes(CgBlock(expected).Str()));
  }
}

TEST(Cg4BlockWrite, WritesOwnedBlocksAndReadsBack) {
  TestDataGroup data_group;
  Cg4Block group;
  group.SetParent(&data_group);
  EXPECT_EQ(group.DataGroup(), &data_group);
  group.Name("Frames");
  group.Description("All frames");
  group.CreateSourceInformation()->Name("Logger");
  group.CreateChannel("Time")->Type(ChannelType::Master);
  IChannel* id = group.CreateChannel("ID");
  id->CreateChannelComposition("ID.Ext");
  // Creating a channel whose name already exists returns that channel instead of adding one, so
  // the three channels are Time, ID and its composition ID.Ext.
  EXPECT_EQ(group.CreateChannel("ID"), id);  // by exact name
  ASSERT_EQ(group.Channels().size(), 3U);

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  group.Write(buffer);
  // Name, comment, source information and channels are all read back from the same buffer.
  const auto read = ci::ReadBlockAt<Cg4Block>(buffer, group.FilePosition());
  read->ReadCnList(buffer);
  EXPECT_EQ(read->Name(), "Frames");
  EXPECT_EQ(read->Description(), "All frames");
  ASSERT_NE(read->SourceInformation(), nullptr);
  EXPECT_EQ(read->SourceInformation()->Name(), "Logger");
  std::vector<std::string> names;
  for (const IChannel* channel : read->Channels()) {
    names.push_back(channel->Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Time", "ID", "ID.Ext"}));
  EXPECT_EQ(read->PathSeparator(), u'/');
}

TEST(Cg4BlockWrite, LaterWritesRewriteCountsInPlaceAndLinkNewChannels) {
  Cg4Block group;
  group.CreateChannel("First")->BitCount(8);
  group.NofDataBytes(1);
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // The first write places the block; later writes must reuse that position.
  group.Write(buffer);
  const int64_t position = group.FilePosition();

  group.NofSamples(42);
  group.CreateChannel("Second")->BitCount(8);
  const std::string before = buffer.str();
  // The second write reports the same 104-byte length and does not move the block.
  EXPECT_EQ(group.Write(buffer), 104U);
  EXPECT_EQ(group.FilePosition(), position);

  const auto read = ci::ReadBlockAt<Cg4Block>(buffer, position);
  EXPECT_EQ(read->NofSamples(), 42U);
  EXPECT_EQ(read->BlockLength(), 104U);
  read->ReadCnList(buffer);
  ASSERT_EQ(read->Cn4List().size(), 2U);
  // The group's own links are unchanged, so the new channel is reached through the chain that
  // starts at the first channel.
  EXPECT_EQ(read->Cn4List()[1]->Name(), "Second");
  // Only the cycle count changed inside the group block.
  const std::string after = buffer.str();
  for (int64_t offset = 0; offset < 104; ++offset) {
    // The cycle count sits after the 24-byte header, six 8-byte links and the 8-byte record id, so
    // at bytes 80 to 87 of the block.
    const bool count = offset >= 24 + 48 + 8 && offset < 24 + 48 + 16;
    if (!count) {
      EXPECT_EQ(after[position + offset], before[position + offset]) << offset;
    }
  }

  // A variable-length group also rewrites its data size.
  Cg4Block vlsd;
  vlsd.Flags(CgFlagBit::kVlsd);
  std::stringbuf vlsd_buffer(std::string(64, '\0'), kInOut);
  vlsd.Write(vlsd_buffer);
  std::stringbuf data;
  // One 5-byte value with no record id makes the size 5.
  vlsd.WriteVlsdSample(data, 0, Bytes(5, 1));
  // Adding 3 << 32 puts a 3 in the high half, which the rewrite must store in the
  // invalidation-bytes field.
  vlsd.VlsdSize(vlsd.VlsdSize() + (uint64_t{3} << 32));
  vlsd.Write(vlsd_buffer);
  const auto vlsd_read =
      ci::ReadBlockAt<Cg4Block>(vlsd_buffer, vlsd.FilePosition());
  EXPECT_EQ(vlsd_read->NofSamples(), 1U);
  // The sample count of 1 is rewritten as well.
  EXPECT_EQ(vlsd_read->VlsdSize(), (uint64_t{3} << 32) + 5);
}

// Each channel of type MaxLength, the nested one included, gets the position of the channel named
// CAN_DataFrame.DataLength as its data link when the group is first written.
TEST(Cg4BlockWrite, LengthChannelBecomesTheDataLinkOfMaxLengthChannels) {
  Cg4Block group;
  group.CreateChannel("CAN_DataFrame.ID");
  IChannel* length = group.CreateChannel("CAN_DataFrame.DataLength");
  IChannel* bytes = group.CreateChannel("CAN_DataFrame.DataBytes");
  bytes->Type(ChannelType::MaxLength);
  IChannel* nested =
      group.CreateChannel("Other")->CreateChannelComposition("Other.Bytes");
  nested->Type(ChannelType::MaxLength);

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  group.Write(buffer);
  for (const IChannel* channel : {bytes, nested}) {
    const auto read =
        ci::ReadBlockAt<Cn4Block>(buffer, channel->FilePosition());
    // Each data link is checked by reading the channel block back from the buffer.
    EXPECT_EQ(read->DataLink(), length->FilePosition()) << channel->Name();
  }

  // A later write leaves the data links alone.
  auto* bytes_block = dynamic_cast<Cn4Block*>(bytes);
  // The link is cleared in the file directly; the following group write must not set it back.
  bytes_block->UpdateDataLink(buffer, 0);
  group.Write(buffer);
  EXPECT_EQ(
      ci::ReadBlockAt<Cn4Block>(buffer, bytes->FilePosition())->DataLink(), 0);
}

TEST(Cg4BlockWrite, PrepareForWritingLaysOutTheRecord) {
  Cg4Block group;
  // Byte-array channels take whole bytes: 1, 12 and 64 bits need 1, 2 and 8 bytes, giving offsets
  // 0, 1 and 3 and 11 data bytes in all.
  const uint32_t bit_counts[] = {1, 12, 64};
  for (size_t index = 0; index < 3; ++index) {
    IChannel* channel = group.CreateChannel();
    channel->DataType(ChannelDataType::ByteArray);
    channel->BitCount(bit_counts[index]);
    // Only the first two channels can be invalid; they get invalidation bits 0 and 1, which fit in
    // one invalidation byte.
    channel->Flags(index < 2 ? CnFlag::InvalidValid : 0);
  }
  group.PrepareForWriting();
  const auto& list = group.Cn4List();
  EXPECT_EQ(list[0]->ByteOffset(), 0U);
  EXPECT_EQ(list[1]->ByteOffset(), 1U);
  EXPECT_EQ(list[2]->ByteOffset(), 3U);
  EXPECT_EQ(list[0]->InvalidBitPosition(), 0U);
  EXPECT_EQ(list[1]->InvalidBitPosition(), 1U);
  EXPECT_EQ(group.NofDataBytes(), 11U);
  EXPECT_EQ(group.NofInvalidBytes(), 1U);
  // The sample buffer holds one record: 11 data bytes plus 1 invalidation byte.
  EXPECT_EQ(group.SampleBuffer().size(), 12U);

  // An array channel takes room and invalidation bits per value.
  IChannel* array = group.CreateChannel();
  array->DataType(ChannelDataType::UnsignedIntegerLe);
  array->BitCount(16);
  array->Flags(CnFlag::InvalidValid);
  // Six values of 16 bits take 12 bytes from offset 11, giving 23 data bytes, and use invalidation
  // bits 2 to 7.
  array->CreateChannelArray()->SetDimensionSizes({2, 3});
  // Preparing again recomputes the whole layout, now with the added channel.
  group.PrepareForWriting();
  EXPECT_EQ(list[3]->ByteOffset(), 11U);
  EXPECT_EQ(list[3]->InvalidBitPosition(), 2U);
  EXPECT_EQ(group.NofDataBytes(), 11U + 12U);
  EXPECT_EQ(group.NofInvalidBytes(), 1U);  // 8 bits

  Cg4Block vlsd;
  vlsd.Flags(CgFlagBit::kVlsd);
  vlsd.VlsdSize(1234);
  vlsd.SampleBuffer().assign(5, 1);
  // Preparing a variable-length group sets its size to 0 and empties the sample buffer.
  vlsd.PrepareForWriting();
  EXPECT_EQ(vlsd.VlsdSize(), 0U);
  EXPECT_TRUE(vlsd.SampleBuffer().empty());
}

// ---- Samples
// -------------------------------------------------------------------

TEST(Cg4BlockSamples, RecordIdWidthFollowsTheIdSize) {
  // Id sizes 0, 1, 2, 4 and 8 give that many id bytes; id size 3 is expected to give 8.
  const std::pair<uint8_t, size_t> sizes[] = {{0, 0}, {1, 1}, {2, 2},
                                              {3, 8}, {4, 4}, {8, 8}};
  const Bytes record = {0xAA, 0xBB};
  for (const auto& [id_size, width] : sizes) {
    Cg4Block group;
    // The id is written little-endian, so a width of n starts with bytes 1 to n; width 2 gives 01
    // 02 AA BB.
    group.RecordId(0x0807060504030201);
    std::stringbuf buffer(kInOut);
    group.WriteSample(buffer, id_size, record);
    Bytes appended;
    // WriteSample writes to a stream and AppendSample to a byte vector; both must produce the same
    // bytes.
    group.AppendSample(appended, id_size, record);

    Bytes expected;
    for (size_t index = 0; index < width; ++index) {
      expected.push_back(static_cast<uint8_t>(index + 1));
    }
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(ToBytes(buffer.str()), expected) << int{id_size};
    EXPECT_EQ(appended, expected) << int{id_size};
    EXPECT_EQ(group.NofSamples(), 2U);  // both writers count
    EXPECT_EQ(group.Sample(), 2U);
  }
}

TEST(Cg4BlockSamples, VariableLengthSamplesReturnTheirOffsets) {
  Cg4Block group;
  group.Flags(CgFlagBit::kVlsd);
  group.RecordId(3);
  group.PrepareForWriting();
  std::stringbuf buffer(kInOut);
  // Each value is written as the 1-byte record id 3, a 4-byte little-endian length and the bytes;
  // the first call returns offset 0 and the second 9, the 4-byte length plus 5 bytes of the first,
  // while VlsdSize sums the values to 5 + 7 = 12.
  EXPECT_EQ(group.WriteVlsdSample(buffer, 1, Bytes(5, 0x11)), 0U);
  EXPECT_EQ(group.WriteVlsdSample(buffer, 1, Bytes(7, 0x22)), 9U);
  EXPECT_EQ(group.VlsdSize(), 12U);
  EXPECT_EQ(group.NofSamples(), 2U);
  Bytes expected = {3, 5, 0, 0, 0};
  expected.insert(expected.end(), 5, 0x11);
  expected.insert(expected.end(), {3, 7, 0, 0, 0});
  expected.insert(expected.end(), 7, 0x22);
  EXPECT_EQ(ToBytes(buffer.str()), expected);

  Cg4Block appending;
  appending.Flags(CgFlagBit::kVlsd);
  appending.RecordId(3);
  Bytes appended;
  EXPECT_EQ(appending.AppendVlsdSample(appended, 1, Bytes(5, 0x11)), 0U);
  EXPECT_EQ(appending.AppendVlsdSample(appended, 1, Bytes(7, 0x22)), 9U);
  // AppendVlsdSample builds the same bytes in a vector with the same offsets and size, here
  // without PrepareForWriting first.
  EXPECT_EQ(appended, expected);
  EXPECT_EQ(appending.VlsdSize(), 12U);
}

TEST(Cg4BlockSamples, ReadRecordDispatchesUpToTheCycleCount) {
  TestDataGroup data_group;
  Cg4Block group;
  group.SetParent(&data_group);
  group.RecordId(4);
  group.NofDataBytes(3);
  // 3 data bytes and 1 invalidation byte make 4-byte records, so the 12-byte stream holds three.
  group.NofInvalidBytes(1);
  group.NofSamples(2);
  data_group.groups = {&group};
  Recorder recorder(data_group);

  std::stringbuf buffer(std::string("abcdefghijkl"), kInOut);
  // Each read returns the bytes consumed and hands the observer the sample index, the record id
  // and the 4 record bytes.
  EXPECT_EQ(group.ReadRecord(buffer, data_group), 4U);
  EXPECT_EQ(group.ReadRecord(buffer, data_group), 4U);
  // Beyond the cycle count: read, neither dispatched nor counted.
  EXPECT_EQ(group.ReadRecord(buffer, data_group), 4U);
  // The third read consumed 4 bytes but Sample stays at the cycle count 2.
  EXPECT_EQ(group.Sample(), 2U);
  ASSERT_EQ(recorder.samples.size(), 2U);
  EXPECT_EQ(recorder.samples[0], std::make_tuple(uint64_t{0}, uint64_t{4},
                                                 Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(recorder.samples[1], std::make_tuple(uint64_t{1}, uint64_t{4},
                                                 Bytes{'e', 'f', 'g', 'h'}));

  // Observers that ask to stop end the read.
  group.ResetSample();
  recorder.answer = false;
  SeekTo(buffer, 0);
  // With the observer answering false the read returns 0, yet the sample it handed on is still
  // counted, so Sample is 1.
  EXPECT_EQ(group.ReadRecord(buffer, data_group), 0U);
  EXPECT_EQ(group.Sample(), 1U);
}

TEST(Cg4BlockSamples, ShortOrZeroSizedRecordsNeverHandOnData) {
  struct Case {
    const char* label;
    uint16_t flags;
    uint32_t data_bytes;
    uint32_t invalid_bytes;
    std::string stream;
    bool throws;
    uint64_t result;
  };
  // Worked numbers: a short record needs 6 + 1 = 7 bytes and finds 4; a short value declares 10
  // bytes after its length and finds 2; a short length has 2 of its 4 bytes; the good value
  // consumes 4 + 3 = 7.
  const Case cases[] = {
      {"short record", 0, 6, 1, "abcd", true, 0},
      // 2^32 bytes: summed in 32 bits this would be an empty record.
      {"sizes summed in 64 bits", 0, 0xFFFFFFFF, 1, "abcd", true, 0},
      {"short value", CgFlagBit::kVlsd, 0, 0,
       std::string("\x0A\x00\x00\x00"
                   "ab",
                   6),
       true, 0},
      {"short length", CgFlagBit::kVlsd, 0, 0, std::string("\x01\x00", 2), true,
       0},
      {"value", CgFlagBit::kVlsd, 0, 0,
       std::string("\x03\x00\x00\x00"
                   "abc",
                   7),
       false, 7},
      // Nothing consumed: answers 0 so that a reading loop ends.
      {"record of zero bytes", 0, 0, 0, "abcd", false, 0},
  };
  // Each case reads one record from a group of 10 cycles; the throwing cases must also hand
  // nothing to the observer.
  for (const Case& test : cases) {
    TestDataGroup data_group;
    Cg4Block group;
    group.SetParent(&data_group);
    group.Flags(test.flags);
    group.NofDataBytes(test.data_bytes);
    group.NofInvalidBytes(test.invalid_bytes);
    group.NofSamples(10);
    data_group.groups = {&group};
    Recorder recorder(data_group);
    std::stringbuf buffer(test.stream, kInOut);
    if (test.throws) {
      EXPECT_THROW(group.ReadRecord(buffer, data_group), std::ios_base::failure)
          << test.label;
      EXPECT_TRUE(recorder.samples.empty()) << test.label;
    } else {
      EXPECT_EQ(group.ReadRecord(buffer, data_group), test.result)
          << test.label;
    }
  }
}

TEST(Cg4BlockSamples, SkipRecordSkipsOneRecord) {
  Cg4Block fixed;
  fixed.NofDataBytes(3);
  fixed.NofInvalidBytes(1);
  std::stringbuf buffer(std::string(16, 'x'), kInOut);
  // 3 + 1 = 4 bytes are skipped and the stream is left at position 4.
  EXPECT_EQ(fixed.SkipRecord(buffer), 4U);
  EXPECT_EQ(StreamPosition(buffer), 4);

  Cg4Block vlsd;
  vlsd.Flags(CgFlagBit::kVlsd);
  vlsd.VlsdSize(1000);
  std::stringbuf values(std::string("\x02\x00\x00\x00"
                                    "ab\x01\x00\x00\x00"
                                    "c",
                                    11),
                        kInOut);
  // A variable-length record is its 4-byte length plus that many bytes, 4 + 2 = 6; the group's
  // total size of 1000 plays no part.
  EXPECT_EQ(vlsd.SkipRecord(values), 6U);
  EXPECT_EQ(StreamPosition(values), 6);
}

// ---- Channels
// -----------------------------------------------------------------

TEST(Cg4BlockChannels, XChannelPrefersTheDefaultXAxisOfThisGroup) {
  // Channels: C1 (default X names C2 in this group), C2, C3 (virtual
  // master), C4 (default X names another group).
  Image image;
  // Blocks are added from C4 back to C1 so each next link can name a block already placed.
  CnLayout c4;
  // Flag 0x1000 with eleven links is the case where links 9 and 10 name the default X axis's group
  // and channel; for C4 they point away from this group.
  c4.flags = 0x1000;
  c4.links.resize(11, 0);
  c4.links[9] = 0x9000;
  c4.links[10] = 0x9100;
  const int64_t p4 = image.Add(CnBlock(c4));
  CnLayout c3;
  c3.type = 3;
  c3.links[0] = p4;
  const int64_t p3 = image.Add(CnBlock(c3));
  CnLayout c2;
  c2.links[0] = p3;
  const int64_t p2 = image.Add(CnBlock(c2));
  CnLayout c1;
  c1.flags = 0x1000;
  c1.links.resize(11, 0);
  c1.links[0] = p2;
  // Positions are predicted before adding: C2 takes 24 + 8 * 8 + 72 bytes and C1, with eleven
  // links, 24 + 8 * 11 + 72, after which the group lands, so C1 can name both.
  const int64_t p1_expected = p2 + 24 + 8 * 8 + 72;  // right after C2
  c1.links[9] = p1_expected + 24 + 8 * 11 + 72;      // the group
  c1.links[10] = p2;
  const int64_t p1 = image.Add(CnBlock(c1));
  // The asserts confirm the predicted positions before anything is read.
  ASSERT_EQ(p1, p1_expected);
  CgLayout cg;
  cg.links[1] = p1;
  const int64_t position = image.Add(CgBlock(cg));
  ASSERT_EQ(position, c1.links[9]);

  std::stringbuf buffer(image.Str(), kInOut);
  const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
  group->ReadCnList(buffer);
  const auto& list = group->Cn4List();
  ASSERT_EQ(list.size(), 4U);
  // C1 gets C2 through its own default X links.
  EXPECT_EQ(group->XChannel(*list[0]), list[1].get());
  EXPECT_EQ(group->XChannel(*list[1]), list[2].get());  // the virtual master
  // C4's default X names another group, so the virtual master of this group is the answer.
  EXPECT_EQ(group->XChannel(*list[3]), list[2].get());

  test::FakeChannel foreign;
  // A channel not in the group has no X channel, and a group without channels finds none for any
  // channel.
  EXPECT_EQ(group->XChannel(foreign), nullptr);
  Cg4Block empty;
  EXPECT_EQ(empty.XChannel(*list[1]), nullptr);
}

TEST(Cg4BlockChannels, FindsVariableLengthChannelsByRecordId) {
  Cg4Block group;
  IChannel* plain = group.CreateChannel("Plain");
  IChannel* unlinked = plain->CreateChannelComposition("Unlinked");
  unlinked->Type(ChannelType::VariableLength);
  IChannel* linked = group.CreateChannel("Linked");
  linked->Type(ChannelType::VariableLength);
  linked->VlsdRecordId(7);
  // Lookup by record id returns only the channel whose id matches.
  EXPECT_EQ(group.FindVlsdChannel(7), linked);
  EXPECT_EQ(group.FindVlsdChannel(8), nullptr);
  // The unlinked search reaches the composition under Plain, a variable-length channel with no
  // record id set.
  EXPECT_EQ(group.FindUnlinkedVlsdChannel(), unlinked);
  // GetChannel matches names exactly; an unknown name gives null.
  EXPECT_EQ(group.GetChannel("Linked"), linked);
  EXPECT_EQ(group.GetChannel("nothing"), nullptr);
}

// ---- Property rows
// ------------------------------------------------------------

TEST(Cg4BlockProperties, FlagTextAndRows) {
  // Flag bits 0x01, 0x02 and 0x04 are named in that order and joined by commas; 0x08 has no name
  // and gives empty text.
  const std::pair<uint16_t, const char*> flags[] = {
      {0x01, "VLSD"},
      {0x03, "VLSD,Bus Event"},
      {0x06, "Bus Event,Plain"},
      {0x04, "Plain"},
      {0x08, ""},
      {0x07, "VLSD,Bus Event,Plain"},
  };
  for (const auto& [value, text] : flags) {
    EXPECT_EQ(ChannelGroupFlagText(value), text) << value;
  }

  Image image;
  const int64_t name = image.Text("Frames");
  const int64_t comment = image.Text("Group note");
  CgLayout cg;
  // Six links: the name at index 2 and the comment at index 5, the rest 0.
  cg.links = {0, 0, name, 0, 0, comment};
  cg.record_id = 9;
  cg.cycle_count = 12;
  cg.flags = 0x02;
  cg.path_separator = 0xE9;  // a character that takes two UTF-8 bytes
  cg.data_bytes = 16;
  cg.invalid_bytes = 2;
  const int64_t position = image.Add(CgBlock(cg));
  std::stringbuf buffer(image.Str(), kInOut);
  const auto group = ci::ReadBlockAt<Cg4Block>(buffer, position);
  std::vector<PropertyRow> rows;
  // The channel list is not read here, so the channel count shows 0.
  group->ListProperties(rows);

  using Row = std::tuple<std::string, std::string, std::string, int>;
  // Row types: 2 for a section header, 1 for a link, 3 for the blank separator, 0 for a value; an
  // unset link shows "0x0" with a fixed description, a set one its hex position and the linked
  // text.
  const std::vector<Row> expected = {
      {"Links", "", "", 2},
      {"Next CG", "0x0", "Link to next channel group", 1},
      {"First CN", "0x0", "Link to first channel", 1},
      {"Name TX", ToHexString(static_cast<uint64_t>(name)), "Frames", 1},
      {"Source SI", "0x0", "Link to source information", 1},
      {"Reduction SR", "0x0", "Link to first sample reduction", 1},
      {"Comment MD", ToHexString(static_cast<uint64_t>(comment)), "Group note",
       1},
      {"", "", "", 3},
      {"Information", "", "", 2},
      {"Name", "Frames", "", 0},
      {"Nof Channels", "0", "", 0},
      {"Nof SR", "0", "", 0},
      {"Record ID", "9", "", 0},
      {"Nof Samples", "12", "", 0},
      {"Flags", "Bus Event", "", 0},
      {"Path Separator", "\xC3\xA9", "", 0},
      {"Data Bytes", "16", "", 0},
      {"Invalid Bytes", "2", "", 0},
  };
  // Rows listed before the Links header are skipped, so the comparison starts at that header.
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
}

}  // namespace
}  // namespace mdf::detail

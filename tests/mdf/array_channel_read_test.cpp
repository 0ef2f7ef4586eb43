// Array channels read whole through the public reader from files laid out
// byte by byte: the observer's value type is the element's, so doubles,
// 16-bit and 32-bit elements come back exact.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf4/ca4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mini4_image.h"

namespace mdf {
namespace {

using test::BlockBuilder;
using test::mini4::ChannelSpec;
using test::mini4::GroupSpec;

/// A record: double[2] at 0, int16[4] at 16, uint32[3] at 24.
std::string Record(const std::vector<double>& doubles,
                   const std::vector<int16_t>& shorts,
                   const std::vector<uint32_t>& longs) {
  // Record lays out one record with the elements in order: each double takes 8 bytes, each short 2
  // and each long 4. For the sizes used here that is 2×8 + 4×2 + 3×4 = 36 bytes, and the shorts
  // start at 16 and the longs at 24, as ArrayGroup declares.
  BlockBuilder record;
  for (const double value : doubles) {
    record.F64(value);
  }
  for (const int16_t value : shorts) {
    // The cast keeps the bit pattern, so -2 is stored as 0xFFFE. It comes back as -2 only if the
    // reader treats the element as signed 16 bits.
    record.U16(static_cast<uint16_t>(value));
  }
  for (const uint32_t value : longs) {
    record.U32(value);
  }
  return record.Str();
}

// Each channel spec gives the name, then its byte offset (0, 16, 24) and bit count (64, 16, 32) as
// the third and fourth members. The last member is the array's dimension: 2, 4 and 3 elements.
GroupSpec ArrayGroup() {
  GroupSpec group;
  group.cycle_count = 2;
  // 36 bytes per cycle must cover the last long, which ends at 24 + 3×4 = 36. A smaller record
  // would cut it off.
  group.data_bytes = 36;
  group.channels = {
      {"Doubles", 4, 0, 64, 0, 0, {2}},
      {"Shorts", 2, 16, 16, 0, 0, {4}},
      {"Longs", 0, 24, 32, 0, 0, {3}},
  };
  return group;
}

TEST(ArrayChannelRead, ElementsKeepTheirOwnSize) {
  test::mini4::File file({ArrayGroup()});
  // The values sit at the edges of their types, so a read through a narrower or differently signed
  // type changes them. 1e300 is out of float range, -32768 and 32767 are the int16 limits, and
  // 4000000000 exceeds int32.
  const std::string records =
      Record({1e300, 1.1}, {-2, 300, -32768, 32767}, {20000, 1, 4000000000U}) +
      Record({-0.5, 2.25}, {1, -1, 256, -256}, {7, 65536, 20000});
  // One "##DT" block holds both records back to back, 2×36 = 72 bytes, matching cycle_count 2.
  file.SetData(file.image.Add(test::DataImage("##DT", records)));

  MdfReader reader(test::mini4::StreamOf(file.Bytes()));
  // Only the metadata is read here; the samples the observers report come from the ReadData call
  // made after they are attached.
  ASSERT_TRUE(reader.ReadEverythingButData());
  IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  const IChannelGroup* group = data_group->ChannelGroups().at(0);
  const auto channels = group->Channels();
  ASSERT_EQ(channels.size(), 3U);
  for (const IChannel* channel : channels) {
    // Each of the three channels must report an array block. The streamed name shows which one
    // does not.
    ASSERT_NE(channel->ChannelArray(), nullptr) << channel->Name();
  }
  std::vector<ChannelObserverPtr> observers;
  for (const IChannel* channel : channels) {
    observers.push_back(MakeChannelObserver(*data_group, *group, *channel));
    ASSERT_NE(observers.back(), nullptr);
  }
  ASSERT_TRUE(reader.ReadData(*data_group));

  const std::vector<std::vector<double>> doubles = {{1e300, 1.1}, {-0.5, 2.25}};
  const std::vector<std::vector<int64_t>> shorts = {{-2, 300, -32768, 32767},
                                                    {1, -1, 256, -256}};
  const std::vector<std::vector<uint64_t>> longs = {{20000, 1, 4000000000U},
                                                    {7, 65536, 20000}};
  // The third argument of each Sample call is the element index within the array, counted
  // separately for every sample.
  for (uint64_t sample = 0; sample < 2; ++sample) {
    for (uint64_t index = 0; index < 2; ++index) {
      double value = 0;
      EXPECT_TRUE(observers[0]->SampleFloat(sample, value, index));
      // Exact: the element is read as a double, not through a float.
      EXPECT_EQ(value, doubles[sample][index]) << sample << "/" << index;
    }
    for (uint64_t index = 0; index < 4; ++index) {
      int64_t value = 0;
      EXPECT_TRUE(observers[1]->SampleSigned(sample, value, index));
      EXPECT_EQ(value, shorts[sample][index]) << sample << "/" << index;
    }
    for (uint64_t index = 0; index < 3; ++index) {
      uint64_t value = 0;
      EXPECT_TRUE(observers[2]->SampleUnsigned(sample, value, index));
      EXPECT_EQ(value, longs[sample][index]) << sample << "/" << index;
    }
  }
  std::string text;
  // Sample 1, element 2 of "Longs" is the uint32 20000, which SampleText formats as plain decimal.
  EXPECT_TRUE(observers[2]->SampleText(1, text, 2));
  EXPECT_EQ(text, "20000");
}

TEST(ArrayChannelRead, ANestedArrayReadsItsOwnComposition) {
  // "Grid" holds an array of 2 whose composition is an array of 2 made of
  // the channels X and Y; the nested array names "Tail", a channel read
  // after it, as its output quantity.
  GroupSpec group;
  group.cycle_count = 1;
  group.data_bytes = 3;
  // Grid sits at byte 0 and Tail at byte 2, each 8 bits wide, in a 3-byte record. X and Y are not
  // in the group's channel list and are reached only through the arrays.
  group.channels = {{"Grid", 0, 0, 8, 0, 0, {}}, {"Tail", 0, 2, 8, 0, 0, {}}};
  test::mini4::File file({group});
  const int64_t grid = file.cn[0][0];
  const int64_t tail = file.cn[0][1];
  test::channel_image::CnLayout x_layout;
  x_layout.bit_count = 8;
  const int64_t x = file.image.Add(test::channel_image::CnBlock(x_layout));
  // Link 2 of a channel block names it; the test later reads these names back as "X" and "Y".
  file.image.SetLink(x, 2, file.image.Text("X"));
  const int64_t y = file.image.Add(test::channel_image::CnBlock(x_layout));
  file.image.SetLink(y, 2, file.image.Text("Y"));
  // Link 0 of X points to Y, so the nested array's composition is the chain X → Y, two channels
  // long.
  file.image.SetLink(x, 0, y);
  // The nested array's links are the composition X, followed by data group, channel group and Tail
  // as its output-quantity reference.
  const int64_t nested = file.image.Add(test::mini4::CaBlock(
      {x, file.dg, file.cg[0], tail}, {2}, 1, CaFlag::OutputQuantity));
  // The outer array's only composition is the nested array, giving a tree two arrays deep below
  // Grid.
  const int64_t outer = file.image.Add(test::mini4::CaBlock({nested}, {2}, 1));
  // Link 1 of Grid attaches the outer array to it.
  file.image.SetLink(grid, 1, outer);
  file.SetData(file.image.Add(test::DataImage("##DT", "\x01\x02\x03")));

  MdfReader reader(test::mini4::StreamOf(file.Bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  const IChannelGroup* read_group =
      reader.GetDataGroup(0)->ChannelGroups().at(0);
  const auto channels = read_group->Channels();
  ASSERT_EQ(channels.size(), 2U);
  // The concrete Ca4Block is needed here, because Compositions and FindBlock are reached through
  // it.
  const auto* outer_array =
      dynamic_cast<const detail::Ca4Block*>(channels[0]->ChannelArray());
  ASSERT_NE(outer_array, nullptr);
  ASSERT_EQ(outer_array->Compositions().size(), 1U);
  const auto* nested_array = dynamic_cast<const detail::Ca4Block*>(
      outer_array->Compositions()[0].get());
  ASSERT_NE(nested_array, nullptr);
  ASSERT_EQ(nested_array->Compositions().size(), 2U);
  std::vector<std::string> names;
  for (const auto& block : nested_array->Compositions()) {
    const auto* channel = dynamic_cast<const IChannel*>(block.get());
    ASSERT_NE(channel, nullptr);
    names.push_back(channel->Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y"}));
  // FindBlock searches the outer array's tree by file position. It finds Y inside the nested array
  // and returns the very object held in the composition, not another one.
  EXPECT_EQ(outer_array->FindBlock(y), nested_array->Compositions()[1].get());
  // The reference to a channel read after the array resolves once the
  // tree exists.
  EXPECT_EQ(nested_array->OutputQuantity().channel, channels[1]);
  EXPECT_EQ(nested_array->OutputQuantity().channel_group, read_group);
}

/// A linear "##CC" block (offset 0, factor `factor`) with its inverse link.
BlockBuilder LinearCc(double factor, int64_t inverse) {
  BlockBuilder block;
  // The length 96 is 24 header bytes, four links of 8, 24 fixed bytes, and the two values (offset
  // 0 and factor) of 8 each. The U16(2) counts those two values. Link 3 carries the inverse.
  block.Header4("##CC", 24 + 32 + 24 + 16, {0, 0, 0, inverse})
      .U8(1)  // linear
      .U8(0)
      .U16(0)
      .U16(0)
      .U16(2)
      .U64(0)
      .U64(0)
      .U64(0)
      .F64(factor);
  return block;
}

TEST(ArrayChannelRead, ReferencesLeadAnywhereInTheTree) {
  // "Arr" holds an array of one value. Its output quantity is "Far", a
  // channel of a second data group read after it; its axis conversion is
  // the inverse of the conversion of "Scaled", and its axis channel
  // "Scaled" itself.
  GroupSpec group;
  group.cycle_count = 1;
  group.data_bytes = 2;
  group.channels = {{"Arr", 0, 0, 8, 0, 0, {}}, {"Scaled", 0, 1, 8, 0, 0, {}}};
  test::mini4::File file({group});
  const int64_t arr = file.cn[0][0];
  const int64_t scaled = file.cn[0][1];
  // The inverse has factor 0.5 and no inverse of its own. Scaled's conversion has factor 2.0 and
  // links to it, so scaling a raw 1 gives 2 and the inverse takes 2 back to 1.
  const int64_t inverse = file.image.Add(LinearCc(0.5, 0));
  // Link 4 of Scaled holds its conversion; the test reaches it through ChannelConversion.
  file.image.SetLink(scaled, 4, file.image.Add(LinearCc(2.0, inverse)));
  file.SetData(file.image.Add(test::DataImage("##DT", "\x01\x02")));

  // The second data group is built by hand: 64 bytes with four empty links. Chaining it through
  // link 0 of the first makes it data group 1 for the reader.
  const int64_t dg2 = file.image.Add(
      BlockBuilder().Header4("##DG", 64, {0, 0, 0, 0}).U8(0).Zeros(7));
  file.image.SetLink(file.dg, 0, dg2);
  test::channel_image::CgLayout cg_layout;
  cg_layout.data_bytes = 1;
  const int64_t cg2 = file.image.Add(test::channel_image::CgBlock(cg_layout));
  // Link 1 of the data group leads to its channel group, and link 1 of that channel group to its
  // first channel, Far.
  file.image.SetLink(dg2, 1, cg2);
  test::channel_image::CnLayout far_layout;
  far_layout.bit_count = 8;
  const int64_t far = file.image.Add(test::channel_image::CnBlock(far_layout));
  file.image.SetLink(far, 2, file.image.Text("Far"));
  file.image.SetLink(cg2, 1, far);

  // The array's eight links are laid out as 1 + 3 + 1 + 3. They are an empty composition (0), the
  // output quantity (data group, channel group, channel), the axis conversion, then the axis
  // reference (data group, channel group, channel). Far lies in a group that comes after the array
  // in the file.
  const int64_t ca = file.image.Add(test::mini4::CaBlock(
      {0, dg2, cg2, far, inverse, file.dg, file.cg[0], scaled}, {1}, 1,
      CaFlag::OutputQuantity | CaFlag::Axis));
  file.image.SetLink(arr, 1, ca);

  MdfReader reader(test::mini4::StreamOf(file.Bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  IDataGroup* first = reader.GetDataGroup(0);
  IDataGroup* second = reader.GetDataGroup(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const IChannelGroup* group1 = first->ChannelGroups().at(0);
  const IChannelGroup* group2 = second->ChannelGroups().at(0);
  const auto channels = group1->Channels();
  ASSERT_EQ(channels.size(), 2U);
  const IChannelArray* array = channels[0]->ChannelArray();
  ASSERT_NE(array, nullptr);

  const ChannelReference& output = array->OutputQuantity();
  EXPECT_EQ(output.data_group, second);
  EXPECT_EQ(output.channel_group, group2);
  EXPECT_EQ(output.channel, group2->Channels().at(0));
  const IChannelConversion* conversion = channels[1]->ChannelConversion();
  ASSERT_NE(conversion, nullptr);
  ASSERT_NE(conversion->Inverse(), nullptr);
  ASSERT_EQ(array->AxisConversionList().size(), 1U);
  // Pointer equality shows the array's axis conversion is the same object reached through Scaled's
  // conversion.
  EXPECT_EQ(array->AxisConversionList()[0], conversion->Inverse());
  ASSERT_EQ(array->AxisReferenceList().size(), 1U);
  EXPECT_EQ(array->AxisReferenceList()[0].data_group, first);
  EXPECT_EQ(array->AxisReferenceList()[0].channel_group, group1);
  EXPECT_EQ(array->AxisReferenceList()[0].channel, channels[1]);
}

TEST(ArrayChannelRead, AnArrayThatCannotHoldChannelsRefusesAChain) {
  // A bare array whose composition is a channel chain: losing the chain
  // silently would report success with channels missing.
  BlockBuilder bytes;
  bytes.Zeros(64);
  // Composition link 128 points at the channel block that PadTo(128) places behind the array.
  bytes.Raw(test::mini4::CaBlock({128}, {2}, 1).Str()).PadTo(128);
  test::channel_image::CnLayout cn;
  cn.bit_count = 8;
  bytes.Raw(test::channel_image::CnBlock(cn).Str());
  std::stringbuf buffer(bytes.Str(), test::kInOut);
  detail::SeekTo(buffer, 64);
  // This Ca4Block is created on its own and read straight from the buffer, outside any file tree.
  // For the channel chain at 128, Read must throw.
  detail::Ca4Block block;
  EXPECT_ANY_THROW(block.Read(buffer));
}

}  // namespace
}  // namespace mdf

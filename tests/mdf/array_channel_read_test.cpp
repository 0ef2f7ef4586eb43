// Array channels read whole through the public reader from files laid out
// byte by byte: the observer's value type is the element's, so doubles,
// 16-bit and 32-bit elements come back exact.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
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
  BlockBuilder record;
  for (const double value : doubles) {
    record.F64(value);
  }
  for (const int16_t value : shorts) {
    record.U16(static_cast<uint16_t>(value));
  }
  for (const uint32_t value : longs) {
    record.U32(value);
  }
  return record.Str();
}

GroupSpec ArrayGroup() {
  GroupSpec group;
  group.cycle_count = 2;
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
  const std::string records =
      Record({1e300, 1.1}, {-2, 300, -32768, 32767}, {20000, 1, 4000000000U}) +
      Record({-0.5, 2.25}, {1, -1, 256, -256}, {7, 65536, 20000});
  file.SetData(file.image.Add(test::DataImage("##DT", records)));

  MdfReader reader(test::mini4::StreamOf(file.Bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  const IChannelGroup* group = data_group->ChannelGroups().at(0);
  const auto channels = group->Channels();
  ASSERT_EQ(channels.size(), 3U);
  for (const IChannel* channel : channels) {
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
  EXPECT_TRUE(observers[2]->SampleText(1, text, 2));
  EXPECT_EQ(text, "20000");
}

}  // namespace
}  // namespace mdf

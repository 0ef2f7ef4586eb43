/*
 * Checks the behaviour IChannelGroup gives a group, through FakeChannelGroup: the sample counter,
 * finding a channel by part of its name, and creating channels by exact name. It also covers
 * optional fields whose setters are ignored and the record snapshot. Channels stay in the order
 * added, which the expected indexes rely on.
 */
#include "mdf/ichannelgroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/fake_channel.h"
#include "mdf/mdfhelper.h"

namespace {

using mdf::test::FakeChannelGroup;

TEST(ChannelGroup, SampleCounter) {
  FakeChannelGroup group;
  EXPECT_EQ(group.Sample(), 0u);
  group.IncrementSample();
  group.IncrementSample();
  EXPECT_EQ(group.Sample(), 2u);
  mdf::IChannelGroup& view = group;
  view.ResetSample();
  EXPECT_EQ(group.Sample(), 0u);
}

TEST(ChannelGroup, GetChannelFindsAPartOfTheName) {
  FakeChannelGroup group;
  for (const char* name :
       {"CAN_DataFrame.ID", "CAN_DataFrame.DataBytes", "LIN_Frame.ID"}) {
    group.AddChannel()->Name(name);
  }
  // Channel pointers in the order added, so a case index names the expected channel.
  const auto channels = group.Channels();
  struct Case {
    const char* text;
    int index;  // -1: none
  };
  // Matching is a case-sensitive substring search that returns the first hit. ID is in channels 0
  // and 2, the empty text matches channel 0, and a text longer than every name matches nothing.
  const Case cases[] = {
      {"DataBytes", 1},      {"LIN_", 2}, {"ID", 0},  // the earlier of two
      {"can_dataframe", -1}, {"", 0},     {"CAN_DataFrame.ID.x", -1},
  };
  for (const auto& c : cases) {
    mdf::IChannel* found = group.GetChannel(c.text);
    if (c.index < 0) {
      EXPECT_EQ(found, nullptr) << c.text;
    } else {
      EXPECT_EQ(found, channels[static_cast<size_t>(c.index)]) << c.text;
    }
  }
}

TEST(ChannelGroup, CreateChannelByNameMatchesExactly) {
  FakeChannelGroup group;
  mdf::IChannel* id = group.CreateChannel("CAN_DataFrame.ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->Name(), "CAN_DataFrame.ID");
  // The same name returns the existing channel instead of adding a new one.
  EXPECT_EQ(group.CreateChannel("CAN_DataFrame.ID"), id);
  EXPECT_EQ(group.Channels().size(), 1u);

  // A part of an existing name is a new channel.
  mdf::IChannel* part = group.CreateChannel("CAN_DataFrame");
  EXPECT_NE(part, id);
  EXPECT_EQ(part->Name(), "CAN_DataFrame");
  EXPECT_EQ(group.Channels().size(), 2u);

  // Names count up to a zero character.
  const std::string with_zero("CAN_DataFrame\0tail", 18);
  // Only CAN_DataFrame, before the zero, is compared, so the channel created above is found.
  EXPECT_EQ(group.CreateChannel(with_zero), part);

  // An empty name finds a channel with an empty name, once there is one.
  mdf::IChannel* unnamed = group.CreateChannel("");
  EXPECT_EQ(unnamed->Name(), "");
  EXPECT_EQ(group.CreateChannel(""), unnamed);
  EXPECT_EQ(group.Channels().size(), 3u);
}

TEST(ChannelGroup, DefaultsOfTheOptionalFields) {
  FakeChannelGroup group;
  group.Flags(3);
  group.PathSeparator(u'.');
  EXPECT_EQ(group.Flags(), 0);
  EXPECT_EQ(group.PathSeparator(), u'/');
  EXPECT_EQ(group.CreateSourceInformation(), nullptr);
  EXPECT_EQ(group.SourceInformation(), nullptr);
  EXPECT_EQ(group.CreateMetaData(), nullptr);
  EXPECT_EQ(group.MetaData(), nullptr);
}

TEST(ChannelGroup, SnapshotCopiesTheComposedRecord) {
  FakeChannelGroup group;
  group.RecordId(9);
  // The snapshot timestamp is taken at construction, so it is no earlier than this reading.
  const uint64_t before = mdf::NowNs();
  const mdf::SampleSnapshot empty(group);
  EXPECT_TRUE(empty.record_buffer.empty());
  EXPECT_EQ(empty.record_id, 9u);
  EXPECT_GE(empty.timestamp, before);
  EXPECT_FALSE(empty.vlsd_data);
  EXPECT_TRUE(empty.vlsd_buffer.empty());

  group.SampleBuffer() = {1, 2, 3};
  const mdf::SampleSnapshot snapshot(group);
  // Changing the buffer afterwards leaves the snapshot's copy unchanged.
  group.SampleBuffer()[0] = 7;
  EXPECT_EQ(snapshot.record_buffer, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace

// The forward cursor over the values of a variable-length channel, on files
// laid out byte by byte: values in signal data however the blocks hold them,
// found by offset, and values as the records of a variable-length channel
// group, found by index; offsets that go back, values the data do not hold
// and damaged data.
#include "mdf/vlsdcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_group_fixture.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mini4_image.h"

namespace mdf {
namespace {

using test::mini4::ChannelSpec;
using test::mini4::GroupSpec;
using Bytes = std::vector<uint8_t>;

/// Signal data: a 4-byte length and the bytes, per value.
std::string Values(const std::vector<std::string>& values) {
  std::string data;
  for (const std::string& value : values) {
    data += Le(value.size(), 4) + value;
  }
  return data;
}

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

/// A file of one group (record id 1, 8-byte records holding the offset of
/// a byte-array value), its variable-length channel's data link set by
/// `data` (the offsets lie in the records, which nobody reads here), and
/// `extra` groups behind it.
struct OpenFile {
  OpenFile(const std::function<int64_t(test::mini4::File&)>& data,
           uint8_t record_id_size = 0, std::vector<GroupSpec> extra = {},
           const std::string& records = "")
      : bytes(Build(data, record_id_size, std::move(extra), records)),
        reader(test::mini4::StreamOf(bytes)) {
    EXPECT_TRUE(reader.ReadEverythingButData());
    group = reader.GetDataGroup(0);
    EXPECT_NE(group, nullptr);
    channel = group->ChannelGroups().at(0)->Channels().at(0);
  }

  static std::string Build(
      const std::function<int64_t(test::mini4::File&)>& data,
      uint8_t record_id_size, std::vector<GroupSpec> extra,
      const std::string& records) {
    ChannelSpec value{"Value", 10, 0, 64, 0, 0, {}, 1};
    std::vector<GroupSpec> groups = {{1, 3, 8, 0, 0, {value}}};
    groups.insert(groups.end(), extra.begin(), extra.end());
    test::mini4::File file(groups, record_id_size);
    file.image.SetLink(file.cn[0][0], 5, data(file));
    if (!records.empty()) {
      file.SetData(file.image.Add(DataImage("##DT", records)));
    }
    return file.Bytes();
  }

  std::string bytes;
  MdfReader reader;
  IDataGroup* group = nullptr;
  const IChannel* channel = nullptr;
};

TEST(VlsdCursor, ValuesInSignalDataByOffset) {
  // Values "ab", "", "cdefgh", "i" at offsets 0, 6, 10, 20.
  const std::string data = Values({"ab", "", "cdefgh", "i"});
  const auto sd = [&data](test::mini4::File& f) {
    return f.image.Add(DataImage("##SD", data));
  };
  const auto dz = [&data](test::mini4::File& f) {
    test::DzFields fields;
    fields.orig_type = "SD";
    fields.orig_length = data.size();
    fields.compressed = test::Deflated(data);
    return f.image.Add(test::DzImage(fields));
  };
  // Cut inside the third value's bytes: an SD, then a zipped SD.
  const auto listed = [&data](test::mini4::File& f) {
    const int64_t first = f.image.Add(DataImage("##SD", data.substr(0, 13)));
    test::DzFields fields;
    fields.orig_type = "SD";
    fields.orig_length = data.size() - 13;
    fields.compressed = test::Deflated(data.substr(13));
    const int64_t second = f.image.Add(test::DzImage(fields));
    return f.image.Add(DlImage({first, second}, {0, 13}));
  };
  const auto headed = [&listed](test::mini4::File& f) {
    return f.image.Add(HlImage(listed(f)));
  };
  struct Ask {
    uint64_t offset;
    uint64_t most;
    bool found;
    std::string head;
    uint64_t length;
  };
  const struct {
    const char* what;
    std::vector<Ask> asks;
    bool loaded_whole;
  } sequences[] = {
      {"each in turn",
       {{0, 64, true, "ab", 2},
        {6, 64, true, "", 0},
        {10, 64, true, "cdefgh", 6},
        {20, 64, true, "i", 1}},
       false},
      {"some passed over, heads cut, one asked twice",
       {{6, 1, true, "", 0},
        {10, 3, true, "cde", 6},
        {10, 2, true, "cd", 6},
        {20, 0, true, "", 1}},
       false},
      {"beyond the end and inside a length field",
       {{22, 64, false, "", 0}, {23, 64, false, "", 0}},
       false},
      {"an offset that goes back",
       {{10, 64, true, "cdefgh", 6},
        {0, 64, true, "ab", 2},
        {20, 64, true, "i", 1},
        {6, 64, true, "", 0},
        {8, 64, false, "", 0}},
       true},
      {"the same value again, more of it",
       {{10, 2, true, "cd", 6}, {10, 64, true, "cdefgh", 6}},
       true},
  };
  const struct {
    const char* what;
    std::function<int64_t(test::mini4::File&)> data;
  } storages[] = {{"SD", sd}, {"DZ", dz}, {"DL", listed}, {"HL", headed}};
  for (const auto& storage : storages) {
    SCOPED_TRACE(storage.what);
    for (const auto& sequence : sequences) {
      SCOPED_TRACE(sequence.what);
      OpenFile file(storage.data);
      VlsdCursor cursor(file.reader, *file.group, *file.channel);
      EXPECT_TRUE(cursor.InSignalData());
      for (const Ask& ask : sequence.asks) {
        SCOPED_TRACE(ask.offset);
        Bytes head{'x'};
        uint64_t length = 99;
        EXPECT_EQ(cursor.ValueAt(ask.offset, ask.most, head, length),
                  ask.found);
        EXPECT_EQ(Text(head), ask.head);
        EXPECT_EQ(length, ask.length);
      }
      EXPECT_EQ(cursor.LoadedWhole(), sequence.loaded_whole);
      EXPECT_NO_THROW(cursor.Finish());
    }
  }
}

TEST(VlsdCursor, DamagedSignalDataFailEvenBehindTheLastValue) {
  const std::string data = Values({"ab", "cd"});
  // The values in an SD block, then a zipped block that does not inflate.
  const auto damaged = [&data](test::mini4::File& f) {
    const int64_t first = f.image.Add(DataImage("##SD", data));
    test::DzFields fields;
    fields.orig_type = "SD";
    fields.orig_length = 40;
    fields.compressed = "\x78\x9c not deflate";
    const int64_t second = f.image.Add(test::DzImage(fields));
    return f.image.Add(DlImage({first, second}, {0, data.size()}));
  };
  {
    OpenFile file(damaged);
    VlsdCursor cursor(file.reader, *file.group, *file.channel);
    Bytes head;
    uint64_t length = 0;
    EXPECT_TRUE(cursor.ValueAt(6, 64, head, length));
    EXPECT_EQ(Text(head), "cd");
    EXPECT_THROW(cursor.Finish(), std::exception);
  }
  {
    // Loaded whole, the damage fails at once.
    OpenFile file(damaged);
    VlsdCursor cursor(file.reader, *file.group, *file.channel);
    Bytes head;
    uint64_t length = 0;
    EXPECT_TRUE(cursor.ValueAt(6, 64, head, length));
    EXPECT_THROW(cursor.ValueAt(0, 64, head, length), std::exception);
  }
}

TEST(VlsdCursor, ValuesAsTheRecordsOfAGroupByIndex) {
  // Group 1 of 8-byte records (the offsets) and group 2 of variable-length
  // records, which holds the values; group 3 of 1-byte records in between.
  // Group 2 declares 3 records and the data hold 4.
  const GroupSpec values{2, 3, 0, 0, CgFlag::VlsdChannel, {}};
  const GroupSpec other{3, 2, 1,
                        0, 0, {ChannelSpec{"Other", 0, 0, 8, 0, 0, {}, 0}}};
  const auto link_to_group = [](test::mini4::File& f) { return f.cg[1]; };
  const std::string records = Le(2, 1) + Le(2, 4) + "ab" + Le(1, 1) + Le(0, 8) +
                              Le(3, 1) + "x" + Le(2, 1) + Le(0, 4) + Le(1, 1) +
                              Le(6, 8) + Le(2, 1) + Le(5, 4) + "cdefg" +
                              Le(3, 1) + "y" + Le(1, 1) + Le(10, 8) + Le(2, 1) +
                              Le(1, 4) + "h";
  struct Ask {
    uint64_t index;
    uint64_t most;
    bool found;
    std::string head;
  };
  const struct {
    const char* what;
    std::vector<Ask> asks;
  } sequences[] = {
      {"each in turn",
       {{0, 64, true, "ab"}, {1, 64, true, ""}, {2, 64, true, "cdefg"}}},
      {"one passed over, one asked twice, heads cut",
       {{1, 64, true, ""}, {2, 3, true, "cde"}, {2, 2, true, "cd"}}},
      {"beyond the cycle count", {{2, 64, true, "cdefg"}, {3, 64, false, ""}}},
      {"an index that went back", {{2, 64, true, "cdefg"}, {0, 64, false, ""}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    OpenFile file(link_to_group, 1, {values, other}, records);
    ASSERT_EQ(file.channel->VlsdRecordId(), 2U);
    VlsdCursor cursor(file.reader, *file.group, *file.channel);
    EXPECT_FALSE(cursor.InSignalData());
    for (const Ask& ask : sequence.asks) {
      SCOPED_TRACE(ask.index);
      Bytes head;
      uint64_t length = 0;
      EXPECT_EQ(cursor.ValueOf(ask.index, ask.most, head, length), ask.found);
      EXPECT_EQ(Text(head), ask.head);
    }
  }
  {
    // Data cut inside a value: reading up to it fails.
    OpenFile file(link_to_group, 1, {values, other},
                  records.substr(0, records.find("cdefg") + 2));
    VlsdCursor cursor(file.reader, *file.group, *file.channel);
    Bytes head;
    uint64_t length = 0;
    EXPECT_TRUE(cursor.ValueOf(1, 64, head, length));
    EXPECT_THROW(cursor.ValueOf(2, 64, head, length), std::exception);
  }
  {
    // A fixed-length channel has no such values.
    OpenFile file(link_to_group, 1, {values, other}, records);
    const IChannel* fixed = file.group->ChannelGroups().at(2)->Channels().at(0);
    EXPECT_THROW(VlsdCursor(file.reader, *file.group, *fixed),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace mdf

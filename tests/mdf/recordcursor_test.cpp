// The cursor over the records of one channel group of a data group with
// record ids, on files laid out byte by byte: each group's records in
// order however the blocks cut them, variable-length records and two-byte
// record ids among them, records stepped over, and data that end inside a
// record or hold a record id of no group.
#include "mdf/recordcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_group_fixture.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mini4_image.h"

namespace mdf {
namespace {

using test::mini4::GroupSpec;
using Bytes = std::vector<uint8_t>;
using Storage = std::function<int64_t(test::mini4::File&, const std::string&)>;

/// One record: its group's record id and its bytes (a variable-length
/// record's value, without the length field).
struct Rec {
  uint64_t id;
  std::string bytes;
};

/// A data group: its record id size, its channel groups and its records.
struct Shape {
  const char* name;
  uint8_t id_size;
  std::vector<GroupSpec> groups;
  std::vector<Rec> records;
};

bool IsVlsd(const Shape& shape, uint64_t id) {
  for (const GroupSpec& group : shape.groups) {
    if (group.record_id == id) {
      return (group.flags & CgFlag::VlsdChannel) != 0;
    }
  }
  return false;
}

/// The records laid out one after the other.
std::string Records(const Shape& shape) {
  std::string data;
  for (const Rec& rec : shape.records) {
    data += Le(rec.id, shape.id_size);
    if (IsVlsd(shape, rec.id)) {
      data += Le(rec.bytes.size(), 4);
    }
    data += rec.bytes;
  }
  return data;
}

/// The bytes of the records of `id`, in order.
std::vector<std::string> RecordsOf(const Shape& shape, uint64_t id) {
  std::vector<std::string> records;
  for (const Rec& rec : shape.records) {
    if (rec.id == id) {
      records.push_back(rec.bytes);
    }
  }
  return records;
}

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

/// A data list of "##DT" blocks (or, `zipped`, "##DZ" blocks) that cut
/// `data` into pieces of `sizes`, the sizes taken in turn.
int64_t Split(test::mini4::File& file, const std::string& data,
              const std::vector<size_t>& sizes, bool zipped = false) {
  std::vector<int64_t> blocks;
  std::vector<uint64_t> offsets;
  size_t at = 0;
  for (size_t turn = 0; at < data.size(); ++turn) {
    const std::string piece = data.substr(at, sizes[turn % sizes.size()]);
    blocks.push_back(
        file.image.Add(zipped ? test::DzOf(piece) : DataImage("##DT", piece)));
    offsets.push_back(at);
    at += piece.size();
  }
  return file.image.Add(DlImage(blocks, offsets));
}

/// The ways the tests store a data group's records.
const struct {
  const char* name;
  Storage data;
} kStorages[] = {
    {"one DT block",
     [](test::mini4::File& f, const std::string& data) {
       return f.image.Add(DataImage("##DT", data));
     }},
    {"one DZ block",
     [](test::mini4::File& f, const std::string& data) {
       return f.image.Add(test::DzOf(data));
     }},
    // Every record lies across blocks.
    {"DT blocks of 1 byte",
     [](test::mini4::File& f, const std::string& data) {
       return Split(f, data, {1});
     }},
    {"DT blocks of 4 bytes",
     [](test::mini4::File& f, const std::string& data) {
       return Split(f, data, {4});
     }},
    {"DT blocks of 7, 0 and 3 bytes",
     [](test::mini4::File& f, const std::string& data) {
       return Split(f, data, {7, 0, 3});
     }},
    {"DZ blocks of 5 bytes in an HL list",
     [](test::mini4::File& f, const std::string& data) {
       return f.image.Add(HlImage(Split(f, data, {5}, true)));
     }},
};

/// The file of `shape` with `data` as its records, stored by `storage`.
std::string FileOf(const Shape& shape, const std::string& data,
                   const Storage& storage) {
  test::mini4::File file(shape.groups, shape.id_size);
  file.SetData(storage(file, data));
  return file.Bytes();
}

/// Three groups with one-byte record ids, of 3, 1 and 5 bytes, their
/// records interleaved, runs of other groups' records between a group's
/// own, and other groups' records behind a group's last.
const Shape kThreeGroups = {
    "three groups, one-byte record ids",
    1,
    {{1, 4, 3, 0, 0, {}}, {2, 4, 1, 0, 0, {}}, {3, 4, 5, 0, 0, {}}},
    {{2, "a"},
     {1, "AAA"},
     {3, "\x01\x02\x03\x01\x02"},
     {3, "\x03\x01\x02\x03\x01"},
     {2, "\x01"},
     {2, "\x03"},
     {1, "\x02\x02\x02"},
     {3, "33333"},
     {1, "CCC"},
     {1, "DDD"},
     {2, "d"},
     {3, "44444"}}};

/// A variable-length group between two fixed-length ones; its values hold
/// bytes that are record ids of the others, and one is empty.
const Shape kWithVlsd = {"a variable-length group among them",
                         1,
                         {{1, 3, 2, 0, 0, {}},
                          {2, 4, 0, 0, CgFlag::VlsdChannel, {}},
                          {3, 3, 1, 0, 0, {}}},
                         {{2, "\x01\x03hello"},
                          {1, "AA"},
                          {3, "x"},
                          {2, ""},
                          {3, "\x01"},
                          {1, "BB"},
                          {2, std::string(300, '\x03')},
                          {1, "CC"},
                          {3, "z"},
                          {2, "\x02"}}};

/// Two-byte record ids; the low byte of group 0x0201 is group 1's id and
/// its high byte group 2's.
const Shape kTwoByteIds = {
    "two-byte record ids",
    2,
    {{1, 2, 3, 0, 0, {}}, {2, 2, 1, 0, 0, {}}, {0x0201, 3, 2, 0, 0, {}}},
    {{0x0201, "\x01\x02"},
     {1, "AAA"},
     {2, "\x01"},
     {0x0201, "\x02\x01"},
     {1, "\x01\x02\x01"},
     {2, "\x02"},
     {0x0201, "ef"}}};

const Shape* const kShapes[] = {&kThreeGroups, &kWithVlsd, &kTwoByteIds};

/// The file opened with the data group's layout read.
struct Opened {
  explicit Opened(const std::string& file_bytes)
      : bytes(file_bytes), reader(test::mini4::StreamOf(bytes)) {
    EXPECT_TRUE(reader.ReadEverythingButData());
    group = reader.GetDataGroup(0);
  }
  std::string bytes;
  MdfReader reader;
  IDataGroup* group = nullptr;
};

/// The records of `id` read one by one: exactly `expected`, then the end,
/// which stays the end.
void ExpectRecords(Opened& file, uint64_t id,
                   const std::vector<std::string>& expected) {
  RecordCursor cursor(file.reader, *file.group, id);
  std::vector<std::string> got;
  Bytes record{'j', 'u', 'n', 'k'};
  // Bounded: a cursor that never ends fails instead of hanging.
  for (size_t i = 0; i <= expected.size() + 2; ++i) {
    if (!cursor.Next(record)) {
      break;
    }
    got.push_back(Text(record));
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(cursor.Next(record));
  EXPECT_FALSE(cursor.Skip());
}

/// Every other record of `id` stepped over: the others still come in
/// order, and the steps count every record.
void ExpectSkipped(Opened& file, uint64_t id,
                   const std::vector<std::string>& expected) {
  RecordCursor cursor(file.reader, *file.group, id);
  std::vector<std::string> got;
  size_t steps = 0;
  Bytes record;
  for (size_t i = 0; i <= expected.size() + 2; ++i) {
    const bool step = i % 2 == 0 ? cursor.Skip() : cursor.Next(record);
    if (!step) {
      break;
    }
    ++steps;
    if (i % 2 == 1) {
      got.push_back(Text(record));
    }
  }
  std::vector<std::string> odd;
  for (size_t i = 1; i < expected.size(); i += 2) {
    odd.push_back(expected[i]);
  }
  EXPECT_EQ(steps, expected.size());
  EXPECT_EQ(got, odd);
}

TEST(RecordCursor, EachGroupsRecordsInOrderHoweverTheBlocksCutThem) {
  for (const Shape* shape : kShapes) {
    SCOPED_TRACE(shape->name);
    const std::string data = Records(*shape);
    for (const auto& storage : kStorages) {
      SCOPED_TRACE(storage.name);
      Opened file(FileOf(*shape, data, storage.data));
      ASSERT_NE(file.group, nullptr);
      for (const GroupSpec& group : shape->groups) {
        SCOPED_TRACE(group.record_id);
        const std::vector<std::string> expected =
            RecordsOf(*shape, group.record_id);
        EXPECT_NO_THROW(ExpectRecords(file, group.record_id, expected));
        EXPECT_NO_THROW(ExpectSkipped(file, group.record_id, expected));
      }
    }
  }
}

TEST(RecordCursor, RecordsAcrossTheReadWindowOfALargeBlock) {
  // Enough records that one block's data fill several read windows, in an
  // order that mixes the groups, so that records of every group lie across
  // the windows' edges.
  Shape shape = {
      "many records",
      1,
      {{1, 0, 3, 0, 0, {}}, {2, 0, 1, 0, 0, {}}, {3, 0, 6, 0, 0, {}}},
      {}};
  uint32_t seed = 12345;
  for (uint32_t index = 0; index < 60000; ++index) {
    seed = seed * 1103515245U + 12345U;
    const uint64_t id = 1 + (seed >> 16) % 3;
    // Each record tells its index.
    const std::string bytes = id == 1   ? Le(index, 3)
                              : id == 2 ? Le(index, 1)
                                        : Le(index, 4) + "\x02\x02";
    shape.records.push_back({id, bytes});
  }
  const std::string data = Records(shape);
  ASSERT_GT(data.size(), 3U * 64 * 1024);
  for (size_t storage = 0; storage < 2; ++storage) {  // one DT, one DZ
    SCOPED_TRACE(kStorages[storage].name);
    Opened file(FileOf(shape, data, kStorages[storage].data));
    ASSERT_NE(file.group, nullptr);
    const uint64_t ids[] = {1, 2, 3};
    for (const uint64_t id : ids) {
      SCOPED_TRACE(id);
      const std::vector<std::string> expected = RecordsOf(shape, id);
      RecordCursor cursor(file.reader, *file.group, id);
      std::vector<std::string> got;
      Bytes record;
      while (got.size() <= expected.size() && cursor.Next(record)) {
        got.push_back(Text(record));
      }
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

TEST(RecordCursor, DamagedDataRaiseAfterTheRecordsBeforeThem) {
  const struct {
    const char* name;
    const Shape* shape;
    std::string tail;  // behind the shape's records
    uint64_t id;       // the cursor's group
  } cases[] = {
      {"another group's last record cut", &kThreeGroups, Le(3, 1) + "123", 1},
      {"another group's last record cut to its id", &kThreeGroups, Le(3, 1), 2},
      {"the group's own last record cut", &kThreeGroups, Le(1, 1) + "A", 1},
      {"a variable-length record's length field cut", &kWithVlsd,
       Le(2, 1) + "\x05\x00", 1},
      {"a variable-length record's value cut", &kWithVlsd,
       Le(2, 1) + Le(5, 4) + "ab", 3},
      {"a variable-length record longer than the data", &kWithVlsd,
       Le(2, 1) + Le(0xFFFFFFFF, 4) + "ab", 2},
      {"a two-byte record id cut", &kTwoByteIds, Le(2, 1), 1},
      {"another group's last two-byte id record cut", &kTwoByteIds,
       Le(0x0201, 2) + "e", 2},
      {"record id 0 of no group", &kThreeGroups, Le(0, 1) + "AAA", 1},
      {"record id 4 of no group", &kThreeGroups, Le(4, 1) + "AAA", 2},
      {"record id 255 of no group", &kThreeGroups, Le(255, 1) + "AAA", 3},
      {"record id 0x0102 of no group", &kTwoByteIds, Le(0x0102, 2) + "AAA", 1},
  };
  const size_t storages[] = {0, 2, 4};  // one DT, DT blocks of 1 and 7, 0, 3
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const std::string data = Records(*test_case.shape) + test_case.tail;
    const std::vector<std::string> before =
        RecordsOf(*test_case.shape, test_case.id);
    for (const size_t storage : storages) {
      SCOPED_TRACE(kStorages[storage].name);
      Opened file(FileOf(*test_case.shape, data, kStorages[storage].data));
      ASSERT_NE(file.group, nullptr);
      RecordCursor cursor(file.reader, *file.group, test_case.id);
      Bytes record;
      for (const std::string& expected : before) {
        ASSERT_TRUE(cursor.Next(record));
        EXPECT_EQ(Text(record), expected);
      }
      EXPECT_THROW(cursor.Next(record), std::exception);
      // A cursor that met damage does not read on behind it.
      EXPECT_THROW(cursor.Next(record), std::exception);
      // Stepping over the records fails there as well.
      RecordCursor skipper(file.reader, *file.group, test_case.id);
      for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(skipper.Skip());
      }
      EXPECT_THROW(skipper.Skip(), std::exception);
    }
  }
}

TEST(RecordCursor, RefusesGroupsItCannotRead) {
  {
    // A data group without record ids.
    const Shape plain = {"plain", 0, {{0, 2, 2, 0, 0, {}}}, {}};
    Opened file(FileOf(plain, "aabb", kStorages[0].data));
    ASSERT_NE(file.group, nullptr);
    EXPECT_THROW(RecordCursor(file.reader, *file.group, 0),
                 std::invalid_argument);
  }
  // Record ids that no group of the data group has.
  Opened file(FileOf(kThreeGroups, Records(kThreeGroups), kStorages[0].data));
  ASSERT_NE(file.group, nullptr);
  const uint64_t ids[] = {0, 4, 0x0101};
  for (const uint64_t id : ids) {
    SCOPED_TRACE(id);
    EXPECT_THROW(RecordCursor(file.reader, *file.group, id),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace mdf

// Repair of files whose writer stopped before it finished them: the record
// count runs over the whole data of a data group whatever its layout (DT,
// DZ, DL and HL lists), and sets the counts; the last DT block ends at the
// end of the file (or keeps its stored length before a block behind it),
// and then behind its last whole record before the zero bytes that end
// it; only a DT block last in the data is repaired. The data groups are
// laid out byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_image.h"
#include "idblock.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dt4block.h"
#include "data_group_fixture.h"

namespace mdf::detail {
namespace {

// Group 1: 2 data bytes, stale count 1; group 2: variable-length values,
// stale count 1 and size 1000.
const std::vector<GroupSpec> kGroups = {{1, 1, 0, 2, 0}, {2, 1, 1, 0, 0}};
// Three records of group 1, two values (3 and 0 bytes) of group 2.
const std::string kRecords = Le(1, 1) + "ab" + Le(2, 1) + Value("xyz") +
                             Le(1, 1) + "cd" + Le(2, 1) + Value("") + Le(1, 1) +
                             "ef";

std::vector<uint64_t> CycleCounts(const Dg4Block& group) {
  std::vector<uint64_t> counts;
  for (const auto& member : group.Cg4List()) {
    counts.push_back(member->NofSamples());
  }
  return counts;
}

TEST(FinalizeTest, RecountCoversEveryDataLayout) {
  struct Layout {
    const char* name;
    int64_t (*add)(FileImage&);
  };
  const Layout layouts[] = {
      {"one DT block",
       [](FileImage& image) { return image.Add(DataImage("##DT", kRecords)); }},
      {"one DZ block",
       [](FileImage& image) { return image.Add(DzOf(kRecords)); }},
      {"a DL of a DT and a DZ block, split inside a record",
       [](FileImage& image) {
         const int64_t first =
             image.Add(DataImage("##DT", kRecords.substr(0, 5)));
         const int64_t second = image.Add(DzOf(kRecords.substr(5)));
         return image.Add(DlImage({first, second}, {0, 5}));
       }},
      {"an HL over a DL of two DZ blocks",
       [](FileImage& image) {
         const int64_t first = image.Add(DzOf(kRecords.substr(0, 9)));
         const int64_t second = image.Add(DzOf(kRecords.substr(9)));
         const int64_t list = image.Add(DlImage({first, second}, {0, 9}));
         BlockBuilder hl;
         hl.Header4("##HL", 40, {list}).U16(0).U8(0).Zeros(5);
         return image.Add(hl);
       }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    FileImage image;
    const int64_t data = layout.add(image);
    const int64_t dg = AddDataGroup(image, 1, kGroups, data);
    std::stringbuf buffer(image.Str(), kInOut);
    auto group = ReadDataGroup(buffer, dg);
    group->Cg4List()[1]->VlsdSize(1000);
    LogLines log;
    ASSERT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true))
        << ::testing::PrintToString(log.lines);
    // The counts are those of the data, not added to the stale ones.
    EXPECT_EQ(CycleCounts(*group), (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(group->Cg4List()[1]->VlsdSize(),
              7U + 4U);  // length fields included

    Recorder recorder(*group);
    EXPECT_TRUE(group->ReadData(buffer));
    EXPECT_EQ(recorder.samples, (std::vector<Sample>{{0, 1, "ab"},
                                                     {0, 2, "xyz"},
                                                     {1, 1, "cd"},
                                                     {1, 2, ""},
                                                     {2, 1, "ef"}}));
  }
}

TEST(FinalizeTest, LastDtBlockEndsAtItsLastWholeRecordBeforeZeroBytes) {
  struct Case {
    const char* name;
    uint64_t claimed;     // the data size the DT block's length gives
    std::string data;     // the bytes behind the block's header
    bool block_behind;    // the data group follows the DT block
    uint64_t size;        // the data size after the repair
    const char* message;  // the repair's warning or failure; empty: none
    size_t records = 2;   // the records read after the repair
    bool repaired = true;
    uint8_t id_size = 1;
    std::vector<GroupSpec> groups = kGroups;
  };
  const std::string whole =
      Le(1, 1) + "ab" + Le(2, 1) + Value("xyz");  // 11 bytes
  const std::string zeros(64, '\0');
  const Case cases[] = {
      {"header only, records to the end of the file", 0,
       whole + Le(1, 1) + "ab", false, 14, "", 3},
      {"a cut record at the end of the file", 0,
       whole + Le(2, 1) + Le(9, 4) + "abc", false, 11,
       "The last DT block ends inside a record: 8 bytes dropped."},
      {"a record id alone at the end of the file", 0,
       whole + Le(1, 1) + "ab" + Le(1, 1), false, 14,
       "The last DT block ends inside a record: 1 bytes dropped.", 3},
      // Zero bytes behind the records: a record id of 0 names no group.
      {"zero bytes to the end of the file", 0, whole + zeros, false, 11,
       "The last DT block ends in zero bytes that hold no record: 64 bytes "
       "dropped."},
      {"a cut record, then fewer zero bytes than it lacks", 0,
       whole + Le(2, 1) + Le(9, 4) + "abc" + std::string(3, '\0'), false, 11,
       "The last DT block ends inside a record: 11 bytes dropped."},
      {"a record whose last bytes are zero, then zero bytes", 0,
       whole + Le(1, 1) + "a" + std::string(1, '\0') + zeros, false, 14,
       "The last DT block ends in zero bytes that hold no record: 64 bytes "
       "dropped.",
       3},
      {"only zero bytes", 0, zeros, false, 0,
       "The last DT block ends in zero bytes that hold no record: 64 bytes "
       "dropped.",
       0},
      // One group: a record id of 0 names it, and the zero bytes are
      // records of it; those in the middle are kept, those at the end not.
      {"records of zero bytes between records and at the end",
       0,
       Le(0, 1) + "ab" + std::string(3, '\0') + Le(7, 1) + "cd" +
           std::string(7, '\0'),
       false,
       9,
       "The last DT block ends in zero bytes that hold no record: 7 bytes "
       "dropped.",
       3,
       true,
       1,
       {{0, 0, 0, 2, 0}}},
      {"a block behind: the stored length and zero padding reach it", 11,
       whole + std::string(5, '\0'), true, 11, ""},
      {"a block behind: a record between the stored length and it", 11,
       whole + Le(1, 1) + "ab", true, 11,
       "The last DT block cannot reach its data: the block at ", 2, false},
      {"a block behind: a length that runs into it", 100,
       whole + Le(2, 1) + Le(200, 4), true, 100,
       "The last DT block cannot reach its data: the block at ", 2, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FileImage image;
    BlockBuilder dt;
    dt.Header4("##DT", 24 + test.claimed, {}).Raw(test.data);
    int64_t dg = 0;
    int64_t next = 0;
    std::string bytes;
    if (test.block_behind) {
      const int64_t at = image.Add(dt);
      dg = AddDataGroup(image, test.id_size, test.groups, at);
      next = dg;
      bytes = image.Str();
    } else {
      dg = AddDataGroup(image, test.id_size, test.groups);
      image.SetLink(dg, 2, image.Add(dt));
      bytes = image.Str();
    }
    // The file is unfinished with the last DT block's length unknown, as
    // only such a file may hold a length that runs into the next block.
    test::file_image::IdSpec unfinished;
    unfinished.file_id = "UnFinMF ";
    unfinished.standard_flags = 0x04;
    bytes.replace(0, 64, test::file_image::IdImage(unfinished).Str());
    std::stringbuf buffer(bytes, kInOut);
    IdBlock id;
    SeekTo(buffer, 0);
    id.Read(buffer);
    auto group = std::make_unique<Dg4Block>();
    group->SetParent(&id);
    SeekTo(buffer, dg);
    group->Read(buffer);
    group->ReadCgList(buffer);
    LogLines log;
    EXPECT_EQ(group->FinalizeDtBlocks(buffer, next), test.repaired)
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(group->DataSize(), test.size);
    const std::string message = test.message;
    EXPECT_EQ(log.Holds("bytes dropped") || log.Holds("cannot reach"),
              !message.empty())
        << ::testing::PrintToString(log.lines);
    if (!message.empty()) {
      EXPECT_TRUE(log.Holds(message)) << ::testing::PrintToString(log.lines);
    }
    if (!test.repaired) {
      continue;
    }
    // As a logger leaves it: no count set.
    for (const auto& member : group->Cg4List()) {
      member->NofSamples(0);
    }
    EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, false));
    Recorder recorder(*group);
    EXPECT_TRUE(group->ReadData(buffer));
    EXPECT_EQ(recorder.samples.size(), test.records);
  }
}

TEST(FinalizeTest, OnlyADtBlockLastInTheDataIsRepaired) {
  struct Case {
    const char* name;
    int64_t (*add)(FileImage&);
    bool repaired;
  };
  const Case cases[] = {
      {"a DZ block", [](FileImage& image) { return image.Add(DzOf(kRecords)); },
       false},
      {"a DL ending with a DZ block",
       [](FileImage& image) {
         const int64_t first =
             image.Add(DataImage("##DT", kRecords.substr(0, 5)));
         const int64_t second = image.Add(DzOf(kRecords.substr(5)));
         return image.Add(DlImage({first, second}, {0, 5}));
       },
       false},
      {"a DL without entries",
       [](FileImage& image) { return image.Add(DlImage({}, {})); }, false},
      {"a DL ending with a DT block",
       [](FileImage& image) {
         const int64_t first = image.Add(DzOf(kRecords.substr(0, 5)));
         const int64_t second =
             image.Add(DataImage("##DT", kRecords.substr(5)));
         return image.Add(DlImage({first, second}, {0, 5}));
       },
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FileImage image;
    const int64_t data = test.add(image);
    const int64_t dg = AddDataGroup(image, 1, kGroups, data);
    std::stringbuf buffer(image.Str(), kInOut);
    auto group = ReadDataGroup(buffer, dg);
    LogLines log;
    EXPECT_EQ(group->FinalizeDtBlocks(buffer, data), test.repaired);
    EXPECT_EQ(log.Holds("Last data block is not a DT block."), !test.repaired)
        << ::testing::PrintToString(log.lines);
  }
}

}  // namespace
}  // namespace mdf::detail

namespace mdf::detail {
namespace {

// The last DT block of an unfinished file may state a length beyond the
// file, but its header and links must still lie inside it: a stated link
// count is never taken as the size of the link list.
TEST(FinalizeTest, UnfinishedLastDtBlockKeepsItsLinksInsideTheFile) {
  FileImage image;
  BlockBuilder dt;
  dt.Header4("##DT", uint64_t{1} << 40, {}).Raw("ab");
  const int64_t at = image.Add(dt);
  std::string bytes = image.Str();
  // The link count (at 16 in the header) states 2^36 links.
  for (size_t b = 0; b < 8; b++) {
    bytes[static_cast<size_t>(at) + 16 + b] =
        static_cast<char>(((uint64_t{1} << 36) >> (8 * b)) & 0xFF);
  }
  test::file_image::IdSpec unfinished;
  unfinished.file_id = "UnFinMF ";
  unfinished.standard_flags = 0x04;
  bytes.replace(0, 64, test::file_image::IdImage(unfinished).Str());
  std::stringbuf buffer(bytes, kInOut);
  IdBlock id;
  SeekTo(buffer, 0);
  id.Read(buffer);
  Dt4Block block;
  block.SetParent(&id);
  SeekTo(buffer, at);
  try {
    block.Read(buffer);
    ADD_FAILURE() << "the block was read";
  } catch (const std::ios_base::failure& error) {
    EXPECT_NE(std::string(error.what()).find("Block links exceed"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace mdf::detail

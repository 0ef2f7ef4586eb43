// Data that are not all there, or not data: a data group's data link must
// lead to data, a whole read must find every record its channel groups
// declare, records of several groups need record ids, and no byte of a
// data block may belong to another data block or to any other block. Each
// case is a data group laid out byte by byte.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data_group_fixture.h"

namespace mdf::detail {
namespace {

/// Overwrites the 8 bytes at `at` with `value`, little-endian.
void SetU64(std::string& bytes, int64_t at, uint64_t value) {
  bytes.replace(static_cast<size_t>(at), 8, Le(value, 8));
}

/// ReadData over the data group at `dg` in `bytes`: false also when the
/// block tree cannot be read.
bool ReadsWhole(const std::string& bytes, int64_t dg, LogLines& log) {
  std::stringbuf buffer(bytes, kInOut);
  try {
    auto group = ReadDataGroup(buffer, dg);
    Recorder recorder(*group);
    return group->ReadData(buffer);
  } catch (const std::exception& error) {
    log.lines.push_back(error.what());
    return false;
  }
}

// Three records of 2 bytes of one group without record ids.
const std::string kThreeRecords = "aabbcc";

TEST(DataIntegrityTest, ADataLinkMustLeadToADataBlockOrList) {
  struct Case {
    const char* name;
    // The data link, given the image and the positions of the data group
    // and of its channel group.
    std::function<int64_t(FileImage&, int64_t dg, int64_t cg)> link;
  };
  const Case cases[] = {
      {"the header",
       [](FileImage& image, int64_t, int64_t) {
         BlockBuilder hd;
         hd.Header4("##HD", 24 + 6 * 8 + 32, std::vector<int64_t>(6, 0))
             .Zeros(32);
         return image.Add(hd);
       }},
      {"the data group itself",
       [](FileImage&, int64_t dg, int64_t) { return dg; }},
      {"its channel group", [](FileImage&, int64_t, int64_t cg) { return cg; }},
      {"the middle of a block",
       [](FileImage&, int64_t, int64_t cg) { return cg + 8; }},
      {"signal data",
       [](FileImage& image, int64_t, int64_t) {
         return image.Add(DataImage("##SD", Le(6, 4) + kThreeRecords));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileImage image;
    const int64_t dg = AddDataGroup(image, 0, {{0, 3, 0, 2, 0}});
    image.Add(DataImage("##DT", kThreeRecords));  // data nobody links
    const int64_t cg = dg + 64;
    image.SetLink(dg, 2, c.link(image, dg, cg));
    std::stringbuf buffer(image.Str(), kInOut);
    EXPECT_ANY_THROW(ReadDataGroup(buffer, dg));
  }
}

TEST(DataIntegrityTest, AWholeReadFindsEveryRecordTheGroupsDeclare) {
  struct Case {
    const char* name;
    uint8_t record_id_size;
    std::vector<GroupSpec> groups;
    // The data link, 0 for none.
    std::function<int64_t(FileImage&)> data;
    bool whole;
    const char* failure;  // a text of the failure
  };
  const std::string two_groups =
      Le(1, 1) + "aa" + Le(2, 1) + "x" + Le(1, 1) + "bb" + Le(2, 1) + "y";
  const Case cases[] = {
      {"as many records as declared",
       0,
       {{0, 3, 0, 2, 0}},
       [](FileImage& image) {
         return image.Add(DataImage("##DT", kThreeRecords));
       },
       true,
       ""},
      {"fewer declared: the rest is read, not handed on",
       0,
       {{0, 2, 0, 2, 0}},
       [](FileImage& image) {
         return image.Add(DataImage("##DT", kThreeRecords));
       },
       true,
       ""},
      {"one record short",
       0,
       {{0, 4, 0, 2, 0}},
       [](FileImage& image) {
         return image.Add(DataImage("##DT", kThreeRecords));
       },
       false,
       "The data hold 3 records of the channel group of record ID 0, its cycle "
       "count is 4."},
      {"one group of two short",
       1,
       {{1, 2, 0, 2, 0}, {2, 3, 0, 1, 0}},
       [&](FileImage& image) {
         return image.Add(DataImage("##DT", two_groups));
       },
       false,
       "The data hold 2 records of the channel group of record ID 2, its cycle "
       "count is 3."},
      {"no data link",
       0,
       {{0, 3, 0, 2, 0}},
       [](FileImage&) { return int64_t{0}; },
       false,
       "The data group has no data"},
      {"a DL without entries",
       0,
       {{0, 3, 0, 2, 0}},
       [](FileImage& image) { return image.Add(DlImage({}, {})); },
       false,
       "The data hold 0 records"},
      {"a DZ whose original length is 0",
       0,
       {{0, 3, 0, 2, 0}},
       [](FileImage& image) {
         DzFields dz;
         dz.orig_length = 0;
         dz.compressed = "\x78\x9c\x03\x00\x00\x00\x00\x01";
         return image.Add(DzImage(dz));
       },
       false,
       "The data hold 0 records"},
      {"an HL whose list link is cut",
       0,
       {{0, 3, 0, 2, 0}},
       [](FileImage& image) {
         image.Add(DlImage({image.Add(DzOf(kThreeRecords))}, {0}));
         return image.Add(HlImage(0));
       },
       false,
       "The data hold 0 records"},
      {"data without a channel group",
       0,
       {},
       [](FileImage& image) {
         return image.Add(DataImage("##DT", kThreeRecords));
       },
       false,
       "no channel group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileImage image;
    const int64_t dg = AddDataGroup(image, c.record_id_size, c.groups);
    image.SetLink(dg, 2, c.data(image));
    LogLines log;
    EXPECT_EQ(ReadsWhole(image.Str(), dg, log), c.whole);
    if (!c.whole) {
      EXPECT_TRUE(log.Holds(c.failure)) << ::testing::PrintToString(log.lines);
    }
  }
}

TEST(DataIntegrityTest, SeveralGroupsNeedRecordIds) {
  // Without record ids every record would pass for the first group's.
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", kThreeRecords));
  const int64_t dg =
      AddDataGroup(image, 0, {{1, 3, 0, 2, 0}, {2, 0, 0, 2, 0}}, dt);
  LogLines log;
  EXPECT_FALSE(ReadsWhole(image.Str(), dg, log));
  EXPECT_TRUE(log.Holds("2 channel groups but no record IDs"))
      << ::testing::PrintToString(log.lines);
}

TEST(DataIntegrityTest, NoByteOfADataBlockBelongsToAnotherBlock) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed blocks 24 bytes apart, each to the end"
                        : "a block whose length runs over the channel group");
    FileImage image;
    const int64_t dg = AddDataGroup(image, 0, {});
    int64_t first = 0;
    if (listed) {
      // The channel group and the list first; the second block's header is
      // the first block's first data bytes.
      image.SetLink(dg, 1, image.Add(mdf::test::CgImage({0, 3, 0, 2, 0})));
      const int64_t list = image.Add(DlImage({0, 0}, {0, 0}));
      first = image.Add(DataImage(
          "##DT", "##DT" + Le(0, 4) + Le(0, 8) + Le(0, 8) + kThreeRecords));
      image.SetLink(list, 1, first);
      image.SetLink(list, 2, first + 24);
      image.SetLink(dg, 2, list);
    } else {
      first = image.Add(DataImage("##DT", kThreeRecords));
      image.SetLink(dg, 2, first);
      image.SetLink(dg, 1, image.Add(mdf::test::CgImage({0, 3, 0, 2, 0})));
    }
    std::string bytes = image.Str();
    SetU64(bytes, first + 8, bytes.size() - static_cast<size_t>(first));
    if (listed) {
      SetU64(bytes, first + 24 + 8,
             bytes.size() - static_cast<size_t>(first) - 24);
    }
    LogLines log;
    EXPECT_FALSE(ReadsWhole(bytes, dg, log));
    EXPECT_TRUE(log.Holds("lies inside the data block") ||
                log.Holds("overlaps the data block"))
        << ::testing::PrintToString(log.lines);
  }
}

}  // namespace
}  // namespace mdf::detail

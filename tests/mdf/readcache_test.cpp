// Record reader: the byte stream over plain, zipped and listed blocks
// (chunk and block borders, skips, the end of the data and the end of the
// file), signal data and variable-length group values with their offset
// filter, and the window filter.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datablock.h"
#include "mdf4/dt4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/readcache.h"
#include "record_image.h"

using mdf::test::AddDataGroup;
using mdf::test::DataImage;
using mdf::test::DzOf;
using mdf::test::FileImage;
using mdf::test::GroupSpec;
using mdf::test::kInOut;
using mdf::test::Le;
using mdf::test::ReadDataGroup;
using mdf::test::Recorder;
using mdf::test::Value;

namespace mdf::detail {
namespace {

/// A list that owns the blocks at `links`, as a data group or a channel
/// owns the blocks of its data link.
class Owner : public DataListBlock {
 public:
  // Sets the fields ReadBlockList reads, then loads the blocks at those file positions into the
  // list. Read reports 0 bytes because the owner is built in place, not read from the buffer.
  Owner(std::streambuf& buffer, const std::vector<int64_t>& links) {
    block_type_ = "##OW";
    link_list_ = links;
    link_count_ = links.size();
    ReadBlockList(buffer, 0, static_cast<uint32_t>(links.size()));
  }
  size_t Read(std::streambuf& /*buffer*/) override { return 0; }
};

/// `count` bytes that do not repeat within 251 bytes.
std::string Pattern(size_t count) {
  // Because the pattern repeats only every 251 bytes, a read that lands at the wrong position by
  // fewer than 251 bytes returns different bytes and fails the comparison.
  std::string bytes(count, '\0');
  for (size_t index = 0; index < count; ++index) {
    bytes[index] = static_cast<char>(index % 251);
  }
  return bytes;
}

// GetArray fills the whole vector. Returning a string lets the result be compared with substr.
std::string Take(ReadCache& cache, size_t count) {
  std::vector<uint8_t> bytes(count);
  cache.GetArray(bytes);
  return {bytes.begin(), bytes.end()};
}

TEST(ReadCacheTest, StreamOverChunksAndBlockKinds) {
  // Larger than several 64 KiB chunks, so reads and skips cross chunk
  // borders inside one block.
  const std::string data = Pattern(200'000);
  struct Kind {
    std::string name;
    mdf::test::BlockBuilder block;
  };
  // Plain and compressed blocks hold the same 200,000 bytes, so every kind must stream
  // identically.
  const std::vector<Kind> kinds = {
      {"DT", DataImage("##DT", data)},
      {"DZ zip type 0", DzOf(data)},
      {"DZ zip type 1", DzOf(data, 7)},
  };
  for (const auto& kind : kinds) {
    FileImage image;
    const int64_t block = image.Add(kind.block);
    std::stringbuf buffer(image.Str(), kInOut);
    const Owner owner(buffer, {block});
    ReadCache cache(&owner, buffer);
    EXPECT_EQ(cache.TotalSize(), data.size()) << kind.name;
    EXPECT_EQ(Take(cache, 10), data.substr(0, 10)) << kind.name;
    // After the 10 bytes read, this skip ends at 65,540. The byte there is read next, then 70,000
    // bytes ending at 135,541.
    cache.Skip(65'530);  // to 65,540
    uint8_t byte = 0;
    ASSERT_TRUE(cache.GetByte(byte)) << kind.name;
    EXPECT_EQ(byte, static_cast<uint8_t>(data[65'540])) << kind.name;
    EXPECT_EQ(Take(cache, 70'000), data.substr(65'541, 70'000)) << kind.name;
    cache.Skip(64'000);  // to 199,541
    EXPECT_TRUE(cache.NextBlock()) << kind.name;
    // After the skip and NextBlock, the reader expects 199,542 bytes consumed, which leaves
    // exactly 458 bytes up to 200,000.
    EXPECT_EQ(cache.BytesConsumed(), 199'542U) << kind.name;
    EXPECT_EQ(Take(cache, 458), data.substr(199'542)) << kind.name;
    // At the end of the data, reads and NextBlock return false without marking a failure, but Skip
    // throws.
    EXPECT_FALSE(cache.GetByte(byte)) << kind.name;
    EXPECT_FALSE(cache.NextBlock()) << kind.name;
    EXPECT_FALSE(cache.Failed()) << kind.name;
    EXPECT_THROW(cache.Skip(1), std::runtime_error) << kind.name;
  }
}

TEST(ReadCacheTest, StreamOverListedBlocks) {
  // Blocks of every kind one after the other; reads cross each border.
  FileImage image;
  // 3+4+6+0+3 gives 16 bytes. "cde" crosses the first border, the skip crosses into the third
  // block, and "ijklmn" passes the empty block.
  const int64_t a = image.Add(DataImage("##DT", "abc"));
  const int64_t b = image.Add(DzOf("defg"));
  const int64_t c = image.Add(DzOf("hijklm", 4));
  const int64_t d = image.Add(DataImage("##DT", ""));
  const int64_t e = image.Add(DataImage("##DT", "nop"));
  std::stringbuf buffer(image.Str(), kInOut);
  const Owner owner(buffer, {a, b, c, d, e});
  ReadCache cache(&owner, buffer);
  EXPECT_EQ(cache.TotalSize(), 16U);
  EXPECT_EQ(Take(cache, 2), "ab");
  EXPECT_EQ(Take(cache, 3), "cde");
  cache.Skip(3);  // "fgh"
  EXPECT_EQ(Take(cache, 6), "ijklmn");
  EXPECT_EQ(cache.Remaining(), 2U);
  std::vector<uint8_t> three(3);
  // A request longer than the 2 remaining bytes throws, but it consumes nothing and does not mark
  // the reader failed, so "op" can still be read.
  EXPECT_THROW(cache.GetArray(three), std::runtime_error);
  EXPECT_EQ(Take(cache, 2), "op");
  EXPECT_FALSE(cache.Failed());
}

// The owner learns the block size from the whole file, while the cache reads a copy cut 24 header
// bytes plus 5 data bytes after the block's start.
TEST(ReadCacheTest, FileThatEndsInsideABlock) {
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", "abcdefgh"));
  std::stringbuf whole(image.Str(), kInOut);
  const Owner owner(whole, {dt});
  // The block's header promises 8 bytes; the file holds 5 of them.
  std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(dt) + 24 + 5),
                     kInOut);
  ReadCache cache(&owner, cut);
  EXPECT_EQ(Take(cache, 5), "abcde");
  uint8_t byte = 0;
  EXPECT_FALSE(cache.GetByte(byte));
  EXPECT_TRUE(cache.Failed());
  EXPECT_NE(cache.Error().find("End of file detected."), std::string::npos);
  // A failed reader stays failed.
  EXPECT_FALSE(cache.NextBlock());
}

// The owner is not a data group, so a record id read throws. Record and variable-length parsing
// return false without a failure.
TEST(ReadCacheTest, RecordIdsNeedADataGroup) {
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", "ab"));
  std::stringbuf buffer(image.Str(), kInOut);
  const Owner owner(buffer, {dt});
  ReadCache cache(&owner, buffer);
  EXPECT_THROW(cache.GetRecordId(), std::runtime_error);
  EXPECT_FALSE(cache.ParseRecord());
  EXPECT_FALSE(cache.ParseVlsdCgData());
  EXPECT_FALSE(cache.Failed());
}

// ---- Variable-length values -------------------------------------------------

using Values = std::map<uint64_t, std::string>;

// Each value has a 4-byte length in front, which puts them at offsets 0, 7 (0+4+3) and 16 (7+4+5).
// The cut at 10 lands inside "hello". The filter {5, 99} matches no value start, so nothing is
// delivered. true_answers is an upper bound on calls that return true.
TEST(ReadCacheTest, SignalDataWithOffsetFilter) {
  struct Case {
    std::vector<uint64_t> wanted;
    Values values;
    size_t true_answers;
  };
  // Values at offsets 0 (3 bytes), 7 (5 bytes) and 16 (empty), the second
  // split over two blocks.
  const std::string data = Value("abc") + Value("hello") + Value("");
  const std::vector<Case> cases = {
      {{}, {{0, "abc"}, {7, "hello"}, {16, ""}}, 3},
      {{7}, {{7, "hello"}}, 1},
      {{0, 16}, {{0, "abc"}, {16, ""}}, 2},
      {{5, 99}, {}, 1},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t first = image.Add(DataImage("##SD", data.substr(0, 10)));
    const int64_t second = image.Add(DzOf(data.substr(10), 0, "SD"));
    std::stringbuf buffer(image.Str(), kInOut);
    const Owner owner(buffer, {first, second});
    ReadCache cache(&owner, buffer);
    cache.SetOffsetFilter(test.wanted);
    Values got;
    cache.SetCallback(
        [&got](uint64_t offset, const std::vector<uint8_t>& value) {
          // Each offset may be delivered only once.
          EXPECT_EQ(got.count(offset), 0U);
          got[offset] = std::string(value.begin(), value.end());
        });
    size_t answers = 0;
    while (cache.ParseSignalData()) {
      ++answers;
      // The cap of 10 stops the loop if parsing never ends.
      ASSERT_LT(answers, 10U);
    }
    EXPECT_EQ(got, test.values);
    EXPECT_LE(answers, test.true_answers);
    EXPECT_FALSE(cache.Failed());
  }
}

// "ab" takes offsets 0 to 5, then a length of 0xFFFFFFF0 claims far more than the 3 bytes left. So
// the second call fails, and only "ab" reaches the callback.
TEST(ReadCacheTest, SignalDataLongerThanTheData) {
  FileImage image;
  const int64_t sd =
      image.Add(DataImage("##SD", Value("ab") + Le(0xFFFFFFF0, 4) + "xyz"));
  std::stringbuf buffer(image.Str(), kInOut);
  const Owner owner(buffer, {sd});
  ReadCache cache(&owner, buffer);
  Values got;
  cache.SetCallback([&got](uint64_t offset, const std::vector<uint8_t>& value) {
    got[offset] = std::string(value.begin(), value.end());
  });
  EXPECT_TRUE(cache.ParseSignalData());
  EXPECT_FALSE(cache.ParseSignalData());
  EXPECT_TRUE(cache.Failed());
  EXPECT_EQ(got, (Values{{0, "ab"}}));
}

// Each record starts with a one-byte id, and group 1 holds two fixed bytes. Group 3's values sit
// at offsets 0 ("a") and 5 (4+1, "bcd"), since group 2's values do not advance them.
TEST(ReadCacheTest, VariableLengthGroupValuesMoveOnlyTheirOffset) {
  // Two variable-length groups (2 and 3) and a fixed one (1); only group
  // 3's values count for the offsets.
  const std::string records = Le(2, 1) + Value("zzzz") + Le(3, 1) + Value("a") +
                              Le(1, 1) + "xy" + Le(2, 1) + Value("q") +
                              Le(3, 1) + Value("bcd");
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", records));
  const int64_t dg = AddDataGroup(
      image, 1, {{1, 9, 0, 2, 0}, {2, 9, 1, 0, 0}, {3, 9, 1, 0, 0}}, dt);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  group->BuildObserverMap();
  for (const auto& wanted :
       {std::vector<uint64_t>{}, std::vector<uint64_t>{5}}) {
    // A fresh cache for each filter, because reading consumes the stream.
    ReadCache cache(group.get(), buffer);
    cache.SetRecordId(3);
    cache.SetOffsetFilter(wanted);
    Values got;
    cache.SetCallback(
        [&got](uint64_t offset, const std::vector<uint8_t>& value) {
          got[offset] = std::string(value.begin(), value.end());
        });
    // Parses until the data ends, with the callback collecting the values.
    while (cache.ParseVlsdCgData()) {
    }
    EXPECT_FALSE(cache.Failed());
    EXPECT_EQ(got, wanted.empty() ? (Values{{0, "a"}, {5, "bcd"}})
                                  : (Values{{5, "bcd"}}));
  }
}

// ---- Window filter
// ------------------------------------------------------------

TEST(ReadCacheTest, PartialReadFilterEntries) {
  // The tests' comments read each group's second field as its sample count: 5, 1, 0 and 9. The
  // window runs from 2 to 4.
  FileImage image;
  const int64_t dg = AddDataGroup(
      image, 1,
      {{1, 5, 0, 1, 0}, {2, 1, 0, 1, 0}, {3, 0, 1, 0, 0}, {4, 9, 0, 1, 0}});
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  {
    // Nobody observes: nothing is wanted.
    PartialReadFilter filter(*group, 2, 4);
    EXPECT_TRUE(filter.IsDone());
  }
  // Recorder is subclassed only to observe ids 1 to 3. The filter is built after it so it sees
  // those observers.
  class Some : public Recorder {
   public:
    explicit Some(IDataGroup& data_group) : Recorder(data_group) {
      record_ids_ = {1, 2, 3};
    }
  } recorder(*group);
  PartialReadFilter filter(*group, 2, 4);
  EXPECT_TRUE(filter.IsWanted(1));   // 5 samples reach the window
  EXPECT_FALSE(filter.IsWanted(2));  // 1 sample does not
  EXPECT_TRUE(filter.IsWanted(3));   // variable-length: counts do not matter
  EXPECT_FALSE(filter.IsWanted(4));  // not observed
  EXPECT_FALSE(filter.IsWanted(7));
  // An unknown id has no entry. Id 4 has one, pointing at the fourth channel group, even though it
  // is not wanted.
  EXPECT_EQ(filter.FindEntry(7), nullptr);
  ASSERT_NE(filter.FindEntry(4), nullptr);
  EXPECT_EQ(filter.FindEntry(4)->channel_group, group->ChannelGroups()[3]);
  EXPECT_FALSE(filter.IsDone());
  // The filter is done once the two wanted entries, 1 and 3, are cleared.
  filter.FindEntry(1)->wanted = false;
  filter.FindEntry(3)->wanted = false;
  EXPECT_TRUE(filter.IsDone());
}

}  // namespace
}  // namespace mdf::detail

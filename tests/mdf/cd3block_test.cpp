// MDF 3 channel dependency block ("CD"): the fields each dependency type
// reads in both byte orders, counts the size word does not cover, and the
// refused writer.
#include "mdf3/cd3block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;

namespace mdf::detail {
namespace {

// Filler bytes placed before each block, so the block sits at offset 8 rather than 0. FilePosition
// must then report 8, and the stream must end exactly `bytes` past it.
constexpr size_t kPrefix = 8;

// Every case is read in both byte orders. The size word covers exactly the fields the type reads,
// and foreign bytes follow, so an overrun shows in the stream position.
TEST(Cd3BlockTest, ReadsTheFieldsOfEachDependencyType) {
  struct Case {
    uint16_t type;
    uint16_t count;
    size_t triples;  // dependencies expected
    std::vector<uint16_t> dimensions;
  };
  // Types 0, 3 and 256 read no triples even when the count is 5 or 2. Types 1 and 2 read as many
  // triples as the count. Type 257 with count 0 still reads its one dimension size.
  const Case cases[] = {
      // No dependency and the reserved types read their two words only,
      // whatever the count says.
      {0, 5, 0, {}},
      {3, 2, 0, {}},
      {256, 2, 0, {}},
      {1, 2, 2, {}},
      {2, 3, 3, {}},
      // 256 + N: the dependencies, then N dimension sizes.
      {258, 4, 4, {3, 4}},
      {257, 0, 0, {7}},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      // The 8 is the four-byte header plus the type and count words. For type 258 with 4 triples
      // and 2 dimension sizes this gives 8 + 48 + 4 = 60.
      const size_t bytes = 8 + 12 * test.triples + 2 * test.dimensions.size();
      BlockBuilder image(big);
      image.Raw(std::string(kPrefix, 'p'))
          .Header3("CD", static_cast<uint16_t>(bytes), {})
          .U16(test.type)
          .U16(test.count);
      std::vector<Cd3Dependency> expected;
      for (uint32_t index = 0; index < test.triples; ++index) {
        // Each field and each triple gets its own value range, so a swapped field or a wrong byte
        // order shows up as a mismatch.
        expected.push_back(
            {0x1000 + index, 0x20000 + index, 0x3000000 + index});
        image.U32(expected.back().data_group)
            .U32(expected.back().channel_group)
            .U32(expected.back().channel);
      }
      for (const uint16_t size : test.dimensions) {
        image.U16(size);
      }
      // Bytes after the block that Read must leave alone; the position check after Read catches
      // any that were consumed.
      image.Raw("NEXT-BLOCK-BYTES");
      std::stringbuf buffer(image.Str(), kInOut);
      SeekTo(buffer, kPrefix);
      Cd3Block cd;
      // Read decodes with this order, so it must match the order the builder wrote: 1 for
      // big-endian, 0 for little-endian.
      cd.ByteOrder(big ? 1 : 0);
      EXPECT_EQ(cd.Read(buffer), bytes) << test.type << " big " << big;
      EXPECT_EQ(StreamPosition(buffer), static_cast<int64_t>(kPrefix + bytes));
      EXPECT_EQ(cd.FilePosition(), static_cast<int64_t>(kPrefix));
      EXPECT_EQ(cd.DependencyType(), test.type);
      EXPECT_EQ(cd.NofDependencies(), test.count);
      ASSERT_EQ(cd.Dependencies().size(), test.triples) << test.type;
      for (size_t index = 0; index < test.triples; ++index) {
        EXPECT_EQ(cd.Dependencies()[index].data_group,
                  expected[index].data_group);
        EXPECT_EQ(cd.Dependencies()[index].channel_group,
                  expected[index].channel_group);
        EXPECT_EQ(cd.Dependencies()[index].channel, expected[index].channel);
      }
      EXPECT_EQ(cd.DimensionSizes(), test.dimensions) << test.type;
    }
  }
}

// Each image has 64 zero bytes behind the two words, so a reader that trusted the count over the
// size word would still find bytes. The failure must come from the size check, with nothing kept.
TEST(Cd3BlockTest, CountsBeyondTheSizeWordFailBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    std::string image;
  };
  const auto block = [](uint16_t size, uint16_t type, uint16_t count) {
    return BlockBuilder()
        .Raw(std::string(kPrefix, 'p'))
        .Header3("CD", size, {})
        .U16(type)
        .U16(count)
        .Zeros(64);
  };
  // Size 32 holds 8 + 2 triples, so 3 need 44. Size 59 with type 258 and count 4 holds 56 bytes
  // plus one dimension word, not two. Type 0xFFFF asks for 65,279 sizes. Size 6 is below the 8
  // bytes of header and words. Size 200 passes the 80-byte image.
  const Case cases[] = {
      {"65,535 dependencies in a short block", block(60, 1, 0xFFFF).Str()},
      {"one dependency more than the size holds", block(32, 2, 3).Str()},
      {"dimension sizes beyond the size word", block(59, 258, 4).Str()},
      {"65,279 dimensions", block(72, 0xFFFF, 0).Str()},
      {"size word below the two words", block(6, 0, 0).Str()},
      {"size past the end of the file", block(200, 1, 1).Str()},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(test.image, kInOut);
    SeekTo(buffer, kPrefix);
    Cd3Block cd;
    EXPECT_THROW(cd.Read(buffer), std::ios_base::failure) << test.name;
    // A failed read leaves the dependency list empty.
    EXPECT_TRUE(cd.Dependencies().empty()) << test.name;
  }
}

// A block made in memory refuses to be written, and the stream stays byte-for-byte as it was.
TEST(Cd3BlockTest, IsNeverWritten) {
  std::stringbuf buffer(std::string(kPrefix, 'p'), kInOut);
  Cd3Block created;
  EXPECT_THROW(created.Write(buffer), std::runtime_error);
  EXPECT_EQ(buffer.str(), std::string(kPrefix, 'p'));

  // A block read from the file stays as it is there.
  const std::string image = BlockBuilder()
                                .Raw(std::string(kPrefix, 'p'))
                                .Header3("CD", 8, {})
                                .U16(0)
                                .U16(0)
                                .Str();
  std::stringbuf file(image, kInOut);
  SeekTo(file, kPrefix);
  Cd3Block read;
  read.Read(file);
  // A block that was read answers its 8-byte size on Write; comparing the whole file shows no byte
  // changed.
  EXPECT_EQ(read.Write(file), 8u);
  EXPECT_EQ(file.str(), image);
}

}  // namespace
}  // namespace mdf::detail

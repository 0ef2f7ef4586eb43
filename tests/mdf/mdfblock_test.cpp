// Block base: headers, links, numbers, texts and the stream functions, laid
// out byte by byte over string buffers.
#include "mdfblock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "block_builder.h"
#include "mdf3/tx3block.h"
#include "mdf4/md4block.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

/// A block with nothing of its own beyond the common header.
class TestBlock : public MdfBlock {
 public:
  // The type text sets the format these tests use: a four-character "##" type is read and written
  // as MDF 4, a two-character one as MDF 3. nof_links fills the link list with that many zero
  // links, so Link(i) and UpdateLink can address them before any read or write.
  explicit TestBlock(const std::string& type = "##TB", size_t nof_links = 0) {
    block_type_ = type;
    link_list_.resize(nof_links);
  }
  size_t Read(std::streambuf& buffer) override {
    // Picks the MDF 4 or MDF 3 header reader by the block's own format check and returns that
    // reader's byte count. The block has no fields beyond the common header, so the header is the
    // whole read.
    return IsMdf4Block() ? ReadHeader4(buffer) : ReadHeader3(buffer);
  }
  // These setters write the protected base fields directly, so a test can shape a block without
  // reading one. SetLength sets the 64-bit MDF 4 length: Write of a "##CN" block with length 48
  // returns 48. SetSize sets the 16-bit MDF 3 size: Write of a "CG" block with size 12 returns 12.
  void SetLength(uint64_t length) { block_length_ = length; }
  void SetSize(uint16_t size) { block_size_ = size; }
  void SetLinks(const std::vector<int64_t>& links) { link_list_ = links; }
  void SetType(const std::string& type) { block_type_ = type; }
  void SetPosition(int64_t position) { file_position_ = position; }
};

// The buffer is opened with kInOut, so one buffer can be read, written and repositioned by the
// block functions. Tests first fill it with padding bytes, which places written blocks past the
// start, at a file position above zero.
std::stringbuf MakeBuffer(const std::string& bytes) {
  return std::stringbuf(bytes, kInOut);
}

// Runs the call and returns the what() text of any std::exception it throws, or "no exception" if
// none is thrown. This lets a test compare a message in one expectation. Exceptions that do not
// derive from std::exception pass through.
template <typename F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "no exception";
}

// The table shows the rule. A four-character stored type loses its first two characters whatever
// they are, so "ABCD" gives "CD". Any other length comes back unchanged, as with "DG", "ABCDE" and
// the empty text.
TEST(MdfBlockTest, BlockTypeDropsTheMdf4Prefix) {
  const std::pair<std::string, std::string> cases[] = {{"##DG", "DG"},
                                                       {"DG", "DG"},
                                                       {"ABCD", "CD"},
                                                       {"", ""},
                                                       {"ABCDE", "ABCDE"}};
  for (const auto& [stored, expected] : cases) {
    TestBlock block(stored);
    EXPECT_EQ(block.BlockType(), expected) << stored;
  }
}

// A block built with an empty type starts at position 0, with version 420, byte order 0
// (little-endian), no links, no metadata and an empty comment.
TEST(MdfBlockTest, NewBlockDefaults) {
  TestBlock block("");
  EXPECT_EQ(block.FilePosition(), 0);
  EXPECT_EQ(block.Version(), 420);
  EXPECT_EQ(block.ByteOrder(), 0);
  EXPECT_EQ(block.BlockLength(), 0u);
  EXPECT_EQ(block.LinkCount(), 0u);
  EXPECT_EQ(block.MetaData(), nullptr);
  EXPECT_EQ(block.Comment(), "");
}

// The parameter is true for big-endian. Each parameterised test runs once per byte order and sets
// it on the block with ByteOrder(1 or 0) before any read or write.
class ByteOrderTest : public ::testing::TestWithParam<bool> {};

// The header starts at offset 16. ReadHeader4 records that position and reads the type, the length
// 48 and the link count. The 24-byte fixed header plus three 8-byte links makes 48, so the stream
// ends at 16 + 48 = 64. The large link 0x123456789A checks that all eight bytes are used.
TEST_P(ByteOrderTest, ReadsMdf4HeaderAndLinks) {
  const bool big = GetParam();
  const std::string bytes = BlockBuilder(big)
                                .Zeros(16)
                                .Header4("##CN", 48, {0x40, 0, 0x123456789A})
                                .Str();
  auto buffer = MakeBuffer(bytes);
  SeekTo(buffer, 16);
  TestBlock block("");
  block.ByteOrder(big ? 1 : 0);
  EXPECT_EQ(block.ReadHeader4(buffer), 48u);
  EXPECT_EQ(block.FilePosition(), 16);
  EXPECT_EQ(block.StoredBlockType(), "##CN");
  EXPECT_EQ(block.BlockType(), "CN");
  EXPECT_EQ(block.BlockLength(), 48u);
  EXPECT_EQ(block.BlockSize(), 48u);
  EXPECT_EQ(block.LinkCount(), 3u);
  EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x40, 0, 0x123456789A}));
  EXPECT_EQ(StreamPosition(buffer), 64);
  // From the start of the buffer, SkipHeaderAndLinks still ends at 64. It therefore moves by the
  // stored file position, not relative to where the stream is now.
  SeekToStart(buffer);
  EXPECT_EQ(block.SkipHeaderAndLinks(buffer), 48u);
  EXPECT_EQ(StreamPosition(buffer), 64);
}

// An MDF 3 header is four bytes: two type characters and a 16-bit size. Links come separately,
// four bytes each, through ReadLinks3. Starting at 3 gives 3 + 4 + 12 = 19. The link 0xFFFFFFFF
// comes back as a positive 4294967295, not as -1.
TEST_P(ByteOrderTest, ReadsMdf3HeaderAndLinks) {
  const bool big = GetParam();
  const std::string bytes = BlockBuilder(big)
                                .Zeros(3)
                                .Header3("CG", 30, {0x10, 0, 0xFFFFFFFF})
                                .PadTo(33)
                                .Str();
  auto buffer = MakeBuffer(bytes);
  SeekTo(buffer, 3);
  TestBlock block("");
  block.ByteOrder(big ? 1 : 0);
  EXPECT_EQ(block.ReadHeader3(buffer), 4u);
  EXPECT_EQ(block.FilePosition(), 3);
  EXPECT_EQ(block.BlockType(), "CG");
  EXPECT_EQ(block.BlockSize(), 30u);
  EXPECT_EQ(block.BlockLength(), 30u);
  EXPECT_EQ(block.ReadLinks3(buffer, 3), 12u);
  EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x10, 0, 0xFFFFFFFF}));
  EXPECT_EQ(block.LinkCount(), 3u);
  // A count of zero replaces the list instead of adding to it, so the three links read before are
  // gone.
  EXPECT_EQ(block.ReadLinks3(buffer, 0), 0u);
  EXPECT_TRUE(block.Links().empty());
  EXPECT_EQ(block.LinkCount(), 0u);
  EXPECT_EQ(StreamPosition(buffer), 19);
}

// The buffer already holds 61 bytes. Write puts three zero bytes first so the MDF 4 block starts
// at 64, the next multiple of eight. The -1 link appears as its eight-byte two's-complement form,
// matching the builder.
TEST_P(ByteOrderTest, WritesMdf4BlockOnAnEightByteBoundary) {
  const bool big = GetParam();
  auto buffer = MakeBuffer(std::string(61, 'x'));
  TestBlock block("##CN");
  block.ByteOrder(big ? 1 : 0);
  block.SetLength(48);
  block.SetLinks({0x1000, 0, -1});
  EXPECT_EQ(block.Write(buffer), 48u);
  EXPECT_EQ(block.FilePosition(), 64);
  EXPECT_EQ(block.LinkCount(), 3u);
  const std::string expected = BlockBuilder(big)
                                   .Raw(std::string(61, 'x'))
                                   .Zeros(3)
                                   .Header4("##CN", 48, {0x1000, 0, -1})
                                   .Str();
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected));
  SeekToStart(buffer);
  block.SkipHeaderAndLinks(buffer);
  EXPECT_EQ(StreamPosition(buffer), 64 + 48);
}

// MDF 3 blocks get no alignment. The block starts at 61, straight after the existing bytes, and
// Write returns the stored size of 12.
TEST_P(ByteOrderTest, WritesMdf3BlockWithoutPadding) {
  const bool big = GetParam();
  auto buffer = MakeBuffer(std::string(61, 'x'));
  TestBlock block("CG");
  block.ByteOrder(big ? 1 : 0);
  block.SetSize(12);
  block.SetLinks({0x20, 0xFFFFFFFF});
  EXPECT_EQ(block.Write(buffer), 12u);
  EXPECT_EQ(block.FilePosition(), 61);
  EXPECT_EQ(block.LinkCount(), 2u);
  const std::string expected = BlockBuilder(big)
                                   .Raw(std::string(61, 'x'))
                                   .Header3("CG", 12, {0x20, 0xFFFFFFFF})
                                   .Str();
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected));
}

// The same check runs for both formats. After Write, UpdateLink changes the link both in the list
// and at its slot in the file. The expected bytes differ from a fresh write only in that link. The
// header length stays 0 because no length was set.
TEST_P(ByteOrderTest, UpdatesLinksInPlace) {
  const bool big = GetParam();
  for (const std::string type : {"##XX", "XX"}) {
    SCOPED_TRACE(type);
    const bool mdf4 = type.size() == 4;
    auto buffer = MakeBuffer(std::string(64, '\0'));
    TestBlock block(type);
    block.ByteOrder(big ? 1 : 0);
    block.SetLinks({0, 0});
    block.Write(buffer);
    ASSERT_EQ(block.FilePosition(), 64);
    block.UpdateLink(buffer, 1, 0x1234);
    BlockBuilder expected(big);
    expected.Zeros(64);
    if (mdf4) {
      expected.Header4(type, 0, {0, 0x1234});
    } else {
      expected.Header3(type, 0, {0, 0x1234});
    }
    EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));
    EXPECT_EQ(block.Link(1), 0x1234);
  }
}

// A block with file position 0 is treated as not written, so UpdateLink changes only its list and
// the 64 zero bytes stay as they were. An index equal to the link count throws. Storing the value
// a link already holds writes nothing, and the stream stays where the caller left it (3).
TEST(MdfBlockTest, UpdateLinkRules) {
  auto buffer = MakeBuffer(std::string(64, '\0'));
  TestBlock unwritten("##XX", 2);
  unwritten.UpdateLink(buffer, 0, 0x100);  // not in the file: list only
  EXPECT_EQ(unwritten.Link(0), 0x100);
  EXPECT_EQ(buffer.str(), std::string(64, '\0'));
  EXPECT_EQ(ErrorOf([&] { unwritten.UpdateLink(buffer, 2, 1); }),
            "index is out of bounds");

  TestBlock written("##XX", 1);
  written.Write(buffer);
  const std::string before = buffer.str();
  SeekTo(buffer, 3);
  written.UpdateLink(buffer, 0, 0);  // same value: nothing written
  EXPECT_EQ(buffer.str(), before);
  EXPECT_EQ(StreamPosition(buffer), 3);
}

// An MDF 3 link is four unsigned bytes, so 2^32 cannot be stored. Write throws before any byte of
// the block reaches the buffer, which keeps its 64 bytes. After a good write, 2^32, a negative
// link and a size above 65535 are each refused, and neither the file nor the block changes.
TEST(MdfBlockTest, Mdf3LinksAndSizesThatDoNotFitAreRefused) {
  auto buffer = MakeBuffer(std::string(64, '\0'));
  TestBlock block("XX");
  block.SetLinks({int64_t{1} << 32});
  EXPECT_NE(ErrorOf([&] {
              block.Write(buffer);
            }).find("Invalid number of bytes written"),
            std::string::npos);
  EXPECT_EQ(buffer.str().size(), 64u);  // nothing of the block was written

  block.SetLinks({0});
  block.SetSize(4);
  block.Write(buffer);
  const std::string before = buffer.str();
  EXPECT_THROW(block.UpdateLink(buffer, 0, int64_t{1} << 32),
               std::runtime_error);
  EXPECT_THROW(block.UpdateLink(buffer, 0, -5), std::runtime_error);
  EXPECT_THROW(block.UpdateBlockLength(buffer, 70000), std::runtime_error);
  EXPECT_EQ(buffer.str(), before);
  EXPECT_EQ(block.BlockSize(), 4u);
  EXPECT_EQ(block.Link(0), 0);
}

// UpdateBlockLength needs a written block; at position 0 it throws "Invalid file position". The
// MDF 4 length sits 8 bytes into the header, after the type and 4 reserved bytes. In byte order 0,
// 0x0102030405060708 becomes 8,7,...,1. The MDF 3 size sits 2 bytes in; big-endian 0x0304 becomes
// 3,4.
TEST(MdfBlockTest, UpdateBlockLength) {
  TestBlock unwritten("##XX");
  auto buffer = MakeBuffer(std::string(64, '\0'));
  EXPECT_EQ(ErrorOf([&] { unwritten.UpdateBlockLength(buffer, 24); }),
            "Invalid file position");

  TestBlock mdf4("##XX");
  mdf4.Write(buffer);
  mdf4.UpdateBlockLength(buffer, 0x0102030405060708);
  EXPECT_EQ(mdf4.BlockLength(), 0x0102030405060708u);
  EXPECT_EQ(ToBytes(buffer.str().substr(64 + 8, 8)),
            (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

  TestBlock mdf3("XX");
  mdf3.ByteOrder(1);
  mdf3.Write(buffer);
  const auto at = static_cast<size_t>(mdf3.FilePosition());
  mdf3.UpdateBlockLength(buffer, 0x0304);
  EXPECT_EQ(mdf3.BlockSize(), 0x0304u);
  EXPECT_EQ(ToBytes(buffer.str().substr(at + 2, 2)),
            (std::vector<uint8_t>{3, 4}));
  // The same length again touches nothing, not even the position.
  SeekTo(buffer, 1);
  // The length equals the stored size, so nothing is written and the stream is not moved from 1.
  mdf3.UpdateBlockLength(buffer, 0x0304);
  EXPECT_EQ(StreamPosition(buffer), 1);
}

// Each number is written with its natural width in the block's byte order, and a bool takes two
// bytes. The total is 2+1+2+4+4+8+8+8+2+2 = 41. Reading past the end throws. Comparing against a
// built failure's what() absorbs any text the library adds to the message.
TEST_P(ByteOrderTest, NumbersRoundTripInTheBlocksByteOrder) {
  const bool big = GetParam();
  TestBlock block;
  block.ByteOrder(big ? 1 : 0);
  auto buffer = MakeBuffer("");
  EXPECT_EQ(block.WriteNumber(buffer, uint16_t{0x0102}), 2u);
  const std::vector<uint8_t> expected =
      big ? std::vector<uint8_t>{1, 2} : std::vector<uint8_t>{2, 1};
  EXPECT_EQ(ToBytes(buffer.str()), expected);

  block.WriteNumber(buffer, int8_t{-2});
  block.WriteNumber(buffer, int16_t{-300});
  block.WriteNumber(buffer, uint32_t{0xDEADBEEF});
  block.WriteNumber(buffer, int32_t{-70000});
  block.WriteNumber(buffer, uint64_t{0x0123456789ABCDEF});
  block.WriteNumber(buffer, int64_t{-5});
  block.WriteNumber(buffer, 2.5);
  EXPECT_EQ(block.WriteBool(buffer, true), 2u);
  block.WriteBool(buffer, false);
  const size_t total = 2 + 1 + 2 + 4 + 4 + 8 + 8 + 8 + 2 + 2;
  ASSERT_EQ(buffer.str().size(), total);

  SeekToStart(buffer);
  uint16_t u16 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double f64 = 0;
  bool yes = false;
  bool no = true;
  block.ReadNumber(buffer, u16);
  block.ReadNumber(buffer, i8);
  block.ReadNumber(buffer, i16);
  block.ReadNumber(buffer, u32);
  block.ReadNumber(buffer, i32);
  block.ReadNumber(buffer, u64);
  block.ReadNumber(buffer, i64);
  EXPECT_EQ(block.ReadNumber(buffer, f64), 8u);
  EXPECT_EQ(block.ReadBool(buffer, yes), 2u);
  block.ReadBool(buffer, no);
  EXPECT_EQ(u16, 0x0102);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(u32, 0xDEADBEEF);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(u64, 0x0123456789ABCDEFu);
  EXPECT_EQ(i64, -5);
  EXPECT_EQ(f64, 2.5);
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  EXPECT_EQ(ErrorOf([&] { block.ReadNumber(buffer, u16); }),
            std::string(
                std::ios_base::failure("Invalid number of bytes read").what()));
}

// Names the two runs by byte order, so a failure shows which order broke.
INSTANTIATE_TEST_SUITE_P(BothByteOrders, ByteOrderTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

// ReadHeader3 reads two type characters first. On "##" it throws, having already recorded position
// 8 and kept "##" as the stored type.
TEST(MdfBlockTest, ReadHeader3RefusesAnMdf4Block) {
  auto buffer =
      MakeBuffer(BlockBuilder().Zeros(8).Header4("##DG", 24, {}).Str());
  SeekTo(buffer, 8);
  TestBlock block("");
  EXPECT_EQ(ErrorOf([&] { block.ReadHeader3(buffer); }),
            "MDF 4 header detected. This is not an MDF 3 file.");
  EXPECT_EQ(block.FilePosition(), 8);
  EXPECT_EQ(block.StoredBlockType(), "##");
}

// The bytes start with an MDF 4 "##DL" block and end with a bare "CN". ReadBlockType names both
// without the "##" prefix, including the two-character type at the very end of the stream.
TEST(MdfBlockTest, ReadBlockTypeNamesTheBlockAhead) {
  auto buffer =
      MakeBuffer(BlockBuilder().Header4("##DL", 24, {}).Raw("CN").Str());
  EXPECT_EQ(ReadBlockType(buffer), "DL");
  SeekTo(buffer, 24);
  EXPECT_EQ(ReadBlockType(buffer), "CN");
}

// ---- Damaged and hostile headers
// ---------------------------------------------

TEST(MdfBlockTest, HostileHeadersFailWithoutLargeAllocations) {
  // Each header carries a value a reader must not trust. A link count of 2^40 would ask for a huge
  // list. Two links need 40 bytes, more than the length 32. A length of 8 is below the 24-byte
  // header, and others run past the stream or reach 2^63. The last header is cut at 10 bytes.
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"link count 2^40", BlockBuilder()
                              .Text("##CN", 4)
                              .Zeros(4)
                              .U64(48)
                              .U64(uint64_t{1} << 40)
                              .Zeros(24)
                              .Str()},
      {"link count above the length",
       BlockBuilder().Header4("##CN", 32, {1, 2}).Str()},
      {"length below the header",
       BlockBuilder().Header4("##TX", 8, {}).Zeros(8).Str()},
      {"length past the end of the stream",
       BlockBuilder().Header4("##DT", 1000, {}).Zeros(8).Str()},
      {"length 2^63",
       BlockBuilder().Header4("##DT", uint64_t{1} << 63, {}).Str()},
      {"header cut short", BlockBuilder().Raw("##CN").Zeros(6).Str()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto buffer = MakeBuffer(test.bytes);
    TestBlock block("");
    EXPECT_THROW(block.ReadHeader4(buffer), std::ios_base::failure);
    // The bound shows the link list was never sized from the damaged count. At most the two links
    // of the second case may appear.
    EXPECT_LE(block.Links().size(), 2u);
  }
}

// A link to 4096 in a much shorter stream fails instead of returning an empty text. An MDF 3
// header claiming 200 bytes, with only its 4 bytes present, fails as well.
TEST(MdfBlockTest, BlockStartingPastTheEndFails) {
  auto buffer = MakeBuffer(BlockBuilder().TextBlock("##TX", "abc").Str());
  TestBlock block;
  block.SetLinks({4096});
  EXPECT_THROW(block.ReadTx4Text(buffer, 0), std::ios_base::failure);
  TestBlock mdf3("XX");
  auto short3 = MakeBuffer(BlockBuilder().Header3("TX", 200, {}).Str());
  EXPECT_THROW(mdf3.ReadHeader3(short3), std::ios_base::failure);
}

TEST(MdfBlockTest, HeadersOfAnotherTypeAreRefusedBeforeTheirLinks) {
  // Four bytes of type, then a length and link count that would be
  // refused anyway: the type check comes first and names both types.
  auto buffer = MakeBuffer(BlockBuilder().Header4("##DG", 40, {64, 0}).Str());
  TestBlock block("");
  const std::string error = ErrorOf([&] {
    block.ReadHeader4(buffer, {"##CN", "##CA"});
  });
  EXPECT_NE(error.find("Expected: ##CN or ##CA, Found: ##DG"),
            std::string::npos)
      << error;
  // The refusal comes before the links are read, so the list stays empty.
  EXPECT_TRUE(block.Links().empty());
  SeekToStart(buffer);
  // Once the type is in the allowed set, the same bytes read in full: 24 bytes of header plus 2
  // links of 8 bytes gives 40.
  EXPECT_EQ(block.ReadHeader4(buffer, {"##DG"}), 40u);

  auto mdf3 = MakeBuffer(BlockBuilder().Header3("CC", 8, {5}).Str());
  EXPECT_NE(ErrorOf([&] { block.ReadHeader3(mdf3, {"CN"}); }).find("Found: CC"),
            std::string::npos);
}

TEST(MdfBlockTest, LinksAndFieldsMustFitTheBlockLength) {
  // An MDF 3 block of size 4 holds no link; one of size 8 holds one.
  auto tiny = MakeBuffer(BlockBuilder().Header3("CG", 4, {}).Zeros(16).Str());
  TestBlock block("");
  block.ReadHeader3(tiny);
  // Links are checked against the size minus the 4-byte header, which leaves nothing for size 4.
  // For size 8, one link of 4 bytes fits. A count of size_t max would overflow a plain multiply by
  // 4, yet it is still refused.
  EXPECT_NE(ErrorOf([&] { block.ReadLinks3(tiny, 1); }).find("Block too short"),
            std::string::npos);
  EXPECT_TRUE(block.Links().empty());
  auto one = MakeBuffer(BlockBuilder().Header3("CG", 8, {7}).Zeros(8).Str());
  block.ReadHeader3(one);
  EXPECT_EQ(block.ReadLinks3(one, 1), 4u);
  EXPECT_THROW(block.ReadLinks3(one, std::numeric_limits<size_t>::max()),
               std::ios_base::failure);

  // MDF 4: fixed fields behind two links.
  auto mdf4 =
      MakeBuffer(BlockBuilder().Header4("##CG", 48, {0, 0}).PadTo(48).Str());
  block.ReadHeader4(mdf4);
  // The header with its links ends at 24 + 2 * 8 = 40. RequireLength(48) matches the block length
  // and passes; 49 exceeds it and throws.
  EXPECT_EQ(block.HeaderBytes(), 40u);
  EXPECT_NO_THROW(block.RequireLength(block.HeaderBytes() + 8));
  EXPECT_THROW(block.RequireLength(block.HeaderBytes() + 9),
               std::ios_base::failure);
}

// An interface that declares the block and metadata operations again, as
// the public block interfaces do.
class ITestInterface : public IBlock {
 public:
  virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;
};

// The test shows that the interface's repeated pure operations reach the block base through
// PublicMetaBlock, so calls made through the interface view work.
class InterfaceBlock : public PublicMetaBlock<ITestInterface> {
 public:
  InterfaceBlock() { block_type_ = "##SI"; }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

TEST(MdfBlockTest, InterfaceViewsReachTheBlockBase) {
  auto buffer = MakeBuffer(BlockBuilder().Header4("##SI", 24, {}).Str());
  InterfaceBlock block;
  block.Read(buffer);
  const ITestInterface& view = block;
  EXPECT_EQ(view.BlockType(), "SI");
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_EQ(view.MetaData(), nullptr);
  // Creating metadata through the interface makes an MD block with root element "SIcomment", taken
  // from the block type. The view then returns that same pointer.
  IMetaData* created = static_cast<ITestInterface&>(block).CreateMetaData();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(view.MetaData(), created);
  EXPECT_NE(created->XmlText().find("SIcomment"), std::string::npos);
}

// Counts the moves a reader asks of its stream buffer.
class CountingBuffer : public std::stringbuf {
 public:
  explicit CountingBuffer(const std::string& bytes)
      : std::stringbuf(bytes, kInOut) {}
  // The count is public so a test can read it after a reader has run.
  int seeks = 0;

 protected:
  // Both overrides count the call and then defer to stringbuf, so reading behaves as usual. A
  // position query made as a zero move from the current place also goes through seekoff, so
  // queries are counted too.
  pos_type seekoff(off_type off, std::ios_base::seekdir way,
                   std::ios_base::openmode which) override {
    ++seeks;
    return std::stringbuf::seekoff(off, way, which);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    ++seeks;
    return std::stringbuf::seekpos(pos, which);
  }
};

TEST(MdfBlockTest, ReadingAChainAsksTheStreamEndOnce) {
  // A chain of 20 blocks: each costs the move to its link and one position
  // query for its header; the end of the stream is asked once.
  constexpr int kBlocks = 20;
  BlockBuilder bytes;
  for (int k = 1; k <= kBlocks; ++k) {
    // Block k sits at 64 * k, is 32 bytes long and links to the next one. The last block's zero
    // link ends the chain. The bound below is 2 * 20 + 2 = 42 moves.
    bytes.PadTo(static_cast<size_t>(64 * k))
        .Header4("##TB", 32, {k < kBlocks ? 64 * (k + 1) : 0});
  }
  CountingBuffer buffer(bytes.Str());
  TestBlock owner("##OW");
  std::vector<std::unique_ptr<TestBlock>> chain;
  owner.ReadChain(buffer, 64, chain);
  EXPECT_EQ(chain.size(), static_cast<size_t>(kBlocks));
  EXPECT_EQ(chain.back()->FilePosition(), 64 * kBlocks);
  EXPECT_LE(buffer.seeks, 2 * kBlocks + 2);
}

// ---- Fixed texts and byte arrays
// -----------------------------------------------

TEST(MdfBlockTest, ReadFixedTextTable) {
  // Each case reads exactly 8 bytes and leaves the stream at 8, whatever the text. The result
  // stops at the first NUL and loses leading and trailing spaces. "old" is replaced, and UTF-8
  // bytes before a NUL are kept.
  struct Case {
    std::string field;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("AB\0CDEFG", 8), "AB"},
      {"  4.20  ", "4.20"},
      {"MDF     ", "MDF"},
      {std::string(8, '\0'), ""},
      {"ABCDEFGH", "ABCDEFGH"},
      {std::string("\xC3\xA4\0xxxxx", 8), "\xC3\xA4"},
  };
  for (const auto& test : cases) {
    auto buffer = MakeBuffer(test.field + "tail");
    std::string text = "old";
    EXPECT_EQ(ReadFixedText(buffer, text, 8), 8u);
    EXPECT_EQ(text, test.expected);
    EXPECT_EQ(StreamPosition(buffer), 8);
  }
  // The stream ends inside the field before any NUL byte.
  auto cut = MakeBuffer("ABC");
  std::string text;
  EXPECT_THROW(ReadFixedText(cut, text, 8), std::ios_base::failure);
}

// Each case writes exactly size bytes and fills any rest with NULs. A text that fills the field,
// like "MdfWrite", gets no NUL. "abc" plus a two-byte é in 4 bytes leaves one free byte, too few,
// so é becomes a NUL. A four-byte emoji in 3 bytes leaves three NULs.
TEST(MdfBlockTest, WriteFixedTextTable) {
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"4.20", 8, std::string("4.20\0\0\0\0", 8)},
      {"MdfWriter", 8, "MdfWrite"},
      {"", 3, std::string(3, '\0')},
      {"abc", 0, ""},
      // A text that outgrows its field is cut between characters: a
      // character the field cannot hold whole is left out whole.
      {"abc\xC3\xA9", 4, std::string("abc\0", 4)},
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"ab\xE2\x82\xAC", 4, std::string("ab\0\0", 4)},
      {"\xF0\x9F\x98\x80x", 3, std::string(3, '\0')},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8 are cut where the field ends.
      {"\xFF\xFE\xFD", 2, "\xFF\xFE"},
  };
  for (const auto& test : cases) {
    auto buffer = MakeBuffer("");
    EXPECT_EQ(WriteFixedText(buffer, test.text, test.size), test.size);
    EXPECT_EQ(ToBytes(buffer.str()), ToBytes(test.expected)) << test.text;
  }
}

// ReadBytes resizes the vector to the count, so 4 becomes 2 and a count of 0 empties it.
// BytesToHex gives two uppercase digits per byte. With one byte left, asking for two throws the
// EOF failure. WriteZeros writes exactly the count asked for.
TEST(MdfBlockTest, ByteArrays) {
  auto buffer = MakeBuffer("\x0A\x1B\x2C");
  std::vector<uint8_t> bytes{9, 9, 9, 9};
  EXPECT_EQ(ReadBytes(buffer, bytes, 2), 2u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0x1B}));
  EXPECT_EQ(BytesToHex(bytes), "0A1B");
  EXPECT_EQ(ReadBytes(buffer, bytes, 0), 0u);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ErrorOf([&] { ReadBytes(buffer, bytes, 2); }),
            std::string(
                std::ios_base::failure("End of stream reached (EOF).").what()));
  // A size taken from a damaged file fails before anything is allocated.
  SeekToStart(buffer);
  EXPECT_THROW(ReadBytes(buffer, bytes, uint64_t{1} << 40),
               std::ios_base::failure);
  EXPECT_THROW(ReadBytes(buffer, bytes, std::numeric_limits<uint64_t>::max()),
               std::ios_base::failure);

  auto out = MakeBuffer("");
  EXPECT_EQ(WriteBytes(out, {1, 2, 3}), 3u);
  EXPECT_EQ(WriteZeros(out, 5000), 5000u);
  EXPECT_EQ(out.str().size(), 5003u);
}

// StreamEndPosition does not disturb a later SeekTo. SkipBytes returns the distance moved, and
// RemainingBytes is end minus position and leaves the position alone. A position of -1, a target
// past the end (11) and a skip that would overflow all throw.
TEST(MdfBlockTest, StreamPositionFunctions) {
  auto buffer = MakeBuffer("0123456789");
  EXPECT_EQ(StreamEndPosition(buffer), 10);
  EXPECT_EQ(SeekTo(buffer, 4), 4);
  EXPECT_EQ(SkipBytes(buffer, 3), 3);
  EXPECT_EQ(StreamPosition(buffer), 7);
  EXPECT_EQ(RemainingBytes(buffer), 3u);
  EXPECT_EQ(StreamPosition(buffer), 7);
  EXPECT_EQ(
      ErrorOf([&] { SeekTo(buffer, -1); }),
      std::string(
          std::ios_base::failure("Failed to set a stream position").what()));
  EXPECT_THROW(SkipBytes(buffer, std::numeric_limits<int64_t>::max()),
               std::ios_base::failure);
  EXPECT_THROW(SeekTo(buffer, 11), std::ios_base::failure);
  SeekToStart(buffer);
  EXPECT_EQ(StreamPosition(buffer), 0);

  // A read-only buffer answers the same questions.
  std::stringbuf read_only(std::string("abcdef"), std::ios_base::in);
  // An input-only buffer can still be repositioned and measured.
  EXPECT_EQ(SeekTo(read_only, 2), 2);
  EXPECT_EQ(StreamPosition(read_only), 2);
  EXPECT_EQ(RemainingBytes(read_only), 4u);
}

// ---- Chains and comments
// ---------------------------------------------------------

TEST(MdfBlockTest, WriteBlockChainModes) {
  auto buffer = MakeBuffer(std::string(64, '\0'));
  TestBlock owner("##OW", 2);
  owner.SetLength(40);
  owner.Write(buffer);
  std::vector<std::unique_ptr<TestBlock>> list;
  list.push_back(std::make_unique<TestBlock>("##AA", 1));
  list.push_back(nullptr);
  list.push_back(std::make_unique<TestBlock>("##BB", 1));
  list.push_back(std::make_unique<TestBlock>("##CC", 1));

  WriteBlockChain(owner, buffer, list, 1, 0);
  const int64_t a = list[0]->FilePosition();
  const int64_t c = list[3]->FilePosition();
  EXPECT_GT(a, 64);
  EXPECT_EQ(owner.Link(1), a);
  // A null entry does not break the chain.
  EXPECT_EQ(list[0]->Link(0), list[2]->FilePosition());
  EXPECT_EQ(list[2]->Link(0), c);
  // The owner's link was rewritten in the file as well.
  TestBlock reread("");
  SeekTo(buffer, 64);
  reread.ReadHeader4(buffer);
  EXPECT_EQ(reread.Link(1), a);

  const size_t size = buffer.str().size();
  WriteBlockChain(owner, buffer, list, 1, 0);  // nothing new
  EXPECT_EQ(buffer.str().size(), size);

  // Mode 1 writes the last block again; mode 2 writes every block. These
  // blocks do not guard against it, so they are appended anew.
  WriteBlockChain(owner, buffer, list, 1, 1);
  EXPECT_GT(list[3]->FilePosition(), c);
  EXPECT_EQ(list[0]->FilePosition(), a);
  WriteBlockChain(owner, buffer, list, 1, 2);
  EXPECT_GT(list[0]->FilePosition(), a);
  EXPECT_EQ(owner.Link(1), list[0]->FilePosition());
  EXPECT_EQ(list[2]->Link(0), list[3]->FilePosition());
}

// A block that cannot write itself (an attachment whose file is gone) stays
// out of the chain: the blocks after it are linked from the last block that
// is in the file, and the writer reports the failure.
class UnwritableBlock : public TestBlock {
 public:
  UnwritableBlock() : TestBlock("##UW", 1) {}
  // Returning 0 bytes is how a failed write shows. The block's position stays 0, so it is not
  // linked into the chain.
  size_t Write(std::streambuf& /*buffer*/) override { return 0; }
};

// For each pattern, the expected chain is the blocks that got a file position, in list order. The
// reader starts at the owner's link 1 and follows link 0 of each reread header until a zero link.
// Any failure makes WriteBlockChain return false.
TEST(MdfBlockTest, WriteBlockChainLinksPastABlockThatWasNotWritten) {
  struct Case {
    const char* name;
    std::vector<bool> writable;
  };
  const Case cases[] = {
      {"first fails", {false, true, true}},
      {"middle fails", {true, false, true}},
      {"last fails", {true, true, false}},
      {"two fail", {false, true, false, true}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto buffer = MakeBuffer(std::string(64, '\0'));
    TestBlock owner("##OW", 2);
    owner.SetLength(40);
    owner.Write(buffer);
    std::vector<std::unique_ptr<TestBlock>> list;
    for (const bool writable : test.writable) {
      list.push_back(writable ? std::make_unique<TestBlock>("##AA", 1)
                              : std::make_unique<UnwritableBlock>());
      list.back()->SetLength(32);
    }
    EXPECT_FALSE(WriteBlockChain(owner, buffer, list, 1, 0));

    // Follow the chain as a reader would: every writable block, in order.
    std::vector<int64_t> expected;
    for (const auto& block : list) {
      if (block->FilePosition() > 0) {
        expected.push_back(block->FilePosition());
      }
    }
    std::vector<int64_t> found;
    for (int64_t next = owner.Link(1); next > 0;) {
      found.push_back(next);
      TestBlock reread("");
      SeekTo(buffer, next);
      reread.ReadHeader4(buffer);
      next = reread.Link(0);
    }
    EXPECT_EQ(found, expected);
  }

  // A chain whose blocks all reach the file reports success.
  auto buffer = MakeBuffer(std::string(64, '\0'));
  TestBlock owner("##OW", 2);
  owner.Write(buffer);
  std::vector<std::unique_ptr<TestBlock>> list;
  list.push_back(std::make_unique<TestBlock>("##AA", 1));
  EXPECT_TRUE(WriteBlockChain(owner, buffer, list, 1, 0));
}

// The TX block at 64 and the MD block at 128 are read through the owner's links. A TX target
// becomes the comment, trimmed, and is also found by FindBlock at its position. An MD target keeps
// its XML without the final newline, and Comment reads its TX element.
TEST(MdfBlockTest, ReadMetaDataLinkReadsTxOrMdIntoAnMdBlock) {
  const std::string xml = "<CNcomment>\n  <TX>hello</TX>\n</CNcomment>\n";
  BlockBuilder bytes;
  bytes.Zeros(64)
      .TextBlock("##TX", "  plain comment  ")
      .PadTo(128)
      .TextBlock("##MD", xml);
  auto buffer = MakeBuffer(bytes.Str());

  TestBlock tx_owner("##CN", 2);
  tx_owner.SetLinks({0, 64});
  tx_owner.ReadMetaDataLink(buffer, 1);
  ASSERT_NE(tx_owner.Md4Comment(), nullptr);
  EXPECT_EQ(tx_owner.Md4Comment()->StoredBlockType(), "##TX");
  EXPECT_EQ(tx_owner.Comment(), "plain comment");
  EXPECT_EQ(tx_owner.DescriptionText(), "plain comment");
  ASSERT_NE(tx_owner.MetaData(), nullptr);
  EXPECT_EQ(tx_owner.FindBlock(64), tx_owner.Md4Comment());

  TestBlock md_owner("##CN", 1);
  md_owner.SetLinks({128});
  md_owner.ReadMetaDataLink(buffer, 0);
  ASSERT_NE(md_owner.MetaData(), nullptr);
  EXPECT_EQ(md_owner.MetaData()->BlockType(), "MD");
  EXPECT_EQ(md_owner.MetaData()->XmlText() + "\n",
            xml);  // read texts are trimmed
  EXPECT_EQ(md_owner.Comment(), "hello");
  EXPECT_EQ(md_owner.MetaData()->StringProperty("TX"), "hello");

  // Already a comment, a zero link or an index beyond the links: nothing read.
  for (size_t index : {size_t{0}, size_t{5}}) {
    SeekTo(buffer, 7);
    md_owner.ReadMetaDataLink(buffer, index);
    EXPECT_EQ(StreamPosition(buffer), 7);
  }
  TestBlock empty("##CN", 1);
  SeekTo(buffer, 7);
  empty.ReadMetaDataLink(buffer, 0);
  EXPECT_EQ(StreamPosition(buffer), 7);
  EXPECT_EQ(empty.MetaData(), nullptr);
}

// Link 0 (64) gives the trimmed "name". A zero link, a negative link and index 9, beyond the four
// links, each give an empty text. The MDF 3 block at 100 has size 10: the 4-byte header and 6
// bytes of "abc" with NUL padding, read as "abc".
TEST(MdfBlockTest, ReadTxTextsBehindLinks) {
  BlockBuilder bytes;
  bytes.Zeros(64)
      .TextBlock("##TX", " name ")
      .PadTo(100)
      .Header3("TX", 10, {})
      .Raw("abc")
      .Zeros(3);
  auto buffer = MakeBuffer(bytes.Str());
  TestBlock block("##CN");
  block.SetLinks({64, 0, -3, 100});
  EXPECT_EQ(block.ReadTx4Text(buffer, 0), "name");
  EXPECT_EQ(block.ReadTx4Text(buffer, 1), "");
  EXPECT_EQ(block.ReadTx4Text(buffer, 2), "");
  EXPECT_EQ(block.ReadTx4Text(buffer, 9), "");
  EXPECT_EQ(block.ReadTx3Text(buffer, 3), "abc");
}

// An empty text writes nothing and keeps link 0. The first text goes at 64, the buffer's end. A
// link that is already set is not written again. The MD block follows at 96, the next eight-byte
// boundary after the TX block, as the expected bytes show.
TEST(MdfBlockTest, WriteTextAndCommentLinks) {
  auto buffer = MakeBuffer(std::string(64, '\0'));
  TestBlock block("##CN", 2);
  block.WriteTx4Link(buffer, 0, "");
  EXPECT_EQ(block.Link(0), 0);
  block.WriteTx4Link(buffer, 0, "name");
  EXPECT_EQ(block.Link(0), 64);
  const size_t size = buffer.str().size();
  block.WriteTx4Link(buffer, 0, "other");  // already linked
  EXPECT_EQ(buffer.str().size(), size);

  block.WriteMetaDataLink(buffer, 1);  // no comment
  EXPECT_EQ(block.Link(1), 0);
  block.SetMd4Comment("<CNcomment/>");
  block.WriteMetaDataLink(buffer, 1);
  EXPECT_EQ(block.Link(1), 96);
  const std::string expected = BlockBuilder()
                                   .Zeros(64)
                                   .TextBlock("##TX", "name")
                                   .PadTo(96)
                                   .TextBlock("##MD", "<CNcomment/>")
                                   .Str();
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected));
}

// With no comment, CreateMetaData makes an empty MD whose root is named from the type. A second
// call returns the same block. A plain-text comment becomes XML with a TX element holding the
// trimmed text. Comment and DescriptionText cut the 60 characters to 40 followed by " ...".
TEST(MdfBlockTest, CreateMetaData) {
  TestBlock source("##SI");
  IMetaData* md = source.CreateMetaData();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->BlockType(), "MD");
  EXPECT_EQ(md->XmlText(), "<SIcomment/>\n");
  EXPECT_EQ(source.CreateMetaData(), md);  // already an MD block

  TestBlock channel("##CN");
  const std::string sixty(60, 'c');
  channel.SetMd4Comment("  " + sixty + "  ");
  IMetaData* converted = channel.CreateMetaData();
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->StringProperty("TX"), sixty);
  EXPECT_EQ(converted->XmlText(),
            "<CNcomment>\n  <TX>" + sixty + "</TX>\n</CNcomment>\n");
  EXPECT_EQ(channel.Comment(), std::string(40, 'c') + " ...");
  EXPECT_EQ(channel.DescriptionText(), std::string(40, 'c') + " ...");
}

// The base reaches text and comment blocks only through the factories of
// the formats: each answers for its own blocks and gives nothing for a block
// of the other format or of another kind.
TEST(MdfBlockTest, FormatFactoriesAnswerOnlyForTheirOwnTextBlocks) {
  // The table checks each factory's block. A TX block reports an empty BlockType and gives its
  // text trimmed, with the short form cut to 40 + " ...". An MD block of plain text reports "TX";
  // an XML one gives the XML whole and its TX element as the short text. MDF 3 text comes only
  // through Tx3Text, and a non-text block gives nothing.
  const std::string long_text = " " + std::string(50, 't') + " ";
  const std::string cut = std::string(40, 't') + " ...";
  struct Case {
    const char* name;
    std::unique_ptr<MdfBlock> block;
    const char* type;
    bool md4;
    std::string tx4_text;
    std::string tx4_short;
    std::string tx3_text;
  };
  Case cases[] = {
      {"MDF 4 text", CreateTx4Block(long_text), "", false, std::string(50, 't'),
       cut, ""},
      {"MDF 4 comment of plain text", CreateMd4Block(long_text), "TX", true,
       std::string(50, 't'), cut, ""},
      {"MDF 4 comment of XML",
       CreateMd4Block("<CNcomment><TX> x </TX></CNcomment>"), "MD", true,
       "<CNcomment><TX> x </TX></CNcomment>", "x", ""},
      {"empty MDF 4 metadata", CreateMd4Block(), "MD", true, "", "", ""},
      {"MDF 3 text", CreateTx3Block(), "", false, "", "", ""},
      {"MDF 3 text with content", std::make_unique<Tx3Block>(" three "), "",
       false, "", "", "three"},
      {"another block", std::make_unique<TestBlock>("##CN"), "CN", false, "",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.block, nullptr);
    EXPECT_EQ(c.block->BlockType(), c.type);
    EXPECT_EQ(AsMd4Block(c.block.get()) != nullptr, c.md4);
    EXPECT_EQ(Tx4Text(*c.block), c.tx4_text);
    EXPECT_EQ(Tx4ShortText(*c.block), c.tx4_short);
    EXPECT_EQ(Tx3Text(*c.block), c.tx3_text);
  }
}

// Each search walks up the parent chain by block type, and the header block finds itself. A data
// group has no channel group above it, so that search gives null, as does any search from a block
// with no parent.
TEST(MdfBlockTest, FindRelatedBlocks) {
  TestBlock header("##HD");
  TestBlock group("##DG");
  TestBlock channel_group("##CG");
  TestBlock channel("##CN");
  group.SetParent(&header);
  channel_group.SetParent(&group);
  channel.SetParent(&channel_group);
  EXPECT_EQ(header.FindHeaderBlock(), &header);
  EXPECT_EQ(channel.FindHeaderBlock(), &header);
  EXPECT_EQ(channel.FindDataGroup(), &group);
  EXPECT_EQ(channel.FindChannelGroup(), &channel_group);
  EXPECT_EQ(group.FindChannelGroup(), nullptr);
  TestBlock lonely("##CN");
  EXPECT_EQ(lonely.FindHeaderBlock(), nullptr);
}

// SetParent also copies the parent's byte order and version, so a child built with defaults writes
// like its parent.
TEST(MdfBlockTest, SetParentCopiesByteOrderAndVersion) {
  TestBlock parent("HD");
  parent.ByteOrder(1);
  parent.Version(330);
  TestBlock child("DG");
  child.SetParent(&parent);
  EXPECT_TRUE(child.IsBigEndian());
  EXPECT_EQ(child.Version(), 330);
  EXPECT_EQ(child.Parent(), &parent);
}

TEST(MdfBlockTest, BaseProperties) {
  TestBlock block("##DG", 2);
  block.SetPosition(8000);
  block.SetLength(40);
  auto buffer = MakeBuffer(std::string(8000, '\0'));
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  // The rows are: a header row, the file position in hex (8000 is 0x1F40) as a link row, the type
  // without "##", the length 40, a "Links" row and a closing blank row.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].label, "Header");
  EXPECT_EQ(rows[0].type, PropertyRowType::HeaderRow);
  EXPECT_EQ(rows[1].value, "0x1F40");
  EXPECT_EQ(rows[1].type, PropertyRowType::LinkRow);
  EXPECT_EQ(rows[2].value, "DG");
  EXPECT_EQ(rows[3].value, "40");
  EXPECT_EQ(rows[4].label, "Links");
  EXPECT_EQ(rows[5].type, PropertyRowType::BlankRow);
}

// ---- Opening files
// ----------------------------------------------------------------

struct LogCapture {
  // The hook stores each message as "function: text" and ignores the severity. The destructor
  // installs an empty hook, so no later message reaches this object once it is destroyed.
  LogCapture() {
    SetLogHook1([this](const MdfLocation& location, MdfLogSeverity severity,
                       const std::string& text) {
      lines.push_back(location.function + ": " + text);
      (void)severity;
    });
  }
  ~LogCapture() { SetLogHook1({}); }
  std::vector<std::string> lines;
};

// The times this thread has waited so far (voluntary context switches): a
// sleep is one, and unlike a clock the count does not grow when other
// processes have the cores.
long ThreadWaits() {
  // The count comes from the thread's resource usage, voluntary context switches only.
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// For a memory buffer, OpenMdfFile reports success whatever the name and logs nothing. A file
// buffer with a missing path gives false and exactly one log line. A 5000-character name makes the
// existence query itself fail: one line, and fewer than 10 waits.
TEST(MdfBlockTest, OpenMdfFile) {
  LogCapture log;
  std::stringbuf memory;
  EXPECT_TRUE(OpenMdfFile(memory, "", std::ios_base::in));
  EXPECT_TRUE(OpenMdfFile(memory, "/no/such/file.mf4", std::ios_base::in));
  EXPECT_TRUE(log.lines.empty());

  std::filebuf file;
  EXPECT_FALSE(OpenMdfFile(file, "/no/such/file.mf4",
                           std::ios_base::in | std::ios_base::binary));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "OpenMdfFile: The file doesn't exist. File: /no/such/file.mf4");

  // The existence query itself fails (name too long): logged, false, and no
  // retries.
  log.lines.clear();
  const std::string too_long(5000, 'n');
  const long waits_before = ThreadWaits();
  EXPECT_FALSE(OpenMdfFile(file, too_long, std::ios_base::in));
  // Each retry would wait once before it (60 of them in all).
  EXPECT_LT(ThreadWaits() - waits_before, 10);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(
      log.lines[0].rfind("OpenMdfFile: Failed to query the file. File: ", 0),
      0u);

  // The process id in the name keeps test runs at the same time from sharing one temporary file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("mdfblock_open_" + std::to_string(::getpid()) + ".mf4");
  { std::ofstream(path) << "MDF"; }
  EXPECT_TRUE(OpenMdfFile(file, path.string(),
                          std::ios_base::in | std::ios_base::binary));
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(file.sgetc(), 'M');
  file.close();
  std::filesystem::remove(path);
}

// The temporary folder exists but cannot be opened for writing, so the open keeps retrying. It
// must take at least 5.8 seconds before giving up, then log exactly one line that names the 5 s
// lock timeout.
TEST(MdfBlockTest, OpenMdfFileGivesUpAfterRetries) {
  // A folder exists but cannot be opened for writing.
  LogCapture log;
  std::filebuf file;
  const auto folder = std::filesystem::temp_directory_path();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenMdfFile(file, folder.string(), std::ios_base::out));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(5800));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("lock timeout (5 s)"), std::string::npos);
}

}  // namespace
}  // namespace mdf::detail

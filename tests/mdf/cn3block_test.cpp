// MDF 3 channel blocks: every field and child read from hand-laid bytes in
// both byte orders, the data type and offset mappings onto the channel
// interface, values read and written through the shared value model,
// writing, and damaged or hostile blocks that must fail fast.
#include "mdf3/cn3block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf/ichannelgroup.h"
#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3/cg3block.h"
#include "mdf3_block_image.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::mdf3_image::Bits;
using mdf::test::mdf3_image::CcFields;
using mdf::test::mdf3_image::CnFields;
using mdf::test::mdf3_image::Image3;
using mdf::test::mdf3_image::ShortSink;

namespace mdf::detail {
namespace {

// Parameterizes a test over the file byte order. The bool is true for a big-endian file, and each
// test builds its image in that order and sets the block's ByteOrder to match.
class Cn3ByteOrderTest : public testing::TestWithParam<bool> {
 protected:
  bool BigEndian() const { return GetParam(); }
};

// Runs every TEST_P twice, once with false and once with true, and names the instances so a
// failure shows which byte order it came from.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Cn3ByteOrderTest, testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

// Builds one channel block per size word. It checks that the optional trailing fields (long name
// link, display name link, additional byte offset) appear only when the size word reaches them,
// while the fixed fields read the same in every case.
TEST_P(Cn3ByteOrderTest, OptionalFieldsFollowTheSizeWord) {
  // size is the block's size word, nof_links the link count Links should report, and bytes what
  // Read should return.
  struct Case {
    uint16_t size;
    size_t nof_links;
    bool long_name;
    bool display_name;
    uint16_t additional;
    size_t bytes;
  };
  // 218 is the fixed part with five links, 222 adds the long name link, 226 the display name link
  // and 228 the 16-bit additional byte offset. The 220 case still expects the long name and 222
  // bytes read, and the 230 case expects all 230 bytes taken.
  const Case cases[] = {
      {218, 5, false, false, 0, 218},  {220, 6, true, false, 0, 222},
      {222, 6, true, false, 0, 222},   {226, 7, true, true, 0, 226},
      {228, 7, true, true, 1234, 228}, {230, 7, true, true, 1234, 230},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.size);
    Image3 image(BigEndian());
    // Text blocks are added before the channel so their positions are known when its link fields
    // are filled in.
    const int64_t long_name = image.Text("A long signal name");
    const int64_t display_name = image.Text("Display");
    CnFields fields;
    fields.channel_type = 1;
    // Padded with spaces so that ShortName is seen coming back trimmed.
    fields.short_name = "  short  ";
    fields.description = "What it measures";
    // A bit position: 0x1234 is 4660 bits, which is byte 582, bit 4, as BitOffset and ByteOffset
    // check below.
    fields.start_offset = 0x1234;
    // 12 bits round up to the 2 data bytes checked below.
    fields.nof_bits = 12;
    fields.signal_type = 13;
    fields.range_valid = true;
    fields.min = -4.5;
    fields.max = 1e9;
    fields.sampling_rate = 0.01;
    fields.long_name_link = static_cast<uint32_t>(long_name);
    fields.display_name_link = static_cast<uint32_t>(display_name);
    // Set in every case, but only a size word of 228 or more carries it; smaller blocks must
    // report 0.
    fields.additional_byte_offset = 1234;
    fields.size = test.size;
    const int64_t position = image.Add(fields.Build(BigEndian()));
    image.Raw(std::string(8, '\x55'));  // what follows is not read

    Cn3Block cn;
    // The byte order must be set before Read, since the image's numbers are laid out in the chosen
    // order and the block reads them in its own.
    cn.ByteOrder(BigEndian() ? 1 : 0);
    auto buffer = image.Buffer();
    // Read starts at the stream's current position, so the buffer is placed at the block first.
    SeekTo(buffer, position);
    EXPECT_EQ(cn.Read(buffer), test.bytes);
    EXPECT_EQ(cn.FilePosition(), position);
    EXPECT_EQ(cn.BlockType(), "CN");
    EXPECT_EQ(cn.Links().size(), test.nof_links);
    EXPECT_EQ(cn.Mdf3ChannelType(), 1);
    EXPECT_EQ(cn.Type(), ChannelType::Master);
    EXPECT_EQ(cn.ShortName(), "short");
    EXPECT_EQ(cn.Description(), "What it measures");
    EXPECT_EQ(cn.StartOffset(), 0x1234);
    EXPECT_EQ(cn.BitCount(), 12U);
    EXPECT_EQ(cn.DataBytes(), 2U);
    EXPECT_EQ(cn.SignalDataType(), 13);
    EXPECT_TRUE(cn.IsRangeValid());
    EXPECT_EQ(cn.RangeMin(), -4.5);
    EXPECT_EQ(cn.RangeMax(), 1e9);
    EXPECT_EQ(cn.SamplingRate(), 0.01);
    EXPECT_EQ(cn.LongName(), test.long_name ? "A long signal name" : "");
    // Name prefers the long name and falls back to the trimmed short name.
    EXPECT_EQ(cn.Name(), test.long_name ? "A long signal name" : "short");
    EXPECT_EQ(cn.DisplayName(), test.display_name ? "Display" : "");
    EXPECT_EQ(cn.AdditionalByteOffset(), test.additional);
    EXPECT_EQ(cn.BitOffset(), 0x1234 % 8);
    // For a size word of 228 or more this is 582 + 1234 = 1816; below that it is just 582.
    EXPECT_EQ(cn.ByteOffset(), 0x1234U / 8 + test.additional);
    EXPECT_EQ(cn.ChannelConversion(), nullptr);
    EXPECT_EQ(cn.Comment(), "");
  }
}

// Maps every MDF 3 signal type code onto the interface's data type. Codes 0 to 6 follow the file's
// byte order, the VAX float codes included; 9 to 12 are always big-endian and 13 to 16 always
// little-endian. 7 and 8 are text and bytes, and the unknown 17 falls back to an unsigned integer
// in file order.
TEST_P(Cn3ByteOrderTest, SignalTypesMapToChannelDataTypes) {
  using T = ChannelDataType;
  struct Case {
    uint16_t code;
    T little_endian_file;
    T big_endian_file;
  };
  const Case cases[] = {
      {0, T::UnsignedIntegerLe, T::UnsignedIntegerBe},
      {1, T::SignedIntegerLe, T::SignedIntegerBe},
      {2, T::FloatLe, T::FloatBe},
      {3, T::FloatLe, T::FloatBe},
      {4, T::FloatLe, T::FloatBe},
      {5, T::FloatLe, T::FloatBe},
      {6, T::FloatLe, T::FloatBe},
      {7, T::StringAscii, T::StringAscii},
      {8, T::ByteArray, T::ByteArray},
      {9, T::UnsignedIntegerBe, T::UnsignedIntegerBe},
      {10, T::SignedIntegerBe, T::SignedIntegerBe},
      {11, T::FloatBe, T::FloatBe},
      {12, T::FloatBe, T::FloatBe},
      {13, T::UnsignedIntegerLe, T::UnsignedIntegerLe},
      {14, T::SignedIntegerLe, T::SignedIntegerLe},
      {15, T::FloatLe, T::FloatLe},
      {16, T::FloatLe, T::FloatLe},
      {17, T::UnsignedIntegerLe, T::UnsignedIntegerBe},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.code);
    Image3 image(BigEndian());
    CnFields fields;
    fields.signal_type = test.code;
    const auto cn = image.Read<Cn3Block>(image.Add(fields.Build(BigEndian())));
    EXPECT_EQ(cn->DataType(),
              BigEndian() ? test.big_endian_file : test.little_endian_file);
  }

  // A byte array reads as a CANopen date or time by its conversion.
  for (const auto& [conversion, expected] :
       {std::pair{uint16_t{132}, T::CanOpenDate},
        std::pair{uint16_t{133}, T::CanOpenTime},
        std::pair{uint16_t{65535}, T::ByteArray}}) {
    // Each conversion gets a fresh image so the block positions start over.
    Image3 image(BigEndian());
    CcFields cc;
    cc.type = conversion;
    const int64_t cc_position = image.Add(cc.Build(BigEndian()));
    CnFields fields;
    fields.signal_type = 8;
    // links[1] is the conversion link. The type of the CC block it points at decides whether
    // signal type 8 stays a byte array; type 65535 leaves it one.
    fields.links[1] = static_cast<uint32_t>(cc_position);
    const auto cn = image.Read<Cn3Block>(image.Add(fields.Build(BigEndian())));
    EXPECT_EQ(cn->DataType(), expected) << conversion;
  }
}

// Checks that ChannelValue decodes raw record bytes by the channel's type code, start bit and bit
// count, in each file byte order.
TEST(Cn3BlockTest, ValuesAreReadThroughTheSharedValueModel) {
  struct Case {
    const char* name;
    bool big_endian_file;
    uint16_t code;
    uint16_t start_offset;
    uint16_t bits;
    std::vector<uint8_t> record;
    double expected;
  };
  // The first case starts at bit 16, so the two leading 9s are skipped and bytes 0x34 0x12 give
  // 0x1234 little-endian. At bit 4, 0x1230 shifted right by 4 keeps 12 bits: 0x123. 0xFE signed is
  // -2, 0x3FC00000 is the IEEE single 1.5, and the VAX code 4 decodes the same bytes as an IEEE
  // little-endian float.
  const std::vector<Case> cases = {
      {"u16 file order, little", false, 0, 16, 16, {9, 9, 0x34, 0x12}, 0x1234},
      {"u16 file order, big", true, 0, 16, 16, {9, 9, 0x12, 0x34}, 0x1234},
      {"u12 at bit 4, little", false, 0, 4, 12, {0x30, 0x12}, 0x123},
      {"explicit little in a big file", true, 13, 0, 16, {0x34, 0x12}, 0x1234},
      {"explicit big in a little file", false, 9, 0, 16, {0x12, 0x34}, 0x1234},
      {"signed file order, big", true, 1, 0, 8, {0xFE}, -2},
      {"float file order, big", true, 2, 0, 32, {0x3F, 0xC0, 0, 0}, 1.5},
      {"double little", false, 16, 0, 64, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
      {"VAX code read as IEEE", false, 4, 0, 32, {0, 0, 0xC0, 0x3F}, 1.5},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Image3 image(test.big_endian_file);
    CnFields fields;
    fields.signal_type = test.code;
    fields.start_offset = test.start_offset;
    fields.nof_bits = test.bits;
    const auto cn =
        image.Read<Cn3Block>(image.Add(fields.Build(test.big_endian_file)));
    // ChannelValue returns whether a value was produced and leaves the decoded number in value.
    double value = 0;
    EXPECT_TRUE(cn->ChannelValue(test.record, value));
    EXPECT_EQ(value, test.expected);
  }
}

TEST_P(Cn3ByteOrderTest, TheConversionKnowsTheChannelDataType) {
  // (default), [0, 10] and [10, 20]: the boundary 10 belongs to the first
  // range on an integer channel, to the second on a float channel and to
  // none on a text channel.
  struct Case {
    uint16_t code;
    const char* expected;
  };
  // Integer codes 0, 1 and 13 put 10 in the first range, float codes 2 and 12 in the second, and
  // text 7 and bytes 8 in neither.
  const Case cases[] = {{0, "first"},  {1, "first"},   {13, "first"},
                        {2, "second"}, {12, "second"}, {7, "default"},
                        {8, "default"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.code);
    Image3 image(BigEndian());
    const int64_t fallback = image.Text("default");
    const int64_t first = image.Text("first");
    const int64_t second = image.Text("second");
    CcFields cc;
    cc.type = 12;
    cc.count = 3;
    // Each parameter triple is lower bound, upper bound and text link, with the doubles written as
    // their bit patterns through Bits. The first triple, with both bounds 0, is the default text.
    cc.params = [&](BlockBuilder& block) {
      block.U64(Bits(0)).U64(Bits(0)).U32(static_cast<uint32_t>(fallback));
      block.U64(Bits(0)).U64(Bits(10)).U32(static_cast<uint32_t>(first));
      block.U64(Bits(10)).U64(Bits(20)).U32(static_cast<uint32_t>(second));
    };
    const int64_t cc_position = image.Add(cc.Build(BigEndian()));
    CnFields fields;
    fields.signal_type = test.code;
    fields.nof_bits = 32;
    fields.links[1] = static_cast<uint32_t>(cc_position);
    const auto cn = image.Read<Cn3Block>(image.Add(fields.Build(BigEndian())));
    // The channel must pass its data type to the conversion during Read, since RangeToText is
    // called on the conversion alone.
    ASSERT_NE(cn->ChannelConversion(), nullptr);
    std::string text;
    EXPECT_TRUE(cn->ChannelConversion()->RangeToText(10.0, text));
    EXPECT_EQ(text, test.expected);
  }

  // A data type set later reaches the conversion too.
  Cn3Block cn;
  // A conversion made on a bare channel. This part checks that a data type set afterwards still
  // reaches the conversion that already exists.
  auto* conversion = cn.CreateChannelConversion();
  conversion->Type(ConversionType::ValueRangeToText);
  auto* cc = dynamic_cast<Cc3Block*>(conversion);
  ASSERT_NE(cc, nullptr);
  // The same table as above, with the default entry at (0, 0) added first.
  cc->AddTextRange(0, 0, "default");
  cc->AddTextRange(0, 10, "first");
  cc->AddTextRange(10, 20, "second");
  std::string text;
  // On a float channel 10 falls into [10, 20], and on a signed integer channel into [0, 10].
  cn.DataType(ChannelDataType::FloatLe);
  EXPECT_TRUE(conversion->RangeToText(10.0, text));
  EXPECT_EQ(text, "second");
  cn.DataType(ChannelDataType::SignedIntegerLe);
  EXPECT_TRUE(conversion->RangeToText(10.0, text));
  EXPECT_EQ(text, "first");
}

// Builds CC, CE, CD and comment TX blocks, links them from the channel and checks that Read
// follows each link, including the conversion's unit reaching the channel.
TEST_P(Cn3ByteOrderTest, ReadsItsChildrenAndTexts) {
  Image3 image(BigEndian());
  const int64_t comment = image.Text("A comment");
  CcFields cc_fields;
  cc_fields.unit = "rpm";
  const int64_t cc = image.Add(cc_fields.Build(BigEndian()));
  // A CE block of size 86: extension type 19, message id 0x123, a 32-bit value of 2, then two
  // 36-byte text fields, of which MessageName is expected to be the first.
  auto ce_block = image.Block();
  ce_block.Header3("CE", 86, {})
      .U16(19)
      .U32(0x123)
      .U32(2)
      .Text("EngineData", 36)
      .Text("ECU", 36);
  const int64_t ce = image.Add(ce_block);
  auto cd_block = image.Block();
  // A CD block of size 20: dependency type 1, a count of one, then three 32-bit values. The test
  // expects the entry's channel to be the third value, 300.
  cd_block.Header3("CD", 20, {}).U16(1).U16(1).U32(100).U32(200).U32(300);
  const int64_t cd = image.Add(cd_block);
  CnFields fields;
  // Link order is next channel, conversion, extension, dependency, comment.
  fields.links = {0, static_cast<uint32_t>(cc), static_cast<uint32_t>(ce),
                  static_cast<uint32_t>(cd), static_cast<uint32_t>(comment)};
  const int64_t position = image.Add(fields.Build(BigEndian()));
  const auto cn = image.Read<Cn3Block>(position);

  EXPECT_EQ(cn->Comment(), "A comment");
  ASSERT_NE(cn->Conversion(), nullptr);
  EXPECT_EQ(cn->Conversion()->FilePosition(), cc);
  EXPECT_EQ(cn->Unit(), "rpm");
  EXPECT_TRUE(cn->IsUnitValid());
  ASSERT_NE(cn->Extension(), nullptr);
  EXPECT_EQ(cn->Extension()->ExtensionType(), 19);
  EXPECT_EQ(cn->Extension()->MessageId(), 0x123U);
  EXPECT_EQ(cn->Extension()->MessageName(), "EngineData");
  ASSERT_NE(cn->Dependency(), nullptr);
  EXPECT_EQ(cn->Dependency()->DependencyType(), 1);
  ASSERT_EQ(cn->Dependency()->Dependencies().size(), 1U);
  EXPECT_EQ(cn->Dependency()->Dependencies()[0].channel, 300U);

  // FindBlock finds the channel itself and its conversion by file position, but not the extension
  // or the dependency.
  EXPECT_EQ(cn->FindBlock(cc), cn->Conversion());
  EXPECT_EQ(cn->FindBlock(position), cn.get());
  EXPECT_EQ(cn->FindBlock(ce), nullptr);
  EXPECT_EQ(cn->FindBlock(cd), nullptr);
}

// The short name field holds 31 characters plus a terminator. A 31-character name stays short
// only, while a 32-character one is cut to 31 for the short name and kept whole as the long name.
TEST(Cn3BlockTest, NamesOfThirtyOneAndThirtyTwoCharacters) {
  for (const bool big_endian : {false, true}) {
    const std::string name31(31, 'n');
    const std::string name32 = std::string(31, 'n') + "X";
    Cn3Block cn;
    cn.ByteOrder(big_endian ? 1 : 0);
    cn.Name(name31);
    EXPECT_EQ(cn.ShortName(), name31);
    EXPECT_EQ(cn.LongName(), "");
    EXPECT_EQ(cn.Name(), name31);

    cn.Name(name32);
    EXPECT_EQ(cn.ShortName(), name31);
    EXPECT_EQ(cn.LongName(), name32);
    EXPECT_EQ(cn.Name(), name32);

    // The stream starts with 64 zero bytes so that written blocks land at 64 or later, never at
    // position 0.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    cn.Write(buffer);
    const std::string file = buffer.str();
    // The long name's TX block comes first, then the channel.
    EXPECT_EQ(file.substr(64, 2), "TX");
    // 26 is the 4-byte block header plus five 4-byte links plus the 2-byte channel type. The 32
    // bytes there are the short name field: 31 characters and a terminator.
    const auto at = static_cast<size_t>(cn.FilePosition());
    EXPECT_EQ(file.substr(at + 26, 32), name31 + '\0');

    Cn3Block back;
    // The reader is given the writer's byte order before Read.
    back.ByteOrder(cn.ByteOrder());
    SeekTo(buffer, cn.FilePosition());
    back.Read(buffer);
    EXPECT_EQ(back.Name(), name32);
    EXPECT_EQ(back.ShortName(), name31);

    // Back to a short name: the long name goes.
    cn.Name("short");
    EXPECT_EQ(cn.LongName(), "");
    EXPECT_EQ(cn.Name(), "short");
  }
}

// ByteOffset splits a byte offset in two. The 16-bit start offset holds offset % 8192 as bits, and
// the additional byte offset holds the rest, a multiple of 8192. For example, 10000 = 8192 + 1808
// with 1808 × 8 = 14464, and 65535 = 57344 + 8191 with 8191 × 8 = 65528.
TEST(Cn3BlockTest, ByteOffsetSplitsIntoStartAndAdditionalOffset) {
  struct Case {
    uint32_t offset;
    uint16_t start_offset;
    uint16_t additional;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 8, 0},
      {8191, 65528, 0},
      {8192, 0, 8192},
      {10000, 14464, 8192},
      {16384, 0, 16384},
      {65535, 65528, 57344},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.offset);
    Cn3Block cn;
    // The bit offset set first is dropped by the byte offset setter, as the BitOffset check of 0
    // below shows.
    cn.BitOffset(3);
    cn.ByteOffset(test.offset);
    EXPECT_EQ(cn.StartOffset(), test.start_offset);
    EXPECT_EQ(cn.AdditionalByteOffset(), test.additional);
    EXPECT_EQ(cn.BitOffset(), 0);
    EXPECT_EQ(cn.ByteOffset(), test.offset);

    // The offset survives the file.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    cn.Write(buffer);
    Cn3Block back;
    SeekTo(buffer, cn.FilePosition());
    back.Read(buffer);
    // The reading block has no byte order set here, matching the writer's default order.
    EXPECT_EQ(back.ByteOffset(), test.offset);
  }
  // The 16-bit additional offset cannot hold these: refused, not wrapped.
  for (const uint32_t offset :
       {65536U, 70000U, std::numeric_limits<uint32_t>::max()}) {
    SCOPED_TRACE(offset);
    Cn3Block cn;
    cn.ByteOffset(100);
    EXPECT_THROW(cn.ByteOffset(offset), std::out_of_range);
    // The refused call leaves the earlier offset of 100 in place.
    EXPECT_EQ(cn.ByteOffset(), 100U);
  }
}

// BitOffset takes a whole bit position and stores it as the start offset: bit 10 is byte 1, bit 2.
TEST(Cn3BlockTest, BitOffsetStoresTheWholeBitPosition) {
  Cn3Block cn;
  cn.BitOffset(10);
  EXPECT_EQ(cn.StartOffset(), 10);
  EXPECT_EQ(cn.BitOffset(), 2);
  EXPECT_EQ(cn.ByteOffset(), 1U);
  // Three bits from bit 2 of byte 1: 0b0001'0100 shifted right by 2 is 0b101, which is 5.
  const std::vector<uint8_t> record = {0x00, 0b0001'0100};
  cn.BitCount(3);
  uint64_t value = 0;
  EXPECT_TRUE(cn.ChannelValue(record, value));
  EXPECT_EQ(value, 5U);
}

// The bit count is a 16-bit field, so 65535 is the largest accepted. DataBytes(8191) gives 65528
// bits, while 8192 bytes would need 65536 bits and is refused, keeping the earlier count.
TEST(Cn3BlockTest, SizesTheSixteenBitCountCannotHoldAreRefused) {
  Cn3Block cn;
  cn.BitCount(65535);
  EXPECT_EQ(cn.BitCount(), 65535U);
  EXPECT_THROW(cn.BitCount(65536), std::out_of_range);
  cn.DataBytes(8191);
  EXPECT_EQ(cn.BitCount(), 65528U);
  EXPECT_THROW(cn.DataBytes(8192), std::out_of_range);
  EXPECT_EQ(cn.BitCount(), 65528U);
}

// Checks which file code DataType writes for each interface type and file byte order, and what the
// bit count becomes. A type in the file's own order gets the plain code, and the other order gets
// the explicit codes 9 to 12 or 13 to 16. A zero byte count becomes 32 bits, or 48 for a byte
// array, and an 8-byte float takes the double code.
TEST(Cn3BlockTest, DataTypeSetterStoresTheFileCode) {
  using T = ChannelDataType;
  // bytes_before is set through DataBytes before the type, code is the expected SignalDataType,
  // bits_after the resulting BitCount and read_back what DataType then reports.
  struct Case {
    T type;
    bool big_endian;
    uint64_t bytes_before;
    uint16_t code;
    uint32_t bits_after;
    T read_back;
  };
  // Types MDF 3 cannot hold fall back: UTF-8 is stored as code 7 and reads back as ASCII. UTF-16,
  // a MIME sample and an out-of-range value 200 are stored as code 0, which reads back as an
  // unsigned integer in file order.
  const Case cases[] = {
      {T::UnsignedIntegerLe, false, 0, 0, 32, T::UnsignedIntegerLe},
      {T::UnsignedIntegerLe, true, 2, 13, 16, T::UnsignedIntegerLe},
      {T::UnsignedIntegerBe, false, 1, 9, 8, T::UnsignedIntegerBe},
      {T::UnsignedIntegerBe, true, 0, 0, 32, T::UnsignedIntegerBe},
      {T::SignedIntegerLe, false, 0, 1, 32, T::SignedIntegerLe},
      {T::SignedIntegerLe, true, 0, 14, 32, T::SignedIntegerLe},
      {T::SignedIntegerBe, false, 0, 10, 32, T::SignedIntegerBe},
      {T::SignedIntegerBe, true, 0, 1, 32, T::SignedIntegerBe},
      {T::FloatLe, false, 8, 3, 64, T::FloatLe},
      {T::FloatLe, false, 0, 2, 32, T::FloatLe},
      {T::FloatLe, true, 4, 15, 32, T::FloatLe},
      {T::FloatLe, true, 8, 16, 64, T::FloatLe},
      {T::FloatBe, false, 8, 12, 64, T::FloatBe},
      {T::FloatBe, false, 4, 11, 32, T::FloatBe},
      {T::FloatBe, true, 8, 3, 64, T::FloatBe},
      {T::FloatBe, true, 0, 2, 32, T::FloatBe},
      {T::StringAscii, false, 10, 7, 80, T::StringAscii},
      {T::StringUTF8, true, 0, 7, 32, T::StringAscii},
      {T::ByteArray, false, 0, 8, 48, T::ByteArray},
      {T::ByteArray, true, 3, 8, 24, T::ByteArray},
      {T::StringUTF16Le, false, 2, 0, 16, T::UnsignedIntegerLe},
      {T::MimeSample, true, 0, 0, 32, T::UnsignedIntegerBe},
      {static_cast<T>(200), false, 0, 0, 32, T::UnsignedIntegerLe},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(test.type) << " " << test.big_endian << " "
                 << test.bytes_before);
    Cn3Block cn;
    cn.ByteOrder(test.big_endian ? 1 : 0);
    cn.DataBytes(test.bytes_before);
    cn.DataType(test.type);
    EXPECT_EQ(cn.SignalDataType(), test.code);
    EXPECT_EQ(cn.BitCount(), test.bits_after);
    EXPECT_EQ(cn.DataType(), test.read_back);
  }

  // A float channel that grows to 8 bytes becomes a double.
  for (const auto& [code, doubled] : {std::pair{T::FloatLe, uint16_t{3}},
                                      std::pair{T::FloatBe, uint16_t{12}}}) {
    Cn3Block cn;
    cn.DataType(code);
    // Growing to 8 bytes moves code 2 to 3 and 11 to 12, as in the little-endian rows above.
    cn.DataBytes(8);
    EXPECT_EQ(cn.SignalDataType(), doubled);
    cn.DataBytes(4);
    EXPECT_EQ(cn.SignalDataType(), doubled);  // other sizes change nothing
  }
}

// CANopen date and time are stored as a byte array (code 8) of 7 or 6 bytes, replacing the 2 bytes
// set first, together with a new conversion of type 132 or 133. On reading, that conversion turns
// the byte array back into the CANopen type.
TEST(Cn3BlockTest, CanOpenTypesCreateTheirConversion) {
  struct Case {
    ChannelDataType type;
    uint32_t bits;
    uint16_t conversion;
  };
  for (const auto& test : {Case{ChannelDataType::CanOpenDate, 56, 132},
                           Case{ChannelDataType::CanOpenTime, 48, 133}}) {
    Cn3Block cn;
    cn.DataBytes(2);
    cn.DataType(test.type);
    EXPECT_EQ(cn.SignalDataType(), 8);
    EXPECT_EQ(cn.BitCount(), test.bits);
    ASSERT_NE(cn.Conversion(), nullptr);
    EXPECT_EQ(cn.Conversion()->Mdf3Type(), test.conversion);
    EXPECT_EQ(cn.DataType(), test.type);

    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    cn.Write(buffer);
    Cn3Block back;
    SeekTo(buffer, cn.FilePosition());
    back.Read(buffer);
    EXPECT_EQ(back.DataType(), test.type);
  }
}

TEST(Cn3BlockTest, UnitDecimalsAndType) {
  Cn3Block cn;
  EXPECT_EQ(cn.Unit(), "");
  EXPECT_FALSE(cn.IsUnitValid());
  // A master channel without a conversion reports the unit "s" and counts it as valid.
  cn.Type(ChannelType::Master);
  EXPECT_EQ(cn.Mdf3ChannelType(), 1);
  EXPECT_EQ(cn.Unit(), "s");
  EXPECT_TRUE(cn.IsUnitValid());
  cn.CreateChannelConversion();
  EXPECT_EQ(cn.Unit(), "");  // the conversion's unit, even when empty
  // VirtualMaster is stored as channel type 0 and reads back as a fixed-length channel.
  cn.Type(ChannelType::VirtualMaster);
  EXPECT_EQ(cn.Mdf3ChannelType(), 0);
  EXPECT_EQ(cn.Type(), ChannelType::FixedLength);

  Cn3Block data;
  // Setting a unit on a channel without a conversion creates a one-to-one conversion to hold it.
  data.Unit("V");
  ASSERT_NE(data.Conversion(), nullptr);
  EXPECT_EQ(data.Conversion()->Mdf3Type(), Cc3Block::kOneToOne);
  EXPECT_EQ(data.Unit(), "V");
  EXPECT_TRUE(data.IsUnitValid());

  // Decimals follow the data size, 9 for 4 bytes and 17 for 8, and the setter has no effect on
  // them.
  data.DataBytes(4);
  EXPECT_EQ(data.Decimals(), 9);
  data.DataBytes(8);
  EXPECT_EQ(data.Decimals(), 17);
  data.Decimals(3);  // MDF 3 keeps no precision
  EXPECT_EQ(data.Decimals(), 17);
  EXPECT_FALSE(data.IsDecimalUsed());
  // Creating a composition gives null, the list stays empty and no range is reported.
  EXPECT_EQ(data.CreateChannelComposition(), nullptr);
  EXPECT_TRUE(data.ChannelCompositions().empty());
  EXPECT_FALSE(data.Range().has_value());
}

TEST_P(Cn3ByteOrderTest, WritesOnceAndReadsBack) {
  // A bare channel is one 228-byte block.
  Cn3Block bare;
  bare.ByteOrder(BigEndian() ? 1 : 0);
  std::stringbuf bare_buffer(std::string(64, '\0'), kInOut);
  EXPECT_EQ(bare.Write(bare_buffer), 228U);
  EXPECT_EQ(bare.FilePosition(), 64);
  EXPECT_EQ(bare_buffer.str().size(), 64U + 228U);
  // All five links are zero: no names, conversion or other children were written.
  EXPECT_EQ(bare.Links(), std::vector<int64_t>(5, 0));

  Cn3Block cn;
  cn.ByteOrder(BigEndian() ? 1 : 0);
  cn.Name(std::string(40, 'L'));
  cn.DisplayName("Shown");
  cn.Description("Engine speed");
  cn.Type(ChannelType::Master);
  cn.DataType(ChannelDataType::FloatLe);
  cn.DataBytes(8);
  // 9000 = 8192 + 808, so this stores an additional offset of 8192 and a start offset of 6464
  // bits.
  cn.ByteOffset(9000);
  cn.SamplingRate(0.5);
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  EXPECT_EQ(cn.Write(buffer), 228U);
  const size_t size = buffer.str().size();

  // Written again: nothing new. A conversion made since is written and
  // linked by the next write.
  EXPECT_EQ(cn.Write(buffer), 228U);
  EXPECT_EQ(buffer.str().size(), size);
  cn.Unit("rpm");
  cn.Write(buffer);
  // The 46 new bytes are the conversion block, appended at the old end of the stream, and that
  // position becomes link 1.
  EXPECT_EQ(buffer.str().size(), size + 46);
  EXPECT_EQ(cn.Link(1), static_cast<int64_t>(size));

  Cn3Block back;
  back.ByteOrder(cn.ByteOrder());
  SeekTo(buffer, cn.FilePosition());
  EXPECT_EQ(back.Read(buffer), 228U);
  EXPECT_EQ(back.Name(), std::string(40, 'L'));
  EXPECT_EQ(back.DisplayName(), "Shown");
  EXPECT_EQ(back.Description(), "Engine speed");
  EXPECT_EQ(back.Type(), ChannelType::Master);
  EXPECT_EQ(back.DataType(), ChannelDataType::FloatLe);
  // FloatLe at 8 bytes is the double code: 3 in a little-endian file, the explicit little-endian
  // 16 in a big-endian one.
  EXPECT_EQ(back.SignalDataType(), BigEndian() ? 16 : 3);
  EXPECT_EQ(back.BitCount(), 64U);
  EXPECT_EQ(back.ByteOffset(), 9000U);
  EXPECT_EQ(back.SamplingRate(), 0.5);
  EXPECT_EQ(back.Unit(), "rpm");
  // Seven links: the five fixed ones plus the long name and display name links.
  EXPECT_EQ(back.Links().size(), 7U);
}

TEST(Cn3BlockTest, ValueWritersNeedAChannelGroup) {
  // Without a channel group there is no sample buffer: the writers raise
  // instead of writing anywhere.
  Cn3Block orphan;
  orphan.DataType(ChannelDataType::UnsignedIntegerLe);
  EXPECT_THROW((void)orphan.SampleBuffer(), std::runtime_error);
  EXPECT_THROW(orphan.SetUnsignedValueLe(1, true, 0), std::runtime_error);
  EXPECT_THROW(orphan.SetFloatValueLe(1.0, true, 0), std::runtime_error);
  EXPECT_THROW(orphan.WriteTextValue("a", true), std::runtime_error);
  EXPECT_EQ(orphan.ChannelGroup(), nullptr);

  Cg3Block group;
  // The group's byte order reaches the channel through SetParent, so IsBigEndian is true without
  // setting the channel's own order.
  group.ByteOrder(1);
  group.SampleBuffer().assign(8, 0);
  Cn3Block cn;
  cn.SetParent(&group);
  EXPECT_TRUE(cn.IsBigEndian());
  EXPECT_EQ(cn.ChannelGroup(), &group);
  EXPECT_EQ(cn.SampleBuffer(), &group.SampleBuffer());
  cn.DataType(ChannelDataType::UnsignedIntegerBe);
  cn.DataBytes(2);
  cn.ByteOffset(3);
  cn.SetUnsignedValueBe(0x1234, true, 0);
  // With a byte offset of 3, bytes 3 and 4 of the 8-byte record take 0x12 and 0x34, high byte
  // first.
  EXPECT_EQ(group.SampleBuffer(),
            (std::vector<uint8_t>{0, 0, 0, 0x12, 0x34, 0, 0, 0}));
  uint64_t value = 0;
  EXPECT_TRUE(cn.ChannelValue(group.SampleBuffer(), value));
  EXPECT_EQ(value, 0x1234U);
}

// ListProperties fills label, value and description rows, and the test looks a few of them up by
// label.
TEST(Cn3BlockTest, ListsItsFields) {
  Image3 image(false);
  CnFields fields;
  fields.channel_type = 7;
  fields.short_name = "Speed";
  fields.signal_type = 17;
  fields.sampling_rate = 0.0126;
  fields.min = 1.5;
  fields.additional_byte_offset = 8192;
  const auto cn = image.Read<Cn3Block>(image.Add(fields.Build(false)));
  std::vector<PropertyRow> rows;
  cn->ListProperties(rows);
  // find throws on a missing label, so an absent row fails the test with its name instead of
  // dereferencing end.
  const auto find = [&rows](const std::string& label) -> const PropertyRow& {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](auto& each) {
      return each.label == label;
    });
    if (row == rows.end()) {
      throw std::runtime_error("no row " + label);
    }
    return *row;
  };
  // The test expects channel type code 7 to be listed as a time channel.
  EXPECT_EQ(find("Channel Type").value, "Time channel");
  EXPECT_EQ(find("Short Name").value, "Speed");
  EXPECT_EQ(find("Signal Data Type").value, "17");
  EXPECT_EQ(find("Signal Data Type").description, "Unknown Type");
  // The rate 0.0126 is shown with three decimals, "0.013".
  EXPECT_EQ(find("Sampling Rate [s]").value, "0.013");
  EXPECT_EQ(find("Min Range").value, "1.5");
  // The Byte Offset row combines a start offset of 0 with the additional byte offset of 8192.
  EXPECT_EQ(find("Byte Offset").value, "8192");
  EXPECT_EQ(find("Next CN").type, PropertyRowType::LinkRow);
  // Link rows show their value in hex, and the next channel link here is 0.
  EXPECT_EQ(find("Next CN").value, "0x0");
  EXPECT_EQ(find("Long Nane").value, "");
  EXPECT_EQ(find("Conversion CC").description, "Link to channel conversion");

  Cn3Block data;
  data.DataType(ChannelDataType::FloatBe);
  rows.clear();
  data.ListProperties(rows);
  // A fresh channel is listed as a data channel, and FloatBe by its name.
  EXPECT_EQ(find("Channel Type").value, "Data channel");
  EXPECT_EQ(find("Signal Data Type").description, "Float BE");
}

TEST(Cn3BlockTest, AShortWriteRaises) {
  // Every limit is below the 228 bytes of the channel block, so each write is cut short and must
  // raise.
  for (const size_t limit : {0, 3, 30, 200, 227}) {
    SCOPED_TRACE(limit);
    Cn3Block cn;
    cn.Name("Speed");
    ShortSink sink(limit);
    EXPECT_ANY_THROW(cn.Write(sink));
  }
  // The long name's text block is written first: a cut inside it raises too.
  Cn3Block cn;
  // 50 characters need a long name TX block written before the channel, so a cut at 30 bytes falls
  // inside it.
  cn.Name(std::string(50, 'x'));
  ShortSink sink(30);
  EXPECT_ANY_THROW(cn.Write(sink));
}

// ---- Damaged and hostile blocks
// ----------------------------------------------

TEST_P(Cn3ByteOrderTest, DamagedAndHostileBlocksFailFast) {
  // Each case damages one field of an otherwise default block. The damage is a link pointing back
  // at the block, a conversion link far past the stream's end, or a size word too small for the
  // fixed fields (217, one below 218) or even for the links (10).
  struct Case {
    const char* name;
    std::function<void(CnFields&, int64_t self)> damage;
  };
  const std::vector<Case> cases = {
      {"conversion link to itself",
       [](CnFields& cn, int64_t self) {
         cn.links[1] = static_cast<uint32_t>(self);
       }},
      {"extension link to itself",
       [](CnFields& cn, int64_t self) {
         cn.links[2] = static_cast<uint32_t>(self);
       }},
      {"dependency link to itself",
       [](CnFields& cn, int64_t self) {
         cn.links[3] = static_cast<uint32_t>(self);
       }},
      {"comment link to itself",
       [](CnFields& cn, int64_t self) {
         cn.links[4] = static_cast<uint32_t>(self);
       }},
      {"long name link to itself",
       [](CnFields& cn, int64_t self) {
         cn.long_name_link = static_cast<uint32_t>(self);
       }},
      {"conversion link beyond the stream",
       [](CnFields& cn, int64_t) { cn.links[1] = 0x7FFF'FFFF; }},
      {"size below the fixed fields",
       [](CnFields& cn, int64_t) { cn.size = 217; }},
      {"size below the links", [](CnFields& cn, int64_t) { cn.size = 10; }},
  };
  // What the read of an undamaged block takes from its stream.
  Image3 clean(BigEndian());
  const int64_t clean_position = clean.Add(CnFields().Build(BigEndian()));
  work_meter::CountingBuffer clean_buffer(clean.Str());
  clean.Read<Cn3Block>(clean_buffer, clean_position);
  // The bytes taken by reading an undamaged default block, the upper bound for every damaged read
  // below.
  const uint64_t clean_bytes = clean_buffer.BytesRead();

  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Image3 image(BigEndian());
    CnFields fields;
    // Next gives the position the block is about to get, so a link can point at the block before
    // it is built.
    const int64_t position = image.Next();
    test.damage(fields, position);
    image.Add(fields.Build(BigEndian()));
    // Zero bytes after the block keep a reader that runs past its end from meeting the stream's
    // end, so only the block's own checks can stop it.
    image.Raw(std::string(300, '\0'));
    // A failed read takes no more than that: a link back to the block is
    // refused before any of it is read again, a size word below the fields
    // before the reader runs on past the block into the bytes after it.
    // The budget ends a read that would go round for ever.
    work_meter::CountingBuffer buffer(image.Str(), 2 * image.Str().size());
    EXPECT_ANY_THROW(image.Read<Cn3Block>(buffer, position));
    // Not exhausted shows the read was stopped by its own check, not by the budget.
    EXPECT_FALSE(buffer.Exhausted());
    EXPECT_LE(buffer.BytesRead(), clean_bytes);
  }

  // A size word that runs past the end of the stream.
  Image3 image(BigEndian());
  CnFields fields;
  fields.size = 230;
  const int64_t position = image.Add(fields.Build(BigEndian()));
  // The size word of 230 promises two more bytes than the stream holds once its last two bytes are
  // cut, so Read must raise an ios_base::failure rather than return a partial block.
  auto truncated = image.Str().substr(0, image.Str().size() - 2);
  std::stringbuf buffer(truncated, kInOut);
  Cn3Block cn;
  SeekTo(buffer, position);
  EXPECT_THROW(cn.Read(buffer), std::ios_base::failure);
}

}  // namespace
}  // namespace mdf::detail

// Values of MDF 4 channels: texts in the four encodings, fixed-length,
// variable-length and maximum-length byte arrays, invalidation bits, the
// signal data of variable-length channels loaded from "##SD", "##DZ" and
// "##DL" blocks, written value by value and stored plain or compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>

#include "channel_image.h"
#include "mdf/zlibutil.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;
using mdf::test::channel_image::CnBlock;
using mdf::test::channel_image::CnLayout;
using mdf::test::channel_image::Image;

namespace mdf::detail {
namespace {

namespace ci = test::channel_image;

using Bytes = std::vector<uint8_t>;

// A group with one channel; the channel's fields are set by each test.
struct OneChannel {
  // The group's data byte count sets where invalidation bytes start; the created channel is cast
  // to Cn4Block, and the tests use the pointer without checking it for null.
  explicit OneChannel(uint32_t data_bytes = 0) {
    group.NofDataBytes(data_bytes);
    channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
  }
  Cg4Block group;
  Cn4Block* channel = nullptr;
};

// Least significant byte first, e.g. LittleEndian(10, 4) gives 0A 00 00 00.
Bytes LittleEndian(uint64_t value, size_t size) {
  Bytes bytes;
  for (size_t index = 0; index < size; ++index) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * index)));
  }
  return bytes;
}

// ---- Texts
// --------------------------------------------------------------------

TEST(SignalDataText, DecodesTheFourEncodingsWithinTheRecord) {
  struct Case {
    const char* label;
    uint8_t data_type;
    uint32_t bit_count;
    uint32_t byte_offset;
    Bytes record;
    std::string text;
    bool valid;
  };
  // Each case decodes bit_count / 8 bytes from byte_offset. Seven bytes for a 64-bit field fail;
  // "xyz" is taken without a terminator; the odd trailing UTF-16 byte is dropped; the pair D83D
  // DE00 becomes four UTF-8 bytes; Latin-1 0xE9 becomes C3 A9; Latin-1 stops at the first zero;
  // unpaired surrogates fail; a byte array is valid but gives no text; offset 0xFFFFFFFF plus 8
  // bytes must not wrap round into the record.
  const Case cases[] = {
      {"UTF-8", 7, 64, 0, {0x41, 0x42, 0, 0, 0, 0, 0, 0}, "AB", true},
      {"UTF-8 one byte short",
       7,
       64,
       0,
       {0x41, 0x42, 0, 0, 0, 0, 0},
       "",
       false},
      {"UTF-8 without zero", 7, 24, 1, {0, 'x', 'y', 'z', 'w'}, "xyz", true},
      {"UTF-16 LE", 8, 48, 0, {0x41, 0, 0x42, 0, 0, 0}, "AB", true},
      {"UTF-16 LE odd length", 8, 24, 0, {0x41, 0, 0x42}, "A", true},
      {"UTF-16 BE", 9, 32, 0, {0, 0x41, 0, 0x42}, "AB", true},
      {"UTF-16 pair",
       8,
       32,
       0,
       {0x3D, 0xD8, 0x00, 0xDE},
       "\xF0\x9F\x98\x80",
       true},
      {"Latin-1", 6, 8, 0, {0xE9}, "\xC3\xA9", true},
      {"Latin-1 up to zero", 6, 32, 1, {0xFF, 'A', 'b', 0, 'x'}, "Ab", true},
      {"unpaired high surrogate", 8, 32, 0, {0x00, 0xD8, 0x41, 0}, "", false},
      {"unpaired low surrogate", 9, 32, 0, {0xDC, 0x00, 0x00, 0x41}, "", false},
      {"byte array gives no text", 10, 16, 0, {1, 2}, "", true},
      {"byte array outside", 10, 16, 1, {1, 2}, "", false},
      {"offset near 2^32", 7, 64, 0xFFFFFFFF, {1, 2}, "", false},
  };
  for (const Case& test : cases) {
    OneChannel one;
    one.channel->DataType(static_cast<ChannelDataType>(test.data_type));
    one.channel->BitCount(test.bit_count);
    one.channel->ByteOffset(test.byte_offset);
    // Starting from a non-empty text shows that the output is replaced, and cleared on failure,
    // not appended to.
    std::string text = "previous";
    EXPECT_EQ(one.channel->GetTextValue(test.record, text), test.valid)
        << test.label;
    EXPECT_EQ(text, test.text) << test.label;
  }
}

TEST(SignalDataText, AnUndecodableTextInvalidatesOnlyItsOwnValue) {
  OneChannel one(4);
  one.channel->DataType(ChannelDataType::StringUTF16Le);
  one.channel->BitCount(32);
  std::string text;
  // D800 followed by 0000 is a high surrogate without its pair, so the value fails; the next
  // record still decodes, because a failure leaves no state behind.
  EXPECT_FALSE(one.channel->ChannelValue(Bytes{0x00, 0xD8, 0, 0}, text));
  EXPECT_TRUE(one.channel->ChannelValue(Bytes{0x41, 0, 0, 0}, text));
  EXPECT_EQ(text, "A");
}

// ---- Byte arrays
// --------------------------------------------------------------

TEST(SignalDataBytes, FixedRecordAndMaxLengthValues) {
  OneChannel fixed;
  fixed.channel->DataType(ChannelDataType::ByteArray);
  fixed.channel->BitCount(24);
  fixed.channel->ByteOffset(1);
  Bytes bytes;
  EXPECT_TRUE(fixed.channel->GetByteArrayValue({9, 1, 2, 3, 9}, bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  EXPECT_FALSE(fixed.channel->GetByteArrayValue({9, 1, 2}, bytes));
  EXPECT_TRUE(bytes.empty());

  // The values of a variable-length group: the whole record.
  OneChannel vlsd;
  vlsd.channel->Type(ChannelType::VariableLength);
  vlsd.channel->DataType(ChannelDataType::StringUTF8);
  vlsd.channel->BitCount(64);
  vlsd.channel->VlsdRecordId(2);
  // With a VLSD record id the record passed in is the value itself, so the whole record is
  // returned, for bytes and text alike, without any offset lookup.
  EXPECT_TRUE(vlsd.channel->GetByteArrayValue({'a', 'b', 'c'}, bytes));
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 'c'}));
  std::string text;
  EXPECT_TRUE(vlsd.channel->GetTextValue({'a', 'b', 'c'}, text));
  EXPECT_EQ(text, "abc");

  // Maximum length: 8 bytes of which a 32-bit size channel after them
  // gives the valid number.
  struct Case {
    const char* label;
    bool size_channel;
    uint64_t size;
    bool valid;
    size_t nof_bytes;
  };
  // The record is 12 bytes: 8 value bytes, then the 32-bit size at byte 8. A size above 8 is
  // invalid with no bytes; size 0 is valid and empty; without a size channel all 8 bytes are
  // returned.
  const Case cases[] = {
      {"size 3", true, 3, true, 3},
      {"size 8", true, 8, true, 8},
      {"size 0", true, 0, true, 0},
      {"size 9", true, 9, false, 0},
      {"size 10^9", true, 1'000'000'000, false, 0},
      {"no size channel", false, 0, true, 8},
  };
  for (const Case& test : cases) {
    OneChannel max_length(12);
    Cn4Block* channel = max_length.channel;
    channel->Type(ChannelType::MaxLength);
    channel->DataType(ChannelDataType::ByteArray);
    channel->BitCount(64);
    // The size channel is a second channel of the same group, linked only when the case asks for
    // it.
    auto* size = dynamic_cast<Cn4Block*>(max_length.group.CreateChannel());
    size->DataType(ChannelDataType::UnsignedIntegerLe);
    size->BitCount(32);
    size->ByteOffset(8);
    if (test.size_channel) {
      channel->ReferencedChannel(size);
    }
    Bytes record = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes size_bytes = LittleEndian(test.size, 4);
    record.insert(record.end(), size_bytes.begin(), size_bytes.end());
    EXPECT_EQ(channel->GetByteArrayValue(record, bytes), test.valid)
        << test.label;
    // The expected bytes are the first nof_bytes of the record.
    EXPECT_EQ(bytes, Bytes(record.begin(), record.begin() + test.nof_bytes))
        << test.label;
  }
  // A size channel outside the record gives no size.
  OneChannel short_record;
  short_record.channel->Type(ChannelType::MaxLength);
  short_record.channel->BitCount(64);
  Cn4Block size;
  size.BitCount(32);
  size.ByteOffset(8);
  short_record.channel->ReferencedChannel(&size);
  // The size field would take bytes 8 to 11 of a 10-byte record, so no size can be read and the
  // value fails.
  EXPECT_FALSE(short_record.channel->GetByteArrayValue(Bytes(10, 1), bytes));
}

// ---- Signal data
// --------------------------------------------------------------

// A variable-length UTF-8 channel whose record holds a 64-bit offset at byte
// 0 and whose data link is `data`.
CnLayout VlsdLayout(int64_t data) {
  CnLayout cn;
  cn.type = 1;
  cn.data_type = 7;
  cn.bit_count = 64;
  // Link slot 5 carries the data link of the channel.
  cn.links[5] = data;
  return cn;
}

TEST(SignalDataLoad, ListsOfSignalDataAreLoadedOneAfterTheOther) {
  Image image;
  // Each signal-data value is a 4-byte little-endian length followed by its bytes: the first block
  // is 10 bytes, the second 20.
  Bytes first = {6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  Bytes second = {16, 0, 0, 0};
  for (const char c : std::string("0123456789ABCDEF")) {
    second.push_back(static_cast<uint8_t>(c));
  }
  const int64_t sd1 = image.Add(ci::SdBlock(first));
  const int64_t sd2 = image.Add(ci::SdBlock(second));
  // The DL length is the 24-byte header, three links (next DL 0, then both SD blocks), 8 bytes of
  // flags, reserved bytes and a count of 2, and two 8-byte offsets: 0 and 10, the offset of the
  // second SD within the joined data.
  const int64_t dl =
      image.Add(BlockBuilder()
                    .Header4("##DL", 24 + 24 + 8 + 16, {0, sd1, sd2})
                    .U8(0)
                    .Zeros(3)
                    .U32(2)
                    .U64(0)
                    .U64(10));
  const int64_t position = image.Add(CnBlock(VlsdLayout(dl)));

  std::stringbuf buffer(image.Str(), kInOut);
  Cg4Block group;
  group.NofDataBytes(8);
  const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position, &group);
  // DataSize sums both blocks: 10 + 20 = 30.
  EXPECT_EQ(channel->DataSize(), 30U);
  channel->LoadSignalData(buffer);
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(channel->SignalData(), expected);

  std::string text;
  EXPECT_TRUE(channel->GetTextValue(LittleEndian(0, 8), text));
  EXPECT_EQ(text, "abcdef");
  // Offset 10 lands at the start of the second block's value, since the blocks are joined in list
  // order.
  EXPECT_TRUE(channel->GetTextValue(LittleEndian(10, 8), text));
  EXPECT_EQ(text, "0123456789ABCDEF");

  // Clearing drops the loaded signal data, so even offset 0 no longer resolves.
  channel->ClearData();
  EXPECT_TRUE(channel->SignalData().empty());
  EXPECT_FALSE(channel->GetTextValue(LittleEndian(0, 8), text));
}

TEST(SignalDataLoad, ZippedSignalDataIsInflated) {
  // Two values: "xyz" at offset 0 (4 + 3 bytes) and FE FF at offset 7.
  const Bytes plain = {3, 0, 0, 0, 'x', 'y', 'z', 2, 0, 0, 0, 0xFE, 0xFF};
  Bytes compressed;
  ASSERT_TRUE(DeflateBuffer(plain, compressed));
  Image image;
  BlockBuilder dz;
  // The DZ data fields are the original block type "SD", two zero bytes, a zero 32-bit word, then
  // the inflated and the compressed sizes, followed by the deflated bytes.
  dz.Header4("##DZ", 24 + 24 + compressed.size(), {})
      .Raw("SD")
      .U8(0)
      .U8(0)
      .U32(0)
      .U64(plain.size())
      .U64(compressed.size());
  for (const uint8_t byte : compressed) {
    dz.U8(byte);
  }
  CnLayout cn = VlsdLayout(image.Add(dz));
  cn.data_type = 10;
  const int64_t position = image.Add(CnBlock(cn));

  std::stringbuf buffer(image.Str(), kInOut);
  Cg4Block group;
  const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position, &group);
  channel->LoadSignalData(buffer);
  EXPECT_EQ(channel->SignalData(), plain);
  Bytes bytes;
  EXPECT_TRUE(channel->GetByteArrayValue(LittleEndian(7, 8), bytes));
  EXPECT_EQ(bytes, (Bytes{0xFE, 0xFF}));
}

TEST(SignalDataLoad, OffsetsAndLengthsOutsideTheSignalDataAreInvalid) {
  // Signal data 03 00 00 00 61 62 63, then a value claiming 9 bytes.
  Image image;
  const int64_t sd =
      image.Add(ci::SdBlock({3, 0, 0, 0, 'a', 'b', 'c', 9, 0, 0, 0, 'a'}));
  const int64_t position = image.Add(CnBlock(VlsdLayout(sd)));
  std::stringbuf buffer(image.Str(), kInOut);
  Cg4Block group;
  const auto channel = ci::ReadBlockAt<Cn4Block>(buffer, position, &group);
  channel->LoadSignalData(buffer);

  struct Case {
    const char* label;
    Bytes record;
    bool valid;
    std::string text;
  };
  // Offset 7 reads length 9 with only one byte after it; offset 5 reads 62 63 09 00 as a length,
  // far past the end; offset 12 is the end; offset 10 leaves 2 of the 4 length bytes; 2^64 - 2
  // plus 4 must not wrap; a 3-byte record cannot hold the 8-byte offset.
  const Case cases[] = {
      {"first value", LittleEndian(0, 8), true, "abc"},
      {"length runs past the end", LittleEndian(7, 8), false, ""},
      {"offset inside a value", LittleEndian(5, 8), false, ""},
      {"offset at the end", LittleEndian(12, 8), false, ""},
      {"no room for the length", LittleEndian(10, 8), false, ""},
      {"offset 2^64 - 2", LittleEndian(~uint64_t{1}, 8), false, ""},
      {"offset field outside the record", Bytes{0, 0, 0}, false, ""},
  };
  for (const Case& test : cases) {
    std::string text = "previous";
    EXPECT_EQ(channel->GetTextValue(test.record, text), test.valid)
        << test.label;
    EXPECT_EQ(text, test.text) << test.label;
    // Starting from one byte shows that a failed read empties the output, while a valid one holds
    // the 3 bytes of "abc".
    Bytes bytes = {1};
    EXPECT_EQ(channel->GetByteArrayValue(test.record, bytes), test.valid)
        << test.label;
    EXPECT_EQ(bytes.size(), test.valid ? 3U : 0U) << test.label;
  }
}

// ---- Invalidation bits
// ----------------------------------------------------------

TEST(SignalDataValidBits, BitsFollowTheDataBytes) {
  // Invalidation bit position 10 and 8 data bytes: mask 0x04 of byte 9.
  OneChannel one(8);
  one.channel->Flags(CnFlag::InvalidValid);
  one.channel->InvalidBitPosition(10);
  Bytes record(10, 0);
  record[9] = 0x04;
  // True means valid: with bit 0x04 of byte 8 + 10 / 8 = 9 set, value 0 is invalid, while value 1
  // uses bit 11, mask 0x08, which is clear.
  EXPECT_FALSE(one.channel->ReadValidBit(record, 0));
  EXPECT_TRUE(one.channel->ReadValidBit(record, 1));  // bit 11: mask 0x08
  record[9] = 0x08;
  EXPECT_FALSE(one.channel->ReadValidBit(record, 1));
  EXPECT_TRUE(one.channel->ReadValidBit(Bytes(9, 0xFF), 0));  // beyond
  EXPECT_TRUE(one.channel->ReadValidBit(record, ~uint64_t{0}));

  // A channel outside a group, or one without the InvalidValid flag, reports every value as valid.
  Cn4Block no_group;
  no_group.Flags(CnFlag::InvalidValid);
  EXPECT_TRUE(no_group.ReadValidBit(Bytes(16, 0xFF), 0));
  one.channel->Flags(0);
  EXPECT_TRUE(one.channel->ReadValidBit(Bytes(16, 0xFF), 0));

  one.channel->Flags(CnFlag::InvalidValid);
  one.group.SampleBuffer().assign(10, 0);
  one.group.SampleBuffer()[9] = 0xA1;
  // Writing invalid sets mask 0x04: 0xA1 | 0x04 = 0xA5; writing valid clears it again.
  one.channel->WriteValidBit(false, 0);
  EXPECT_EQ(one.group.SampleBuffer()[9], 0xA5);
  one.channel->WriteValidBit(true, 0);
  EXPECT_EQ(one.group.SampleBuffer()[9], 0xA1);
  one.group.SampleBuffer().resize(9);
  // A 9-byte sample buffer has no byte 9, so the write changes nothing.
  one.channel->WriteValidBit(false, 0);  // outside: nothing
  EXPECT_EQ(one.group.SampleBuffer(), Bytes(9, 0));
}

// ---- Writing values
// -------------------------------------------------------------

TEST(SignalDataWrite, EveryVariableLengthValueIsAppended) {
  Cg4Block group;
  auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel("Text"));
  channel->Type(ChannelType::VariableLength);
  channel->DataType(ChannelDataType::StringUTF8);
  channel->Flags(CnFlag::InvalidValid);
  group.PrepareForWriting();
  // Preparing sets a 64-bit offset field and a 9-byte record: 8 offset bytes and one invalidation
  // byte.
  ASSERT_EQ(channel->BitCount(), 64U);
  ASSERT_EQ(group.SampleBuffer().size(), 9U);

  uint64_t offset = 0;
  const auto record_offset = [&group, &offset]() {
    std::memcpy(&offset, group.SampleBuffer().data(), 8);
    return offset;
  };
  channel->WriteTextValue("hi", true);
  EXPECT_EQ(record_offset(), 0U);
  // Each "hi" takes 7 bytes of signal data, so the offsets are 0 and 7 and the size reaches 14;
  // the byte array {1, 2} takes 6 more, giving 20.
  channel->WriteTextValue("hi", true);  // the same text again: a new value
  EXPECT_EQ(record_offset(), 7U);
  EXPECT_EQ(channel->SignalData().size(), 14U);
  channel->WriteByteArrayValue({1, 2}, true);
  EXPECT_EQ(record_offset(), 14U);
  EXPECT_EQ(channel->SignalData().size(), 20U);
  std::string text;
  // ChannelValue follows the record's offset to the last appended value and returns its bytes as
  // text.
  EXPECT_TRUE(channel->ChannelValue(group.SampleBuffer(), text));
  EXPECT_EQ(text, "\x01\x02");

  // The record's offset keeps the value's valid flag.
  channel->WriteTextValue("bad", false);
  EXPECT_EQ(record_offset(), 20U);
  EXPECT_FALSE(channel->ReadValidBit(group.SampleBuffer(), 0));
  EXPECT_FALSE(channel->ChannelValue(group.SampleBuffer(), text));
  EXPECT_EQ(text, "bad");
  channel->WriteTextValue("ok", true);
  EXPECT_TRUE(channel->ReadValidBit(group.SampleBuffer(), 0));

  // Without an offset field the value is appended and reported invalid.
  channel->BitCount(0);
  channel->WriteTextValue("lost", true);
  EXPECT_FALSE(channel->ReadValidBit(group.SampleBuffer(), 0));
  EXPECT_EQ(channel->SignalData().size(), 20U + 8U + 7U + 9U);

  // A fixed-length channel writes into its field.
  Cg4Block fixed_group;
  auto* fixed = dynamic_cast<Cn4Block*>(fixed_group.CreateChannel("Fixed"));
  fixed->DataType(ChannelDataType::StringUTF8);
  fixed->BitCount(32);
  fixed_group.PrepareForWriting();
  // A 32-bit fixed UTF-8 field keeps three characters and a zero terminator; nothing goes to
  // signal data.
  fixed->WriteTextValue("abcdef", true);
  EXPECT_EQ(fixed_group.SampleBuffer(), (Bytes{'a', 'b', 'c', 0}));
  EXPECT_TRUE(fixed->SignalData().empty());
}

// ---- Storing signal data
// ----------------------------------------------------------

// A channel whose compression always fails.
class NoCompression : public Cn4Block {
 protected:
  // Forces the fallback path that stores plain SD blocks.
  bool CompressSignalData(Dz4Block&, const Bytes&) const override {
    return false;
  }
};

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t index = 0; index < size; ++index) {
    // Repeats with period 251, e.g. the first bytes are 0, 7, 14.
    bytes[index] = static_cast<uint8_t>((index * 7) % 251);
  }
  return bytes;
}

TEST(SignalDataStore, PlainZippedOrListedByCompressionAndSize) {
  struct Case {
    const char* label;
    size_t value_bytes;  // one value of this size: 4 more bytes are stored
    bool compress;
    bool fail_compression;
    const char* block;
  };
  // Each value is stored with its 4-byte length, so 96 gives 100 bytes: up to 100 stays a plain
  // SD, 101 is zipped, and 4,000,001 is split into a DL of 4,000,000-byte DZ parts under an HL;
  // whenever compression is off or fails, a single SD is written.
  const Case cases[] = {
      {"100 bytes stay plain", 96, true, false, "SD"},
      {"101 bytes are zipped", 97, true, false, "DZ"},
      {"uncompressed", 97, false, false, "SD"},
      {"compression fails", 97, true, true, "SD"},
      {"4,000,001 bytes are listed", 3'999'997, true, false, "HL"},
      {"large, compression fails", 3'999'997, true, true, "SD"},
  };
  for (const Case& test : cases) {
    std::unique_ptr<Cn4Block> channel = test.fail_compression
                                            ? std::make_unique<NoCompression>()
                                            : std::make_unique<Cn4Block>();
    channel->Type(ChannelType::VariableLength);
    channel->DataType(ChannelDataType::ByteArray);
    channel->BitCount(64);
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    // Writing the channel first gives it a file position, so its data link can be updated when the
    // signal data is stored.
    channel->Write(buffer);
    channel->AppendSignalData(Pattern(test.value_bytes));
    const Bytes stored = channel->SignalData();
    EXPECT_GT(channel->StoreSignalData(buffer, test.compress), 0U)
        << test.label;
    // Storing leaves the signal data in memory as it was.
    EXPECT_EQ(channel->SignalData(), stored) << test.label;

    // Rereading the channel block checks the data link that StoreSignalData wrote into the file.
    const auto read =
        ci::ReadBlockAt<Cn4Block>(buffer, channel->FilePosition());
    ASSERT_GT(read->DataLink(), 0) << test.label;
    ASSERT_EQ(read->Blocks().size(), 1U) << test.label;
    EXPECT_EQ(read->Blocks()[0]->BlockType(), test.block) << test.label;
    if (std::string(test.block) == "HL") {
      const auto* hl = dynamic_cast<const Hl4Block*>(read->Blocks()[0].get());
      ASSERT_NE(hl, nullptr);
      EXPECT_EQ(hl->Flags(), 1);
      ASSERT_EQ(hl->Blocks().size(), 1U);
      const auto* dl = dynamic_cast<const Dl4Block*>(hl->Blocks()[0].get());
      ASSERT_NE(dl, nullptr);
      EXPECT_EQ(dl->EqualLength(), 4'000'000U);
      ASSERT_EQ(dl->Blocks().size(), 2U);
      const auto* first = dynamic_cast<const Dz4Block*>(dl->Blocks()[0].get());
      const auto* last = dynamic_cast<const Dz4Block*>(dl->Blocks()[1].get());
      ASSERT_NE(first, nullptr);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(first->OrigBlockType(), "SD");
      EXPECT_EQ(first->DataSize(), 4'000'000U);
      // The 4,000,001 bytes split into one full 4,000,000-byte part and a 1-byte remainder.
      EXPECT_EQ(last->DataSize(), 1U);
    } else if (std::string(test.block) == "DZ") {
      const auto* dz = dynamic_cast<const Dz4Block*>(read->Blocks()[0].get());
      ASSERT_NE(dz, nullptr);
      EXPECT_EQ(dz->OrigBlockType(), "SD");
    }
    read->LoadSignalData(buffer);
    // Loading gives back the same bytes whatever layout was stored.
    EXPECT_TRUE(read->SignalData() == stored) << test.label;
  }
}

TEST(SignalDataStore, ChannelsWithoutSignalDataStoreNothing) {
  Cn4Block empty;
  empty.Type(ChannelType::VariableLength);
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  empty.Write(buffer);
  // The preset link 0x1234 shows that storing no data resets the link to 0 and adds nothing to the
  // file.
  empty.UpdateDataLink(buffer, 0x1234);
  const size_t size = buffer.str().size();
  EXPECT_EQ(empty.StoreSignalData(buffer, true), 0U);
  EXPECT_EQ(empty.DataLink(), 0);
  EXPECT_EQ(buffer.str().size(), size);

  for (const bool max_length : {true, false}) {
    Cn4Block channel;
    channel.Type(max_length ? ChannelType::MaxLength
                            : ChannelType::VariableLength);
    // A max-length channel, or a VLSD channel whose values lie in records of another record id,
    // stores none of its signal data and keeps its existing link, even with data appended.
    channel.VlsdRecordId(max_length ? 0 : 3);
    channel.Write(buffer);
    channel.UpdateDataLink(buffer, 0x1234);
    channel.AppendSignalData({1, 2, 3});
    const size_t before = buffer.str().size();
    EXPECT_EQ(channel.StoreSignalData(buffer, false), 0U);
    EXPECT_EQ(channel.DataLink(), 0x1234);
    EXPECT_EQ(buffer.str().size(), before);
  }
}

}  // namespace
}  // namespace mdf::detail

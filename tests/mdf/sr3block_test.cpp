// MDF 3 sample reduction block ("SR"): fields read in both byte orders,
// damaged blocks, writing once, loading the reduced data (checked against
// the file before anything is allocated) and decoding a channel's mean,
// minimum and maximum of a reduced sample, each only from a record that the
// data hold whole.
#include "mdf3/sr3block.h"

#include <gtest/gtest.h>

#include <bit>
#include <ios>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3_block_image.h"
#include "mdf3_group_image.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::mdf3_image::CgFields;
using mdf::test::mdf3_image::CnFields;
using mdf::test::mdf3_image::GroupOwner;
using mdf::test::mdf3_image::Image3;
using mdf::test::mdf3_image::SrFields;

namespace mdf::detail {
namespace {

TEST(Sr3BlockTest, ReadsItsFieldsInBothByteOrders) {
  for (const bool big : {false, true}) {
    for (const uint16_t size : {24, 32}) {
      Image3 image(big);
      SrFields fields{0x1234, 0x5678, 0x9ABCDEF0, 0.125, size};
      const int64_t position = image.Add(fields.Build(big));
      image.Raw(std::string(8, '\xAA'));
      const auto sr = image.Read<Sr3Block>(position);
      EXPECT_EQ(sr->FilePosition(), position);
      EXPECT_EQ(sr->BlockType(), "SR");
      EXPECT_EQ(sr->Links(), (std::vector<int64_t>{0x1234, 0x5678}));
      EXPECT_EQ(sr->NofSamples(), 0x9ABCDEF0U) << big;
      EXPECT_EQ(sr->Interval(), 0.125) << big;
      EXPECT_EQ(sr->BlockSize(), size);
      // No data are read with the block.
      EXPECT_TRUE(sr->Blocks().empty());
      EXPECT_TRUE(sr->ReductionData().empty());

      // The listing holds the common rows only.
      std::vector<PropertyRow> rows;
      sr->ListProperties(rows);
      std::vector<PropertyRow> common;
      sr->MdfBlock::ListProperties(common);
      EXPECT_EQ(rows.size(), common.size());
    }
  }
}

TEST(Sr3BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    std::string image;
  };
  const auto block = [](uint16_t size) {
    return BlockBuilder()
        .Raw(std::string(64, '\0'))
        .Header3("SR", size, {0, 0})
        .U32(1)
        .F64(1.0);
  };
  const Case cases[] = {
      {"size word shorter than the fields", block(23).Str()},
      {"size word shorter than the links", block(8).Str()},
      {"size word past the end of the file", block(25).Str()},
      {"stream ends inside the fields", block(24).Str().substr(0, 64 + 20)},
      {"another block type", BlockBuilder()
                                 .Raw(std::string(64, '\0'))
                                 .Header3("SG", 24, {0, 0})
                                 .Zeros(12)
                                 .Str()},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(test.image, kInOut);
    SeekTo(buffer, 64);
    Sr3Block sr;
    EXPECT_THROW(sr.Read(buffer), std::runtime_error) << test.name;
  }
}

TEST(Sr3BlockTest, WritesOnceAndReadsBack) {
  for (const bool big : {false, true}) {
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    Sr3Block sr;
    sr.ByteOrder(big ? 1 : 0);
    // Above 32 bits only the low 32 bits are kept.
    sr.NofSamples(0x1'0000'0007);
    sr.Interval(-2.5);
    EXPECT_EQ(sr.Write(buffer), 24U);
    const std::string expected = BlockBuilder(big)
                                     .Raw(std::string(64, '\0'))
                                     .Header3("SR", 24, {0, 0})
                                     .U32(7)
                                     .F64(-2.5)
                                     .Str();
    EXPECT_EQ(buffer.str(), expected) << big;
    EXPECT_EQ(sr.FilePosition(), 64);

    // A block in the file is not written again.
    EXPECT_EQ(sr.Write(buffer), 24U);
    EXPECT_EQ(buffer.str(), expected);

    SeekTo(buffer, 64);
    Sr3Block back;
    back.ByteOrder(big ? 1 : 0);
    EXPECT_EQ(back.Read(buffer), 24U);
    EXPECT_EQ(back.NofSamples(), 7U);
    EXPECT_EQ(back.Interval(), -2.5);
  }

  // An MDF 3 reduction is always time-based and has no flags.
  Sr3Block sr;
  ISampleReduction& view = sr;
  view.SyncType(SrSyncType::Angle);
  view.Flags(SrFlag::InvalidationBytes);
  EXPECT_EQ(view.SyncType(), SrSyncType::Time);
  EXPECT_EQ(view.Flags(), 0);
  EXPECT_EQ(view.ChannelGroup(), nullptr);
}

// ---- Reduced data
// -------------------------------------------------------------

/// Mean, minimum and maximum of one reduced sample of the image's records:
/// an unsigned 16-bit value, a signed 8-bit value and a 32-bit float.
struct Reduced {
  uint16_t unsigned_value;
  int8_t signed_value;
  float float_value;
};
const Reduced kReduced[2][3] = {
    {{100, -5, 1.5F}, {90, -8, 0.25F}, {110, 3, 2.75F}},
    {{200, 7, -1.0F}, {150, 0, -3.5F}, {65'535, 127, 8.0F}},
};

/// A channel group (records of 7 bytes) with three channels and one sample
/// reduction of `nof_samples` reduced samples, whose data hold the first
/// `data_bytes` bytes of the reduced samples of kReduced.
struct ReducedImage {
  ReducedImage(bool big, uint32_t nof_samples, size_t data_bytes,
               uint16_t record_size = 7)
      : image(big) {
    BlockBuilder data(big);
    for (const auto& sample : kReduced) {
      for (const auto& record : sample) {
        data.U16(record.unsigned_value)
            .U8(static_cast<uint8_t>(record.signed_value))
            .U32(std::bit_cast<uint32_t>(record.float_value));
      }
    }
    data_position = image.Next();
    image.Raw(data.Str().substr(0, data_bytes));

    CnFields unsigned_channel;
    unsigned_channel.short_name = "Unsigned";
    unsigned_channel.nof_bits = 16;
    CnFields signed_channel;
    signed_channel.short_name = "Signed";
    signed_channel.signal_type = 1;
    signed_channel.start_offset = 16;
    signed_channel.nof_bits = 8;
    CnFields float_channel;
    float_channel.short_name = "Float";
    float_channel.signal_type = 2;
    float_channel.start_offset = 24;
    float_channel.nof_bits = 32;
    const int64_t cn = image.Next();
    unsigned_channel.links[0] = static_cast<uint32_t>(cn + 228);
    signed_channel.links[0] = static_cast<uint32_t>(cn + 2 * 228);
    image.Add(unsigned_channel.Build(big));
    image.Add(signed_channel.Build(big));
    image.Add(float_channel.Build(big));

    const int64_t sr = image.Add(
        SrFields{0, static_cast<uint32_t>(data_position), nof_samples, 0.1}
            .Build(big));
    CgFields cg;
    cg.first_cn = static_cast<uint32_t>(cn);
    cg.nof_channels = 3;
    cg.record_size = record_size;
    cg.nof_records = 60;
    cg.first_sr = static_cast<uint32_t>(sr);
    position = image.Add(cg.Build(big));
  }

  /// Reads the group with its channels and reductions and loads the data.
  std::stringbuf Load(Cg3Block& group) const {
    auto buffer = image.Buffer();
    group.ByteOrder(image.BigEndian() ? 1 : 0);
    SeekTo(buffer, position);
    group.Read(buffer);
    group.ReadChannelList(buffer);
    group.ReadSampleReductionList(buffer);
    group.LoadReductionData(buffer);
    return buffer;
  }

  Image3 image;
  int64_t data_position = 0;
  int64_t position = 0;
};

TEST(Sr3BlockTest, DecodesMeanMinimumAndMaximumInBothByteOrders) {
  for (const bool big : {false, true}) {
    const ReducedImage reduced(big, 2, 42);
    Cg3Block group;
    auto buffer = reduced.Load(group);
    ASSERT_EQ(group.Sr3List().size(), 1U);
    const Sr3Block& sr = *group.Sr3List()[0];
    EXPECT_EQ(sr.ReductionData().size(), 42U);
    EXPECT_EQ(sr.ChannelGroup(), &group);
    const auto channels = group.Channels();
    ASSERT_EQ(channels.size(), 3U);
    for (uint64_t sample = 0; sample < 2; ++sample) {
      ReducedSample<uint64_t> unsigned_values;
      sr.ReducedValue(*channels[0], sample, 0, unsigned_values);
      ReducedSample<int64_t> signed_values;
      sr.ReducedValue(*channels[1], sample, 0, signed_values);
      ReducedSample<double> float_values;
      sr.ReducedValue(*channels[2], sample, 0, float_values);
      const auto& expected = kReduced[sample];
      EXPECT_EQ(unsigned_values.mean, expected[0].unsigned_value) << big;
      EXPECT_EQ(unsigned_values.min, expected[1].unsigned_value);
      EXPECT_EQ(unsigned_values.max, expected[2].unsigned_value);
      EXPECT_EQ(signed_values.mean, expected[0].signed_value);
      EXPECT_EQ(signed_values.min, expected[1].signed_value);
      EXPECT_EQ(signed_values.max, expected[2].signed_value);
      EXPECT_EQ(float_values.mean, expected[0].float_value);
      EXPECT_EQ(float_values.min, expected[1].float_value);
      EXPECT_EQ(float_values.max, expected[2].float_value);
      EXPECT_TRUE(unsigned_values.mean_valid && unsigned_values.min_valid &&
                  unsigned_values.max_valid);
      EXPECT_TRUE(signed_values.mean_valid && signed_values.min_valid &&
                  signed_values.max_valid);
      EXPECT_TRUE(float_values.mean_valid && float_values.min_valid &&
                  float_values.max_valid);
    }
    // The interface's text form goes through the same values.
    ReducedSample<std::string> text;
    sr.ReducedValue(*channels[1], 1, 0, text);
    EXPECT_EQ(text.max, "127");
    EXPECT_TRUE(text.max_valid);
  }
}

TEST(Sr3BlockTest, RecordsTheDataDoNotHoldWholeAreInvalid) {
  const ReducedImage reduced(false, 2, 42);
  Cg3Block group;
  auto buffer = reduced.Load(group);
  Sr3Block& sr = *group.Sr3List()[0];
  const IChannel& channel = *group.Channels()[0];
  const auto stale = [] {
    ReducedSample<uint64_t> values;
    values.mean = values.min = values.max = 99;
    values.mean_valid = values.min_valid = values.max_valid = true;
    return values;
  };

  // A reduced sample beyond the data: nothing of it is shown.
  auto values = stale();
  sr.ReducedValue(channel, 2, 0, values);
  EXPECT_FALSE(values.mean_valid || values.min_valid || values.max_valid);
  EXPECT_EQ(values.mean + values.min + values.max, 0U);
  values = stale();
  sr.ReducedValue(channel, std::numeric_limits<uint64_t>::max() / 2, 0, values);
  EXPECT_FALSE(values.mean_valid || values.min_valid || values.max_valid);

  // Records of 8 bytes (a channel added after the data were loaded): the
  // second reduced sample starts at byte 24, and its maximum (bytes 40 to
  // 47) lies partly outside the 42 bytes. It is invalid, not decoded from
  // the minimum's bytes.
  group.CreateChannel()->DataBytes(1);
  group.PrepareForWriting();
  ASSERT_EQ(group.RecordSize(), 8U);
  values = stale();
  sr.ReducedValue(channel, 1, 0, values);
  EXPECT_TRUE(values.mean_valid);
  EXPECT_TRUE(values.min_valid);
  EXPECT_FALSE(values.max_valid);
  EXPECT_EQ(values.max, 0U);
  // The minimum is decoded from its own bytes, 32 and 33.
  const auto& data = sr.ReductionData();
  EXPECT_EQ(values.min, uint64_t{data[32]} | uint64_t{data[33]} << 8);

  // No data loaded, or no channel group: every value invalid.
  sr.ClearData();
  EXPECT_TRUE(sr.ReductionData().empty());
  values = stale();
  sr.ReducedValue(channel, 0, 0, values);
  EXPECT_FALSE(values.mean_valid || values.min_valid || values.max_valid);
  Sr3Block orphan;
  values = stale();
  orphan.ReducedValue(channel, 0, 0, values);
  EXPECT_FALSE(values.mean_valid || values.min_valid || values.max_valid);
}

TEST(Sr3BlockTest, ReducedDataAreCheckedAgainstTheFileBeforeLoading) {
  struct Case {
    const char* name;
    uint32_t nof_samples;
    size_t data_bytes;  // laid out at the data link
    uint16_t record_size;
    bool fails;
    size_t loaded;
  };
  const Case cases[] = {
      {"whole data", 2, 42, 7, false, 42},
      {"one sample of two", 1, 42, 7, false, 21},
      {"no reduced samples", 0, 42, 7, false, 0},
      {"record size 0", 2, 42, 0, false, 0},
      // The data run up to the end of the file, one byte short.
      {"one byte short", 2, 41, 7, true, 0},
      // 2^32 - 1 reduced samples of 65,535-byte records: about 750 TiB,
      // refused without allocating.
      {"counts far beyond the file", 0xFFFFFFFF, 42, 65'535, true, 0},
  };
  for (const auto& test : cases) {
    // The data at the end of the file: the blocks come first.
    ReducedImage reduced(false, test.nof_samples, 0, test.record_size);
    Image3 image(false);
    image.Raw(reduced.image.Str().substr(64));
    const int64_t data = image.Next();
    BlockBuilder bytes;
    for (const auto& sample : kReduced) {
      for (const auto& record : sample) {
        bytes.U16(record.unsigned_value)
            .U8(static_cast<uint8_t>(record.signed_value))
            .U32(std::bit_cast<uint32_t>(record.float_value));
      }
    }
    image.Raw(bytes.Str().substr(0, test.data_bytes));
    // Point the reduction at the data (link 1 lies 8 bytes into the block).
    std::string file = image.Str();
    const size_t sr_position = static_cast<size_t>(reduced.position) - 24;
    file.replace(sr_position + 8, 4,
                 BlockBuilder().U32(static_cast<uint32_t>(data)).Str());
    std::stringbuf buffer(file, kInOut);

    Cg3Block group;
    SeekTo(buffer, reduced.position);
    group.Read(buffer);
    group.ReadChannelList(buffer);
    group.ReadSampleReductionList(buffer);
    Sr3Block& sr = *group.Sr3List()[0];
    if (test.fails) {
      EXPECT_THROW(sr.LoadReductionData(buffer), std::ios_base::failure)
          << test.name;
    } else {
      EXPECT_NO_THROW(sr.LoadReductionData(buffer)) << test.name;
    }
    EXPECT_EQ(sr.ReductionData().size(), test.loaded) << test.name;
  }
}

TEST(Sr3BlockTest, AFailedLoadDropsEarlierDataAndALinkOfZeroLoadsNothing) {
  const ReducedImage reduced(false, 2, 42);
  Cg3Block group;
  auto buffer = reduced.Load(group);
  Sr3Block& sr = *group.Sr3List()[0];
  ASSERT_EQ(sr.ReductionData().size(), 42U);
  // A million reduced samples need 21 MB: more than the file holds there.
  sr.NofSamples(1'000'000);
  EXPECT_THROW(sr.LoadReductionData(buffer), std::ios_base::failure);
  EXPECT_TRUE(sr.ReductionData().empty());

  // A reduction without a data link has no data; that is no failure.
  Sr3Block unlinked;
  unlinked.SetParent(&group);
  unlinked.NofSamples(2);
  EXPECT_NO_THROW(unlinked.LoadReductionData(buffer));
  EXPECT_TRUE(unlinked.ReductionData().empty());
}

TEST(Sr3BlockTest, ResettingTheGroupDropsTheReducedData) {
  const ReducedImage reduced(true, 2, 42);
  Cg3Block group;
  auto buffer = reduced.Load(group);
  group.IncrementSample();
  ASSERT_FALSE(group.Sr3List()[0]->ReductionData().empty());
  group.ResetSample();
  EXPECT_EQ(group.Sample(), 0U);
  EXPECT_TRUE(group.Sr3List()[0]->ReductionData().empty());
  EXPECT_EQ(group.Channels().size(), 3U);
}

}  // namespace
}  // namespace mdf::detail

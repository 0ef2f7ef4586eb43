// Column storage of MDF 4.20 read through the public reader from files laid
// out byte by byte: the values of a channel group in DV blocks listed by an
// LD, their invalidation bytes in DI blocks, plain and transposed-zipped,
// with and without invalidation bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdfreader.h"
#include "mdf/recordpiecereader.h"
#include "mdf4/cg4block.h"
#include "mdf4/sr4block.h"
#include "mini4_image.h"
#include "record_image.h"

namespace mdf {
namespace {

using test::BlockBuilder;
using test::mini4::GroupSpec;

constexpr uint32_t kInvalidBitValid = 0x02;

/// The values of one sample: A (uint16 at byte 0) and B (uint8 at byte 2).
std::string Values(uint16_t a, uint8_t b) {
  return BlockBuilder().U16(a).U8(b).Str();
}

/// Four samples: A = 100 .. 400, B = 1 .. 4.
const std::string kFirstTwo = Values(100, 1) + Values(200, 2);
const std::string kLastTwo = Values(300, 3) + Values(400, 4);
/// B's invalidation bit (bit 0) is set for samples 1 and 3.
const std::string kFirstInvalid("\x00\x01", 2);
const std::string kLastInvalid("\x00\x01", 2);

GroupSpec Group(uint32_t invalid_bytes) {
  GroupSpec group;
  group.cycle_count = 4;
  group.data_bytes = 3;
  group.invalid_bytes = invalid_bytes;
  group.channels = {
      {"A", 0, 0, 16, 0, 0, {}},
      {"B", 0, 2, 8, invalid_bytes > 0 ? kInvalidBitValid : 0U, 0, {}}};
  return group;
}

/// An LD over `values` with sample offsets 0, 2 ... and, when given, the
/// invalidation blocks.
BlockBuilder LdBlock(const std::vector<int64_t>& values,
                     const std::vector<int64_t>& invalid) {
  std::vector<int64_t> links = {0};
  links.insert(links.end(), values.begin(), values.end());
  links.insert(links.end(), invalid.begin(), invalid.end());
  BlockBuilder block;
  block.Header4("##LD", 24 + 8 * links.size() + 8 + 8 * values.size(), links)
      .U32(invalid.empty() ? 0 : 0x80000000U)
      .U32(static_cast<uint32_t>(values.size()));
  for (size_t index = 0; index < values.size(); ++index) {
    block.U64(2 * index);
  }
  return block;
}

struct Read {
  bool ok = false;
  std::vector<uint64_t> a;
  std::vector<uint64_t> b;
  std::vector<bool> b_valid;
};

Read ReadAll(const std::string& bytes) {
  Read read;
  MdfReader reader(test::mini4::StreamOf(bytes));
  if (!reader.ReadEverythingButData()) {
    return read;
  }
  IDataGroup* data_group = reader.GetDataGroup(0);
  const IChannelGroup* group = data_group->ChannelGroups().at(0);
  const auto channels = group->Channels();
  auto a = MakeChannelObserver(*data_group, *group, *channels.at(0));
  auto b = MakeChannelObserver(*data_group, *group, *channels.at(1));
  read.ok = reader.ReadData(*data_group);
  for (uint64_t sample = 0; sample < 4; ++sample) {
    uint64_t value = 0;
    a->SampleUnsigned(sample, value, 0);
    read.a.push_back(value);
    read.b_valid.push_back(b->SampleUnsigned(sample, value, 0));
    read.b.push_back(value);
  }
  return read;
}

enum class Zip { kNone, kDeflate, kTransposed };

int64_t AddBlock(test::mini4::File& file, const char* type,
                 const std::string& data, uint32_t columns, Zip zip) {
  if (zip == Zip::kNone) {
    return file.image.Add(test::DataImage(std::string("##") + type, data));
  }
  return file.image.Add(
      test::DzOf(data, zip == Zip::kTransposed ? columns : 0, type));
}

TEST(ColumnStorage, ValuesAndInvalidationBytesOfAnLd) {
  const std::vector<uint64_t> a = {100, 200, 300, 400};
  const std::vector<uint64_t> b = {1, 2, 3, 4};
  struct Case {
    const char* name;
    Zip zip;
    bool invalidation;
  };
  const Case cases[] = {
      {"plain", Zip::kNone, true},
      {"zipped", Zip::kDeflate, true},
      {"transposed", Zip::kTransposed, true},
      {"plain without invalidation", Zip::kNone, false},
      {"transposed without invalidation", Zip::kTransposed, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test::mini4::File file({Group(test.invalidation ? 1 : 0)});
    const int64_t dv1 = AddBlock(file, "DV", kFirstTwo, 3, test.zip);
    const int64_t dv2 = AddBlock(file, "DV", kLastTwo, 3, test.zip);
    std::vector<int64_t> invalid;
    if (test.invalidation) {
      invalid = {AddBlock(file, "DI", kFirstInvalid, 1, test.zip),
                 AddBlock(file, "DI", kLastInvalid, 1, test.zip)};
    }
    file.SetData(file.image.Add(LdBlock({dv1, dv2}, invalid)));
    const Read read = ReadAll(file.Bytes());
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.a, a);
    EXPECT_EQ(read.b, b);
    EXPECT_EQ(read.b_valid,
              (test.invalidation ? std::vector<bool>{true, false, true, false}
                                 : std::vector<bool>(4, true)));
  }
}

TEST(ColumnStorage, ADvAtTheDataLinkAndInvalidationBytesWithoutValues) {
  // Values of all four samples in one DV block behind the data link; the
  // group declares an invalidation byte that no block holds: all valid.
  test::mini4::File file({Group(1)});
  file.SetData(file.image.Add(test::DataImage("##DV", kFirstTwo + kLastTwo)));
  const Read read = ReadAll(file.Bytes());
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.a, (std::vector<uint64_t>{100, 200, 300, 400}));
  EXPECT_EQ(read.b_valid, std::vector<bool>(4, true));
}

TEST(ColumnStorage, InvalidationBytesThatNoBlockHoldsAreNoPartOfTheRecords) {
  // The group states invalidation bytes, but the LD lists no DI block: no
  // bit marks a value invalid, and each record handed on is the group's
  // values alone, whatever count the group states. The count of 0xFFFFFFFF
  // must cost nothing.
  struct Case {
    const char* name;
    uint32_t invalid_bytes;
    bool in_place;
    bool pieces;
    bool values;  // a channel observer beside the records' observer
  };
  const Case cases[] = {
      {"one byte, whole read", 1, false, false, true},
      {"one byte, in place", 1, true, false, true},
      {"0xFFFFFFFF, whole read", 0xFFFFFFFFU, false, false, true},
      {"0xFFFFFFFF, in place", 0xFFFFFFFFU, true, false, true},
      {"0xFFFFFFFF, in pieces", 0xFFFFFFFFU, false, true, true},
      // The only observer reads in place: records go to it in runs.
      {"0xFFFFFFFF, runs in pieces", 0xFFFFFFFFU, true, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test::mini4::File file({Group(test.invalid_bytes)});
    const int64_t dv1 = AddBlock(file, "DV", kFirstTwo, 3, Zip::kNone);
    const int64_t dv2 = AddBlock(file, "DV", kLastTwo, 3, Zip::kDeflate);
    file.SetData(file.image.Add(LdBlock({dv1, dv2}, {})));
    MdfReader reader(test::mini4::StreamOf(file.Bytes()));
    ASSERT_TRUE(reader.ReadEverythingButData());
    IDataGroup* data_group = reader.GetDataGroup(0);
    const IChannelGroup* group = data_group->ChannelGroups().at(0);
    ChannelObserverPtr b;
    if (test.values) {
      b = MakeChannelObserver(*data_group, *group, *group->Channels().at(1));
    }
    test::Recorder records(*data_group, 0, test.in_place);
    bool read = false;
    if (test.pieces) {
      RecordPieceReader pieces(reader, *data_group);
      RecordPieceReader::State state = RecordPieceReader::State::kMore;
      for (int piece = 0;
           piece < 10 && state == RecordPieceReader::State::kMore; ++piece) {
        state = pieces.ReadPiece(3);
      }
      read = state == RecordPieceReader::State::kEnd;
    } else {
      read = reader.ReadData(*data_group);
    }
    EXPECT_TRUE(read);
    std::vector<std::string> bytes;
    for (const test::Sample& sample : records.samples) {
      bytes.push_back(sample.bytes);
    }
    EXPECT_EQ(bytes,
              (std::vector<std::string>{Values(100, 1), Values(200, 2),
                                        Values(300, 3), Values(400, 4)}));
    for (uint64_t sample = 0; b && sample < 4; ++sample) {
      uint64_t value = 0;
      EXPECT_TRUE(b->SampleUnsigned(sample, value, 0)) << sample;
      EXPECT_EQ(value, sample + 1);
    }
  }
}

TEST(ColumnStorage, DamagedColumnDataAreAFailure) {
  {
    // The invalidation bytes end after the first block's samples.
    test::mini4::File file({Group(1)});
    const int64_t dv1 = AddBlock(file, "DV", kFirstTwo, 3, Zip::kNone);
    const int64_t dv2 = AddBlock(file, "DV", kLastTwo, 3, Zip::kNone);
    const int64_t di1 = AddBlock(file, "DI", kFirstInvalid, 1, Zip::kNone);
    const int64_t di2 = AddBlock(file, "DI", "", 1, Zip::kNone);
    file.SetData(file.image.Add(LdBlock({dv1, dv2}, {di1, di2})));
    const Read read = ReadAll(file.Bytes());
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.a[1], 200U);
  }
  {
    // Values of two channel groups cannot share one stream of values.
    GroupSpec second = Group(0);
    second.record_id = 2;
    GroupSpec first = Group(0);
    first.record_id = 1;
    test::mini4::File file({first, second}, 1);
    file.SetData(file.image.Add(test::DataImage("##DV", kFirstTwo)));
    EXPECT_FALSE(ReadAll(file.Bytes()).ok);
  }
  {
    // Records and column values mixed in one list.
    test::mini4::File file({Group(0)});
    const int64_t dt = file.image.Add(test::DataImage("##DT", kFirstTwo));
    const int64_t dv = file.image.Add(test::DataImage("##DV", kLastTwo));
    BlockBuilder dl;
    dl.Header4("##DL", 24 + 24 + 8 + 16, {0, dt, dv})
        .U8(0)
        .Zeros(3)
        .U32(2)
        .U64(0)
        .U64(6);
    file.SetData(file.image.Add(dl));
    EXPECT_FALSE(ReadAll(file.Bytes()).ok);
  }
}

TEST(ColumnStorage, ReductionValuesAndInvalidationBytesOfAnLd) {
  // One reduced sample (mean, min, max of A and B) in an RV block, its
  // invalidation bytes in an RI block, both listed by one LD.
  test::mini4::File file({Group(1)});
  file.SetData(file.image.Add(test::DataImage("##DT", "")));
  const int64_t rv = file.image.Add(test::DataImage(
      "##RV", Values(250, 2) + Values(100, 1) + Values(400, 4)));
  const int64_t ri =
      file.image.Add(test::DataImage("##RI", std::string("\x01\x00\x00", 3)));
  const int64_t ld = file.image.Add(LdBlock({rv}, {ri}));
  const int64_t sr = file.image.Add(BlockBuilder()
                                        .Header4("##SR", 64, {0, ld})
                                        .U64(1)
                                        .F64(1.0)
                                        .U8(1)
                                        .U8(0)
                                        .Zeros(6));
  file.image.SetLink(file.cg[0], 4, sr);

  MdfReader reader(test::mini4::StreamOf(file.Bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  const IChannelGroup* group = reader.GetDataGroup(0)->ChannelGroups().at(0);
  const auto* cg = dynamic_cast<const detail::Cg4Block*>(group);
  ASSERT_NE(cg, nullptr);
  ASSERT_EQ(cg->SrList().size(), 1U);
  detail::Sr4Block& reduction = *cg->SrList()[0];
  ASSERT_TRUE(reader.ReadSrData(reduction));
  const auto channels = group->Channels();
  ReducedSample<uint64_t> a;
  reduction.ReducedValue(*channels.at(0), 0, 0, a);
  EXPECT_EQ(a.mean, 250U);
  EXPECT_EQ(a.min, 100U);
  EXPECT_EQ(a.max, 400U);
  ReducedSample<uint64_t> b;
  reduction.ReducedValue(*channels.at(1), 0, 0, b);
  EXPECT_EQ(b.min, 1U);
  EXPECT_FALSE(b.mean_valid);  // its invalidation bit is set
  EXPECT_TRUE(b.min_valid);
  EXPECT_TRUE(b.max_valid);
}

}  // namespace
}  // namespace mdf

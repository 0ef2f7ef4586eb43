// Sample reduction blocks: the fields and the reduction data structure
// behind the data link (also as an SR chain behind a data list's link),
// property rows, writing once, loading the reduction data and decoding a
// channel's mean, minimum and maximum per reduced sample in both layouts,
// raw and as text; damaged or hostile blocks must fail or answer invalid
// values, fast and without reading outside the data.
#include "mdf4/sr4block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_group_fixture.h"
#include "data_image.h"
#include "datalistblock.h"
#include "fake_channel.h"
#include "mdf/ichannelconversion.h"
#include "mdf4/cg4block.h"
#include "mdf4/dz4block.h"

using mdf::test::Image;

namespace mdf::detail {
namespace {

// Sizes for the overflow cases. A reduced sample here takes 15 bytes in the RD layout (three
// records of 5 bytes). So 2^40 reduced samples need about 16 TiB, far beyond the image. An index
// of 2^62 times 15 passes 2^64.
constexpr uint64_t k2Pow40 = uint64_t{1} << 40;
constexpr uint64_t k2Pow62 = uint64_t{1} << 62;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// ---- Images -----------------------------------------------------------------

/// A "##CG" block whose records hold `data_bytes` data bytes and
/// `invalid_bytes` invalidation bytes, with no links.
BlockBuilder CgImage(uint32_t data_bytes, uint32_t invalid_bytes) {
  BlockBuilder block;
  // The length is the 24-byte header, six 8-byte links and 32 bytes of fields: record id and cycle
  // count (8 each), flags and a '/' character (2 each), 4 zero bytes, then the data and
  // invalidation byte counts. The reduction takes its record layout from those two counts.
  block.Header4("##CG", 24 + 48 + 32, {0, 0, 0, 0, 0, 0})
      .U64(0)  // record id
      .U64(0)  // cycle count
      .U16(0)  // flags
      .U16('/')
      .Zeros(4)
      .U32(data_bytes)
      .U32(invalid_bytes);
  return block;
}

// The defaults give 2 reduced samples, sync type 1 ("Time" in the property rows) and flags 0, so
// no invalidation bytes are announced.
struct SrFields {
  uint64_t samples = 2;
  double interval = 0.5;
  uint8_t sync_type = 1;
  uint8_t flags = 0;
};

BlockBuilder SrImage(const SrFields& sr, int64_t next, int64_t data,
                     uint64_t length = 64) {
  BlockBuilder block;
  // A 64-byte block: the 24-byte header, the next and data links (8 each), 8 bytes of sample
  // count, 8 of interval, the sync type and flags bytes, and 6 zero bytes. A smaller `length`
  // declares a block too short for these fields.
  block.Header4("##SR", length, {next, data})
      .U64(sr.samples)
      .U64(std::bit_cast<uint64_t>(sr.interval))
      .U8(sr.sync_type)
      .U8(sr.flags)
      .Zeros(6);
  return block;
}

// Reduced samples of a group of 4 data bytes (a 32-bit value) and 1
// invalidation byte (bit 0 marks the value invalid): sample 0 holds 10, 5
// and 20, all valid; sample 1 holds 110, 105 and an invalid 120.
constexpr uint32_t kValues[2][3] = {{10, 5, 20}, {110, 105, 120}};
// In the RD layout a record is 4 value bytes and 1 invalidation byte (5 bytes), and a reduced
// sample is mean, minimum and maximum (15 bytes). Record r of sample s starts at s * 15 + r * 5,
// for example the invalid 120 at 1 * 15 + 2 * 5 = 25.
constexpr uint8_t kInvalid[2][3] = {{0, 0, 0}, {0, 0, 1}};

/// The reduced samples in the RD layout: three whole records per sample.
std::string RdBytes() {
  // 2 samples x 3 records x 5 bytes = 30 bytes, the DataSize the reading tests expect.
  BlockBuilder bytes;
  for (int sample = 0; sample < 2; ++sample) {
    for (int record = 0; record < 3; ++record) {
      bytes.U32(kValues[sample][record]).U8(kInvalid[sample][record]);
    }
  }
  return bytes.Str();
}

/// The value part of the other layout: every record's value bytes.
std::string RvBytes() {
  // 2 x 3 x 4 = 24 bytes, so a data list places the RI part at offset 24.
  BlockBuilder bytes;
  for (const auto& sample : kValues) {
    for (const uint32_t value : sample) {
      bytes.U32(value);
    }
  }
  return bytes.Str();
}

/// The invalidation part: every record's invalidation byte.
std::string RiBytes() {
  // Six bytes, one per record in the order of RvBytes: byte 3 * sample + record.
  BlockBuilder bytes;
  for (const auto& sample : kInvalid) {
    for (const uint8_t invalid : sample) {
      bytes.U8(invalid);
    }
  }
  return bytes.Str();
}

// ---- Blocks around a sample reduction ------------------------------------

/// The owner of a data link, as a data group or channel is.
class Owner : public DataListBlock {
 public:
  // Only the fields ReadLinkList follows are filled: the type, the links and their count. Read
  // returns 0 without touching the stream, so the owner itself never needs an image.
  explicit Owner(std::vector<int64_t> links) {
    block_type_ = "##OW";
    link_list_ = std::move(links);
    link_count_ = link_list_.size();
  }
  size_t Read(std::streambuf& /*buffer*/) override { return 0; }
};

/// A channel group read from an image and the sample reductions of the
/// chain at `first_sr`, read as the group's chain.
struct Reduction {
  // The group is read before the chain so that each SR of `list` gets `group` as its channel group
  // and takes its record layout from it. The first reading test checks ChannelGroup() against
  // &group, so a Reduction is used where it was built.
  Reduction(const Image& image, int64_t cg, int64_t first_sr)
      : buffer(image.Buffer()) {
    SeekTo(buffer, cg);
    group.Read(buffer);
    group.ReadChain(buffer, first_sr, list);
  }
  Sr4Block& First() { return *list.at(0); }
  // Loads the reduction data of the first SR only, from the same buffer the chain was read from;
  // later SRs of the chain stay unloaded.
  Sr4Block& Loaded() {
    First().LoadReductionData(buffer);
    return First();
  }

  std::stringbuf buffer;
  Cg4Block group;
  std::vector<std::unique_ptr<Sr4Block>> list;
};

/// A group of 4 data bytes and 1 invalidation byte, the reduction data
/// behind the data link that `add_data` appends, and one SR block.
Image ReductionImage(const std::function<int64_t(Image&)>& add_data,
                     int64_t& cg, int64_t& sr, const SrFields& fields = {},
                     uint32_t data_bytes = 4, uint32_t invalid_bytes = 1) {
  // Order in the image: the CG, then whatever `add_data` appends, then the SR. The SR's next link
  // is 0 and its data link is the value `add_data` returns, where 0 means no data at all.
  Image image;
  cg = image.Add(CgImage(data_bytes, invalid_bytes));
  const int64_t data = add_data(image);
  sr = image.Add(SrImage(fields, 0, data));
  return image;
}

int64_t AddRd(Image& image) { return image.Add(DataImage("##RD", RdBytes())); }

/// A 32-bit unsigned channel at byte 0 whose invalidation bit is bit 0
/// behind the group's 4 data bytes.
class Channel {
 public:
  // The fake group supplies the record's data byte count. The InvalidValid flag makes the decoder
  // consult the invalidation bit, which yields the "120-" of sample 1.
  explicit Channel(ChannelDataType type = ChannelDataType::UnsignedIntegerLe,
                   uint32_t bits = 32, uint32_t data_bytes = 4) {
    group_.data_bytes = data_bytes;
    channel_ = group_.AddChannel();
    channel_->DataType(type);
    channel_->BitCount(bits);
    channel_->Flags(CnFlag::InvalidValid);
  }
  test::FakeChannel& operator*() { return *channel_; }
  test::FakeChannel* operator->() { return channel_; }

 private:
  test::FakeChannelGroup group_;
  test::FakeChannel* channel_ = nullptr;
};

/// "mean min max", each value followed by + (valid) or - (invalid).
template <typename T>
std::string Show(const ReducedSample<T>& sample) {
  // For T = std::string an empty invalid value shows as "-", so three such values read "- - -".
  const auto one = [](const T& value, bool valid) {
    std::ostringstream text;
    text << value << (valid ? "+" : "-");
    return text.str();
  };
  return one(sample.mean, sample.mean_valid) + " " +
         one(sample.min, sample.min_valid) + " " +
         one(sample.max, sample.max_valid);
}

template <typename T>
std::string Decode(const ISampleReduction& sr, const IChannel& channel,
                   uint64_t sample) {
  // Stale contents that every answer must overwrite.
  ReducedSample<T> dest;
  // Stale, valid sevens: an answer that leaves a field untouched shows "7+", so the expected "0-"
  // proves each invalid value was zeroed and marked invalid.
  dest.mean = dest.min = dest.max = T{7};
  dest.mean_valid = dest.min_valid = dest.max_valid = true;
  sr.ReducedValue(channel, sample, 0, dest);
  return Show(dest);
}

std::string Text(const ISampleReduction& sr, const IChannel& channel,
                 uint64_t sample, bool eng) {
  ReducedSample<std::string> dest;
  dest.mean = dest.min = dest.max = "stale";
  dest.mean_valid = dest.min_valid = dest.max_valid = true;
  // `eng` selects the engineering form, which applies the channel's conversion; otherwise the raw
  // value is turned into text.
  if (eng) {
    sr.EngReducedValue(channel, sample, 0, dest);
  } else {
    sr.ReducedValue(channel, sample, 0, dest);
  }
  return Show(dest);
}

/// The rows of `block` from its "Links" header on, as "label=value".
std::vector<std::string> Rows(const MdfBlock& block) {
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  std::vector<std::string> texts;
  bool on = false;
  for (const auto& row : rows) {
    // Once the "Links" header row is met, `on` stays true. So every later row is kept, including
    // the blank "=" separator and the "Information" header, while the common block rows before it
    // are skipped.
    on = on || (row.label == "Links" && row.type == PropertyRowType::HeaderRow);
    if (on) {
      texts.push_back(row.label + "=" + row.value);
    }
  }
  return texts;
}

std::string RowValue(const MdfBlock& block, const std::string& label) {
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  // The last row with the label wins, and "missing" marks a label that no row has.
  std::string value = "missing";
  for (const auto& row : rows) {
    if (row.label == label) {
      value = row.value;
    }
  }
  return value;
}

// The smallest conversion: y = 2 x + 1, or a formula that never evaluates.
class TestConversion : public IChannelConversion {
 public:
  explicit TestConversion(ConversionType type) : type_(type) {
    // Parameter 0 is the offset and parameter 1 the factor, so 110 converts to 2 * 110 + 1 = 221.
    SetConversionParameter(0, 1.0);
    SetConversionParameter(1, 2.0);
    nof_values_ = 2;
  }
  [[nodiscard]] int64_t FilePosition() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  [[nodiscard]] std::string Unit() const override { return {}; }
  [[nodiscard]] bool IsUnitValid() const override { return false; }
  void Type(ConversionType type) override { type_ = type; }
  [[nodiscard]] ConversionType Type() const override { return type_; }
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  [[nodiscard]] uint8_t Decimals() const override { return 0; }

 private:
  ConversionType type_;
};

// ---- Reading
// ------------------------------------------------------------------

TEST(Sr4BlockTest, ReadsEveryFieldOfAChainAndListsThem) {
  // Layout: the CG, an RD for the first SR, and an RV reached through a DL for the second SR. The
  // second SR has 2^40 samples, an interval of 1e-3, sync type 4 and flags 0. The first has 7
  // samples, an interval of 0.125, sync type 2 and flag 1, and links on to the second.
  Image image;
  const int64_t cg = image.Add(CgImage(4, 1));
  const int64_t rd = image.Add(DataImage("##RD", RdBytes()));
  const int64_t rv = image.Add(DataImage("##RV", RvBytes()));
  const int64_t dl = image.Add(DlImage({rv}, {0}));
  const int64_t second = image.Add(SrImage({k2Pow40, 1e-3, 4, 0}, 0, dl));
  const int64_t first = image.Add(SrImage({7, 0.125, 2, 1}, second, rd));
  Reduction reduction(image, cg, first);

  ASSERT_EQ(reduction.list.size(), 2u);
  const Sr4Block& sr = reduction.First();
  EXPECT_EQ(sr.FilePosition(), first);
  EXPECT_EQ(sr.BlockType(), "SR");
  EXPECT_EQ(sr.NofSamples(), 7u);
  EXPECT_EQ(sr.Interval(), 0.125);
  EXPECT_EQ(sr.SyncType(), SrSyncType::Angle);
  EXPECT_EQ(sr.Flags(), SrFlag::InvalidationBytes);
  EXPECT_EQ(sr.Link(0), second);
  EXPECT_EQ(sr.ChannelGroup(), &reduction.group);
  // 4 data bytes + 1 invalidation byte of the group read by Reduction.
  EXPECT_EQ(sr.RecordSize(), 5u);
  EXPECT_EQ(sr.DataBytes(), 4u);
  EXPECT_EQ(sr.InvalidBytes(), 1u);
  ASSERT_EQ(sr.Blocks().size(), 1u);
  EXPECT_EQ(sr.Blocks()[0]->FilePosition(), rd);
  EXPECT_TRUE(sr.IsRdBlock());
  // The 30 RD bytes; the DL of the second SR leads to the 24 RV bytes.
  EXPECT_EQ(sr.DataSize(), 30u);
  EXPECT_TRUE(sr.ReductionData().empty()) << "reading loads no data";
  EXPECT_EQ(sr.FindBlock(rd), sr.Blocks()[0].get());

  const Sr4Block& next = *reduction.list[1];
  EXPECT_EQ(next.NofSamples(), k2Pow40);
  EXPECT_EQ(next.Interval(), 1e-3);
  EXPECT_EQ(next.SyncType(), SrSyncType::Index);
  EXPECT_EQ(next.Flags(), 0u);
  ASSERT_EQ(next.Blocks().size(), 1u);
  EXPECT_EQ(next.Blocks()[0]->BlockType(), "DL");
  EXPECT_FALSE(next.IsRdBlock());
  EXPECT_EQ(next.DataSize(), 24u);

  const std::vector<std::string> rows = {"Links=",
                                         "Next SR=" + ToHexString(second),
                                         "Data=" + ToHexString(rd),
                                         "=",
                                         "Information=",
                                         "Samples=7",
                                         "Length=0.125",
                                         "Sync Type=Angle",
                                         "Flags=Invalid"};
  EXPECT_EQ(Rows(sr), rows);
  // 2^40 printed in full, not in exponent form.
  EXPECT_EQ(RowValue(next, "Samples"), "1099511627776");
  EXPECT_EQ(RowValue(next, "Length"), "0.001");
  EXPECT_EQ(RowValue(next, "Flags"), "");
}

TEST(Sr4BlockTest, ChannelGroupReadsItsChainAtLinkFour) {
  Image image;
  const int64_t rd = image.Add(DataImage("##RD", RdBytes()));
  const int64_t second = image.Add(SrImage({1, 0.5, 1, 0}, 0, rd));
  const int64_t first = image.Add(SrImage({7, 0.125, 2, 1}, second, 0));
  const int64_t cg = image.Add(CgImage(4, 1));
  // Link 4 of the channel group holds the first SR of its reduction chain.
  image.SetLink(cg, 4, first);
  std::stringbuf buffer(image.Str(), kInOut);
  Cg4Block group;
  SeekTo(buffer, cg);
  group.Read(buffer);
  group.ReadSrList(buffer);
  ASSERT_EQ(group.SrList().size(), 2u);
  EXPECT_EQ(group.SrList()[0]->FilePosition(), first);
  EXPECT_EQ(group.SrList()[1]->NofSamples(), 1u);
  // A second call reads nothing again; a chain back to its start fails.
  group.ReadSrList(buffer);
  EXPECT_EQ(group.SrList().size(), 2u);
  // The second SR now leads back to the first, so reading the chain again would never end; it must
  // throw instead.
  image.SetLink(second, 0, first);
  std::stringbuf looped(image.Str(), kInOut);
  Cg4Block again;
  SeekTo(looped, cg);
  again.Read(looped);
  EXPECT_THROW(again.ReadSrList(looped), std::runtime_error);
}

TEST(Sr4BlockTest, SyncTypeAndFlagRows) {
  // Sync type 0 has no name, 1 to 4 have names, and any larger value reads "Unknown".
  const std::pair<uint8_t, const char*> sync_types[] = {
      {0, ""},      {1, "Time"},    {2, "Angle"},   {3, "Distance"},
      {4, "Index"}, {5, "Unknown"}, {9, "Unknown"}, {255, "Unknown"}};
  for (const auto& [type, text] : sync_types) {
    Sr4Block sr;
    sr.SyncType(type);
    EXPECT_EQ(RowValue(sr, "Sync Type"), text) << int{type};
  }
  Sr4Block sr;
  // A default-built block has no link list, yet both link rows are still listed, as 0x0.
  EXPECT_EQ(RowValue(sr, "Next SR"), "0x0") << "missing links show 0";
  EXPECT_EQ(RowValue(sr, "Data"), "0x0");
  EXPECT_EQ(RowValue(sr, "Samples"), "0");
  sr.Flags(0xFE);
  EXPECT_EQ(RowValue(sr, "Flags"), "") << "only bit 0 has a name";
  sr.Flags(0x01);
  EXPECT_EQ(RowValue(sr, "Flags"), "Invalid");
  sr.Interval(1234567.0);
  // The interval is shown with six significant digits.
  EXPECT_EQ(RowValue(sr, "Length"), "1.23457e+06");
}

TEST(Sr4BlockTest, DataLinkReadsAnSrChainAsDirectChildren) {
  Image image;
  const int64_t rd1 = image.Add(DataImage("##RD", "abcde"));
  const int64_t rd2 = image.Add(DataImage("##RD", "fghij"));
  const int64_t dl = image.Add(DlImage({rd2}, {0}));
  const int64_t sr2 = image.Add(SrImage({}, 0, dl));
  const int64_t sr1 = image.Add(SrImage({}, sr2, rd1));
  auto buffer = image.Buffer();
  Owner owner({sr1});
  // The SR chain at link 0 becomes the owner's own blocks: both SRs sit side by side, not nested
  // in each other.
  owner.ReadLinkList(buffer, 0);

  ASSERT_EQ(owner.Blocks().size(), 2u);
  const auto* first = dynamic_cast<const Sr4Block*>(owner.Blocks()[0].get());
  const auto* second = dynamic_cast<const Sr4Block*>(owner.Blocks()[1].get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->FilePosition(), sr1);
  EXPECT_EQ(second->FilePosition(), sr2);
  EXPECT_EQ(owner.FindBlock(rd2)->FilePosition(), rd2);
  // 5 bytes from each RD, the one directly behind sr1 and the one behind sr2's list.
  EXPECT_EQ(owner.DataSize(), 10u);
  EXPECT_TRUE(owner.IsRdBlock());
  // Without a channel group above it a reduction has no record layout.
  EXPECT_EQ(first->ChannelGroup(), nullptr);
  EXPECT_EQ(first->RecordSize(), 0u);
}

// ---- Decoding
// -----------------------------------------------------------------

TEST(Sr4BlockTest, EveryLayoutDecodesTheSameReducedSamples) {
  struct Case {
    const char* name;
    std::function<int64_t(Image&)> add_data;
    bool rd_layout;
  };
  const std::string rd = RdBytes();
  // Every case yields the same 30 bytes of reduction data. The RD cases hold 15-byte reduced
  // samples, while RV+RI holds 24 value bytes followed by 6 invalidation bytes, and the decoder
  // must pick the offsets that fit the layout.
  const Case cases[] = {
      {"RD block", AddRd, true},
      {"zipped RD block",
       [&](Image& image) { return image.Add(DzOf(rd, 0, "RD")); }, true},
      {"zipped and transposed RD block",
       [&](Image& image) { return image.Add(DzOf(rd, 5, "RD")); }, true},
      {"RD data split over two blocks of a list",
       [&](Image& image) {
         // The split at byte 12 falls inside record 2 (bytes 10 to 14), so the data must be joined
         // before decoding.
         const int64_t a = image.Add(DataImage("##RD", rd.substr(0, 12)));
         const int64_t b = image.Add(DataImage("##RD", rd.substr(12)));
         return image.Add(DlImage({a, b}, {0, 12}));
       },
       true},
      {"RV then RI",
       [](Image& image) {
         const int64_t rv = image.Add(DataImage("##RV", RvBytes()));
         const int64_t ri = image.Add(DataImage("##RI", RiBytes()));
         return image.Add(DlImage({rv, ri}, {0, 24}));
       },
       false},
      {"zipped RV then RI",
       [](Image& image) {
         const int64_t rv = image.Add(DzOf(RvBytes(), 0, "RV"));
         const int64_t ri = image.Add(DzOf(RiBytes(), 0, "RI"));
         return image.Add(DlImage({rv, ri}, {0, 24}));
       },
       false},
  };
  Channel channel;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    int64_t cg = 0;
    int64_t sr = 0;
    const Image image = ReductionImage(test.add_data, cg, sr);
    Reduction reduction(image, cg, sr);
    const Sr4Block& block = reduction.Loaded();
    EXPECT_EQ(block.IsRdBlock(), test.rd_layout);
    EXPECT_EQ(block.ReductionData().size(), 30u);
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 0), "10+ 5+ 20+");
    // Only the maximum of sample 1 has its invalidation byte set. The same text holds for all
    // three result types, since 110 as a double also prints "110".
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 1), "110+ 105+ 120-");
    EXPECT_EQ(Decode<int64_t>(block, *channel, 1), "110+ 105+ 120-");
    EXPECT_EQ(Decode<double>(block, *channel, 1), "110+ 105+ 120-");
  }
}

TEST(Sr4BlockTest, ArrayElementsTakeTheirOwnValueAndInvalidationBit) {
  // Records of two 16-bit elements; element 1 has invalidation bit 1.
  Image image;
  const int64_t cg = image.Add(CgImage(4, 1));
  BlockBuilder records;
  // Records of 5 bytes: element 0 at bytes 0-1, element 1 at bytes 2-3, and the invalidation byte
  // at byte 4, where bit n belongs to element n.
  records.U16(0xFFFF)
      .U16(10)
      .U8(0x00)  // mean
      .U16(0xFFFF)
      .U16(3)
      .U8(0x02)  // min, element 1 invalid
      .U16(0xFFFF)
      .U16(15)
      .U8(0x01);  // max, element 0 invalid only
  const int64_t rd = image.Add(DataImage("##RD", records.Str()));
  const int64_t sr = image.Add(SrImage({1, 1.0, 1, 1}, 0, rd));
  Reduction reduction(image, cg, sr);
  const Sr4Block& block = reduction.Loaded();

  // 16-bit elements in the group's 4 data bytes: element n occupies bytes 2n to 2n + 1.
  Channel channel(ChannelDataType::UnsignedIntegerLe, 16);
  ReducedSample<uint64_t> dest;
  block.ReducedValue(*channel, 0, 1, dest);
  EXPECT_EQ(Show(dest), "10+ 3- 15+");
  block.ReducedValue(*channel, 0, 0, dest);
  // Element 0 reads 0xFFFF = 65535 three times. Only the maximum's byte 0x01 sets bit 0, while the
  // minimum's 0x02 concerns element 1 alone.
  EXPECT_EQ(Show(dest), "65535+ 65535+ 65535-");
  block.ReducedValue(*channel, 0, 2, dest);
  EXPECT_EQ(Show(dest), "0- 0- 0-") << "element 2 lies outside the record";
}

TEST(Sr4BlockTest, RecordsOutsideTheDataAreInvalidNeverBorrowed) {
  struct Case {
    const char* name;
    std::function<int64_t(Image&)> add_data;
    uint64_t nof_samples;
    uint64_t sample;
    const char* expected;
  };
  const std::string rd = RdBytes();
  // The lambda copies `bytes` but refers to `rd`, which outlives every use inside this test.
  const auto rd_prefix = [&](size_t bytes) {
    return [&rd, bytes](Image& image) {
      return image.Add(DataImage("##RD", rd.substr(0, bytes)));
    };
  };
  const auto rv_ri = [](size_t ri_bytes) {
    return [ri_bytes](Image& image) {
      const int64_t rv = image.Add(DataImage("##RV", RvBytes()));
      const int64_t ri =
          image.Add(DataImage("##RI", RiBytes().substr(0, ri_bytes)));
      return image.Add(DlImage({rv, ri}, {0, 24}));
    };
  };
  // Sample 1 spans bytes 15 to 29: mean 15-19, minimum 20-24 and maximum 25-29. With 28 bytes only
  // the maximum is cut, while with 17 bytes even the mean is cut and all three are invalid. In the
  // RV+RI cases the RI part starts after 3 x samples x 4 value bytes. With 2^40 samples that is 12
  // x 2^40, so even sample 0 has no invalidation byte in the data.
  const Case cases[] = {
      // The minimum is valid: taking the missing maximum from its bytes
      // would show 105 as a valid maximum.
      {"RD record lacking its maximum", rd_prefix(28), 2, 1, "110+ 105+ 0-"},
      {"RD data ending inside the mean", rd_prefix(17), 2, 1, "0- 0- 0-"},
      {"RD reduced sample beyond the data", rd_prefix(30), 2, 2, "0- 0- 0-"},
      {"RD 2^40 reduced samples in a small file", rd_prefix(30), k2Pow40,
       k2Pow40 - 1, "0- 0- 0-"},
      {"RD offset beyond 64 bits", rd_prefix(30), 2, k2Pow62, "0- 0- 0-"},
      {"RD largest sample index", rd_prefix(30), 2, kMax64, "0- 0- 0-"},
      {"RI lacking the last two invalidation bytes", rv_ri(4), 2, 1,
       "110+ 0- 0-"},
      {"value and invalidation sample beyond the data", rv_ri(6), 2, 2,
       "0- 0- 0-"},
      // The invalidation part lies behind 3 x N x 4 value bytes.
      {"2^40 reduced samples in a small file", rv_ri(6), k2Pow40, 0,
       "0- 0- 0-"},
      {"invalidation part beyond 64 bits", rv_ri(6), k2Pow62, 0, "0- 0- 0-"},
      {"value offset beyond 64 bits", rv_ri(6), 2, kMax64 / 4, "0- 0- 0-"},
  };
  Channel channel;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    int64_t cg = 0;
    int64_t sr = 0;
    // Only the sample count changes; it moves the RI part and bounds the valid sample indices.
    SrFields fields;
    fields.samples = test.nof_samples;
    const Image image = ReductionImage(test.add_data, cg, sr, fields);
    Reduction reduction(image, cg, sr);
    const Sr4Block& block = reduction.Loaded();
    EXPECT_EQ(Decode<uint64_t>(block, *channel, test.sample), test.expected);
    EXPECT_EQ(Decode<double>(block, *channel, test.sample), test.expected);
  }
}

TEST(Sr4BlockTest, WithoutDataOrLayoutEveryValueIsInvalid) {
  Channel channel;
  {
    SCOPED_TRACE("never loaded, then loaded and cleared");
    int64_t cg = 0;
    int64_t sr = 0;
    const Image image = ReductionImage(AddRd, cg, sr);
    Reduction reduction(image, cg, sr);
    Sr4Block& block = reduction.First();
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 0), "0- 0- 0-");
    block.LoadReductionData(reduction.buffer);
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 0), "10+ 5+ 20+");
    block.ClearData();
    EXPECT_TRUE(block.ReductionData().empty());
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 0), "0- 0- 0-");
  }
  // Group layouts that hold no record, or records no data can hold (whose
  // buffer must not be sized from the group's fields).
  const std::pair<uint32_t, uint32_t> layouts[] = {
      {0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0}, {31, 0}};
  // Each layout loads all 30 bytes, yet no value may be decoded. Records of 0 bytes hold nothing,
  // and the 0xFFFFFFFF counts describe records no data can hold. Records of 31 bytes make a
  // 93-byte reduced sample, longer than the 30 bytes loaded.
  for (const auto& [data_bytes, invalid_bytes] : layouts) {
    SCOPED_TRACE(std::to_string(data_bytes) + " + " +
                 std::to_string(invalid_bytes));
    int64_t cg = 0;
    int64_t sr = 0;
    const Image image =
        ReductionImage(AddRd, cg, sr, {}, data_bytes, invalid_bytes);
    Reduction reduction(image, cg, sr);
    const Sr4Block& block = reduction.Loaded();
    EXPECT_EQ(block.ReductionData().size(), 30u);
    EXPECT_EQ(Decode<int64_t>(block, *channel, 0), "0- 0- 0-");
  }
  {
    SCOPED_TRACE("no data blocks");
    int64_t cg = 0;
    int64_t sr = 0;
    // A data link of 0 is no failure: loading succeeds and leaves the data empty.
    const Image image =
        ReductionImage([](Image&) { return int64_t{0}; }, cg, sr);
    Reduction reduction(image, cg, sr);
    const Sr4Block& block = reduction.Loaded();
    EXPECT_TRUE(block.ReductionData().empty());
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 0), "0- 0- 0-");
  }
}

TEST(Sr4BlockTest, FloatValuesSaturateAsIntegers) {
  Image image;
  const int64_t cg = image.Add(CgImage(8, 0));
  BlockBuilder records;
  records.U64(std::bit_cast<uint64_t>(1e30))
      .U64(std::bit_cast<uint64_t>(-5.5))
      .U64(std::bit_cast<uint64_t>(std::nan("")));
  const int64_t rd = image.Add(DataImage("##RD", records.Str()));
  const int64_t sr = image.Add(SrImage({1, 1.0, 1, 0}, 0, rd));
  Reduction reduction(image, cg, sr);
  const Sr4Block& block = reduction.Loaded();
  Channel channel(ChannelDataType::FloatLe, 64, 8);

  // 1e30 saturates to the largest uint64. The negative -5.5 and the NaN both give 0, and all three
  // stay valid.
  EXPECT_EQ(Decode<uint64_t>(block, *channel, 0),
            "18446744073709551615+ 0+ 0+");
  // For int64, 1e30 saturates to the largest int64, -5.5 is cut toward zero to -5, and NaN gives
  // 0.
  EXPECT_EQ(Decode<int64_t>(block, *channel, 0), "9223372036854775807+ -5+ 0+");
  ReducedSample<double> values;
  block.ReducedValue(*channel, 0, 0, values);
  EXPECT_EQ(values.mean, 1e30);
  EXPECT_EQ(values.min, -5.5);
  EXPECT_TRUE(std::isnan(values.max));
  ReducedSample<std::string> texts;
  block.ReducedValue(*channel, 0, 0, texts);
  // Text of a float value uses six decimals in fixed form, so 1e30 shows the exact digits of the
  // nearest double.
  EXPECT_EQ(texts.mean, "1000000000000000019884624838656.000000");
  EXPECT_EQ(texts.min, "-5.500000");
}

TEST(Sr4BlockTest, TextsFollowTheDataTypeAndTheConversion) {
  int64_t cg = 0;
  int64_t sr = 0;
  const Image image = ReductionImage(AddRd, cg, sr);
  Reduction reduction(image, cg, sr);
  const Sr4Block& block = reduction.Loaded();

  Channel unsigned_channel;
  Channel signed_channel(ChannelDataType::SignedIntegerLe);
  Channel float_channel(ChannelDataType::FloatLe);
  Channel text_channel(ChannelDataType::StringAscii);
  Channel bytes_channel(ChannelDataType::ByteArray);
  EXPECT_EQ(Text(block, *unsigned_channel, 1, false), "110+ 105+ 120-");
  EXPECT_EQ(Text(block, *signed_channel, 1, false), "110+ 105+ 120-");
  // A 32-bit float whose bits are the integer 10: a tiny subnormal.
  EXPECT_EQ(Text(block, *float_channel, 0, false),
            "0.000000+ 0.000000+ 0.000000+");
  // A string channel has no reduced number, so all three texts are empty and invalid; the same
  // holds for the byte array in its engineering form.
  EXPECT_EQ(Text(block, *text_channel, 1, false), "- - -");
  EXPECT_EQ(Text(block, *bytes_channel, 1, true), "- - -");

  TestConversion linear(ConversionType::Linear);
  unsigned_channel->conversion = &linear;
  // 2 x 110 + 1 = 221, 2 x 105 + 1 = 211 and 2 x 120 + 1 = 241. The conversion also runs on the
  // invalid maximum, which keeps its "-".
  EXPECT_EQ(Text(block, *unsigned_channel, 1, true), "221+ 211+ 241-");
  EXPECT_EQ(Text(block, *unsigned_channel, 1, false), "110+ 105+ 120-");
  // A conversion that fails (a formula is never evaluated) gives its own
  // text, never a valid one.
  TestConversion formula(ConversionType::Algebraic);
  unsigned_channel->conversion = &formula;
  EXPECT_EQ(Text(block, *unsigned_channel, 0, true), "0- 0- 0-");
  // Sample 5 lies beyond the data, so the raw values are zeroed; the conversion gives 2 * 0 + 1 =
  // 1 for each, and all stay invalid.
  signed_channel->conversion = &linear;
  EXPECT_EQ(Text(block, *signed_channel, 5, true), "1- 1- 1-")
      << "a value outside the data stays invalid through the conversion";

  Sr4Block unloaded;
  EXPECT_EQ(Text(unloaded, *unsigned_channel, 0, false), "0- 0- 0-");
  EXPECT_EQ(Text(unloaded, *float_channel, 0, false),
            "0.000000- 0.000000- 0.000000-");
}

// ---- Loading
// --------------------------------------------------------------------

TEST(Sr4BlockTest, LoadFailuresRaiseAndLeaveNoData) {
  Channel channel;
  {
    SCOPED_TRACE("data cut off from the stream after the blocks were read");
    int64_t cg = 0;
    int64_t sr = 0;
    const Image image = ReductionImage(AddRd, cg, sr);
    Reduction reduction(image, cg, sr);
    Sr4Block& block = reduction.Loaded();
    ASSERT_EQ(Decode<uint64_t>(block, *channel, 1), "110+ 105+ 120-");
    const int64_t rd = block.Blocks()[0]->FilePosition();
    // The RD block is 24 header bytes and 30 data bytes, so a cut 40 bytes in leaves only 16 of
    // its data bytes.
    std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(rd) + 40),
                       kInOut);
    EXPECT_THROW(block.LoadReductionData(cut), std::ios_base::failure);
    EXPECT_TRUE(block.ReductionData().empty());
    EXPECT_EQ(Decode<uint64_t>(block, *channel, 1), "0- 0- 0-")
        << "the values of the earlier load are gone";
  }
  {
    SCOPED_TRACE("zipped data that inflate to fewer bytes than declared");
    int64_t cg = 0;
    int64_t sr = 0;
    const Image image = ReductionImage(
        [](Image& image) {
          test::DzFields dz;
          dz.orig_type = "RD";
          dz.orig_length = 30;
          // The DZ block announces 30 bytes of RD data, yet the deflated stream holds only 20.
          dz.compressed = test::Deflated(RdBytes().substr(0, 20));
          return image.Add(test::DzImage(dz));
        },
        cg, sr);
    Reduction reduction(image, cg, sr);
    EXPECT_THROW(reduction.First().LoadReductionData(reduction.buffer),
                 std::ios_base::failure);
    EXPECT_TRUE(reduction.First().ReductionData().empty());
    EXPECT_EQ(Decode<uint64_t>(reduction.First(), *channel, 0), "0- 0- 0-");
  }
  {
    SCOPED_TRACE("a zipped block that was never written");
    Sr4Block block;
    auto dz = std::make_unique<Dz4Block>();
    dz->OrigBlockType("RD");
    dz->AssignData(test::Vec(RdBytes()));
    block.Blocks().push_back(std::move(dz));
    // The stream holds only zeros, so the data assigned in memory cannot be loaded from it, and
    // the load throws.
    std::stringbuf empty(std::string(64, '\0'), kInOut);
    EXPECT_THROW(block.LoadReductionData(empty), std::ios_base::failure);
    EXPECT_TRUE(block.ReductionData().empty());
  }
}

// ---- Writing
// --------------------------------------------------------------------

TEST(Sr4BlockTest, WritesOnceAndReadsBack) {
  Sr4Block original;
  original.NofSamples(2);
  original.Interval(0.25);
  original.SyncType(SrSyncType::Distance);
  original.Flags(SrFlag::InvalidationBytes);
  auto dz = std::make_unique<Dz4Block>();
  dz->OrigBlockType("RD");
  dz->AssignData(test::Vec(RdBytes()));
  original.Blocks().push_back(std::move(dz));

  // 60 bytes so far, so the block must be padded up to offset 64.
  std::stringbuf buffer(std::string(60, '\0'), kInOut);
  const size_t bytes = original.Write(buffer);
  EXPECT_EQ(bytes, 64u);
  EXPECT_EQ(original.FilePosition(), 64) << "placed at the next multiple of 8";
  const int64_t data = original.Blocks()[0]->FilePosition();
  EXPECT_GT(data, original.FilePosition());
  EXPECT_EQ(original.Link(1), data);
  const std::string written = buffer.str();
  // The data link holds the position of the DZ block written after the SR. Sync type 3 is Distance
  // and flag 1 announces invalidation bytes.
  EXPECT_EQ(written.substr(64, 64), SrImage({2, 0.25, 3, 1}, 0, data).Str());

  // A block that already has a file position returns its length and adds nothing to the stream.
  EXPECT_EQ(original.Write(buffer), 64u);
  EXPECT_EQ(buffer.str().size(), written.size()) << "written once";

  // Read back below a channel group appended to the file.
  std::string file = written;
  // Pads to a multiple of 8 before appending the CG, as blocks are placed in the file.
  file.append((8 - file.size() % 8) % 8, '\0');
  const auto cg = static_cast<int64_t>(file.size());
  file += CgImage(4, 1).Str();
  std::stringbuf in(file, kInOut);
  Cg4Block group;
  SeekTo(in, cg);
  group.Read(in);
  std::vector<std::unique_ptr<Sr4Block>> list;
  group.ReadChain(in, original.FilePosition(), list);
  ASSERT_EQ(list.size(), 1u);
  Sr4Block& read = *list[0];
  EXPECT_EQ(Rows(read), Rows(original));
  EXPECT_EQ(read.BlockLength(), 64u);
  read.LoadReductionData(in);
  Channel channel;
  EXPECT_EQ(Decode<uint64_t>(read, *channel, 1), "110+ 105+ 120-");
}

TEST(Sr4BlockTest, WriteRefusesDataWithoutOneDataLink) {
  Sr4Block sr;
  // Two data blocks cannot fit behind the single data link, so Write throws before placing the
  // block: nothing is appended and the file position stays 0.
  sr.Blocks().push_back(std::make_unique<Dz4Block>());
  sr.Blocks().push_back(std::make_unique<Dz4Block>());
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  EXPECT_THROW(sr.Write(buffer), std::runtime_error);
  EXPECT_EQ(buffer.str().size(), 64u) << "nothing written";
  EXPECT_EQ(sr.FilePosition(), 0);
}

// ---- Hostile structures
// ---------------------------------------------------------

TEST(Sr4BlockTest, HostileBlocksFailFast) {
  struct Case {
    const char* name;
    std::string image;
    int64_t link;
  };
  std::vector<Case> cases;
  {
    Image image;
    const int64_t sr = image.Add(SrImage({}, 0, 0));
    // Link 0 is the next SR, so the chain would revisit this block forever.
    image.SetLink(sr, 0, sr);
    cases.push_back({"SR naming itself next", image.Str(), sr});
  }
  {
    Image image;
    const int64_t sr1 = image.Add(SrImage({}, 0, 0));
    const int64_t sr2 = image.Add(SrImage({}, sr1, 0));
    image.SetLink(sr1, 0, sr2);
    cases.push_back({"two SRs naming each other", image.Str(), sr1});
  }
  {
    Image image;
    const int64_t sr = image.Add(SrImage({}, 0, 0));
    image.SetLink(sr, 1, sr);
    cases.push_back({"SR whose data link names itself", image.Str(), sr});
  }
  {
    Image image;
    // A declared length of 40 covers the header and both links but none of the 24 field bytes.
    const int64_t sr = image.Add(SrImage({}, 0, 0, 40));
    cases.push_back({"SR shorter than its fields", image.Str(), sr});
  }
  {
    Image image;
    const int64_t rd = image.Add(DataImage("##RD", RdBytes()));
    // The next link names an RD, so the chain leads to a block that is not an SR.
    const int64_t sr = image.Add(SrImage({}, rd, rd));
    cases.push_back({"chain going on to a data block", image.Str(), sr});
  }
  for (const auto& test : cases) {
    {
      std::stringbuf buffer(test.image, kInOut);
      Owner owner({test.link});
      EXPECT_THROW(owner.ReadLinkList(buffer, 0), std::runtime_error)
          << test.name << " (behind a data link)";
    }
    {
      std::string file = test.image;
      // Each structure is tried both as the chain behind a data link and as a channel group's
      // chain, with the CG appended at the next multiple of 8.
      file.append((8 - file.size() % 8) % 8, '\0');
      const auto cg = static_cast<int64_t>(file.size());
      file += CgImage(4, 1).Str();
      std::stringbuf buffer(file, kInOut);
      Cg4Block group;
      SeekTo(buffer, cg);
      group.Read(buffer);
      std::vector<std::unique_ptr<Sr4Block>> list;
      EXPECT_THROW(group.ReadChain(buffer, test.link, list), std::runtime_error)
          << test.name << " (chain of a channel group)";
    }
  }
}

// ---- Interface defaults
// ---------------------------------------------------------

TEST(Sr4BlockTest, InterfaceDefaultsFitAFormatWithoutSyncTypeOrFlags) {
  class Minimal : public ISampleReduction {
   public:
    int64_t FilePosition() const override { return 0; }
    std::string BlockType() const override { return "SR"; }
    void NofSamples(uint64_t) override {}
    uint64_t NofSamples() const override { return 0; }
    void Interval(double) override {}
    double Interval() const override { return 0.0; }
    const IChannelGroup* ChannelGroup() const override { return nullptr; }
    void ClearData() override {}
    void ReducedValue(const IChannel&, uint64_t, uint64_t,
                      ReducedSample<uint64_t>& dest) const override {
      dest.mean = 3;
      dest.mean_valid = true;
    }
    void ReducedValue(const IChannel&, uint64_t, uint64_t,
                      ReducedSample<int64_t>&) const override {}
    void ReducedValue(const IChannel&, uint64_t, uint64_t,
                      ReducedSample<double>&) const override {}
  };
  Minimal minimal;
  minimal.SyncType(SrSyncType::Angle);
  minimal.Flags(SrFlag::InvalidationBytes);
  EXPECT_EQ(minimal.SyncType(), SrSyncType::Time);
  EXPECT_EQ(minimal.Flags(), 0u);
  Channel channel;
  // The default text form goes through the uint64 overload: the mean 3 it sets becomes "3+". The
  // minimum and maximum, which that overload leaves alone, read "0-" rather than the stale text.
  EXPECT_EQ(Text(minimal, *channel, 0, false), "3+ 0- 0-");
}

}  // namespace
}  // namespace mdf::detail

// MDF 3 channel group block ("CG"): both block forms read in both byte
// orders with their channel and sample reduction chains, hostile chains and
// sizes, records handed to the data group's observers (whole or in a
// window), writing and rewriting in place, the record layout and the
// channel group interface.
#include "mdf3/cg3block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf/mdfhelper.h"
#include "mdf/isampleobserver.h"
#include "mdf3/cn3block.h"
#include "mdf3/sr3block.h"
#include "mdf3_block_image.h"
#include "mdf3_group_image.h"
#include "partialreadfilter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::mdf3_image::CgFields;
using mdf::test::mdf3_image::CnFields;
using mdf::test::mdf3_image::GroupOwner;
using mdf::test::mdf3_image::Image3;
using mdf::test::mdf3_image::SrFields;

namespace mdf::detail {
namespace {

// One record as an observer was handed it; the defaulted comparison lets whole lists of them be
// checked at once.
struct Received {
  uint64_t sample = 0;
  uint64_t record_id = 0;
  std::vector<uint8_t> record;
  bool operator==(const Received&) const = default;
};

/// Collects every record it is handed; answers false from the
/// `stop_after`-th record on.
class Collector : public ISampleObserver {
 public:
  // The callback stores every record, then answers whether fewer than `stop_after` have been seen.
  // With 1, the first record already answers false; the default of the largest size_t never stops.
  explicit Collector(IDataGroup& data_group,
                     size_t stop_after = std::numeric_limits<size_t>::max())
      : ISampleObserver(data_group) {
    DoOnSample = [this, stop_after](uint64_t sample, uint64_t record_id,
                                    const std::vector<uint8_t>& record) {
      received.push_back({sample, record_id, record});
      return received.size() < stop_after;
    };
  }
  std::vector<Received> received;
};

// Linear search by label, answering nullptr when the label is absent so callers can ASSERT before
// dereferencing.
const PropertyRow* FindRow(const std::vector<PropertyRow>& rows,
                           const std::string& label) {
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&label](const PropertyRow& candidate) {
                                  return candidate.label == label;
                                });
  return row == rows.end() ? nullptr : &*row;
}

// The byte order is set before Read because Read decodes with it. The buffer is returned so the
// channel and reduction chains can be read from the same stream afterwards.
std::stringbuf ReadGroup(const Image3& image, int64_t position,
                         Cg3Block& group) {
  auto buffer = image.Buffer();
  group.ByteOrder(image.BigEndian() ? 1 : 0);
  SeekTo(buffer, position);
  group.Read(buffer);
  return buffer;
}

// ---- Reading
// ------------------------------------------------------------------

TEST(Cg3BlockTest, ReadsBothFormsInBothByteOrders) {
  struct Case {
    const char* name;
    std::optional<uint32_t> first_sr;
    std::optional<uint16_t> size;
    size_t trailing;
    const char* comment;
    size_t bytes;           // answered by Read
    int64_t sr_link;        // link 3, 0 when the block holds none
    size_t nof_list_links;  // links kept in the list
  };
  // The short form is 4 header bytes, 3 links, three 16-bit words and a 32-bit count: 26 bytes;
  // the long form adds a fourth link for 30. Trailing bytes still answer 30, and size 29 answers
  // 26. LinkCount stays 3 in every form while Links grows to 4.
  const Case cases[] = {
      {"short form", std::nullopt, std::nullopt, 0, "", 26, 0, 3},
      {"long form with comment", 0x12345678, std::nullopt, 0, " group\tnote ",
       30, 0x12345678, 4},
      {"longer block, bytes beyond the fields", 0x40, std::nullopt, 10, "c", 30,
       0x40, 4},
      // The link is read only when the size word holds it whole.
      {"size 29 leaves the link out", 0x40, 29, 0, "", 26, 0, 3},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      Image3 image(big);
      const std::string comment = test.comment;
      CgFields fields;
      fields.next = 0x1111;
      fields.first_cn = 0x2222;
      fields.record_id = 0x0102;
      fields.nof_channels = 0x0304;
      fields.record_size = 0x0506;
      fields.nof_records = 0x0708090A;
      fields.first_sr = test.first_sr;
      fields.size = test.size;
      fields.trailing = test.trailing;
      // The comment text goes right after the CG, so the CG is built once to learn its size and
      // then rebuilt with the comment link pointing there.
      const int64_t position = image.Next();
      const size_t cg_bytes = fields.Build(big).Size();
      if (!comment.empty()) {
        fields.comment = static_cast<uint32_t>(position + cg_bytes);
      }
      image.Add(fields.Build(big));
      if (!comment.empty()) {
        image.Text(comment);
      }

      auto buffer = image.Buffer();
      SeekTo(buffer, position);
      Cg3Block cg;
      cg.ByteOrder(big ? 1 : 0);
      EXPECT_EQ(cg.Read(buffer), test.bytes) << test.name << " big " << big;
      EXPECT_EQ(cg.FilePosition(), position);
      EXPECT_EQ(cg.BlockType(), "CG");
      EXPECT_EQ(cg.RecordId(), 0x0102U) << test.name << " big " << big;
      EXPECT_EQ(cg.NofChannels(), 0x0304U);
      EXPECT_EQ(cg.RecordSize(), 0x0506U);
      EXPECT_EQ(cg.NofSamples(), 0x0708090AU);
      EXPECT_EQ(cg.LinkCount(), 3U) << test.name;
      EXPECT_EQ(cg.Links().size(), test.nof_list_links) << test.name;
      EXPECT_EQ(cg.Link(0), 0x1111);
      EXPECT_EQ(cg.Link(1), 0x2222);
      // Link(3) answers 0 when the block holds no fourth link, instead of failing.
      EXPECT_EQ(cg.Link(3), test.sr_link) << test.name << " big " << big;
      // Comment and Description both answer the text trimmed of surrounding whitespace.
      std::string trimmed = comment;
      Trim(trimmed);
      EXPECT_EQ(cg.Comment(), trimmed);
      EXPECT_EQ(cg.Description(), trimmed);

      std::vector<PropertyRow> rows;
      cg.ListProperties(rows);
      ASSERT_NE(FindRow(rows, "Reduction SR"), nullptr);
      EXPECT_EQ(FindRow(rows, "Reduction SR")->value,
                ToHexString(static_cast<uint64_t>(test.sr_link)));
      EXPECT_EQ(FindRow(rows, "Reduction SR")->type, PropertyRowType::LinkRow);
      EXPECT_EQ(FindRow(rows, "Comment TX")->description, trimmed);
      // Size and count rows are decimal, while link rows are hex: 0x0506 is 1286 and 0x0708090A is
      // 117967114.
      EXPECT_EQ(FindRow(rows, "Record Size [bytes]")->value, "1286");
      EXPECT_EQ(FindRow(rows, "Nof Samples")->value, "117967114");
    }
  }
}

/// A CG block with two channels (a 16-bit time channel and an 8-bit value)
/// and two sample reductions, all chained.
struct ChainImage {
  // The builders make each CN 228 bytes and each SR 24 bytes, which is how the second positions
  // are known in advance. The CG is added last, so its links point back to blocks already placed.
  explicit ChainImage(bool big, bool long_form = true) : image(big) {
    CnFields time;
    time.channel_type = 1;
    time.short_name = "Time";
    time.nof_bits = 16;
    CnFields value;
    value.short_name = "Value";
    // Value starts at bit 16, just after the 16-bit time channel, so its byte offset reads as 2.
    value.start_offset = 16;
    value.nof_bits = 8;
    const int64_t cn1 = image.Next();
    const int64_t cn2 = cn1 + 228;
    time.links[0] = static_cast<uint32_t>(cn2);
    image.Add(time.Build(big));
    image.Add(value.Build(big));
    sr1 = image.Next();
    sr2 = sr1 + 24;
    // The first reduction links to the second; the second ends the chain with 0.
    image.Add(SrFields{static_cast<uint32_t>(sr2), 0, 3, 0.5}.Build(big));
    image.Add(SrFields{0, 0, 1, 2.0}.Build(big));
    CgFields cg;
    cg.first_cn = static_cast<uint32_t>(cn1);
    cg.nof_channels = 2;
    cg.record_size = 3;
    if (long_form) {
      cg.first_sr = static_cast<uint32_t>(sr1);
    }
    position = image.Add(cg.Build(big));
    second_channel = cn2;
  }
  Image3 image;
  int64_t position = 0;
  int64_t second_channel = 0;
  int64_t sr1 = 0;
  int64_t sr2 = 0;
};

TEST(Cg3BlockTest, ReadsChannelAndSampleReductionChainsOnce) {
  for (const bool big : {false, true}) {
    const ChainImage chain(big);
    Cg3Block cg;
    auto buffer = ReadGroup(chain.image, chain.position, cg);
    cg.ReadChannelList(buffer);
    cg.ReadSampleReductionList(buffer);
    // Asking again reads nothing more.
    cg.ReadChannelList(buffer);
    cg.ReadSampleReductionList(buffer);

    const auto channels = cg.Channels();
    ASSERT_EQ(channels.size(), 2U) << big;
    EXPECT_EQ(channels[0]->Name(), "Time");
    EXPECT_EQ(channels[1]->Name(), "Value");
    EXPECT_EQ(channels[1]->ByteOffset(), 2U);
    EXPECT_EQ(channels[1]->ChannelGroup(), &cg);
    // Time has channel type 1, and the group answers it as the X channel of Value.
    EXPECT_EQ(cg.XChannel(*channels[1]), channels[0]);
    // The channels write into the group's sample buffer.
    EXPECT_EQ(channels[1]->SampleBuffer(), &cg.SampleBuffer());

    ASSERT_EQ(cg.Sr3List().size(), 2U) << big;
    EXPECT_EQ(cg.Sr3List()[0]->NofSamples(), 3U);
    EXPECT_EQ(cg.Sr3List()[0]->Interval(), 0.5);
    EXPECT_EQ(cg.Sr3List()[1]->NofSamples(), 1U);
    EXPECT_EQ(cg.Sr3List()[1]->Interval(), 2.0);
    EXPECT_EQ(cg.Sr3List()[1]->ChannelGroup(), &cg);

    // Channels are searched, sample reductions are not.
    EXPECT_EQ(cg.FindBlock(chain.second_channel), cg.Cn3List()[1].get());
    EXPECT_EQ(cg.FindBlock(chain.position), &cg);
    EXPECT_EQ(cg.FindBlock(chain.sr2), nullptr);
  }

  // The short form has no sample reduction link: nothing is read.
  const ChainImage chain(false, false);
  Cg3Block cg;
  auto buffer = ReadGroup(chain.image, chain.position, cg);
  cg.ReadSampleReductionList(buffer);
  EXPECT_TRUE(cg.Sr3List().empty());
}

// Each builder answers where it placed the CG. kRead cases must fail in Read itself; the others
// fail in the chain read after keeping `kept` elements.
TEST(Cg3BlockTest, HostileBlocksAndChainsFailFast) {
  enum class Step { kRead, kChannels, kReductions };
  struct Case {
    const char* name;
    Step step;
    size_t kept;  // chain elements read before the failure
    std::function<int64_t(Image3&)> build;  // answers the CG position
  };
  // A CN block whose next link is `next`.
  const auto channel = [](Image3& image, uint32_t next) {
    CnFields fields;
    fields.links[0] = next;
    fields.nof_bits = 8;
    return image.Add(fields.Build(image.BigEndian()));
  };
  const auto group = [](Image3& image, uint32_t first_cn, uint32_t first_sr) {
    CgFields fields;
    fields.first_cn = first_cn;
    fields.first_sr = first_sr;
    fields.record_size = 1;
    return image.Add(fields.Build(image.BigEndian()));
  };
  const Case cases[] = {
      {"size word shorter than the fields", Step::kRead, 0,
       [](Image3& image) {
         CgFields fields;
         fields.size = 20;
         return image.Add(fields.Build(image.BigEndian()));
       }},
      {"size word past the end of the file", Step::kRead, 0,
       [](Image3& image) {
         CgFields fields;
         fields.size = 400;
         return image.Add(fields.Build(image.BigEndian()));
       }},
      {"comment link to the group itself", Step::kRead, 0,
       [](Image3& image) {
         CgFields fields;
         fields.comment = static_cast<uint32_t>(image.Next());
         return image.Add(fields.Build(image.BigEndian()));
       }},
      {"MDF 4 block where the group should be", Step::kRead, 0,
       [](Image3& image) {
         // An MDF 4 header stands where the CG is expected, so Read must refuse the block id.
         return image.Add(BlockBuilder().Header4("##CG", 104, {}).Zeros(32));
       }},
      {"channel whose next link is itself", Step::kChannels, 1,
       [&](Image3& image) {
         const auto cn = static_cast<uint32_t>(image.Next());
         channel(image, cn);
         return group(image, cn, 0);
       }},
      {"second channel links back to the first", Step::kChannels, 2,
       [&](Image3& image) {
         const auto cn1 = static_cast<uint32_t>(image.Next());
         channel(image, cn1 + 228);
         channel(image, cn1);
         return group(image, cn1, 0);
       }},
      {"channel links back to the group", Step::kChannels, 1,
       [&](Image3& image) {
         const auto cn = static_cast<uint32_t>(image.Next());
         channel(image, cn + 228);
         return group(image, cn, 0);
       }},
      {"channel link to a sample reduction", Step::kChannels, 0,
       [&](Image3& image) {
         // The first channel link points at an SR block, so not even one channel is kept.
         const auto sr = static_cast<uint32_t>(image.Next());
         image.Add(SrFields{}.Build(image.BigEndian()));
         return group(image, sr, 0);
       }},
      {"sample reduction whose next link is itself", Step::kReductions, 1,
       [&](Image3& image) {
         const auto sr = static_cast<uint32_t>(image.Next());
         image.Add(SrFields{sr}.Build(image.BigEndian()));
         return group(image, 0, sr);
       }},
      {"sample reduction links back to the group", Step::kReductions, 1,
       [&](Image3& image) {
         const auto sr = static_cast<uint32_t>(image.Next());
         image.Add(SrFields{sr + 24}.Build(image.BigEndian()));
         return group(image, 0, sr);
       }},
      {"sample reduction too short for its fields", Step::kReductions, 0,
       [&](Image3& image) {
         const auto sr = static_cast<uint32_t>(image.Next());
         SrFields fields;
         fields.size = 20;
         image.Add(fields.Build(image.BigEndian()));
         return group(image, 0, sr);
       }},
      {"sample reduction link past the end", Step::kReductions, 0,
       [&](Image3& image) { return group(image, 0, 1'000'000); }},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      Image3 image(big);
      const int64_t position = test.build(image);
      auto buffer = image.Buffer();
      Cg3Block cg;
      cg.ByteOrder(big ? 1 : 0);
      SeekTo(buffer, position);
      if (test.step == Step::kRead) {
        EXPECT_THROW(cg.Read(buffer), std::runtime_error) << test.name;
        continue;
      }
      // Read must succeed here, so the failure is attributed to the chain read that follows.
      cg.Read(buffer);
      if (test.step == Step::kChannels) {
        EXPECT_THROW(cg.ReadChannelList(buffer), std::runtime_error)
            << test.name << " big " << big;
        EXPECT_EQ(cg.Cn3List().size(), test.kept) << test.name;
      } else {
        EXPECT_THROW(cg.ReadSampleReductionList(buffer), std::runtime_error)
            << test.name << " big " << big;
        EXPECT_EQ(cg.Sr3List().size(), test.kept) << test.name;
      }
    }
  }
}

// ---- Records
// --------------------------------------------------------------------

std::stringbuf DataBuffer(const std::vector<uint8_t>& bytes) {
  // Raw record bytes wrapped in a stream positioned at 0, with no block structure around them.
  return std::stringbuf(std::string(bytes.begin(), bytes.end()), kInOut);
}

TEST(Cg3BlockTest, ReadRecordHandsWholeRecordsToTheObservers) {
  GroupOwner owner;
  // Records of 3 bytes (a 16-bit and an 8-bit channel), two declared.
  Cg3Block& group = owner.AddGroup(7, 2, {2, 1});
  ASSERT_EQ(group.RecordSize(), 3U);
  Collector collector(owner);
  owner.BuildObserverMap();

  auto data = DataBuffer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // Each call consumes one 3-byte record and answers 3. The observers see sample indices 0 and 1
  // with record id 7.
  EXPECT_EQ(group.ReadRecord(data, owner), 3U);
  EXPECT_EQ(group.ReadRecord(data, owner), 3U);
  // Beyond the declared number of records a record is consumed but no
  // longer handed out or counted.
  EXPECT_EQ(group.ReadRecord(data, owner), 3U);
  // Sample counts only handed-out records, so it stays at 2 after three reads.
  EXPECT_EQ(group.Sample(), 2U);
  const std::vector<Received> expected = {{0, 7, {1, 2, 3}}, {1, 7, {4, 5, 6}}};
  EXPECT_EQ(collector.received, expected);

  // Two bytes are left: a short record raises and hands nothing out.
  group.NofSamples(5);
  try {
    group.ReadRecord(data, owner);
    ADD_FAILURE() << "a short record was read";
  } catch (const std::ios_base::failure& error) {
    EXPECT_NE(std::string(error.what()).find("Invalid number of bytes read"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(collector.received, expected);
  EXPECT_EQ(group.Sample(), 2U);
}

TEST(Cg3BlockTest, ReadRecordAnswersZeroToStop) {
  // An observer that asks to stop: the record is counted, the answer is 0.
  {
    GroupOwner owner;
    Cg3Block& group = owner.AddGroup(0, 5, {1});
    Collector collector(owner, 1);
    owner.BuildObserverMap();
    auto data = DataBuffer({9, 8, 7});
    // The observer stops after its first record, so the record is counted but the answer is 0.
    EXPECT_EQ(group.ReadRecord(data, owner), 0U);
    EXPECT_EQ(group.Sample(), 1U);
    EXPECT_EQ(collector.received.size(), 1U);
  }
  // A record of zero bytes ends the caller's loop at once.
  {
    GroupOwner owner;
    Cg3Block& group = owner.AddGroup(0, 5, {});
    Collector collector(owner);
    owner.BuildObserverMap();
    auto data = DataBuffer({9, 8, 7});
    EXPECT_EQ(group.ReadRecord(data, owner), 0U);
    // A zero-size record consumes nothing; the stream is still at 0.
    EXPECT_EQ(StreamPosition(data), 0);
  }
}

TEST(Cg3BlockTest, ReadRangeRecordHandsOutTheWindowOnly) {
  struct Case {
    uint64_t first;
    uint64_t last;
    std::vector<uint64_t> samples;  // handed out
    bool done;                      // the filter has no wanted group left
  };
  // first and last number samples from 1, while handed-out indices start at 0: 2..3 gives samples
  // 1 and 2. A window ending past the 4 samples leaves the filter not done; one starting past them
  // is never wanted.
  const Case cases[] = {
      {1, 1, {0}, true},
      {2, 3, {1, 2}, true},
      {4, 9, {3}, false},
      {5, 9, {}, true},  // more than the group holds: never wanted
  };
  for (const auto& test : cases) {
    GroupOwner owner;
    Cg3Block& group = owner.AddGroup(3, 4, {1});
    Collector collector(owner);
    owner.BuildObserverMap();
    PartialReadFilter filter(owner, test.first, test.last);
    auto data = DataBuffer({10, 11, 12, 13});
    for (int record = 0; record < 4; ++record) {
      // Every call consumes its one-byte record and answers 1, handed out or not, which is why
      // Sample still reaches 4.
      EXPECT_EQ(group.ReadRangeRecord(data, owner, filter), 1U)
          << test.first << ".." << test.last << " record " << record;
    }
    std::vector<uint64_t> samples;
    for (const auto& received : collector.received) {
      samples.push_back(received.sample);
      EXPECT_EQ(
          received.record,
          std::vector<uint8_t>{static_cast<uint8_t>(10 + received.sample)});
    }
    EXPECT_EQ(samples, test.samples) << test.first << ".." << test.last;
    EXPECT_EQ(filter.IsDone(), test.done) << test.first << ".." << test.last;
    EXPECT_EQ(group.Sample(), 4U);
  }

  // A group the filter has no entry for stops the read without reading.
  GroupOwner owner;
  Cg3Block& group = owner.AddGroup(3, 4, {1});
  Collector collector(owner);
  owner.BuildObserverMap();
  PartialReadFilter filter(owner, 1, 4);
  // The record id changes after the filter was built, so the filter has no entry for this group.
  group.RecordId(4);
  auto data = DataBuffer({10, 11});
  EXPECT_EQ(group.ReadRangeRecord(data, owner, filter), 0U);
  EXPECT_EQ(StreamPosition(data), 0);
  EXPECT_TRUE(collector.received.empty());
}

// ---- Writing
// ------------------------------------------------------------------

/// The bytes of the block at `position` as laid out by a reader's view.
std::string CgBytes(const std::string& file, int64_t position) {
  // 30 bytes covers the long form, the size every CG written here has.
  return file.substr(static_cast<size_t>(position), 30);
}

TEST(Cg3BlockTest, WritesOnceAndReadsBackInBothByteOrders) {
  for (const bool big : {false, true}) {
    GroupOwner owner(big);
    Cg3Block& cg = owner.AddGroup(0x0203, 7, {8, 2});
    cg.Cn3List()[0]->Name("Time");
    cg.Cn3List()[0]->Type(ChannelType::Master);
    cg.Cn3List()[1]->Name("Speed");
    cg.Description("group note");
    for (const uint32_t samples : {3U, 4U}) {
      auto sr = std::make_unique<Sr3Block>();
      sr->NofSamples(samples);
      sr->Interval(samples * 0.25);
      cg.AddSampleReduction(std::move(sr));
    }
    // 64 bytes already fill the stream, so writes are appended. The SRs land at 64 and 88 (64 +
    // 24), and the CG at 112.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    EXPECT_EQ(cg.Write(buffer), 30U);

    // The sample reductions come first, then the group, its channels and
    // its comment.
    const int64_t sr1 = cg.Sr3List()[0]->FilePosition();
    const int64_t sr2 = cg.Sr3List()[1]->FilePosition();
    EXPECT_EQ(sr1, 64);
    EXPECT_EQ(sr2, 88);
    EXPECT_EQ(cg.FilePosition(), 112);
    const int64_t cn1 = cg.Cn3List()[0]->FilePosition();
    EXPECT_GT(cn1, cg.FilePosition());
    const std::string file = buffer.str();
    BlockBuilder expected(big);
    // Links are next 0, first CN and comment TX, then record id, 2 channels, record size 10 from
    // channel sizes 8 and 2, 7 samples, and link 3 to the first SR.
    expected
        .Header3(
            "CG", 30,
            {0, static_cast<uint32_t>(cn1), static_cast<uint32_t>(cg.Link(2))})
        .U16(0x0203)
        .U16(2)
        .U16(10)
        .U32(7)
        .U32(static_cast<uint32_t>(sr1));
    EXPECT_EQ(CgBytes(file, cg.FilePosition()), expected.Str()) << big;
    // The comment text is written after the channels, so its link lies beyond the first CN.
    EXPECT_GT(cg.Link(2), cn1);

    // Writing again without changes appends nothing.
    EXPECT_EQ(cg.Write(buffer), 30U);
    // A second Write answers 30 again and leaves the stream unchanged.
    EXPECT_EQ(buffer.str(), file);

    Image3 image(big);
    image.Raw(file.substr(64));
    Cg3Block back;
    auto read = ReadGroup(image, cg.FilePosition(), back);
    back.ReadChannelList(read);
    back.ReadSampleReductionList(read);
    EXPECT_EQ(back.RecordId(), 0x0203U);
    EXPECT_EQ(back.NofChannels(), 2U);
    EXPECT_EQ(back.RecordSize(), 10U);
    EXPECT_EQ(back.NofSamples(), 7U);
    EXPECT_EQ(back.Comment(), "group note");
    ASSERT_EQ(back.Cn3List().size(), 2U);
    EXPECT_EQ(back.Cn3List()[0]->Name(), "Time");
    EXPECT_EQ(back.Cn3List()[1]->Name(), "Speed");
    EXPECT_EQ(back.Cn3List()[1]->ByteOffset(), 8U);
    // Time was made the master channel, and after reading back it is Speed's X channel.
    EXPECT_EQ(back.XChannel(*back.Cn3List()[1]), back.Cn3List()[0].get());
    ASSERT_EQ(back.Sr3List().size(), 2U);
    EXPECT_EQ(back.Sr3List()[0]->NofSamples(), 3U);
    EXPECT_EQ(back.Sr3List()[1]->Interval(), 1.0);
  }
}

TEST(Cg3BlockTest, RewritesOnlyItsCountAndNewLinksInPlace) {
  for (const bool big : {false, true}) {
    GroupOwner owner(big);
    Cg3Block& cg = owner.AddGroup(1, 7, {2});
    cg.AddSampleReduction(std::make_unique<Sr3Block>());
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    cg.Write(buffer);
    const std::string before = CgBytes(buffer.str(), cg.FilePosition());

    // A new count, a second sample reduction and a third channel.
    cg.NofSamples(0x01020304);
    auto sr = std::make_unique<Sr3Block>();
    sr->NofSamples(6);
    cg.AddSampleReduction(std::move(sr));
    cg.CreateChannel()->Name("Added");
    cg.Write(buffer);
    const std::string after = CgBytes(buffer.str(), cg.FilePosition());
    std::string changed = before;
    // Only the 32-bit count at offset 22 changes (4 header + 12 link + 6 word bytes). Link 3
    // already names the first SR, and the added SR and channel are not reached from the CG's own
    // bytes.
    changed.replace(22, 4, BlockBuilder(big).U32(0x01020304).Str());
    EXPECT_EQ(after, changed) << big;

    Image3 image(big);
    image.Raw(buffer.str().substr(64));
    Cg3Block back;
    auto read = ReadGroup(image, cg.FilePosition(), back);
    back.ReadChannelList(read);
    back.ReadSampleReductionList(read);
    EXPECT_EQ(back.NofSamples(), 0x01020304U);
    ASSERT_EQ(back.Sr3List().size(), 2U);
    EXPECT_EQ(back.Sr3List()[1]->NofSamples(), 6U);
    // The group started with one channel, so the added channel makes two.
    ASSERT_EQ(back.Cn3List().size(), 2U);
    EXPECT_EQ(back.Cn3List()[1]->Name(), "Added");
  }
}

TEST(Cg3BlockTest, AFirstSampleReductionIsLinkedOnlyWhereTheBlockHoldsALink) {
  for (const bool big : {false, true}) {
    // A 30-byte block read from a file gets its new first link in place.
    {
      Image3 image(big);
      CgFields fields;
      // A zero first_sr still selects the 30-byte form, leaving a link field to fill.
      fields.first_sr = 0;
      fields.nof_records = 2;
      const int64_t position = image.Add(fields.Build(big));
      image.Raw(std::string(8, 'z'));
      Cg3Block cg;
      auto buffer = ReadGroup(image, position, cg);
      cg.AddSampleReduction(std::make_unique<Sr3Block>());
      cg.Write(buffer);
      const int64_t sr = cg.Sr3List()[0]->FilePosition();
      // The new reduction is appended at the end of the image, after the 8 filler bytes.
      EXPECT_EQ(sr, static_cast<int64_t>(image.Str().size()));
      EXPECT_EQ(CgBytes(buffer.str(), position),
                fields.Build(big).Str().substr(0, 26) +
                    BlockBuilder(big).U32(static_cast<uint32_t>(sr)).Str());
      EXPECT_EQ(cg.Link(3), sr);
    }
    // A 26-byte block has no field for it: refused before writing, so the
    // bytes behind the block stay as they are.
    {
      Image3 image(big);
      CgFields fields;
      const int64_t position = image.Add(fields.Build(big));
      image.Raw(std::string(8, 'z'));
      Cg3Block cg;
      auto buffer = ReadGroup(image, position, cg);
      cg.AddSampleReduction(std::make_unique<Sr3Block>());
      // The 26-byte form has no link 3, so Write throws. The stream is unchanged and the reduction
      // keeps position 0.
      EXPECT_THROW(cg.Write(buffer), std::runtime_error);
      EXPECT_EQ(buffer.str(), image.Str());
      EXPECT_EQ(cg.Sr3List()[0]->FilePosition(), 0);
    }
  }
}

// ---- Layout and interface
// ------------------------------------------------------

TEST(Cg3BlockTest, PrepareForWritingLaysOutTheRecord) {
  GroupOwner owner;
  Cg3Block& cg = owner.AddGroup(0, 0, {});
  // 16, 1, 12 and 64 bits take 2, 1, 2 and 8 bytes. That gives offsets 0, 2, 3 and 5 and a record
  // of 13 bytes.
  for (const uint32_t bits : {16U, 1U, 12U, 64U}) {
    cg.CreateChannel()->BitCount(bits);
  }
  // The 40-byte buffer is deliberately too long; preparing resizes it to the 13-byte record.
  cg.SampleBuffer().assign(40, 0xFF);
  cg.PrepareForWriting();
  std::vector<uint32_t> offsets;
  for (const IChannel* channel : cg.Channels()) {
    offsets.push_back(channel->ByteOffset());
  }
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 2, 3, 5}));
  EXPECT_EQ(cg.RecordSize(), 13U);
  EXPECT_EQ(cg.NofChannels(), 4U);
  EXPECT_EQ(cg.SampleBuffer().size(), 13U);

  // Nine channels of 8,191 bytes need more than the 16-bit record size:
  // refused, and the layout stays as it was.
  GroupOwner large;
  Cg3Block& big = large.AddGroup(0, 0, {1});
  for (int index = 0; index < 9; ++index) {
    // Nine channels of 8,191 bytes need 73,719 bytes, more than the 65,535 a 16-bit size holds.
    big.CreateChannel()->DataBytes(8'191);
  }
  EXPECT_THROW(big.PrepareForWriting(), std::length_error);
  EXPECT_EQ(big.RecordSize(), 1U);
  EXPECT_EQ(big.SampleBuffer().size(), 1U);
  // The failed layout assigned no offsets, so the second channel still reads 0.
  EXPECT_EQ(big.Cn3List()[1]->ByteOffset(), 0U);
}

TEST(Cg3BlockTest, AnswersTheChannelGroupInterfaceForMdf3) {
  GroupOwner owner;
  Cg3Block& cg = owner.AddGroup(0, 0, {1, 1});
  IChannelGroup& view = cg;
  view.RecordId(0x12345);
  // The record id keeps its low 16 bits: 0x12345 becomes 0x2345.
  EXPECT_EQ(view.RecordId(), 0x2345U);
  view.NofSamples(0x1'0000'0005);
  // The sample count keeps its low 32 bits: 0x1'0000'0005 becomes 5. Name and Flags are ignored
  // and answer empty and 0.
  EXPECT_EQ(view.NofSamples(), 5U);
  view.Name("ignored");
  EXPECT_EQ(view.Name(), "");
  view.Flags(3);
  EXPECT_EQ(view.Flags(), 0);
  EXPECT_EQ(view.PathSeparator(), u'/');
  EXPECT_EQ(view.CreateSourceInformation(), nullptr);
  EXPECT_EQ(view.CreateMetaData(), nullptr);
  EXPECT_EQ(view.DataGroup(), &owner);
  // A group not created through a data group answers no DataGroup.
  Cg3Block orphan;
  EXPECT_EQ(orphan.DataGroup(), nullptr);
  // Without a time channel there is no X channel.
  EXPECT_EQ(view.XChannel(*view.Channels()[0]), nullptr);
  // Channels by name are the interface's code over the group's list.
  IChannel* named = view.CreateChannel("Speed");
  EXPECT_EQ(view.Channels().size(), 3U);
  // Creating a name that exists answers the existing channel, and GetChannel with "Spe" finds
  // "Speed". The group's own count follows the list, at 3.
  EXPECT_EQ(view.CreateChannel("Speed"), named);
  EXPECT_EQ(view.GetChannel("Spe"), named);
  EXPECT_EQ(cg.NofChannels(), 3U);
}

TEST(Cg3BlockTest, ListsItsFields) {
  Cg3Block cg;
  cg.RecordId(4);
  cg.Description("note");
  std::vector<PropertyRow> rows;
  cg.ListProperties(rows);
  const std::vector<std::string> labels = {
      "Next CG",   "First CN",     "Comment TX",          "Reduction SR",
      "Record ID", "Nof Channels", "Record Size [bytes]", "Nof Samples",
      "Comment"};
  for (const auto& label : labels) {
    ASSERT_NE(FindRow(rows, label), nullptr) << label;
  }
  // A group without links shows 0x0 for every link row.
  for (const char* label :
       {"Next CG", "First CN", "Comment TX", "Reduction SR"}) {
    // With every link at zero, each link row shows "0x0".
    EXPECT_EQ(FindRow(rows, label)->value, "0x0") << label;
  }
  EXPECT_EQ(FindRow(rows, "Record ID")->value, "4");
  EXPECT_EQ(FindRow(rows, "Comment")->value, "note");
  // Besides the field rows, the list carries an "Information" row of header type.
  EXPECT_EQ(FindRow(rows, "Information")->type, PropertyRowType::HeaderRow);
}

}  // namespace
}  // namespace mdf::detail

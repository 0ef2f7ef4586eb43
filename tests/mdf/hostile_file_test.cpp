// Whole MDF 4 files, laid out byte by byte, read through the reader front as
// the converter reads them. A file that is well formed but for one hostile
// link or count must end fast: the read step answers false and logs the
// failure, nothing loops, recurses without end or allocates from the count.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "data_image.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using work_meter::CountingBuffer;
using work_meter::CpuStopwatch;

namespace mdf {
namespace {

namespace ci = test::channel_image;

/// The blocks of a small logger-like file and where they lie.
struct HostileFile {
  test::Image image;
  int64_t hd = 0;
  int64_t fh = 0;
  int64_t dg = 0;
  int64_t cg = 0;
  int64_t cn1 = 0;
  int64_t cn2 = 0;
  int64_t dl = 0;
  int64_t dt = 0;
  int64_t ch0 = 0;
  int64_t ch1 = 0;
  int64_t ev = 0;
  int64_t at = 0;

  /// The image with the identification block in its first 64 bytes.
  [[nodiscard]] std::string Bytes() const {
    BlockBuilder id;
    id.Text("MDF     ", 8)
        .Text("4.20", 8)
        .Text("Test", 8)
        .U16(0)
        .U16(0)
        .U16(420)
        .U16(0)
        .Zeros(32);
    std::string bytes = image.Str();
    bytes.replace(0, 64, id.Str());
    return bytes;
  }
};

BlockBuilder HdBlock() {
  BlockBuilder block;
  block.Header4("##HD", 104, std::vector<int64_t>(6, 0))
      .U64(1'700'000'000'000'000'000)
      .Zeros(5)  // time zone and daylight-saving offsets, time flags
      .Zeros(3)  // time class, flags, reserved
      .F64(0)
      .F64(0);
  return block;
}

BlockBuilder FhBlock() {
  BlockBuilder block;
  block.Header4("##FH", 56, {0, 0}).U64(1'700'000'000'000'000'000).Zeros(8);
  return block;
}

/// A hierarchy node with one element (data group, channel group, channel).
BlockBuilder ChBlock(const std::vector<int64_t>& element) {
  std::vector<int64_t> links = {0, 0, 0, 0};
  links.insert(links.end(), element.begin(), element.end());
  BlockBuilder block;
  block.Header4("##CH", 24 + 8 * links.size() + 8, links)
      .U32(static_cast<uint32_t>(element.size() / 3))
      .U8(0)
      .Zeros(3);
  return block;
}

/// An event with the scope links given and `nof_scopes` as its count.
BlockBuilder EvBlock(const std::vector<int64_t>& scopes, uint32_t nof_scopes) {
  std::vector<int64_t> links = {0, 0, 0, 0, 0};
  links.insert(links.end(), scopes.begin(), scopes.end());
  BlockBuilder block;
  block.Header4("##EV", 24 + 8 * links.size() + 32, links)
      .U8(1)  // trigger
      .U8(1)
      .U8(0)
      .U8(0)
      .U8(0)
      .Zeros(3)
      .U32(nof_scopes)
      .U16(0)
      .U16(0)
      .I64(1000)
      .F64(1e-6);
  return block;
}

/// An embedded attachment whose block claims `claimed` data bytes of which
/// only `data` follow.
BlockBuilder AtBlock(const std::string& data, uint64_t claimed) {
  BlockBuilder block;
  block.Header4("##AT", 96 + claimed, {0, 0, 0, 0})
      .U16(1)  // embedded
      .U16(0)
      .Zeros(4 + 16)
      .U64(claimed)
      .U64(claimed)
      .Raw(data);
  return block;
}

/// Header, file history, one data group with a channel group of two 1-byte
/// channels whose two records lie in a DT listed by a DL, a two-level
/// channel hierarchy, an event and, last in the file, an attachment.
/// `at_claimed` is the attachment's stated size ("abc" follows).
HostileFile MakeFile(uint64_t at_claimed = 3) {
  HostileFile file;
  auto& image = file.image;
  file.hd = image.Add(HdBlock());
  file.fh = image.Add(FhBlock());
  file.dg = image.Add(
      BlockBuilder().Header4("##DG", 64, {0, 0, 0, 0}).U8(0).Zeros(7));
  ci::CgLayout cg;
  cg.cycle_count = 2;
  cg.data_bytes = 2;
  file.cg = image.Add(ci::CgBlock(cg));
  ci::CnLayout cn;
  cn.bit_count = 8;
  file.cn1 = image.Add(ci::CnBlock(cn));
  cn.byte_offset = 1;
  file.cn2 = image.Add(ci::CnBlock(cn));
  file.dt =
      image.Add(BlockBuilder().Header4("##DT", 28, {}).Raw("\x01\x02\x03\x04"));
  file.dl = image.Add(BlockBuilder()
                          .Header4("##DL", 56, {0, file.dt})
                          .U8(0)
                          .Zeros(3)
                          .U32(1)
                          .U64(0));
  file.ch1 = image.Add(ChBlock({file.dg, file.cg, file.cn2}));
  file.ch0 = image.Add(ChBlock({file.dg, file.cg, file.cn1}));
  file.ev = image.Add(EvBlock({file.cg}, 1));
  file.at = image.Add(AtBlock("abc", at_claimed));

  image.SetLink(file.hd, 0, file.dg);
  image.SetLink(file.hd, 1, file.fh);
  image.SetLink(file.hd, 2, file.ch0);
  image.SetLink(file.hd, 3, file.at);
  image.SetLink(file.hd, 4, file.ev);
  image.SetLink(file.dg, 1, file.cg);
  image.SetLink(file.dg, 2, file.dl);
  image.SetLink(file.cg, 1, file.cn1);
  image.SetLink(file.cn1, 0, file.cn2);
  image.SetLink(file.ch0, 1, file.ch1);
  return file;
}

class HostileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogHook1([this](const MdfLocation&, MdfLogSeverity severity,
                       const std::string& text) {
      if (severity >= MdfLogSeverity::kError) {
        errors_.push_back(text);
      }
    });
  }
  void TearDown() override { SetLogHook1({}); }

  std::vector<std::string> errors_;
};

TEST_F(HostileFileTest, TheWellFormedFileReadsWhole) {
  const HostileFile file = MakeFile();
  MdfReader reader(std::make_shared<std::stringbuf>(file.Bytes(), kInOut));
  ASSERT_NE(reader.GetFile(), nullptr);
  ASSERT_TRUE(reader.ReadEverythingButData())
      << ::testing::PrintToString(errors_);
  const IHeader* header = reader.GetHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->FileHistories().size(), 1u);
  EXPECT_EQ(header->ChannelHierarchies().size(), 1u);
  EXPECT_EQ(header->Events().size(), 1u);
  ASSERT_EQ(header->Attachments().size(), 1u);
  std::vector<uint8_t> content;
  EXPECT_TRUE(reader.ExportAttachmentData(*header->Attachments()[0], content));
  EXPECT_EQ(content, test::ToBytes("abc"));

  ASSERT_EQ(header->DataGroups().size(), 1u);
  IDataGroup* group = header->DataGroups()[0];
  ChannelObserverList observers;
  MakeDataGroupObservers(*group, observers);
  ASSERT_EQ(observers.size(), 2u);
  ASSERT_TRUE(reader.ReadData(*group));
  uint64_t value = 0;
  ASSERT_EQ(observers[1]->NofSamples(), 2u);
  EXPECT_TRUE(observers[1]->SampleValue(1, value));
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(HostileFileTest, HostileLinksAndCountsEndTheReadFast) {
  const std::string loop = "loop in the block structure";
  struct Case {
    const char* name;
    std::function<void(HostileFile&)> change;
    std::string error;  // a part of the logged failure
    uint64_t at_claimed = 3;
  };
  const Case cases[] = {
      {"file history linked to itself",
       [](HostileFile& f) { f.image.SetLink(f.fh, 0, f.fh); }, loop},
      {"hierarchy child pointing at its ancestor",
       [](HostileFile& f) { f.image.SetLink(f.ch1, 1, f.ch0); }, loop},
      {"hierarchy node its own next",
       [](HostileFile& f) { f.image.SetLink(f.ch1, 0, f.ch1); }, loop},
      {"event with more scopes than links",
       [](HostileFile& f) {
         f.ev = f.image.Add(EvBlock({f.cg}, 4'294'967'295));
         f.image.SetLink(f.hd, 4, f.ev);
       },
       "fewer links than its scopes"},
      {"attachment data past the end of the file", [](HostileFile&) {},
       "exceeds the end of the file", 1'000'000'000'000},
      {"data group chain looping back",
       [](HostileFile& f) { f.image.SetLink(f.dg, 0, f.dg); }, loop},
      {"channel group chain looping back",
       [](HostileFile& f) { f.image.SetLink(f.cg, 0, f.cg); }, loop},
      {"channel chain looping back",
       [](HostileFile& f) { f.image.SetLink(f.cn2, 0, f.cn1); }, loop},
      {"data list whose next list is itself",
       [](HostileFile& f) { f.image.SetLink(f.dl, 0, f.dl); }, loop},
      {"data list that lists itself as its data",
       [](HostileFile& f) { f.image.SetLink(f.dl, 1, f.dl); },
       "is no data block: 'DL'"},
  };
  // A fast end is measured by the work, which the machine's load does not
  // move. A read that went round a loop of links, or read the terabyte an
  // attachment claims, takes more bytes from the stream than the file holds
  // (each run here takes less than the file size); the stream's budget ends
  // such a read, so it cannot run for ever. A loop sized from a count in
  // the file (four billion scopes) takes CPU time far above the usual
  // figure of at most 1 ms (2 ms under the sanitizers): a bare loop over
  // the scopes takes about 2 s.
  constexpr double kCpuSeconds = 0.25;
  constexpr uint64_t kBytesPerByte = 2;
  constexpr uint64_t kBudgetPerByte = 8;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    errors_.clear();
    HostileFile file = MakeFile(test.at_claimed);
    test.change(file);
    const std::string bytes = file.Bytes();
    const auto stream =
        std::make_shared<CountingBuffer>(bytes, kBudgetPerByte * bytes.size());
    const CpuStopwatch cpu;

    MdfReader reader(stream);
    ASSERT_NE(reader.GetFile(), nullptr);
    EXPECT_FALSE(reader.ReadEverythingButData());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("Failed to read the file information blocks. "
                              "Error: "),
              std::string::npos)
        << errors_[0];
    EXPECT_NE(errors_[0].find(test.error), std::string::npos) << errors_[0];
    // A second run does not answer with the part the first one read.
    EXPECT_FALSE(reader.ReadEverythingButData());
    EXPECT_EQ(errors_.size(), 2u);
    // What the failed read left must still be safe to read data from.
    if (const IHeader* header = reader.GetHeader(); header != nullptr) {
      for (IDataGroup* group : header->DataGroups()) {
        ChannelObserverList observers;
        MakeDataGroupObservers(*group, observers);
        reader.ReadData(*group);
      }
    }
    EXPECT_LT(cpu.Seconds(), kCpuSeconds);
    EXPECT_FALSE(stream->Exhausted());
    EXPECT_LE(stream->BytesRead(), kBytesPerByte * bytes.size());
  }
}

// Every channel's data link is looked up among the blocks read so far. A
// file of many channels, each linking to the channel before it, must not
// cost a walk over all of them per channel.
TEST_F(HostileFileTest, ManyChannelDataLinksResolveFast) {
  constexpr int kChannels = 40'000;
  HostileFile file = MakeFile();
  ci::CnLayout cn;
  cn.bit_count = 8;
  int64_t previous = file.cn2;
  for (int i = 0; i < kChannels; ++i) {
    cn.links[5] = previous;  // the data link
    const int64_t channel = file.image.Add(ci::CnBlock(cn));
    file.image.SetLink(previous, 0, channel);
    previous = channel;
  }
  const CpuStopwatch cpu;
  MdfReader reader(std::make_shared<std::stringbuf>(file.Bytes(), kInOut));
  ASSERT_NE(reader.GetFile(), nullptr);
  ASSERT_TRUE(reader.ReadEverythingButData())
      << ::testing::PrintToString(errors_);
  const double seconds = cpu.Seconds();
  EXPECT_EQ(reader.GetHeader()
                ->DataGroups()[0]
                ->ChannelGroups()[0]
                ->Channels()
                .size(),
            kChannels + 2u);
  // The read's CPU time: 0.04 to 0.06 s, 0.6 s under the sanitizers; a walk
  // over the blocks read so far for each channel takes 6.5 to 7 s in an
  // optimised build. One limit cannot lie far above the sanitizers' figure
  // and far below that, so each kind of build has its own.
  EXPECT_LT(seconds, work_meter::kOptimizedBuild ? 0.6 : 7.0);
}

}  // namespace
}  // namespace mdf

// MDF 3 files through the file object and the reader front: small files
// laid out byte by byte in both byte orders (two channel groups behind two
// record-id bytes, conversions and texts) read with their values, whole and
// through a window; files written by the library read back; damaged and
// hostile files fail fast as failures.
#include "mdf3/mdf3file.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/mdfreader.h"
#include "mdf3/cc3block.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/dg3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/pr3block.h"
#include "mdf3/sr3block.h"
#include "mdf3_file_image.h"
#include "record_image.h"

namespace mdf {
namespace {

using test::BlockBuilder;
using test::LogLines;
using test::mdf3_image::Bits;
using test::mdf3_image::CcFields;
using test::mdf3_image::CgImage;
using test::mdf3_image::CnFields;
using test::mdf3_image::DgImage;
using test::mdf3_image::HdFields;
using test::mdf3_image::Id3Image;
using test::mdf3_image::Image3;
using test::mdf3_image::SrImage;

std::shared_ptr<std::streambuf> StreamOf(const std::string& bytes) {
  return std::make_shared<std::stringbuf>(bytes, test::kInOut);
}

// ---- A small file laid out byte by byte -------------------------------------

struct Row1 {  // group 1: Time (f64), Speed (u16, linear), Gear (u8, table)
  double time;
  uint16_t speed;
  uint8_t gear;
};
struct Row2 {  // group 2: Temp (i16), Flag (1 bit), Name (4 characters)
  int16_t temp;
  uint8_t flag;
  std::string name;
};
const std::vector<Row1> kRows1 = {
    {0.0, 10, 0}, {0.1, 20, 1}, {0.2, 30, 2}, {0.3, 40, 1}};
const std::vector<Row2> kRows2 = {{-5, 1, "ab"}, {0, 0, "cdef"}, {300, 1, ""}};
// The order of the records in the data: group of each record.
const std::vector<int> kRecordOrder = {1, 2, 1, 1, 2, 1, 2};
constexpr uint16_t kRecordSize1 = 11;
constexpr uint16_t kRecordSize2 = 7;

struct Options {
  size_t cut = 0;                   // bytes cut off the end of the data
  bool dg_loop = false;             // the data group links to itself as next
  bool cn_loop = false;             // the first channel links to itself as next
  bool reduction = false;           // group 1 has a sample reduction
  bool reduction_past_end = false;  // its data link lies beyond the file
};

struct Layout {
  int64_t data = 0;
  uint64_t data_size = 0;
};

std::string BuildFile(bool big, const Options& options = {},
                      Layout* layout = nullptr) {
  Image3 image(big);
  image.Raw(std::string(208, '\0'));  // the header, laid out last
  const auto pos = [](int64_t position) {
    return static_cast<uint32_t>(position);
  };
  const int64_t comment = image.Text("MDF 3 test file");
  const int64_t group_comment = image.Text("second group");

  CcFields linear;
  linear.unit = "km/h";
  linear.type = 0;
  linear.count = 2;
  linear.params = [](BlockBuilder& block) {
    block.U64(Bits(1.0)).U64(Bits(0.5));
  };
  const int64_t cc_linear = image.Add(linear.Build(big));
  CcFields table;
  table.type = 11;
  table.count = 3;
  table.params = [](BlockBuilder& block) {
    block.U64(Bits(0)).Text("N", 32);
    block.U64(Bits(1)).Text("First", 32);
    block.U64(Bits(2)).Text("Second", 32);
  };
  const int64_t cc_table = image.Add(table.Build(big));

  // Channels, the last of each chain first so that next links are known.
  CnFields gear;
  gear.short_name = "Gear";
  gear.start_offset = 80;
  gear.nof_bits = 8;
  gear.links[1] = pos(cc_table);
  const int64_t cn_gear = image.Add(gear.Build(big));
  CnFields speed;
  speed.short_name = "Speed";
  speed.start_offset = 64;
  speed.nof_bits = 16;
  speed.links = {pos(cn_gear), pos(cc_linear), 0, 0, 0};
  const int64_t cn_speed = image.Add(speed.Build(big));
  CnFields time;
  time.channel_type = 1;
  time.short_name = "Time";
  time.nof_bits = 64;
  time.signal_type = 3;
  time.links[0] = pos(options.cn_loop ? image.Next() : cn_speed);
  const int64_t cn_time = image.Add(time.Build(big));

  CnFields name;
  name.short_name = "Name";
  name.start_offset = 24;
  name.nof_bits = 32;
  name.signal_type = 7;
  const int64_t cn_name = image.Add(name.Build(big));
  CnFields flag;
  flag.short_name = "Flag";
  flag.start_offset = 16;
  flag.nof_bits = 1;
  flag.links[0] = pos(cn_name);
  const int64_t cn_flag = image.Add(flag.Build(big));
  CnFields temp;
  temp.short_name = "Temp";
  temp.nof_bits = 16;
  temp.signal_type = 1;
  temp.links[0] = pos(cn_flag);
  const int64_t cn_temp = image.Add(temp.Build(big));

  uint32_t sr = 0;
  if (options.reduction) {
    // Two reduced samples of group 1: mean, minimum and maximum records.
    BlockBuilder reduced(big);
    for (const Row1& row :
         {kRows1[1], kRows1[0], kRows1[3], kRows1[2], kRows1[2], kRows1[3]}) {
      reduced.U64(Bits(row.time)).U16(row.speed).U8(row.gear);
    }
    const int64_t data = image.Next();
    image.Raw(reduced.Str());
    sr = pos(image.Add(SrImage(
        big, 0, options.reduction_past_end ? 0xFFFFFF00U : pos(data), 2, 0.5)));
  }

  const int64_t cg2 = image.Add(CgImage(
      big, {0, pos(cn_temp), pos(group_comment)}, 2, 3, kRecordSize2, 3));
  const int64_t cg1 = image.Add(
      CgImage(big, {pos(cg2), pos(cn_time), 0}, 1, 3, kRecordSize1, 4, sr));

  BlockBuilder data(big);
  size_t next1 = 0;
  size_t next2 = 0;
  for (const int group : kRecordOrder) {
    data.U8(static_cast<uint8_t>(group));
    if (group == 1) {
      const Row1& row = kRows1[next1++];
      data.U64(Bits(row.time)).U16(row.speed).U8(row.gear);
    } else {
      const Row2& row = kRows2[next2++];
      data.U16(static_cast<uint16_t>(row.temp)).U8(row.flag).Text(row.name, 4);
    }
    data.U8(static_cast<uint8_t>(group));
  }
  // The data group, then its records at the end of the file, so that a cut
  // ends the file inside them.
  const int64_t dg_position = image.Next();
  const int64_t data_position = dg_position + 28;
  image.Add(DgImage(
      big,
      {options.dg_loop ? pos(dg_position) : 0, pos(cg1), 0, pos(data_position)},
      2, 2));
  std::string data_bytes = data.Str();
  data_bytes.resize(data_bytes.size() - options.cut);
  image.Raw(data_bytes);
  if (layout != nullptr) {
    layout->data = data_position;
    layout->data_size = data.Size();
  }

  HdFields header;
  header.links = {pos(dg_position), pos(comment), 0};
  header.nof_dg = 1;
  std::string bytes = image.Str();
  bytes.replace(0, 64, Id3Image(big).Str());
  bytes.replace(64, 208, header.Build(big).Str());
  return bytes;
}

const IChannelObserver* Find(const ChannelObserverList& observers,
                             const std::string& name) {
  for (const auto& observer : observers) {
    if (observer && observer->Name() == name) {
      return observer.get();
    }
  }
  ADD_FAILURE() << "no observer " << name;
  return nullptr;
}

/// The engineering values as texts, "-" for an invalid sample.
std::vector<std::string> EngTexts(const ChannelObserverList& observers,
                                  const std::string& name) {
  std::vector<std::string> texts;
  const IChannelObserver* observer = Find(observers, name);
  if (observer == nullptr) {
    return texts;
  }
  for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
    std::string text;
    texts.push_back(observer->EngSampleValueText(sample, text, 0) ? text : "-");
  }
  return texts;
}

/// The texts padded with "-" to `size` entries: samples after the last one
/// handed out count as invalid, however many slots an observer reports.
std::vector<std::string> Padded(std::vector<std::string> texts, size_t size) {
  if (texts.size() < size) {
    texts.resize(size, "-");
  }
  return texts;
}

class Mdf3FileRead : public ::testing::TestWithParam<bool> {};

TEST_P(Mdf3FileRead, StepsLoadTheTreeAndReadDataFillsObservers) {
  const bool big = GetParam();
  LogLines log;
  MdfReader reader(StreamOf(BuildFile(big)));
  ASSERT_NE(reader.GetFile(), nullptr);
  const MdfFile& file = *reader.GetFile();
  EXPECT_FALSE(file.IsMdf4());
  EXPECT_EQ(file.VersionText(), "3.30");
  EXPECT_EQ(file.MainVersion(), 3);
  EXPECT_EQ(file.MinorVersion(), 30);
  EXPECT_EQ(file.ProgramId(), "Tester");
  EXPECT_EQ(reader.GetHeader(), nullptr);  // not before the header step

  ASSERT_TRUE(reader.ReadHeader());
  const IHeader* header = reader.GetHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->Author(), "Ada");
  EXPECT_EQ(header->Description(), "MDF 3 test file");
  EXPECT_TRUE(header->DataGroups().empty());

  ASSERT_TRUE(reader.ReadMeasurementInfo());
  IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  EXPECT_EQ(reader.GetDataGroup(1), nullptr);
  const auto groups = data_group->ChannelGroups();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_TRUE(groups[0]->Channels().empty());  // not before the last step

  // The last step reads the channels into the groups handed out before.
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.GetDataGroup(0), data_group);
  EXPECT_EQ(data_group->ChannelGroups(), groups);
  EXPECT_EQ(groups[0]->RecordId(), 1U);
  EXPECT_EQ(groups[1]->RecordId(), 2U);
  EXPECT_EQ(groups[0]->NofSamples(), 4U);
  EXPECT_EQ(groups[1]->Description(), "second group");
  ASSERT_EQ(groups[0]->Channels().size(), 3U);
  ASSERT_EQ(groups[1]->Channels().size(), 3U);
  EXPECT_EQ(groups[0]->Channels()[1]->Unit(), "km/h");
  const IChannel* speed = groups[0]->Channels()[1];
  EXPECT_EQ(file.FindParentDataGroup(*speed), data_group);
  EXPECT_EQ(data_group->FindParentChannelGroup(*speed), groups[0]);

  ChannelObserverList observers;
  MakeDataGroupObservers(*data_group, observers);
  ASSERT_EQ(observers.size(), 6U);
  EXPECT_TRUE(reader.ReadData(*data_group));
  EXPECT_EQ(EngTexts(observers, "Time"),
            (std::vector<std::string>{"0", "0.1", "0.2", "0.3"}));
  EXPECT_EQ(EngTexts(observers, "Speed"),
            (std::vector<std::string>{"6", "11", "16", "21"}));
  EXPECT_EQ(EngTexts(observers, "Gear"),
            (std::vector<std::string>{"N", "First", "Second", "First"}));
  EXPECT_EQ(EngTexts(observers, "Temp"),
            (std::vector<std::string>{"-5", "0", "300"}));
  EXPECT_EQ(EngTexts(observers, "Flag"),
            (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(EngTexts(observers, "Name"),
            (std::vector<std::string>{"ab", "cdef", ""}));

  // A window of samples 2 to 3 of each group: exactly those are handed out.
  observers.clear();
  ChannelObserverList window;
  MakeDataGroupObservers(*data_group, window);
  EXPECT_TRUE(reader.ReadPartialData(*data_group, 2, 3));
  EXPECT_EQ(Padded(EngTexts(window, "Speed"), 4),
            (std::vector<std::string>{"-", "11", "16", "-"}));
  EXPECT_EQ(Padded(EngTexts(window, "Gear"), 4),
            (std::vector<std::string>{"-", "First", "Second", "-"}));
  EXPECT_EQ(Padded(EngTexts(window, "Temp"), 3),
            (std::vector<std::string>{"-", "0", "300"}));
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_P(Mdf3FileRead, SampleReductionsReadThroughTheReader) {
  const bool big = GetParam();
  for (const bool past_end : {false, true}) {
    SCOPED_TRACE(past_end);
    Options options;
    options.reduction = true;
    options.reduction_past_end = past_end;
    MdfReader reader(StreamOf(BuildFile(big, options)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    IChannelGroup* group = reader.GetDataGroup(0)->ChannelGroups()[0];
    auto* cg = dynamic_cast<detail::Cg3Block*>(group);
    ASSERT_NE(cg, nullptr);
    ASSERT_EQ(cg->Sr3List().size(), 1U);
    detail::Sr3Block& reduction = *cg->Sr3List()[0];
    EXPECT_EQ(reduction.NofSamples(), 2U);
    LogLines log;
    const IChannel& speed = *group->Channels()[1];
    if (!past_end) {
      EXPECT_TRUE(reader.ReadSrData(reduction));
      ReducedSample<uint64_t> value;
      reduction.ReducedValue(speed, 1, 0, value);
      EXPECT_EQ(value.mean, 30U);
      EXPECT_EQ(value.min, 30U);
      EXPECT_EQ(value.max, 40U);
      EXPECT_TRUE(value.mean_valid && value.min_valid && value.max_valid);
    } else {
      // Reduced data the file does not hold are a failure.
      EXPECT_FALSE(reader.ReadSrData(reduction));
      EXPECT_TRUE(log.Holds("ReadSrData|5|")) << log.lines.size();
      EXPECT_TRUE(reduction.ReductionData().empty());
    }
  }
}

TEST_P(Mdf3FileRead, TruncatedDataGivesTheCompleteRecordsAndFails) {
  const bool big = GetParam();
  // Cut inside the last record (group 2, its third sample), at its trailing
  // record id or inside its bytes: the six records before it stay with the
  // observers.
  for (const size_t cut : {size_t{1}, size_t{5}}) {
    SCOPED_TRACE(cut);
    Options options;
    options.cut = cut;
    LogLines log;
    MdfReader reader(StreamOf(BuildFile(big, options)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    IDataGroup& data_group = *reader.GetDataGroup(0);
    ChannelObserverList observers;
    MakeDataGroupObservers(data_group, observers);
    EXPECT_FALSE(reader.ReadData(data_group));
    EXPECT_TRUE(log.Holds("ReadData|5|")) << log.lines.size();
    EXPECT_EQ(EngTexts(observers, "Speed"),
              (std::vector<std::string>{"6", "11", "16", "21"}));
    // The trailing record id belongs to its record: without it the record
    // is incomplete and not handed out either.
    EXPECT_EQ(Padded(EngTexts(observers, "Temp"), 3),
              (std::vector<std::string>{"-5", "0", "-"}));
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Mdf3FileRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BigEndian" : "LittleEndian";
                         });

TEST(Mdf3FileHostile, LoopsAndDamagedSizesEndFastAsFailures) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  Options dg_loop;
  dg_loop.dg_loop = true;
  Options cn_loop;
  cn_loop.cn_loop = true;
  std::string short_header = BuildFile(false);
  short_header[66] = 16;  // stored size 16: the links do not fit... exactly
  std::string tiny_header = BuildFile(false);
  tiny_header[66] = 12;  // the three links lie outside the size word
  const Case cases[] = {
      {"data group chain back to itself", BuildFile(false, dg_loop)},
      {"channel chain back to itself", BuildFile(true, cn_loop)},
      {"header of 12 bytes", tiny_header},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    LogLines log;
    MdfReader reader(StreamOf(test.bytes));
    ASSERT_NE(reader.GetFile(), nullptr);
    // A second try fails as well: the lists the first one left are not
    // whole.
    for (int attempt = 0; attempt < 2; ++attempt) {
      log.lines.clear();
      EXPECT_FALSE(reader.ReadEverythingButData());
      ASSERT_EQ(log.lines.size(), 1U);
      EXPECT_EQ(log.lines[0].rfind("ReadEverythingButData|5|Failed to read "
                                   "the file information blocks. Error: ",
                                   0),
                0U)
          << log.lines[0];
    }
  }

  // A header with a stored size of 16 holds its links and no field: the
  // tree still reads.
  LogLines log;
  MdfReader reader(StreamOf(short_header));
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.GetHeader()->Author(), "");
  EXPECT_NE(reader.GetDataGroup(0), nullptr);
}

TEST(Mdf3FileHostile, RecordSizeZeroEndsTheReadAtOnce) {
  // Without record ids the records of no bytes make no data at all: the
  // read ends at once with nothing handed out. With one record id byte per
  // record there are data, which cannot be read as records: a failure.
  for (const bool big : {false, true}) {
    for (const uint16_t nof_ids : {0, 1}) {
      SCOPED_TRACE(std::to_string(nof_ids) + (big ? " big" : " little"));
      Image3 image(big);
      image.Raw(std::string(208, '\0'));
      CnFields value;
      value.short_name = "Value";
      value.nof_bits = 8;
      const int64_t cn = image.Add(value.Build(big));
      const int64_t cg = image.Add(
          CgImage(big, {0, static_cast<uint32_t>(cn), 0}, 0, 1, 0, 1'000'000));
      const int64_t data = image.Next();
      image.Raw(std::string(1000, '\x01'));
      const int64_t dg = image.Add(DgImage(
          big, {0, static_cast<uint32_t>(cg), 0, static_cast<uint32_t>(data)},
          1, nof_ids));
      HdFields header;
      header.links = {static_cast<uint32_t>(dg), 0, 0};
      std::string bytes = image.Str();
      bytes.replace(0, 64, Id3Image(big).Str());
      bytes.replace(64, 208, header.Build(big).Str());

      LogLines log;
      MdfReader reader(StreamOf(bytes));
      ASSERT_TRUE(reader.ReadEverythingButData());
      IDataGroup& data_group = *reader.GetDataGroup(0);
      ChannelObserverList observers;
      MakeDataGroupObservers(data_group, observers);
      EXPECT_EQ(reader.ReadData(data_group), nof_ids == 0);
      EXPECT_EQ(reader.ReadPartialData(data_group, 1, 10), nof_ids == 0);
      for (const std::string& text : EngTexts(observers, "Value")) {
        EXPECT_EQ(text, "-");
      }
    }
  }
}

// ---- The file object
// ----------------------------------------------------------

TEST(Mdf3FileObject, ReaderBuiltObjectHasNoHeaderUntilRead) {
  const std::string bytes = BuildFile(false);
  auto buffer = StreamOf(bytes);
  auto id_block = std::make_unique<detail::IdBlock>();
  id_block->Read(*buffer);
  detail::Mdf3File file(std::move(id_block));
  EXPECT_EQ(file.Header(), nullptr);
  EXPECT_EQ(file.CreateDataGroup(), nullptr);
  std::vector<IDataGroup*> groups;
  file.CollectDataGroups(groups);
  EXPECT_TRUE(groups.empty());
  EXPECT_THROW((void)file.Hd3BlockRef(), std::domain_error);

  file.ReadHeader(*buffer);
  const IHeader* header = file.Header();
  ASSERT_NE(header, nullptr);
  file.ReadHeader(*buffer);  // read once
  EXPECT_EQ(file.Header(), header);
  EXPECT_EQ(file.FindBlock(64), &file.Hd3BlockRef());
  EXPECT_EQ(file.FindBlock(0), &file.IdBlockRef());

  std::vector<IAttachment*> attachments;
  file.CollectAttachments(attachments);
  EXPECT_TRUE(attachments.empty());
  EXPECT_EQ(file.CreateAttachment(), nullptr);

  detail::Mdf3File empty(std::unique_ptr<detail::IdBlock>{});
  uint16_t standard = 9;
  uint16_t custom = 9;
  EXPECT_TRUE(empty.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(empty.VersionText(), "");
  EXPECT_THROW((void)empty.IdBlockRef(), std::domain_error);
  LogLines log;
  std::stringbuf out;
  EXPECT_FALSE(empty.Write(out));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "Write|5|No ID or HD block defined. Invalid use of function."});
}

/// Fills one record per row through the channels' value writers and
/// appends it with its record ids.
void AppendRecord(IChannelGroup& group, uint16_t nof_ids,
                  const std::vector<double>& row, bool big, std::string& data) {
  const auto channels = group.Channels();
  for (size_t index = 0; index < row.size(); ++index) {
    IChannel& channel = *channels[index];
    const bool is_float = channel.DataType() == ChannelDataType::FloatLe ||
                          channel.DataType() == ChannelDataType::FloatBe;
    if (is_float) {
      big ? channel.SetFloatValueBe(row[index], true, 0)
          : channel.SetFloatValueLe(row[index], true, 0);
    } else {
      big ? channel.SetSignedValueBe(static_cast<int64_t>(row[index]), true, 0)
          : channel.SetSignedValueLe(static_cast<int64_t>(row[index]), true, 0);
    }
  }
  const auto id = static_cast<char>(group.RecordId());
  if (nof_ids > 0) {
    data.push_back(id);
  }
  const std::vector<uint8_t>& record = *channels[0]->SampleBuffer();
  data.append(record.begin(), record.end());
  if (nof_ids > 1) {
    data.push_back(id);
  }
}

IChannel* AddChannel(IChannelGroup& group, const std::string& name,
                     ChannelDataType type, uint64_t bytes) {
  IChannel* channel = group.CreateChannel();
  channel->Name(name);
  channel->DataType(type);
  channel->DataBytes(bytes);
  return channel;
}

TEST(Mdf3FileObject, LibraryWrittenFileReadsBackTheSame) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    detail::Mdf3File file;
    file.IdBlockRef().ByteOrder(big ? 1 : 0);
    file.Hd3BlockRef().SetParent(&file.IdBlockRef());
    file.SetProgramId("Corvane");
    EXPECT_EQ(file.VersionText(), "3.30");
    IHeader& header = *file.Header();
    header.Author("Tester");
    header.Department("Lab");
    header.Project("P");
    header.Subject("S");
    header.Description("Round trip");
    header.SetStartTime(1'700'000'000'000'000'000ULL);
    file.Hd3BlockRef().SetProgramBlock(
        std::make_unique<detail::Pr3Block>("program"));

    const auto le_or_be = [big](ChannelDataType le, ChannelDataType be) {
      return big ? be : le;
    };
    IDataGroup* dg = file.CreateDataGroup();
    IChannelGroup* fast = dg->CreateChannelGroup();
    IChannelGroup* slow = dg->CreateChannelGroup();
    fast->Description("fast");
    IChannel* time = AddChannel(
        *fast, "Time",
        le_or_be(ChannelDataType::FloatLe, ChannelDataType::FloatBe), 8);
    time->Type(ChannelType::Master);
    IChannel* speed = AddChannel(*fast, "Speed",
                                 le_or_be(ChannelDataType::SignedIntegerLe,
                                          ChannelDataType::SignedIntegerBe),
                                 2);
    IChannelConversion* linear = speed->CreateChannelConversion();
    linear->Type(ConversionType::Linear);
    linear->SetConversionParameter(0, 1.0);
    linear->SetConversionParameter(1, 0.5);
    linear->Unit("km/h");
    AddChannel(*slow, "Count",
               le_or_be(ChannelDataType::UnsignedIntegerLe,
                        ChannelDataType::UnsignedIntegerBe),
               4);
    auto& dg3 = dynamic_cast<detail::Dg3Block&>(*dg);
    for (IChannelGroup* group : {fast, slow}) {
      dynamic_cast<detail::Cg3Block&>(*group).PrepareForWriting();
    }
    std::string data;
    const uint16_t ids = dg3.NofRecordIds();
    AppendRecord(*fast, ids, {0.5, -4}, big, data);
    AppendRecord(*slow, ids, {70000}, big, data);
    AppendRecord(*fast, ids, {1.5, 10}, big, data);
    fast->NofSamples(2);
    slow->NofSamples(1);
    dg3.Blocks().push_back(std::make_unique<detail::Dt3Block>());

    LogLines log;
    auto buffer = std::make_shared<std::stringbuf>(std::string(), test::kInOut);
    ASSERT_TRUE(file.Write(*buffer));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    buffer->pubseekoff(0, std::ios_base::end, std::ios_base::out);
    buffer->sputn(data.data(), static_cast<std::streamsize>(data.size()));

    MdfReader reader(buffer);
    ASSERT_NE(reader.GetFile(), nullptr);
    ASSERT_TRUE(reader.ReadEverythingButData());
    EXPECT_EQ(reader.GetFile()->ProgramId(), "Corvane");
    const IHeader& again = *reader.GetHeader();
    EXPECT_EQ(again.Author(), "Tester");
    EXPECT_EQ(again.Department(), "Lab");
    EXPECT_EQ(again.Project(), "P");
    EXPECT_EQ(again.Subject(), "S");
    EXPECT_EQ(again.Description(), "Round trip");
    EXPECT_EQ(again.StartTime(), header.StartTime());
    const auto& read_header = dynamic_cast<const detail::Hd3Block&>(again);
    ASSERT_NE(read_header.ProgramBlock(), nullptr);
    EXPECT_EQ(read_header.ProgramBlock()->Data(), "program");

    IDataGroup& read_dg = *reader.GetDataGroup(0);
    const auto groups = read_dg.ChannelGroups();
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0]->RecordId(), 1U);
    EXPECT_EQ(groups[1]->RecordId(), 2U);
    EXPECT_EQ(groups[0]->Description(), "fast");
    ASSERT_EQ(groups[0]->Channels().size(), 2U);
    EXPECT_EQ(groups[0]->Channels()[0]->Type(), ChannelType::Master);
    EXPECT_EQ(groups[0]->Channels()[1]->Unit(), "km/h");
    EXPECT_EQ(groups[1]->Channels()[0]->Name(), "Count");

    ChannelObserverList observers;
    MakeDataGroupObservers(read_dg, observers);
    EXPECT_TRUE(reader.ReadData(read_dg));
    EXPECT_EQ(EngTexts(observers, "Time"),
              (std::vector<std::string>{"0.5", "1.5"}));
    EXPECT_EQ(EngTexts(observers, "Speed"),
              (std::vector<std::string>{"-1", "6"}));
    EXPECT_EQ(EngTexts(observers, "Count"),
              (std::vector<std::string>{"70000"}));

    // A second write adds nothing before the data: the blocks are in the
    // file and keep their places.
    const std::string before = buffer->str();
    ASSERT_TRUE(file.Write(*buffer));
    EXPECT_EQ(buffer->str().size(), before.size());
  }
}

TEST(Mdf3FileObject, WriteFailureIsLoggedAndAnswered) {
  detail::Mdf3File file;
  file.Header()->Description(std::string(70'000, 'x'));  // beyond a TX block
  LogLines log;
  std::stringbuf buffer(std::string(), test::kInOut);
  EXPECT_FALSE(file.Write(buffer));
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0].rfind("Write|5|Failed to write MDF3 file. Error: ", 0),
            0U)
      << log.lines[0];

  // A channel not yet in the file has no parent data group.
  detail::Mdf3File other;
  IChannel* channel =
      other.CreateDataGroup()->CreateChannelGroup()->CreateChannel();
  EXPECT_EQ(other.FindParentDataGroup(*channel), nullptr);
}

}  // namespace
}  // namespace mdf

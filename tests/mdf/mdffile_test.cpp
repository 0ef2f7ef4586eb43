// The MDF 4 file object: version and name queries, the blocks it owns and
// what it answers without them, the read steps over a mini file laid out
// byte by byte, the parent data group of a channel, and the refusal of an
// array channel whose values run past its record.
#include "mdf4/mdf4file.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_image.h"
#include "mdf/ichannelarray.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "record_image.h"

namespace mdf::detail {
namespace {

namespace fi = test::file_image;
using test::LogLines;

/// A file object around an identification block read from `id`.
std::unique_ptr<Mdf4File> FileWithId(const fi::IdSpec& id) {
  std::stringbuf buffer(fi::IdImage(id).Str(), test::kInOut);
  auto block = std::make_unique<IdBlock>();
  block->Read(buffer);
  return std::make_unique<Mdf4File>(std::move(block));
}

TEST(MdfFileVersion, MainAndMinorFromTheVersionText) {
  struct Case {
    std::string text;
    int main;
    int minor;
    std::vector<std::string> failures;  // the functions that logged
  };
  const std::vector<Case> cases = {
      {"4.11", 4, 11, {}},
      {"4.20", 4, 20, {}},
      {"3.30a", 3, 30, {}},
      {"4", 4, 0, {"MinorVersion"}},
      {"4.", 4, 0, {"MinorVersion"}},
      {"", 0, 0, {"MainVersion", "MinorVersion"}},
      {"x.yz", 0, 0, {"MainVersion", "MinorVersion"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    fi::IdSpec id;
    id.version = test.text;
    const auto file = FileWithId(id);
    EXPECT_EQ(file->VersionText(), test.text);
    LogLines log;
    EXPECT_EQ(file->MainVersion(), test.main);
    EXPECT_EQ(file->MinorVersion(), test.minor);
    std::vector<std::string> functions;
    for (const auto& line : log.lines) {
      functions.push_back(line.substr(0, line.find('|')));
      EXPECT_NE(line.find("|5|Failure to finding MDF "), std::string::npos)
          << line;
    }
    EXPECT_EQ(functions, test.failures);
  }
}

TEST(MdfFileName, StemIsSetOnce) {
  Mdf4File file;
  file.FileName("");
  EXPECT_EQ(file.FileName(), "");
  EXPECT_EQ(file.Name(), "");
  file.FileName("/data/logs/run_01.mf4");
  EXPECT_EQ(file.FileName(), "/data/logs/run_01.mf4");
  EXPECT_EQ(file.Name(), "run_01");
  file.FileName("/data/other.tar.mf4");
  EXPECT_EQ(file.FileName(), "/data/other.tar.mf4");
  EXPECT_EQ(file.Name(), "run_01");
}

TEST(Mdf4FileBlocks, NewFileAndAbsentBlocks) {
  Mdf4File made;
  EXPECT_TRUE(made.IsMdf4());
  EXPECT_EQ(made.VersionText(), "4.20");
  EXPECT_EQ(made.ProgramId(), "MdfWrite");
  made.SetProgramId("Corvane");
  made.SetMinorVersion(11);
  EXPECT_EQ(made.ProgramId(), "Corvane");
  EXPECT_EQ(made.MinorVersion(), 11);
  ASSERT_NE(made.Header(), nullptr);
  EXPECT_EQ(made.Hd4BlockRef().Parent(), &made.IdBlockRef());
  IDataGroup* data_group = made.CreateDataGroup();
  ASSERT_NE(data_group, nullptr);
  EXPECT_EQ(made.Header()->LastDataGroup(), data_group);
  IAttachment* attachment = made.CreateAttachment();
  ASSERT_NE(attachment, nullptr);
  std::vector<IDataGroup*> groups;
  std::vector<IAttachment*> attachments;
  made.CollectDataGroups(groups);
  made.CollectAttachments(attachments);
  EXPECT_EQ(groups, std::vector<IDataGroup*>{data_group});
  EXPECT_EQ(attachments, std::vector<IAttachment*>{attachment});
  EXPECT_FALSE(made.IsFinalizeDone());

  // Without either block every query answers "nothing"; the guarded
  // accessors raise.
  Mdf4File empty(std::unique_ptr<IdBlock>{});
  EXPECT_EQ(empty.VersionText(), "");
  EXPECT_EQ(empty.ProgramId(), "");
  EXPECT_EQ(empty.Header(), nullptr);
  EXPECT_EQ(empty.CreateDataGroup(), nullptr);
  EXPECT_EQ(empty.CreateAttachment(), nullptr);
  EXPECT_EQ(empty.FindBlock(64), nullptr);
  empty.CollectDataGroups(groups);
  EXPECT_EQ(groups.size(), 1U);
  uint16_t standard = 7;
  uint16_t custom = 7;
  EXPECT_TRUE(empty.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_THROW((void)empty.IdBlockRef(), std::domain_error);
  EXPECT_THROW((void)empty.Hd4BlockRef(), std::domain_error);
  LogLines log;
  std::stringbuf out;
  EXPECT_FALSE(empty.Write(out));

  // Read without a header: writing it is refused as well.
  const auto without_header = FileWithId({});
  EXPECT_EQ(without_header->Header(), nullptr);
  EXPECT_FALSE(without_header->Write(out));
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          "Write|5|No ID or HD block defined. Invalid use of function.",
          "Write|5|No ID or HD block defined. Invalid use of function."}));
  EXPECT_TRUE(out.str().empty());
}

TEST(Mdf4FileRead, StepsAndParentDataGroup) {
  fi::Layout layout;
  std::stringbuf buffer(fi::BuildFile({}, &layout), test::kInOut);
  const auto file = FileWithId({});

  file->ReadHeader(buffer);
  ASSERT_NE(file->Header(), nullptr);
  EXPECT_EQ(file->FindBlock(layout.hd), &file->Hd4BlockRef());
  EXPECT_TRUE(file->Hd4BlockRef().Dg4List().empty());
  file->ReadMeasurementInfo(buffer);
  ASSERT_EQ(file->Hd4BlockRef().Dg4List().size(), 1U);
  const Dg4Block& data_group = *file->Hd4BlockRef().Dg4List()[0];
  EXPECT_TRUE(data_group.Cg4List()[0]->Cn4List().empty());
  file->ReadEverythingButData(buffer);
  file->ReadEverythingButData(buffer);  // a second run adds nothing
  ASSERT_EQ(data_group.Cg4List()[0]->Cn4List().size(), 2U);
  const Cn4Block& count = *data_group.Cg4List()[0]->Cn4List()[1];
  EXPECT_EQ(count.FilePosition(), layout.count);
  EXPECT_EQ(file->FindBlock(layout.count), &count);
  EXPECT_EQ(file->FindParentDataGroup(count), &data_group);
  EXPECT_EQ(file->Header()->Events().size(), 2U);
  EXPECT_FALSE(file->IsFinalizeDone());

  // A channel that was never read (position 0) has no parent here.
  Cn4Block fresh;
  EXPECT_EQ(file->FindParentDataGroup(fresh), nullptr);
}

TEST(Mdf4FileRead, FailedHeaderReadLeavesNoHeader) {
  // The file ends inside the header block.
  const std::string bytes = fi::BuildFile({}).substr(0, 100);
  std::stringbuf buffer(bytes, test::kInOut);
  const auto file = FileWithId({});
  EXPECT_THROW(file->ReadHeader(buffer), std::ios_base::failure);
  EXPECT_EQ(file->Header(), nullptr);
  EXPECT_THROW(file->ReadEverythingButData(buffer), std::ios_base::failure);
  EXPECT_EQ(file->Header(), nullptr);
}

// ---- Channel arrays ---------------------------------------------------------

/// `bytes` with a "##CA" block of one dimension of `values` elements
/// appended and made the composition of the channel at `channel`.
std::string WithArray(std::string bytes, int64_t channel, uint64_t values) {
  bytes.append((8 - bytes.size() % 8) % 8, '\0');
  const auto position = static_cast<int64_t>(bytes.size());
  test::BlockBuilder block;
  block.Header4("##CA", 24 + 8 + 16 + 8, {0})
      .U8(0)   // array
      .U8(0)   // CN template
      .U16(1)  // dimensions
      .U32(0)  // flags
      .U32(0)  // byte offset base
      .U32(0)  // invalidation bit base
      .U64(values);
  bytes.append(block.Str());
  const test::BlockBuilder link = test::BlockBuilder().I64(position);
  bytes.replace(static_cast<size_t>(channel) + 24 + 8, 8, link.Str());
  return bytes;
}

TEST(Mdf4FileRead, ArrayValueCountsSetAndCheckedAgainstTheRecord) {
  // "Count" is a uint8 at byte 2 of a 5-byte record: three values fit.
  struct Case {
    uint64_t values;
    bool fits;
  };
  for (const Case test : {Case{1, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(test.values);
    fi::FileSpec spec;
    spec.data_bytes = 5;
    spec.records.clear();
    fi::Layout layout;
    std::string bytes = fi::BuildFile(spec, &layout);
    bytes = WithArray(bytes, layout.count, test.values);
    std::stringbuf buffer(bytes, test::kInOut);
    const auto file = FileWithId({});
    LogLines log;
    if (!test.fits) {
      EXPECT_THROW(file->ReadEverythingButData(buffer), std::ios_base::failure);
      EXPECT_TRUE(log.Holds("Channel does not fit the record. Channel: Count"))
          << ::testing::PrintToString(log.lines);
      continue;
    }
    file->ReadEverythingButData(buffer);
    const Cg4Block& group = *file->Hd4BlockRef().Dg4List()[0]->Cg4List()[0];
    ASSERT_EQ(group.Cn4List().size(), 2U);
    EXPECT_EQ(group.Cn4List()[0]->ArrayValueCount(), 1U);
    EXPECT_EQ(group.Cn4List()[1]->ArrayValueCount(), test.values);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  }
}

}  // namespace
}  // namespace mdf::detail

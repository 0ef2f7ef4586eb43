// The reader front: accepting or refusing a stream or a named file by its
// identification block, running the read steps over mini files laid out
// byte by byte, the channel observers it makes and fills, the repair of
// unfinished files, and failures that must be reported as failures.
#include "mdf/mdfreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_datagroup.h"
#include "file_image.h"
#include "channelobserver.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/imetadata.h"
#include "mdf3/mdf3file.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/mdf4file.h"
#include "record_image.h"

namespace fs = std::filesystem;

namespace mdf {
namespace {

namespace fi = test::file_image;
using test::LogLines;

// Each call gives a fresh buffer over the same bytes, so the reader and CheckMdfFileId each start
// reading from the beginning.
std::shared_ptr<std::streambuf> StreamOf(const std::string& bytes) {
  return std::make_shared<std::stringbuf>(bytes, test::kInOut);
}

/// A file of its own in the temporary folder, removed afterwards.
class TempFile {
 public:
  // The process id in the name keeps concurrent test runs apart; truncating mode replaces any file
  // left behind by an earlier run.
  TempFile(const std::string& stem, const std::string& bytes)
      : path_(fs::temp_directory_path() /
              (stem + "_" + std::to_string(::getpid()) + ".mf4")) {
    std::ofstream out(path_, std::ios_base::binary | std::ios_base::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The error_code overload of remove never throws, so a file that is already gone cannot raise
  // from the destructor.
  ~TempFile() {
    std::error_code error;
    fs::remove(path_, error);
  }
  // Copying is deleted so that two objects never remove the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Separate placeholders for absent metadata and for an absent property let a failed expectation
// show which was missing; the first property with the name wins.
std::string PropertyOf(const IMetaData* metadata, const std::string& name) {
  if (metadata == nullptr) {
    return "<no metadata>";
  }
  for (const MetaProperty& property : metadata->CommonProperties()) {
    if (property.name == name) {
      return property.value;
    }
  }
  return "<missing>";
}

/// The values the observer of `name` holds, as unsigned numbers.
std::vector<uint64_t> ValuesOf(const ChannelObserverList& observers,
                               const std::string& name) {
  // Gathers the samples of every observer with that name and skips null entries, which observer
  // lists can hold; a sample that cannot be read still adds 0 and is reported with its name and
  // index.
  std::vector<uint64_t> values;
  for (const auto& observer : observers) {
    if (observer && observer->Name() == name) {
      for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
        uint64_t value = 0;
        EXPECT_TRUE(observer->SampleValue(sample, value)) << name << sample;
        values.push_back(value);
      }
    }
  }
  return values;
}

// ---- Opening ----------------------------------------------------------------

struct OpenCase {
  const char* label;
  std::string file_id;
  std::string version;
  uint16_t version_number;
  // Also the start of the one expected log line when refused.
  const char* refusal;  // null when accepted
};

TEST(MdfReaderOpen, IdentificationDecidesAcceptance) {
  // The cases bracket the split at version number 400: 3.30 and 3.99 make an MDF 3 object, 4.00
  // and up an MDF 4 one. The lower-case and unfinished ids are accepted; only "MD" is refused.
  const std::vector<OpenCase> cases = {
      {"finished", "MDF     ", "4.20", 420, nullptr},
      {"unfinished", "UnFinMF ", "4.11", 411, nullptr},
      {"lower case", "mdf     ", "4.20", 420, nullptr},
      {"lowest MDF 4 number", "MDF     ", "4.00", 400, nullptr},
      {"not MDF", "MD      ", "4.20", 420, "This is not and MDF file. File: "},
      {"highest MDF 3 number", "MDF     ", "3.99", 399, nullptr},
      {"MDF 3.30", "MDF     ", "3.30", 330, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    fi::IdSpec id;
    id.file_id = test.file_id;
    id.version = test.version;
    id.version_number = test.version_number;
    const std::string bytes = fi::BuildFile({id});
    LogLines log;
    MdfReader reader(StreamOf(bytes));
    if (test.refusal == nullptr) {
      ASSERT_NE(reader.GetFile(), nullptr);
      // The version number picks the file object: MDF 4 from 400 on.
      const bool mdf4 = test.version_number > 399;
      EXPECT_EQ(dynamic_cast<detail::Mdf4File*>(reader.GetFile()) != nullptr,
                mdf4);
      EXPECT_EQ(dynamic_cast<detail::Mdf3File*>(reader.GetFile()) != nullptr,
                !mdf4);
      EXPECT_EQ(reader.GetFile()->IsMdf4(), mdf4);
      EXPECT_EQ(reader.GetFile()->VersionText(), test.version);
      // Log lines read "function|number|text" as LogLines records them; an accepted file logs
      // nothing.
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
      // The free check on a fresh stream agrees with the constructor's verdict.
      EXPECT_TRUE(CheckMdfFileId(*StreamOf(bytes)));
    } else {
      EXPECT_EQ(reader.GetFile(), nullptr);
      EXPECT_EQ(log.lines, std::vector<std::string>{"VerifyMdfFile|5|" +
                                                    std::string(test.refusal)});
      // Without a file object every step answers false with its message.
      log.lines.clear();
      EXPECT_FALSE(reader.ReadEverythingButData());
      EXPECT_EQ(log.lines, std::vector<std::string>{
                               "ReadEverythingButData|5|No instance created. "
                               "File: "});
      EXPECT_EQ(reader.GetHeader(), nullptr);
      EXPECT_EQ(reader.GetDataGroup(0), nullptr);
      EXPECT_FALSE(reader.IsFinalized());
    }
  }
}

TEST(MdfReaderOpen, ShortStreamRaisesFromTheConstructor) {
  // Every size is shorter than the identification block: the constructor raises ios_base::failure,
  // while CheckMdfFileId answers false without raising.
  for (const size_t size : {size_t{0}, size_t{10}, size_t{63}}) {
    SCOPED_TRACE(size);
    const std::string bytes = fi::IdImage({}).Str().substr(0, size);
    EXPECT_THROW(MdfReader reader(StreamOf(bytes)), std::ios_base::failure);
    EXPECT_FALSE(CheckMdfFileId(*StreamOf(bytes)));
  }
  // Exactly the identification block is enough to be accepted; the header
  // step then fails as a failure.
  LogLines log;
  MdfReader reader(StreamOf(fi::IdImage({}).Str()));
  ASSERT_NE(reader.GetFile(), nullptr);
  EXPECT_FALSE(reader.ReadHeader());
  ASSERT_EQ(log.lines.size(), 1U);
  // Only the prefix is compared, with rfind at position 0, since the error detail after it is not
  // fixed.
  EXPECT_EQ(
      log.lines[0].rfind("ReadHeader|5|Initialization failed. Error: ", 0), 0U)
      << log.lines[0];
  EXPECT_EQ(reader.GetHeader(), nullptr);
}

TEST(MdfReaderOpen, MissingStreamOrFile) {
  LogLines log;
  MdfReader no_stream(std::shared_ptr<std::streambuf>{});
  EXPECT_EQ(no_stream.GetFile(), nullptr);
  EXPECT_FALSE(no_stream.IsOpen());
  EXPECT_FALSE(no_stream.ReadHeader());
  EXPECT_FALSE(no_stream.Open());

  const std::string missing =
      (fs::temp_directory_path() / "corvane_no_such_file.mf4").string();
  MdfReader no_file(missing);
  EXPECT_EQ(no_file.GetFile(), nullptr);
  EXPECT_FALSE(no_file.ReadData(*std::make_unique<test::FakeDataGroup>()));
  // Each failing call logs exactly one line, in call order; GetFile and IsOpen log nothing, and
  // the named road's lines carry the missing path.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "VerifyMdfFile|5|No stream attached. Invalid use of function",
                "ReadHeader|5|No instance created. File: ",
                "Open|5|No stream buffer has been assigned. Invalid use of "
                "the function",
                "MdfReader|5|The file doesn't exist. Filename: " + missing,
                "ReadData|5|No instance created. File: " + missing,
            }));
  EXPECT_FALSE(CheckMdfFileId(missing));
}

// ---- The read steps over a whole file ---------------------------------------

struct Road {
  const char* version;
  uint16_t number;
  // True opens by file path, false by an in-memory stream of the same bytes.
  bool by_name;
};

class MdfReaderRead : public ::testing::TestWithParam<Road> {};

TEST_P(MdfReaderRead, StepsLoadTheTreeAndReadDataFillsObservers) {
  const Road road = GetParam();
  fi::FileSpec spec;
  spec.id.version = road.version;
  spec.id.version_number = road.number;
  spec.nof_histories = 2;
  fi::Layout layout;
  // The layout receives the block positions, so FilePosition can be compared with where the
  // builder put each block.
  const std::string bytes = fi::BuildFile(spec, &layout);
  // Written for both roads so that CheckMdfFileId can be tried on a named file even when the
  // reader uses the stream.
  const TempFile file("mdfreader_road", bytes);

  LogLines log;
  std::unique_ptr<MdfReader> made =
      road.by_name ? std::make_unique<MdfReader>(file.Path())
                   : std::make_unique<MdfReader>(StreamOf(bytes));
  MdfReader& reader = *made;
  ASSERT_NE(reader.GetFile(), nullptr);
  const MdfFile& mdf = *reader.GetFile();
  EXPECT_EQ(mdf.MainVersion(), 4);
  // The minor version is the number's last two digits, e.g. 420 % 100 = 20.
  EXPECT_EQ(mdf.MinorVersion(), road.number % 100);
  EXPECT_EQ(mdf.ProgramId(), "Logger");
  // A stream has no file name, so both FileName and Name are empty on the stream road.
  EXPECT_EQ(reader.FileName(), road.by_name ? file.Path() : "");
  EXPECT_EQ(mdf.FileName(), reader.FileName());
  EXPECT_EQ(mdf.Name(), road.by_name ? reader.FileStem() : "");
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_TRUE(CheckMdfFileId(file.Path()));

  // Header step: the header with its comment and both file histories.
  ASSERT_TRUE(reader.ReadHeader());
  const IHeader* header = reader.GetHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->FilePosition(), layout.hd);
  EXPECT_EQ(header->StartTime(), fi::kStartNs);
  ASSERT_NE(header->StartTimestamp(), nullptr);
  EXPECT_EQ(header->StartTimestamp()->TzOffsetMin(), 60);
  EXPECT_EQ(header->Description(), "Test drive");
  EXPECT_EQ(PropertyOf(header->MetaData(), "serial"), "00A1B2C3");
  EXPECT_EQ(PropertyOf(header->MetaData(), "session"), "7");
  const auto histories = header->FileHistories();
  ASSERT_EQ(histories.size(), 2U);
  EXPECT_EQ(histories[0]->TimeNs(), fi::kFirstHistoryNs);
  EXPECT_EQ(histories[0]->Timestamp()->TzOffsetMin(), 60);
  EXPECT_EQ(histories[0]->Timestamp()->DstOffsetMin(), 60);
  EXPECT_EQ(histories[1]->TimeNs(), fi::kSecondHistoryNs);
  ASSERT_NE(histories[0]->MetaData(), nullptr);
  ASSERT_NE(histories[1]->MetaData(), nullptr);
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_id"), "CL");
  // A property stored with an empty value reads back as empty.
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_vendor"), "");
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_version"), "1.2.3");
  EXPECT_EQ(histories[1]->MetaData()->StringProperty("tool_vendor"),
            "Other Inc");
  // The header step alone loads no data groups; they arrive with the measurement step.
  EXPECT_TRUE(header->DataGroups().empty());

  // Measurement step: data group, channel group, attachment.
  ASSERT_TRUE(reader.ReadMeasurementInfo());
  ASSERT_EQ(header->DataGroups().size(), 1U);
  IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  // An index past the last data group gives null.
  EXPECT_EQ(reader.GetDataGroup(1), nullptr);
  EXPECT_EQ(data_group->FilePosition(), layout.dg);
  ASSERT_EQ(data_group->ChannelGroups().size(), 1U);
  const IChannelGroup* group = data_group->ChannelGroups()[0];
  EXPECT_EQ(group->Name(), "Bus");
  EXPECT_EQ(group->NofSamples(), 3U);
  // The measurement step reads groups but not their channels; those come with
  // ReadEverythingButData.
  EXPECT_TRUE(group->Channels().empty());
  const auto attachments = header->Attachments();
  ASSERT_EQ(attachments.size(), 1U);
  EXPECT_EQ(attachments[0]->FileName(), "notes.txt");
  // Pre-filled with "old" to show the export replaces the vector's contents rather than appending.
  std::vector<uint8_t> exported = {'o', 'l', 'd'};
  ASSERT_TRUE(reader.ExportAttachmentData(*attachments[0], exported));
  EXPECT_EQ(exported, test::Vec("abc"));

  // Everything but the data: channels, hierarchy and events resolved.
  ASSERT_TRUE(reader.ReadEverythingButData());
  const auto channels = group->Channels();
  ASSERT_EQ(channels.size(), 2U);
  EXPECT_EQ(channels[0]->Name(), "Speed");
  EXPECT_EQ(channels[1]->Name(), "Count");
  EXPECT_EQ(mdf.FindParentDataGroup(*channels[1]), data_group);

  const auto roots = header->ChannelHierarchies();
  ASSERT_EQ(roots.size(), 1U);
  EXPECT_EQ(roots[0]->Name(), "Root");
  const auto children = roots[0]->ChannelHierarchies();
  ASSERT_EQ(children.size(), 1U);
  EXPECT_EQ(children[0]->Name(), "Signals");
  const auto& references = children[0]->ChannelReferences();
  ASSERT_EQ(references.size(), 1U);
  EXPECT_EQ(references[0].data_group, data_group);
  EXPECT_EQ(references[0].channel_group, group);
  EXPECT_EQ(references[0].channel, channels[0]);

  const auto events = header->Events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]->Name(), "Start");
  ASSERT_EQ(events[0]->Scopes().size(), 1U);
  EXPECT_EQ(events[0]->Scopes()[0]->FilePosition(), layout.cg);
  EXPECT_EQ(events[1]->Name(), "Stop");
  EXPECT_EQ(events[1]->ParentEvent(), events[0]);
  ASSERT_EQ(events[1]->Attachments().size(), 1U);
  EXPECT_EQ(events[1]->Attachments()[0], attachments[0]);

  // The data.
  ChannelObserverList observers;
  // Observers must exist before ReadData, since they receive the samples as the records are read.
  MakeDataGroupObservers(*data_group, observers);
  ASSERT_EQ(observers.size(), 2U);
  ASSERT_TRUE(reader.ReadData(*data_group));
  EXPECT_EQ(ValuesOf(observers, "Speed"),
            (std::vector<uint64_t>{0x0102, 0x0304, 0x0506}));
  EXPECT_EQ(ValuesOf(observers, "Count"), (std::vector<uint64_t>{7, 8, 9}));

  EXPECT_TRUE(reader.IsFinalized());
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  // A named file stays open between the steps and is closed by Close; a
  // later step opens it for itself and closes it again.
  reader.Close();
  // Close does not end the stream road, which stays open.
  EXPECT_EQ(reader.IsOpen(), !road.by_name);
  ChannelObserverList again;
  MakeDataGroupObservers(*data_group, again);
  // A last index below the first is taken as the first: one record.
  EXPECT_TRUE(reader.ReadPartialData(*data_group, 1, 0));
  // The single record read carries Count 7, the value of the file's first record.
  EXPECT_EQ(ValuesOf(again, "Count"), (std::vector<uint64_t>{7}));
  EXPECT_EQ(reader.IsOpen(), !road.by_name);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MdfReaderRead,
    ::testing::Values(Road{"4.11", 411, false}, Road{"4.20", 420, false},
                      Road{"4.11", 411, true}, Road{"4.20", 420, true}),
    [](const ::testing::TestParamInfo<Road>& info) {
      // Test names combine the road and the number, e.g. "Stream411" or "File420".
      return std::string(info.param.by_name ? "File" : "Stream") +
             std::to_string(info.param.number);
    });

TEST(MdfReaderAttachment, ExternalFileIsFoundBesideTheMdfFile) {
  // The attachment names a file by a relative name: the file-name road
  // looks for it in the MDF file's folder; the stream road has no folder
  // and does not find it in the working folder.
  const std::string name = "mdfreader_external_" + std::to_string(::getpid());
  fi::FileSpec spec;
  spec.external = true;
  spec.attachment_name = name + "_notes.txt";
  const TempFile mdf_file(name, fi::BuildFile(spec));
  // Writes the attachment's content into the temporary folder, next to the MDF file.
  std::ofstream(fs::temp_directory_path() / spec.attachment_name) << "outside";

  MdfReader by_name(mdf_file.Path());
  ASSERT_TRUE(by_name.ReadMeasurementInfo());
  const IAttachment* attachment = by_name.GetHeader()->Attachments().at(0);
  EXPECT_FALSE(attachment->IsEmbedded());
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(by_name.ExportAttachmentData(*attachment, bytes));
  EXPECT_EQ(bytes, test::Vec("outside"));
  const std::string copy = mdf_file.Path() + ".copy";
  // Exporting to a path writes a copy that must hold the same bytes.
  EXPECT_TRUE(by_name.ExportAttachmentData(*attachment, copy));
  std::ifstream copied(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "outside");

  MdfReader by_stream(StreamOf(fi::BuildFile(spec)));
  ASSERT_TRUE(by_stream.ReadMeasurementInfo());
  LogLines log;
  // Pre-filled so that the check below shows a failed export leaves the caller's vector untouched.
  bytes = {1, 2};
  EXPECT_FALSE(by_stream.ExportAttachmentData(
      *by_stream.GetHeader()->Attachments().at(0), bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(
      log.Holds("ExportAttachmentData|5|Failed to read the file "
                "information blocks. Error: "))
      << ::testing::PrintToString(log.lines);

  // The external file and the copy are not owned by a TempFile and are removed here, ignoring
  // errors.
  std::error_code error;
  fs::remove(copy, error);
  fs::remove(fs::temp_directory_path() / spec.attachment_name, error);
}

// ---- Failures reported as failures ------------------------------------------

TEST(MdfReaderData, DamagedDataIsAFailure) {
  struct Case {
    const char* label;
    // 0 for records without an id, 1 for a one-byte id in front of each record.
    uint8_t record_id_size;
    std::string records;
    std::vector<uint64_t> values_before;  // stored before the failure
  };
  // The first case has two whole records and then a lone byte, the second an id, one whole record
  // and then a lone id; the values read before the cut are kept.
  const std::vector<Case> cases = {
      {"DT ends inside a record",
       0,
       fi::Record(1, 1) + fi::Record(2, 2) + "\x03",
       {1, 2}},
      {"DT ends after a record id", 1, "\x01" + fi::Record(1, 1) + "\x01", {1}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    fi::FileSpec spec;
    spec.record_id_size = test.record_id_size;
    spec.records = test.records;
    MdfReader reader(StreamOf(fi::BuildFile(spec)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    IDataGroup* data_group = reader.GetDataGroup(0);
    ASSERT_NE(data_group, nullptr);
    ChannelObserverList observers;
    MakeDataGroupObservers(*data_group, observers);
    LogLines log;
    EXPECT_FALSE(reader.ReadData(*data_group));
    EXPECT_TRUE(log.Holds("ReadData|5|Failed to read the data. File: "))
        << ::testing::PrintToString(log.lines);
    // A failed read leaves the observers with the samples stored before the cut.
    EXPECT_EQ(ValuesOf(observers, "Count"), test.values_before);

    log.lines.clear();
    ChannelObserverList partial;
    MakeDataGroupObservers(*data_group, partial);
    // The partial read over records 0 to 2 reaches the same cut and fails the same way.
    EXPECT_FALSE(reader.ReadPartialData(*data_group, 0, 2));
    EXPECT_TRUE(log.Holds("ReadPartialData|5|Failed to read the data. File: "))
        << ::testing::PrintToString(log.lines);
  }
}

TEST(MdfReaderData, WrongBlockKindsAndVlsdChecks) {
  MdfReader reader(StreamOf(fi::BuildFile({})));
  ASSERT_TRUE(reader.ReadEverythingButData());
  LogLines log;
  test::FakeDataGroup fake;
  // A data group not read from this file is refused.
  EXPECT_FALSE(reader.ReadData(fake));
  EXPECT_TRUE(log.Holds(
      "ReadData|5|Failed to read the file information blocks. Error: "));

  IChannel* speed = reader.GetDataGroup(0)->ChannelGroups()[0]->Channels()[0];
  log.lines.clear();
  // The data type is checked first: Speed as stored fails that check; once set to MimeSample it
  // passes and fails on the channel type, giving the second log line.
  EXPECT_FALSE(
      reader.ReadVlsdData(*reader.GetDataGroup(0), *speed, {},
                          [](uint64_t, const std::vector<uint8_t>&) {}));
  speed->DataType(ChannelDataType::MimeSample);
  EXPECT_FALSE(
      reader.ReadVlsdData(*reader.GetDataGroup(0), *speed, {},
                          [](uint64_t, const std::vector<uint8_t>&) {}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "ReadVlsdData|5|The channels data type is not a mime sample.",
                "ReadVlsdData|5|The channels type is not variable length "
                "type."}));
}

// ---- Unfinished files -------------------------------------------------------

TEST(MdfReaderUnfinished, LastDtLengthAndCycleCountsRepaired) {
  // The writer stopped before it set the DT length and the cycle count;
  // the last record was cut short.
  fi::FileSpec spec;
  spec.id.file_id = "UnFinMF ";
  spec.id.standard_flags = 0x05;
  spec.cycle_count = 0;
  spec.dt_length = 24;
  // Three whole records and then the first two bytes of a fourth; the stored DT length and cycle
  // count do not match the data.
  spec.records = fi::ThreeRecords() + fi::Record(0x0708, 10).substr(0, 2);
  MdfReader reader(StreamOf(fi::BuildFile(spec)));
  ASSERT_NE(reader.GetFile(), nullptr);
  EXPECT_FALSE(reader.IsFinalized());
  LogLines log;
  // Reading the rest of the file repairs the unfinished file, as the log line and the finalize
  // flags below show.
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.GetFile()->IsFinalizeDone());
  EXPECT_TRUE(reader.IsFinalized());
  uint16_t standard = 0;
  uint16_t custom = 0;
  // The file object's own check still reads the stored flags, 0x05, and answers false, while
  // IsFinalizeDone and the reader report the repair as done.
  EXPECT_FALSE(reader.GetFile()->IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0x05);
  EXPECT_TRUE(log.Holds("Updated the last DT block data size."))
      << ::testing::PrintToString(log.lines);
  IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  // The repaired cycle count counts only the three whole records; the two trailing bytes are not a
  // sample.
  EXPECT_EQ(data_group->ChannelGroups()[0]->NofSamples(), 3U);

  ChannelObserverList observers;
  MakeDataGroupObservers(*data_group, observers);
  reader.ReadData(*data_group);
  // ReadData delivers exactly the three whole records; the partial fourth adds no sample.
  EXPECT_EQ(ValuesOf(observers, "Count"), (std::vector<uint64_t>{7, 8, 9}));
  EXPECT_EQ(ValuesOf(observers, "Speed"),
            (std::vector<uint64_t>{0x0102, 0x0304, 0x0506}));
}

TEST(MdfReaderUnfinished, UnsupportedRepairsAreLoggedAndNotDone) {
  struct Case {
    uint16_t flags;
    std::vector<std::string> messages;
  };
  // 0x12 yields both the DL and the SR message, in that order; 0x08 yields the RD message; 0x00
  // yields one line at a lower level saying there is nothing to finalize. The custom flags are set
  // in every case.
  const std::vector<Case> cases = {
      {0x12,
       {"FinalizeFile|5|Finalizing DL block is not supported. File: ",
        "FinalizeFile|5|Finalizing SR block is not supported. File: "}},
      {0x08, {"FinalizeFile|5|Finalizing RD block is not supported. File: "}},
      {0x00,
       {"FinalizeFile|1|The files standard flags are OK. Cannot finalize the "
        "file. File: "}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.flags);
    fi::FileSpec spec;
    spec.id.file_id = "UnFinMF ";
    spec.id.standard_flags = test.flags;
    spec.id.custom_flags = 0x0100;
    MdfReader reader(StreamOf(fi::BuildFile(spec)));
    LogLines log;
    // The read step fails: the file stays unfinished.
    EXPECT_FALSE(reader.ReadEverythingButData());
    EXPECT_EQ(log.lines, test.messages);
    EXPECT_FALSE(reader.GetFile()->IsFinalizeDone());
    EXPECT_FALSE(reader.IsFinalized());
    // Nothing was repaired: the cycle count is the stored one.
    EXPECT_EQ(reader.GetDataGroup(0)->ChannelGroups()[0]->NofSamples(), 3U);
  }
}

// ---- Observers --------------------------------------------------------------

/// The value type of a channel observer made by the factory.
template <typename T>
bool Holds(const IChannelObserver* observer) {
  // True only when the observer is exactly a ChannelObserver of T.
  return dynamic_cast<const detail::ChannelObserver<T>*>(observer) != nullptr;
}

std::string ValueTypeOf(const IChannelObserver* observer) {
  // Returns the name of the first matching type, or "?" when none matches.
  const std::vector<std::pair<bool, const char*>> types = {
      {Holds<uint8_t>(observer), "u8"},
      {Holds<uint16_t>(observer), "u16"},
      {Holds<uint32_t>(observer), "u32"},
      {Holds<uint64_t>(observer), "u64"},
      {Holds<int8_t>(observer), "i8"},
      {Holds<int16_t>(observer), "i16"},
      {Holds<int32_t>(observer), "i32"},
      {Holds<int64_t>(observer), "i64"},
      {Holds<float>(observer), "float"},
      {Holds<double>(observer), "double"},
      {Holds<std::string>(observer), "text"},
      {Holds<std::vector<uint8_t>>(observer), "bytes"},
  };
  for (const auto& [holds, name] : types) {
    if (holds) {
      return name;
    }
  }
  return "?";
}

TEST(MakeChannelObserver, ValueTypeFollowsDataTypeAndSize) {
  using Type = ChannelDataType;
  struct Case {
    Type type;
    uint64_t data_bytes;
    std::vector<uint64_t> array;  // dimension sizes, empty for none
    const char* made;             // the observer's value type, or null
  };
  // Unsigned sizes other than 1, 2 and 4 give u64, 0 and 3 included; signed sizes round up
  // instead, so 0 gives i8, 3 gives i32 and 5 gives i64. Type 15 gets no observer.
  const std::vector<Case> cases = {
      {Type::UnsignedIntegerLe, 1, {}, "u8"},
      {Type::UnsignedIntegerBe, 2, {}, "u16"},
      {Type::UnsignedIntegerLe, 3, {}, "u64"},
      {Type::UnsignedIntegerLe, 4, {}, "u32"},
      {Type::UnsignedIntegerLe, 0, {}, "u64"},
      {Type::SignedIntegerLe, 0, {}, "i8"},
      {Type::SignedIntegerLe, 2, {}, "i16"},
      {Type::SignedIntegerBe, 3, {}, "i32"},
      {Type::SignedIntegerLe, 5, {}, "i64"},
      {Type::FloatLe, 4, {}, "float"},
      {Type::FloatBe, 8, {}, "double"},
      // The size of an array channel is the size of one element.
      {Type::FloatLe, 8, {4}, "double"},
      {Type::FloatLe, 4, {2, 4}, "float"},
      {Type::FloatLe, 8, {2, 4}, "double"},
      {Type::SignedIntegerLe, 2, {4}, "i16"},
      {Type::UnsignedIntegerLe, 4, {3}, "u32"},
      {Type::UnsignedIntegerLe, 1, {8}, "u8"},
      {Type::UnsignedIntegerLe, 6, {0}, "u64"},
      {Type::StringUTF16Be, 10, {}, "text"},
      {Type::MimeStream, 10, {}, "bytes"},
      {Type::CanOpenTime, 6, {}, "u64"},
      {static_cast<Type>(15), 4, {}, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(test.type) << " x " << test.data_bytes);
    test::FakeDataGroup data_group;
    // Record id 0 with 2 samples; the channel added next belongs to this group.
    test::FakeChannelGroup* group = data_group.AddGroup(0, 2);
    auto channel = std::make_unique<test::PlacedChannel>(group);
    channel->DataType(test.type);
    channel->DataBytes(test.data_bytes);
    if (!test.array.empty()) {
      channel->SetArray(test.array);
    }
    ChannelObserverPtr observer =
        MakeChannelObserver(data_group, *group, *channel);
    if (observer) {
      EXPECT_EQ(&observer->Channel(), channel.get());
    }
    if (test.made == nullptr) {
      EXPECT_EQ(observer, nullptr);
      continue;
    }
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(ValueTypeOf(observer.get()), test.made);
    // Making an observer subscribes the data group to the group's record id; releasing it ends the
    // subscription.
    EXPECT_TRUE(data_group.IsSubscribingId(0));
    observer.reset();
    EXPECT_FALSE(data_group.IsSubscribingId(0));
  }
}

TEST(MakeChannelObserver, ByNamePicksTheGroupWithMostSamples) {
  test::FakeDataGroup data_group;
  const auto add = [&](uint64_t record_id, uint64_t samples,
                       const std::string& name) {
    test::FakeChannelGroup* group = data_group.AddGroup(record_id, samples);
    test::FakeChannel* channel = group->AddChannel();
    channel->Name(name);
    channel->DataBytes(1);
    return group;
  };
  // The names differ only in case except "CAN.IDX" and "ID"; samples run 0, 5, 2, 5 and 9.
  add(1, 0, "ID");
  const test::FakeChannelGroup* most = add(2, 5, "can.id");
  add(3, 2, "CAN.ID");
  const test::FakeChannelGroup* equal = add(4, 5, "Can.Id");
  add(5, 9, "CAN.IDX");

  auto observer = MakeChannelObserverByName(data_group, "CAN.ID");
  ASSERT_NE(observer, nullptr);
  // The name match ignores case and must cover the whole name; among matches the group with most
  // samples wins, and of the two with 5 the later-added one is taken.
  EXPECT_EQ(&observer->Channel(), equal->Channels()[0]);
  EXPECT_NE(most, equal);
  // A prefix of a name does not match.
  EXPECT_EQ(MakeChannelObserverByName(data_group, "CAN"), nullptr);

  // Only a group without samples holds the name: it is still taken.
  auto only = MakeChannelObserverByName(data_group, "id");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->Name(), "ID");
}

TEST(MakeChannelObserver, GroupAndDataGroupObservers) {
  test::FakeDataGroup data_group;
  // Record id 1 with no samples; the group with id 2 has 3.
  test::FakeChannelGroup* empty = data_group.AddGroup(1, 0);
  empty->AddChannel()->DataBytes(1);
  test::FakeChannelGroup* full = data_group.AddGroup(2, 3);
  full->AddChannel()->DataBytes(2);
  full->AddChannel()->DataType(static_cast<ChannelDataType>(20));
  data_group.null_entry = true;

  ChannelObserverList list;
  MakeDataGroupObservers(data_group, list);
  ASSERT_EQ(list.size(), 2U);  // the empty group gets none
  EXPECT_NE(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);  // an unhandled data type, appended as null
  // The group-level call makes an observer even for a group without samples.
  MakeGroupObservers(data_group, *empty, list);
  EXPECT_EQ(list.size(), 3U);

  list.clear();
  // Clearing the list releases the observers and ends the subscription on id 2.
  EXPECT_FALSE(data_group.IsSubscribingId(2));
}

/// A channel group whose second channel has an array of 2^62 values.
class HugeArrayGroup : public test::FakeChannelGroup {
 public:
  // Record id 7 with 3 samples; the first channel is one byte, and the second holds 2^62 elements
  // of 8 bytes, 2^65 bytes in all, more than 64 bits can count.
  HugeArrayGroup() {
    RecordId(7);
    NofSamples(3);
    AddChannel()->DataBytes(1);
    huge_.SetArray({uint64_t{1} << 62});
    huge_.DataBytes(8);
  }
  // Appends the huge channel after the fake's own, so it is made second.
  std::vector<IChannel*> Channels() const override {
    auto list = FakeChannelGroup::Channels();
    list.push_back(const_cast<test::PlacedChannel*>(&huge_));
    return list;
  }

 private:
  // Constructed with this object as its group.
  test::PlacedChannel huge_{this};
};

TEST(MakeChannelObserver, StorageBeyond64BitsRaises) {
  // The exception passes out of the observer functions; what was made
  // before stays in the caller's list, and nothing is left attached.
  test::FakeDataGroup data_group;
  HugeArrayGroup group;
  ChannelObserverList list;
  // The first channel's observer was made before the huge one raised std::length_error.
  EXPECT_THROW(MakeGroupObservers(data_group, group, list), std::length_error);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_TRUE(data_group.IsSubscribingId(7));
  list.clear();
  EXPECT_FALSE(data_group.IsSubscribingId(7));
}

}  // namespace
}  // namespace mdf

namespace mdf {
namespace {

// ---- Written by the library, read back --------------------------------------

/// Fills the group's records: one per value row, each value written into
/// the group's sample buffer through its channel.
void AppendRecords(IDataGroup& data_group, IChannelGroup& group,
                   const std::vector<std::vector<uint64_t>>& rows) {
  // The casts throw std::bad_cast unless the groups are the MDF 4 blocks; PrepareForWriting must
  // precede any use of the sample buffer.
  auto& dg = dynamic_cast<detail::Dg4Block&>(data_group);
  auto& cg = dynamic_cast<detail::Cg4Block&>(group);
  cg.PrepareForWriting();
  std::vector<uint8_t> records;
  const auto channels = group.Channels();
  for (const auto& row : rows) {
    for (size_t index = 0; index < row.size(); ++index) {
      // Each row is taken column by column against the group's channels, so a row must not be
      // longer than the channel list; float channels get the value divided by 4, e.g. 82 gives
      // 20.5.
      if (channels[index]->DataType() == ChannelDataType::FloatLe) {
        channels[index]->SetFloatValueLe(static_cast<double>(row[index]) / 4,
                                         true, 0);
      } else {
        channels[index]->SetUnsignedValueLe(row[index], true, 0);
      }
    }
    // Appends the current sample buffer to the record bytes, with room for the data group's record
    // id size.
    cg.AppendSample(records, dg.RecordIdSize(), cg.SampleBuffer());
  }
  // All rows end up in one DT block added to the data group's blocks.
  auto dt = std::make_unique<detail::Dt4Block>();
  dt->AssignData(records);
  dg.Blocks().push_back(std::move(dt));
}

IChannel* AddChannel(IChannelGroup& group, const std::string& name,
                     ChannelDataType type, uint64_t bytes) {
  // Created in the group, so channels come back in the order they are added.
  IChannel* channel = group.CreateChannel();
  channel->Name(name);
  channel->DataType(type);
  channel->DataBytes(bytes);
  return channel;
}

// Builds an MDF 4 file in memory, writes it to a string buffer and reads the same buffer back,
// checking that header, history, attachment, groups, hierarchy, events and samples survive.
TEST(MdfReaderRoundTrip, LibraryWrittenFileReadsBackTheSame) {
  const TempFile content("mdfreader_attachment", "attached bytes");
  detail::Mdf4File file;
  file.SetProgramId("Corvane");
  file.SetMinorVersion(11);
  IHeader& header = *file.Header();
  header.SetStartTime(fi::kStartNs);
  header.Author("Tester");
  header.Description("Round trip");
  MetaProperty serial;
  serial.name = "serial";
  serial.type = "string";
  serial.value = "00A1B2C3";
  header.CreateMetaData()->SetCommonProperty(serial);

  IFileHistory* history = header.CreateFileHistory();
  history->SetTime(fi::kFirstHistoryNs);
  IMetaData* tool = history->CreateMetaData();
  tool->SetStringProperty("tool_id", "CL");
  tool->SetStringProperty("tool_vendor", "");

  IAttachment* attachment = file.CreateAttachment();
  // The attachment names the temporary file; embedded and compressed, its exported bytes must
  // equal that file's contents.
  attachment->SetFileName(content.Path());
  attachment->SetEmbedded(true);
  attachment->SetCompressed(true);

  IDataGroup* bus = file.CreateDataGroup();
  IChannelGroup* bus_group = bus->CreateChannelGroup();
  bus_group->Name("Bus");
  IChannel* speed =
      AddChannel(*bus_group, "Speed", ChannelDataType::UnsignedIntegerLe, 2);
  AddChannel(*bus_group, "Count", ChannelDataType::UnsignedIntegerLe, 1);
  // Speed then Count in each row, giving three records.
  AppendRecords(*bus, *bus_group, {{0x0102, 7}, {0x0304, 8}, {0x0506, 9}});
  IDataGroup* env = file.CreateDataGroup();
  IChannelGroup* env_group = env->CreateChannelGroup();
  env_group->Name("Env");
  AddChannel(*env_group, "Temp", ChannelDataType::FloatLe, 8);
  // Stored as 81 / 4 = 20.25 and 82 / 4 = 20.5.
  AppendRecords(*env, *env_group, {{81}, {82}});

  IChannelHierarchy* root = header.CreateChannelHierarchy();
  root->Name("Root");
  IChannelHierarchy* child = root->CreateChannelHierarchy();
  child->Name("Signals");
  child->AddChannelReference({bus, bus_group, speed});
  IEvent* start = header.CreateEvent();
  start->Name("Start");
  start->AddScope(bus_group);
  IEvent* stop = header.CreateEvent();
  stop->Name("Stop");
  stop->ParentEvent(start);
  stop->AddAttachment(attachment);

  LogLines log;
  auto buffer = std::make_shared<std::stringbuf>(std::string(), test::kInOut);
  ASSERT_TRUE(file.Write(*buffer));
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  // The reader is given the same buffer the file was written to.
  MdfReader reader(buffer);
  ASSERT_NE(reader.GetFile(), nullptr);
  ASSERT_TRUE(reader.ReadEverythingButData());
  const MdfFile& read = *reader.GetFile();
  EXPECT_EQ(read.ProgramId(), "Corvane");
  EXPECT_EQ(read.MinorVersion(), 11);
  const IHeader& again = *reader.GetHeader();
  EXPECT_EQ(again.StartTime(), fi::kStartNs);
  EXPECT_EQ(again.Author(), "Tester");
  EXPECT_EQ(again.Description(), "Round trip");
  EXPECT_EQ(PropertyOf(again.MetaData(), "serial"), "00A1B2C3");
  const auto histories = again.FileHistories();
  ASSERT_EQ(histories.size(), 1U);
  EXPECT_EQ(histories[0]->TimeNs(), fi::kFirstHistoryNs);
  ASSERT_NE(histories[0]->MetaData(), nullptr);
  EXPECT_EQ(histories[0]->MetaData()->StringProperty("tool_id"), "CL");

  const auto attachments = again.Attachments();
  ASSERT_EQ(attachments.size(), 1U);
  EXPECT_TRUE(attachments[0]->IsCompressed());
  std::vector<uint8_t> exported;
  ASSERT_TRUE(reader.ExportAttachmentData(*attachments[0], exported));
  EXPECT_EQ(exported, test::Vec("attached bytes"));

  ASSERT_NE(reader.GetDataGroup(1), nullptr);
  EXPECT_EQ(reader.GetDataGroup(2), nullptr);
  IDataGroup& bus_read = *reader.GetDataGroup(0);
  IDataGroup& env_read = *reader.GetDataGroup(1);
  const IChannelGroup& bus_group_read = *bus_read.ChannelGroups().at(0);
  EXPECT_EQ(bus_group_read.Name(), "Bus");
  const auto bus_channels = bus_group_read.Channels();
  ASSERT_EQ(bus_channels.size(), 2U);
  const IChannel& temp = *env_read.ChannelGroups().at(0)->Channels().at(0);
  EXPECT_EQ(temp.Name(), "Temp");
  EXPECT_EQ(read.FindParentDataGroup(temp), &env_read);
  EXPECT_EQ(read.FindParentDataGroup(*bus_channels[1]), &bus_read);

  const auto roots = again.ChannelHierarchies();
  ASSERT_EQ(roots.size(), 1U);
  const auto children = roots[0]->ChannelHierarchies();
  ASSERT_EQ(children.size(), 1U);
  EXPECT_EQ(children[0]->Name(), "Signals");
  ASSERT_EQ(children[0]->ChannelReferences().size(), 1U);
  EXPECT_EQ(children[0]->ChannelReferences()[0].channel, bus_channels[0]);
  const auto events = again.Events();
  ASSERT_EQ(events.size(), 2U);
  ASSERT_EQ(events[0]->Scopes().size(), 1U);
  EXPECT_EQ(events[0]->Scopes()[0], &bus_group_read);
  EXPECT_EQ(events[1]->ParentEvent(), events[0]);
  EXPECT_EQ(events[1]->Attachments(),
            std::vector<const IAttachment*>{attachments[0]});

  ChannelObserverList observers;
  MakeDataGroupObservers(bus_read, observers);
  MakeDataGroupObservers(env_read, observers);
  // The Bus observers come first, Speed then Count, so observers[2] is Temp.
  ASSERT_EQ(observers.size(), 3U);
  ASSERT_TRUE(reader.ReadData(bus_read));
  ASSERT_TRUE(reader.ReadData(env_read));
  EXPECT_EQ(ValuesOf(observers, "Speed"),
            (std::vector<uint64_t>{0x0102, 0x0304, 0x0506}));
  EXPECT_EQ(ValuesOf(observers, "Count"), (std::vector<uint64_t>{7, 8, 9}));
  double value = 0;
  // Sample 1 is the second Env row: 82 / 4 = 20.5.
  ASSERT_TRUE(observers[2]->SampleValue(1, value));
  EXPECT_DOUBLE_EQ(value, 20.5);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

}  // namespace
}  // namespace mdf

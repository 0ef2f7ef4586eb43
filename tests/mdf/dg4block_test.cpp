// Data group block: records read through ReadData from data groups laid out
// byte by byte (one group without record ids, interleaved groups, a
// variable-length group, data split over DL and HL lists with zipped
// blocks, an unfinished file), damaged and hostile data that must end fast
// with a failure, window reads, variable-length values, the repair of
// unfinished files, the observer storage bound, the block fields, rows and
// a write-then-read round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/sr4block.h"
#include "data_group_fixture.h"
#include "support/work_meter.h"

using work_meter::CountingBuffer;
using work_meter::CpuStopwatch;
using work_meter::CpuWatchdog;

namespace mdf::detail {
namespace {

using Samples = std::vector<Sample>;

/// The outcome of ReadData over a data group at `dg` in `bytes`.
struct ReadResult {
  bool ok = false;
  Samples samples;
  std::vector<std::string> log;
  /// The bytes the reads (of the tree and of the records) took from the
  /// stream, and whether they ran into its budget.
  uint64_t bytes_read = 0;
  bool exhausted = false;
};

/// `budget` bounds the bytes the stream delivers (see CountingBuffer).
ReadResult ReadAll(const std::string& bytes, int64_t dg_position,
                   size_t stop_after = 0,
                   uint64_t budget = std::numeric_limits<uint64_t>::max()) {
  CountingBuffer buffer(bytes, budget);
  auto dg = ReadDataGroup(buffer, dg_position);
  Recorder recorder(*dg, stop_after);
  // An observer that takes the records in place, without their copy into
  // a vector, sees the same records (records that straddle a chunk or a
  // block come from a copy, the others from the reader's window).
  Recorder in_place(*dg, 0, true);
  LogLines log;
  ReadResult result;
  result.ok = dg->ReadData(buffer);
  result.samples = recorder.samples;
  result.log = log.lines;
  if (stop_after == 0) {
    EXPECT_EQ(in_place.samples, recorder.samples);
  }
  EXPECT_EQ(in_place.copies, 0U);
  result.bytes_read = buffer.BytesRead();
  result.exhausted = buffer.Exhausted();
  return result;
}

// ---- A stream of records of three groups ------------------------------------

struct RecordStream {
  std::string bytes;
  Samples samples;
  /// Group 1: 6 data bytes and 1 invalidation byte; group 2: 2 data bytes;
  /// group 3: variable-length values. Record ids are 1 byte; each group's
  /// cycle count is its number of records in the stream.
  std::vector<GroupSpec> groups = {
      {1, 0, 0, 6, 1}, {2, 0, 0, 2, 0}, {3, 0, 1, 0, 0}};
};

/// `count` records of the three groups in an irregular order, each with
/// distinct contents.
RecordStream ThreeGroupStream(size_t count) {
  RecordStream stream;
  uint64_t next_index[4] = {};
  uint32_t state = 12345;
  for (size_t record = 0; record < count; ++record) {
    state = state * 1103515245 + 12345;
    const auto id = static_cast<uint8_t>(1 + (state >> 16) % 3);
    std::string body;
    for (size_t byte = 0; byte < (id == 1   ? 7U
                                  : id == 2 ? 2U
                                            : record % 11);
         ++byte) {
      body.push_back(static_cast<char>(record * 7 + byte));
    }
    stream.bytes += Le(id, 1) + (id == 3 ? Value(body) : body);
    stream.samples.push_back({next_index[id]++, id, body});
  }
  for (GroupSpec& group : stream.groups) {
    group.cycle_count = next_index[group.record_id];
  }
  return stream;
}

/// Pieces of `bytes` cut at `cuts` (offsets in ascending order).
std::vector<std::string> Cut(const std::string& bytes,
                             const std::vector<size_t>& cuts) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (const size_t cut : cuts) {
    pieces.push_back(bytes.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(bytes.substr(from));
  return pieces;
}

TEST(Dg4BlockTest, OneGroupWithoutRecordIds) {
  FileImage image;
  // 3 data bytes and 1 invalidation byte per record, 4 records.
  const int64_t dt = image.Add(DataImage("##DT", "abcAdefBghiCjklD"));
  const int64_t dg = AddDataGroup(image, 0, {{0, 4, 0, 3, 1}}, dt);
  const ReadResult result = ReadAll(image.Str(), dg);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(
      result.samples,
      (Samples{
          {0, 0, "abcA"}, {1, 0, "defB"}, {2, 0, "ghiC"}, {3, 0, "jklD"}}));
  EXPECT_TRUE(result.log.empty());
}

TEST(Dg4BlockTest, InterleavedGroupsAndVariableLengthRecords) {
  const RecordStream stream = ThreeGroupStream(60);
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", stream.bytes));
  const int64_t dg = AddDataGroup(image, 1, stream.groups, dt);
  const ReadResult result = ReadAll(image.Str(), dg);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.samples, stream.samples);
}

TEST(Dg4BlockTest, DataSplitOverListsAndZippedBlocks) {
  // More than one 64 KiB chunk, so plain blocks are read in several steps
  // and zipped blocks inflated in several windows.
  const RecordStream stream = ThreeGroupStream(30000);
  const std::string& bytes = stream.bytes;
  ASSERT_GT(bytes.size(), 150000U);
  // Cuts that split records, also a length field and a record id.
  const std::vector<std::string> pieces =
      Cut(bytes, {5, 33, 34, 70001, 70007, 140003});
  ASSERT_EQ(pieces.size(), 7U);

  struct Layout {
    std::string name;
    std::function<int64_t(FileImage&)> data;  // answers the data link
  };
  const std::vector<Layout> layouts = {
      {"one DZ of zip type 0",
       [&](FileImage& image) { return image.Add(DzOf(bytes)); }},
      {"one DZ of zip type 1",
       [&](FileImage& image) { return image.Add(DzOf(bytes, 9)); }},
      {"DL of DT blocks",
       [&](FileImage& image) {
         std::vector<int64_t> links;
         std::vector<uint64_t> offsets;
         uint64_t offset = 0;
         for (const auto& piece : pieces) {
           links.push_back(image.Add(DataImage("##DT", piece)));
           offsets.push_back(offset);
           offset += piece.size();
         }
         return image.Add(DlImage(links, offsets));
       }},
      {"DL chain mixing DT and both zip types",
       [&](FileImage& image) {
         const int64_t a = image.Add(DataImage("##DT", pieces[0]));
         const int64_t b = image.Add(DzOf(pieces[1]));
         const int64_t c = image.Add(DzOf(pieces[2], 3));
         const int64_t d = image.Add(DzOf(pieces[3], 7));
         const int64_t e = image.Add(DataImage("##DT", pieces[4]));
         const int64_t f = image.Add(DzOf(pieces[5]));
         const int64_t g = image.Add(DzOf(pieces[6], 5));
         const int64_t first = image.Add(DlImage({a, b, c, d}, {0, 1, 2, 3}));
         const int64_t second = image.Add(DlImage({e, f, g}, {4, 5, 6}));
         image.SetLink(first, 0, second);
         return first;
       }},
      {"HL over a DL of zipped blocks",
       [&](FileImage& image) {
         std::vector<int64_t> links;
         std::vector<uint64_t> offsets;
         for (size_t index = 0; index < pieces.size(); ++index) {
           links.push_back(
               image.Add(DzOf(pieces[index], index % 2 == 0 ? 0 : 11)));
           offsets.push_back(index);
         }
         return image.Add(HlImage(image.Add(DlImage(links, offsets)), 1));
       }},
  };
  for (const auto& layout : layouts) {
    FileImage image;
    const int64_t data = layout.data(image);
    const int64_t dg = AddDataGroup(image, 1, stream.groups, data);
    const ReadResult result = ReadAll(image.Str(), dg);
    EXPECT_TRUE(result.ok) << layout.name;
    EXPECT_TRUE(result.samples == stream.samples) << layout.name;
  }
}

TEST(Dg4BlockTest, UnsubscribedGroupsAreSkipped) {
  // Large records of group 1 that nobody wants, around small ones of group
  // 2, in blocks larger than a chunk: the skips pass over file data.
  std::string bytes;
  Samples expected;
  for (uint64_t record = 0; record < 40; ++record) {
    bytes += Le(1, 2) + std::string(5000, static_cast<char>(record));
    bytes += Le(2, 2) + Le(record, 4);
    expected.push_back({record, 2, Le(record, 4)});
  }
  const std::vector<std::string> pieces = Cut(bytes, {70000, 140000});
  FileImage image;
  const int64_t a = image.Add(DataImage("##DT", pieces[0]));
  const int64_t b = image.Add(DzOf(pieces[1]));
  const int64_t c = image.Add(DataImage("##DT", pieces[2]));
  const int64_t dl = image.Add(DlImage({a, b, c}, {0, 1, 2}));
  const int64_t dg =
      AddDataGroup(image, 2, {{1, 40, 0, 5000, 0}, {2, 40, 0, 4, 0}}, dl);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);

  class OnlyGroupTwo : public Recorder {
   public:
    explicit OnlyGroupTwo(IDataGroup& data_group) : Recorder(data_group) {
      record_ids_ = {2};
    }
  } recorder(*group);
  EXPECT_TRUE(group->ReadData(buffer));
  EXPECT_EQ(recorder.samples, expected);
  // Records of a group nobody wants are counted all the same.
  EXPECT_EQ(group->Cg4List()[0]->Sample(), 40U);
}

TEST(Dg4BlockTest, CycleCountsAndObserverStops) {
  // Group 1 declares 2 samples but the data hold 3: the third is read but
  // not handed on.
  const std::string records = Le(1, 1) + "a" + Le(2, 1) + "x" + Le(1, 1) + "b" +
                              Le(1, 1) + "c" + Le(2, 1) + "y";
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", records));
  const int64_t dg =
      AddDataGroup(image, 1, {{1, 2, 0, 1, 0}, {2, 2, 0, 1, 0}}, dt);
  {
    const ReadResult result = ReadAll(image.Str(), dg);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.samples,
              (Samples{{0, 1, "a"}, {0, 2, "x"}, {1, 1, "b"}, {1, 2, "y"}}));
  }
  {
    // An observer that asks to stop ends the read; that is no failure.
    const ReadResult result = ReadAll(image.Str(), dg, 2);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.samples.size(), 2U);
  }
}

TEST(Dg4BlockTest, MemoryRunningOutInAReadIsNoted) {
  // A read that fails because memory ran out answers false like any other
  // failure; the note tells the caller the cause. Any other failure notes
  // nothing, and the note is taken once.
  class Throwing : public ISampleObserver {
   public:
    Throwing(IDataGroup& data_group, bool out_of_memory)
        : ISampleObserver(data_group), out_of_memory_(out_of_memory) {}
    bool OnSample(uint64_t, uint64_t, const std::vector<uint8_t>&) override {
      if (out_of_memory_) {
        throw std::bad_alloc();
      }
      throw std::runtime_error("not a number");
    }

   private:
    bool out_of_memory_;
  };
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", "abcd"));
  const int64_t dg = AddDataGroup(image, 0, {{0, 4, 0, 1, 0}}, dt);
  TakeOutOfMemory();
  for (const bool out_of_memory : {false, true}) {
    SCOPED_TRACE(out_of_memory ? "out of memory" : "another failure");
    std::stringbuf buffer(image.Str(), kInOut);
    auto group = ReadDataGroup(buffer, dg);
    Throwing observer(*group, out_of_memory);
    EXPECT_FALSE(group->ReadData(buffer));
    EXPECT_EQ(TakeOutOfMemory(), out_of_memory);
    EXPECT_FALSE(TakeOutOfMemory());
  }
}

/// An observer that takes its records in place and notes the runs they
/// come in.
class RunRecorder : public Recorder {
 public:
  RunRecorder(IDataGroup& data_group, size_t stop_after)
      : Recorder(data_group, stop_after, true) {}
  bool OnRecords(const Records& records, uint64_t& handed) override {
    runs.push_back(records.Count());
    return Recorder::OnRecords(records, handed);
  }
  std::vector<uint64_t> runs;
};

TEST(Dg4BlockTest, RunsOfRecordsGoToTheOnlyObserver) {
  // One group without record ids, 7-byte records (so that records straddle
  // the reader's 64 KiB chunks and the blocks' borders), its only observer
  // reading in place: it gets the records in runs, and exactly what an
  // observer of copies gets, also where it stops or the data are cut.
  constexpr uint64_t kRecords = 30000;
  std::string bytes;
  for (uint64_t record = 0; record < kRecords; ++record) {
    bytes += Le(record * 2654435761U, 7);
  }
  struct Case {
    std::string name;
    std::function<int64_t(FileImage&)> data;
    uint64_t cycle_count;
    size_t stop_after;
    uint64_t records;  // handed on
  };
  const auto dt = [](const std::string& data) {
    return
        [data](FileImage& image) { return image.Add(DataImage("##DT", data)); };
  };
  const std::vector<std::string> pieces =
      Cut(bytes, {10, 65539, 65540, 140001});
  const std::vector<Case> cases = {
      {"one DT", dt(bytes), kRecords, 0, kRecords},
      {"one DZ", [&](FileImage& image) { return image.Add(DzOf(bytes)); },
       kRecords, 0, kRecords},
      {"DL of DT and DZ cut inside records",
       [&](FileImage& image) {
         std::vector<int64_t> links;
         std::vector<uint64_t> offsets;
         uint64_t offset = 0;
         for (size_t index = 0; index < pieces.size(); ++index) {
           links.push_back(image.Add(index % 2 == 0
                                         ? DataImage("##DT", pieces[index])
                                         : DzOf(pieces[index])));
           offsets.push_back(offset);
           offset += pieces[index].size();
         }
         return image.Add(DlImage(links, offsets));
       },
       kRecords, 0, kRecords},
      {"fewer records declared than the data hold", dt(bytes), 12345, 0, 12345},
      {"an observer that stops inside a run", dt(bytes), kRecords, 9999, 9999},
      {"a cut last record", dt(bytes.substr(0, bytes.size() - 3)), kRecords, 0,
       kRecords - 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FileImage image;
    const int64_t data = test.data(image);
    const int64_t dg =
        AddDataGroup(image, 0, {{0, test.cycle_count, 0, 7, 0}}, data);
    const std::string file = image.Str();
    const auto read = [&](bool in_place, std::vector<uint64_t>* runs) {
      std::stringbuf buffer(file, kInOut);
      auto group = ReadDataGroup(buffer, dg);
      RunRecorder runner(*group, test.stop_after);
      Recorder copies(*group, test.stop_after);
      (in_place ? static_cast<Recorder&>(copies)
                : static_cast<Recorder&>(runner))
          .DetachObserver();
      ReadResult result;
      result.ok = group->ReadData(buffer);
      result.samples = in_place ? runner.samples : copies.samples;
      if (runs != nullptr) {
        *runs = runner.runs;
      }
      EXPECT_EQ(group->Cg4List()[0]->Sample(), result.samples.size());
      return result;
    };
    std::vector<uint64_t> runs;
    const ReadResult expected = read(false, nullptr);
    const ReadResult got = read(true, &runs);
    EXPECT_EQ(got.ok, expected.ok);
    EXPECT_TRUE(got.samples == expected.samples);
    EXPECT_EQ(expected.samples.size(), test.records);
    // Most records come in runs, not one by one.
    uint64_t in_runs = 0;
    for (const uint64_t run : runs) {
      in_runs += run;
    }
    EXPECT_GT(in_runs, expected.samples.size() * 9 / 10);
  }
}

TEST(Dg4BlockTest, NoDataBlocksReadsNothing) {
  FileImage image;
  const int64_t dg = AddDataGroup(image, 0, {{0, 0, 0, 2, 0}});
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  group->Cg4List()[0]->IncrementSample();
  Recorder recorder(*group);
  EXPECT_TRUE(group->ReadData(buffer));
  EXPECT_TRUE(recorder.samples.empty());
  // Nothing is reset either.
  EXPECT_EQ(group->Cg4List()[0]->Sample(), 1U);
}

// ---- Damaged and hostile data -----------------------------------------------
//
// A read of damaged or hostile data ends fast, with a failure. What would
// make it slow is measured by the work, which the machine's load does not
// move: the bytes the read takes from the stream (a read that went round a
// cycle of links, or on past the data, takes more than the file holds; the
// stream's budget ends such a read instead of letting it run for ever) and
// the CPU time of the thread (a value, record or buffer sized from a count
// in the file rather than from the bytes present; a loop that does not move
// the reader, which the watchdog ends).

/// CPU time a read of these few hundred bytes may take: at most 2 ms
/// (12 ms for the first read of the program under the sanitizers); a
/// record of 4 GiB, allocated as its length field claims, takes seconds.
constexpr double kFailFastCpuSeconds = 0.25;
/// A read that has not ended after this much CPU time never will: the
/// watchdog ends the program (a loop over records of no bytes would not).
constexpr std::chrono::seconds kEndless(10);
/// The most bytes a read may take from the stream per byte of the file: the
/// tree and the records are read once, a block's id is looked at again.
constexpr uint64_t kBytesPerByte = 2;
/// The stream delivers no more than this many bytes per byte of the file.
constexpr uint64_t kBudgetPerByte = 8;

TEST(Dg4BlockTest, DamagedRecordsFailFastAfterTheCompleteOnes) {
  struct Case {
    std::string name;
    uint8_t id_size;
    std::vector<GroupSpec> groups;
    std::string records;
    Samples delivered;
    std::string error;
  };
  const GroupSpec two_bytes{0, 100, 0, 2, 0};
  const std::vector<Case> cases = {
      {"truncated last record",
       0,
       {two_bytes},
       "abcdefg",
       {{0, 0, "ab"}, {1, 0, "cd"}, {2, 0, "ef"}},
       "End of file detected."},
      {"record id cut off",
       2,
       {{1, 100, 0, 1, 0}, {2, 100, 0, 1, 0}},
       Le(1, 2) + "a" + "\x02",
       {{0, 1, "a"}},
       "End of file detected."},
      {"unknown record id",
       1,
       {{1, 100, 0, 1, 0}, {2, 100, 0, 1, 0}},
       Le(2, 1) + "a" + Le(7, 1) + "b" + Le(1, 1) + "c",
       {{0, 2, "a"}},
       "No channel group found."},
      {"records of no bytes without record id",
       0,
       {{0, 100, 0, 0, 0}},
       "abcd",
       {},
       "no bytes and no record ID"},
      {"data and invalid bytes that wrap in 32 bits",
       0,
       {{0, 100, 0, 0xFFFFFFFF, 1}},
       "abcd",
       {},
       "End of file detected."},
      {"variable-length value longer than the data",
       1,
       {{1, 100, 1, 0, 0}},
       Le(1, 1) + Value("xy") + Le(1, 1) + Le(0xFFFFFFFF, 4) + "z",
       {{0, 1, "xy"}},
       "End of file detected."},
      {"variable-length length field cut off",
       1,
       {{1, 100, 1, 0, 0}},
       Le(1, 1) + Value("xy") + Le(1, 1) + "\x01\x00",
       {{0, 1, "xy"}},
       "End of file detected."},
      {"record id size 3",
       3,
       {{1, 100, 0, 1, 0}, {2, 100, 0, 1, 0}},
       "abcdefgh",
       {},
       "Invalid record ID size."},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t dt = image.Add(DataImage("##DT", test.records));
    const int64_t dg = AddDataGroup(image, test.id_size, test.groups, dt);
    const std::string bytes = image.Str();
    const CpuWatchdog watchdog(kEndless, test.name);
    const CpuStopwatch cpu;
    const ReadResult result =
        ReadAll(bytes, dg, 0, kBudgetPerByte * bytes.size());
    EXPECT_LT(cpu.Seconds(), kFailFastCpuSeconds) << test.name;
    EXPECT_FALSE(result.exhausted) << test.name;
    EXPECT_LE(result.bytes_read, kBytesPerByte * bytes.size()) << test.name;
    EXPECT_FALSE(result.ok) << test.name;
    EXPECT_EQ(result.samples, test.delivered) << test.name;
    ASSERT_EQ(result.log.size(), 1U) << test.name;
    EXPECT_NE(result.log[0].find("ParseRecord|5|Parse of record failed. "
                                 "Error: "),
              std::string::npos)
        << test.name << ": " << result.log[0];
    EXPECT_NE(result.log[0].find(test.error), std::string::npos)
        << test.name << ": " << result.log[0];
  }
}

TEST(Dg4BlockTest, DamagedZippedBlocksFail) {
  const std::string records = "abcdefghij";  // five records of two bytes
  const std::string deflated = mdf::test::Deflated(records);
  struct Case {
    std::string name;
    DzFields dz;
  };
  std::string corrupt = deflated;
  corrupt[4] = static_cast<char>(corrupt[4] ^ 0x55);
  corrupt[5] = static_cast<char>(corrupt[5] ^ 0x55);
  const std::vector<Case> cases = {
      {"corrupt deflate stream", {"DT", 0, 0, 10, corrupt, {}}},
      {"garbage instead of a stream",
       {"DT", 0, 0, 10, std::string(8, 'x'), {}}},
      {"stream shorter than the original length",
       {"DT", 0, 0, 12, deflated, {}}},
      {"stream longer than the original length", {"DT", 0, 0, 8, deflated, {}}},
      {"stream cut short",
       {"DT", 0, 0, 10, deflated.substr(0, deflated.size() - 3), {}}},
      {"bytes behind the stream", {"DT", 0, 0, 10, deflated + "zz", {}}},
      {"transposed, corrupt", {"DT", 1, 2, 10, corrupt, {}}},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t dz = image.Add(DzImage(test.dz));
    const int64_t dg = AddDataGroup(image, 0, {{0, 100, 0, 2, 0}}, dz);
    const ReadResult result = ReadAll(image.Str(), dg);
    EXPECT_FALSE(result.ok) << test.name;
    EXPECT_TRUE(!result.log.empty() &&
                result.log[0].find("Parse of record failed. Error: DZ block") !=
                    std::string::npos)
        << test.name;
  }
}

TEST(Dg4BlockTest, HostileDataStructuresFailWhenRead) {
  struct Case {
    std::string name;
    std::function<int64_t(FileImage&)> data;
  };
  const std::vector<Case> cases = {
      {"cyclic DL chain",
       [](FileImage& image) {
         const int64_t dt = image.Add(DataImage("##DT", "ab"));
         const int64_t first = image.Add(DlImage({dt}, {0}));
         const int64_t second = image.Add(DlImage({dt}, {0}));
         image.SetLink(first, 0, second);
         image.SetLink(second, 0, first);
         return first;
       }},
      {"DL whose next list is itself",
       [](FileImage& image) {
         const int64_t dt = image.Add(DataImage("##DT", "ab"));
         const int64_t dl = image.Add(DlImage({dt}, {0}));
         image.SetLink(dl, 0, dl);
         return dl;
       }},
      {"DZ with an original length of 2^40",
       [](FileImage& image) {
         DzFields dz{"DT", 0, 0, uint64_t{1} << 40, mdf::test::Deflated("ab"),
                     {}};
         return image.Add(DzImage(dz));
       }},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t data = test.data(image);
    const int64_t dg = AddDataGroup(image, 0, {{0, 100, 0, 2, 0}}, data);
    const std::string bytes = image.Str();
    CountingBuffer buffer(bytes, kBudgetPerByte * bytes.size());
    const CpuWatchdog watchdog(kEndless, test.name);
    const CpuStopwatch cpu;
    EXPECT_THROW(ReadDataGroup(buffer, dg), std::runtime_error) << test.name;
    EXPECT_LT(cpu.Seconds(), kFailFastCpuSeconds) << test.name;
    EXPECT_FALSE(buffer.Exhausted()) << test.name;
    EXPECT_LE(buffer.BytesRead(), kBytesPerByte * bytes.size()) << test.name;
  }
}

TEST(Dg4BlockTest, ColumnValuesOfAnLdAreTheGroupsRecords) {
  FileImage image;
  const int64_t dv = image.Add(DataImage("##DV", "abcdef"));
  const int64_t ld = image.Add(BlockBuilder()
                                   .Header4("##LD", 24 + 16 + 8 + 8, {0, dv})
                                   .U32(1)
                                   .U32(1)
                                   .U64(3));
  const int64_t dg = AddDataGroup(image, 0, {{0, 3, 0, 2, 0}}, ld);
  const ReadResult result = ReadAll(image.Str(), dg);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.samples,
            (Samples{{0, 0, "ab"}, {1, 0, "cd"}, {2, 0, "ef"}}));
  EXPECT_TRUE(result.log.empty());
}

TEST(Dg4BlockTest, FileThatEndsInsideTheData) {
  // The tree is read from the whole file, the records from a copy that
  // ends inside the DT block's data.
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", "abcdefgh"));
  const int64_t dg = AddDataGroup(image, 0, {{0, 4, 0, 2, 0}}, dt);
  std::stringbuf whole(image.Str(), kInOut);
  auto group = ReadDataGroup(whole, dg);
  Recorder recorder(*group);
  std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(dt) + 24 + 5),
                     kInOut);
  LogLines log;
  EXPECT_FALSE(group->ReadData(cut));
  EXPECT_EQ(recorder.samples, (Samples{{0, 0, "ab"}, {1, 0, "cd"}}));
  EXPECT_TRUE(log.Holds("End of file detected."));
}

TEST(Dg4BlockTest, RecordsNotHandedOnMustStillBeInTheFile) {
  // The tree is read from the whole file, the records from a copy that
  // ends 8 bytes into the DT block's 100,000 bytes of 2-byte records.
  // Records beyond the declared count, or of a group nobody wants, are
  // stepped over without being handed on, but bytes the file does not
  // hold are no records: the read fails instead of passing over them (a
  // success, and, for a block that claims far more than the file holds,
  // as long as the claim).
  struct Case {
    const char* name;
    uint64_t cycle_count;
    bool subscribed;
  };
  const Case cases[] = {
      {"records beyond the declared count", 0, true},
      {"records of a group nobody wants", 50000, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FileImage image;
    const int64_t dt = image.Add(DataImage("##DT", std::string(100000, 'r')));
    const int64_t dg =
        AddDataGroup(image, 0, {{0, test.cycle_count, 0, 2, 0}}, dt);
    std::stringbuf whole(image.Str(), kInOut);
    auto group = ReadDataGroup(whole, dg);
    class Wanting : public Recorder {
     public:
      Wanting(IDataGroup& data_group, bool wants) : Recorder(data_group) {
        if (!wants) {
          record_ids_ = {7};
        }
      }
    } recorder(*group, test.subscribed);
    std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(dt) + 24 + 8),
                       kInOut);
    LogLines log;
    EXPECT_FALSE(group->ReadData(cut));
    EXPECT_TRUE(recorder.samples.empty());
  }
}

TEST(Dg4BlockTest, ReductionDataAreLoadedOnlyWhenAsked) {
  // The records lie before the reduction data, which the file lacks: the
  // records read without them, and only loading them fails.
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", "abcdef"));
  const int64_t dg = AddDataGroup(image, 0, {{0, 3, 0, 2, 0}}, dt);
  const int64_t rd = image.Add(DataImage("##RD", "mmnnxx"));
  const int64_t sr = image.Add(BlockBuilder()
                                   .Header4("##SR", 64, {0, rd})
                                   .U64(1)
                                   .U64(0)
                                   .U8(1)
                                   .U8(0)
                                   .Zeros(6));
  image.SetLink(dg + 64, 4, sr);
  std::stringbuf whole(image.Str(), kInOut);
  auto group = ReadDataGroup(whole, dg);
  ASSERT_EQ(group->Cg4List()[0]->SrList().size(), 1U);
  Recorder recorder(*group);
  std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(rd) + 24 + 3),
                     kInOut);
  LogLines log;
  EXPECT_TRUE(group->ReadData(cut));
  EXPECT_EQ(recorder.samples,
            (Samples{{0, 0, "ab"}, {1, 0, "cd"}, {2, 0, "ef"}}));
  EXPECT_TRUE(log.lines.empty());
  Sr4Block& reduction = *group->Cg4List()[0]->SrList()[0];
  EXPECT_TRUE(reduction.ReductionData().empty());
  EXPECT_ANY_THROW(reduction.LoadReductionData(cut));
  EXPECT_TRUE(reduction.ReductionData().empty());
  reduction.LoadReductionData(whole);
  EXPECT_EQ(reduction.ReductionData().size(), 6U);
  EXPECT_EQ(reduction.FilePosition(), sr);
}

// ---- Unfinished files -------------------------------------------------------

TEST(Dg4BlockTest, UnfinishedFileIsRepairedAndRead) {
  // The writer stopped before it set the DT block's length and the cycle
  // counts; the last record is cut off.
  const std::string records = Le(1, 1) + "ab" + Le(2, 1) + Value("xyz") +
                              Le(1, 1) + "cd" + Le(2, 1) + Value("") +
                              Le(1, 1) + "e";
  FileImage image;
  const int64_t dg = AddDataGroup(image, 1, {{1, 0, 0, 2, 0}, {2, 0, 1, 0, 0}});
  const int64_t dt = image.Add(DataImage("##DT", ""));
  image.SetLink(dg, 2, dt);
  const std::string bytes = image.Str() + records;

  std::stringbuf buffer(bytes, kInOut);
  auto group = ReadDataGroup(buffer, dg);
  LogLines log;
  EXPECT_TRUE(group->FinalizeDtBlocks(buffer));
  EXPECT_EQ(group->DataSize(), records.size() - 2);  // the cut record dropped
  EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true));
  const auto& groups = group->Cg4List();
  EXPECT_EQ(groups[0]->NofSamples(), 2U);
  EXPECT_EQ(groups[1]->NofSamples(), 2U);
  EXPECT_EQ(groups[1]->VlsdSize(), 7U + 4U);  // length fields included
  EXPECT_TRUE(
      log.Holds("The last DT block ends inside a record: 2 bytes dropped."));

  Recorder recorder(*group);
  EXPECT_TRUE(group->ReadData(buffer));
  EXPECT_EQ(recorder.samples,
            (Samples{{0, 1, "ab"}, {0, 2, "xyz"}, {1, 1, "cd"}, {1, 2, ""}}));
}

TEST(Dg4BlockTest, RepairCountsOnlyWholeRecords) {
  struct Case {
    std::string name;
    uint8_t id_size;
    std::vector<GroupSpec> groups;
    std::string records;
    std::vector<uint64_t> cycle_counts;  // after the repair
    std::string notice;
    bool counted = false;  // else the repair fails and changes nothing
  };
  const std::vector<Case> cases = {
      {"stored counts grow to the counted ones",
       1,
       {{1, 1, 0, 1, 0}, {2, 0, 0, 2, 0}},
       Le(1, 1) + "a" + Le(2, 1) + "bc" + Le(1, 1) + "d",
       {2, 1},
       "",
       true},
      {"a stored count above the counted records fails",
       1,
       {{1, 1, 0, 1, 0}, {2, 2, 0, 2, 0}},
       Le(1, 1) + "a" + Le(2, 1) + "bc" + Le(1, 1) + "d",
       {1, 2},
       "The data hold 1 records of the channel group of record ID 2, its "
       "cycle count is 2."},
      {"a variable-length group declaring more values than the data hold",
       1,
       {{1, 0, 0, 1, 0}, {2, 3, 1, 0, 0}},
       Le(1, 1) + "a" + Le(2, 1) + Value("bc") + Le(2, 1) + Value(""),
       {0, 3},
       "The data hold 2 records of the channel group of record ID 2, its "
       "cycle count is 3."},
      {"unknown record id fails the count",
       1,
       {{1, 4, 0, 1, 0}, {2, 4, 0, 1, 0}},
       Le(1, 1) + "a" + Le(9, 1) + "b" + Le(2, 1) + "c",
       {4, 4},
       "No channel group found. Record ID: 9"},
      {"record cut off",
       0,
       {{0, 4, 0, 4, 0}},
       "abcdefg",
       {4},
       "The data end inside a record"},
      {"variable-length value beyond the data",
       1,
       {{1, 4, 1, 0, 0}},
       Le(1, 1) + Value("ab") + Le(1, 1) + Le(100, 4) + "xy",
       {4},
       "The data end inside a record"},
      {"records of no bytes without record id",
       0,
       {{0, 4, 0, 0, 0}},
       "abcdefg",
       {4},
       "no bytes and no record ID"},
      {"data and invalid bytes beyond 32 bits",
       0,
       {{0, 4, 0, 0xFFFFFFFF, 1}},
       "abcdefg",
       {4},
       "The data end inside a record"},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t dt = image.Add(DataImage("##DT", test.records));
    const int64_t dg = AddDataGroup(image, test.id_size, test.groups, dt);
    const std::string bytes = image.Str();
    CountingBuffer buffer(bytes, kBudgetPerByte * bytes.size());
    auto group = ReadDataGroup(buffer, dg);
    LogLines log;
    buffer.ResetCounts();  // the repair's reads only
    {
      const CpuWatchdog watchdog(kEndless, test.name);
      const CpuStopwatch cpu;
      EXPECT_EQ(group->FinalizeCgAndVlsdBlocks(buffer, true, false),
                test.counted)
          << test.name;
      EXPECT_LT(cpu.Seconds(), kFailFastCpuSeconds) << test.name;
    }
    EXPECT_FALSE(buffer.Exhausted()) << test.name;
    // The repair reads the records once.
    EXPECT_LE(buffer.BytesRead(), test.records.size()) << test.name;
    std::vector<uint64_t> counts;
    for (const auto& member : group->Cg4List()) {
      counts.push_back(member->NofSamples());
    }
    EXPECT_EQ(counts, test.cycle_counts) << test.name;
    if (!test.notice.empty()) {
      EXPECT_TRUE(log.Holds(test.notice)) << test.name;
    }
  }
}

TEST(Dg4BlockTest, LastDtRepairRefusesOtherLastBlocks) {
  FileImage image;
  const int64_t dz = image.Add(DzOf("abcd"));
  const int64_t dg = AddDataGroup(image, 0, {{0, 0, 0, 2, 0}}, dz);
  const int64_t empty = AddDataGroup(image, 0, {{0, 0, 0, 2, 0}});
  std::stringbuf buffer(image.Str(), kInOut);
  auto zipped = ReadDataGroup(buffer, dg);
  auto without = ReadDataGroup(buffer, empty);
  LogLines log;
  EXPECT_FALSE(zipped->FinalizeDtBlocks(buffer));
  // The records of a DZ block are counted all the same.
  EXPECT_TRUE(zipped->FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_TRUE(without->FinalizeDtBlocks(buffer));
  EXPECT_EQ(zipped->Cg4List()[0]->NofSamples(), 2U);
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          "FinalizeDtBlocks|5|Last data block is not a DT block. Block: " +
              std::to_string(dz),
          "FinalizeDtBlocks|1|No last data block to update."}));
}

// ---- Observer storage bound -------------------------------------------------

TEST(Dg4BlockTest, MaxNofSamplesBoundsObserverStorage) {
  FileImage image;
  // 100 data bytes; record sizes with the 1-byte id: 5, 1 and 5 (a
  // variable-length record has at least its length field).
  const int64_t dt = image.Add(DataImage("##DT", std::string(100, 'x')));
  const uint64_t huge = uint64_t{1} << 60;
  const int64_t dg = AddDataGroup(
      image, 1, {{1, huge, 0, 3, 1}, {2, huge, 0, 0, 0}, {3, huge, 1, 77, 0}},
      dt);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  const auto& groups = group->Cg4List();
  EXPECT_EQ(group->MaxNofSamples(*groups[0]), 20U);
  EXPECT_EQ(group->MaxNofSamples(*groups[1]), 100U);
  EXPECT_EQ(group->MaxNofSamples(*groups[2]), 20U);

  // A group of another data group, and records of no bytes at all.
  const int64_t other = AddDataGroup(image, 0, {{0, huge, 0, 0, 0}}, dt);
  std::stringbuf again(image.Str(), kInOut);
  auto second = ReadDataGroup(again, other);
  EXPECT_EQ(group->MaxNofSamples(*second->Cg4List()[0]), 0U);
  EXPECT_EQ(second->MaxNofSamples(*second->Cg4List()[0]), 0U);
}

// ---- Window reads
// -------------------------------------------------------------

TEST(Dg4BlockTest, RangeReadHandsOnTheWindow) {
  std::string records;
  for (char value = 'a'; value < 'a' + 6; ++value) {
    records += Le(1, 1) + std::string(1, value);
    records += Le(2, 1) + std::string(1, static_cast<char>(value - 32));
  }
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", records));
  // Group 2 declares only 1 sample: not wanted from the window's start.
  const int64_t dg =
      AddDataGroup(image, 1, {{1, 6, 0, 1, 0}, {2, 1, 0, 1, 0}}, dt);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  Recorder recorder(*group);
  Recorder in_place(*group, 0, true);
  PartialReadFilter filter(*group, 2, 3);
  EXPECT_FALSE(filter.IsWanted(2));
  EXPECT_TRUE(group->ReadRangeData(buffer, filter));
  EXPECT_EQ(recorder.samples, (Samples{{1, 1, "b"}, {2, 1, "c"}}));
  EXPECT_EQ(in_place.samples, recorder.samples);
  EXPECT_TRUE(filter.IsDone());
}

TEST(Dg4BlockTest, RangeReadReportsFailures) {
  FileImage image;
  const int64_t dt = image.Add(DataImage("##DT", Le(1, 1) + "a" + Le(5, 1)));
  const int64_t dg =
      AddDataGroup(image, 1, {{1, 6, 0, 1, 0}, {2, 6, 0, 1, 0}}, dt);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  Recorder recorder(*group);
  PartialReadFilter filter(*group, 1, 10);
  LogLines log;
  EXPECT_FALSE(group->ReadRangeData(buffer, filter));
  EXPECT_EQ(recorder.samples, (Samples{{0, 1, "a"}}));
  EXPECT_TRUE(
      log.Holds("ReadRangeData|5|Parse of range record failed. Error: "
                "No channel group"));
}

// ---- Variable-length values
// ---------------------------------------------------

/// A "##CN" block of 8 bytes at byte offset 0 with its data link.
BlockBuilder ChannelImage(uint8_t type, int64_t data_link) {
  BlockBuilder block;
  block.Header4("##CN", 160, {0, 0, 0, 0, 0, data_link, 0, 0})
      .U8(type)
      .U8(0)       // sync type
      .U8(10)      // data type: byte array
      .U8(0)       // bit offset
      .U32(0)      // byte offset
      .U32(64)     // bit count
      .U32(0)      // flags
      .U32(0)      // invalidation bit position
      .U8(0)       // precision
      .U8(0)       // reserved
      .U16(0)      // attachment count
      .Zeros(48);  // value range, limits, extended limits
  return block;
}

constexpr uint8_t kFixed = 0;
constexpr uint8_t kVlsd = 1;

/// A data group whose first group (8 data bytes) holds the channel at
/// `cn`; the group positions follow the data group (64 bytes) in order.
int64_t AddGroupWithChannel(FileImage& image, int64_t cn, int64_t data) {
  const int64_t dg =
      AddDataGroup(image, 1, {{1, 2, 0, 8, 0}, {2, 3, 1, 0, 0}}, data);
  image.SetLink(dg + 64, 1, cn);
  return dg;
}

TEST(Dg4BlockTest, ReadVlsdDataFromSignalDataAndFromAGroup) {
  const std::string values = Value("abc") + Value("") + Value("hello");
  // The same values as records of a variable-length group (id 2) beside
  // records of a fixed group (id 1).
  const std::string records = Le(1, 1) + Le(0, 8) + Le(2, 1) + Value("abc") +
                              Le(2, 1) + Value("") + Le(1, 1) + Le(7, 8) +
                              Le(2, 1) + Value("hello");
  FileImage image;
  // Signal data split over a DL of an SD and a DZ block, cut inside the
  // second value's length field.
  const int64_t sd = image.Add(DataImage("##SD", values.substr(0, 9)));
  const int64_t dz = image.Add(DzOf(values.substr(9), 0, "SD"));
  const int64_t dl = image.Add(DlImage({sd, dz}, {0, 9}));
  const int64_t cn = image.Add(ChannelImage(kVlsd, dl));
  const int64_t dt = image.Add(DataImage("##DT", records));
  const int64_t dg = AddGroupWithChannel(image, cn, dt);

  using Values = std::map<uint64_t, std::string>;
  const auto read = [dg](const FileImage& file, uint64_t vlsd_record_id,
                         const std::vector<uint64_t>& offsets) {
    std::stringbuf buffer(file.Str(), kInOut);
    auto group = ReadDataGroup(buffer, dg);
    Cn4Block& channel = *group->Cg4List()[0]->Cn4List()[0];
    channel.VlsdRecordId(vlsd_record_id);
    Values got;
    EXPECT_TRUE(group->ReadVlsdData(
        buffer, channel, offsets,
        [&got](uint64_t offset, const std::vector<uint8_t>& value) {
          got[offset] = std::string(value.begin(), value.end());
        }));
    return got;
  };
  EXPECT_EQ(read(image, 0, {}), (Values{{0, "abc"}, {7, ""}, {11, "hello"}}));
  EXPECT_EQ(read(image, 0, {11}), (Values{{11, "hello"}}));

  // The channel's values in the variable-length group: its data link
  // points at that group.
  FileImage by_group = image;
  by_group.SetLink(cn, 5, dg + 64 + 104);
  EXPECT_EQ(read(by_group, 2, {}),
            (Values{{0, "abc"}, {7, ""}, {11, "hello"}}));
  EXPECT_EQ(read(by_group, 2, {7}), (Values{{7, ""}}));

  // Signal data behind an HL list are read as well.
  FileImage by_list = image;
  const int64_t hl = by_list.Add(HlImage(dl, 0));
  by_list.SetLink(cn, 5, hl);
  EXPECT_EQ(read(by_list, 0, {7, 11}), (Values{{7, ""}, {11, "hello"}}));
}

TEST(Dg4BlockTest, SignalDataOfManyChannelsIsFoundWithoutASearchEach) {
  // Every variable-length channel's data link is looked up before the
  // records are read; a search of the whole data group for each of them
  // costs hundreds of times the CPU time of the read: 11 to 13 s against
  // 0.03 to 0.05 s (0.2 s under the sanitizers).
  constexpr size_t kChannels = 40000;
  FileImage image;
  std::vector<int64_t> channels;
  channels.reserve(kChannels);
  for (size_t i = 0; i < kChannels; ++i) {
    const int64_t sd =
        image.Add(DataImage("##SD", Value("v" + std::to_string(i))));
    channels.push_back(image.Add(ChannelImage(kVlsd, sd)));
    if (i > 0) {
      image.SetLink(channels[i - 1], 0, channels[i]);
    }
  }
  // One record whose offset 0 leads to each channel's only value.
  const int64_t dt = image.Add(DataImage("##DT", Le(0, 8)));
  const int64_t dg = AddDataGroup(image, 0, {{0, 1, 0, 8, 0}}, dt);
  image.SetLink(dg + 64, 1, channels.front());

  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  const IChannelGroup& channel_group = *group->Cg4List().front();
  const auto views = channel_group.Channels();
  ASSERT_EQ(views.size(), kChannels);
  auto first = MakeChannelObserver(*group, channel_group, *views.front());
  auto last = MakeChannelObserver(*group, channel_group, *views.back());
  Recorder recorder(*group);
  const CpuStopwatch cpu;
  EXPECT_TRUE(group->ReadData(buffer));
  EXPECT_LT(cpu.Seconds(), 2.5);
  const auto text_of = [](const IChannelObserver& observer) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(observer.SampleBytes(0, bytes));
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text_of(*first), "v0");
  EXPECT_EQ(text_of(*last), "v" + std::to_string(kChannels - 1));
}

TEST(Dg4BlockTest, ReadVlsdDataRefusesMissingBlocksAndOtherChannels) {
  struct Case {
    std::string name;
    uint8_t type;
    bool to_text;  // the data link leads to a block that holds no data
    std::string error;
  };
  const std::vector<Case> cases = {
      {"data link to a text block", kVlsd, true,
       "Missing referenced data block in channel."},
      {"fixed-length channel", kFixed, false,
       "The channel is not a VLSD type."},
  };
  for (const auto& test : cases) {
    FileImage image;
    const int64_t tx = image.Add(BlockBuilder().TextBlock("##TX", "text"));
    const int64_t sd = image.Add(DataImage("##SD", Value("ab")));
    const int64_t cn =
        image.Add(ChannelImage(test.type, test.to_text ? tx : sd));
    const int64_t dg = AddGroupWithChannel(image, cn, 0);
    std::stringbuf buffer(image.Str(), kInOut);
    auto group = ReadDataGroup(buffer, dg);
    Cn4Block& channel = *group->Cg4List()[0]->Cn4List()[0];
    try {
      group->ReadVlsdData(buffer, channel, {},
                          [](uint64_t, const std::vector<uint8_t>&) {});
      ADD_FAILURE() << test.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), test.error) << test.name;
    }
  }
  Dg4Block group;
  Cn4Block unlinked;
  std::stringbuf buffer;
  EXPECT_TRUE(group.ReadVlsdData(buffer, unlinked, {},
                                 [](uint64_t, const std::vector<uint8_t>&) {
                                   ADD_FAILURE() << "a value";
                                 }));
}

// ---- Channel groups and the block -------------------------------------------

TEST(Dg4BlockTest, AddingGroupsRenumbersThem) {
  Dg4Block group;
  struct Step {
    size_t groups;
    uint8_t id_size;
    uint64_t first_id;
  };
  const std::vector<Step> steps = {
      {1, 0, 0}, {2, 1, 1}, {255, 1, 1}, {256, 2, 1}};
  size_t made = 0;
  for (const auto& step : steps) {
    while (made < step.groups) {
      ASSERT_NE(group.CreateChannelGroup(), nullptr);
      ++made;
    }
    EXPECT_EQ(group.RecordIdSize(), step.id_size) << step.groups;
    EXPECT_EQ(group.Cg4List().front()->RecordId(), step.first_id);
    EXPECT_EQ(group.Cg4List().back()->RecordId(),
              step.groups == 1 ? 0 : step.groups);
  }
  EXPECT_EQ(group.FindChannelGroupByRecordId(17), group.Cg4List()[16].get());
  EXPECT_EQ(group.FindChannelGroupByRecordId(999), nullptr);
  EXPECT_EQ(group.ChannelGroups().size(), 256U);
}

TEST(Dg4BlockTest, FieldsRowsAndDescription) {
  FileImage image;
  const int64_t md = image.Add(BlockBuilder().TextBlock(
      "##MD", "<DGcomment><TX>Bus data</TX></DGcomment>"));
  const int64_t dg = AddDataGroup(image, 2, {{1, 0, 0, 1, 0}});
  image.SetLink(dg, 3, md);
  std::stringbuf buffer(image.Str(), kInOut);
  auto group = ReadDataGroup(buffer, dg);
  EXPECT_EQ(group->BlockType(), "DG");
  EXPECT_EQ(group->FilePosition(), dg);
  EXPECT_EQ(group->RecordIdSize(), 2);
  EXPECT_EQ(group->Description(), "Bus data");
  EXPECT_NE(group->FindBlock(md), nullptr);
  const Cg4Block* cg = group->Cg4List()[0].get();
  EXPECT_EQ(group->FindBlock(cg->FilePosition()), cg);

  std::vector<PropertyRow> rows;
  group->ListProperties(rows);
  std::vector<std::string> texts;
  bool on = false;
  for (const auto& row : rows) {
    on = on || (row.label == "Links" && row.type == PropertyRowType::HeaderRow);
    if (on && texts.size() < 8) {
      texts.push_back(row.label + "=" + row.value + "=" + row.description);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Links==",
                       "Next DG=0x0=Link to next data group",
                       "First CG=" + ToHexString(cg->FilePosition()) +
                           "=Link to first channel group",
                       "Link Data=0x0=Link to Data",
                       "Comment MD=" + ToHexString(md) + "=Bus data",
                       "==",
                       "Information==",
                       "Record ID Size [byte]=2=",
                   }));
}

TEST(Dg4BlockTest, WrittenGroupReadsBack) {
  // Two groups written by the library, their records composed by hand.
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Dg4Block written;
  IChannelGroup* first = written.CreateChannelGroup();
  IChannelGroup* second = written.CreateChannelGroup();
  auto* a = dynamic_cast<Cg4Block*>(first);
  auto* b = dynamic_cast<Cg4Block*>(second);
  a->NofDataBytes(2);
  b->NofDataBytes(1);
  a->NofSamples(2);
  b->NofSamples(1);
  const std::string records =
      Le(1, 1) + "ab" + Le(2, 1) + "z" + Le(1, 1) + "cd";
  auto dt = std::make_unique<Dt4Block>();
  dt->AssignData(mdf::test::Vec(records));
  written.Blocks().push_back(std::move(dt));
  written.Description("Written");
  written.Write(buffer);
  ASSERT_GT(written.FilePosition(), 0);

  const std::string bytes = buffer.str();
  EXPECT_EQ(bytes.substr(static_cast<size_t>(written.FilePosition()), 4),
            "##DG");
  const ReadResult result = ReadAll(bytes, written.FilePosition());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.samples, (Samples{{0, 1, "ab"}, {0, 2, "z"}, {1, 1, "cd"}}));
  std::stringbuf again(bytes, kInOut);
  auto read = ReadDataGroup(again, written.FilePosition());
  EXPECT_EQ(read->Description(), "Written");
  EXPECT_EQ(read->RecordIdSize(), 1);
  EXPECT_EQ(read->BlockLength(), 64U);
}

}  // namespace
}  // namespace mdf::detail

// The piece-wise record reader on files laid out byte by byte: it hands the
// observers the records a whole read hands them, no more than a piece per
// call, and fails where the whole read fails, at the piece where the fault
// lies.
#include "mdf/recordpiecereader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mini4_image.h"
#include "record_image.h"

namespace mdf {
namespace {

using test::DataImage;
using test::DzFields;
using test::DzImage;
using test::DzOf;
using test::Le;
using test::Recorder;
using test::Sample;
using test::mini4::GroupSpec;
using State = RecordPieceReader::State;

/// Two groups with record ids: id 1 of 2 bytes, id 2 of 1 byte, seven
/// records in all, the groups interleaved.
const std::vector<GroupSpec> kTwoGroups = {{1, 4, 2, 0, 0, {}},
                                           {2, 3, 1, 0, 0, {}}};
const std::string kTwoGroupData = Le(1, 1) + "aa" + Le(2, 1) + "x" + Le(1, 1) +
                                  "bb" + Le(1, 1) + "cc" + Le(2, 1) + "y" +
                                  Le(2, 1) + "z" + Le(1, 1) + "dd";

/// The file of `groups` whose data link `data` sets (0 for none).
std::string FileOf(const std::vector<GroupSpec>& groups, uint8_t record_id_size,
                   const std::function<int64_t(test::mini4::File&)>& data) {
  test::mini4::File file(groups, record_id_size);
  file.SetData(data(file));
  return file.Bytes();
}

/// The samples a whole read hands on, and whether it succeeds.
bool ReadWhole(const std::string& bytes, std::vector<Sample>& samples,
               uint64_t* passed_over = nullptr) {
  MdfReader reader(test::mini4::StreamOf(bytes));
  if (!reader.ReadEverythingButData() || reader.GetDataGroup(0) == nullptr) {
    return false;
  }
  Recorder recorder(*reader.GetDataGroup(0));
  const bool read = reader.ReadData(*reader.GetDataGroup(0));
  samples = recorder.samples;
  if (passed_over != nullptr) {
    *passed_over = reader.GetDataGroup(0)->NofRecordsPassedOver();
  }
  return read;
}

/// A read in pieces of `size` records: the samples, the state after each
/// piece, and the samples each piece handed on.
struct PieceRun {
  std::vector<Sample> samples;
  std::vector<State> states;
  std::vector<size_t> handed;
  uint64_t passed_over = 0;  // the data group's count after the read
};

PieceRun ReadInPieces(const std::string& bytes, uint64_t size,
                      bool in_place = false) {
  PieceRun run;
  MdfReader reader(test::mini4::StreamOf(bytes));
  EXPECT_TRUE(reader.ReadEverythingButData());
  IDataGroup* group = reader.GetDataGroup(0);
  if (group == nullptr) {
    return run;
  }
  Recorder recorder(*group, 0, in_place);
  RecordPieceReader pieces(reader, *group);
  State state = State::kMore;
  // Bounded: a reader that never ends fails the test instead of hanging.
  for (int i = 0; i < 100 && state == State::kMore; ++i) {
    const size_t before = recorder.samples.size();
    state = pieces.ReadPiece(size);
    run.states.push_back(state);
    run.handed.push_back(recorder.samples.size() - before);
  }
  run.passed_over = group->NofRecordsPassedOver();
  // After the end every call answers the same.
  EXPECT_EQ(pieces.ReadPiece(size), state);
  EXPECT_EQ(pieces.LastState(), state);
  EXPECT_EQ(pieces.Error().empty(), state != State::kFailed);
  run.samples = recorder.samples;
  return run;
}

TEST(RecordPieceReader, PiecesHandOnWhatAWholeReadHandsOn) {
  struct Case {
    const char* name;
    std::function<int64_t(test::mini4::File&)> data;
  };
  const Case cases[] = {
      {"one DT block",
       [](test::mini4::File& f) {
         return f.image.Add(DataImage("##DT", kTwoGroupData));
       }},
      {"one DZ block",
       [](test::mini4::File& f) { return f.image.Add(DzOf(kTwoGroupData)); }},
  };
  // One group without record ids: an observer that reads in place gets
  // its records in runs, as many as a piece takes.
  const std::vector<GroupSpec> one_group = {{0, 7, 2, 0, 0, {}}};
  const std::string one_group_data = "aabbccddeeffgg";
  struct Layout {
    std::string name;
    std::string bytes;
    bool in_place;
  };
  std::vector<Layout> layouts;
  for (const Case& c : cases) {
    layouts.push_back({c.name, FileOf(kTwoGroups, 1, c.data), false});
  }
  for (const bool in_place : {false, true}) {
    layouts.push_back({std::string("one group without record ids") +
                           (in_place ? ", read in place" : ""),
                       FileOf(one_group, 0,
                              [&](test::mini4::File& f) {
                                return f.image.Add(
                                    DataImage("##DT", one_group_data));
                              }),
                       in_place});
  }
  for (const Layout& c : layouts) {
    const std::string& bytes = c.bytes;
    std::vector<Sample> whole;
    ASSERT_TRUE(ReadWhole(bytes, whole)) << c.name;
    ASSERT_EQ(whole.size(), 7U) << c.name;
    for (const uint64_t size : {1U, 2U, 3U, 7U, 1000U}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(size));
      const PieceRun run = ReadInPieces(bytes, size, c.in_place);
      EXPECT_EQ(run.samples, whole);
      ASSERT_FALSE(run.states.empty());
      EXPECT_EQ(run.states.back(), State::kEnd);
      for (size_t i = 0; i < run.handed.size(); ++i) {
        EXPECT_LE(run.handed[i], size) << "piece " << i;
      }
      // Seven records take ceil(7 / size) pieces, and one more that finds
      // the end when the last piece was full.
      EXPECT_EQ(run.states.size(),
                (7 + size - 1) / size + (7 % size == 0 ? 1 : 0));
    }
  }
}

TEST(RecordPieceReader, FailuresOfTheWholeReadFailThePieces) {
  struct Case {
    const char* name;
    std::vector<GroupSpec> groups;
    uint8_t record_id_size;
    std::function<int64_t(test::mini4::File&)> data;
    size_t handed_before;  // samples handed on before the failure
  };
  const std::string three = "aabbcc";
  const Case cases[] = {
      {"one record short of the cycle count",
       {{0, 4, 2, 0, 0, {}}},
       0,
       [&](test::mini4::File& f) {
         return f.image.Add(DataImage("##DT", three));
       },
       3},
      {"one group short, the other whole",
       {{1, 5, 2, 0, 0, {}}, {2, 3, 1, 0, 0, {}}},
       1,
       [](test::mini4::File& f) {
         return f.image.Add(DataImage("##DT", kTwoGroupData));
       },
       7},
      {"a record id no group has", kTwoGroups, 1,
       [](test::mini4::File& f) {
         return f.image.Add(DataImage(
             "##DT", Le(1, 1) + "aa" + Le(1, 1) + "bb" + Le(9, 1) + "zz"));
       },
       2},
      {"a cut last record",
       {{0, 3, 2, 0, 0, {}}},
       0,
       [&](test::mini4::File& f) {
         return f.image.Add(DataImage("##DT", three + "d"));
       },
       3},
      {"declared records without data",
       {{0, 3, 2, 0, 0, {}}},
       0,
       [](test::mini4::File&) { return int64_t{0}; },
       0},
      {"compressed bytes that do not inflate",
       {{0, 3, 2, 0, 0, {}}},
       0,
       [&](test::mini4::File& f) {
         DzFields dz;
         dz.orig_length = three.size();
         dz.compressed = "\x78\x9c\xff\xff\xff\xff";
         return f.image.Add(DzImage(dz));
       },
       0},
  };
  for (const Case& c : cases) {
    const std::string bytes = FileOf(c.groups, c.record_id_size, c.data);
    std::vector<Sample> whole;
    EXPECT_FALSE(ReadWhole(bytes, whole)) << c.name;
    for (const uint64_t size : {1U, 2U, 1000U}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      const PieceRun run = ReadInPieces(bytes, size);
      ASSERT_FALSE(run.states.empty());
      EXPECT_EQ(run.states.back(), State::kFailed);
      EXPECT_EQ(run.samples.size(), c.handed_before);
      EXPECT_EQ(run.samples, whole)
          << "the same records as the whole read, before the failure";
      for (size_t i = 0; i + 1 < run.states.size(); ++i) {
        EXPECT_EQ(run.states[i], State::kMore) << "piece " << i;
      }
    }
  }
}

TEST(RecordPieceReader, AnObserverThatStopsEndsTheReadWithoutTheCountCheck) {
  const std::string bytes = FileOf(kTwoGroups, 1, [](test::mini4::File& f) {
    return f.image.Add(DataImage("##DT", kTwoGroupData));
  });
  MdfReader reader(test::mini4::StreamOf(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  Recorder recorder(*reader.GetDataGroup(0), 3);
  RecordPieceReader pieces(reader, *reader.GetDataGroup(0));
  EXPECT_EQ(pieces.ReadPiece(2), State::kMore);
  EXPECT_EQ(pieces.ReadPiece(2), State::kEnd);
  EXPECT_EQ(recorder.samples.size(), 3U);
}

/// The error lines among the library's log lines that report records
/// passed over, as their texts.
std::vector<std::string> PassedOverErrors(const test::LogLines& log) {
  std::vector<std::string> texts;
  for (const std::string& line : log.lines) {
    const size_t at = line.find("|5|");
    if (at != std::string::npos &&
        line.find("beyond its cycle count") != std::string::npos) {
      texts.push_back(line.substr(at + 3));
    }
  }
  return texts;
}

TEST(RecordPieceReader, RecordsBeyondACycleCountAreLoggedOncePerGroup) {
  // Records beyond a group's cycle count are passed over: once the data
  // are read to their end, one error line per group says how many, whether
  // the read then succeeds or fails its count check, and the data group
  // tells how many in all. Groups are named by their acquisition name, else
  // by record id and position.
  struct Case {
    const char* name;
    std::vector<GroupSpec> groups;
    uint8_t record_id_size;
    std::string data;
    const char* group_name;  // of the first group; null for none
    bool whole;
    // The error lines; "@" stands for the second group's position.
    std::vector<std::string> warnings;
    uint64_t passed_over;
  };
  const Case cases[] = {
      {"as many as declared",
       kTwoGroups,
       1,
       kTwoGroupData,
       "Frames",
       true,
       {},
       0},
      {"a named group and an unnamed one that declares none",
       {{1, 2, 2, 0, 0, {}}, {2, 0, 1, 0, 0, {}}},
       1,
       kTwoGroupData,
       "Frames",
       true,
       {"2 records of the channel group \"Frames\" lie beyond its cycle "
        "count of 2 and were passed over.",
        "3 records of the channel group of record ID 2 at @ lie beyond its "
        "cycle count of 0 and were passed over."},
       5},
      {"one group without record ids",
       {{0, 2, 2, 0, 0, {}}},
       0,
       "aabbcc",
       "Frames",
       true,
       {"1 record of the channel group \"Frames\" lies beyond its cycle "
        "count of 2 and was passed over."},
       1},
      {"one group beyond its count, the other short",
       {{1, 5, 2, 0, 0, {}}, {2, 2, 1, 0, 0, {}}},
       1,
       kTwoGroupData,
       nullptr,
       false,
       {"1 record of the channel group of record ID 2 at @ lies beyond its "
        "cycle count of 2 and was passed over."},
       1},
  };
  for (const Case& c : cases) {
    test::mini4::File file(c.groups, c.record_id_size);
    file.SetData(file.image.Add(DataImage("##DT", c.data)));
    if (c.group_name != nullptr) {
      file.image.SetLink(file.cg[0], 2, file.image.Text(c.group_name));
    }
    const std::string bytes = file.Bytes();
    std::vector<std::string> expected = c.warnings;
    for (std::string& text : expected) {
      const size_t at = text.find('@');
      if (at != std::string::npos) {
        text.replace(at, 1, std::to_string(file.cg.back()));
      }
    }
    {
      SCOPED_TRACE(std::string(c.name) + ", whole");
      const test::LogLines log;
      std::vector<Sample> samples;
      uint64_t passed_over = 0;
      EXPECT_EQ(ReadWhole(bytes, samples, &passed_over), c.whole);
      EXPECT_EQ(PassedOverErrors(log), expected);
      EXPECT_EQ(passed_over, c.passed_over);
    }
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces" +
                   (in_place ? " in place" : ""));
      const test::LogLines log;
      const PieceRun run = ReadInPieces(bytes, 2, in_place);
      ASSERT_FALSE(run.states.empty());
      EXPECT_EQ(run.states.back(), c.whole ? State::kEnd : State::kFailed);
      EXPECT_EQ(PassedOverErrors(log), expected);
      EXPECT_EQ(run.passed_over, c.passed_over);
    }
  }
}

TEST(RecordPieceReader, AFailedReadNamesTheInput) {
  // A reader over a stream knows the input's name only when it is told.
  const std::string bytes = FileOf(kTwoGroups, 1, [](test::mini4::File& f) {
    return f.image.Add(DataImage("##DT", kTwoGroupData + Le(9, 1)));
  });
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "whole");
    const test::LogLines log;
    MdfReader reader(test::mini4::StreamOf(bytes), "folder/in.mf4");
    ASSERT_TRUE(reader.ReadEverythingButData());
    IDataGroup& group = *reader.GetDataGroup(0);
    Recorder recorder(group);
    if (pieces) {
      RecordPieceReader read(reader, group);
      EXPECT_EQ(read.ReadPiece(100), State::kFailed);
    } else {
      EXPECT_FALSE(reader.ReadData(group));
    }
    EXPECT_TRUE(log.Holds("|5|Failed to read the data. File: folder/in.mf4"))
        << ::testing::PrintToString(log.lines);
  }
}

}  // namespace
}  // namespace mdf

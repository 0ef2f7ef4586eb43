// Plain data blocks (DT, SD, RD, DV, DI, RV, RI and the MDF 3 data block):
// where their data lie, how many bytes they hold, the ways of copying them
// and the writers of DT and SD.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_image.h"
#include "datablock.h"
#include "mdf/mdflogstream.h"
#include "mdf3/dt3block.h"
#include "mdf4/di4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"

using mdf::test::BlockBuilder;
using mdf::test::Counting;
using mdf::test::DataImage;
using mdf::test::Image;
using mdf::test::kInOut;
using mdf::test::Vec;

namespace mdf::detail {
namespace {

// One MDF 4 block kind: its block id, a factory for an unread block of that kind, and whether its
// property list ends with the data size rows.
struct Kind {
  const char* id;
  std::function<std::unique_ptr<DataBlock>()> make;
  bool data_size_row;  // lists "Information" and "Data Size [byte]"
};

const Kind kKinds[] = {
    {"##DT", [] { return std::make_unique<Dt4Block>(); }, true},
    {"##SD", [] { return std::make_unique<Sd4Block>(); }, false},
    {"##RD", [] { return std::make_unique<Rd4Block>(); }, false},
    {"##DV", [] { return std::make_unique<Dv4Block>(); }, true},
    {"##DI", [] { return std::make_unique<Di4Block>(); }, true},
    {"##RV", [] { return std::make_unique<Rv4Block>(); }, false},
    {"##RI", [] { return std::make_unique<Ri4Block>(); }, false},
};

// The 37 payload bytes starting at 5 are no multiple of 8, and each kind is read once without
// links and once with two links whose values are never followed.
TEST(DataBlockTest, EachKindFindsItsDataBehindHeaderAndLinks) {
  const std::string payload = Counting(37, 5);
  for (const auto& kind : kKinds) {
    for (const std::vector<int64_t>& links :
         {std::vector<int64_t>{}, std::vector<int64_t>{0, 0x1234}}) {
      Image image;
      const int64_t at = image.Add(DataImage(kind.id, payload, links));
      // Bytes follow the payload, so the data size must come from the block length and not from
      // where the file ends.
      image.Add(DataImage("##DT", "next block"));
      auto buffer = image.Buffer();
      auto block = kind.make();
      SeekTo(buffer, at);
      // Read consumes only the header and the links, 24 or 40 bytes, and leaves the payload for
      // later copies.
      EXPECT_EQ(block->Read(buffer), 24 + 8 * links.size()) << kind.id;
      EXPECT_EQ(block->BlockType(), std::string(kind.id).substr(2));
      EXPECT_EQ(block->Links(), links);
      EXPECT_EQ(block->DataPosition(),
                at + 24 + 8 * static_cast<int64_t>(links.size()));
      // The links are not data: exactly the payload is.
      EXPECT_EQ(block->DataSize(), payload.size()) << kind.id;
      std::vector<uint8_t> dest(payload.size());
      uint64_t offset = 0;
      // The copy returns the number of bytes copied and moves the offset past them.
      EXPECT_EQ(block->CopyDataToBuffer(buffer, dest, offset), payload.size());
      EXPECT_EQ(offset, payload.size());
      EXPECT_EQ(dest, Vec(payload)) << kind.id;
      EXPECT_TRUE(block->Data().empty());  // reading never loads data
    }
  }
}

TEST(DataBlockTest, EachKindRefusesAnotherBlockType) {
  for (const auto& kind : kKinds) {
    // DT is tested against SD and every other kind against DT, so the id read always differs from
    // the kind's own.
    const char* other = std::string(kind.id) == "##DT" ? "##SD" : "##DT";
    Image image;
    const int64_t at = image.Add(DataImage(other, "data"));
    auto buffer = image.Buffer();
    SeekTo(buffer, at);
    EXPECT_THROW(kind.make()->Read(buffer), std::ios_base::failure) << kind.id;
  }
}

TEST(DataBlockTest, PropertyRowsShowTheDataSizeForDtDvDi) {
  for (const auto& kind : kKinds) {
    Image image;
    const int64_t at = image.Add(DataImage(kind.id, Counting(1024)));
    auto buffer = image.Buffer();
    auto block = kind.make();
    SeekTo(buffer, at);
    block->Read(buffer);
    std::vector<PropertyRow> rows;
    block->ListProperties(rows);
    // The common rows: Header, Address, Type, Length, Links and a blank.
    ASSERT_EQ(rows.size(), kind.data_size_row ? 8u : 6u) << kind.id;
    // The block length of 1048 is the 24-byte header plus the 1024 payload bytes, with no links.
    EXPECT_EQ(rows[3].value, "1048");
    if (kind.data_size_row) {
      EXPECT_EQ(rows[6].label, "Information");
      EXPECT_EQ(rows[6].type, PropertyRowType::HeaderRow);
      EXPECT_EQ(rows[7].label, "Data Size [byte]");
      EXPECT_EQ(rows[7].value, "1024");
    }
  }
}

TEST(DataBlockTest, CopyToBufferChecksRoomAndTheFile) {
  Image image;
  const int64_t at = image.Add(DataImage("##DT", Counting(16, 100)));
  auto buffer = image.Buffer();
  Dt4Block dt;
  SeekTo(buffer, at);
  dt.Read(buffer);

  // At an offset inside a larger buffer.
  std::vector<uint8_t> dest(20, 0xEE);
  uint64_t offset = 3;
  EXPECT_EQ(dt.CopyDataToBuffer(buffer, dest, offset), 16u);
  EXPECT_EQ(offset, 19u);
  EXPECT_EQ(dest[2], 0xEE);
  EXPECT_EQ(dest[3], 100);
  EXPECT_EQ(dest[18], 115);
  EXPECT_EQ(dest[19], 0xEE);

  // No room behind the offset (also an offset past the end, which must not
  // wrap): nothing copied, offset kept.
  for (const uint64_t start : {uint64_t{5}, uint64_t{21}, ~uint64_t{0}}) {
    std::vector<uint8_t> small(20, 0xEE);
    offset = start;
    try {
      dt.CopyDataToBuffer(buffer, small, offset);
      ADD_FAILURE() << "no overflow detected at " << start;
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), "Buffer overflow detected.");
    }
    EXPECT_EQ(offset, start);
    EXPECT_EQ(small, std::vector<uint8_t>(20, 0xEE));
  }

  // The file no longer holds the data: a failure, never a partly filled
  // buffer reported as copied.
  std::stringbuf cut(image.Str().substr(0, static_cast<size_t>(at) + 30),
                     kInOut);
  std::vector<uint8_t> whole(16);
  offset = 0;
  EXPECT_THROW(dt.CopyDataToBuffer(cut, whole, offset), std::ios_base::failure);
  EXPECT_EQ(offset, 0u);
  std::stringbuf sink;
  EXPECT_THROW(dt.CopyDataToSink(cut, sink), std::ios_base::failure);
}

// A block read from an empty payload and a block never read at all must behave alike.
TEST(DataBlockTest, EmptyAndUnreadBlocksCopyNothing) {
  Image image;
  const int64_t at = image.Add(DataImage("##DT", ""));
  auto buffer = image.Buffer();
  Dt4Block empty;
  SeekTo(buffer, at);
  empty.Read(buffer);
  Dt4Block unread;
  for (const Dt4Block* block : std::vector<const Dt4Block*>{&empty, &unread}) {
    std::vector<uint8_t> dest;
    uint64_t offset = 0;
    EXPECT_EQ(block->DataSize(), 0u);
    EXPECT_EQ(block->CopyDataToBuffer(buffer, dest, offset), 0u);
    EXPECT_EQ(offset, 0u);
    std::stringbuf sink;
    EXPECT_EQ(block->CopyDataToSink(buffer, sink), 0u);
  }
  // Loading an unread block loads nothing and leaves its own buffer empty.
  EXPECT_EQ(unread.LoadData(buffer), 0u);
  EXPECT_TRUE(unread.Data().empty());
}

/// A sink that records the size of every chunk handed to it and accepts at
/// most `limit` bytes in all.
class ChunkSink : public std::streambuf {
 public:
  explicit ChunkSink(size_t limit) : limit_(limit) {}
  std::vector<size_t> chunks;
  std::string bytes;

 protected:
  // Every call is recorded with the size offered, and returning fewer bytes than offered tells the
  // writer the sink is full. The subtraction never goes below zero because bytes never grows past
  // the limit.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    chunks.push_back(static_cast<size_t>(count));
    const size_t take =
        std::min(static_cast<size_t>(count), limit_ - bytes.size());
    bytes.append(data, take);
    return static_cast<std::streamsize>(take);
  }

 private:
  size_t limit_;
};

TEST(DataBlockTest, CopyToSinkMovesChunksOfTenThousandBytes) {
  const std::string payload = Counting(25'000);
  Image image;
  const int64_t at = image.Add(DataImage("##SD", payload));
  auto buffer = image.Buffer();
  Sd4Block sd;
  SeekTo(buffer, at);
  sd.Read(buffer);

  ChunkSink all(1'000'000);
  EXPECT_EQ(sd.CopyDataToSink(buffer, all), 25'000u);
  // The 25,000 bytes leave as two full chunks of 10,000 and a rest of 5,000.
  EXPECT_EQ(all.chunks, (std::vector<size_t>{10'000, 10'000, 5'000}));
  EXPECT_EQ(all.bytes, payload);

  ChunkSink partial(4'000);
  // Only 4,000 of the first 10,000-byte chunk are taken, so the copy stops there, offers no second
  // chunk and reports 4,000.
  EXPECT_EQ(sd.CopyDataToSink(buffer, partial), 4'000u);
  EXPECT_EQ(partial.chunks, std::vector<size_t>{10'000});
}

TEST(DataBlockTest, LoadAssignAndClearTheOwnBuffer) {
  const std::string payload = Counting(100);
  Image image;
  const int64_t at = image.Add(DataImage("##RD", payload, {0}));
  auto buffer = image.Buffer();
  Rd4Block rd;
  SeekTo(buffer, at);
  rd.Read(buffer);
  EXPECT_EQ(rd.LoadData(buffer), 100u);
  EXPECT_EQ(rd.Data(), Vec(payload));
  rd.ClearData();
  EXPECT_TRUE(rd.Data().empty());

  EXPECT_TRUE(rd.AssignData(Vec("abc")));
  // Handing the block its own buffer is accepted and keeps the data intact.
  EXPECT_TRUE(rd.AssignData(rd.Data()));  // its own buffer: unchanged
  EXPECT_EQ(rd.Data(), Vec("abc"));
}

TEST(DataBlockTest, DtWritesOnceAndReadsBack) {
  const std::string payload = Counting(100, 7);
  std::stringbuf buffer(std::string(61, 'p'), kInOut);
  Dt4Block dt;
  dt.AssignData(Vec(payload));
  // The buffer already holds 61 bytes, so the block goes to 64 after 3 zero bytes of padding. Its
  // length is 24 + 100 = 124, and its data begin at 64 + 24 = 88.
  EXPECT_EQ(dt.Write(buffer), 124u);
  EXPECT_EQ(dt.FilePosition(), 64);
  EXPECT_EQ(dt.BlockLength(), 124u);
  EXPECT_EQ(dt.DataPosition(), 88);
  EXPECT_EQ(buffer.str(), std::string(61, 'p') + std::string(3, '\0') +
                              DataImage("##DT", payload).Str());

  // Already in the file: nothing appended, the stream waits at the data.
  EXPECT_EQ(dt.Write(buffer), 124u);
  // 64 + 124 = 188, so the second write added nothing.
  EXPECT_EQ(buffer.str().size(), 188u);
  EXPECT_EQ(StreamPosition(buffer), 88);

  Dt4Block read;
  SeekTo(buffer, 64);
  read.Read(buffer);
  std::vector<uint8_t> dest(read.DataSize());
  uint64_t offset = 0;
  read.CopyDataToBuffer(buffer, dest, offset);
  EXPECT_EQ(dest, Vec(payload));
}

TEST(DataBlockTest, SdWritesOnceAndAppendsValues) {
  Sd4Block sd;
  // Each value is stored as a 4-byte length followed by its bytes. The call returns where that
  // entry starts: 0, then 4 + 3 = 7, then 7 + 4 + 2 = 13.
  EXPECT_EQ(sd.AppendValue(Vec("abc")), 0u);
  EXPECT_EQ(sd.Data().size(), 7u);
  EXPECT_EQ(sd.AppendValue(Vec("de")), 7u);
  // A std::string is stored with a trailing zero byte, so "xy" counts as 3 bytes.
  EXPECT_EQ(sd.AppendValue(std::string("xy")), 13u);
  const std::string data = BlockBuilder()
                               .U32(3)
                               .Raw("abc")
                               .U32(2)
                               .Raw("de")
                               .U32(3)
                               .Raw(std::string("xy\0", 3))
                               .Str();
  EXPECT_EQ(sd.Data(), Vec(data));

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // The data hold 7 + 6 + 7 = 20 bytes, so the block is 44 bytes long. The second write appends
  // nothing, as the unchanged buffer below shows.
  EXPECT_EQ(sd.Write(buffer), 24 + data.size());
  EXPECT_EQ(sd.Write(buffer), 24 + data.size());
  EXPECT_EQ(buffer.str(),
            std::string(64, '\0') + DataImage("##SD", data).Str());

  Sd4Block read;
  SeekTo(buffer, 64);
  read.Read(buffer);
  EXPECT_EQ(read.LoadData(buffer), data.size());
  EXPECT_EQ(read.Data(), Vec(data));
}

// For its lifetime, it installs a log hook that stores each message as function, severity number
// and text joined by '|'. Copies are deleted because the hook captures this object.
class LogCapture {
 public:
  LogCapture() {
    SetLogHook1([this](const MdfLocation& location, MdfLogSeverity severity,
                       const std::string& text) {
      lines.push_back(location.function + "|" +
                      std::to_string(static_cast<int>(severity)) + "|" + text);
    });
  }
  ~LogCapture() { SetLogHook1({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines;
};

TEST(DataBlockTest, UpdateDataSizeTakesTheRestOfTheFile) {
  struct Case {
    std::vector<int64_t> links;
    size_t file_size;
    uint64_t length;
    std::string logged;
  };
  // The DT header starts at 976; without links its data start at 1000.
  const Case cases[] = {
      {{}, 1500, 524, "500"},
      {{0}, 1500, 524, "492"},  // the links stay part of the header
      {{}, 1000, 24, "0"},      // nothing behind the header: unchanged
  };
  // The length is the file size minus the header position. For 1500 - 976 = 524, that holds 500
  // data bytes without links and 524 - 32 = 492 with one link. A file ending at 1000 leaves a
  // length of 24 and no data.
  for (const auto& test : cases) {
    std::string bytes(976, '\0');
    bytes += BlockBuilder()
                 .Header4("##DT", 24 + 8 * test.links.size(), test.links)
                 .Str();
    // This fills the file up to file_size with 'r' bytes; in the last case, the header already
    // ends at 1000, so nothing is added.
    bytes.resize(std::max(bytes.size(), test.file_size), 'r');
    std::stringbuf buffer(bytes, kInOut);
    Dt4Block dt;
    SeekTo(buffer, 976);
    dt.Read(buffer);
    LogCapture log;
    dt.UpdateDataSize(buffer);
    EXPECT_EQ(dt.BlockLength(), test.length);
    EXPECT_EQ(dt.DataSize(), test.length - 24 - 8 * test.links.size());
    ASSERT_EQ(log.lines.size(), 1u);
    // The hook stores the severity as its number, 0 here, and the logged size is the data size
    // rather than the block length.
    EXPECT_EQ(log.lines[0],
              "UpdateDataSize|0|Updated the last DT block data "
              "size. Size: " +
                  test.logged);
  }
}

TEST(DataBlockTest, Mdf3DataBlockOnlyRecordsItsPosition) {
  std::stringbuf buffer(std::string(300, 'r'), kInOut);
  Dt3Block dt;
  SeekTo(buffer, 200);
  // Reading an MDF 3 data block consumes nothing: it notes the stream position as both its own
  // position and its data position, and leaves the stream there.
  EXPECT_EQ(dt.Read(buffer), 0u);
  EXPECT_EQ(dt.FilePosition(), 200);
  EXPECT_EQ(dt.DataPosition(), 200);
  EXPECT_EQ(dt.BlockType(), "DT");
  EXPECT_EQ(StreamPosition(buffer), 200);
  // Without an MDF 3 data group the block holds no data.
  EXPECT_EQ(dt.DataSize(), 0u);
  std::vector<PropertyRow> rows;
  dt.ListProperties(rows);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[7].label, "Data Size [byte]");
  EXPECT_EQ(rows[7].value, "0");

  Dt3Block fresh;
  // A fresh block writes nothing and only records the stream's end, 300, as its position.
  EXPECT_EQ(fresh.Write(buffer), 0u);
  EXPECT_EQ(fresh.FilePosition(), 300);
  EXPECT_EQ(fresh.DataPosition(), 300);
  EXPECT_EQ(buffer.str().size(), 300u);  // nothing written, no padding
}

}  // namespace
}  // namespace mdf::detail

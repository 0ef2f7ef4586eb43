// Zipped data blocks: the fields, inflating (with and without
// transposition) into buffers and sinks, compressing for writing, and
// damaged or hostile blocks, which must fail fast instead of handing on
// anything.
#include "mdf4/dz4block.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data_image.h"

using mdf::test::BlockBuilder;
using mdf::test::Counting;
using mdf::test::Deflated;
using mdf::test::DzFields;
using mdf::test::DzImage;
using mdf::test::DzOf;
using mdf::test::Image;
using mdf::test::kInOut;
using mdf::test::Transposed;
using mdf::test::Vec;

namespace mdf::detail {
namespace {

// Transposed cuts the first 8 bytes into two rows of 4 (0..3 and 4..7) and stores them column by
// column, so the first byte of each row (0, 4) comes first, then the second bytes (1, 5), and so
// on; bytes 8 and 9 do not fill a row and follow unchanged.
TEST(Dz4BlockTest, TranspositionStoresColumnByColumn) {
  // The layout the test images use: rows of 4 bytes, tail of 2 unchanged.
  EXPECT_EQ(Vec(Transposed(Counting(10), 4)),
            (std::vector<uint8_t>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));
}

TEST(Dz4BlockTest, ReadsTheFieldsAndInflatesBothZipTypes) {
  // Each case gives the original bytes, the column count for transposition (0 selects plain
  // deflate) and the block type the DZ block records as its source.
  struct Case {
    std::string data;
    uint32_t columns;  // 0: zip type 0
    std::string orig_type;
  };
  // In the third case 1001 = 7 × 143, so every byte falls in a full row of 7. In the last case 10
  // bytes never fill one row of 20, so Transposed returns them unchanged.
  const Case cases[] = {
      {Counting(1000), 0, "DT"},
      {Counting(10), 4, "SD"},
      {Counting(1001, 3), 7, "RD"},  // a tail of 0 < 7 bytes stays
      {Counting(10), 20, "DT"},      // more columns than bytes: untransposed
  };
  for (const auto& test : cases) {
    Image image;
    const int64_t at = image.Add(DzOf(test.data, test.columns, test.orig_type));
    auto buffer = image.Buffer();
    Dz4Block dz;
    SeekTo(buffer, at);
    // Read takes the 48 bytes in front of the compressed stream and stops there; DataPosition,
    // checked below, points just past them.
    EXPECT_EQ(dz.Read(buffer), 48u);
    // A nonzero column count means the bytes were transposed before deflating, so CompressedLength
    // must match the deflated size of the transposed form.
    const std::string stored =
        test.columns == 0 ? test.data : Transposed(test.data, test.columns);
    EXPECT_EQ(dz.OrigBlockType(), test.orig_type);
    EXPECT_EQ(dz.ZipType(), test.columns == 0 ? 0 : 1);
    EXPECT_EQ(dz.ZipParameter(), test.columns);
    // OrigLength and DataSize both report the inflated size, not the compressed one.
    EXPECT_EQ(dz.OrigLength(), test.data.size());
    EXPECT_EQ(dz.CompressedLength(), Deflated(stored).size());
    EXPECT_EQ(dz.DataSize(), test.data.size());
    EXPECT_EQ(dz.DataPosition(), at + 48);

    // The whole buffer (inflated in place) ...
    std::vector<uint8_t> whole(test.data.size());
    // CopyDataToBuffer writes at offset and then advances offset by the number of inflated bytes.
    uint64_t offset = 0;
    EXPECT_EQ(dz.CopyDataToBuffer(buffer, whole, offset), test.data.size());
    EXPECT_EQ(offset, test.data.size());
    EXPECT_EQ(whole, Vec(test.data)) << test.columns;
    // ... and a part of a larger one.
    std::vector<uint8_t> larger(test.data.size() + 8, 0xEE);
    offset = 5;
    dz.CopyDataToBuffer(buffer, larger, offset);
    EXPECT_EQ(offset, test.data.size() + 5);
    EXPECT_EQ(std::vector<uint8_t>(larger.begin() + 5, larger.end() - 3),
              Vec(test.data));
    EXPECT_EQ(larger[4], 0xEE);
    EXPECT_EQ(larger.back(), 0xEE);

    // The sink gets the same inflated, untransposed bytes, and the call returns their count.
    std::stringbuf sink;
    EXPECT_EQ(dz.CopyDataToSink(buffer, sink), test.data.size());
    EXPECT_EQ(sink.str(), test.data);
  }
}

// Each case changes a valid block only in the fields its lambda sets, and Read alone must throw
// std::ios_base::failure, before anything is inflated.
TEST(Dz4BlockTest, ImpossibleFieldsFailTheRead) {
  const std::string data = Counting(100);
  // Only the original length and the deflated bytes are set; every other field keeps its DzFields
  // default.
  DzFields good;
  good.orig_length = data.size();
  good.compressed = Deflated(data);
  struct Case {
    const char* name;
    DzFields dz;
  };
  std::vector<Case> cases;
  // add copies good, applies the change and stores the result under its name.
  auto add = [&](const char* name, auto change) {
    DzFields dz = good;
    change(dz);
    cases.push_back({name, dz});
  };
  add("original length 2^40",
      [](DzFields& dz) { dz.orig_length = uint64_t{1} << 40; });
  // The largest uint64_t value: adding any nonzero amount to it would wrap.
  add("original length 2^64 - 1", [](DzFields& dz) {
    dz.orig_length = std::numeric_limits<uint64_t>::max();
  });
  // The original length stays at 100, but there are no compressed bytes to inflate it from.
  add("original length without compressed bytes",
      [](DzFields& dz) { dz.compressed.clear(); });
  // A compressed length of 10'000 reaches far beyond the bytes actually stored in the block.
  add("compressed length beyond the block",
      [](DzFields& dz) { dz.compressed_length = 10'000; });
  add("compressed length 2^64 - 1", [](DzFields& dz) {
    dz.compressed_length = std::numeric_limits<uint64_t>::max();
  });
  // Read refuses zip type 2, although ListProperties shows the same value as "Unknown".
  add("unknown zip type", [](DzFields& dz) { dz.zip_type = 2; });
  // Zip type 1 with parameter 0 leaves no column count to undo the transposition with.
  add("transposition without columns", [](DzFields& dz) {
    dz.zip_type = 1;
    dz.parameter = 0;
  });
  for (const auto& test : cases) {
    Image image;
    const int64_t at = image.Add(DzImage(test.dz));
    auto buffer = image.Buffer();
    Dz4Block dz;
    SeekTo(buffer, at);
    EXPECT_THROW(dz.Read(buffer), std::ios_base::failure) << test.name;
  }

  // A block too short for its fields.
  Image image;
  // The header states a block length of 40, which is less than the 48 bytes Read takes for a DZ
  // block, so the fields would run past the end of the block.
  const int64_t at =
      image.Add(BlockBuilder().Header4("##DZ", 40, {}).Zeros(40));
  auto buffer = image.Buffer();
  Dz4Block dz;
  SeekTo(buffer, at);
  EXPECT_THROW(dz.Read(buffer), std::ios_base::failure);
}

// Every one of these blocks has consistent fields, so Read accepts it. The fault only shows while
// inflating, and each copy path must then throw, keep offset where it was and write nothing to the
// sink.
TEST(Dz4BlockTest, StreamsThatDoNotInflateToTheOriginalLengthFail) {
  const std::string data = Counting(1000);
  const std::string compressed = Deflated(data);
  std::string corrupt = compressed;
  // XOR with 0x5A on every third byte from index 2 damages the deflate stream from near its start
  // to its end.
  for (size_t index = 2; index < corrupt.size(); index += 3) {
    corrupt[index] = static_cast<char>(corrupt[index] ^ 0x5A);
  }
  struct Case {
    const char* name;
    std::string compressed;
    uint64_t orig_length;
    uint8_t zip_type;
  };
  const Case cases[] = {
      {"corrupt deflate stream", corrupt, 1000, 0},
      {"corrupt transposed stream", corrupt, 1000, 1},
      {"stream cut short", compressed.substr(0, compressed.size() / 2), 1000,
       0},
      {"stream longer than stated", compressed, 900, 0},
      {"stream shorter than stated", compressed, 1100, 0},
      {"check value damaged", compressed.substr(0, compressed.size() - 1) + "x",
       1000, 0},
  };
  for (const auto& test : cases) {
    DzFields fields;
    fields.zip_type = test.zip_type;
    // The transposed case uses 8 columns, because parameter 0 would already fail at Read.
    fields.parameter = test.zip_type == 1 ? 8 : 0;
    fields.orig_length = test.orig_length;
    fields.compressed = test.compressed;
    Image image;
    const int64_t at = image.Add(DzImage(fields));
    auto buffer = image.Buffer();
    Dz4Block dz;
    SeekTo(buffer, at);
    // If Read itself refused the block, the copy checks below would prove nothing, so ASSERT stops
    // the test here.
    ASSERT_NO_THROW(dz.Read(buffer)) << test.name;

    // The destination is exactly the stated size, so any throw comes from inflating and not from a
    // lack of room.
    std::vector<uint8_t> whole(test.orig_length, 0xEE);
    uint64_t offset = 0;
    EXPECT_THROW(dz.CopyDataToBuffer(buffer, whole, offset),
                 std::ios_base::failure)
        << test.name;
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(whole.size(), test.orig_length);  // the caller's size is kept

    std::vector<uint8_t> part(test.orig_length + 4, 0xEE);
    offset = 4;
    EXPECT_THROW(dz.CopyDataToBuffer(buffer, part, offset),
                 std::ios_base::failure)
        << test.name;
    EXPECT_EQ(offset, 4u);

    std::stringbuf sink;
    EXPECT_THROW(dz.CopyDataToSink(buffer, sink), std::ios_base::failure)
        << test.name;
    // Nothing that was partly inflated may reach the sink before the failure is found.
    EXPECT_TRUE(sink.str().empty()) << test.name;
  }
}

// Copying 50 bytes at offset 11 needs 61 bytes, but only 60 exist. The call must throw
// runtime_error with exactly this message and leave offset at 11.
TEST(Dz4BlockTest, CopyNeedsRoomForTheOriginalLength) {
  Image image;
  const int64_t at = image.Add(DzOf(Counting(50)));
  auto buffer = image.Buffer();
  Dz4Block dz;
  SeekTo(buffer, at);
  dz.Read(buffer);
  std::vector<uint8_t> small(60);
  uint64_t offset = 11;
  try {
    dz.CopyDataToBuffer(buffer, small, offset);
    ADD_FAILURE() << "no overflow detected";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Buffer overflow detected.");
  }
  EXPECT_EQ(offset, 11u);
}

TEST(Dz4BlockTest, LoadDataTakesTheCompressedBytes) {
  const std::string data = Counting(300);
  Image image;
  const int64_t at = image.Add(DzOf(data));
  // The 400 'x' bytes after the block would end up in Data if LoadData read past CompressedLength.
  image.Add(BlockBuilder().Raw(std::string(400, 'x')));
  auto buffer = image.Buffer();
  Dz4Block dz;
  SeekTo(buffer, at);
  dz.Read(buffer);
  // LoadData keeps the compressed bytes as they are and does not inflate them.
  EXPECT_EQ(dz.LoadData(buffer), Deflated(data).size());
  EXPECT_EQ(dz.Data(), Vec(Deflated(data)));
}

TEST(Dz4BlockTest, AssignDataSettlesTheZipFields) {
  struct Case {
    uint8_t type;
    uint32_t parameter;
    uint8_t final_type;
    uint32_t final_parameter;
  };
  // Transposition survives only for type 1 with a nonzero parameter. Type 0 resets its parameter
  // to 0. Type 1 with parameter 0, and the unknown type 7, both fall back to type 0 with parameter
  // 0.
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 5, 0, 0}, {1, 0, 0, 0}, {1, 4, 1, 4}, {7, 3, 0, 0},
  };
  const std::string data = Counting(1000);
  for (const auto& test : cases) {
    Dz4Block dz;
    dz.ZipType(test.type);
    dz.ZipParameter(test.parameter);
    EXPECT_TRUE(dz.AssignData(Vec(data)));
    EXPECT_EQ(dz.ZipType(), test.final_type);
    EXPECT_EQ(dz.ZipParameter(), test.final_parameter);
    EXPECT_EQ(dz.OrigLength(), 1000u);
    EXPECT_EQ(dz.CompressedLength(), dz.Data().size());
    const std::string stored =
        test.final_type == 1 ? Transposed(data, test.final_parameter) : data;
    EXPECT_EQ(dz.Data(), Vec(Deflated(stored)));

    // Empty data clears both lengths and Data. Copying then returns 0 without reading, so one
    // empty stringbuf can act as both source and sink.
    EXPECT_TRUE(dz.AssignData(std::vector<uint8_t>{}));
    EXPECT_EQ(dz.OrigLength(), 0u);
    EXPECT_EQ(dz.CompressedLength(), 0u);
    EXPECT_TRUE(dz.Data().empty());
    std::stringbuf buffer;
    std::vector<uint8_t> dest;
    uint64_t offset = 0;
    EXPECT_EQ(dz.CopyDataToBuffer(buffer, dest, offset), 0u);
    EXPECT_EQ(dz.CopyDataToSink(buffer, buffer), 0u);
  }
}

TEST(Dz4BlockTest, WritesOnceAndReadsBack) {
  for (const uint32_t columns : {0u, 6u}) {
    const std::string data = Counting(5000, 9);
    Dz4Block dz;
    dz.OrigBlockType("SD");
    dz.ZipType(columns == 0 ? 0 : 1);
    dz.ZipParameter(columns);
    ASSERT_TRUE(dz.AssignData(Vec(data)));
    // The buffer starts with 61 bytes of 'p'. Write places the block at the next multiple of 8,
    // which is 64, so the 3 bytes in between are padding.
    std::stringbuf buffer(std::string(61, 'p'), kInOut);
    const size_t written = dz.Write(buffer);
    EXPECT_EQ(written, 48 + dz.CompressedLength());
    EXPECT_EQ(dz.BlockLength(), written);
    EXPECT_EQ(dz.FilePosition(), 64);
    // A second Write returns the same size and appends nothing, as the buffer size checked next
    // shows.
    EXPECT_EQ(dz.Write(buffer), written);
    EXPECT_EQ(buffer.str().size(), 64 + written);
    // The bytes are those of the image the reader tests use.
    EXPECT_EQ(buffer.str().substr(64), DzOf(data, columns, "SD").Str());

    Dz4Block read;
    SeekTo(buffer, 64);
    read.Read(buffer);
    EXPECT_EQ(read.OrigBlockType(), "SD");
    // DataSize gives the inflated length, which sizes the destination before the copy.
    std::vector<uint8_t> dest(read.DataSize());
    uint64_t offset = 0;
    read.CopyDataToBuffer(buffer, dest, offset);
    EXPECT_EQ(dest, Vec(data));
  }
}

// No data was assigned, so both sizes are "0". Rows 0 to 5 are not checked here; the Information
// section starts at row 6, which makes rows[8] the Zip Type row.
TEST(Dz4BlockTest, PropertyRows) {
  Dz4Block dz;
  dz.OrigBlockType("RD");
  dz.ZipType(2);
  dz.ZipParameter(8);
  std::vector<PropertyRow> rows;
  dz.ListProperties(rows);
  ASSERT_EQ(rows.size(), 12u);
  const std::pair<std::string, std::string> expected[] = {
      {"Information", ""},
      {"Original Block Type", "RD"},
      {"Zip Type", "Unknown"},
      {"Zip Parameter", "8"},
      {"Original Size  [byte]", "0"},
      {"Data Size  [byte]", "0"},
  };
  for (size_t index = 0; index < 6; ++index) {
    EXPECT_EQ(rows[6 + index].label, expected[index].first);
    EXPECT_EQ(rows[6 + index].value, expected[index].second);
  }
  for (const uint8_t type : {0, 1}) {
    dz.ZipType(type);
    rows.clear();
    dz.ListProperties(rows);
    EXPECT_EQ(rows[8].value,
              type == 0 ? "ZLIB Deflate" : "Transposition + ZLIB Deflate");
  }
}

}  // namespace
}  // namespace mdf::detail

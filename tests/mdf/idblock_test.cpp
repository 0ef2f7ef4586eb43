// Identification block: the 64 bytes at offset 0, read in both byte orders,
// written once, and the finalize state rewritten in place.
#include "idblock.h"

#include <gtest/gtest.h>

#include <sstream>

#include "block_builder.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

std::string IdBytes(bool big, const std::string& file_id,
                    const std::string& format_id, const std::string& program,
                    uint16_t version, uint16_t code_page, uint16_t flags,
                    uint16_t custom) {
  // Builds the 64 ID bytes: three 8-byte texts (0–23), the byte-order field (24, set to 1 only for
  // big-endian), a zero field (26), the version number (28), the code page (30), 28 zero bytes
  // (32–59), then the standard flags (60) and the custom flags (62).
  return BlockBuilder(big)
      .Text(file_id, 8)
      .Text(format_id, 8)
      .Text(program, 8)
      .U16(big ? 1 : 0)
      .U16(0)
      .U16(version)
      .U16(code_page)
      .Zeros(28)
      .U16(flags)
      .U16(custom)
      .Str();
}

// A block that has not been read or written has file position -1, and it starts out finalized.
TEST(IdBlockTest, NewBlockDefaults) {
  IdBlock id;
  EXPECT_EQ(id.FilePosition(), -1);
  EXPECT_EQ(id.BlockType(), "ID");
  EXPECT_EQ(id.BlockLength(), 64u);
  EXPECT_EQ(id.FileIdentifier(), "MDF");
  EXPECT_EQ(id.FormatIdentifier(), "4.20");
  EXPECT_EQ(id.ProgramIdentifier(), "MdfWrite");
  EXPECT_EQ(id.Version(), 420);
  EXPECT_EQ(id.ByteOrder(), 0);
  EXPECT_EQ(id.CodePage(), 0);
  uint16_t flags = 1;
  uint16_t custom = 1;
  // The flags are preset to 1 so that the test shows IsFinalized overwrites both outputs with 0
  // when the block is finalized.
  EXPECT_TRUE(id.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(custom, 0);
}

TEST(IdBlockTest, ReadsLittleEndian) {
  std::stringbuf buffer(
      IdBytes(false, "MDF     ", "4.11    ", "CE", 411, 0, 0, 0) + "rest",
      kInOut);
  // The read always starts at offset 0, whatever the stream's current position is, and it leaves
  // the stream at 64, just before the trailing "rest" bytes.
  SeekTo(buffer, 30);  // the block always starts at 0
  IdBlock id;
  EXPECT_EQ(id.Read(buffer), 64u);
  EXPECT_EQ(id.FilePosition(), 0);
  EXPECT_EQ(id.FileIdentifier(), "MDF");
  EXPECT_EQ(id.FormatIdentifier(), "4.11");
  EXPECT_EQ(id.ProgramIdentifier(), "CE");
  EXPECT_EQ(id.Version(), 411);
  EXPECT_FALSE(id.IsBigEndian());
  EXPECT_EQ(StreamPosition(buffer), 64);
}

// With the byte-order field set to 1, the code page 1252 and the flags 0x0102 must be decoded high
// byte first. The "UnFinMF " identifier makes the block unfinalized, so IsFinalized hands back the
// stored flags.
TEST(IdBlockTest, ReadsBigEndianUnfinishedFile) {
  std::stringbuf buffer(
      IdBytes(true, "UnFinMF ", "3.30", "Logger", 330, 1252, 0x05, 0x0102),
      kInOut);
  IdBlock id;
  id.Read(buffer);
  EXPECT_TRUE(id.IsBigEndian());
  EXPECT_EQ(id.FileIdentifier(), "UnFinMF");
  EXPECT_EQ(id.Version(), 330);
  EXPECT_EQ(id.CodePage(), 1252);
  uint16_t flags = 0;
  uint16_t custom = 0;
  EXPECT_FALSE(id.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0x05);
  EXPECT_EQ(custom, 0x0102);
}

TEST(IdBlockTest, ShortStreamFails) {
  // Only 40 of the 64 bytes are present, so the read fails with an exception rather than returning
  // a short length.
  std::stringbuf buffer(
      IdBytes(false, "MDF", "4.20", "x", 420, 0, 0, 0).substr(0, 40), kInOut);
  IdBlock id;
  EXPECT_THROW(id.Read(buffer), std::ios_base::failure);
}

TEST(IdBlockTest, WritesOnce) {
  std::stringbuf buffer(kInOut);
  IdBlock id;
  id.ProgramIdentifier("LongProgramName");
  EXPECT_EQ(id.Write(buffer), 64u);
  EXPECT_EQ(id.FilePosition(), 0);
  // The program name is cut to its first 8 characters, "LongProg".
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(IdBytes(false, "MDF     ", "4.20",
                                                   "LongProg", 420, 0, 0, 0)));
  const std::string first = buffer.str();
  // Once the block has a file position, a second Write returns 64 but leaves the buffer unchanged.
  EXPECT_EQ(id.Write(buffer), 64u);
  EXPECT_EQ(buffer.str(), first);

  std::stringbuf mdf3(kInOut);
  IdBlock id3;
  id3.SetMdf3Defaults();
  id3.Write(mdf3);
  EXPECT_EQ(ToBytes(mdf3.str()),
            ToBytes(IdBytes(false, "MDF     ", "3.30", "MdfWrite", 330, 65001,
                            0, 0)));
}

TEST(IdBlockTest, BlockReadFromTheFileIsNotWrittenAgain) {
  const std::string bytes = IdBytes(false, "MDF", "4.20", "x", 420, 0, 0, 0);
  std::stringbuf buffer(bytes, kInOut);
  IdBlock id;
  id.Read(buffer);
  id.ProgramIdentifier("changed");
  // A block that was read already has a file position, so the changed program name never reaches
  // the stream.
  EXPECT_EQ(id.Write(buffer), 64u);
  EXPECT_EQ(buffer.str(), bytes);
}

TEST(IdBlockTest, SetMinorVersion) {
  struct Case {
    std::string format;
    int minor;
    std::string text;
    uint16_t version;
  };
  // The major digit comes from the format that was read, and the minor part fills the two digits
  // after the point. For example, 11 gives "4.11"/411, 5 gives "4.50", 105 gives "4.05", 123 gives
  // "4.23", and -3 gives "4.00".
  const Case cases[] = {
      {"4.20", 2, "4.20", 420},   {"4.20", 11, "4.11", 411},
      {"4.20", 0, "4.00", 400},   {"4.20", -3, "4.00", 400},
      {"4.20", 5, "4.50", 450},   {"4.20", 123, "4.23", 423},
      {"4.20", 105, "4.05", 405}, {"3.00", 3, "3.30", 330},
  };
  for (const auto& test : cases) {
    IdBlock id;
    // Read replaces the MDF3 defaults, so the major digit follows the format in the bytes ("3.00"
    // gives 3.30).
    id.SetMdf3Defaults();
    std::stringbuf buffer(IdBytes(false, "MDF", test.format, "x", 0, 0, 0, 0),
                          kInOut);
    id.Read(buffer);
    id.SetMinorVersion(test.minor);
    EXPECT_EQ(id.FormatIdentifier(), test.text) << test.minor;
    EXPECT_EQ(id.Version(), test.version) << test.minor;
  }
  std::stringbuf empty_format(IdBytes(false, "MDF", "", "x", 0, 0, 0, 0),
                              kInOut);
  IdBlock id;
  id.Read(empty_format);
  // With an empty format the major digit becomes 4.
  id.SetMinorVersion(11);
  EXPECT_EQ(id.FormatIdentifier(), "4.11");
  EXPECT_EQ(id.Version(), 411);

  std::stringbuf bad_format(IdBytes(false, "MDF", "x.20", "x", 0, 0, 0, 0),
                            kInOut);
  id.Read(bad_format);
  // A format whose major part is not a digit makes SetMinorVersion throw.
  EXPECT_THROW(id.SetMinorVersion(2), std::invalid_argument);
}

TEST(IdBlockTest, SetFinalizedRewritesIdentifierAndFlagsOnly) {
  const std::string bytes =
      IdBytes(false, "MDF     ", "4.20", "Program", 420, 0, 0, 0) + "data";
  std::stringbuf buffer(bytes, kInOut);
  IdBlock id;
  id.Read(buffer);
  // Only bytes 0–7 (identifier) and 60–63 (flags, little-endian) are rewritten; the trailing
  // "data" stays as it was.
  id.SetFinalized(false, buffer, 0x05, 0);
  std::string expected = bytes;
  expected.replace(0, 8, "UnFinMF ");
  expected.replace(60, 4, std::string("\x05\0\0\0", 4));
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected));
  uint16_t flags = 0;
  uint16_t custom = 1;
  EXPECT_FALSE(id.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0x05);
  EXPECT_EQ(custom, 0);

  // Finalizing restores "MDF     " and zero flags, whatever flag values are passed in, so the file
  // matches its original bytes.
  id.SetFinalized(true, buffer, 0x05, 0x07);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(bytes));
  EXPECT_TRUE(id.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0);

  // A block not yet in the file changes in memory only.
  std::stringbuf untouched(std::string("abc"), kInOut);
  IdBlock fresh;
  fresh.SetFinalized(false, untouched, 1, 2);
  EXPECT_EQ(untouched.str(), "abc");
  EXPECT_EQ(fresh.FileIdentifier(), "UnFinMF");
}

std::vector<std::string> Labels(const std::vector<PropertyRow>& rows) {
  std::vector<std::string> labels;
  for (const auto& row : rows) {
    labels.push_back(row.label);
  }
  return labels;
}

// Built with flags 0x03, the last row "Update SR Count" reads "True".
TEST(IdBlockTest, Properties) {
  std::stringbuf buffer(
      IdBytes(false, "UnFinMF", "4.11", "CE", 411, 0, 0x03, 0), kInOut);
  IdBlock id;
  id.Read(buffer);
  std::vector<PropertyRow> rows;
  id.ListProperties(rows);
  const std::vector<std::string> expected = {
      "Header",         "Address", "Type",           "Length",
      "Links",          "",        "Information",    "File ID",
      "Version",        "Program", "Version Number", "Update CG count",
      "Update SR Count"};
  EXPECT_EQ(Labels(rows), expected);
  EXPECT_EQ(rows.back().value, "True");

  IdBlock mdf3;
  mdf3.SetMdf3Defaults();
  rows.clear();
  mdf3.ListProperties(rows);
  const auto labels = Labels(rows);
  // An MDF3 block lists 14 rows, because Byte Order, Floating-Point Format and Code Page sit
  // between Program and Version Number.
  ASSERT_EQ(labels.size(), 14u);
  EXPECT_EQ(labels[13], "Version Number");
  EXPECT_EQ(labels[10], "Byte Order");
  EXPECT_EQ(rows[10].value, "Little Endian");
  EXPECT_EQ(rows[10].description, "Intel byte order");
  EXPECT_EQ(labels[11], "Floating-Point Format");
  EXPECT_EQ(labels[12], "Code Page");
  EXPECT_EQ(rows[12].value, "65001");
}

}  // namespace
}  // namespace mdf::detail

// MDF 4 attachment blocks: reading external, embedded and compressed
// attachments laid out byte by byte, exporting their content (with size and
// checksum checks), writing once from a file on disk, and the property rows.
#include "mdf4/at4block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf/cryptoutil.h"
#include "mdf/mdflogstream.h"
#include "mdf/zlibutil.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace fs = std::filesystem;

namespace mdf::detail {
namespace {

// MD5 of "abc".
const std::vector<uint8_t> kAbcMd5 = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2,
                                      0x4F, 0xB0, 0xD6, 0x96, 0x3F, 0x7D,
                                      0x28, 0xE1, 0x7F, 0x72};
// The hex form is the upper-case spelling of the 16 bytes in kAbcMd5, as Md5() returns it.
const char* const kAbcMd5Hex = "900150983CD24FB0D6963F7D28E17F72";

// A failed deflate is recorded as a test failure, but the output is still returned. Tests compare
// these bytes with what Write embeds, so both must deflate to identical streams.
std::vector<uint8_t> Deflated(const std::string& text) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(DeflateBuffer(ToBytes(text), out));
  return out;
}

/// The fields of an "##AT" block placed at 64.
struct AtLayout {
  // There are four links by default: next, file name, mime type, comment. Tests replace them with
  // real positions or with none.
  std::vector<int64_t> links = std::vector<int64_t>(4, 0);
  uint16_t flags = 0;
  uint16_t creator = 0;
  std::vector<uint8_t> md5 = std::vector<uint8_t>(16, 0);
  uint64_t original_size = 0;
  std::vector<uint8_t> data;
  // The -1 values mean "derive": the embedded size from the data, and the length from the links
  // and data. Setting them explicitly lets a test write a block whose fields disagree.
  int64_t embedded_size = -1;  // else the data's size
  int64_t length = -1;         // else 24 + 8 x links + 40 + data
};

// AtImage writes 64 zero bytes before the block, so it always starts at 64, where ReadAt is
// pointed. With four links and no data the length is 24 + 32 + 40 = 96. The 40 bytes are flags 2,
// creator 2, reserved 4, checksum 16, original size 8 and embedded size 8.
BlockBuilder AtImage(const AtLayout& at) {
  BlockBuilder bytes;
  const uint64_t length = at.length >= 0
                              ? static_cast<uint64_t>(at.length)
                              : 24 + 8 * at.links.size() + 40 + at.data.size();
  bytes.Zeros(64)
      .Header4("##AT", length, at.links)
      .U16(at.flags)
      .U16(at.creator);
  // These four zero bytes sit between the creator index and the checksum. Without them every later
  // field would move 4 bytes.
  bytes.Zeros(4);
  for (const uint8_t byte : at.md5) {
    bytes.U8(byte);
  }
  bytes.U64(at.original_size)
      .U64(at.embedded_size >= 0 ? static_cast<uint64_t>(at.embedded_size)
                                 : at.data.size());
  for (const uint8_t byte : at.data) {
    bytes.U8(byte);
  }
  return bytes;
}

// Read throws on a damaged or foreign block, so tests that expect failure call ReadAt inside
// ErrorOf.
std::unique_ptr<At4Block> ReadAt(std::streambuf& buffer, int64_t position) {
  SeekTo(buffer, position);
  auto block = std::make_unique<At4Block>();
  block->Read(buffer);
  return block;
}

// ErrorOf returns the message of a std::exception, or "ok" when the action returns normally. Other
// exception types pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

/// A folder of its own below the temporary folder, removed afterwards.
class At4BlockFiles : public ::testing::Test {
 protected:
  // The folder name joins the process id with the test name, so concurrent runs and separate tests
  // never share files. remove_all first clears what an earlier, interrupted run left.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("at4block_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The hook records each log line as "function: text". Tests can then compare the whole log,
    // e.g. one "Write: Attachment File doesn't exist..." line.
    SetLogHook1([this](const MdfLocation& location, MdfLogSeverity,
                       const std::string& text) {
      log_.push_back(location.function + ": " + text);
    });
  }
  void TearDown() override {
    // The hook is cleared before the fixture goes away, so the lambda holding this is not called
    // afterwards.
    SetLogHook1({});
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  std::string MakeFile(const std::string& name, const std::string& content) {
    const std::string path = Path(name);
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  fs::path dir_;
  std::vector<std::string> log_;
};

TEST(At4BlockTest, NewBlockDefaultsAndFlagSetters) {
  At4Block block;
  IAttachment& view = block;
  EXPECT_EQ(view.BlockType(), "AT");
  EXPECT_EQ(view.FilePosition(), 0);
  // A new block reports version 420 before anything is read or written.
  EXPECT_EQ(block.Version(), 420);
  EXPECT_FALSE(view.IsEmbedded());
  EXPECT_FALSE(view.Md5().has_value());
  EXPECT_EQ(view.MetaData(), nullptr);

  // Each setter touches its own bit only; other bits stay as they are.
  view.SetCompressed(true);
  EXPECT_TRUE(view.IsCompressed());
  EXPECT_FALSE(view.IsEmbedded());
  view.SetEmbedded(true);
  view.SetCompressed(false);
  // SetEmbedded(true) followed by SetCompressed(false) leaves only the embedded bit, proving the
  // second call cleared just its own bit.
  EXPECT_EQ(block.Flags(), AtFlag::Embedded);
  view.SetEmbedded(false);
  EXPECT_EQ(block.Flags(), 0);
}

TEST(At4BlockTest, ReadsEveryKindOfAttachment) {
  const std::vector<uint8_t> zipped = Deflated("abc");
  struct Case {
    const char* name;
    uint16_t flags;
    std::vector<uint8_t> data;
    uint64_t original_size;
  };
  const Case cases[] = {
      {"external", AtFlag::Md5Valid, {}, 3},
      {"embedded", AtFlag::Embedded | AtFlag::Md5Valid, ToBytes("abc"), 3},
      {"embedded and compressed",
       AtFlag::Embedded | AtFlag::Compressed | AtFlag::Md5Valid, zipped, 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    AtLayout at;
    // 96 is the header, four links and the 40 fixed bytes; embedded data follows them.
    const uint64_t length = 96 + test.data.size();
    // name_tx is the block's end rounded up to a multiple of 8. For embedded "abc", 64 + 99 = 163
    // rounds to 168; with no data, 160 stays 160.
    const int64_t name_tx = (64 + static_cast<int64_t>(length) + 7) / 8 * 8;
    // The file name, mime type and comment blocks follow the attachment 48 bytes apart; next is 0.
    at.links = {0, name_tx, name_tx + 48, name_tx + 96};
    at.flags = test.flags;
    at.creator = 513;
    at.md5 = kAbcMd5;
    at.original_size = test.original_size;
    at.data = test.data;
    BlockBuilder bytes = AtImage(at);
    // The stored name has a space on each side, and FileName returns it trimmed to "data/abc.txt".
    bytes.PadTo(static_cast<size_t>(name_tx))
        .TextBlock("##TX", " data/abc.txt ")
        .PadTo(static_cast<size_t>(name_tx + 48))
        .TextBlock("##TX", "text/plain")
        .PadTo(static_cast<size_t>(name_tx + 96))
        .TextBlock("##MD", "<ATcomment><TX>three letters</TX></ATcomment>");

    std::stringbuf buffer(bytes.Str(), kInOut);
    const auto block = ReadAt(buffer, 64);
    const IAttachment& view = *block;
    EXPECT_EQ(view.FilePosition(), 64);
    EXPECT_EQ(block->BlockLength(), length);
    EXPECT_EQ(block->Flags(), test.flags);
    EXPECT_EQ(view.CreatorIndex(), 513);
    // Md5() is set because every case carries the Md5Valid flag.
    EXPECT_EQ(view.Md5(), kAbcMd5Hex);
    EXPECT_EQ(block->OriginalSize(), 3u);
    EXPECT_EQ(block->EmbeddedSize(), test.data.size());
    // The data start right after the 96 fixed bytes, whether or not there are any.
    EXPECT_EQ(block->DataPosition(), 64 + 96);
    EXPECT_EQ(view.FileName(), "data/abc.txt");
    EXPECT_EQ(view.FileType(), "text/plain");
    // Comment returns the TX element's text from inside the MD block's XML.
    EXPECT_EQ(block->Comment(), "three letters");
    ASSERT_NE(view.MetaData(), nullptr);

    // Only the embedded cases have data inside the buffer to export.
    if (view.IsEmbedded()) {
      std::stringbuf out;
      block->ExportToBuffer(buffer, out);
      EXPECT_EQ(out.str(), "abc");
    }
  }
}

TEST(At4BlockTest, NoLinksAndUnsetChecksum) {
  // A block without the MD5 flag reads its 16 bytes but offers no checksum.
  AtLayout at;
  // The header has no links, so the fixed fields begin at 64 + 24 and the data at 64 + 24 + 40 =
  // 128.
  at.links = {};
  at.flags = AtFlag::Embedded;
  at.md5 = kAbcMd5;
  at.original_size = 2;
  at.data = ToBytes("hi");
  std::stringbuf buffer(AtImage(at).Str(), kInOut);
  const auto block = ReadAt(buffer, 64);
  EXPECT_FALSE(block->Md5().has_value());
  // The 16 checksum bytes are still read and kept, even though Md5() withholds them without the
  // flag.
  EXPECT_EQ(block->Md5Bytes(), kAbcMd5);
  EXPECT_EQ(block->DataPosition(), 64 + 24 + 40);
  EXPECT_EQ(block->FileName(), "");
  std::stringbuf out;
  block->ExportToBuffer(buffer, out);
  EXPECT_EQ(out.str(), "hi");
}

TEST(At4BlockTest, DamagedBlocksFail) {
  const std::vector<uint8_t> zipped = Deflated("abcdef");
  std::vector<uint8_t> cut_stream = zipped;
  // A zlib stream ends with a 4-byte Adler-32 trailer, so this cut removes exactly that trailer.
  cut_stream.resize(cut_stream.size() - 4);  // the stream does not end
  std::vector<uint8_t> bad_stream = zipped;
  bad_stream[0] = 0x00;  // not a zlib header

  struct Case {
    const char* name;
    AtLayout at;
    std::string error;  // of Read, else of ExportToBuffer
    bool read_fails;
  };
  const auto layout = [](uint16_t flags, std::vector<uint8_t> data,
                         uint64_t original, int64_t embedded = -1,
                         int64_t length = -1) {
    AtLayout at;
    at.flags = flags;
    at.data = std::move(data);
    at.original_size = original;
    at.embedded_size = embedded;
    at.length = length;
    return at;
  };
  const uint16_t zip = AtFlag::Embedded | AtFlag::Compressed;
  // The first four cases fail in Read; the rest read fine and fail only in ExportToBuffer.
  const Case cases[] = {
      {"embedded size beyond the block",
       layout(AtFlag::Embedded, ToBytes("abc"), 3, 1'000'000'000'000),
       "Embedded data exceed the attachment block", true},
      {"embedded size one past the block",
       layout(AtFlag::Embedded, ToBytes("abc"), 3, 4),
       "Embedded data exceed the attachment block", true},
      {"block and embedded size past the end of the file",
       layout(AtFlag::Embedded | AtFlag::Compressed, ToBytes("abc"), 3,
              1'000'000'000'000, 96 + 1'000'000'000'000),
       "Block length exceeds the end of the file", true},
      {"fields cut by the block length", layout(0, {}, 0, 0, 90),
       "Block too short", true},
      {"inflates to more than the original size", layout(zip, zipped, 5),
       "Failed to copy correct number of bytes", false},
      {"inflates to less than the original size", layout(zip, zipped, 7),
       "Failed to copy correct number of bytes", false},
      {"zlib stream cut short", layout(zip, cut_stream, 6),
       "Failed to copy correct number of bytes", false},
      {"not a zlib stream", layout(zip, bad_stream, 6),
       "Failed to copy correct number of bytes", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    BlockBuilder bytes = AtImage(test.at);
    // Zero bytes follow the block. A read that ignored the block length would consume them without
    // hitting the end of the stream, so only the length checks can catch the overrun.
    bytes.Zeros(64);  // bytes behind the block that are not its own
    std::stringbuf buffer(bytes.Str(), kInOut);
    std::unique_ptr<At4Block> block;
    const std::string read_error = ErrorOf([&] { block = ReadAt(buffer, 64); });
    if (test.read_fails) {
      EXPECT_NE(read_error.find(test.error), std::string::npos) << read_error;
      continue;
    }
    ASSERT_EQ(read_error, "ok");
    std::stringbuf out;
    const std::string error =
        ErrorOf([&] { block->ExportToBuffer(buffer, out); });
    EXPECT_NE(error.find(test.error), std::string::npos) << error;
    // Even a failed export must not write more than the original size.
    EXPECT_LE(out.str().size(), test.at.original_size);
  }

  // Another block's id is refused.
  BlockBuilder other;
  // A TX header where an AT block is expected.
  other.Zeros(64).Header4("##TX", 96, {0, 0, 0, 0}).Zeros(40);
  std::stringbuf buffer(other.Str(), kInOut);
  EXPECT_NE(ErrorOf([&] { ReadAt(buffer, 64); }).find("Unexpected block type"),
            std::string::npos);
}

TEST(At4BlockTest, ExportNeedsADataPosition) {
  // A default block has no data position, so both exports stop with the same message before
  // touching either buffer.
  const At4Block block;
  std::stringbuf input("");
  std::stringbuf out;
  EXPECT_EQ(ErrorOf([&] { block.ExportToBuffer(input, out); }),
            "File is not opened or data position not read");
  EXPECT_EQ(ErrorOf([&] { block.ExportToFile(input, "unused"); }),
            "File is not opened or data position not read");
}

TEST_F(At4BlockFiles, WriteThenReadGivesTheSameContent) {
  const std::string content = std::string(5000, 'x') + "abc\n\0tail";
  const std::string source = MakeFile("source.bin", content);
  std::vector<uint8_t> md5;
  // Write must store the checksum of the source file exactly as computed here.
  ASSERT_TRUE(CreateMd5FileChecksum(source, md5));

  struct Case {
    const char* name;
    bool embedded;
    bool compressed;
  };
  const Case cases[] = {
      {"external", false, false},
      {"embedded", true, false},
      {"embedded and compressed", true, true},
      {"compressed flag only: external", false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    At4Block block;
    block.SetFileName(source);
    block.SetFileType("application/octet-stream");
    block.SetCreatorIndex(7);
    block.SetEmbedded(test.embedded);
    block.SetCompressed(test.compressed);
    block.CreateMetaData();

    // 64 zero bytes come first, so the block lands at a nonzero position. FilePosition > 0 then
    // shows Write placed it.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    const size_t bytes = block.Write(buffer);
    ASSERT_GT(block.FilePosition(), 0);
    EXPECT_EQ(bytes, block.BlockLength());
    // 96 bytes for the header, four links and fixed fields, plus the embedded data.
    EXPECT_EQ(block.BlockLength(), 96 + block.EmbeddedSize());
    EXPECT_EQ(block.DataPosition(), block.FilePosition() + 96);
    EXPECT_EQ(block.OriginalSize(), content.size());
    EXPECT_EQ(block.Md5Bytes(), md5);
    if (!test.embedded) {
      EXPECT_EQ(block.EmbeddedSize(), 0u);
    } else if (!test.compressed) {
      EXPECT_EQ(block.EmbeddedSize(), content.size());
    } else {
      EXPECT_LT(block.EmbeddedSize(), content.size());
    }
    // The block as laid out on file, behind its texts and comment.
    std::vector<uint8_t> data;
    if (test.embedded) {
      // The expected compressed data come from the same DeflateBuffer, so Write's stream must
      // match it byte for byte.
      data = test.compressed ? Deflated(content) : ToBytes(content);
    }
    AtLayout at;
    at.links = block.Links();
    at.flags = static_cast<uint16_t>(block.Flags());
    at.creator = 7;
    at.md5 = md5;
    at.original_size = content.size();
    at.data = data;
    // AtImage's 64 leading zeros are dropped, and the rest must equal everything from the block's
    // position to the end. So the block is the last thing Write puts in the buffer, after its
    // texts and comment, whose links are nonzero below.
    const std::string expected = AtImage(at).Str().substr(64);
    EXPECT_EQ(buffer.str().substr(static_cast<size_t>(block.FilePosition())),
              expected);
    EXPECT_EQ(at.links[0], 0);
    EXPECT_GT(at.links[1], 0);
    EXPECT_GT(at.links[2], 0);
    EXPECT_GT(at.links[3], 0);
    // Write sets Md5Valid on its own, since it computes the checksum.
    EXPECT_EQ(block.Flags(), (test.embedded ? AtFlag::Embedded : 0) |
                                 (test.compressed ? AtFlag::Compressed : 0) |
                                 AtFlag::Md5Valid);

    // Written once: a second write changes nothing.
    const std::string image = buffer.str();
    EXPECT_EQ(block.Write(buffer), 0u);
    EXPECT_EQ(buffer.str(), image);

    // An export right after the write finds the data.
    std::stringbuf exported;
    block.ExportToBuffer(buffer, exported);
    EXPECT_EQ(exported.str(), content);

    // The block is read back from the same buffer at the position Write chose.
    const auto read = ReadAt(buffer, block.FilePosition());
    EXPECT_EQ(read->Flags(), block.Flags());
    EXPECT_EQ(read->Flags() & AtFlag::Md5Valid, AtFlag::Md5Valid);
    EXPECT_EQ(read->CreatorIndex(), 7);
    EXPECT_EQ(read->FileName(), source);
    EXPECT_EQ(read->FileType(), "application/octet-stream");
    EXPECT_EQ(read->Md5(), block.Md5());
    EXPECT_EQ(read->OriginalSize(), block.OriginalSize());
    EXPECT_EQ(read->EmbeddedSize(), block.EmbeddedSize());
    EXPECT_NE(read->MetaData(), nullptr);

    const std::string target = Path("target.bin");
    if (read->IsEmbedded()) {
      read->ExportToFile(buffer, target);
      EXPECT_EQ(Contents(target), content);
    } else {
      // The absolute name read from the file is not followed.
      EXPECT_NE(ErrorOf([&] {
                  read->ExportToFile(buffer, target);
                }).find("absolute path"),
                std::string::npos);
    }
  }
}

TEST_F(At4BlockFiles, WriteFailuresWriteNothing) {
  // The empty file is used after the loop for the embedded case.
  const std::string empty = MakeFile("empty.bin", "");
  struct Case {
    const char* name;
    std::string file;
    bool embedded;
    bool compressed;
    std::string log;
  };
  const Case cases[] = {
      {"missing external file", Path("missing.bin"), false, false,
       "Write: Attachment File doesn't exist. File: " + Path("missing.bin")},
      {"missing embedded file", Path("missing.bin"), true, false,
       "Write: Attachment File doesn't exist. File: " + Path("missing.bin")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    log_.clear();
    At4Block block;
    block.SetFileName(test.file);
    block.SetEmbedded(test.embedded);
    block.SetCompressed(test.compressed);
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    // A missing source file makes Write return 0 and leave FilePosition at 0. The 64-byte buffer
    // stays unchanged, and exactly one log line appears.
    EXPECT_EQ(block.Write(buffer), 0u);
    EXPECT_EQ(block.FilePosition(), 0);
    EXPECT_EQ(buffer.str(), std::string(64, '\0'));
    EXPECT_EQ(log_, std::vector<std::string>{test.log});
  }

  // The same empty file embedded without compression is a block of 96
  // bytes that exports as nothing.
  At4Block block;
  block.SetFileName(empty);
  block.SetEmbedded(true);
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // An empty file embedded without compression gives 96 + 0 bytes.
  EXPECT_EQ(block.Write(buffer), 96u);
  EXPECT_EQ(block.BlockLength(), 96u);
  std::stringbuf out;
  block.ExportToBuffer(buffer, out);
  EXPECT_EQ(out.str(), "");
}

TEST_F(At4BlockFiles, ExportChecksTheChecksum) {
  const std::string source = MakeFile("abc.txt", "abc");
  // Embedded "abd" claiming the checksum of "abc".
  AtLayout at;
  // The checksum claims "abc" while the embedded data are "abd".
  at.flags = AtFlag::Embedded | AtFlag::Md5Valid;
  at.md5 = kAbcMd5;
  at.original_size = 3;
  at.data = ToBytes("abd");
  std::stringbuf buffer(AtImage(at).Str(), kInOut);
  auto block = ReadAt(buffer, 64);
  const std::string target = Path("out.txt");
  EXPECT_EQ(ErrorOf([&] { block->ExportToFile(buffer, target); }),
            "Mismatching MD5 checksums");
  EXPECT_EQ(Contents(target), "abd");  // the file stays as written

  // An external attachment exported to its own path copies nothing, but its
  // checksum is still compared. Its name is taken in the MDF file's folder.
  const std::string folder = dir_.string();
  // As an external attachment named "abc.txt" in folder dir_, it resolves to source, which is also
  // the export target, so nothing is copied.
  block->SetEmbedded(false);
  block->SetFileName("abc.txt");
  EXPECT_EQ(ErrorOf([&] { block->ExportToFile(buffer, source, folder); }),
            "ok");
  // Changing the file to "abX" makes the same call fail on the checksum.
  std::ofstream(source, std::ios::binary) << "abX";
  EXPECT_EQ(ErrorOf([&] { block->ExportToFile(buffer, source, folder); }),
            "Mismatching MD5 checksums");

  // An external file that is gone cannot be exported into a buffer.
  block->SetFileName("gone.txt");
  std::stringbuf out;
  EXPECT_EQ(ErrorOf([&] { block->ExportToBuffer(buffer, out, folder); }),
            "Failed to open the source file.");
}

TEST_F(At4BlockFiles, ExternalNamesStayInsideTheMdfFilesFolder) {
  // The MDF file lies in mdf/; beside that folder lies a secret file.
  fs::create_directories(dir_ / "mdf" / "sub");
  const std::string folder = Path("mdf");
  MakeFile("mdf/abc.txt", "abc");
  MakeFile("mdf/sub/abc.txt", "abc");
  const std::string secret = MakeFile("secret.txt", "abc");

  struct Case {
    std::string name;      // as stored in the attachment's TX block
    std::string expected;  // "ok" or a part of the error
  };
  const Case cases[] = {
      {"abc.txt", "ok"},
      {"sub/abc.txt", "ok"},
      {"./sub/abc.txt", "ok"},
      {secret, "absolute path"},
      {"../secret.txt", "outside the MDF file's folder"},
      {"sub/../../secret.txt", "outside the MDF file's folder"},
      {"sub/..", "outside the MDF file's folder"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    AtLayout at;
    // The file name TX sits at 160, right behind the 96-byte block with no data (64 + 96).
    at.links = {0, 160, 0, 0};
    at.flags = AtFlag::Md5Valid;
    at.md5 = kAbcMd5;
    at.original_size = 3;
    BlockBuilder bytes = AtImage(at);
    bytes.PadTo(160).TextBlock("##TX", test.name);
    std::stringbuf buffer(bytes.Str(), kInOut);
    const auto block = ReadAt(buffer, 64);
    ASSERT_EQ(block->FileName(), test.name);

    std::stringbuf out;
    const std::string to_buffer =
        ErrorOf([&] { block->ExportToBuffer(buffer, out, folder); });
    const std::string target = Path("target.txt");
    // The target is removed before each case, so the fs::exists check on a refused name cannot see
    // the file a previous case wrote.
    fs::remove(target);
    const std::string to_file =
        ErrorOf([&] { block->ExportToFile(buffer, target, folder); });
    if (test.expected == "ok") {
      EXPECT_EQ(to_buffer, "ok");
      EXPECT_EQ(out.str(), "abc");
      EXPECT_EQ(to_file, "ok");
      EXPECT_EQ(Contents(target), "abc");
    } else {
      EXPECT_NE(to_buffer.find(test.expected), std::string::npos) << to_buffer;
      EXPECT_NE(to_file.find(test.expected), std::string::npos) << to_file;
      EXPECT_EQ(out.str(), "");
      EXPECT_FALSE(fs::exists(target));
    }
  }

  // Without a folder the name is taken in the working folder: the MDF
  // file's folder is not guessed.
  AtLayout at;
  at.links = {0, 160, 0, 0};
  BlockBuilder bytes = AtImage(at);
  bytes.PadTo(160).TextBlock("##TX", "abc.txt");
  std::stringbuf buffer(bytes.Str(), kInOut);
  const auto block = ReadAt(buffer, 64);
  const fs::path previous = fs::current_path();
  // The working folder is switched so that "abc.txt" resolves to mdf/abc.txt. It is restored
  // before any check, so a failed expectation cannot leave the process in that folder.
  fs::current_path(folder);
  std::stringbuf out;
  const std::string error =
      ErrorOf([&] { block->ExportToBuffer(buffer, out); });
  fs::current_path(previous);
  EXPECT_EQ(error, "ok");
  EXPECT_EQ(out.str(), "abc");

  // A name read from a file that names nothing is refused as well.
  std::stringbuf unnamed(AtImage(AtLayout{}).Str(), kInOut);
  const auto nameless = ReadAt(unnamed, 64);
  EXPECT_EQ(ErrorOf([&] { nameless->ExportToBuffer(unnamed, out, folder); }),
            "The attachment names no external file.");
}

TEST_F(At4BlockFiles, CompressedEmbeddingOfEmptyAndIncompressibleFiles) {
  // Bytes of a fixed pseudo-random sequence do not shrink when deflated.
  std::string noise(20000, '\0');
  uint32_t state = 12345;
  for (char& c : noise) {
    // A linear congruential step. Taking its top byte gives bytes that deflate cannot shrink,
    // while the same seed gives the same 20000 bytes every run.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"incompressible", noise},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    log_.clear();
    const std::string source = MakeFile("source.bin", test.content);
    std::vector<uint8_t> md5;
    ASSERT_TRUE(CreateMd5FileChecksum(source, md5));

    At4Block block;
    block.SetFileName(source);
    block.SetEmbedded(true);
    block.SetCompressed(true);
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    ASSERT_GT(block.Write(buffer), 0u);
    // Writing must succeed without any log line, even for empty or incompressible input.
    EXPECT_EQ(log_, std::vector<std::string>{});
    EXPECT_GT(block.FilePosition(), 0);
    EXPECT_EQ(block.OriginalSize(), test.content.size());
    // The data are a zlib stream, even when that is longer than the file.
    EXPECT_GT(block.EmbeddedSize(), 0u);
    // For "x", 1/2 is 0, so only the noise case tests that the stream stays near its input size
    // rather than shrinking.
    if (test.content.size() > 1) {
      EXPECT_GT(block.EmbeddedSize(), test.content.size() / 2);
    }

    const auto read = ReadAt(buffer, block.FilePosition());
    EXPECT_EQ(read->Flags(),
              AtFlag::Embedded | AtFlag::Compressed | AtFlag::Md5Valid);
    EXPECT_EQ(read->OriginalSize(), test.content.size());
    EXPECT_EQ(read->EmbeddedSize(), block.EmbeddedSize());
    std::stringbuf out;
    read->ExportToBuffer(buffer, out);
    EXPECT_EQ(out.str(), test.content);
    const std::string target = Path("target.bin");
    read->ExportToFile(buffer, target);  // compares the checksum
    EXPECT_EQ(Contents(target), test.content);
    std::vector<uint8_t> target_md5;
    ASSERT_TRUE(CreateMd5FileChecksum(target, target_md5));
    EXPECT_EQ(target_md5, md5);
    EXPECT_EQ(read->Md5(), BytesToHex(md5));
  }
}

TEST(At4BlockTest, PropertyRows) {
  using Row = std::vector<std::string>;
  const auto rows_of = [](const At4Block& block) {
    // Each row becomes label, value, description and the numeric type, so whole tables compare as
    // strings.
    std::vector<PropertyRow> rows;
    block.ListProperties(rows);
    std::vector<Row> out;
    for (const auto& row : rows) {
      out.push_back({row.label, row.value, row.description,
                     std::to_string(static_cast<int>(row.type))});
    }
    return out;
  };

  // A read block with both texts and the flags for bits 1 and 2 only.
  AtLayout at;
  // The next link 0x200 lies beyond the buffer and the comment link is 0. The name sits at 0xC0
  // and the mime type at 0x100, both padded past the block's end at 160.
  at.links = {0x200, 0xC0, 0x100, 0};
  at.flags = AtFlag::Compressed | AtFlag::Md5Valid;
  at.creator = 3;
  at.md5 = kAbcMd5;
  at.original_size = 3;
  BlockBuilder bytes = AtImage(at);
  bytes.PadTo(0xC0).TextBlock("##TX", "dir/abc.txt");
  bytes.PadTo(0x100).TextBlock("##TX", "text/plain");
  std::stringbuf buffer(bytes.Str(), kInOut);
  const auto block = ReadAt(buffer, 64);
  // The File Name row shows the last path part as its value and the full stored name as its
  // description. The Flags row lists only the set bits.
  const std::vector<Row> expected = {
      {"Header", "", "", "2"},
      {"Address", "0x40", "", "1"},
      {"Type", "AT", "", "0"},
      {"Length", "96", "", "0"},
      {"Links", "4", "", "0"},
      {"", "", "", "3"},
      {"Links", "", "", "2"},
      {"Next AT", "0x200", "Link to next attach", "1"},
      {"File Name TX", "0xC0", "dir/abc.txt", "1"},
      {"Mime Type TX", "0x100", "text/plain", "1"},
      {"Comment MD", "0x0", "", "1"},
      {"", "", "", "3"},
      {"Information", "", "", "2"},
      {"File Name", "abc.txt", "dir/abc.txt", "0"},
      {"File Type", "text/plain", "", "0"},
      {"Flags", "Compressed,MD5", "", "0"},
      {"Creator Index", "3", "", "0"},
      {"MD5 Checksum", kAbcMd5Hex, "", "0"},
      {"Original Size [byte]", "3", "", "0"},
      {"Embedded Size [byte]", "0", "", "0"},
  };
  EXPECT_EQ(rows_of(*block), expected);

  // A new block: every link 0x0, no name or type row, no checksum row.
  At4Block fresh;
  fresh.SetFileName("x.txt");
  fresh.SetEmbedded(true);
  fresh.SetCompressed(true);
  const auto rows = rows_of(fresh);
  // Without a read name, type or checksum, three rows of the 20 above are dropped, leaving 17.
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[7], (Row{"Next AT", "0x0", "Link to next attach", "1"}));
  // The description shows the name set in memory, even though the link is still 0x0.
  EXPECT_EQ(rows[8], (Row{"File Name TX", "0x0", "x.txt", "1"}));
  EXPECT_EQ(rows[13], (Row{"Flags", "Embedded,Compressed", "", "0"}));
  EXPECT_EQ(rows[14], (Row{"Creator Index", "0", "", "0"}));
}

TEST(At4BlockTest, ChannelsReferToAttachmentBlocks) {
  namespace ci = test::channel_image;
  ci::Image image;
  AtLayout at;
  at.flags = AtFlag::Embedded;
  at.data = ToBytes("abc");
  // Only the AT block itself goes into the image; AtImage's 64 leading zeros are dropped.
  const int64_t position =
      image.Add(BlockBuilder().Raw(AtImage(at).Str().substr(64)));
  ci::CnLayout cn;
  cn.links.push_back(position);
  cn.nof_attachments = 1;
  const int64_t channel_position = image.Add(ci::CnBlock(cn));

  ci::TestHeader header;
  std::stringbuf buffer(image.Str(), kInOut);
  // The attachment block is stored in the test header, and the channel below reaches it through
  // its group's parent.
  header.blocks.push_back(ci::ReadBlockAt<At4Block>(buffer, position));
  const auto* attachment =
      dynamic_cast<const At4Block*>(header.blocks.back().get());
  Cg4Block group;
  group.SetParent(&header);
  auto channel = ci::ReadBlockAt<Cn4Block>(buffer, channel_position, &group);
  ASSERT_EQ(channel->AttachmentRefs().size(), 1u);
  // The channel's attachment reference is the same At4Block object held by the header, not one
  // read again.
  EXPECT_EQ(channel->AttachmentRefs()[0],
            static_cast<const IAttachment*>(attachment));

  // A new channel writes the position its attachment holds.
  Cn4Block written;
  written.AddAttachmentRef(attachment);
  std::stringbuf out(std::string(64, '\0'), kInOut);
  written.Write(out);
  // Write stores the attachment's FilePosition, set when it was read at 953, in the channel's link
  // 8.
  EXPECT_EQ(written.Link(8), position);
}

}  // namespace
}  // namespace mdf::detail

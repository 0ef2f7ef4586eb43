/*
 * Checks the MD5 helpers against known digests: Md5ToHexText and CreateMd5FileChecksum hash files
 * that the fixture writes to the temporary directory, and Md5Transform runs on one raw 64-byte
 * block. When a test ends, the fixture first clears the log hook and then removes every file it
 * wrote. The failure test points that hook at its own local vectors. Failures must come back as
 * false or as empty text, and each must be logged once as an error.
 */
#include "mdf/cryptoutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace {

class Md5File : public ::testing::Test {
 protected:
  // The hook is cleared first, so a hook that captured a finished test's locals by reference is
  // never called again.
  void TearDown() override {
    mdf::SetLogHook1({});
    for (const auto& path : files_) std::filesystem::remove(path);
  }

  // Binary mode keeps every byte as given, and the unnamed stream closes at the end of the
  // statement, so the file is complete before it is hashed.
  std::string Write(const std::string& name, const std::string& content) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path.string();
  }

 private:
  std::vector<std::filesystem::path> files_;
};

TEST_F(Md5File, Rfc1321Vectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // Each case gets its own file name, so no case can read another case's content.
  int index = 0;
  for (const auto& c : cases) {
    const std::string file =
        Write("corvane_md5_" + std::to_string(index++), c.message);
    EXPECT_EQ(mdf::Md5ToHexText(file), c.digest) << c.message;
  }
}

TEST_F(Md5File, DigestBytesAndChunkBoundaries) {
  // Longer than one 10,000-byte read, with a tail that is not a whole block:
  // one million 'a's has a well-known digest.
  const std::string file =
      Write("corvane_md5_million", std::string(1'000'000, 'a'));
  // A read of 10,000 bytes is 156 blocks of 64 plus 16 bytes, so each read leaves a partial block
  // that must carry over into the next.
  EXPECT_EQ(mdf::Md5ToHexText(file), "7707D6AE4E027C70EEA2A935C2296F21");

  // Starting from 20 bytes of 0xAA shows that the checksum replaces the whole vector with exactly
  // the 16 digest bytes.
  std::vector<std::uint8_t> md5(20, 0xAA);
  ASSERT_TRUE(mdf::CreateMd5FileChecksum(Write("corvane_md5_abc", "abc"), md5));
  EXPECT_EQ(md5, (std::vector<std::uint8_t>{0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2,
                                            0x4F, 0xB0, 0xD6, 0x96, 0x3F, 0x7D,
                                            0x28, 0xE1, 0x7F, 0x72}));
}

TEST_F(Md5File, FailuresAreLoggedAndReported) {
  std::vector<std::string> messages;
  std::vector<std::string> functions;
  mdf::SetLogHook1([&](const MdfLocation& location,
                       mdf::MdfLogSeverity severity, const std::string& text) {
    EXPECT_EQ(severity, mdf::MdfLogSeverity::kError);
    messages.push_back(text);
    functions.push_back(location.function);
  });
  const std::string missing =
      (std::filesystem::temp_directory_path() / "corvane_md5_missing").string();
  std::vector<std::uint8_t> md5;
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(missing, md5));
  // Even on failure, the output is resized to 16 zero bytes rather than left empty.
  EXPECT_EQ(md5, std::vector<std::uint8_t>(16, 0));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Failed to create MD5 file checksum. File: " +
                             missing + ". Error: The file doesn't exist");
  EXPECT_EQ(functions[0], "CreateMd5FileChecksum");
  EXPECT_EQ(mdf::Md5ToHexText(missing), "");

  // A folder opens but cannot be read: a failure, not the empty digest.
  messages.clear();
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(
      std::filesystem::temp_directory_path().string(), md5));
  EXPECT_EQ(messages.size(), 1u);
}

TEST(Md5Transform, OneBlockOfPaddedEmptyMessage) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe,
                                        0x10325476};
  std::uint8_t block[64] = {0x80};
  // The last argument is the count of 64-byte blocks, and the 0x80 byte followed by 63 zeros is
  // the padding of a message of length zero.
  mdf::Md5Transform(state, block, 1);
  // The state words of d41d8cd98f00b204e9800998ecf8427e, little-endian.
  EXPECT_EQ(state[0], 0xd98c1dd4U);
  EXPECT_EQ(state[1], 0x04b2008fU);
  EXPECT_EQ(state[2], 0x980980e9U);
  EXPECT_EQ(state[3], 0x7e42f8ecU);
  mdf::Md5Transform(state, block, 0);  // no blocks: unchanged
  EXPECT_EQ(state[0], 0xd98c1dd4U);
}

}  // namespace

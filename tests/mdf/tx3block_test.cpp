// MDF 3 text ("TX") and program ("PR") blocks: reading the text field in both
// byte orders, damaged and hostile blocks, writing with the 16-bit size word
// and the stream's result checked.
#include "mdf3/tx3block.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "block_builder.h"
#include "mdf3/pr3block.h"
#include "mdf3_short_write.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ShortWriteBuffer;

namespace mdf::detail {
namespace {

constexpr size_t kPrefix = 8;  // bytes before the block in each image

std::string Prefix() { return std::string(kPrefix, 'p'); }

// Reads a TX or PR block at kPrefix; gives its text and the bytes read.
std::string ReadText(const std::string& id, std::stringbuf& buffer, bool big,
                     size_t& bytes) {
  SeekTo(buffer, kPrefix);
  if (id == "TX") {
    Tx3Block tx;
    tx.ByteOrder(big ? 1 : 0);
    bytes = tx.Read(buffer);
    EXPECT_EQ(tx.FilePosition(), static_cast<int64_t>(kPrefix));
    EXPECT_EQ(tx.BlockType(), "TX");
    return tx.Text();
  }
  Pr3Block pr;
  pr.ByteOrder(big ? 1 : 0);
  bytes = pr.Read(buffer);
  EXPECT_EQ(pr.FilePosition(), static_cast<int64_t>(kPrefix));
  EXPECT_EQ(pr.BlockType(), "PR");
  return pr.Data();
}

TEST(Tx3BlockTest, ReadsTheTextFieldInBothByteOrders) {
  struct Case {
    const char* name;
    uint16_t size;
    std::string field;
    std::string expected;
    size_t bytes;
  };
  const Case cases[] = {
      {"plain", 10, std::string("hello\0", 6), "hello", 10},
      // Only the characters before the first NUL count; the whole block is
      // passed over all the same.
      {"inner NUL", 16, std::string("ab\0garbage\0\0", 12), "ab", 16},
      {"surrounding blanks", 14, std::string(" \t x y\r\n\0\0", 10), "x y", 14},
      {"field without NUL", 7, "abc", "abc", 7},
      {"empty field", 4, "", "", 4},
      // A size word below the header's own 4 bytes holds no text.
      {"size 3", 3, "", "", 4},
      {"size 0", 0, "", "", 4},
  };
  for (const std::string id : {"TX", "PR"}) {
    for (const bool big : {false, true}) {
      for (const auto& test : cases) {
        const std::string image = BlockBuilder(big)
                                      .Raw(Prefix())
                                      .Header3(id, test.size, {})
                                      .Raw(test.field)
                                      .Raw("NEXT")
                                      .Str();
        std::stringbuf buffer(image, kInOut);
        size_t bytes = 0;
        EXPECT_EQ(ReadText(id, buffer, big, bytes), test.expected)
            << id << " " << test.name << " big " << big;
        EXPECT_EQ(bytes, test.bytes) << id << " " << test.name;
        EXPECT_EQ(StreamPosition(buffer),
                  static_cast<int64_t>(kPrefix + test.bytes))
            << id << " " << test.name;
      }
    }
  }
}

TEST(Tx3BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    std::string image;
  };
  const Case cases[] = {
      {"size past the end of the file",
       BlockBuilder().Raw(Prefix()).Header3("TX", 100, {}).Raw("abc").Str()},
      {"largest size word in a short file",
       BlockBuilder().Raw(Prefix()).Header3("TX", 0xFFFF, {}).Raw("x").Str()},
      {"cut inside the size word",
       BlockBuilder().Raw(Prefix()).Raw("TX").U8(9).Str()},
      {"another block type",
       BlockBuilder().Raw(Prefix()).Header3("CN", 8, {}).Raw("abcd").Str()},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(test.image, kInOut);
    SeekTo(buffer, kPrefix);
    Tx3Block tx;
    EXPECT_THROW(tx.Read(buffer), std::ios_base::failure) << test.name;
  }
  // An MDF 4 block where an MDF 3 one is expected.
  std::stringbuf buffer(
      BlockBuilder().Raw(Prefix()).TextBlock("##TX", "text").Str(), kInOut);
  SeekTo(buffer, kPrefix);
  Pr3Block pr;
  try {
    pr.Read(buffer);
    ADD_FAILURE() << "an MDF 4 header was read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "MDF 4 header detected. This is not an MDF 3 file.");
  }
}

TEST(Tx3BlockTest, WritesTheBlockAndReadsItBack) {
  struct Case {
    const char* id;
    std::string content;
    std::string stored;  // the bytes after the header
    std::string read_back;
  };
  const Case cases[] = {
      {"TX", "", std::string(1, '\0'), ""},
      // Blanks are written as they are and trimmed when read.
      {"TX", "  a b\n", std::string("  a b\n\0", 7), "a b"},
      // Program data is written exactly, without a terminator.
      {"PR", "abc", "abc", "abc"},
      {"PR", std::string(" x\0y ", 5), std::string(" x\0y ", 5), "x"},
      {"PR", "", "", ""},
  };
  for (const bool big : {false, true}) {
    for (const auto& test : cases) {
      std::stringbuf buffer(Prefix(), kInOut);
      std::unique_ptr<MdfBlock> block;
      if (std::string(test.id) == "TX") {
        block = std::make_unique<Tx3Block>(test.content);
      } else {
        block = std::make_unique<Pr3Block>(test.content);
      }
      block->ByteOrder(big ? 1 : 0);
      const size_t size = 4 + test.stored.size();
      EXPECT_EQ(block->Write(buffer), size) << test.id << test.content;
      EXPECT_EQ(block->FilePosition(), static_cast<int64_t>(kPrefix));
      EXPECT_EQ(block->BlockSize(), size);
      const std::string expected =
          BlockBuilder(big)
              .Raw(Prefix())
              .Header3(test.id, static_cast<uint16_t>(size), {})
              .Raw(test.stored)
              .Str();
      EXPECT_EQ(buffer.str(), expected) << test.id << " big " << big;

      size_t bytes = 0;
      EXPECT_EQ(ReadText(test.id, buffer, big, bytes), test.read_back);
      EXPECT_EQ(bytes, size);

      // Every write appends a further copy.
      EXPECT_EQ(block->Write(buffer), size);
      EXPECT_EQ(block->FilePosition(), static_cast<int64_t>(kPrefix + size));
      EXPECT_EQ(buffer.str(), expected + expected.substr(kPrefix));
    }
  }
}

TEST(Tx3BlockTest, ContentBeyondTheSizeWordIsRefusedBeforeWriting) {
  struct Case {
    const char* id;
    size_t length;
    bool fits;
  };
  const Case cases[] = {
      {"TX", 65'530, true}, {"TX", 65'531, false}, {"TX", 70'000, false},
      {"PR", 65'531, true}, {"PR", 65'532, false}, {"PR", 70'000, false},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(Prefix(), kInOut);
    const std::string content(test.length, 'x');
    std::unique_ptr<MdfBlock> block;
    if (std::string(test.id) == "TX") {
      block = std::make_unique<Tx3Block>(content);
    } else {
      block = std::make_unique<Pr3Block>(content);
    }
    if (test.fits) {
      EXPECT_EQ(block->Write(buffer), 65'535u) << test.id << test.length;
      EXPECT_EQ(block->BlockSize(), 65'535u);
      EXPECT_EQ(buffer.str().size(), kPrefix + 65'535);
      continue;
    }
    try {
      block->Write(buffer);
      ADD_FAILURE() << test.id << " " << test.length << " was written";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(test.id), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(test.length)), std::string::npos)
          << text;
    }
    EXPECT_EQ(buffer.str(), Prefix()) << test.id << test.length;
    EXPECT_EQ(block->FilePosition(), 0);
  }
}

TEST(Tx3BlockTest, AShortWriteRaises) {
  // The stream takes the prefix, then only `limit` more bytes: the header,
  // the text and (for TX) the terminator are each cut once.
  for (const size_t limit : {0, 3, 4, 6, 8, 9}) {
    ShortWriteBuffer tx_buffer(Prefix(), limit);
    Tx3Block tx("hello");
    EXPECT_THROW(tx.Write(tx_buffer), std::runtime_error) << limit;
    if (limit < 9) {  // PR data has no terminator: 9 bytes are all of it
      ShortWriteBuffer pr_buffer(Prefix(), limit);
      Pr3Block pr("hello");
      EXPECT_THROW(pr.Write(pr_buffer), std::runtime_error) << limit;
    }
  }
}

}  // namespace
}  // namespace mdf::detail

/*
 * Tests the mdf zlib helpers: whole-buffer deflate and inflate, stream and byte-limited stream
 * variants, deflating a file, and byte transposition. Global operator new is replaced so that one
 * allocation of a chosen size throws. This lets the file test reach an error path and then check,
 * by counting entries in /proc/self/fd, that no descriptor is left open. Repeating text gives
 * compressible input and seeded random bytes give incompressible input. LimitedBuf simulates an
 * output that stops accepting bytes.
 */
#include "mdf/zlibutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>

namespace {
// An allocation of exactly this many bytes throws once, so that a test can
// reach the failure path between opening and closing a file. 0: never.
std::atomic<std::size_t> g_fail_allocation_of{0};
}  // namespace

// g++ takes the free() below for a mismatch once it inlines the replaced
// operators into the standard allocator's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// compare_exchange_strong succeeds only when the armed value equals this size, and it swaps in 0
// in the same step, so each arming throws exactly once. A zero-size request never matches, because
// 0 means disarmed. Zero-size requests are rounded up to one byte so that malloc still returns a
// distinct block.
void* operator new(std::size_t size) {
  std::size_t armed = size;
  if (size != 0 && g_fail_allocation_of.compare_exchange_strong(armed, 0)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) {
    return block;
  }
  throw std::bad_alloc();
}
// Both the plain and the sized delete release with free, pairing with the malloc in operator new.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using mdf::ByteArray;

// Open file descriptors of this process.
std::size_t OpenFiles() {
  // Any descriptor the iteration itself holds shows up in every count alike, so only differences
  // between two counts carry meaning.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

ByteArray RandomBytes(std::size_t size, unsigned seed) {
  // A fixed seed yields the same bytes on every run. The cast keeps the low 8 bits of each 32-bit
  // output.
  std::mt19937 rng(seed);
  ByteArray bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

ByteArray TextBytes(std::size_t size) {
  const std::string line = "CAN_DataFrame 0x123 8 11 22 33 44 55 66 77 88\n";
  ByteArray bytes;
  // The 46-character line repeats and is cut at size. For example, size 100 gives two full lines
  // plus the first 8 characters.
  while (bytes.size() < size) {
    bytes.push_back(
        static_cast<std::uint8_t>(line[bytes.size() % line.size()]));
  }
  return bytes;
}

std::string AsString(const ByteArray& bytes) {
  return {bytes.begin(), bytes.end()};
}

// An output that accepts only a limited number of bytes.
class LimitedBuf : public std::streambuf {
 public:
  explicit LimitedBuf(std::size_t limit) : limit_(limit) {}

 protected:
  // No put area is ever set, so every character written arrives here. Once limit_ characters have
  // been accepted, eof is returned, and the stream reports a short write.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof()) || count_ >= limit_) {
      return traits_type::eof();
    }
    ++count_;
    return ch;
  }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
};

// The three inputs are highly compressible text, random bytes and a single byte.
TEST(ZlibBuffer, RoundTripsAndSizes) {
  for (const ByteArray& original :
       {TextBytes(100000), RandomBytes(5000, 1), ByteArray{42}}) {
    ByteArray packed;
    ASSERT_TRUE(mdf::DeflateBuffer(original, packed));
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);  // zlib header

    // The caller sizes the output to the expected length. A larger output is trimmed, and a
    // smaller one fails instead of truncating.
    ByteArray exact(original.size());
    EXPECT_TRUE(mdf::InflateBuffer(packed, exact));
    EXPECT_EQ(exact, original);

    ByteArray larger(original.size() + 100);
    EXPECT_TRUE(mdf::InflateBuffer(packed, larger));
    EXPECT_EQ(larger, original);  // cut to the exact size

    // A one-byte original would give an empty output here. That case is covered in BadInputFails.
    if (original.size() > 1) {
      ByteArray smaller(original.size() - 1);
      EXPECT_FALSE(mdf::InflateBuffer(packed, smaller));
    }
  }
}

TEST(ZlibBuffer, IncompressibleDataStillDeflates) {
  // A million random bytes need more room than input size + 100.
  const ByteArray original = RandomBytes(1'000'000, 7);
  ByteArray packed;
  ASSERT_TRUE(mdf::DeflateBuffer(original, packed));
  EXPECT_GT(packed.size(), original.size());
  ByteArray restored(original.size());
  ASSERT_TRUE(mdf::InflateBuffer(packed, restored));
  EXPECT_EQ(restored, original);
  // A too-small output given by the caller is grown as well.
  ByteArray small(10);
  EXPECT_TRUE(mdf::DeflateBuffer(original, small));
  // Growing from 10 bytes gives the same result as starting from empty, so the output's starting
  // size does not change what is produced.
  EXPECT_EQ(small, packed);
}

TEST(ZlibBuffer, BadInputFails) {
  ByteArray out(100);
  // Empty input fails in both directions, even with room in the output.
  EXPECT_FALSE(mdf::DeflateBuffer({}, out));
  EXPECT_FALSE(mdf::InflateBuffer({}, out));
  ByteArray packed;
  ASSERT_TRUE(mdf::DeflateBuffer(TextBytes(1000), packed));
  ByteArray none;
  // An empty output cannot receive 1000 restored bytes.
  EXPECT_FALSE(mdf::InflateBuffer(packed, none));

  ByteArray corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt.back() ^= 0xFF;  // checksum as well
  ByteArray restored(1000);
  EXPECT_FALSE(mdf::InflateBuffer(corrupt, restored));

  // One byte after the end of the stream must fail, so all of the input has to be consumed.
  ByteArray trailing = packed;
  trailing.push_back(0);
  restored.assign(1000, 0);
  EXPECT_FALSE(mdf::InflateBuffer(trailing, restored));

  // Dropping the last 4 bytes removes the zlib Adler-32 trailer.
  ByteArray truncated(packed.begin(), packed.end() - 4);
  restored.assign(1000, 0);
  EXPECT_FALSE(mdf::InflateBuffer(truncated, restored));
  EXPECT_FALSE(mdf::InflateBuffer(RandomBytes(64, 3), restored));
}

TEST(ZlibStream, RoundTripThroughStreamBuffers) {
  for (const ByteArray& original :
       {TextBytes(200000), RandomBytes(70000, 2), ByteArray{}}) {
    std::stringbuf plain(AsString(original));
    std::stringbuf packed;
    ASSERT_TRUE(mdf::DeflateStream(plain, packed));

    std::stringbuf packed_in(packed.str());
    std::stringbuf restored;
    // A zlib stream has a 2-byte header, at least one block and a 4-byte checksum, so even empty
    // input packs to 8 bytes or more.
    EXPECT_GE(packed.str().size(), 8u);
    ASSERT_TRUE(mdf::InflateStream(packed_in, restored));
    EXPECT_EQ(restored.str(), AsString(original));

    const std::string packed_text = packed.str();
    const ByteArray packed_bytes(packed_text.begin(), packed_text.end());
    // The guard matters because InflateBufferToStream rejects empty input, as FailuresReported
    // shows.
    if (!packed_bytes.empty()) {
      std::stringbuf from_vector;
      EXPECT_TRUE(mdf::InflateBufferToStream(packed_bytes, from_vector));
      EXPECT_EQ(from_vector.str(), AsString(original));
    }
  }
}

TEST(ZlibStream, InflateStreamBytesLimits) {
  const ByteArray original = TextBytes(100000);
  ByteArray packed;
  ASSERT_TRUE(mdf::DeflateBuffer(original, packed));
  // Compressed data followed by bytes that must not be read.
  const std::string data = AsString(packed) + "TRAILER";

  {
    std::stringbuf in(data);
    std::stringbuf out;
    // The third argument caps how many input bytes may be read. One byte fewer than the compressed
    // size cannot finish the stream.
    EXPECT_FALSE(mdf::InflateStreamBytes(in, out, packed.size() - 1));
  }
  {
    std::stringbuf in(data);
    std::stringbuf out;
    EXPECT_TRUE(mdf::InflateStreamBytes(in, out, data.size() + 1000));
    EXPECT_EQ(out.str(), AsString(original));
  }
  {
    std::stringbuf in(data);
    std::stringbuf out;
    // An exact cap succeeds, and so does a larger one, because inflation stops at the end of the
    // stream and the TRAILER bytes do not matter.
    EXPECT_TRUE(mdf::InflateStreamBytes(in, out, packed.size()));
    EXPECT_EQ(out.str(), AsString(original));
  }
  {
    std::stringbuf in(data);
    std::stringbuf out;
    EXPECT_FALSE(mdf::InflateStreamBytes(in, out, 0));
  }
}

TEST(ZlibStream, FailuresReported) {
  const ByteArray original = TextBytes(100000);
  ByteArray packed;
  ASSERT_TRUE(mdf::DeflateBuffer(original, packed));

  // Cutting the stream in half leaves it unfinished, which is reported as failure rather than as a
  // partial success.
  std::stringbuf truncated(AsString(packed).substr(0, packed.size() / 2));
  std::stringbuf out;
  EXPECT_FALSE(mdf::InflateStream(truncated, out));

  std::stringbuf garbage(AsString(RandomBytes(1000, 9)));
  EXPECT_FALSE(mdf::InflateStream(garbage, out));
  EXPECT_FALSE(mdf::InflateBufferToStream({}, out));

  // A short write on the output is a failure, not success.
  std::stringbuf packed_in(AsString(packed));
  // 1000 bytes is far below the 100000 that inflation produces.
  LimitedBuf short_out(1000);
  EXPECT_FALSE(mdf::InflateStream(packed_in, short_out));
  std::stringbuf plain(AsString(original));
  LimitedBuf short_packed(10);
  EXPECT_FALSE(mdf::DeflateStream(plain, short_packed));
}

TEST(ZlibFile, DeflateFile) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto text_file = dir / "corvane_zlib_text.bin";
  const auto random_file = dir / "corvane_zlib_random.bin";
  const auto empty_file = dir / "corvane_zlib_empty.bin";
  const ByteArray text = TextBytes(50000);
  const ByteArray random = RandomBytes(50000, 4);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // DeflateFile reads it.
  std::ofstream(text_file, std::ios::binary) << AsString(text);
  std::ofstream(random_file, std::ios::binary) << AsString(random);
  std::ofstream(empty_file, std::ios::binary).close();

  ByteArray packed;
  ASSERT_TRUE(mdf::DeflateFile(text_file.string(), packed));
  ByteArray restored(text.size());
  ASSERT_TRUE(mdf::InflateBuffer(packed, restored));
  EXPECT_EQ(restored, text);

  // Data that does not get smaller still compresses.
  ByteArray packed_random;
  EXPECT_TRUE(mdf::DeflateFile(random_file.string(), packed_random));

  ByteArray none;
  // An empty file fails, as do a missing path and a directory path.
  EXPECT_FALSE(mdf::DeflateFile(empty_file.string(), none));
  EXPECT_FALSE(
      mdf::DeflateFile((dir / "corvane_zlib_missing.bin").string(), none));
  EXPECT_FALSE(mdf::DeflateFile(dir.string(), none));

  std::filesystem::remove(text_file);
  std::filesystem::remove(random_file);
  std::filesystem::remove(empty_file);
}

TEST(ZlibFile, DeflateFileClosesTheFileWhenTheBufferFails) {
  const auto path =
      std::filesystem::temp_directory_path() / "corvane_zlib_nomem.bin";
  // The test file is written with exactly kSize bytes, so an allocation of that size is expected
  // during reading.
  constexpr std::size_t kSize = 12347;  // an allocation size nothing else uses
  std::ofstream(path, std::ios::binary) << AsString(TextBytes(kSize));
  ByteArray out;
  const std::size_t before = OpenFiles();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each triggered failure resets the value to 0, so it has to be set again on every attempt.
    g_fail_allocation_of = kSize;
    EXPECT_FALSE(mdf::DeflateFile(path.string(), out));
    EXPECT_EQ(g_fail_allocation_of, 0u);  // the failure was reached
  }
  // If a descriptor were left open on each failure, three attempts would leave the count three
  // higher.
  EXPECT_EQ(OpenFiles(), before);
  // Once disarmed, the same file deflates, which shows that the earlier failures came from the
  // allocation.
  ASSERT_TRUE(mdf::DeflateFile(path.string(), out));
  std::filesystem::remove(path);
}

TEST(Transpose, ExampleAndGuards) {
  ByteArray data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  mdf::Transpose(data, 3);
  // With 3 columns, the first 9 bytes form three rows and are read out column by column: 0,3,6
  // then 1,4,7 then 2,5,8. The leftover 9 stays at the end.
  EXPECT_EQ(data, (ByteArray{0, 3, 6, 1, 4, 7, 2, 5, 8, 9}));
  mdf::InverseTranspose(data, 3);
  EXPECT_EQ(data, (ByteArray{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  const ByteArray original = {1, 2, 3, 4, 5};
  // Zero columns, one column where row order and column order coincide, and 5 or more columns with
  // at most one full row all leave the data as it was.
  for (const std::size_t columns : {0UL, 1UL, 5UL, 6UL, 100UL}) {
    ByteArray same = original;
    mdf::Transpose(same, columns);
    EXPECT_EQ(same, original) << columns;  // at most one row: unchanged
    mdf::InverseTranspose(same, columns);
    EXPECT_EQ(same, original) << columns;
  }
  ByteArray empty;
  mdf::Transpose(empty, 3);
  EXPECT_TRUE(empty.empty());

  // 1003 bytes with 8 columns gives 125 full rows, or 1000 bytes, plus 3 trailing bytes, so the
  // partial-row path is exercised too.
  const ByteArray random = RandomBytes(1003, 5);
  ByteArray round = random;
  mdf::Transpose(round, 8);
  EXPECT_NE(round, random);
  mdf::InverseTranspose(round, 8);
  EXPECT_EQ(round, random);
}

}  // namespace

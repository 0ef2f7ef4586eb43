/*
 * Computes the MD5 digest of a file and its hexadecimal text. CreateMd5FileChecksum checks the
 * file's status, opens it with OpenCFile and feeds it in fixed-size chunks to a local Md5 context.
 * Md5::Update buffers partial blocks and passes whole 64-byte blocks to Md5Transform. Md5::Final
 * pads the message, appends its bit length and reads the digest out of the state. Md5ToHexText
 * wraps CreateMd5FileChecksum and turns the 16 bytes into 32 uppercase hex characters; failures
 * are logged and reported as false or an empty string.
 */
#include "mdf/cryptoutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "mdf/mdflogstream.h"
#include "platform.h"

namespace mdf {
namespace {

// 10000 is not a multiple of 64, so each full chunk leaves 10000 - 156*64 = 16 bytes waiting in
// the Md5 buffer for the next chunk.
constexpr std::size_t kFileChunk = 10000;

// n must be 1 to 31, since a 32-bit shift by 32 is undefined in C++; every kShift entry lies in
// that range.
constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                            12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                            23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                            6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Incremental MD5: whole 64-byte blocks go through Md5Transform, the rest
// waits in `pending_` for more data or the final padding.
class Md5 {
 public:
  // A partly filled buffer is topped up first, and the method returns if it is still short. For
  // example, with 60 bytes pending and 10 new ones, 4 complete a block and 6 are left to buffer.
  // Whole blocks are then hashed straight from the input without copying.
  void Update(const std::uint8_t* data, std::size_t size) {
    total_ += size;
    if (pending_size_ > 0) {
      const std::size_t take = std::min(size, sizeof(pending_) - pending_size_);
      std::memcpy(pending_ + pending_size_, data, take);
      pending_size_ += take;
      data += take;
      size -= take;
      if (pending_size_ < sizeof(pending_)) {
        return;
      }
      Md5Transform(state_, pending_, 1);
      pending_size_ = 0;
    }
    const std::size_t blocks = size / 64;
    if (blocks > 0) {
      Md5Transform(state_, data, blocks);
      data += blocks * 64;
      size -= blocks * 64;
    }
    if (size > 0) {
      std::memcpy(pending_, data, size);
      pending_size_ = size;
    }
  }

  std::array<std::uint8_t, 16> Final() {
    // The bit length is taken before padding, because the Update below adds the padding bytes to
    // total_.
    const std::uint64_t bit_length = total_ * 8;
    std::uint8_t tail[72] = {0x80};
    // Padding ends the message 8 bytes short of a block boundary: 10 pending bytes give pad 46,
    // adding 54 bytes for one block; 60 give pad 60, adding 68 bytes for two blocks. The largest
    // case, 56 pending, gives pad 64, which with the length fills all 72 bytes of tail.
    const std::size_t pad =
        pending_size_ < 56 ? 56 - pending_size_ : 120 - pending_size_;
    // The bit length is stored little-endian, lowest byte first.
    for (int i = 0; i < 8; ++i) {
      tail[pad + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(bit_length >> (8 * i));
    }
    Update(tail, pad + 8);
    std::array<std::uint8_t, 16> digest{};
    // Each state word is written out little-endian, so the digest starts with the low byte of
    // state_[0].
    for (std::size_t w = 0; w < 4; ++w) {
      for (std::size_t b = 0; b < 4; ++b) {
        digest[w * 4 + b] = static_cast<std::uint8_t>(state_[w] >> (8 * b));
      }
    }
    return digest;
  }

 private:
  std::array<std::uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe,
                                         0x10325476};
  // Counts every byte passed to Update, padding included; Final uses only its value from before
  // the padding.
  std::uint64_t total_ = 0;
  std::uint8_t pending_[64] = {};
  // Between calls this is always below 64, since a full buffer is hashed at once.
  std::size_t pending_size_ = 0;
};

// The logged location names CreateMd5FileChecksum but carries this helper's line.
void LogChecksumFailure(const std::string& filename,
                        const std::string& reason) {
  MdfLogStream(MdfLocation{__LINE__, 0, MdfSourceName(__FILE__),
                           "CreateMd5FileChecksum"},
               MdfLogSeverity::kError)
      << "Failed to create MD5 file checksum. File: " << filename
      << ". Error: " << reason;
}

}  // namespace

void Md5Transform(std::array<std::uint32_t, 4>& state,
                  const std::uint8_t* blocks, std::size_t nblocks) {
  // The caller must supply nblocks * 64 readable bytes; each block updates state in turn.
  for (std::size_t n = 0; n < nblocks; ++n) {
    const std::uint8_t* block = blocks + n * 64;
    std::uint32_t x[16];
    // Each block is read as 16 little-endian 32-bit words.
    for (int i = 0; i < 16; ++i) {
      x[i] = static_cast<std::uint32_t>(block[i * 4]) |
             (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
             (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) |
             (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
    }
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    // The 64 steps form four rounds of 16, each with its own mixing function and order of message
    // words; for example, step 17 uses word (5*17+1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (b & d) | (c & ~d);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const std::uint32_t rotated =
          RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
      // The working words shift one place per step, so each takes its turn as a.
      a = d;
      d = c;
      c = b;
      b = b + rotated;
    }
    // The block's result is added into the chaining state, which carries over to the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

bool CreateMd5FileChecksum(const std::string& filename,
                           std::vector<std::uint8_t>& md5) {
  // md5 is sized to 16 bytes before any check, so it has that size on failure too, with no digest
  // written.
  md5.resize(16, 0);
  try {
    // This overload of status throws on errors other than a missing file; such throws are caught
    // below and logged.
    const auto status = std::filesystem::status(filename);
    if (status.type() == std::filesystem::file_type::not_found ||
        status.type() == std::filesystem::file_type::none ||
        status.type() == std::filesystem::file_type::unknown) {
      LogChecksumFailure(filename, "The file doesn't exist");
      return false;
    }
    std::FILE* file = nullptr;
    if (OpenCFile(file, filename.c_str(), "rb") != 0 || file == nullptr) {
      LogChecksumFailure(filename, "Failed to open the file");
      return false;
    }
    // The file is closed by fclose on every way out of the try block, including the read-error
    // return.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file,
                                                                 &std::fclose);
    auto chunk = std::make_unique<std::uint8_t[]>(kFileChunk);
    Md5 context;
    for (;;) {
      const std::size_t got = std::fread(chunk.get(), 1, kFileChunk, file);
      // fread returns 0 both at end of file and on error; ferror below tells the two apart.
      if (got == 0) {
        break;
      }
      context.Update(chunk.get(), got);
    }
    if (std::ferror(file) != 0) {
      LogChecksumFailure(filename, "Failed to read the file");
      return false;
    }
    const auto digest = context.Final();
    std::copy(digest.begin(), digest.end(), md5.begin());
    return true;
  } catch (const std::exception& err) {
    LogChecksumFailure(filename, err.what());
    return false;
  }
}

std::string Md5ToHexText(const std::string& filename) {
  std::vector<std::uint8_t> md5;
  if (!CreateMd5FileChecksum(filename, md5)) {
    // A failed checksum gives an empty string, and the reason has already been logged.
    return {};
  }
  // Uppercase digits, high nibble first: the byte 0x3A becomes "3A".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (const std::uint8_t byte : md5) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace mdf

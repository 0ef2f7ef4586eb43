/*
 * Checks the MDF bit-field readers and writers against a reference that walks the buffer one bit
 * at a time. FieldBits lists a field's bit addresses from its most significant value bit down.
 * ReferenceGet folds those bits into a number, and the random test uses both to check reads, the
 * value a write leaves behind and that every bit outside the field is kept. Half floats are
 * checked over all 65536 patterns against ReferenceHalf, which follows the binary16 rules. Fixed
 * tables cover byte order, sign extension, fields wider than 64 bits, refused writer arguments,
 * byte slices, single bits and text conversion.
 */
#include "mdf/bitfield.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// The field's buffer bits from its most significant value bit down, walked as
// a reader of MDF records would: little-endian starts at bit position + n - 1
// and moves to bit 7 of the previous byte after bit 0; big-endian starts at
// bit (position + n - 1) mod 8 of byte position / 8 and moves to bit 7 of the
// next byte.
std::vector<std::uint64_t> FieldBits(bool little_endian, std::uint32_t position,
                                     std::uint32_t nbits) {
  // A bit address is byte * 8 + bit within the byte. Take position 4 and 12 bits. Little-endian
  // gives 15 down to 8, then 7 down to 4. Big-endian starts at byte 0 and gives 7 down to 0, then
  // 15 down to 12. That is why {0xAB, 0xCD} reads 0xCDA and 0xABC in the table below.
  std::vector<std::uint64_t> bits;
  std::uint64_t byte =
      little_endian ? (position + nbits - 1ULL) / 8 : position / 8;
  // Both orders start at the same bit within a byte; only the starting byte and the direction of
  // the byte step differ.
  int bit = static_cast<int>((position + nbits - 1ULL) % 8);
  for (std::uint32_t k = 0; k < nbits; ++k) {
    bits.push_back(byte * 8 + static_cast<std::uint64_t>(bit));
    if (bit == 0) {
      bit = 7;
      byte = little_endian ? byte - 1 : byte + 1;
    } else {
      --bit;
    }
  }
  return bits;
}

std::uint64_t ReferenceGet(bool little_endian, std::uint32_t position,
                           std::uint32_t nbits, const std::uint8_t* buffer) {
  std::uint64_t value = 0;
  for (const std::uint64_t b : FieldBits(little_endian, position, nbits)) {
    // Each bit is shifted in below the earlier ones, so the first address, the most significant
    // bit, ends up highest. In a field of more than 64 bits the leading bits would be pushed out.
    value = (value << 1) | ((buffer[b / 8] >> (b % 8)) & 1U);
  }
  return value;
}

TEST(BitField, TableBothByteOrders) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t position;
    std::uint32_t nbits;
    std::uint64_t little;
    std::uint64_t big;
  };
  // Each case gives the expected value for both orders. In the nine-byte case, little-endian reads
  // the low nibble of byte 8, bytes 7 to 1 and the high nibble of byte 0, all ones. Big-endian
  // reads the zero low nibble of byte 0, bytes 1 to 7, then the zero high nibble of byte 8, so the
  // ones sit between two zero nibbles.
  const Case cases[] = {
      {{0x12, 0x34}, 0, 16, 0x3412, 0x1234},
      {{0xAB, 0xCD}, 4, 12, 0xCDA, 0xABC},
      {{0xAB, 0xCD}, 0, 8, 0xAB, 0xAB},
      {{0xAB, 0xCD}, 10, 4, 0x3, 0x3},  // inside one byte: same in both orders
      {{0xAB}, 3, 1, 1, 1},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       0,
       64,
       0x0807060504030201ULL,
       0x0102030405060708ULL},
      // 64 bits at an odd position span nine bytes.
      {{0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       4,
       64,
       0xFFFFFFFFFFFFFFFFULL,
       0x0FFFFFFFFFFFFFF0ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::GetBitsUnsigned(true, c.position, c.nbits, c.bytes.data()),
              c.little)
        << c.position << "/" << c.nbits;
    EXPECT_EQ(mdf::GetBitsUnsigned(false, c.position, c.nbits, c.bytes.data()),
              c.big)
        << c.position << "/" << c.nbits;
  }
  // A field of zero bits reads as zero for every value type, even over a byte of all ones.
  const std::uint8_t one = 0xFF;
  EXPECT_EQ(mdf::GetBitsUnsigned(true, 0, 0, &one), 0u);
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 0, &one), 0);
  EXPECT_EQ(mdf::GetBitsDouble(true, 0, 0, &one), 0.0);
  EXPECT_EQ(mdf::GetBitsFloat(true, 0, 0, &one), 0.0F);
  EXPECT_EQ(mdf::GetBitsHalfFloat(true, 0, 0, &one), 0.0F);
}

TEST(BitField, SignedExtension) {
  const std::uint8_t eight = 0x08;  // 0b1000
  const std::uint8_t set = 0x01;
  const std::array<std::uint8_t, 9> ff{0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF};
  // The top bit of the field is its sign: 4 bits of 0b1000 read as -8, and a single set bit reads
  // as -1.
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 4, &eight), -8);
  EXPECT_EQ(mdf::GetBitsSigned(false, 0, 4, &eight), -8);
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 1, &set), -1);
  EXPECT_EQ(mdf::GetBitsSigned(true, 1, 1, &set), 0);
  // A 65-bit field reads as 0, while 64 set bits read as -1.
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 65, ff.data()), 0);
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 64, ff.data()), -1);
  // The low 3 bits of 0x08 are 000, so the sign bit is clear and the result is 0.
  EXPECT_EQ(mdf::GetBitsSigned(true, 0, 3, &eight), 0);
}

TEST(BitField, RandomFieldsMatchBitWalkAndWriteBack) {
  // A fixed seed makes each run check the same 20000 fields, so a failure repeats.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::array<std::uint8_t, 16> buffer{};
    for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
    const bool le = (rng() & 1U) != 0;
    const auto nbits = static_cast<std::uint32_t>(1 + rng() % 64);
    // Positions stay below 56, so a field of up to 64 bits, starting at any bit of its first byte,
    // ends inside the 16-byte buffer in either byte order.
    const auto position = static_cast<std::uint32_t>(rng() % (128 - 64 - 8));
    const std::uint64_t expected =
        ReferenceGet(le, position, nbits, buffer.data());
    ASSERT_EQ(mdf::GetBitsUnsigned(le, position, nbits, buffer.data()),
              expected)
        << le << " " << position << "/" << nbits;

    const std::uint64_t value = rng();
    // Shifting a 64-bit value by 64 is undefined in C++, so the full-width mask is spelled out.
    // The written field must hold only the low nbits of the random value.
    const std::uint64_t mask =
        nbits == 64 ? ~0ULL : (std::uint64_t{1} << nbits) - 1;
    // The write goes to a copy, so buffer keeps the original bits for the comparison that follows.
    auto written = buffer;
    mdf::SetBitsUnsigned(le, position, nbits, value, written.data());
    ASSERT_EQ(ReferenceGet(le, position, nbits, written.data()), value & mask);
    // Bits outside the field keep their values.
    const auto field = FieldBits(le, position, nbits);
    const std::set<std::uint64_t> inside(field.begin(), field.end());
    // Every one of the 128 buffer bits that is not a field bit must match the untouched copy.
    for (std::uint64_t b = 0; b < 128; ++b) {
      if (inside.count(b) == 0) {
        ASSERT_EQ((written[b / 8] >> (b % 8)) & 1U,
                  (buffer[b / 8] >> (b % 8)) & 1U)
            << "bit " << b;
      }
    }
    // Given the same 64-bit pattern, the signed writer must produce exactly the bytes the unsigned
    // writer produced.
    auto signed_buf = buffer;
    mdf::SetBitsSigned(le, position, nbits, static_cast<std::int64_t>(value),
                       signed_buf.data());
    ASSERT_EQ(signed_buf, written);
  }
}

// A 72-bit field reads as its least significant 64 bits. Positions 0, 3 and 8 keep the bytes it
// touches inside the 12-byte buffer of 0x11, 0x22 and so on.
TEST(BitField, WiderThan64KeepsLeastSignificantBits) {
  std::array<std::uint8_t, 12> buffer{};
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  }
  for (const bool le : {true, false}) {
    for (const std::uint32_t position : {0U, 3U, 8U}) {
      const std::uint32_t nbits = 72;
      const auto bits = FieldBits(le, position, nbits);
      std::uint64_t expected = 0;
      // Only the last 64 of the 72 bit addresses are folded, which drops the 8 most significant
      // bits.
      for (std::size_t k = bits.size() - 64; k < bits.size(); ++k) {
        expected =
            (expected << 1) | ((buffer[bits[k] / 8] >> (bits[k] % 8)) & 1U);
      }
      EXPECT_EQ(mdf::GetBitsUnsigned(le, position, nbits, buffer.data()),
                expected)
          << le << " " << position;
    }
  }
}

// binary16 -> value from the IEEE 754 definition.
float ReferenceHalf(std::uint32_t h) {
  // Splits the pattern into the sign bit, the 5 exponent bits and the 10 mantissa bits.
  const bool negative = (h & 0x8000U) != 0;
  const int exponent = static_cast<int>((h >> 10) & 0x1FU);
  const std::uint32_t mantissa = h & 0x3FFU;
  double magnitude = 0.0;
  if (exponent == 0) {
    // Exponent 0 means zero or a subnormal, mantissa * 2^-24; 0x0001 gives 2^-24, which a float
    // holds exactly.
    magnitude = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    if (mantissa != 0) {
      // NaN: the payload sits in the top mantissa bits of the binary32.
      return std::bit_cast<float>((negative ? 0x80000000U : 0U) | 0x7F800000U |
                                  (mantissa << 13));
    }
    magnitude = std::numeric_limits<double>::infinity();
  } else {
    // Normal values are (1024 + mantissa) * 2^(exponent - 25), the same as (1 + mantissa/1024) *
    // 2^(exponent - 15). 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1.0.
    magnitude = std::ldexp(static_cast<double>(1024 + mantissa), exponent - 25);
  }
  // Every finite binary16 value fits a float exactly, so this conversion does not round.
  return static_cast<float>(negative ? -magnitude : magnitude);
}

TEST(BitField, HalfFloatExhaustive) {
  // Results are compared as bit patterns, so NaN payloads and the sign of zero must match exactly;
  // a float comparison would not check either.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const std::array<std::uint8_t, 2> le{static_cast<std::uint8_t>(h),
                                         static_cast<std::uint8_t>(h >> 8)};
    // The big-endian buffer holds the same two bytes swapped.
    const std::array<std::uint8_t, 2> be{le[1], le[0]};
    const auto expected = std::bit_cast<std::uint32_t>(ReferenceHalf(h));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(
                  mdf::GetBitsHalfFloat(true, 0, 16, le.data())),
              expected)
        << std::hex << h;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(
                  mdf::GetBitsHalfFloat(false, 0, 16, be.data())),
              expected)
        << std::hex << h;
  }
  // Spot checks: 0x3C00 is 1.0, 0x7C00 is infinity and 0x0001 is the smallest subnormal.
  const std::array<std::uint8_t, 2> one{0x00, 0x3C};
  EXPECT_EQ(mdf::GetBitsHalfFloat(true, 0, 16, one.data()), 1.0F);
  const std::array<std::uint8_t, 2> inf{0x00, 0x7C};
  EXPECT_EQ(mdf::GetBitsHalfFloat(true, 0, 16, inf.data()),
            std::numeric_limits<float>::infinity());
  const std::array<std::uint8_t, 2> tiny{0x01, 0x00};
  EXPECT_EQ(mdf::GetBitsHalfFloat(true, 0, 16, tiny.data()),
            std::ldexp(1.0F, -24));
  // More than 16 bits read only 16.
  EXPECT_EQ(mdf::GetBitsHalfFloat(true, 0, 32, one.data()), 1.0F);
}

// Positions 0 and 8 are byte aligned and 5 is not; 64 bits from bit 5 end in byte 8 of the 10-byte
// buffer. The doubles cover zero, a negative, a full mantissa, a subnormal and the largest finite
// value.
TEST(BitField, FloatAndDoubleRoundTrip) {
  const double doubles[] = {0.0, -1.5, 3.141592653589793, 1e-310,
                            std::numeric_limits<double>::max()};
  for (const bool le : {true, false}) {
    for (const std::uint32_t position : {0U, 8U, 5U}) {
      for (const double d : doubles) {
        std::array<std::uint8_t, 10> buffer{};
        mdf::SetBitsDouble(le, position, 64, buffer.data(), d);
        EXPECT_EQ(mdf::GetBitsDouble(le, position, 64, buffer.data()), d);
        // The float write reuses the same buffer: a subnormal float for the subnormal double, 2.5
        // for every other case.
        const auto f = static_cast<float>(d == 1e-310 ? 1e-40 : 2.5);
        mdf::SetBitsFloat(le, position, 32, buffer.data(), f);
        EXPECT_EQ(mdf::GetBitsFloat(le, position, 32, buffer.data()), f);
      }
    }
  }
  // Little-endian double at byte 0 is the plain IEEE pattern in memory order.
  std::array<std::uint8_t, 8> buffer{};
  // 1.0 is the pattern 0x3FF0000000000000, so little-endian storage puts 0xF0 and 0x3F in the last
  // two bytes.
  mdf::SetBitsDouble(true, 0, 64, buffer.data(), 1.0);
  EXPECT_EQ(buffer,
            (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(BitField, WritersIgnoreInvalidArguments) {
  std::array<std::uint8_t, 9> buffer{0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                     0x5A, 0x5A, 0x5A, 0x5A};
  const auto original = buffer;
  // Each write here has an argument the writers refuse: a width of 0 or 65, a float width of 31 or
  // a double width of 63. The buffer must come out as it went in.
  mdf::SetBitsUnsigned(true, 0, 0, ~0ULL, buffer.data());
  mdf::SetBitsUnsigned(true, 0, 65, ~0ULL, buffer.data());
  mdf::SetBitsSigned(true, 0, 0, -1, buffer.data());
  mdf::SetBitsFloat(true, 0, 31, buffer.data(), 1.0F);
  mdf::SetBitsDouble(true, 0, 63, buffer.data(), 1.0);
  EXPECT_EQ(buffer, original);
  // Writers given a null buffer must return without touching memory.
  mdf::SetBitsUnsigned(true, 0, 8, 1, nullptr);
  mdf::SetBitsFloat(true, 0, 32, nullptr, 1.0F);
  mdf::SetBitsDouble(true, 0, 64, nullptr, 1.0);
  mdf::SetBit(0, 8, nullptr);

  std::uint8_t byte = 0;
  // Only the 4 field bits are written: 0xFF is cut to 0xF and placed at bits 2 to 5, giving 0x3C.
  mdf::SetBitsUnsigned(true, 2, 4, 0xFF, &byte);
  EXPECT_EQ(byte, 0x3C);
}

TEST(BitField, BytesAndSingleBits) {
  const std::array<std::uint8_t, 6> buffer{0, 1, 2, 3, 4, 5};
  // A byte slice comes back only for a byte-aligned field of whole bytes. Here (4, 8) starts
  // mid-byte, (8, 12) is not a whole number of bytes, and a null buffer gives nothing. (16, 24)
  // yields bytes 2, 3 and 4.
  EXPECT_TRUE(mdf::GetBitsBytes(4, 8, buffer.data()).empty());
  EXPECT_TRUE(mdf::GetBitsBytes(8, 12, buffer.data()).empty());
  EXPECT_TRUE(mdf::GetBitsBytes(0, 8, nullptr).empty());
  EXPECT_EQ(mdf::GetBitsBytes(16, 24, buffer.data()),
            (std::vector<std::uint8_t>{2, 3, 4}));

  std::array<std::uint8_t, 2> bits{};
  // Setting 4 bits from bit 6 sets bits 6 and 7 of byte 0 and bits 8 and 9, which are bits 0 and 1
  // of byte 1.
  mdf::SetBit(6, 4, bits.data());
  EXPECT_EQ(bits, (std::array<std::uint8_t, 2>{0xC0, 0x03}));
  EXPECT_TRUE(mdf::AllBitsSet(6, 4, bits.data()));
  // A run from bit 5 includes the clear bit 5, so not all of its bits are set.
  EXPECT_FALSE(mdf::AllBitsSet(5, 4, bits.data()));
  // A null buffer reports all bits set, while a field of zero bits reports false.
  EXPECT_TRUE(mdf::AllBitsSet(0, 3, nullptr));
  const std::uint8_t two_set = 0x03;  // bits 1, 1, 0
  EXPECT_FALSE(mdf::AllBitsSet(0, 3, &two_set));
  EXPECT_FALSE(mdf::AllBitsSet(0, 1, &two_set));
  EXPECT_FALSE(mdf::AllBitsSet(0, 0, &two_set));
}

TEST(BitField, TextToByteArrays) {
  // The NUL-terminated form appends one 0 byte, so even empty text gives a one-byte array.
  EXPECT_EQ(mdf::TextToByteArray("ab"),
            (std::vector<std::uint8_t>{0x61, 0x62}));
  EXPECT_EQ(mdf::TextToByteArrayWithNul("ab"),
            (std::vector<std::uint8_t>{0x61, 0x62, 0x00}));
  EXPECT_TRUE(mdf::TextToByteArray("").empty());
  EXPECT_EQ(mdf::TextToByteArrayWithNul(""), (std::vector<std::uint8_t>{0}));
}

}  // namespace

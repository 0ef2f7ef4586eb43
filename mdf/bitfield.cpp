/*
 * Reads and writes bit fields of records in little- or big-endian order, turns the raw bits into
 * integers, floats, doubles and half floats, and sets or tests runs of bits. Every field reader
 * goes through ReadField, which gathers at most nine bytes. Every field writer goes through
 * WriteField, which places one value bit at a time at the buffer bit that BitIndex gives, so reads
 * and writes agree on where each bit lies. Half floats are converted through tables built at
 * compile time.
 */
#include "mdf/bitfield.h"

#include <array>
#include <bit>

namespace mdf {
namespace {

constexpr std::uint64_t LowMask(std::uint32_t nbits) {
  // A shift by 64 would be undefined, so widths of 64 or more give the all-ones mask.
  return nbits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << nbits) - 1;
}

// Reads a field of 1 to 64 bits. The field covers m = (o + n + 7) / 8 bytes
// (at most 9) from byte s on; the 64-bit window plus one extra byte is
// assembled without touching any byte outside the field.
std::uint64_t ReadField(bool little_endian, std::uint32_t position,
                        std::uint32_t nbits, const std::uint8_t* buffer) {
  const std::uint8_t* bytes = buffer + position / 8;
  const std::uint32_t shift = position % 8;
  const std::uint32_t nbytes = (shift + nbits + 7) / 8;
  const std::uint32_t head = nbytes > 8 ? 8 : nbytes;
  std::uint64_t value = 0;
  if (little_endian) {
    for (std::uint32_t i = 0; i < head; ++i) {
      value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    // Example: position 5 and 64 bits give shift 5 and nbytes 9; the first eight bytes are shifted
    // right by 5, and byte 8 then fills the top 5 bits from bit 59 on.
    value >>= shift;
    if (nbytes > 8) {  // shift is at least 1 here
      value |= static_cast<std::uint64_t>(bytes[8]) << (64 - shift);
    }
  } else {
    // The first byte is the most significant. Example: position 3 and 12 bits read two bytes,
    // shift right by 3 and mask 12 bits, so the value's low bit is bit 3 of the second byte.
    for (std::uint32_t i = 0; i < head; ++i) {
      value = (value << 8) | bytes[i];
    }
    if (nbytes > 8) {  // shift is at least 1 here
      // The top bits of the first byte fall off the left, and the high 8 - shift bits of byte 8
      // fill the low end.
      value = (value << (8 - shift)) | (bytes[8] >> shift);
    } else {
      value >>= shift;
    }
  }
  return value & LowMask(nbits);
}

// Buffer bit index of value bit j of a field.
std::uint64_t BitIndex(bool little_endian, std::uint32_t position,
                       std::uint32_t nbits, std::uint32_t j) {
  if (little_endian) {
    return static_cast<std::uint64_t>(position) + j;
  }
  const std::uint32_t shift = position % 8;
  const std::uint32_t nbytes = (shift + nbits + 7) / 8;
  const std::uint32_t b = shift + j;  // bit of the big-endian number
  // Bytes count back from the field's last byte. Example: position 3, 12 bits and j 0 give b 3,
  // byte 1 and buffer bit 11, as ReadField reads it.
  const std::uint64_t byte = position / 8 + (nbytes - 1 - b / 8);
  return byte * 8 + b % 8;
}

void WriteField(bool little_endian, std::uint32_t position, std::uint32_t nbits,
                std::uint64_t value, std::uint8_t* buffer) {
  // The bits go one by one, so other bits that share these bytes keep their values.
  for (std::uint32_t j = 0; j < nbits; ++j) {
    const std::uint64_t bit = BitIndex(little_endian, position, nbits, j);
    const auto mask = static_cast<std::uint8_t>(1U << (bit % 8));
    if ((value >> j) & 1U) {
      buffer[bit / 8] |= mask;
    } else {
      buffer[bit / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

// Tables of the table-driven binary16 to binary32 conversion: the top six
// bits (sign and exponent) select an offset and an exponent part, the offset
// plus the ten mantissa bits select the mantissa part.
struct HalfTables {
  std::array<std::uint32_t, 2048> mantissa{};
  std::array<std::uint32_t, 64> exponent{};
  std::array<std::uint16_t, 64> offset{};
};

constexpr std::uint32_t SubnormalMantissa(std::uint32_t i) {
  // Shifts until the leading bit reaches the implicit-bit place, lowering the exponent once per
  // shift, then drops that bit.
  std::uint32_t m = i << 13;
  std::uint32_t e = 0;
  while ((m & 0x00800000U) == 0) {
    e -= 0x00800000U;
    m <<= 1;
  }
  m &= ~0x00800000U;
  e += 0x38800000U;
  return m | e;
}

constexpr HalfTables MakeHalfTables() {
  HalfTables t;
  t.mantissa[0] = 0;
  for (std::uint32_t i = 1; i < 1024; ++i) {
    t.mantissa[i] = SubnormalMantissa(i);
  }
  for (std::uint32_t i = 1024; i < 2048; ++i) {
    t.mantissa[i] = 0x38000000U + ((i - 1024) << 13);
  }
  t.exponent[0] = 0;
  for (std::uint32_t i = 1; i < 31; ++i) {
    t.exponent[i] = i << 23;
  }
  t.exponent[31] = 0x47800000U;
  t.exponent[32] = 0x80000000U;
  for (std::uint32_t i = 33; i < 63; ++i) {
    t.exponent[i] = 0x80000000U + ((i - 32) << 23);
  }
  t.exponent[63] = 0xC7800000U;
  for (std::uint32_t i = 0; i < 64; ++i) {
    // Index 0 and 32 are the two exponent-zero entries; they take the first half of the mantissa
    // table, and all others take the second half.
    t.offset[i] = (i == 0 || i == 32) ? 0 : 1024;
  }
  return t;
}

constexpr HalfTables kHalf = MakeHalfTables();

}  // namespace

std::vector<std::uint8_t> TextToByteArray(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> TextToByteArrayWithNul(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() + 1);
  bytes.assign(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::uint64_t GetBitsUnsigned(bool little_endian, std::uint32_t position,
                              std::uint32_t nbits, const std::uint8_t* buffer) {
  if (nbits == 0) {
    return 0;
  }
  if (nbits > 64) {
    // The least significant 64 bits of the wider field.
    if (little_endian) {
      return ReadField(true, position, 64, buffer);
    }
    const std::uint64_t shift = position % 8;
    const std::uint64_t last_byte =
        position / 8 + (shift + std::uint64_t{nbits} + 7) / 8 - 1;
    // Example: position 0 and 80 bits give last byte 9 and first byte 2, so bytes 2 to 9 are read.
    const std::uint64_t first_byte = last_byte - ((shift + 64 + 7) / 8 - 1);
    return ReadField(false, static_cast<std::uint32_t>(first_byte * 8 + shift),
                     64, buffer);
  }
  return ReadField(little_endian, position, nbits, buffer);
}

std::int64_t GetBitsSigned(bool little_endian, std::uint32_t position,
                           std::uint32_t nbits, const std::uint8_t* buffer) {
  if (nbits == 0 || nbits > 64) {
    return 0;
  }
  std::uint64_t value = ReadField(little_endian, position, nbits, buffer);
  // Sign extension: 4 bits 1010 have bit 3 set, so the upper bits are filled and the result is -6.
  // A 64-bit field needs none.
  if (nbits < 64 && ((value >> (nbits - 1)) & 1U) != 0) {
    value |= ~LowMask(nbits);
  }
  return static_cast<std::int64_t>(value);
}

float GetBitsFloat(bool little_endian, std::uint32_t position,
                   std::uint32_t nbits, const std::uint8_t* buffer) {
  if (nbits == 0) {
    return 0.0F;
  }
  const auto bits = static_cast<std::uint32_t>(
      GetBitsUnsigned(little_endian, position, nbits, buffer));
  return std::bit_cast<float>(bits);
}

double GetBitsDouble(bool little_endian, std::uint32_t position,
                     std::uint32_t nbits, const std::uint8_t* buffer) {
  if (nbits == 0) {
    return 0.0;
  }
  return std::bit_cast<double>(
      GetBitsUnsigned(little_endian, position, nbits, buffer));
}

float GetBitsHalfFloat(bool little_endian, std::uint32_t position,
                       std::uint32_t nbits, const std::uint8_t* buffer) {
  if (nbits == 0) {
    return 0.0F;
  }
  const auto h = static_cast<std::uint32_t>(
      ReadField(little_endian, position, nbits < 16 ? nbits : 16, buffer));
  const std::uint32_t top = h >> 10;
  // Example: 0x3C00 gives top 15 and offset 1024; mantissa[1024] 0x38000000 plus exponent 15 << 23
  // makes 0x3F800000, which is 1.0f.
  const std::uint32_t bits =
      kHalf.mantissa[kHalf.offset[top] + (h & 0x3FFU)] + kHalf.exponent[top];
  return std::bit_cast<float>(bits);
}

std::vector<std::uint8_t> GetBitsBytes(std::uint32_t position,
                                       std::uint32_t nbits,
                                       const std::uint8_t* buffer) {
  // Only whole, byte-aligned bytes are copied; any other field gives an empty vector.
  if (buffer == nullptr || position % 8 != 0 || nbits % 8 != 0) {
    return {};
  }
  const std::uint8_t* first = buffer + position / 8;
  return {first, first + nbits / 8};
}

void SetBitsUnsigned(bool little_endian, std::uint32_t position,
                     std::uint32_t nbits, std::uint64_t value,
                     std::uint8_t* buffer) {
  if (buffer == nullptr || nbits == 0 || nbits > 64) {
    return;
  }
  WriteField(little_endian, position, nbits, value, buffer);
}

void SetBitsSigned(bool little_endian, std::uint32_t position,
                   std::uint32_t nbits, std::int64_t value,
                   std::uint8_t* buffer) {
  // Negative values are written as their low two's-complement bits.
  SetBitsUnsigned(little_endian, position, nbits,
                  static_cast<std::uint64_t>(value), buffer);
}

void SetBitsFloat(bool little_endian, std::uint32_t position,
                  std::uint32_t nbits, std::uint8_t* buffer, float value) {
  // A field narrower than 32 bits is left unchanged; a wider one receives the 32-bit pattern at
  // its start.
  if (buffer == nullptr || nbits < 32) {
    return;
  }
  WriteField(little_endian, position, 32, std::bit_cast<std::uint32_t>(value),
             buffer);
}

void SetBitsDouble(bool little_endian, std::uint32_t position,
                   std::uint32_t nbits, std::uint8_t* buffer, double value) {
  if (buffer == nullptr || nbits < 64) {
    return;
  }
  WriteField(little_endian, position, 64, std::bit_cast<std::uint64_t>(value),
             buffer);
}

void SetBit(std::uint32_t start, std::uint32_t count, std::uint8_t* buffer) {
  if (buffer == nullptr) {
    return;
  }
  // A 64-bit counter keeps start + count from wrapping.
  for (std::uint64_t bit = start;
       bit < static_cast<std::uint64_t>(start) + count; ++bit) {
    buffer[bit / 8] |= static_cast<std::uint8_t>(1U << (bit % 8));
  }
}

bool AllBitsSet(std::uint32_t start, std::uint32_t count,
                const std::uint8_t* buffer) {
  // With no buffer, the answer is true.
  if (buffer == nullptr) {
    return true;
  }
  // A count of 0 or 1 answers false without reading the buffer.
  if (count <= 1) {
    return false;
  }
  for (std::uint64_t bit = start;
       bit < static_cast<std::uint64_t>(start) + count; ++bit) {
    if ((buffer[bit / 8] & (1U << (bit % 8))) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace mdf

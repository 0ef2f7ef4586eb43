#pragma once
// Bit-field and byte-vector helpers for raw channel data.
//
// Bit p of a buffer is bit (p mod 8) of byte p / 8, bit 0 being the least
// significant bit of its byte. A field is given by a byte-order flag (true:
// little-endian/Intel, false: big-endian/Motorola), a bit position and a bit
// count of 1 to 64, laid out as MDF 4 lays out channel values in records:
// - little-endian: value bit j is buffer bit position + j;
// - big-endian: the (position % 8 + count + 7) / 8 bytes from byte
//   position / 8 on, read as one big-endian number, shifted right by
//   position % 8 and cut to count bits.
// The extractors do not check the buffer size: the caller makes sure the
// buffer covers the whole field.

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

/// The text's bytes, without a terminating zero.
[[nodiscard]] std::vector<std::uint8_t> TextToByteArray(
    const std::string& text);
/// The text's bytes followed by one zero byte.
[[nodiscard]] std::vector<std::uint8_t> TextToByteArrayWithNul(
    const std::string& text);

/// The field's unsigned value; 0 when nbits is 0. Above 64 bits the least
/// significant 64 bits of the field are returned.
[[nodiscard]] std::uint64_t GetBitsUnsigned(bool little_endian,
                                            std::uint32_t position,
                                            std::uint32_t nbits,
                                            const std::uint8_t* buffer);
/// The field sign-extended from bit nbits - 1; 0 when nbits is 0 or above 64.
[[nodiscard]] std::int64_t GetBitsSigned(bool little_endian,
                                         std::uint32_t position,
                                         std::uint32_t nbits,
                                         const std::uint8_t* buffer);
/// The field as an IEEE 754 binary32 pattern (callers pass 32 bits).
[[nodiscard]] float GetBitsFloat(bool little_endian, std::uint32_t position,
                                 std::uint32_t nbits,
                                 const std::uint8_t* buffer);
/// The field as an IEEE 754 binary64 pattern (callers pass 64 bits).
[[nodiscard]] double GetBitsDouble(bool little_endian, std::uint32_t position,
                                   std::uint32_t nbits,
                                   const std::uint8_t* buffer);
/// The field (at most 16 bits) as an IEEE 754 binary16 pattern, converted
/// exactly to binary32.
[[nodiscard]] float GetBitsHalfFloat(bool little_endian, std::uint32_t position,
                                     std::uint32_t nbits,
                                     const std::uint8_t* buffer);
/// The nbits / 8 bytes from byte position / 8 on when position and nbits are
/// whole bytes and the buffer is given; otherwise an empty vector.
[[nodiscard]] std::vector<std::uint8_t> GetBitsBytes(
    std::uint32_t position, std::uint32_t nbits, const std::uint8_t* buffer);

/// Writes the low nbits of value; nothing when the buffer is absent or nbits
/// is outside 1 to 64. Bits outside the field keep their values.
void SetBitsUnsigned(bool little_endian, std::uint32_t position,
                     std::uint32_t nbits, std::uint64_t value,
                     std::uint8_t* buffer);
/// Writes the low nbits of the two's-complement value; nothing when the
/// buffer is absent or nbits is outside 1 to 64.
void SetBitsSigned(bool little_endian, std::uint32_t position,
                   std::uint32_t nbits, std::int64_t value,
                   std::uint8_t* buffer);
/// Writes the 32-bit pattern; nothing when the buffer is absent or nbits < 32.
void SetBitsFloat(bool little_endian, std::uint32_t position,
                  std::uint32_t nbits, std::uint8_t* buffer, float value);
/// Writes the 64-bit pattern; nothing when the buffer is absent or nbits < 64.
void SetBitsDouble(bool little_endian, std::uint32_t position,
                   std::uint32_t nbits, std::uint8_t* buffer, double value);

/// Sets the count bits from start on; nothing when the buffer is absent.
void SetBit(std::uint32_t start, std::uint32_t count, std::uint8_t* buffer);
/// True when all count bits from start on are set, or the buffer is absent;
/// false for a count of 0 or 1 with a buffer.
[[nodiscard]] bool AllBitsSet(std::uint32_t start, std::uint32_t count,
                              const std::uint8_t* buffer);

}  // namespace mdf

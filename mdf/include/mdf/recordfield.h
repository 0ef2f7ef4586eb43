#pragma once
// A number field of a record, located once and then read straight from
// each record: the fast road of observers that read one channel's values
// from millions of records.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mdf/bitfield.h"

namespace mdf {

class IChannel;

/// Where a channel's number lies in its records: the first byte, the bytes
/// the field spans and the bit shift and bit count inside them. Values are
/// read by the rules of the bit-field readers (bitfield.h), with fast roads
/// for a field inside one byte and little-endian fields.
class RecordField {
 public:
  enum class Kind : uint8_t { kNone, kUnsigned, kSigned, kFloat };

  /// The field of a channel with one number per sample stored in its
  /// record: a fixed-length, master, synchronisation or maximum-length
  /// channel, no array, an integer of 1 to 64 bits or a float of 16, 32 or
  /// 64 bits. Kind kNone for any other channel. The channel's conversion
  /// is not looked at.
  static RecordField Of(const IChannel& channel);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool little_endian() const { return little_endian_; }
  [[nodiscard]] uint32_t bits() const { return bits_; }
  /// The record byte the field starts in, and the bytes it spans.
  [[nodiscard]] uint64_t first_byte() const { return first_byte_; }
  [[nodiscard]] uint64_t nof_bytes() const { return nof_bytes_; }
  /// The field's bit shift inside its first byte (little-endian) or last
  /// byte (big-endian), and its low `bits()` bits set.
  [[nodiscard]] uint32_t shift() const { return shift_; }
  [[nodiscard]] uint64_t mask() const { return mask_; }

  /// The field's first byte in a record of `size` bytes, or null when the
  /// field does not lie inside the record.
  [[nodiscard]] const uint8_t* In(const uint8_t* record, uint64_t size) const {
    if (first_byte_ > size || nof_bytes_ > size - first_byte_) {
      return nullptr;
    }
    return record + first_byte_;
  }

  /// The field's bits as an unsigned number (`field` from In()).
  [[nodiscard, gnu::always_inline]] uint64_t Unsigned(
      const uint8_t* field) const {
    if (nof_bytes_ == 1) {
      // Either byte order reads a field inside one byte alike.
      return (uint64_t{field[0]} >> shift_) & mask_;
    }
    if (little_endian_ && std::endian::native == std::endian::little) {
      // Loads of a fixed size, which the compiler makes single moves.
      uint64_t raw = 0;
      switch (nof_bytes_) {
        case 2: {
          uint16_t two = 0;
          std::memcpy(&two, field, sizeof two);
          raw = two;
          break;
        }
        case 4: {
          uint32_t four = 0;
          std::memcpy(&four, field, sizeof four);
          raw = four;
          break;
        }
        case 8:
          std::memcpy(&raw, field, sizeof raw);
          break;
        default:
          if (nof_bytes_ > 8) {
            return GetBitsUnsigned(little_endian_, shift_, bits_, field);
          }
          std::memcpy(&raw, field, static_cast<size_t>(nof_bytes_));
          break;
      }
      return (raw >> shift_) & mask_;
    }
    return GetBitsUnsigned(little_endian_, shift_, bits_, field);
  }

  /// The field sign-extended from its top bit.
  [[nodiscard]] int64_t Signed(const uint8_t* field) const {
    return GetBitsSigned(little_endian_, shift_, bits_, field);
  }

  /// The field as an IEEE 754 number of its bit count (16, 32 or 64).
  [[nodiscard]] double Float(const uint8_t* field) const {
    if (bits_ == 16) {
      return GetBitsHalfFloat(little_endian_, shift_, 16, field);
    }
    if (bits_ == 32) {
      return GetBitsFloat(little_endian_, shift_, 32, field);
    }
    if (shift_ == 0 && little_endian_ &&
        std::endian::native == std::endian::little) {
      double number = 0.0;
      std::memcpy(&number, field, sizeof number);
      return number;
    }
    return GetBitsDouble(little_endian_, shift_, 64, field);
  }

 private:
  Kind kind_ = Kind::kNone;
  bool little_endian_ = true;
  uint32_t bits_ = 0;
  uint32_t shift_ = 0;
  uint64_t first_byte_ = 0;
  uint64_t nof_bytes_ = 0;
  uint64_t mask_ = 0;  // the low bits_ bits
};

}  // namespace mdf

/*
 * Describes where and how a scalar numeric channel value lies in a record: its kind, byte order,
 * bit width, first byte, byte count, bit shift and mask. Of fills these only for fixed-length,
 * master, sync or max-length channels that hold one integer or float value of 1 to 64 bits. For
 * any other channel it returns the field as default-constructed.
 */
#include "mdf/recordfield.h"

#include <limits>

#include "mdf/ichannel.h"

namespace mdf {

RecordField RecordField::Of(const IChannel& channel) {
  RecordField field;
  switch (channel.Type()) {
    case ChannelType::FixedLength:
    case ChannelType::Master:
    case ChannelType::Sync:
    case ChannelType::MaxLength:
      break;
    default:
      return field;
  }
  // Arrays, or channels with a channel array, are not described.
  if (channel.ArrayValueCount() != 1 || channel.ChannelArray() != nullptr) {
    return field;
  }
  const uint32_t bits = channel.BitCount();
  if (bits == 0 || bits > 64) {
    return field;
  }
  Kind kind = Kind::kNone;
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      kind = Kind::kUnsigned;
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      kind = Kind::kSigned;
      break;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      // Floats are taken only in 16, 32 or 64 bits.
      if (bits != 16 && bits != 32 && bits != 64) {
        return field;
      }
      kind = Kind::kFloat;
      break;
    default:
      return field;
  }
  const ChannelDataType type = channel.DataType();
  const uint64_t position =
      uint64_t{channel.ByteOffset()} * 8 + channel.BitOffset();
  field.kind_ = kind;
  field.little_endian_ = type == ChannelDataType::UnsignedIntegerLe ||
                         type == ChannelDataType::SignedIntegerLe ||
                         type == ChannelDataType::FloatLe;
  field.bits_ = bits;
  field.shift_ = static_cast<uint32_t>(position % 8);
  field.first_byte_ = position / 8;
  // Example: byte offset 3, bit offset 5 and 12 bits give position 29, shift 5, first byte 3, (5 +
  // 12 + 7) / 8 = 3 bytes and mask 0xFFF.
  field.nof_bytes_ = (uint64_t{field.shift_} + bits + 7) / 8;
  // At 64 bits a shift of 1 by 64 is undefined, so the full mask is set directly.
  field.mask_ = bits >= 64 ? std::numeric_limits<uint64_t>::max()
                           : (uint64_t{1} << bits) - 1;
  return field;
}

}  // namespace mdf

/*
 * Maps a channel's data type and per-value byte size to the ChannelValueType that
 * ChannelValueReader reads it as, so the choice made here sets the width of every raw read of that
 * channel.
 */
#include "mdf/channelvaluetype.h"

#include "mdf/ichannel.h"

namespace mdf {

ChannelValueType ChannelValueTypeOf(const IChannel& channel) {
  // The bit count of an array channel is already that of one element.
  const uint64_t value_size = channel.DataBytes();
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      // Unsigned sizes must match exactly 1, 2 or 4 bytes; any other size, including 3 or 0, falls
      // to 64 bits.
      switch (value_size) {
        case 1:
          return ChannelValueType::kUnsigned8;
        case 2:
          return ChannelValueType::kUnsigned16;
        case 4:
          return ChannelValueType::kUnsigned32;
        default:
          return ChannelValueType::kUnsigned64;
      }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      // Signed sizes round up instead: 0 or 1 byte gives 8 bits and 3 bytes gives 32, unlike the
      // unsigned case.
      if (value_size <= 1) {
        return ChannelValueType::kSigned8;
      }
      if (value_size == 2) {
        return ChannelValueType::kSigned16;
      }
      return value_size <= 4 ? ChannelValueType::kSigned32
                             : ChannelValueType::kSigned64;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      // Up to 4 bytes is read as float; anything larger is read as double.
      return value_size <= 4 ? ChannelValueType::kFloat
                             : ChannelValueType::kDouble;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      return ChannelValueType::kText;
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return ChannelValueType::kBytes;
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      // CANopen dates and times are read as 64-bit unsigned whatever their byte size.
      return ChannelValueType::kUnsigned64;
    default:
      // Any other data type gets kNone, which ChannelValueReader refuses to read.
      return ChannelValueType::kNone;
  }
}

}  // namespace mdf

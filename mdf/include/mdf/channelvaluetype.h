#pragma once
// The type in which a channel observer keeps a channel's values, chosen from
// the channel's data type and the size of one value. Everything that reads a
// channel's values the way its observer stores them narrows them to this
// type first.
#include <cstdint>

namespace mdf {

class IChannel;

enum class ChannelValueType : uint8_t {
  kNone,  ///< a data type without values (15 and above)
  kUnsigned8,
  kUnsigned16,
  kUnsigned32,
  kUnsigned64,
  kSigned8,
  kSigned16,
  kSigned32,
  kSigned64,
  kFloat,
  kDouble,
  kText,
  kBytes,
};

/// The value type of `channel`: unsigned integers by value size (1, 2, 4,
/// else 8 bytes; CANopen dates and times as unsigned 64-bit nanoseconds),
/// signed integers (up to 1, 2, up to 4, else 8 bytes), floats (up to 4
/// bytes, else double), texts and byte arrays. The value size is the
/// channel's data bytes; for an array channel, that of one element.
ChannelValueType ChannelValueTypeOf(const IChannel& channel);

}  // namespace mdf

/*
 * Builds a FieldLoad for a channel from its record field and its value type, and picks a fast read
 * plan for it. A plan other than the default is chosen only on a little-endian host, and only for
 * little-endian or one-byte fields. Unsigned fields of 1, 2, 4 or 8 bytes get a plain load with a
 * shift and a mask. A 64-bit double at shift 0 gets a direct load.
 */
#include "mdf/fieldload.h"

#include <bit>

#include "mdf/ichannel.h"

namespace mdf {

FieldLoad FieldLoad::Of(const IChannel& channel) {
  FieldLoad load;
  load.field_ = RecordField::Of(channel);
  load.type_ = ChannelValueTypeOf(channel);
  const RecordField& f = load.field_;
  // A field inside one byte reads alike in either byte order.
  const bool one_move = std::endian::native == std::endian::little &&
                        (f.little_endian() || f.nof_bytes() == 1);
  if (!one_move) {
    return load;
  }
  if (f.kind() == RecordField::Kind::kUnsigned) {
    // Narrows the field mask to the width of the value type. Example: a 16-bit field read as
    // kUnsigned8 keeps only its low 8 bits.
    uint64_t type_mask = ~uint64_t{0};
    switch (load.type_) {
      case ChannelValueType::kUnsigned8:
        type_mask = 0xFF;
        break;
      case ChannelValueType::kUnsigned16:
        type_mask = 0xFFFF;
        break;
      case ChannelValueType::kUnsigned32:
        type_mask = 0xFFFFFFFF;
        break;
      default:
        break;
    }
    switch (f.nof_bytes()) {
      case 1:
        load.plan_ = Plan::kUnsigned8;
        break;
      case 2:
        load.plan_ = Plan::kUnsigned16;
        break;
      case 4:
        load.plan_ = Plan::kUnsigned32;
        break;
      case 8:
        load.plan_ = Plan::kUnsigned64;
        break;
      default:
        return load;
    }
    load.shift_ = f.shift();
    load.mask_ = f.mask() & type_mask;
  } else if (f.kind() == RecordField::Kind::kFloat && f.bits() == 64 &&
             f.shift() == 0 && load.type_ == ChannelValueType::kDouble) {
    load.plan_ = Plan::kDouble;
  }
  return load;
}

}  // namespace mdf

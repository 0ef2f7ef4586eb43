#pragma once
// A channel's number field read the way the channel's observer stores it:
// the field is located once (RecordField), its value narrowed to the
// channel's value type (ChannelValueTypeOf) and handed out in the number
// type a caller asks for, as the observer's value access converts it. The
// usual fields (unsigned integers of 1, 2, 4 or 8 bytes and doubles, in the
// machine's byte order) are loaded with one move.
#include <bit>
#include <cstdint>
#include <cstring>

#include "mdf/channelvaluetype.h"
#include "mdf/ichannelconversion.h"
#include "mdf/recordfield.h"

namespace mdf {

class IChannel;

class FieldLoad {
 public:
  /// The number field of `channel` (RecordField::Of), read in the
  /// channel's value type; not valid for a channel whose values are no
  /// such field (an array, a variable-length or virtual channel, a text, a
  /// float of another size than 16, 32 or 64 bits ...).
  static FieldLoad Of(const IChannel& channel);

  [[nodiscard]] bool Valid() const {
    return field_.kind() != RecordField::Kind::kNone;
  }
  [[nodiscard]] const RecordField& Field() const { return field_; }
  [[nodiscard]] ChannelValueType Type() const { return type_; }
  /// The record bytes the field needs: a record of at least this many
  /// bytes holds it.
  [[nodiscard]] uint64_t Extent() const {
    return field_.first_byte() + field_.nof_bytes();
  }
  /// The one move that loads the field, when there is one: an unsigned
  /// integer of MoveSize() bytes (1, 2, 4 or 8; 0 when the field is loaded
  /// otherwise) whose value is (move >> Shift()) & Mask(), the mask
  /// narrowed to the value type; or a double taken as it is (MovesDouble()).
  /// A reader of many records may load such fields itself, as Value does.
  [[nodiscard]] uint32_t MoveSize() const {
    switch (plan_) {
      case Plan::kUnsigned8:
        return 1;
      case Plan::kUnsigned16:
        return 2;
      case Plan::kUnsigned32:
        return 4;
      case Plan::kUnsigned64:
        return 8;
      default:
        return 0;
    }
  }
  [[nodiscard]] bool MovesDouble() const { return plan_ == Plan::kDouble; }
  [[nodiscard]] uint32_t Shift() const { return shift_; }
  [[nodiscard]] uint64_t Mask() const { return mask_; }

  /// The field's first byte in a record of `size` bytes, or null when the
  /// field does not lie inside the record.
  [[nodiscard]] const uint8_t* In(const uint8_t* record, uint64_t size) const {
    return field_.In(record, size);
  }

  /// The value of the field that starts at `field` (from In(), or the
  /// record plus the field's first byte for a record that holds it) in the
  /// value type, converted to V as the observer's value access converts a
  /// stored value: integers keep their low bits, floats saturate into
  /// integer types.
  template <typename V>
  [[nodiscard, gnu::always_inline]] V Value(const uint8_t* field) const {
    switch (plan_) {
      case Plan::kUnsigned8:
        return Narrow<V>((uint64_t{field[0]} >> shift_) & mask_);
      case Plan::kUnsigned16:
        return Narrow<V>((uint64_t{Load<uint16_t>(field)} >> shift_) & mask_);
      case Plan::kUnsigned32:
        return Narrow<V>((uint64_t{Load<uint32_t>(field)} >> shift_) & mask_);
      case Plan::kUnsigned64:
        return Narrow<V>((Load<uint64_t>(field) >> shift_) & mask_);
      case Plan::kDouble:
        return detail::RawToNumber<V>(Load<double>(field));
      case Plan::kField:
        break;
    }
    return ValueOfType<V>(field);
  }
  /// The value of a record of `size` bytes; false (and V{}) when the field
  /// lies outside the record.
  template <typename V>
  [[gnu::always_inline]] bool Value(const uint8_t* record, uint64_t size,
                                    V& value) const {
    const uint8_t* field = In(record, size);
    if (field == nullptr) {
      value = V{};
      return false;
    }
    value = Value<V>(field);
    return true;
  }

 private:
  /// How a value is loaded: one move of an unsigned integer of 1, 2, 4 or
  /// 8 bytes (shifted and masked, the mask narrowed to the value type), or
  /// of a double; else through the field's reader.
  enum class Plan : uint8_t {
    kField,
    kUnsigned8,
    kUnsigned16,
    kUnsigned32,
    kUnsigned64,
    kDouble
  };

  template <typename T>
  [[gnu::always_inline]] static T Load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  /// An unsigned value already narrowed by the mask.
  template <typename V>
  [[gnu::always_inline]] static V Narrow(uint64_t value) {
    return detail::RawToNumber<V>(value);
  }
  template <typename V>
  [[gnu::always_inline]] V ValueOfType(const uint8_t* field) const {
    using detail::RawToNumber;
    switch (type_) {
      case ChannelValueType::kUnsigned8:
        return RawToNumber<V>(
            uint64_t{static_cast<uint8_t>(field_.Unsigned(field))});
      case ChannelValueType::kUnsigned16:
        return RawToNumber<V>(
            uint64_t{static_cast<uint16_t>(field_.Unsigned(field))});
      case ChannelValueType::kUnsigned32:
        return RawToNumber<V>(
            uint64_t{static_cast<uint32_t>(field_.Unsigned(field))});
      case ChannelValueType::kUnsigned64:
        return RawToNumber<V>(field_.Unsigned(field));
      case ChannelValueType::kSigned8:
        return RawToNumber<V>(
            int64_t{static_cast<int8_t>(field_.Signed(field))});
      case ChannelValueType::kSigned16:
        return RawToNumber<V>(
            int64_t{static_cast<int16_t>(field_.Signed(field))});
      case ChannelValueType::kSigned32:
        return RawToNumber<V>(
            int64_t{static_cast<int32_t>(field_.Signed(field))});
      case ChannelValueType::kSigned64:
        return RawToNumber<V>(field_.Signed(field));
      case ChannelValueType::kFloat:
        return RawToNumber<V>(
            static_cast<double>(static_cast<float>(field_.Float(field))));
      case ChannelValueType::kDouble:
        return RawToNumber<V>(field_.Float(field));
      default:
        return V{};
    }
  }

  RecordField field_;
  ChannelValueType type_ = ChannelValueType::kNone;
  Plan plan_ = Plan::kField;
  uint32_t shift_ = 0;
  uint64_t mask_ = 0;
};

}  // namespace mdf

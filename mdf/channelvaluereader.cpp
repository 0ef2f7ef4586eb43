#include "mdf/channelvaluereader.h"

#include <string>

namespace mdf {

namespace {

/// The raw value as a channel observer of value type T stores it: read
/// from the record, or the sample index for a virtual channel.
template <typename T>
bool ReadAs(const IChannel& channel, const std::vector<uint8_t>& record,
            uint64_t sample, bool virtual_value, T& value) {
  if (virtual_value) {
    value = static_cast<T>(sample);
    return true;
  }
  return channel.ReadChannelValue(record, value, 0);
}

}  // namespace

ChannelValueReader::ChannelValueReader(const IChannel& channel)
    : channel_(channel),
      conversion_(channel.ChannelConversion()),
      data_type_(channel.DataType()),
      type_(ChannelValueTypeOf(channel)) {
  switch (type_) {
    case ChannelValueType::kUnsigned8:
    case ChannelValueType::kUnsigned16:
    case ChannelValueType::kUnsigned32:
    case ChannelValueType::kUnsigned64:
      raw_ = Raw::kUnsigned;
      break;
    case ChannelValueType::kSigned8:
    case ChannelValueType::kSigned16:
    case ChannelValueType::kSigned32:
    case ChannelValueType::kSigned64:
      raw_ = Raw::kSigned;
      break;
    case ChannelValueType::kFloat:
    case ChannelValueType::kDouble:
      raw_ = Raw::kFloat;
      break;
    case ChannelValueType::kText:
      raw_ = Raw::kText;
      break;
    case ChannelValueType::kBytes:
      raw_ = Raw::kBytes;
      break;
    case ChannelValueType::kNone:
      raw_ = Raw::kNone;
      break;
  }
}

bool ChannelValueReader::ReadRaw(const std::vector<uint8_t>& record,
                                 uint64_t sample) {
  const ChannelType type = channel_.Type();
  if (type == ChannelType::VariableLength || raw_ == Raw::kNone) {
    return false;
  }
  const bool virtual_value =
      type == ChannelType::VirtualMaster || type == ChannelType::VirtualData;
  if (!virtual_value) {
    // The values of an array lie inside the record, or none is read.
    const uint64_t per_sample = channel_.ArrayValueCount();
    const uint32_t bits = channel_.BitCount();
    if (per_sample == 0 || (per_sample > 1 && bits > 0 &&
                            per_sample > uint64_t{record.size()} * 8 / bits)) {
      return false;
    }
  }
  switch (type_) {
    case ChannelValueType::kUnsigned8: {
      uint8_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      unsigned_ = value;
      return read;
    }
    case ChannelValueType::kUnsigned16: {
      uint16_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      unsigned_ = value;
      return read;
    }
    case ChannelValueType::kUnsigned32: {
      uint32_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      unsigned_ = value;
      return read;
    }
    case ChannelValueType::kUnsigned64:
      return ReadAs(channel_, record, sample, virtual_value, unsigned_);
    case ChannelValueType::kSigned8: {
      int8_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      signed_ = value;
      return read;
    }
    case ChannelValueType::kSigned16: {
      int16_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      signed_ = value;
      return read;
    }
    case ChannelValueType::kSigned32: {
      int32_t value = 0;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      signed_ = value;
      return read;
    }
    case ChannelValueType::kSigned64:
      return ReadAs(channel_, record, sample, virtual_value, signed_);
    case ChannelValueType::kFloat: {
      float value = 0.0F;
      const bool read = ReadAs(channel_, record, sample, virtual_value, value);
      float_ = value;
      return read;
    }
    case ChannelValueType::kDouble:
      return ReadAs(channel_, record, sample, virtual_value, float_);
    case ChannelValueType::kText:
      text_.clear();  // keeps its room for the next record
      if (virtual_value) {
        text_ = std::to_string(sample);
        return true;
      }
      return channel_.ReadChannelValue(record, text_, 0);
    case ChannelValueType::kBytes:
      bytes_.clear();
      if (virtual_value) {
        bytes_.assign(1, static_cast<uint8_t>(sample & 0xFF));
        return true;
      }
      return channel_.ReadChannelValue(record, bytes_, 0);
    case ChannelValueType::kNone:
      break;
  }
  return false;
}

}  // namespace mdf

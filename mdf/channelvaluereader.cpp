/*
 * Reads one channel's raw value out of a record buffer and keeps it in a widened form. The
 * constructor caches the channel's conversion, data type and ChannelValueType, and sorts that type
 * into a Raw category. ReadRaw then picks an exact-width read by the value type. The two helpers
 * widen that read into the one member matching the category: unsigned_, signed_, float_, text_ or
 * bytes_. Virtual channels store the sample index instead of reading the record.
 */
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
    // The sample index is cast to T, so it wraps for narrow types; for example, sample 300 read as
    // uint8_t gives 44.
    value = static_cast<T>(sample);
    return true;
  }
  // The overload of ReadChannelValue is picked by T, so the record is read at the channel's own
  // width.
  return channel.ReadChannelValue(record, value, 0);
}

/// ReadAs in the value type T, widened into `wide`, the reader's raw value.
template <typename T, typename Wide>
bool ReadInto(const IChannel& channel, const std::vector<uint8_t>& record,
              uint64_t sample, bool virtual_value, Wide& wide) {
  T value{};
  const bool read = ReadAs(channel, record, sample, virtual_value, value);
  // The value is widened even when the read failed, so `wide` is overwritten even when false is
  // returned.
  wide = value;
  return read;
}

}  // namespace

ChannelValueReader::ChannelValueReader(const IChannel& channel)
    : channel_(channel),
      conversion_(channel.ChannelConversion()),
      data_type_(channel.DataType()),
      type_(ChannelValueTypeOf(channel)) {
  // Only the category is kept in raw_; ReadRaw still switches on type_ so that it reads with the
  // exact width.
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
  // Variable-length channels and channels with no value type are not read, and the raw members
  // keep their previous values.
  if (type == ChannelType::VariableLength || raw_ == Raw::kNone) {
    return false;
  }
  const bool virtual_value =
      type == ChannelType::VirtualMaster || type == ChannelType::VirtualData;
  if (!virtual_value) {
    // The values of an array lie inside the record, or none is read.
    const uint64_t per_sample = channel_.ArrayValueCount();
    const uint32_t bits = channel_.BitCount();
    // A zero count is rejected. For an array, the count must fit in the record's bits: an 8-byte
    // record with 16-bit elements holds 64/16 = 4, so a count of 5 fails. A single value, or a bit
    // count of 0, skips the size test.
    if (per_sample == 0 || (per_sample > 1 && bits > 0 &&
                            per_sample > uint64_t{record.size()} * 8 / bits)) {
      return false;
    }
  }
  switch (type_) {
    case ChannelValueType::kUnsigned8:
      return ReadInto<uint8_t>(channel_, record, sample, virtual_value,
                               unsigned_);
    case ChannelValueType::kUnsigned16:
      return ReadInto<uint16_t>(channel_, record, sample, virtual_value,
                                unsigned_);
    case ChannelValueType::kUnsigned32:
      return ReadInto<uint32_t>(channel_, record, sample, virtual_value,
                                unsigned_);
    case ChannelValueType::kUnsigned64:
      // ReadAs deduces T from the member itself here, so no temporary and no widening are needed.
      return ReadAs(channel_, record, sample, virtual_value, unsigned_);
    case ChannelValueType::kSigned8:
      return ReadInto<int8_t>(channel_, record, sample, virtual_value, signed_);
    case ChannelValueType::kSigned16:
      return ReadInto<int16_t>(channel_, record, sample, virtual_value,
                               signed_);
    case ChannelValueType::kSigned32:
      return ReadInto<int32_t>(channel_, record, sample, virtual_value,
                               signed_);
    case ChannelValueType::kSigned64:
      return ReadAs(channel_, record, sample, virtual_value, signed_);
    case ChannelValueType::kFloat:
      return ReadInto<float>(channel_, record, sample, virtual_value, float_);
    case ChannelValueType::kDouble:
      return ReadAs(channel_, record, sample, virtual_value, float_);
    case ChannelValueType::kText:
      text_.clear();  // keeps its room for the next record
      if (virtual_value) {
        // A virtual text value is the sample index written in decimal, such as "42".
        text_ = std::to_string(sample);
        return true;
      }
      return channel_.ReadChannelValue(record, text_, 0);
    case ChannelValueType::kBytes:
      bytes_.clear();
      if (virtual_value) {
        // Only the low byte of the sample index is kept; for example, sample 300 gives the single
        // byte 44.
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

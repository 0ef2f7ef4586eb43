#pragma once
// One channel's value read from records one at a time, as a channel observer
// of the channel's value type stores it and its engineering values give it
// back taken as the record holds them (IChannelObserver::
// EngSampleValuesAsRead): the value of array element 0, through the
// channel's conversion when it has one. For reading a channel piece by
// piece, record by record, without an observer that keeps every sample: a
// conversion, an array element, a text or CANopen value, a virtual channel.
// Its buffers are reused, so a record costs no heap allocation once texts
// and byte arrays have their room.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/channelvaluetype.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"

namespace mdf {

class ChannelValueReader {
 public:
  /// A reader of `channel`, which must outlive it. Variable-length
  /// channels, whose values lie in signal data, are not read: every record
  /// answers false.
  explicit ChannelValueReader(const IChannel& channel);

  /// The value of the record of sample `sample` (the sample index is the
  /// value of a virtual channel) as V, an arithmetic type. False when no
  /// value came out: the record does not hold it, it cannot be read, or
  /// the conversion fails; V is then what the observer's value access
  /// would give (often 0).
  template <typename V>
  bool Read(const std::vector<uint8_t>& record, uint64_t sample, V& value);

  [[nodiscard]] const IChannel& Channel() const { return channel_; }

 private:
  /// How a value is kept before it is converted: by the value type.
  enum class Raw : uint8_t { kNone, kUnsigned, kSigned, kFloat, kText, kBytes };

  /// Reads the raw value of element 0 in the value type into the member
  /// of its kind; answers whether it was read.
  bool ReadRaw(const std::vector<uint8_t>& record, uint64_t sample);
  /// The raw value without a conversion, converted to V by the data type.
  template <typename V>
  void Plain(V& value) const;

  const IChannel& channel_;
  const IChannelConversion* conversion_;
  ChannelDataType data_type_;
  ChannelValueType type_;
  Raw raw_ = Raw::kNone;
  uint64_t unsigned_ = 0;
  int64_t signed_ = 0;
  double float_ = 0.0;
  std::string text_;
  std::vector<uint8_t> bytes_;
  std::string eng_text_;
};

template <typename V>
void ChannelValueReader::Plain(V& value) const {
  switch (data_type_) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      value = detail::RawToNumber<V>(unsigned_);
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      value = detail::RawToNumber<V>(signed_);
      break;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      value = detail::RawToNumber<V>(float_);
      break;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      detail::TextToNumber(text_, value);
      break;
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      if (!bytes_.empty()) {
        value = static_cast<V>(bytes_.front());
      }
      break;
    default:
      break;
  }
}

template <typename V>
bool ChannelValueReader::Read(const std::vector<uint8_t>& record,
                              uint64_t sample, V& value) {
  value = V{};
  if (!ReadRaw(record, sample)) {
    return false;
  }
  if (conversion_ == nullptr) {
    Plain(value);
    return true;
  }
  switch (data_type_) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      return conversion_->ToNumber(unsigned_, value);
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      return conversion_->ToNumber(signed_, value);
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      return conversion_->ToNumber(float_, value);
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
      eng_text_.clear();
      if (conversion_->Type() == ConversionType::TextToText) {
        conversion_->TextToText(text_, eng_text_);
      } else if (conversion_->Type() == ConversionType::NoConversion) {
        eng_text_ = text_;
      }
      // A text-to-value conversion has no text: the value is 0.
      detail::TextToNumber(eng_text_, value);
      return true;
    default:
      // Byte arrays and CANopen values: the raw value, unconverted.
      Plain(value);
      return true;
  }
}

}  // namespace mdf

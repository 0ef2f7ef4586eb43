#pragma once
// Observer of one channel while its data group is read: it keeps one value
// and one valid flag per value slot and answers them by sample index, raw or
// through the channel's conversion. The typed observer (ChannelObserver<T>,
// one instance per value type) stores the values; this interface holds the
// valid flags, the read flags, the signal-data offsets of a variable-length
// channel and the read-back code shared by every instance.
//
// Value slot: sample index x values per sample + array index, values per
// sample being the number of values of the channel's array (1 without one).
//
// A slot's valid flag is false for two causes that its read flag tells
// apart:
// - read, but marked invalid: the record held the value and its
//   invalidation bit is set. The getters give the value as the record holds
//   it; IsSampleRead answers true.
// - not read: no value was there to read (the record or the signal data do
//   not hold it, a length channel gives more bytes than the field has, a
//   text does not decode), or no record reached the slot. The getters give
//   a zero or empty value; IsSampleRead answers false.
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isampleobserver.h"

namespace mdf {

/// The abstract channel observer. Its typed getters answer the valid flag of
/// the slot they read; a slot beyond the stored values answers false and a
/// zero or empty value.
class IChannelObserver : public ISampleObserver {
 public:
  /// Attaches the observer to `data_group` and subscribes it to the record id
  /// of the channel's group and, when the channel has one, to the record id
  /// of the variable-length group that carries its values.
  IChannelObserver(IDataGroup& data_group, const IChannel& channel);
  ~IChannelObserver() override = default;

  // Typed read-back, implemented per value type by ChannelObserver<T>.

  virtual bool SampleUnsigned(uint64_t sample, uint64_t& value,
                              uint64_t array_index) const = 0;
  virtual bool SampleSigned(uint64_t sample, int64_t& value,
                            uint64_t array_index) const = 0;
  virtual bool SampleFloat(uint64_t sample, double& value,
                           uint64_t array_index) const = 0;
  virtual bool SampleText(uint64_t sample, std::string& value,
                          uint64_t array_index) const = 0;
  /// The stored byte array of slot `sample` (the sample index itself, not
  /// scaled by the array size); other instances empty the output.
  virtual bool SampleBytes(uint64_t sample,
                           std::vector<uint8_t>& value) const = 0;
  /// The number of samples the observer holds: those the read delivered,
  /// at most the channel group's sample count.
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;

  /// Array element 0 of the first `valid.size()` samples in one pass, each
  /// value and flag as SampleUnsigned, SampleSigned or SampleFloat give it;
  /// false (nothing answered) when the storage cannot answer them so.
  virtual bool SampleUnsignedValues(std::vector<uint64_t>& values,
                                    std::vector<bool>& valid) const;
  virtual bool SampleSignedValues(std::vector<int64_t>& values,
                                  std::vector<bool>& valid) const;
  virtual bool SampleFloatValues(std::vector<double>& values,
                                 std::vector<bool>& valid) const;

  /// Sets whether the values of a variable-length channel are read (else
  /// only their offsets) and subscribes to the variable-length group's
  /// record id accordingly; takes effect with the next read.
  void SetReadVlsdData(bool read_vlsd_data);
  [[nodiscard]] bool IsReadingVlsdData() const { return read_vlsd_data_; }

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string Unit() const;
  [[nodiscard]] const IChannel& Channel() const { return channel_; }
  /// Master or virtual master channel.
  [[nodiscard]] bool IsMaster() const;
  [[nodiscard]] bool IsArray() const;
  /// Values per sample: the array's value count, 1 without an array.
  [[nodiscard]] uint64_t ArraySize() const;
  /// The array's dimension sizes; {1} without an array.
  [[nodiscard]] std::vector<uint64_t> ArrayDimensions() const;

  /// The signal-data offset of each value slot of a variable-length channel
  /// (empty for other channels).
  [[nodiscard]] const std::vector<uint64_t>& VlsdOffsets() const {
    return offset_list_;
  }

  /// The raw value as text by data type: integers in decimal, floats with
  /// the channel's decimals (6 when it states none), texts and byte arrays
  /// as the observer gives them, CANopen values as local time. The text is
  /// written also for an invalid value; data types from 15 up answer false.
  bool SampleValueText(uint64_t sample, std::string& text,
                       uint64_t array_index) const;
  /// The bytes of a byte-array channel (data types 10 to 12); false with an
  /// empty output for other channels.
  bool SampleByteArray(uint64_t sample, std::vector<uint8_t>& bytes,
                       uint64_t array_index) const;
  /// The engineering value as text, through the channel's conversion when it
  /// has one (a text channel gives the first word of its converted text).
  bool EngSampleValueText(uint64_t sample, std::string& text,
                          uint64_t array_index) const;
  /// The engineering texts of every array value of the sample joined by
  /// ";", an invalid value written as "*".
  [[nodiscard]] std::string EngSampleValueString(uint64_t sample) const;

  /// The raw value converted to T (integers keep their low bits, floats
  /// saturate into integer types, texts are read as a number, byte arrays
  /// give their first byte); answers the valid flag and writes the value
  /// also when it is invalid.
  template <typename T>
  bool SampleValue(uint64_t sample, T& value, uint64_t array_index = 0) const;
  /// The engineering value converted to T: the raw value through the
  /// channel's conversion when it has one. Answers false with 0 for an
  /// invalid raw value (the conversion is not called) and the conversion's
  /// result otherwise.
  template <typename T>
  bool EngSampleValue(uint64_t sample, T& value,
                      uint64_t array_index = 0) const;
  /// The engineering values of array element 0 of every sample: resizes
  /// `values` to NofSamples and fills it; answers one valid flag per sample.
  template <typename T>
  std::vector<bool> EngSampleValues(std::vector<T>& values) const;

  /// True when the value of the slot was read from its record, whether or
  /// not its invalidation bit marks it invalid; false when it could not be
  /// read or no record reached it (the slot's valid flag is then false too).
  /// A value that was read but is not valid is one its record marks invalid.
  [[nodiscard]] bool IsSampleRead(uint64_t sample,
                                  uint64_t array_index = 0) const {
    return SlotRead(sample, array_index, ArraySize());
  }
  /// The engineering values of array element 0 of every sample, each taken
  /// as its record holds it whatever its invalidation bit says: as
  /// EngSampleValues, except that a value read but marked invalid also goes
  /// through the channel's conversion (EngSampleValue gives 0 for it).
  /// Resizes `values` to NofSamples; answers per sample whether a value came
  /// out: read (IsSampleRead), and converted when the channel has a
  /// conversion.
  template <typename T>
  std::vector<bool> EngSampleValuesAsRead(std::vector<T>& values) const;

 protected:
  const IChannel& channel_;
  bool read_vlsd_data_ = true;
  /// Per value slot, the raw offset of a variable-length channel's value.
  std::vector<uint64_t> offset_list_;
  /// Per value slot, the valid flag; false until a record sets it.
  std::vector<bool> valid_list_;
  /// Per value slot, whether the value was read from a record (valid or
  /// marked invalid); false until a record sets it.
  std::vector<bool> read_list_;

 private:
  /// The read flag of (sample, array index) with `per_sample` values per
  /// sample; false beyond the stored flags.
  [[nodiscard]] bool SlotRead(uint64_t sample, uint64_t array_index,
                              uint64_t per_sample) const;
  /// EngSampleValue with the conversion and data type already asked. With
  /// `as_read` (for a value the caller knows was read) the value's valid
  /// flag is passed over: a numeric value is converted whatever it says,
  /// and the answer is whether a value came out.
  template <typename T>
  bool EngValue(uint64_t sample, T& value, uint64_t array_index,
                const IChannelConversion* conversion, ChannelDataType data_type,
                bool as_read = false) const;
  /// EngSampleValues without a conversion, from the one-pass getters:
  /// false when they cannot answer.
  template <typename T>
  bool RawSampleValues(ChannelDataType data_type, std::vector<T>& values,
                       std::vector<bool>& valid) const;
};

// ---- Value access templates ------------------------------------------------

template <typename T>
bool IChannelObserver::SampleValue(uint64_t sample, T& value,
                                   uint64_t array_index) const {
  value = T{};
  switch (channel_.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      uint64_t raw = 0;
      const bool valid = SampleUnsigned(sample, raw, array_index);
      value = detail::RawToNumber<T>(raw);
      return valid;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t raw = 0;
      const bool valid = SampleSigned(sample, raw, array_index);
      value = detail::RawToNumber<T>(raw);
      return valid;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double raw = 0.0;
      const bool valid = SampleFloat(sample, raw, array_index);
      value = detail::RawToNumber<T>(raw);
      return valid;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      std::string text;
      const bool valid = SampleText(sample, text, array_index);
      detail::TextToNumber(text, value);
      return valid;
    }
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream: {
      std::vector<uint8_t> bytes;
      const bool valid = SampleBytes(sample, bytes);
      if (!bytes.empty()) {
        value = static_cast<T>(bytes.front());
      }
      return valid;
    }
    default:
      return false;
  }
}

template <typename T>
bool IChannelObserver::EngValue(uint64_t sample, T& value, uint64_t array_index,
                                const IChannelConversion* conversion,
                                ChannelDataType data_type, bool as_read) const {
  if (conversion == nullptr) {
    return SampleValue(sample, value, array_index) || as_read;
  }
  value = T{};
  switch (data_type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t raw = 0;
      return (SampleUnsigned(sample, raw, array_index) || as_read) &&
             conversion->ToNumber(raw, value);
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t raw = 0;
      return (SampleSigned(sample, raw, array_index) || as_read) &&
             conversion->ToNumber(raw, value);
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double raw = 0.0;
      return (SampleFloat(sample, raw, array_index) || as_read) &&
             conversion->ToNumber(raw, value);
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      std::string raw;
      const bool valid = SampleText(sample, raw, array_index);
      std::string eng;
      switch (conversion->Type()) {
        case ConversionType::TextToText:
          conversion->TextToText(raw, eng);
          break;
        case ConversionType::NoConversion:
          eng = std::move(raw);
          break;
        default:
          break;  // a text-to-value conversion has no text: the value is 0
      }
      detail::TextToNumber(eng, value);
      return valid || as_read;
    }
    default:
      // Byte arrays and CANopen values: the raw value of array element 0.
      return SampleValue(sample, value, 0) || as_read;
  }
}

template <typename T>
bool IChannelObserver::EngSampleValue(uint64_t sample, T& value,
                                      uint64_t array_index) const {
  return EngValue(sample, value, array_index, channel_.ChannelConversion(),
                  channel_.DataType());
}

template <typename T>
bool IChannelObserver::RawSampleValues(ChannelDataType data_type,
                                       std::vector<T>& values,
                                       std::vector<bool>& valid) const {
  const auto convert = [&values](const auto& raw) {
    for (size_t sample = 0; sample < raw.size(); ++sample) {
      values[sample] = detail::RawToNumber<T>(raw[sample]);
    }
  };
  switch (data_type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      std::vector<uint64_t> raw(valid.size());
      if (!SampleUnsignedValues(raw, valid)) {
        return false;
      }
      convert(raw);
      return true;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      std::vector<int64_t> raw(valid.size());
      if (!SampleSignedValues(raw, valid)) {
        return false;
      }
      convert(raw);
      return true;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      std::vector<double> raw(valid.size());
      if (!SampleFloatValues(raw, valid)) {
        return false;
      }
      convert(raw);
      return true;
    }
    default:
      return false;
  }
}

template <typename T>
std::vector<bool> IChannelObserver::EngSampleValues(
    std::vector<T>& values) const {
  const auto nof_samples = static_cast<size_t>(NofSamples());
  std::vector<bool> valid(nof_samples, false);
  values.resize(nof_samples);
  // Neither changes while the values are read back: ask them once.
  const IChannelConversion* conversion = channel_.ChannelConversion();
  const ChannelDataType data_type = channel_.DataType();
  if (conversion == nullptr && RawSampleValues(data_type, values, valid)) {
    return valid;
  }
  for (size_t sample = 0; sample < nof_samples; ++sample) {
    valid[sample] = EngValue(sample, values[sample], 0, conversion, data_type);
  }
  return valid;
}

template <typename T>
std::vector<bool> IChannelObserver::EngSampleValuesAsRead(
    std::vector<T>& values) const {
  const auto nof_samples = static_cast<size_t>(NofSamples());
  std::vector<bool> read(nof_samples, false);
  values.resize(nof_samples);
  const IChannelConversion* conversion = channel_.ChannelConversion();
  const ChannelDataType data_type = channel_.DataType();
  const uint64_t per_sample = ArraySize();
  if (conversion == nullptr) {
    // Without a conversion the values are the stored ones, which are those
    // the records hold whatever their valid flags say.
    std::vector<bool> valid(nof_samples, false);
    if (RawSampleValues(data_type, values, valid)) {
      for (size_t sample = 0; sample < nof_samples; ++sample) {
        read[sample] = SlotRead(sample, 0, per_sample);
      }
      return read;
    }
  }
  for (size_t sample = 0; sample < nof_samples; ++sample) {
    const bool was_read = SlotRead(sample, 0, per_sample);
    read[sample] =
        EngValue(sample, values[sample], 0, conversion, data_type, was_read) &&
        was_read;
  }
  return read;
}

}  // namespace mdf

/*
 * IChannelObserver adapts one channel to the sample observer interface. It lists the record IDs it
 * wants: the channel's own, plus its VLSD record ID while VLSD reading is on. Values come from the
 * SampleUnsigned, SampleSigned, SampleFloat, SampleText and SampleBytes getters, picked by the
 * channel's data type and formatted as text. The engineering variants first pass the value through
 * the channel conversion, and array channels join their elements with ';'. SlotRead tells, from
 * read_list_, whether one sample and array element was actually read.
 */
#include "mdf/ichannelobserver.h"

#include <algorithm>
#include <limits>

#include "mdf/ichannelarray.h"
#include "mdf/mdfhelper.h"

namespace mdf {
namespace {

// Decimals of a float's text when the channel states none.
constexpr uint8_t kDefaultDecimals = 6;

}  // namespace

IChannelObserver::IChannelObserver(IDataGroup& data_group,
                                   const IChannel& channel)
    : ISampleObserver(data_group), channel_(channel) {
  // VLSD reading starts on, so the VLSD record ID is subscribed from construction.
  SetReadVlsdData(true);
}

void IChannelObserver::SetReadVlsdData(bool read_vlsd_data) {
  read_vlsd_data_ = read_vlsd_data;
  // Rebuilt from scratch each call, so turning VLSD reading off drops the VLSD ID again.
  record_ids_.clear();
  record_ids_.insert(channel_.RecordId());
  const uint64_t vlsd_record_id = channel_.VlsdRecordId();
  // A VLSD record ID of zero means the channel has none.
  if (vlsd_record_id != 0 && read_vlsd_data_) {
    record_ids_.insert(vlsd_record_id);
  }
}

std::string IChannelObserver::Name() const { return channel_.Name(); }

std::string IChannelObserver::Unit() const { return channel_.Unit(); }

bool IChannelObserver::IsMaster() const {
  const ChannelType type = channel_.Type();
  return type == ChannelType::Master || type == ChannelType::VirtualMaster;
}

bool IChannelObserver::IsArray() const {
  return channel_.ChannelArray() != nullptr;
}

uint64_t IChannelObserver::ArraySize() const {
  const IChannelArray* array = channel_.ChannelArray();
  // A plain channel counts as one value, and its dimensions as {1}.
  return array != nullptr ? array->NofArrayValues() : 1;
}

std::vector<uint64_t> IChannelObserver::ArrayDimensions() const {
  const IChannelArray* array = channel_.ChannelArray();
  return array != nullptr ? array->DimensionSizes() : std::vector<uint64_t>{1};
}

bool IChannelObserver::SampleValueText(uint64_t sample, std::string& text,
                                       uint64_t array_index) const {
  text.clear();
  switch (channel_.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t value = 0;
      // The text is filled even when the read fails, so the caller gets e.g. "0" together with
      // false.
      const bool valid = SampleUnsigned(sample, value, array_index);
      text = std::to_string(value);
      return valid;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      const bool valid = SampleSigned(sample, value, array_index);
      text = std::to_string(value);
      return valid;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      const bool valid = SampleFloat(sample, value, array_index);
      // Without stated decimals, floats get 6.
      const uint8_t decimals =
          channel_.IsDecimalUsed() ? channel_.Decimals() : kDefaultDecimals;
      text = FormatDouble(value, decimals, false);
      return valid;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be:
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      // These types leave reading and formatting to SampleText.
      return SampleText(sample, text, array_index);
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      uint64_t ns = 0;
      const bool valid = SampleUnsigned(sample, ns, array_index);
      // CANopen date and time are read as an unsigned nanosecond count and shown as local ISO
      // time.
      text = NsToLocalIsoTime(ns);
      return valid;
    }
    default:
      // Unknown types give empty text and false.
      return false;
  }
}

bool IChannelObserver::SlotRead(uint64_t sample, uint64_t array_index,
                                uint64_t per_sample) const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Guards sample * per_sample + array_index against uint64 overflow; e.g. with per_sample 4 and
  // array_index 3, sample may be at most (max - 3) / 4. With per_sample 0 the slot is just
  // array_index.
  if (per_sample != 0 && sample > (kMax - array_index) / per_sample) {
    return false;
  }
  const uint64_t slot = sample * per_sample + array_index;
  // A slot beyond read_list_ counts as not read.
  return slot < read_list_.size() && read_list_[slot];
}

bool IChannelObserver::SampleUnsignedValues(std::vector<uint64_t>&,
                                            std::vector<bool>&) const {
  // These batch getters report no values here.
  return false;
}

bool IChannelObserver::SampleSignedValues(std::vector<int64_t>&,
                                          std::vector<bool>&) const {
  return false;
}

bool IChannelObserver::SampleFloatValues(std::vector<double>&,
                                         std::vector<bool>&) const {
  return false;
}

bool IChannelObserver::SampleByteArray(uint64_t sample,
                                       std::vector<uint8_t>& bytes,
                                       uint64_t /*array_index*/) const {
  // The array index is not used; only byte arrays and MIME samples give bytes.
  bytes.clear();
  switch (channel_.DataType()) {
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return SampleBytes(sample, bytes);
    default:
      return false;
  }
}

bool IChannelObserver::EngSampleValueText(uint64_t sample, std::string& text,
                                          uint64_t array_index) const {
  const IChannelConversion* conversion = channel_.ChannelConversion();
  if (conversion == nullptr) {
    // Without a conversion, the engineering text is the raw text.
    return SampleValueText(sample, text, array_index);
  }
  text.clear();
  switch (channel_.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t value = 0;
      // Short-circuit: an invalid sample is not converted and the text stays empty.
      return SampleUnsigned(sample, value, array_index) &&
             conversion->ConvertToText(value, text);
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      return SampleSigned(sample, value, array_index) &&
             conversion->ConvertToText(value, text);
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      return SampleFloat(sample, value, array_index) &&
             conversion->ConvertToText(value, text);
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8:
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      std::string raw;
      const bool valid = SampleText(sample, raw, array_index);
      std::string eng;
      // Only TextToText and NoConversion produce text; any other conversion type leaves it empty
      // while the read's validity is still returned.
      if (conversion->Type() == ConversionType::TextToText) {
        conversion->TextToText(raw, eng);
      } else if (conversion->Type() == ConversionType::NoConversion) {
        eng = std::move(raw);
      }
      // The whole text: blanks are part of a text value.
      text = std::move(eng);
      return valid;
    }
    default:
      // Byte arrays, MIME and CANopen types fall back to their raw text.
      return SampleValueText(sample, text, 0);
  }
}

std::string IChannelObserver::EngSampleValueString(uint64_t sample) const {
  std::string text;
  const IChannelArray* array = channel_.ChannelArray();
  if (array == nullptr) {
    // "*" stands for a value that could not be read or converted.
    return EngSampleValueText(sample, text, 0) ? text : "*";
  }
  // The values the observer holds per sample; an array whose size was
  // never checked against the record (its file failed to read whole) may
  // state far more, which no sample holds.
  std::string result;
  // E.g. an array stating 100 values on a channel holding 4 per sample gives four fields,
  // "1;2;3;4".
  const uint64_t nof_values =
      std::min(array->NofArrayValues(), channel_.ArrayValueCount());
  for (uint64_t index = 0; index < nof_values; ++index) {
    if (index > 0) {
      result += ';';
    }
    // A failed element still keeps its place: "1;*;3".
    result += EngSampleValueText(sample, text, index) ? text : "*";
  }
  return result;
}

}  // namespace mdf

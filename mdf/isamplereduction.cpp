/*
 * Turns the reduced values (mean, minimum and maximum) of a channel into text, either as plain
 * numbers or through the channel's conversion. ReducedTextByType picks the numeric type from the
 * channel's data type. ReducedText fetches the reduced values of that type and formats each of the
 * three. A value counts as valid only when both the reduction and the formatting say so. The
 * sync-type and flag accessors are defaults: the setters ignore their argument, and the getters
 * answer time sync and no flags.
 */
#include "mdf/isamplereduction.h"

#include <cstdint>
#include <string>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"

namespace mdf {

namespace {

/// Fetches the numeric values of T and turns each into text with `format`
/// (value, text) -> conversion answer; the flags are the raw flags and the
/// conversion answers together.
template <typename T, typename Format>
void ReducedText(const ISampleReduction& reduction, const IChannel& channel,
                 uint64_t sample, uint64_t array_index,
                 ReducedSample<std::string>& dest, Format format) {
  ReducedSample<T> values;
  reduction.ReducedValue(channel, sample, array_index, values);
  const bool mean_ok = format(values.mean, dest.mean);
  const bool min_ok = format(values.min, dest.min);
  const bool max_ok = format(values.max, dest.max);
  // A failing format or conversion makes that value invalid, even when the reduction held a valid
  // one.
  dest.mean_valid = values.mean_valid && mean_ok;
  dest.min_valid = values.min_valid && min_ok;
  dest.max_valid = values.max_valid && max_ok;
}

/// Dispatches by the channel's data type; other types leave `dest` empty.
template <typename Format>
void ReducedTextByType(const ISampleReduction& reduction,
                       const IChannel& channel, uint64_t sample,
                       uint64_t array_index, ReducedSample<std::string>& dest,
                       Format format) {
  // Resetting to a default-constructed sample keeps a data type outside the three numeric families
  // from leaving text from an earlier call in dest.
  dest = ReducedSample<std::string>{};
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      ReducedText<uint64_t>(reduction, channel, sample, array_index, dest,
                            format);
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      ReducedText<int64_t>(reduction, channel, sample, array_index, dest,
                           format);
      break;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      ReducedText<double>(reduction, channel, sample, array_index, dest,
                          format);
      break;
    default:
      break;
  }
}

}  // namespace

void ISampleReduction::SyncType(uint8_t /*type*/) {}

uint8_t ISampleReduction::SyncType() const { return SrSyncType::Time; }

void ISampleReduction::Flags(uint8_t /*flags*/) {}

uint8_t ISampleReduction::Flags() const { return 0; }

void ISampleReduction::ReducedValue(const IChannel& channel, uint64_t sample,
                                    uint64_t array_index,
                                    ReducedSample<std::string>& dest) const {
  ReducedTextByType(*this, channel, sample, array_index, dest,
                    [](const auto& value, std::string& text) {
                      // Integers in plain decimal, floating values with six
                      // decimals.
                      text = std::to_string(value);
                      return true;
                    });
}

void ISampleReduction::EngReducedValue(const IChannel& channel, uint64_t sample,
                                       uint64_t array_index,
                                       ReducedSample<std::string>& dest) const {
  const IChannelConversion* conversion = channel.ChannelConversion();
  // Without a conversion the engineering text is the plain number text.
  if (conversion == nullptr) {
    ReducedValue(channel, sample, array_index, dest);
    return;
  }
  ReducedTextByType(*this, channel, sample, array_index, dest,
                    [conversion](const auto& value, std::string& text) {
                      return conversion->ConvertToText(value, text);
                    });
}

}  // namespace mdf

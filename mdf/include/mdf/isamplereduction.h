#pragma once
// Public view of a sample reduction: a reduced copy of one channel group's
// values. The recording is cut into intervals of equal length (in time,
// angle, distance or index); for each interval, a reduced sample, the
// reduction data hold three records laid out like the group's own records:
// the mean, the minimum and the maximum of the interval.
#include <cstdint>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;

/// What the interval length of a sample reduction measures.
namespace SrSyncType {
constexpr uint8_t NoSync = 0;
constexpr uint8_t Time = 1;
constexpr uint8_t Angle = 2;
constexpr uint8_t Distance = 3;
constexpr uint8_t Index = 4;
}  // namespace SrSyncType

/// Bits of the sample reduction flags.
namespace SrFlag {
/// The reduction records carry invalidation bytes.
constexpr uint8_t InvalidationBytes = 0x01;
}  // namespace SrFlag

/// The three values of one channel in one reduced sample, each with its
/// valid flag: the mean from the first record, the minimum from the second,
/// the maximum from the third. A value that is not there is 0 (an empty
/// text) with its flag false.
template <typename T>
struct ReducedSample {
  T mean = {};
  T min = {};
  T max = {};
  bool mean_valid = false;
  bool min_valid = false;
  bool max_valid = false;
};

/// The sample reduction interface. Slots marked "= 0" are implemented by
/// every sample reduction block; the others have bodies here for a format
/// that has no such field (MDF 3).
class ISampleReduction : public IBlock {
 public:
  ~ISampleReduction() override = default;

  /// Number of reduced samples.
  virtual void NofSamples(uint64_t nof_samples) = 0;
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;

  /// Length of one interval (in the unit of the sync type).
  virtual void Interval(double interval) = 0;
  [[nodiscard]] virtual double Interval() const = 0;

  /// SrSyncType value; the base body ignores the value and answers Time.
  virtual void SyncType(uint8_t type);
  [[nodiscard]] virtual uint8_t SyncType() const;

  /// SrFlag bits; the base body ignores the value and answers 0.
  virtual void Flags(uint8_t flags);
  [[nodiscard]] virtual uint8_t Flags() const;

  /// The channel group the reduction belongs to; null when it has none.
  [[nodiscard]] virtual const IChannelGroup* ChannelGroup() const = 0;

  /// Drops the loaded reduction data.
  virtual void ClearData() = 0;

  /// The channel's mean, minimum and maximum in reduced sample `sample`
  /// (array element `array_index`), read from the loaded reduction data
  /// through the channel's value model. `dest` is always overwritten: a
  /// record that does not lie wholly inside the loaded data (or no data
  /// loaded at all) gives 0 with its flag false.
  virtual void ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<uint64_t>& dest) const = 0;
  virtual void ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<int64_t>& dest) const = 0;
  virtual void ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<double>& dest) const = 0;

  /// The raw values as text: integers in plain decimal, floating values
  /// with six decimals ("1.500000"). Only numeric channels (unsigned,
  /// signed, floating) have values: any other data type gives three empty
  /// texts with their flags false. A class that overrides the numeric
  /// overloads brings this one back with a using-declaration.
  void ReducedValue(const IChannel& channel, uint64_t sample,
                    uint64_t array_index,
                    ReducedSample<std::string>& dest) const;

  /// The engineering values as text: each raw value through the channel's
  /// conversion (`IChannelConversion::ConvertToText`), valid when both the
  /// raw value and the conversion are. Without a conversion the raw texts.
  void EngReducedValue(const IChannel& channel, uint64_t sample,
                       uint64_t array_index,
                       ReducedSample<std::string>& dest) const;
};

}  // namespace mdf

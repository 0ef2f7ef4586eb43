#pragma once
// The typed channel observer: collects one channel's values and valid flags,
// one per value slot, while the channel's data group is read, and answers
// them by sample index. One instance per value type: unsigned and signed
// integers of 8, 16, 32 and 64 bits, float, double, text (std::string) and
// byte array (std::vector<uint8_t>).
#include <algorithm>
#include <cstdint>
#include <ios>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

/// Storage: one value, one valid flag and (variable-length channels) one
/// signal-data offset per value slot, allocated once at construction for the
/// smaller of the group's declared sample count and the number of records
/// the data group's data can hold (`IDataGroup::MaxNofSamples`), times the
/// values per sample. Records are written in place; a record whose slots lie
/// beyond the storage is dropped.
template <typename T>
class ChannelObserver : public IChannelObserver {
 public:
  /// Attaches the observer to `data_group` and sizes its storage. A storage
  /// size that does not fit 64 bits raises std::length_error (the observer
  /// is then detached again); one that cannot be allocated std::bad_alloc.
  ChannelObserver(IDataGroup& data_group, const IChannelGroup& channel_group,
                  const IChannel& channel);
  /// Detaches first, so the data group never reaches released storage.
  ~ChannelObserver() override;

  /// Stores the channel's values of one record of the channel's group (or
  /// of the variable-length group that carries its values); records of
  /// other ids are passed over. Always true: a channel observer never stops
  /// a read.
  bool OnSample(uint64_t sample, uint64_t record_id,
                const std::vector<uint8_t>& record) override;

  bool SampleUnsigned(uint64_t sample, uint64_t& value,
                      uint64_t array_index) const override;
  bool SampleSigned(uint64_t sample, int64_t& value,
                    uint64_t array_index) const override;
  bool SampleFloat(uint64_t sample, double& value,
                   uint64_t array_index) const override;
  bool SampleText(uint64_t sample, std::string& value,
                  uint64_t array_index) const override;
  bool SampleBytes(uint64_t sample, std::vector<uint8_t>& value) const override;
  [[nodiscard]] uint64_t NofSamples() const override;

  /// The number of value slots the storage holds.
  [[nodiscard]] uint64_t NofSlots() const { return value_list_.size(); }

 private:
  static constexpr bool kIsText = std::is_same_v<T, std::string>;
  static constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

  /// The slot of (sample, array index) for the getters; false when it does
  /// not fit 64 bits.
  bool Slot(uint64_t sample, uint64_t array_index, uint64_t& slot) const;
  /// The numeric getters: the stored value of the slot as V (text parsed,
  /// byte arrays 0), answering its valid flag.
  template <typename V>
  bool SampleNumber(uint64_t sample, V& value, uint64_t array_index) const;
  [[nodiscard]] bool IsValid(uint64_t slot) const {
    return slot < valid_list_.size() && valid_list_[slot];
  }
  /// Reads element `array_index` of the record into `slot`'s value.
  bool ReadValue(const std::vector<uint8_t>& record, uint64_t array_index,
                 T& value) const;
  /// The value of a virtual channel for sample `sample`.
  static void VirtualValue(uint64_t sample, T& value);

  uint64_t record_id_;
  std::vector<T> value_list_;
  const IChannelGroup& channel_group_;
  /// One past the highest sample index a record was stored for.
  uint64_t nof_samples_stored_ = 0;
};

template <typename T>
ChannelObserver<T>::ChannelObserver(IDataGroup& data_group,
                                    const IChannelGroup& channel_group,
                                    const IChannel& channel)
    : IChannelObserver(data_group, channel),
      record_id_(channel_group.RecordId()),
      channel_group_(channel_group) {
  const IChannelArray* array = channel.ChannelArray();
  const uint64_t per_sample = array != nullptr ? array->NofArrayValues() : 1;
  const uint64_t nof_samples = std::min(
      channel_group.NofSamples(), data_group.MaxNofSamples(channel_group));
  if (per_sample != 0 &&
      nof_samples > std::numeric_limits<uint64_t>::max() / per_sample) {
    throw std::length_error("Channel observer storage does not fit 64 bits");
  }
  const uint64_t nof_slots = nof_samples * per_sample;
  valid_list_.resize(nof_slots, false);
  value_list_.resize(nof_slots);
  if (channel.Type() == ChannelType::VariableLength) {
    offset_list_.resize(nof_slots, 0);
  }
  AttachObserver();  // attached by the base already: changes nothing
}

template <typename T>
ChannelObserver<T>::~ChannelObserver() {
  DetachObserver();
}

template <typename T>
void ChannelObserver<T>::VirtualValue(uint64_t sample, T& value) {
  if constexpr (kIsText) {
    value = std::to_string(sample);
  } else if constexpr (kIsBytes) {
    value.assign(1, static_cast<uint8_t>(sample & 0xFF));
  } else {
    value = static_cast<T>(sample);
  }
}

template <typename T>
bool ChannelObserver<T>::ReadValue(const std::vector<uint8_t>& record,
                                   uint64_t array_index, T& value) const {
  if constexpr (kIsText || kIsBytes) {
    value.clear();  // keeps the capacity for the next read
    return channel_.ChannelValue(record, value, array_index);
  } else {
    T number{};
    const bool valid = channel_.ChannelValue(record, number, array_index);
    value = number;
    return valid;
  }
}

template <typename T>
bool ChannelObserver<T>::OnSample(uint64_t sample, uint64_t record_id,
                                  const std::vector<uint8_t>& record) {
  const uint64_t vlsd_record_id = channel_.VlsdRecordId();
  const bool own_record = record_id == record_id_;
  if (!own_record && (vlsd_record_id == 0 || record_id != vlsd_record_id)) {
    return true;  // a record of another group of the data group
  }
  const uint64_t per_sample = channel_.ArrayValueCount();
  const uint64_t nof_slots = value_list_.size();
  if (per_sample == 0 || nof_slots == 0 ||
      sample > (nof_slots - 1) / per_sample) {
    return true;  // beyond the storage: dropped
  }
  const uint64_t first = sample * per_sample;
  const uint64_t last = first + std::min(per_sample, nof_slots - first);
  const ChannelType type = channel_.Type();
  bool stored = false;
  for (uint64_t slot = first; slot < last; ++slot) {
    const uint64_t index = slot - first;
    switch (type) {
      case ChannelType::VirtualMaster:
      case ChannelType::VirtualData:
        if (own_record) {
          VirtualValue(sample, value_list_[slot]);
          valid_list_[slot] = true;
          stored = true;
        }
        break;
      case ChannelType::VariableLength:
        if (own_record) {
          // The record holds the value's offset in the signal data.
          uint64_t offset = 0;
          const bool valid = channel_.GetUnsignedValue(record, offset, index);
          if (slot < offset_list_.size()) {
            offset_list_[slot] = offset;
          }
          valid_list_[slot] = valid;
          if (read_vlsd_data_ && vlsd_record_id == 0) {
            // The signal data was loaded into the channel before the read.
            valid_list_[slot] = ReadValue(record, index, value_list_[slot]);
          }
        } else {
          // A record of the variable-length group: the value itself. Its
          // own sample index numbers the value.
          valid_list_[slot] = ReadValue(record, index, value_list_[slot]);
        }
        stored = true;
        break;
      default:
        if (own_record) {
          valid_list_[slot] = ReadValue(record, index, value_list_[slot]);
          stored = true;
        }
        break;
    }
  }
  if (stored) {
    nof_samples_stored_ = std::max(nof_samples_stored_, sample + 1);
  }
  return true;
}

template <typename T>
bool ChannelObserver<T>::Slot(uint64_t sample, uint64_t array_index,
                              uint64_t& slot) const {
  const IChannelArray* array = channel_.ChannelArray();
  const uint64_t per_sample = array != nullptr ? array->NofArrayValues() : 1;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (per_sample != 0 && sample > (kMax - array_index) / per_sample) {
    return false;
  }
  slot = sample * per_sample + array_index;
  return true;
}

template <typename T>
template <typename V>
bool ChannelObserver<T>::SampleNumber(uint64_t sample, V& value,
                                      uint64_t array_index) const {
  value = V{};
  uint64_t slot = 0;
  if (!Slot(sample, array_index, slot)) {
    return false;
  }
  if (slot < value_list_.size()) {
    const T& stored = value_list_[slot];
    if constexpr (kIsText) {
      if constexpr (std::is_floating_point_v<V>) {
        value = std::stod(stored);
      } else if constexpr (std::is_signed_v<V>) {
        value = std::stoll(stored);
      } else {
        value = std::stoull(stored);
      }
    } else if constexpr (kIsBytes) {
      value = V{};
    } else if constexpr (std::is_floating_point_v<V>) {
      value = static_cast<V>(stored);
    } else {
      value = RawToNumber<V>(stored);
    }
  }
  return IsValid(slot);
}

template <typename T>
bool ChannelObserver<T>::SampleUnsigned(uint64_t sample, uint64_t& value,
                                        uint64_t array_index) const {
  return SampleNumber(sample, value, array_index);
}

template <typename T>
bool ChannelObserver<T>::SampleSigned(uint64_t sample, int64_t& value,
                                      uint64_t array_index) const {
  return SampleNumber(sample, value, array_index);
}

template <typename T>
bool ChannelObserver<T>::SampleFloat(uint64_t sample, double& value,
                                     uint64_t array_index) const {
  return SampleNumber(sample, value, array_index);
}

template <typename T>
bool ChannelObserver<T>::SampleText(uint64_t sample, std::string& value,
                                    uint64_t array_index) const {
  value.clear();
  uint64_t slot = 0;
  if (!Slot(sample, array_index, slot)) {
    return false;
  }
  if (slot < value_list_.size()) {
    const T& stored = value_list_[slot];
    if constexpr (kIsText) {
      value = stored;
    } else {
      try {
        std::ostringstream text;
        if constexpr (kIsBytes) {
          text << std::uppercase << std::hex;
          for (const uint8_t byte : stored) {
            text << std::setw(2) << std::setfill('0') << static_cast<int>(byte);
          }
        } else {
          // The 8-bit types give one character whose code is the value.
          text << stored;
        }
        value = text.str();
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  return IsValid(slot);
}

template <typename T>
bool ChannelObserver<T>::SampleBytes(uint64_t sample,
                                     std::vector<uint8_t>& value) const {
  if constexpr (kIsBytes) {
    if (sample < value_list_.size()) {
      value = value_list_[sample];
    }
  } else {
    value.clear();
  }
  return IsValid(sample);
}

template <typename T>
uint64_t ChannelObserver<T>::NofSamples() const {
  return std::min(channel_group_.NofSamples(), nof_samples_stored_);
}

// The library builds the twelve instances once.
extern template class ChannelObserver<uint8_t>;
extern template class ChannelObserver<uint16_t>;
extern template class ChannelObserver<uint32_t>;
extern template class ChannelObserver<uint64_t>;
extern template class ChannelObserver<int8_t>;
extern template class ChannelObserver<int16_t>;
extern template class ChannelObserver<int32_t>;
extern template class ChannelObserver<int64_t>;
extern template class ChannelObserver<float>;
extern template class ChannelObserver<double>;
extern template class ChannelObserver<std::string>;
extern template class ChannelObserver<std::vector<uint8_t>>;

}  // namespace mdf::detail

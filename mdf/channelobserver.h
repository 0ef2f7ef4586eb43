#pragma once
// The typed channel observer: collects one channel's values and valid flags,
// one per value slot, while the channel's data group is read, and answers
// them by sample index. One instance per value type: unsigned and signed
// integers of 8, 16, 32 and 64 bits, float, double, text (std::string) and
// byte array (std::vector<uint8_t>).
#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <ios>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/bitfield.h"
#include "mdf/fieldload.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

/// Storage: one value, one valid flag, one read flag and (variable-length
/// channels) one signal-data offset per value slot. The slots are limited at
/// construction to the smaller of the group's declared sample count and the
/// number of records the data group's data can hold
/// (`IDataGroup::MaxNofSamples`), times the values per sample; within that
/// limit the storage grows with the records actually delivered (doubling), so a
/// count or length a file merely states allocates nothing. Records are written
/// in place; a record whose slots lie beyond the limit is dropped.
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
  /// Each record as OnSample takes it, without a virtual call per record.
  bool OnRecords(const Records& records, uint64_t& handed) override;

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
  bool SampleUnsignedValues(std::vector<uint64_t>& values,
                            std::vector<bool>& valid) const override;
  bool SampleSignedValues(std::vector<int64_t>& values,
                          std::vector<bool>& valid) const override;
  bool SampleFloatValues(std::vector<double>& values,
                         std::vector<bool>& valid) const override;

  /// The number of value slots the storage may grow to.
  [[nodiscard]] uint64_t NofSlots() const { return slot_limit_; }

 private:
  static constexpr bool kIsText = std::is_same_v<T, std::string>;
  static constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

  /// Grows the storage to hold slots below `end` (at least doubling, at most
  /// to the limit); false when `end` lies beyond the limit.
  bool Grow(uint64_t end);
  /// The slot of (sample, array index) for the getters; false when it does
  /// not fit 64 bits.
  bool Slot(uint64_t sample, uint64_t array_index, uint64_t& slot) const;
  /// The numeric getters: the stored value of the slot as V (text parsed,
  /// byte arrays 0), answering its valid flag.
  template <typename V>
  bool SampleNumber(uint64_t sample, V& value, uint64_t array_index) const;
  /// SampleNumber for array element 0 of the first `valid.size()` samples;
  /// false for texts and byte arrays, whose numbers are read one by one.
  template <typename V>
  bool SampleNumbers(std::vector<V>& values, std::vector<bool>& valid) const;
  [[nodiscard]] bool IsValid(uint64_t slot) const {
    return slot < valid_list_.size() && valid_list_[slot];
  }
  /// Reads element `array_index` of the record into `value`, as the record
  /// holds it; answers whether it was read.
  bool ReadValue(const std::vector<uint8_t>& record, uint64_t array_index,
                 T& value) const;
  /// Sets the read and valid flags of `slot` for element `array_index` of
  /// the record: a value that was read is valid unless its invalidation bit
  /// marks it invalid.
  [[gnu::always_inline]] void SetFlags(uint64_t slot, bool read,
                                       const std::vector<uint8_t>& record,
                                       uint64_t array_index) {
    read_list_[slot] = read;
    valid_list_[slot] = read && channel_.ReadValidBit(record, array_index);
  }
  /// The body of OnSample, inlined into OnRecords.
  [[gnu::always_inline]] inline void Store(uint64_t sample, uint64_t record_id,
                                           const std::vector<uint8_t>& record);
  /// The value of a virtual channel for sample `sample`.
  static void VirtualValue(uint64_t sample, T& value);

  /// Numbers of fixed channels with one value per sample skip the channel's
  /// general value reader: their field is located once, at construction,
  /// and read straight from each record with the same rules (a field
  /// outside the record reads 0 and is not read; the invalidation bit
  /// decides the valid flag of a field that was read).
  void PrepareDirect(const IChannel& channel);
  /// Reads the field into `value`; answers whether it was read.
  bool DirectValue(const std::vector<uint8_t>& record, T& value) const;

  /// Byte arrays of fixed and maximum-length channels with one value per
  /// sample whose field lies inside the record are kept in one flat buffer
  /// of `flat_stride_` bytes per slot instead of one heap vector per slot;
  /// a value longer than the stride (none of the readers gives one) goes to
  /// the slot's vector. Values are read through the channel's reader into
  /// one reused buffer.
  void PrepareFlat(const IChannel& channel, uint64_t nof_slots);
  /// Sizes the flat buffer on the first record; false (and no flat buffer)
  /// when the field does not lie inside the record.
  bool FlatReady(const std::vector<uint8_t>& record);
  void StoreFlat(uint64_t slot, const std::vector<uint8_t>& record);
  /// The stored bytes of a slot inside the storage.
  void StoredBytes(uint64_t slot, const uint8_t*& data, uint64_t& size) const;
  static constexpr uint32_t kSpilled = std::numeric_limits<uint32_t>::max();

  uint64_t record_id_;
  /// The slots the storage may grow to.
  uint64_t slot_limit_ = 0;
  bool vlsd_offsets_ = false;
  std::vector<T> value_list_;
  const IChannelGroup& channel_group_;
  /// One past the highest sample index a record was stored for.
  uint64_t nof_samples_stored_ = 0;
  /// Values per sample, as the slot getters count them.
  uint64_t per_sample_ = 1;
  /// The field of the direct reader; not valid when the channel's values
  /// go through the general reader.
  FieldLoad direct_;
  uint64_t flat_stride_ = 0;
  bool flat_ = false;
  bool flat_sized_ = false;
  std::vector<uint8_t> flat_bytes_;
  std::vector<uint32_t> flat_sizes_;
  std::vector<uint8_t> scratch_;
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
  // An array of values of no bits (or of virtual values, which take no
  // record bytes) would give values that no record bytes hold: its storage
  // is not bounded by the data (the group's structure read refuses such a
  // channel too, but does not look at virtual ones).
  const bool virtual_value = channel.Type() == ChannelType::VirtualMaster ||
                             channel.Type() == ChannelType::VirtualData;
  if (per_sample > 1 && (channel.BitCount() == 0 || virtual_value)) {
    throw std::length_error(
        "Channel observer storage: an array of values of no bits");
  }
  // The values per sample are counted, and checked against the record, when
  // the file's structure is read; an array that was not (a structure read
  // that failed before it) could state any number of values.
  if (array != nullptr &&
      std::max<uint64_t>(per_sample, 1) !=
          std::max<uint64_t>(channel.ArrayValueCount(), 1)) {
    throw std::length_error(
        "Channel observer storage: an array not checked against its records");
  }
  const uint64_t nof_slots = nof_samples * per_sample;
  if (nof_slots > value_list_.max_size()) {
    throw std::length_error("Channel observer storage does not fit in memory");
  }
  per_sample_ = per_sample;
  slot_limit_ = nof_slots;
  vlsd_offsets_ = channel.Type() == ChannelType::VariableLength;
  PrepareDirect(channel);
  PrepareFlat(channel, nof_slots);
  AttachObserver();  // attached by the base already: changes nothing
}

template <typename T>
bool ChannelObserver<T>::Grow(uint64_t end) {
  const uint64_t size = value_list_.size();
  if (end <= size) {
    return true;
  }
  if (end > slot_limit_) {
    return false;
  }
  constexpr uint64_t kFirstSlots = 256;
  const uint64_t wanted =
      std::max({end, size > slot_limit_ / 2 ? slot_limit_ : size * 2,
                std::min(kFirstSlots, slot_limit_)});
  const auto grown = static_cast<size_t>(std::min(wanted, slot_limit_));
  valid_list_.resize(grown, false);
  read_list_.resize(grown, false);
  value_list_.resize(grown);
  if (vlsd_offsets_) {
    offset_list_.resize(grown, 0);
  }
  if (flat_sized_) {
    flat_bytes_.resize(grown * flat_stride_);
    flat_sizes_.resize(grown, 0);
  }
  return true;
}

template <typename T>
void ChannelObserver<T>::PrepareDirect(const IChannel& channel) {
  direct_ = FieldLoad();
  if constexpr (!kIsText && !kIsBytes) {
    const FieldLoad field = FieldLoad::Of(channel);
    // Floats into integer types saturate: the general reader does that.
    if (field.Field().kind() == RecordField::Kind::kFloat &&
        !std::is_floating_point_v<T>) {
      return;
    }
    direct_ = field;
  }
}

template <typename T>
void ChannelObserver<T>::PrepareFlat(const IChannel& channel,
                                     uint64_t nof_slots) {
  flat_ = false;
  if constexpr (kIsBytes) {
    const ChannelType type = channel.Type();
    const ChannelDataType data_type = channel.DataType();
    if (type == ChannelType::VariableLength ||
        type == ChannelType::VirtualMaster ||
        type == ChannelType::VirtualData || channel.ArrayValueCount() != 1 ||
        channel.ChannelArray() != nullptr ||
        (data_type != ChannelDataType::ByteArray &&
         data_type != ChannelDataType::MimeSample &&
         data_type != ChannelDataType::MimeStream)) {
      return;
    }
    const uint64_t stride = (uint64_t{channel.BitCount()} + 7) / 8;
    if (stride == 0 ||
        (nof_slots != 0 &&
         stride > std::numeric_limits<uint64_t>::max() / nof_slots)) {
      return;
    }
    flat_stride_ = stride;
    flat_ = true;
  }
}

template <typename T>
bool ChannelObserver<T>::FlatReady(const std::vector<uint8_t>& record) {
  if (!flat_sized_) {
    // Only a field inside the record is kept flat: the buffer is then no
    // larger than the records the storage is sized for. The records of a
    // group are all of one size.
    const uint64_t offset = channel_.ByteOffset();
    if (offset > record.size() || flat_stride_ > record.size() - offset) {
      flat_ = false;
      return false;
    }
    flat_bytes_.resize(value_list_.size() * flat_stride_);
    flat_sizes_.resize(value_list_.size(), 0);
    flat_sized_ = true;
  }
  return true;
}

template <typename T>
void ChannelObserver<T>::StoreFlat(uint64_t slot,
                                   const std::vector<uint8_t>& record) {
  if constexpr (kIsBytes) {
    scratch_.clear();
    SetFlags(slot, channel_.ReadChannelValue(record, scratch_, 0), record, 0);
    if (scratch_.size() <= flat_stride_) {
      std::copy(scratch_.begin(), scratch_.end(),
                flat_bytes_.begin() +
                    static_cast<std::ptrdiff_t>(slot * flat_stride_));
      flat_sizes_[slot] = static_cast<uint32_t>(scratch_.size());
      value_list_[slot].clear();
    } else {
      value_list_[slot] = scratch_;
      flat_sizes_[slot] = kSpilled;
    }
  }
}

template <typename T>
void ChannelObserver<T>::StoredBytes(uint64_t slot, const uint8_t*& data,
                                     uint64_t& size) const {
  if constexpr (kIsBytes) {
    if (flat_sized_ && flat_sizes_[slot] != kSpilled) {
      data = flat_bytes_.data() + slot * flat_stride_;
      size = flat_sizes_[slot];
      return;
    }
    data = value_list_[slot].data();
    size = value_list_[slot].size();
  }
}

template <typename T>
bool ChannelObserver<T>::DirectValue(const std::vector<uint8_t>& record,
                                     T& value) const {
  if constexpr (kIsText || kIsBytes) {
    return false;
  } else {
    return direct_.Value(record.data(), record.size(), value);
  }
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
    return channel_.ReadChannelValue(record, value, array_index);
  } else {
    T number{};
    const bool read = channel_.ReadChannelValue(record, number, array_index);
    value = number;
    return read;
  }
}

template <typename T>
bool ChannelObserver<T>::OnSample(uint64_t sample, uint64_t record_id,
                                  const std::vector<uint8_t>& record) {
  Store(sample, record_id, record);
  return true;
}

template <typename T>
bool ChannelObserver<T>::OnRecords(const Records& records, uint64_t& handed) {
  const uint64_t count = records.Count();
  for (handed = 0; handed < count; ++handed) {
    Store(records.Sample() + handed, records.RecordId(),
          records.Vector(handed));
  }
  return true;
}

template <typename T>
void ChannelObserver<T>::Store(uint64_t sample, uint64_t record_id,
                               const std::vector<uint8_t>& record) {
  if (direct_.Valid() && channel_.ArrayValueCount() == 1) {
    // A fixed channel stores nothing from records of other ids.
    if (record_id != record_id_ || !Grow(sample + 1)) {
      return;
    }
    SetFlags(sample, DirectValue(record, value_list_[sample]), record, 0);
    nof_samples_stored_ = std::max(nof_samples_stored_, sample + 1);
    return;
  }
  if (flat_ && channel_.ArrayValueCount() == 1 && record_id == record_id_ &&
      FlatReady(record)) {
    if (!Grow(sample + 1)) {
      return;
    }
    StoreFlat(sample, record);
    nof_samples_stored_ = std::max(nof_samples_stored_, sample + 1);
    return;
  }
  const uint64_t vlsd_record_id = channel_.VlsdRecordId();
  const bool own_record = record_id == record_id_;
  if (!own_record && (vlsd_record_id == 0 || record_id != vlsd_record_id)) {
    return;  // a record of another group of the data group
  }
  const uint64_t per_sample = channel_.ArrayValueCount();
  const uint64_t nof_slots = slot_limit_;
  if (per_sample == 0 || nof_slots == 0 ||
      sample > (nof_slots - 1) / per_sample) {
    return;  // beyond the storage: dropped
  }
  // The values of an array lie inside the record. A group whose records
  // were never checked against its channels (a variable-length one) may
  // state an array that no record holds: its values are not stored.
  const uint32_t bits = channel_.BitCount();
  if (own_record && per_sample > 1 && bits > 0 &&
      per_sample > uint64_t{record.size()} * 8 / bits) {
    return;
  }
  const uint64_t first = sample * per_sample;
  const uint64_t last = first + std::min(per_sample, nof_slots - first);
  Grow(last);
  const ChannelType type = channel_.Type();
  bool stored = false;
  for (uint64_t slot = first; slot < last; ++slot) {
    const uint64_t index = slot - first;
    switch (type) {
      case ChannelType::VirtualMaster:
      case ChannelType::VirtualData:
        if (own_record) {
          VirtualValue(sample, value_list_[slot]);
          read_list_[slot] = true;
          valid_list_[slot] = true;
          stored = true;
        }
        break;
      case ChannelType::VariableLength:
        if (own_record) {
          // The record holds the value's offset in the signal data.
          uint64_t offset = 0;
          const bool read = channel_.GetUnsignedValue(record, offset, index);
          if (slot < offset_list_.size()) {
            offset_list_[slot] = offset;
          }
          if (vlsd_record_id != 0 && read_vlsd_data_) {
            // The value comes in a record of the variable-length group,
            // before or after this one: it is there only once it came. Its
            // invalidation bit lies in this record, not in the value's.
            read_list_[slot] = read_list_[slot] && read;
            valid_list_[slot] = valid_list_[slot] && read &&
                                channel_.ReadValidBit(record, index);
          } else {
            read_list_[slot] = read;
            valid_list_[slot] = read;
          }
          if (read_vlsd_data_ && vlsd_record_id == 0) {
            // The signal data was loaded into the channel before the read.
            SetFlags(slot, ReadValue(record, index, value_list_[slot]), record,
                     index);
          }
        } else {
          // A record of the variable-length group: the value itself. Its
          // own sample index numbers the value. Such a record holds no
          // invalidation bits: the owning group's record decides.
          const bool read = ReadValue(record, index, value_list_[slot]);
          read_list_[slot] = read;
          valid_list_[slot] = read;
        }
        stored = true;
        break;
      default:
        if (own_record) {
          SetFlags(slot, ReadValue(record, index, value_list_[slot]), record,
                   index);
          stored = true;
        }
        break;
    }
  }
  if (stored) {
    nof_samples_stored_ = std::max(nof_samples_stored_, sample + 1);
  }
}

template <typename T>
bool ChannelObserver<T>::Slot(uint64_t sample, uint64_t array_index,
                              uint64_t& slot) const {
  const uint64_t per_sample = per_sample_;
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
template <typename V>
bool ChannelObserver<T>::SampleNumbers(std::vector<V>& values,
                                       std::vector<bool>& valid) const {
  if constexpr (kIsText || kIsBytes) {
    return false;
  } else {
    const uint64_t nof_samples = valid.size();
    values.assign(valid.size(), V{});
    const uint64_t nof_slots = value_list_.size();
    if (per_sample_ == 1 && nof_samples <= nof_slots) {
      // One slot per sample: the flags are copied whole.
      for (uint64_t sample = 0; sample < nof_samples; ++sample) {
        const T& stored = value_list_[sample];
        if constexpr (std::is_floating_point_v<V>) {
          values[sample] = static_cast<V>(stored);
        } else {
          values[sample] = RawToNumber<V>(stored);
        }
      }
      valid = valid_list_;
      valid.resize(nof_samples);
      return true;
    }
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (uint64_t sample = 0; sample < nof_samples; ++sample) {
      if (per_sample_ != 0 && sample > kMax / per_sample_) {
        valid[sample] = false;
        continue;
      }
      const uint64_t slot = sample * per_sample_;
      if (slot < nof_slots) {
        const T& stored = value_list_[slot];
        if constexpr (std::is_floating_point_v<V>) {
          values[sample] = static_cast<V>(stored);
        } else {
          values[sample] = RawToNumber<V>(stored);
        }
        valid[sample] = valid_list_[slot];
      } else {
        valid[sample] = false;
      }
    }
    return true;
  }
}

template <typename T>
bool ChannelObserver<T>::SampleUnsignedValues(std::vector<uint64_t>& values,
                                              std::vector<bool>& valid) const {
  return SampleNumbers(values, valid);
}

template <typename T>
bool ChannelObserver<T>::SampleSignedValues(std::vector<int64_t>& values,
                                            std::vector<bool>& valid) const {
  return SampleNumbers(values, valid);
}

template <typename T>
bool ChannelObserver<T>::SampleFloatValues(std::vector<double>& values,
                                           std::vector<bool>& valid) const {
  return SampleNumbers(values, valid);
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
          const uint8_t* bytes = nullptr;
          uint64_t size = 0;
          StoredBytes(slot, bytes, size);
          text << std::uppercase << std::hex;
          for (uint64_t i = 0; i < size; ++i) {
            text << std::setw(2) << std::setfill('0')
                 << static_cast<int>(bytes[i]);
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
      const uint8_t* bytes = nullptr;
      uint64_t size = 0;
      StoredBytes(sample, bytes, size);
      value.assign(bytes, bytes + size);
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

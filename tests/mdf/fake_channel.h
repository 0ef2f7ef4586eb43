/*
 * FakeChannelGroup owns its FakeChannel objects through unique pointers and gives each one a raw
 * pointer back to itself, so a channel can reach the group's data_bytes and sample buffer. A
 * channel with no group skips all invalidation work. Each layout setter stores its value and then
 * calls InvalidateValueLayout. Each matching getter bumps getter_calls, so tests can count how
 * often interface code reads the layout. ReadValidBit and WriteValidBit both find the bit through
 * InvalidBit, and WriteValidBit also logs every call in valid_reports before touching the group's
 * buffer.
 */
#pragma once
// A small in-memory channel and channel group that implement the abstract
// slots of the channel interfaces the way the MDF 4 blocks do (invalidation
// bits after the group's data bytes), so the interfaces' own code can be
// tested without a file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"

namespace mdf::test {

class FakeChannelGroup;

class FakeChannel : public IChannel {
 public:
  // The group pointer may be null; ChannelGroup and SampleBuffer then return null and InvalidBit
  // finds no bit.
  explicit FakeChannel(FakeChannelGroup* group = nullptr) : group_(group) {}

  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CN"; }

  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override { return name_; }
  void DisplayName(const std::string&) override {}
  std::string DisplayName() const override { return {}; }
  void Description(const std::string&) override {}
  std::string Description() const override { return {}; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }

  // Replaces every bit at once, so calling it after Decimals clears the PrecisionValid bit that
  // Decimals set.
  void Flags(uint32_t flags) override { flags_ = flags; }
  uint32_t Flags() const override { return flags_; }
  bool IsUnitValid() const override { return false; }

  void Type(ChannelType type) override {
    type_ = type;
    InvalidateValueLayout();
  }
  // The getter is const yet counts itself through the mutable getter_calls; the other five layout
  // getters do the same.
  ChannelType Type() const override {
    ++getter_calls;
    return type_;
  }
  void DataType(ChannelDataType type) override {
    data_type_ = type;
    InvalidateValueLayout();
  }
  ChannelDataType DataType() const override {
    ++getter_calls;
    return data_type_;
  }
  void DataBytes(uint64_t nof_bytes) override {
    // Stores bits, not bytes: 3 bytes become a bit_count_ of 24. The field is shared with
    // BitCount, so whichever setter runs last wins.
    bit_count_ = static_cast<uint32_t>(nof_bytes * 8);
    InvalidateValueLayout();
  }
  uint64_t DataBytes() const override {
    ++getter_calls;
    // Rounds the bit count up to whole bytes: 12 bits give (12 + 7) / 8 = 2, 16 bits give 2 and 0
    // bits give 0.
    return (uint64_t{bit_count_} + 7) / 8;
  }
  void Decimals(uint8_t precision) override {
    precision_ = precision;
    flags_ |= CnFlag::PrecisionValid;
  }
  uint8_t Decimals() const override { return precision_; }
  bool IsDecimalUsed() const override {
    return (flags_ & CnFlag::PrecisionValid) != 0;
  }
  void SamplingRate(double) override {}
  double SamplingRate() const override { return 0.0; }

  // Both methods return the conversion field as the test set it, so CreateChannelConversion makes
  // nothing and returns null while that field is null.
  IChannelConversion* ChannelConversion() const override { return conversion; }
  IChannelConversion* CreateChannelConversion() override { return conversion; }

  using IChannel::CreateChannelComposition;
  // Each call adds a child that shares this channel's group and is owned by compositions_. The
  // unique_ptr keeps the child at a fixed address, so the returned pointer stays valid after the
  // vector grows.
  IChannel* CreateChannelComposition() override {
    compositions_.push_back(std::make_unique<FakeChannel>(group_));
    return compositions_.back().get();
  }
  // Non-owning pointers in creation order; the list is empty when no composition was made.
  std::vector<IChannel*> ChannelCompositions() const override {
    std::vector<IChannel*> list;
    for (const auto& composition : compositions_) {
      list.push_back(composition.get());
    }
    return list;
  }

  void BitCount(uint32_t bits) override {
    bit_count_ = bits;
    InvalidateValueLayout();
  }
  uint32_t BitCount() const override {
    ++getter_calls;
    return bit_count_;
  }
  void BitOffset(uint16_t bits) override {
    bit_offset_ = bits;
    InvalidateValueLayout();
  }
  uint16_t BitOffset() const override {
    ++getter_calls;
    return bit_offset_;
  }
  void ByteOffset(uint32_t bytes) override {
    byte_offset_ = bytes;
    InvalidateValueLayout();
  }
  uint32_t ByteOffset() const override {
    ++getter_calls;
    return byte_offset_;
  }

  const IChannelGroup* ChannelGroup() const override;
  std::vector<uint8_t>* SampleBuffer() const override;

  // Invalidation bit as the MDF 4 channel keeps it: with flag bit 1 set,
  // bit (position + index) of the bytes after the group's data bytes; a set
  // bit is an invalid value, a byte outside the record a valid one.
  bool ReadValidBit(const std::vector<uint8_t>& record,
                    uint64_t array_index) const override;
  void WriteValidBit(bool valid, uint64_t array_index) override;

  // Bit number of element 0's invalidation bit, counted from the first byte after the group's
  // data_bytes.
  uint32_t invalid_bit_position = 0;
  // Not owned.
  IChannelConversion* conversion = nullptr;
  /// Calls of the layout getters (data type, type, bit count, bit offset,
  /// byte offset, data bytes).
  mutable int getter_calls = 0;
  /// Every WriteValidBit call in order: (valid, array index).
  std::vector<std::pair<bool, uint64_t>> valid_reports;

 private:
  /// Byte and bit of the invalidation bit of element `array_index`.
  bool InvalidBit(uint64_t array_index, uint64_t& byte, unsigned& bit) const;

  // Non-owning and possibly null; channels made by AddChannel are owned by this group.
  FakeChannelGroup* group_;
  std::string name_;
  uint32_t flags_ = 0;
  ChannelType type_ = ChannelType::FixedLength;
  ChannelDataType data_type_ = ChannelDataType::UnsignedIntegerLe;
  uint32_t bit_count_ = 0;
  uint16_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint8_t precision_ = 0;
  std::vector<std::unique_ptr<FakeChannel>> compositions_;
};

// Holds channels and the record size that the invalidation bits are placed after. XChannel and
// DataGroup always return null.
class FakeChannelGroup : public IChannelGroup {
 public:
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CG"; }

  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override { return name_; }
  void Description(const std::string&) override {}
  std::string Description() const override { return {}; }
  uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }

  std::vector<IChannel*> Channels() const override {
    std::vector<IChannel*> list;
    for (const auto& channel : channels_) {
      list.push_back(channel.get());
    }
    return list;
  }
  using IChannelGroup::CreateChannel;
  // Goes through AddChannel, so channels made through the interface also get this group as their
  // back pointer.
  IChannel* CreateChannel() override { return AddChannel(); }
  const IChannel* XChannel(const IChannel&) const override { return nullptr; }
  IDataGroup* DataGroup() const override { return nullptr; }

  FakeChannel* AddChannel() {
    channels_.push_back(std::make_unique<FakeChannel>(this));
    return channels_.back().get();
  }
  /// Bytes of one record before the invalidation bytes.
  uint32_t data_bytes = 0;

 private:
  uint64_t record_id_ = 0;
  std::string name_;
  uint64_t nof_samples_ = 0;
  std::vector<std::unique_ptr<FakeChannel>> channels_;
};

inline const IChannelGroup* FakeChannel::ChannelGroup() const { return group_; }

// The buffer comes from the IChannelGroup base, so every channel of one group reads and writes the
// same buffer.
inline std::vector<uint8_t>* FakeChannel::SampleBuffer() const {
  return group_ != nullptr ? &group_->SampleBuffer() : nullptr;
}

// Returns false and leaves byte and bit untouched unless the InvalidValid flag is set and a group
// exists. For example, data_bytes 3, invalid_bit_position 5 and array_index 4 give number 9, byte
// 3 + 1 = 4 and bit 1.
inline bool FakeChannel::InvalidBit(uint64_t array_index, uint64_t& byte,
                                    unsigned& bit) const {
  if ((flags_ & CnFlag::InvalidValid) == 0 || group_ == nullptr) {
    return false;
  }
  const uint64_t number = uint64_t{invalid_bit_position} + array_index;
  byte = group_->data_bytes + number / 8;
  bit = static_cast<unsigned>(number % 8);
  return true;
}

inline bool FakeChannel::ReadValidBit(const std::vector<uint8_t>& record,
                                      uint64_t array_index) const {
  uint64_t byte = 0;
  unsigned bit = 0;
  // With no bit found, or with the bit's byte past the end of the record, the value counts as
  // valid.
  if (!InvalidBit(array_index, byte, bit) || byte >= record.size()) {
    return true;
  }
  // A set bit marks the value invalid, so a clear bit returns true.
  return ((record[byte] >> bit) & 1U) == 0;
}

inline void FakeChannel::WriteValidBit(bool valid, uint64_t array_index) {
  // Logged first, so calls that return early still appear in valid_reports.
  valid_reports.emplace_back(valid, array_index);
  uint64_t byte = 0;
  unsigned bit = 0;
  std::vector<uint8_t>* buffer = SampleBuffer();
  // Nothing is written without the flag, a group or a buffer that reaches the byte; the buffer is
  // never grown.
  if (!InvalidBit(array_index, byte, bit) || buffer == nullptr ||
      byte >= buffer->size()) {
    return;
  }
  // A valid value clears the bit and an invalid one sets it; the other bits of the byte stay as
  // they were.
  const auto mask = static_cast<uint8_t>(1U << bit);
  if (valid) {
    (*buffer)[byte] &= static_cast<uint8_t>(~mask);
  } else {
    (*buffer)[byte] |= mask;
  }
}

}  // namespace mdf::test

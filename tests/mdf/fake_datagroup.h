#pragma once
// A small in-memory data group over the fake channel groups, so the data
// group interface's dispatch and the observers can be tested without a file.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdf/fake_channel.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"

namespace mdf::test {

/// A channel array that only knows its dimension sizes.
class FakeArray : public IChannelArray {
 public:
  explicit FakeArray(std::vector<uint64_t> sizes) : sizes_(std::move(sizes)) {}

  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CA"; }
  void SetType(ArrayType) override {}
  ArrayType Type() const override { return ArrayType::Array; }
  void SetStorage(ArrayStorage) override {}
  ArrayStorage Storage() const override { return ArrayStorage::CnTemplate; }
  void SetFlags(uint32_t) override {}
  uint32_t Flags() const override { return 0; }
  uint16_t Dimensions() const override {
    return static_cast<uint16_t>(sizes_.size());
  }
  void SetDimensionSizes(const std::vector<uint64_t>& sizes) override {
    sizes_ = sizes;
  }
  const std::vector<uint64_t>& DimensionSizes() const override {
    return sizes_;
  }
  uint64_t DimensionSize(size_t index) const override {
    return index < sizes_.size() ? sizes_[index] : 0;
  }
  const std::vector<double>& AxisValues() const override { return axis_; }
  std::vector<double>& AxisValues() override { return axis_; }
  const std::vector<uint64_t>& CycleCounts() const override { return cycles_; }
  std::vector<uint64_t>& CycleCounts() override { return cycles_; }
  uint64_t SumOfArray() const override {
    return CheckedSum(sizes_).value_or(std::numeric_limits<uint64_t>::max());
  }
  uint64_t ProductOfArray() const override {
    return CheckedProduct(sizes_).value_or(
        std::numeric_limits<uint64_t>::max());
  }

 private:
  std::vector<uint64_t> sizes_;
  std::vector<double> axis_;
  std::vector<uint64_t> cycles_;
};

/// A fake channel with a file position and, optionally, a channel array
/// (whose value count it also keeps, as the file does once it is read).
class PlacedChannel : public FakeChannel {
 public:
  explicit PlacedChannel(FakeChannelGroup* group, int64_t position = 0)
      : FakeChannel(group), position_(position) {}

  int64_t FilePosition() const override { return position_; }
  IChannelArray* ChannelArray() const override { return array_.get(); }

  void SetArray(std::vector<uint64_t> sizes) {
    array_ = std::make_unique<FakeArray>(std::move(sizes));
    ArrayValueCount(array_->NofArrayValues());
  }

 private:
  int64_t position_;
  std::unique_ptr<FakeArray> array_;
};

class FakeDataGroup : public IDataGroup {
 public:
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "DG"; }

  std::vector<IChannelGroup*> ChannelGroups() const override {
    std::vector<IChannelGroup*> list;
    for (const auto& group : groups_) {
      list.push_back(group.get());
    }
    if (null_entry) {
      list.push_back(nullptr);
    }
    return list;
  }
  using IDataGroup::CreateChannelGroup;
  IChannelGroup* CreateChannelGroup() override { return AddGroup(0); }
  void ClearData() override { ResetSample(); }
  IChannelGroup* FindParentChannelGroup(const IChannel&) const override {
    return nullptr;
  }
  uint64_t MaxNofSamples(const IChannelGroup&) const override {
    return max_samples;
  }

  FakeChannelGroup* AddGroup(uint64_t record_id, uint64_t nof_samples = 0) {
    groups_.push_back(std::make_unique<FakeChannelGroup>());
    groups_.back()->RecordId(record_id);
    groups_.back()->NofSamples(nof_samples);
    return groups_.back().get();
  }
  [[nodiscard]] size_t NofGroups() const { return groups_.size(); }

  /// The bound on a group's records that the data can hold.
  uint64_t max_samples = std::numeric_limits<uint64_t>::max();
  /// Lists a null entry after the groups.
  bool null_entry = false;

 private:
  std::vector<std::unique_ptr<FakeChannelGroup>> groups_;
};

}  // namespace mdf::test

#pragma once
// MDF 4 sample reduction block ("##SR"): the number of reduced samples, the
// interval length, its sync type and flags, and the reduction data behind
// link 1 (an RD block, RV and RI blocks, zipped forms of them or lists over
// them), which the block owns as its data list. Link 0 is the next sample
// reduction of the channel group.
#include <cstdint>
#include <streambuf>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

class Sr4Block : public PublicBlock<ISampleReduction, DataListBlock> {
 public:
  Sr4Block();
  ~Sr4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the fields, then the reduction data structure behind link 1
  /// (blocks and lists only; no data bytes are read).
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block with its fields once (a block already in the file is
  /// not written again), then an owned data block not yet in the file,
  /// linked as link 1. A block that owns more than one block in memory has
  /// no single data link to write and is refused before anything is
  /// written.
  size_t Write(std::streambuf& buffer) override;

  /// Loads the reduction data: every data block below the block, copied
  /// back to back in list order (zipped blocks inflated). Every load
  /// replaces the previous data. Data that are not wholly in the file, or
  /// that cannot be held in memory, or that fail to copy, raise a
  /// std::ios_base::failure (std::exception family) and leave the data
  /// empty, so the caller can log the failure and go on without them; the
  /// block's values then read as invalid. A block without data blocks, or
  /// whose blocks hold no bytes, loads empty data without failing.
  void LoadReductionData(std::streambuf& buffer);
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const {
    return reduction_data_;
  }

  /// Bytes of one record of the channel group: data bytes + invalidation
  /// bytes. 0 without an MDF 4 channel group above the block.
  [[nodiscard]] uint64_t RecordSize() const;
  [[nodiscard]] uint32_t DataBytes() const;
  [[nodiscard]] uint32_t InvalidBytes() const;

  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }

  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }

  void SyncType(uint8_t type) override { sync_type_ = type; }
  [[nodiscard]] uint8_t SyncType() const override { return sync_type_; }

  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }

  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;

  /// Drops the cached bytes of the owned data blocks and the reduction
  /// data.
  void ClearData() override;

  using ISampleReduction::ReducedValue;
  void ReducedValue(const IChannel& channel, uint64_t sample,
                    uint64_t array_index,
                    ReducedSample<uint64_t>& dest) const override;
  void ReducedValue(const IChannel& channel, uint64_t sample,
                    uint64_t array_index,
                    ReducedSample<int64_t>& dest) const override;
  void ReducedValue(const IChannel& channel, uint64_t sample,
                    uint64_t array_index,
                    ReducedSample<double>& dest) const override;

 private:
  /// Raises before anything is allocated when a data block below the block
  /// does not hold its data in the file.
  void RequireDataInFile(std::streambuf& buffer) const;
  /// Where the records of the loaded data lie.
  struct RecordLayout {
    bool rd = false;             ///< whole records one after the other
    uint64_t data_bytes = 0;     ///< n
    uint64_t invalid_bytes = 0;  ///< m
  };
  /// Copies record `record` (0 mean, 1 minimum, 2 maximum) of reduced
  /// sample `sample` into `dest` (n data bytes, then m invalidation bytes);
  /// false when a part of it does not lie wholly inside the loaded data.
  bool CopyRecord(uint64_t sample, uint64_t record, const RecordLayout& layout,
                  std::vector<uint8_t>& dest) const;
  template <typename T>
  void DecodeReduced(const IChannel& channel, uint64_t sample,
                     uint64_t array_index, ReducedSample<T>& dest) const;

  uint64_t nof_samples_ = 0;
  double interval_ = 0.0;
  uint8_t sync_type_ = 0;
  uint8_t flags_ = 0;
  std::vector<uint8_t> reduction_data_;
};

}  // namespace mdf::detail

#pragma once
// MDF 3 sample reduction block ("SR"): a reduced copy of its channel
// group's records. Every reduced sample covers one time interval and holds
// three records of the group's layout (mean, minimum, maximum); the reduced
// data lie without a header at link 1. Link 0 is the next sample reduction
// of the channel group.
#include <cstdint>
#include <streambuf>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

class Sr3Block : public PublicBlock<ISampleReduction, DataListBlock> {
 public:
  /// The size of the block.
  static constexpr uint16_t kBlockSize = 24;

  Sr3Block();
  ~Sr3Block() override;

  /// Reads the header, the two links, the number of reduced samples and
  /// the interval. No data are read.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block once (a block already in the file is not written
  /// again and answers its size word), then the owned data blocks not yet
  /// in the file; the first of them becomes link 1.
  size_t Write(std::streambuf& buffer) override;

  /// Loads the reduced data: number of reduced samples x 3 x record size
  /// bytes from link 1. Data that the file does not hold whole raise
  /// "End of stream reached (EOF)." before anything is allocated, and leave
  /// the data empty. Without reduced samples, a record size of 0 or a data
  /// link of 0 the data are empty.
  void LoadReductionData(std::streambuf& buffer);
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const {
    return reduction_data_;
  }
  /// Bytes of the reduced data as the fields describe them (64-bit; the
  /// factors cannot overflow it).
  [[nodiscard]] uint64_t ReductionDataSize() const;
  /// The record size of the MDF 3 channel group above the block; 0 without
  /// one.
  [[nodiscard]] uint64_t RecordSize() const;

  /// Keeps the low 32 bits.
  void NofSamples(uint64_t nof_samples) override;
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }

  /// The interval length in seconds.
  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }

  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;

  /// Drops the cached bytes of the owned data blocks and the reduced data.
  void ClearData() override;

  using ISampleReduction::ReducedValue;
  /// Each of the three records is decoded only when it lies wholly inside
  /// the loaded data; any other value is 0 and invalid.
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
  template <typename T>
  void DecodeReduced(const IChannel& channel, uint64_t sample,
                     uint64_t array_index, ReducedSample<T>& dest) const;

  uint32_t nof_samples_ = 0;
  double interval_ = 0.0;
  std::vector<uint8_t> reduction_data_;
};

}  // namespace mdf::detail

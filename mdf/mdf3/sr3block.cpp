#include "mdf3/sr3block.h"

#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "datablock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf3/cg3block.h"

namespace mdf::detail {

namespace {

constexpr size_t kNofLinks = 2;
constexpr size_t kDataLink = 1;
// Header, two links, the number of reduced samples and the interval.
constexpr uint64_t kFixedSize = 24;
// Mean, minimum and maximum.
constexpr uint64_t kRecordsPerSample = 3;

/// `length` bytes from `start` lie inside `size` bytes.
bool Inside(uint64_t start, uint64_t length, uint64_t size) {
  return start <= size && length <= size - start;
}

}  // namespace

Sr3Block::Sr3Block() { block_type_ = "SR"; }

Sr3Block::~Sr3Block() = default;

size_t Sr3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"SR"});
  bytes += ReadLinks3(buffer, kNofLinks);
  RequireLength(kFixedSize);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  return bytes;
}

size_t Sr3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  block_type_ = "SR";
  block_size_ = kBlockSize;
  block_length_ = kBlockSize;
  link_list_.resize(kNofLinks, 0);
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, interval_);

  bool first = true;
  for (const auto& block : block_list_) {
    if (!block) {
      continue;
    }
    if (block->FilePosition() < 1) {
      block->Write(buffer);
      if (first) {
        UpdateLink(buffer, kDataLink, block->FilePosition());
      }
    }
    first = false;
  }
  return bytes;
}

void Sr3Block::NofSamples(uint64_t nof_samples) {
  nof_samples_ = static_cast<uint32_t>(nof_samples & 0xFFFFFFFF);
}

uint64_t Sr3Block::RecordSize() const {
  const auto* group = dynamic_cast<const Cg3Block*>(FindChannelGroup());
  return group != nullptr ? group->RecordSize() : 0;
}

uint64_t Sr3Block::ReductionDataSize() const {
  // At most 2^32 x 3 x 2^16: far inside 64 bits.
  return uint64_t{nof_samples_} * kRecordsPerSample * RecordSize();
}

void Sr3Block::LoadReductionData(std::streambuf& buffer) {
  // Whatever happens below, no data of an earlier load survive.
  std::vector<uint8_t>().swap(reduction_data_);
  const uint64_t size = ReductionDataSize();
  const int64_t link = Link(kDataLink);
  if (size == 0 || link < 1) {
    return;
  }
  // The data must lie in the file before anything is allocated for them.
  const int64_t end = StreamEndPosition(buffer);
  if (link > end || size > static_cast<uint64_t>(end - link)) {
    throw std::ios_base::failure(
        "End of stream reached (EOF). Reduced data of the SR block at " +
            std::to_string(file_position_) + ": " + std::to_string(size) +
            " bytes at " + std::to_string(link) + ", file size " +
            std::to_string(end),
        std::make_error_code(std::io_errc::stream));
  }
  SeekTo(buffer, link);
  try {
    ReadBytes(buffer, reduction_data_, size);
  } catch (...) {
    std::vector<uint8_t>().swap(reduction_data_);
    throw;
  }
}

const IChannelGroup* Sr3Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(FindChannelGroup());
}

void Sr3Block::ClearData() {
  DataListBlock::ClearData();
  std::vector<uint8_t>().swap(reduction_data_);
}

template <typename T>
void Sr3Block::DecodeReduced(const IChannel& channel, uint64_t sample,
                             uint64_t array_index,
                             ReducedSample<T>& dest) const {
  dest = ReducedSample<T>{};
  const uint64_t size = reduction_data_.size();
  const uint64_t record_size = RecordSize();
  // A record larger than the data cannot lie inside them; the record
  // buffer is then not even set up.
  if (size == 0 || record_size == 0 || record_size > size) {
    return;
  }
  uint64_t start = 0;
  if (__builtin_mul_overflow(sample, kRecordsPerSample * record_size, &start)) {
    return;
  }
  std::vector<uint8_t> record(static_cast<size_t>(record_size));
  T* const values[] = {&dest.mean, &dest.min, &dest.max};
  bool* const flags[] = {&dest.mean_valid, &dest.min_valid, &dest.max_valid};
  for (uint64_t index = 0; index < kRecordsPerSample; ++index) {
    // Each record is taken whole or not at all: one the data do not hold
    // stays 0 and invalid instead of showing the bytes of another one.
    const uint64_t offset = index * record_size;
    if (!Inside(start, offset + record_size, size)) {
      break;
    }
    std::memcpy(record.data(), reduction_data_.data() + start + offset,
                static_cast<size_t>(record_size));
    *flags[index] = channel.ChannelValue(record, *values[index], array_index);
  }
}

void Sr3Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<uint64_t>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

void Sr3Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<int64_t>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

void Sr3Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<double>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

}  // namespace mdf::detail

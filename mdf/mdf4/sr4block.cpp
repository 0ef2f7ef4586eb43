#include "mdf4/sr4block.h"

#include <cstring>
#include <ios>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "datablock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf4/cg4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/ld4block.h"

namespace mdf::detail {

namespace {

// Cycle count, interval, sync type, flags and 6 reserved bytes.
constexpr uint64_t kFieldBytes = 24;
constexpr size_t kNofLinks = 2;
constexpr size_t kDataLink = 1;

[[noreturn]] void ThrowLoad(const std::string& text, int64_t position) {
  throw std::ios_base::failure("Sample reduction data: " + text +
                                   " SR position: " + std::to_string(position),
                               std::make_error_code(std::io_errc::stream));
}

/// a * b + c; false when it does not fit 64 bits.
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result) {
  return !__builtin_mul_overflow(a, b, &result) &&
         !__builtin_add_overflow(result, c, &result);
}

/// `length` bytes from `start` lie inside `size` bytes.
bool Inside(uint64_t start, uint64_t length, uint64_t size) {
  return start <= size && length <= size - start;
}

std::string SyncTypeText(uint8_t type) {
  switch (type) {
    case SrSyncType::NoSync:
      return {};
    case SrSyncType::Time:
      return "Time";
    case SrSyncType::Angle:
      return "Angle";
    case SrSyncType::Distance:
      return "Distance";
    case SrSyncType::Index:
      return "Index";
    default:
      return "Unknown";
  }
}

/// Six significant digits, shortest form.
std::string DoubleText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

const Cg4Block* Mdf4Group(const MdfBlock* block) {
  return dynamic_cast<const Cg4Block*>(block);
}

}  // namespace

Sr4Block::Sr4Block() { block_type_ = "##SR"; }

Sr4Block::~Sr4Block() = default;

void Sr4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next SR",
                    ToHexString(static_cast<uint64_t>(Link(0))),
                    "Link to next sample reduction", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Data",
                    ToHexString(static_cast<uint64_t>(Link(kDataLink))),
                    "Link to data", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Samples", std::to_string(nof_samples_));
  AppendPropertyRow(dest, "Length", DoubleText(interval_));
  AppendPropertyRow(dest, "Sync Type", SyncTypeText(sync_type_));
  AppendPropertyRow(dest, "Flags",
                    (flags_ & SrFlag::InvalidationBytes) != 0 ? "Invalid" : "");
}

size_t Sr4Block::Read(std::streambuf& buffer) {
  const uint64_t bytes = ReadHeader4(buffer, {"##SR"});
  RequireLength(bytes + kFieldBytes);
  ReadNumber(buffer, nof_samples_);
  ReadNumber(buffer, interval_);
  ReadNumber(buffer, sync_type_);
  ReadNumber(buffer, flags_);
  SkipBytes(buffer, 6);
  ReadLinkList(buffer, kDataLink);
  return static_cast<size_t>(bytes + kFieldBytes);
}

size_t Sr4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  if (block_list_.size() > 1) {
    throw std::runtime_error("A sample reduction holds one data link; " +
                             std::to_string(block_list_.size()) +
                             " data blocks need a data list around them.");
  }
  block_type_ = "##SR";
  link_list_.resize(kNofLinks, 0);
  block_length_ = 24 + 8 * kNofLinks + kFieldBytes;
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, interval_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 6);
  UpdateBlockLength(buffer, bytes);
  WriteBlockList(buffer, kDataLink);
  return bytes;
}

void Sr4Block::RequireDataInFile(std::streambuf& buffer) const {
  std::vector<const DataBlock*> blocks;
  DataBlockList(blocks);
  const int64_t end = StreamEndPosition(buffer);
  for (const DataBlock* block : blocks) {
    // A zipped block holds its compressed bytes in the file; its original
    // size is bounded by them when the block is read.
    const auto* zipped = dynamic_cast<const Dz4Block*>(block);
    const uint64_t stored =
        zipped != nullptr ? zipped->CompressedLength() : block->DataSize();
    const int64_t position = block->DataPosition();
    if (position < 1 || position > end ||
        stored > static_cast<uint64_t>(end - position)) {
      ThrowLoad("the data of the " + block->BlockType() + " block at " +
                    std::to_string(block->FilePosition()) +
                    " are not in the file.",
                file_position_);
    }
  }
}

void Sr4Block::LoadReductionData(std::streambuf& buffer) {
  // Whatever happens below, no data of an earlier load survive.
  std::vector<uint8_t>().swap(reduction_data_);
  // The reduction values come first; invalidation blocks that LD lists
  // keep beside their value blocks (RI) follow them, as an RI block
  // follows the RV block in a plain list.
  std::vector<const DataBlock*> invalid;
  for (const auto& block : block_list_) {
    if (const auto* ld = dynamic_cast<const Ld4Block*>(block.get());
        ld != nullptr) {
      for (const auto& entry : ld->InvalidBlocks()) {
        if (const auto* data = dynamic_cast<const DataBlock*>(entry.get());
            data != nullptr) {
          invalid.push_back(data);
        }
      }
    }
  }
  if (block_list_.empty()) {
    return;
  }
  RequireDataInFile(buffer);
  // The buffer grows with the bytes each block yields: a zipped block's
  // stated original length is not allocated before its data prove it. Each
  // block adds all of its data or raises.
  try {
    AppendDataToBuffer(buffer, reduction_data_);
    for (const DataBlock* data : invalid) {
      data->AppendDataToBuffer(buffer, reduction_data_);
    }
  } catch (const std::exception& error) {
    std::vector<uint8_t>().swap(reduction_data_);
    ThrowLoad(std::string(error.what()) + ".", file_position_);
  }
}

uint32_t Sr4Block::DataBytes() const {
  const Cg4Block* group = Mdf4Group(FindChannelGroup());
  return group != nullptr ? group->NofDataBytes() : 0;
}

uint32_t Sr4Block::InvalidBytes() const {
  const Cg4Block* group = Mdf4Group(FindChannelGroup());
  return group != nullptr ? group->NofInvalidBytes() : 0;
}

uint64_t Sr4Block::RecordSize() const {
  return uint64_t{DataBytes()} + uint64_t{InvalidBytes()};
}

const IChannelGroup* Sr4Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(FindChannelGroup());
}

void Sr4Block::ClearData() {
  DataListBlock::ClearData();
  std::vector<uint8_t>().swap(reduction_data_);
}

bool Sr4Block::CopyRecord(uint64_t sample, uint64_t record,
                          const RecordLayout& layout,
                          std::vector<uint8_t>& dest) const {
  const uint64_t size = reduction_data_.size();
  const uint8_t* data = reduction_data_.data();
  const uint64_t n = layout.data_bytes;
  const uint64_t m = layout.invalid_bytes;
  uint64_t stride = 0;
  uint64_t start = 0;
  if (layout.rd) {
    // Reduced sample s: three records of R = n + m bytes from 3 x R x s on.
    const uint64_t record_size = n + m;
    if (!MulAdd(record_size, 3, 0, stride) ||
        !MulAdd(record, record_size, 0, start) ||
        !MulAdd(stride, sample, start, start) ||
        !Inside(start, record_size, size)) {
      return false;
    }
    std::memcpy(dest.data(), data + start, static_cast<size_t>(record_size));
    return true;
  }
  // First the n value bytes of every record (3 x n per reduced sample), then
  // the m invalidation bytes of every record (3 x m per reduced sample).
  if (n > 0) {
    if (!MulAdd(n, 3, 0, stride) || !MulAdd(record, n, 0, start) ||
        !MulAdd(stride, sample, start, start) || !Inside(start, n, size)) {
      return false;
    }
    std::memcpy(dest.data(), data + start, static_cast<size_t>(n));
  }
  if (m > 0) {
    uint64_t values = 0;
    if (!MulAdd(n, 3, 0, stride) || !MulAdd(stride, nof_samples_, 0, values) ||
        !MulAdd(record, m, values, start) || !MulAdd(m, 3, 0, stride) ||
        !MulAdd(stride, sample, start, start) || !Inside(start, m, size)) {
      return false;
    }
    std::memcpy(dest.data() + n, data + start, static_cast<size_t>(m));
  }
  return true;
}

template <typename T>
void Sr4Block::DecodeReduced(const IChannel& channel, uint64_t sample,
                             uint64_t array_index,
                             ReducedSample<T>& dest) const {
  dest = ReducedSample<T>{};
  const uint64_t size = reduction_data_.size();
  const RecordLayout layout{IsRdBlock(), DataBytes(), InvalidBytes()};
  const uint64_t record_size = layout.data_bytes + layout.invalid_bytes;
  // No record can lie inside the data when one of its parts (in the RD
  // layout the whole record) is larger than the data; the record buffer is
  // then not even set up, so the fields of a damaged channel group never
  // size it beyond the loaded data.
  if (size == 0 || record_size == 0 || layout.data_bytes > size ||
      layout.invalid_bytes > size || (layout.rd && record_size > size)) {
    return;
  }
  std::vector<uint8_t> record(static_cast<size_t>(record_size));
  T* const values[] = {&dest.mean, &dest.min, &dest.max};
  bool* const flags[] = {&dest.mean_valid, &dest.min_valid, &dest.max_valid};
  for (uint64_t index = 0; index < 3; ++index) {
    // Each record is taken whole or not at all: a record outside the data
    // stays 0 and invalid instead of showing the bytes of another one.
    if (CopyRecord(sample, index, layout, record)) {
      *flags[index] = channel.ChannelValue(record, *values[index], array_index);
    }
  }
}

void Sr4Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<uint64_t>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

void Sr4Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<int64_t>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

void Sr4Block::ReducedValue(const IChannel& channel, uint64_t sample,
                            uint64_t array_index,
                            ReducedSample<double>& dest) const {
  DecodeReduced(channel, sample, array_index, dest);
}

}  // namespace mdf::detail

#include "mdf4/readcache.h"

#include <zlib.h>

#include <algorithm>
#include <ios>
#include <limits>
#include <stdexcept>

#include "datablock.h"
#include "datalistblock.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/ld4block.h"

namespace mdf::detail {

namespace {

/// Bytes taken from the file, and inflated, per step.
constexpr size_t kChunkSize = 64 * 1024;
/// Record ids below this are found through a table instead of the map.
constexpr uint64_t kSmallIds = 1024;
/// The first output room of a transposed block's inflater; it grows with
/// the bytes the stream really yields, so a block that claims more than its
/// stream holds never gets all of its claimed size.
constexpr uint64_t kFirstInflateRoom = 1024 * 1024;
/// The most bytes a long value or record grows by before they arrived.
constexpr uint64_t kFirstStep = uint64_t{1} << 20;

// The throwing paths stay out of line, so the record loop's helpers are
// small enough to be inlined.

[[noreturn, gnu::cold, gnu::noinline]] void ThrowEnd() {
  throw std::runtime_error("End of file detected.");
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowNoGroup(uint64_t record_id) {
  throw std::runtime_error("No channel group found. Record ID: " +
                           std::to_string(record_id));
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowCutRecord(uint64_t record_id,
                                                           uint64_t length,
                                                           uint64_t left) {
  throw std::runtime_error("End of file detected. The record of record ID " +
                           std::to_string(record_id) + " needs " +
                           std::to_string(length) + " bytes, the data hold " +
                           std::to_string(left) + ".");
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowEmptyRecords() {
  throw std::runtime_error(
      "The records of the channel group have no bytes and no record ID.");
}

[[noreturn]] void ThrowMissing(const DataBlock& block) {
  throw std::ios_base::failure(
      "End of file detected. The file ends inside the data of the block at " +
          std::to_string(block.FilePosition()),
      std::make_error_code(std::io_errc::stream));
}

[[noreturn]] void ThrowZip(const DataBlock& block, const std::string& text) {
  throw std::runtime_error("DZ block at " +
                           std::to_string(block.FilePosition()) + ": " + text);
}

uint64_t LittleEndian(const uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t index = size; index > 0; --index) {
    value = (value << 8) | bytes[index - 1];
  }
  return value;
}

/// The data sizes of `blocks` added up, kept at the largest value instead
/// of wrapping (sizes of zipped blocks are what the file claims).
uint64_t SizeOf(const std::vector<const DataBlock*>& blocks) {
  uint64_t size = 0;
  for (const DataBlock* block : blocks) {
    const uint64_t add = block->DataSize();
    size = add > std::numeric_limits<uint64_t>::max() - size
               ? std::numeric_limits<uint64_t>::max()
               : size + add;
  }
  return size;
}

/// The type of the data a block holds: a zipped block's original type.
std::string DataTypeOf(const DataBlock& block) { return block.ContentType(); }

/// Blocks of column-oriented data hold values or invalidation bytes of a
/// channel group without record ids, not records.
bool IsColumnBlock(const DataBlock& block) {
  const std::string type = DataTypeOf(block);
  return type == "DV" || type == "DI" || type == "RV" || type == "RI";
}

/// The invalidation blocks that the LD lists below `list` hold beside
/// their values, depth first in list order.
void CollectInvalidBlocks(const DataListBlock& list,
                          std::vector<const DataBlock*>& dest) {
  if (const auto* ld = dynamic_cast<const Ld4Block*>(&list); ld != nullptr) {
    for (const auto& block : ld->InvalidBlocks()) {
      if (const auto* data = dynamic_cast<const DataBlock*>(block.get());
          data != nullptr && data->DataSize() > 0) {
        dest.push_back(data);
      }
    }
  }
  for (const auto& block : list.Blocks()) {
    if (const auto* child = dynamic_cast<const DataListBlock*>(block.get());
        child != nullptr) {
      CollectInvalidBlocks(*child, dest);
    }
  }
}

/// Restores rows of `columns` bytes that were stored column by column;
/// the tail that fills no row stays at the end.
void RestoreRows(const uint8_t* stored, uint8_t* dest, uint64_t size,
                 uint64_t columns) {
  if (columns == 0 || size < columns) {
    std::memcpy(dest, stored, static_cast<size_t>(size));
    return;
  }
  const uint64_t rows = size / columns;
  for (uint64_t row = 0; row < rows; ++row) {
    uint8_t* out = dest + row * columns;
    const uint8_t* in = stored + row;
    for (uint64_t column = 0; column < columns; ++column) {
      out[column] = in[column * rows];
    }
  }
  const uint64_t done = rows * columns;
  std::memcpy(dest + done, stored + done, static_cast<size_t>(size - done));
}

}  // namespace

// ---- Inflater ---------------------------------------------------------------

/// One zlib inflate stream, reset for every zipped block.
class ReadCache::Inflater {
 public:
  Inflater() {
    if (inflateInit(&stream) != Z_OK) {
      throw std::runtime_error("Failed to start the inflater.");
    }
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void Reset() {
    inflateReset(&stream);
    ended = false;
  }

  z_stream stream{};
  /// The stream's end was reached.
  bool ended = false;
};

// ---- ReadCache --------------------------------------------------------------

ReadCache::ReadCache(const MdfBlock* block, std::streambuf& file)
    : file_(&file) {
  data_list_ = dynamic_cast<const DataListBlock*>(block);
  data_block_ = dynamic_cast<const DataBlock*>(block);
  data_group_ = dynamic_cast<const Dg4Block*>(block);

  if (data_group_ != nullptr) {
    record_id_size_ = data_group_->RecordIdSize();
    bool first = true;
    uint64_t largest_small = 0;
    for (const auto& group : data_group_->Cg4List()) {
      if (!group) {
        continue;
      }
      const uint64_t record_id = group->RecordId();
      if (first) {
        first_record_id_ = record_id;
        first = false;
      }
      if (id_map_.count(record_id) > 0) {
        continue;  // the first group keeps an id that two groups share
      }
      GroupEntry entry;
      entry.group = group.get();
      entry.record_id = record_id;
      entry.cycle_count = group->NofSamples();
      // Summed in 64 bits: two 32-bit fields cannot wrap.
      entry.length = uint64_t{group->NofDataBytes()} + group->NofInvalidBytes();
      entry.vlsd = (group->Flags() & CgFlag::VlsdChannel) != 0;
      entry.subscribed = data_group_->IsSubscribingId(record_id);
      id_map_.emplace(record_id, entries_.size());
      entries_.push_back(entry);
      if (record_id < kSmallIds) {
        largest_small = std::max(largest_small, record_id + 1);
      }
    }
    // Records of several groups without record ids could not be told
    // apart: each would be read as the first group's.
    if (record_id_size_ == 0 && entries_.size() > 1) {
      Fail("The data group has " + std::to_string(entries_.size()) +
           " channel groups but no record IDs.");
      unlogged_failure_ = true;
    }
    small_ids_.assign(static_cast<size_t>(largest_small), 0);
    for (const auto& [record_id, index] : id_map_) {
      if (record_id < largest_small) {
        small_ids_[static_cast<size_t>(record_id)] =
            static_cast<uint32_t>(index + 1);
      }
    }
  }

  if (data_list_ != nullptr) {
    total_size_ = data_list_->DataSize();
    data_list_->DataBlockList(block_list_);
  } else if (data_block_ != nullptr) {
    total_size_ = data_block_->DataSize();
    if (total_size_ > 0) {
      block_list_.push_back(data_block_);
    }
  }
  for (const DataBlock* data : block_list_) {
    if (data != nullptr && IsColumnBlock(*data)) {
      if (data_group_ != nullptr) {
        SetUpColumns();
        break;
      }
      Fail(
          "Column-oriented data (DV, DI, RV, RI) cannot be read here. Block: " +
          std::to_string(data->FilePosition()));
      unlogged_failure_ = true;
      break;
    }
  }
}

ReadCache::ReadCache(std::streambuf& file, std::vector<const DataBlock*> blocks)
    : file_(&file), block_list_(std::move(blocks)) {
  total_size_ = SizeOf(block_list_);
}

void ReadCache::SetUpColumns() {
  std::vector<const DataBlock*> values;
  std::vector<const DataBlock*> invalid;
  CollectInvalidBlocks(*data_group_, invalid);
  const DataBlock* other = nullptr;
  for (const DataBlock* data : block_list_) {
    const std::string type = DataTypeOf(*data);
    if (type == "DV") {
      values.push_back(data);
    } else if (type == "DI") {
      invalid.push_back(data);
    } else if (other == nullptr) {
      other = data;
    }
  }
  std::string problem;
  if (other != nullptr) {
    problem = "Column data are mixed with " + DataTypeOf(*other) +
              " data. Block: " + std::to_string(other->FilePosition());
  } else if (entries_.size() != 1) {
    problem = "Column data belong to a data group of one channel group, not " +
              std::to_string(entries_.size());
  } else if (values.empty()) {
    problem = "Invalidation bytes without values";
  }
  if (!problem.empty()) {
    Fail(problem);
    unlogged_failure_ = true;
    return;
  }
  // The values of one group, without record ids: one record per data
  // bytes of the group.
  GroupEntry& entry = entries_.front();
  record_id_size_ = 0;
  first_record_id_ = entry.record_id;
  entry.vlsd = false;
  const auto* group = dynamic_cast<const Cg4Block*>(entry.group);
  entry.length = group != nullptr ? group->NofDataBytes() : 0;
  column_invalid_bytes_ = group != nullptr ? group->NofInvalidBytes() : 0;
  block_list_ = std::move(values);
  total_size_ = SizeOf(block_list_);
  if (!invalid.empty() && column_invalid_bytes_ > 0) {
    invalid_reader_ =
        std::unique_ptr<ReadCache>(new ReadCache(*file_, std::move(invalid)));
  } else {
    // Without invalidation blocks no bit marks a value invalid: a record
    // is the group's values alone, whatever count of invalidation bytes
    // the group states (an invalidation bit beyond the record reads as
    // valid). The stated count is then no more than a claim, and costs
    // nothing.
    column_invalid_bytes_ = 0;
  }
}

void ReadCache::TakeInvalidBytes(bool keep) {
  const uint64_t count = column_invalid_bytes_;
  bool taken = count <= invalid_reader_->Remaining();
  if (taken && keep) {
    // The invalidation data may be a zipped block's stated length, not
    // bytes present: the record grows with the bytes that arrive.
    invalid_reader_->AppendBytes(record_, count);
  } else if (taken) {
    taken = invalid_reader_->Drop(count);
  }
  if (!taken) {
    throw std::runtime_error(
        "End of file detected. The invalidation bytes end before the "
        "values.");
  }
}

ReadCache::~ReadCache() = default;

void ReadCache::SetRecordId(uint64_t record_id) {
  for (auto& entry : entries_) {
    entry.subscribed = entry.record_id == record_id;
  }
}

void ReadCache::SetOffsetFilter(const std::vector<uint64_t>& offsets) {
  wanted_offsets_ = std::set<uint64_t>(offsets.begin(), offsets.end());
}

void ReadCache::SetCallback(const ValueCallback& callback) {
  callback_ = callback;
}

void ReadCache::Fail(const std::string& text) {
  if (!failed_) {
    failed_ = true;
    error_ = text;
  }
}

void ReadCache::Fail(const std::exception& error) {
  NoteOutOfMemory(error);
  Fail(std::string(error.what()));
}

bool ReadCache::AtEnd() const {
  return failed_ || BytesConsumed() >= total_size_ || block_list_.empty();
}

// ---- The byte stream --------------------------------------------------------

bool ReadCache::FileHolds(uint64_t nof_bytes) {
  if (file_size_ == -2) {
    const std::streamoff end =
        file_->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    file_size_ = end < 0 ? -1 : static_cast<int64_t>(end);
  }
  return file_size_ >= 0 && file_next_ >= 0 && file_next_ <= file_size_ &&
         nof_bytes <= static_cast<uint64_t>(file_size_ - file_next_);
}

void ReadCache::RetireWindow() {
  window_offset_ += static_cast<uint64_t>(end_ - begin_);
  begin_ = cur_ = end_ = nullptr;
}

bool ReadCache::EnterNextBlock() {
  source_ = Source::kNone;
  block_ = nullptr;
  block_left_ = 0;
  while (next_block_ < block_list_.size()) {
    const DataBlock* block = block_list_[next_block_++];
    if (block == nullptr || block->DataSize() == 0) {
      continue;
    }
    block_ = block;
    if (block->DataPosition() < 1) {
      ThrowMissing(*block);
    }
    if (const auto* dz = dynamic_cast<const Dz4Block*>(block); dz != nullptr) {
      if (dz->ZipType() != Dz4Block::kDeflate &&
          dz->ZipType() != Dz4Block::kTransposeDeflate) {
        ThrowZip(*block,
                 "unknown zip type " + std::to_string(dz->ZipType()) + ".");
      }
      if (!inflater_) {
        inflater_ = std::make_unique<Inflater>();
      } else {
        inflater_->Reset();
      }
      inflater_->stream.avail_in = 0;
      inflater_->stream.next_in = nullptr;
      compressed_left_ = dz->CompressedLength();
      file_next_ = dz->DataPosition();
      source_ = Source::kInflate;
      block_left_ = dz->OrigLength();
      if (dz->ZipType() == Dz4Block::kTransposeDeflate) {
        InflateTransposed(dz->ZipParameter());
        block_left_ = 0;
      }
      return true;
    }
    source_ = Source::kFile;
    file_next_ = block->DataPosition();
    block_left_ = block->DataSize();
    return true;
  }
  return false;
}

bool ReadCache::Refill() {
  RetireWindow();
  if (file_short_) {
    ThrowMissing(*block_);
  }
  while (block_left_ == 0) {
    if (!EnterNextBlock()) {
      return false;
    }
    if (begin_ != nullptr) {
      return true;  // a transposed block: inflated whole into the cache
    }
  }
  if (chunk_.empty()) {
    chunk_.resize(kChunkSize);
  }
  uint64_t size = std::min<uint64_t>(block_left_, chunk_.size());
  if (source_ == Source::kFile) {
    SeekTo(*file_, file_next_);
    const auto count = static_cast<std::streamsize>(size);
    const std::streamsize got =
        file_->sgetn(reinterpret_cast<char*>(chunk_.data()), count);
    if (got != count) {
      // The file ends inside the block: the bytes that are there are
      // handed on, the next refill fails.
      if (got <= 0) {
        ThrowMissing(*block_);
      }
      file_short_ = true;
      size = static_cast<uint64_t>(got);
    }
    file_next_ += static_cast<int64_t>(size);
  } else {
    InflateInto(chunk_.data(), size);
  }
  block_left_ -= size;
  if (source_ == Source::kInflate && block_left_ == 0) {
    FinishInflate();
  }
  begin_ = cur_ = chunk_.data();
  end_ = begin_ + size;
  return true;
}

void ReadCache::ReadCompressedChunk() {
  if (compressed_.size() < kChunkSize) {
    compressed_.resize(kChunkSize);
  }
  const uint64_t size = std::min<uint64_t>(compressed_left_, kChunkSize);
  SeekTo(*file_, file_next_);
  const auto count = static_cast<std::streamsize>(size);
  if (file_->sgetn(reinterpret_cast<char*>(compressed_.data()), count) !=
      count) {
    ThrowMissing(*block_);
  }
  file_next_ += static_cast<int64_t>(size);
  compressed_left_ -= size;
  inflater_->stream.next_in = compressed_.data();
  inflater_->stream.avail_in = static_cast<uInt>(size);
}

void ReadCache::InflateInto(uint8_t* dest, uint64_t nof_bytes) {
  z_stream& stream = inflater_->stream;
  while (nof_bytes > 0) {
    if (inflater_->ended) {
      ThrowZip(*block_,
               "the data inflate to fewer bytes than the original "
               "length.");
    }
    if (stream.avail_in == 0) {
      if (compressed_left_ == 0) {
        ThrowZip(*block_,
                 "the compressed data end before the original "
                 "length is reached.");
      }
      ReadCompressedChunk();
    }
    const auto room = static_cast<uInt>(
        std::min<uint64_t>(nof_bytes, std::numeric_limits<uInt>::max()));
    stream.next_out = dest;
    stream.avail_out = room;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const uint64_t produced = room - stream.avail_out;
    dest += produced;
    nof_bytes -= produced;
    if (result == Z_STREAM_END) {
      inflater_->ended = true;
    } else if (result != Z_OK) {
      // With input and room given, Z_BUF_ERROR means no progress is
      // possible: the stream is damaged as well.
      ThrowZip(*block_, std::string("corrupt compressed data (") +
                            (stream.msg != nullptr ? stream.msg : "no detail") +
                            ").");
    }
  }
}

void ReadCache::FinishInflate() {
  z_stream& stream = inflater_->stream;
  while (!inflater_->ended) {
    // The original length is reached: the stream must end here.
    if (stream.avail_in == 0) {
      if (compressed_left_ == 0) {
        ThrowZip(*block_, "the compressed stream does not end.");
      }
      ReadCompressedChunk();
    }
    uint8_t extra = 0;
    stream.next_out = &extra;
    stream.avail_out = 1;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (stream.avail_out == 0) {
      ThrowZip(*block_,
               "the data inflate to more bytes than the original length.");
    }
    if (result == Z_STREAM_END) {
      inflater_->ended = true;
    } else if (result != Z_OK) {
      ThrowZip(*block_, "corrupt compressed data.");
    }
  }
  if (stream.avail_in != 0 || compressed_left_ != 0) {
    ThrowZip(*block_, "bytes follow the compressed stream.");
  }
}

void ReadCache::InflateTransposed(uint64_t columns) {
  const auto* dz = static_cast<const Dz4Block*>(block_);
  const uint64_t size = dz->OrigLength();
  if (size > std::numeric_limits<size_t>::max() / 2) {
    ThrowZip(*block_, "the original length is too large.");
  }
  uint64_t produced = 0;
  while (produced < size) {
    const uint64_t room =
        std::min(size, std::max(produced * 2, kFirstInflateRoom));
    if (scratch_.size() < room) {
      scratch_.resize(static_cast<size_t>(room));
    }
    InflateInto(scratch_.data() + produced, room - produced);
    produced = room;
  }
  FinishInflate();
  if (cache_.size() < size) {
    cache_.resize(static_cast<size_t>(size));
  }
  RestoreRows(scratch_.data(), cache_.data(), size, columns);
  begin_ = cur_ = cache_.data();
  end_ = begin_ + size;
}

bool ReadCache::TakeSlow(uint8_t* dest, uint64_t nof_bytes) {
  while (nof_bytes > 0) {
    if (cur_ == end_ && !Refill()) {
      return false;
    }
    const uint64_t step =
        std::min<uint64_t>(nof_bytes, static_cast<uint64_t>(end_ - cur_));
    std::memcpy(dest, cur_, static_cast<size_t>(step));
    dest += step;
    cur_ += step;
    nof_bytes -= step;
  }
  return true;
}

bool ReadCache::Drop(uint64_t nof_bytes) {
  const auto in_window = static_cast<uint64_t>(end_ - cur_);
  if (nof_bytes <= in_window) {
    cur_ += nof_bytes;
    return true;
  }
  nof_bytes -= in_window;
  cur_ = end_;
  while (nof_bytes > 0) {
    if (source_ == Source::kFile && block_left_ > 0 &&
        FileHolds(std::min(nof_bytes, block_left_))) {
      // Bytes of a plain block beyond the window are passed over in the
      // file, not read. Bytes a block claims beyond the file's end are
      // read instead, which fails as any read of them does (a block may
      // claim far more than the file holds: passing over its records one
      // by one would take as long as the claim).
      RetireWindow();
      const uint64_t step = std::min(nof_bytes, block_left_);
      file_next_ += static_cast<int64_t>(step);
      block_left_ -= step;
      window_offset_ += step;
      nof_bytes -= step;
      continue;
    }
    if (!Refill()) {
      return false;
    }
    const uint64_t step =
        std::min<uint64_t>(nof_bytes, static_cast<uint64_t>(end_ - cur_));
    cur_ += step;
    nof_bytes -= step;
  }
  return true;
}

bool ReadCache::NextBlock() {
  if (failed_) {
    return false;
  }
  try {
    return Drop(1);
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
}

bool ReadCache::GetByte(uint8_t& byte) {
  if (failed_) {
    return false;
  }
  try {
    return Take(&byte, 1);
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
}

void ReadCache::GetArray(std::vector<uint8_t>& dest) {
  if (dest.size() > Remaining() || !Take(dest.data(), dest.size())) {
    ThrowEnd();
  }
}

void ReadCache::Skip(uint64_t nof_bytes) {
  if (nof_bytes > Remaining() || !Drop(nof_bytes)) {
    ThrowEnd();
  }
}

// ---- Records ----------------------------------------------------------------

uint64_t ReadCache::GetRecordId() {
  if (data_group_ == nullptr) {
    throw std::runtime_error("Not a DG4 block");
  }
  switch (record_id_size_) {
    case 0:
      return first_record_id_;
    case 1:
    case 2:
    case 4:
    case 8: {
      uint8_t bytes[8];
      if (!Take(bytes, record_id_size_)) {
        ThrowEnd();
      }
      return LittleEndian(bytes, record_id_size_);
    }
    default:
      throw std::runtime_error("Invalid record ID size.");
  }
}

ReadCache::GroupEntry* ReadCache::FindGroupSlow(uint64_t record_id) {
  const auto found = id_map_.find(record_id);
  return found == id_map_.end() ? nullptr : &entries_[found->second];
}

// Inlined into the record parsers, which run once per record.
[[gnu::always_inline]] inline ReadCache::GroupEntry& ReadCache::NextGroup(
    uint64_t& record_id) {
  if (record_id_size_ == 0 && data_group_ != nullptr) {
    record_id = first_record_id_;
  } else if (record_id_size_ == 1 && cur_ != end_ && data_group_ != nullptr) {
    // The usual record id, in the window: no copy out of it.
    record_id = *cur_++;
  } else {
    record_id = GetRecordId();
  }
  GroupEntry* entry = FindGroup(record_id);
  if (entry == nullptr) {
    ThrowNoGroup(record_id);
  }
  return *entry;
}

uint32_t ReadCache::ReadLength() {
  uint8_t bytes[4];
  if (!Take(bytes, 4)) {
    ThrowEnd();
  }
  return static_cast<uint32_t>(LittleEndian(bytes, 4));
}

[[gnu::always_inline]] inline uint64_t ReadCache::RecordLength(
    const GroupEntry& entry) {
  const uint64_t length = entry.vlsd ? ReadLength() : entry.length;
  if (length > Remaining()) {
    // A truncated last record, or a length no data can hold: nothing is
    // allocated for it.
    ThrowCutRecord(entry.record_id, length, Remaining());
  }
  if (length == 0 && record_id_size_ == 0 && !entry.vlsd) {
    // Such records would not move the reader.
    ThrowEmptyRecords();
  }
  return length;
}

void ReadCache::ReadBytes(std::vector<uint8_t>& dest, uint64_t nof_bytes) {
  // The data size a length is checked against counts a zipped block's
  // stated original length, which is a claim, not bytes present: a long
  // value grows with the bytes that actually arrive.
  if (nof_bytes <= kFirstStep) {
    dest.resize(static_cast<size_t>(nof_bytes));
    if (!Take(dest.data(), nof_bytes)) {
      ThrowEnd();
    }
    return;
  }
  dest.clear();
  AppendBytes(dest, nof_bytes);
}

void ReadCache::AppendBytes(std::vector<uint8_t>& dest, uint64_t nof_bytes) {
  const size_t start = dest.size();
  uint64_t done = 0;
  while (done < nof_bytes) {
    const uint64_t step =
        std::min(std::max(kFirstStep, done), nof_bytes - done);
    dest.resize(start + static_cast<size_t>(done + step));
    if (!Take(dest.data() + start + done, step)) {
      ThrowEnd();
    }
    done += step;
  }
}

[[gnu::always_inline]] inline bool ReadCache::NotifyRecord(uint64_t sample,
                                                           uint64_t record_id,
                                                           uint64_t length) {
  if (!invalid_reader_ && length <= static_cast<uint64_t>(end_ - cur_)) {
    // The whole record lies in the window: handed on where it lies.
    const uint8_t* bytes = cur_;
    cur_ += length;
    return data_group_->NotifySampleObservers(sample, record_id, bytes, length,
                                              record_);
  }
  ReadBytes(record_, length);
  if (invalid_reader_) {
    TakeInvalidBytes(true);
  }
  return data_group_->NotifySampleObservers(sample, record_id, record_);
}

void ReadCache::DropRecord(uint64_t length) {
  if (!Drop(length)) {
    ThrowEnd();
  }
  if (invalid_reader_) {
    TakeInvalidBytes(false);
  }
}

bool ReadCache::ParseRecord() {
  if (unlogged_failure_) {
    unlogged_failure_ = false;
    MDF_ERROR() << "Parse of record failed. Error: " << error_;
  }
  if (data_group_ == nullptr || entries_.empty() || AtEnd()) {
    return false;
  }
  try {
    uint64_t record_id = 0;
    GroupEntry& entry = NextGroup(record_id);
    const uint64_t length = RecordLength(entry);
    IChannelGroup& group = *entry.group;
    const uint64_t sample = group.Sample();
    if (!entry.subscribed || sample >= entry.cycle_count) {
      // Not wanted, or beyond the declared samples: not handed on.
      DropRecord(length);
      if (sample < entry.cycle_count) {
        group.IncrementSample();
      } else {
        ++entry.passed_over;
      }
      return true;
    }
    const bool more = NotifyRecord(sample, entry.record_id, length);
    group.IncrementSample();
    stopped_ = !more;
    return more;
  } catch (const std::exception& error) {
    Fail(error);
    MDF_ERROR() << "Parse of record failed. Error: " << error_;
    return false;
  }
}

bool ReadCache::RunsPossible() const {
  if (data_group_ == nullptr || entries_.size() != 1 || record_id_size_ != 0 ||
      invalid_reader_) {
    return false;
  }
  const GroupEntry& entry = entries_.front();
  return !entry.vlsd && entry.subscribed && entry.length > 0;
}

uint64_t ReadCache::RecordRun(uint64_t most) const {
  if (failed_) {
    return 0;
  }
  const GroupEntry& entry = entries_.front();
  const uint64_t sample = entry.group->Sample();
  if (sample >= entry.cycle_count) {
    return 0;
  }
  // Whole records only, of those the data hold and the group declares.
  const uint64_t in_window = static_cast<uint64_t>(end_ - cur_) / entry.length;
  return std::min({most, in_window, Remaining() / entry.length,
                   entry.cycle_count - sample});
}

bool ReadCache::ParseRecords(uint64_t max_records) {
  max_records = std::max<uint64_t>(max_records, 1);
  // The one observer that every record goes to takes runs of records.
  ISampleObserver* observer =
      RunsPossible() ? data_group_->OnlyObserver() : nullptr;
  uint64_t parsed = 0;
  while (parsed < max_records) {
    const uint64_t run =
        observer != nullptr ? RecordRun(max_records - parsed) : 0;
    if (run == 0) {
      if (!ParseRecord()) {
        return false;
      }
      ++parsed;
      continue;
    }
    GroupEntry& entry = entries_.front();
    uint64_t handed = 0;
    bool more = true;
    try {
      const ISampleObserver::Records records(entry.group->Sample(),
                                             entry.record_id, cur_,
                                             entry.length, run, record_);
      more = observer->OnRecords(records, handed);
    } catch (const std::exception& error) {
      Fail(error);
      MDF_ERROR() << "Parse of record failed. Error: " << error_;
      return false;
    }
    handed = std::min(handed, run);
    cur_ += handed * entry.length;
    entry.group->AdvanceSample(handed);
    parsed += handed;
    if (!more) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

bool ReadCache::VerifyRecordCounts() {
  if (failed_ || stopped_ || data_group_ == nullptr) {
    return !failed_;
  }
  // Every whole read passes over the same records: they are reported by
  // the first. They are records of the file that no observer gets, so the
  // report is an error, though the read itself succeeds. Each record takes
  // at least one byte of the data: their sum cannot wrap.
  uint64_t passed_over = 0;
  for (const GroupEntry& entry : entries_) {
    passed_over += entry.passed_over;
  }
  data_group_->NotePassedOver(passed_over);
  const bool report = passed_over > 0 && data_group_->FirstPassedOverReport();
  for (const GroupEntry& entry : entries_) {
    if (report && entry.passed_over > 0) {
      const bool one = entry.passed_over == 1;
      MDF_ERROR() << entry.passed_over << (one ? " record of " : " records of ")
                  << ChannelGroupText(*entry.group) << (one ? " lies" : " lie")
                  << " beyond its cycle count of " << entry.cycle_count
                  << (one ? " and was passed over." : " and were passed over.");
    }
  }
  if (entries_.empty() && total_size_ > 0) {
    Fail("The data hold " + std::to_string(total_size_) +
         " bytes but the data group has no channel group.");
  }
  for (const GroupEntry& entry : entries_) {
    // The counter stops at the cycle count, so it tells how many records
    // of the group the data held up to it.
    const uint64_t read = entry.group->Sample();
    if (read < entry.cycle_count) {
      Fail("The data hold " + std::to_string(read) +
           " records of the channel group of record ID " +
           std::to_string(entry.record_id) + ", its cycle count is " +
           std::to_string(entry.cycle_count) + ".");
      break;
    }
  }
  if (failed_) {
    MDF_ERROR() << "Parse of record failed. Error: " << error_;
  }
  return !failed_;
}

bool ReadCache::ParseRangeRecord(PartialReadFilter& filter) {
  if (data_group_ == nullptr || entries_.empty() || AtEnd()) {
    return false;
  }
  try {
    uint64_t record_id = 0;
    GroupEntry& entry = NextGroup(record_id);
    // The filter knows the group by the group's own id, which a data group
    // of one group gives for any id in the data.
    PartialReadFilter::Entry* range = filter.FindEntry(entry.record_id);
    if (range == nullptr) {
      throw std::runtime_error("No channel group range found.");
    }
    IChannelGroup& group = *entry.group;
    const uint64_t sample = group.Sample();
    const uint64_t number = sample + 1;
    const uint64_t length = RecordLength(entry);
    const bool inside = number >= filter.First() && number <= filter.Last();
    if (range->wanted && inside && entry.subscribed &&
        sample < entry.cycle_count) {
      const bool more = NotifyRecord(
          sample, entry.vlsd ? record_id : entry.record_id, length);
      group.IncrementSample();
      if (!more) {
        return false;
      }
    } else {
      DropRecord(length);
      if (sample < entry.cycle_count) {
        group.IncrementSample();
      }
      if (number > filter.Last()) {
        range->wanted = false;
      }
    }
    return !filter.IsDone();
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
}

bool ReadCache::ParseSignalData() {
  if (AtEnd()) {
    return false;
  }
  try {
    while (BytesConsumed() < total_size_) {
      if (!wanted_offsets_.empty() &&
          vlsd_offset_ > *wanted_offsets_.rbegin()) {
        return false;  // every wanted value is behind
      }
      const uint64_t length = ReadLength();
      if (length > Remaining()) {
        throw std::runtime_error(
            "End of file detected. A signal data value of " +
            std::to_string(length) + " bytes exceeds the data.");
      }
      if (wanted_offsets_.empty() || wanted_offsets_.count(vlsd_offset_) > 0) {
        ReadBytes(record_, length);
        if (callback_) {
          callback_(vlsd_offset_, record_);
        }
        vlsd_offset_ += length + 4;
        break;
      }
      if (!Drop(length)) {
        ThrowEnd();
      }
      vlsd_offset_ += length + 4;
    }
    return true;
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
}

bool ReadCache::ParseVlsdCgData() {
  if (data_group_ == nullptr || entries_.empty() || AtEnd()) {
    return false;
  }
  try {
    while (BytesConsumed() < total_size_) {
      uint64_t record_id = 0;
      GroupEntry& entry = NextGroup(record_id);
      const uint64_t length = RecordLength(entry);
      const bool value = entry.vlsd && entry.subscribed;
      if (value && (wanted_offsets_.empty() ||
                    wanted_offsets_.count(vlsd_offset_) > 0)) {
        ReadBytes(record_, length);
        if (callback_) {
          callback_(vlsd_offset_, record_);
        }
        vlsd_offset_ += length + 4;
        break;
      }
      if (!Drop(length)) {
        ThrowEnd();
      }
      if (value) {
        vlsd_offset_ += length + 4;
      }
    }
    return true;
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
}

// A group read on its own passes over every other group's records: the
// usual ones (a one-byte record id, a fixed length, no invalidation bytes
// kept apart) are stepped over here, without a call per record.
void ReadCache::SkipOtherRecordsInWindow(uint64_t record_id) {
  if (record_id_size_ != 1 || invalid_reader_ || data_group_ == nullptr ||
      entries_.size() < 2) {
    return;
  }
  const uint8_t* next = cur_;
  const uint8_t* const limit =
      cur_ +
      std::min<uint64_t>(static_cast<uint64_t>(end_ - cur_), Remaining());
  const size_t nof_small = small_ids_.size();
  while (next < limit) {
    const uint8_t id = *next;
    if (id == record_id || id >= nof_small || small_ids_[id] == 0) {
      break;
    }
    const GroupEntry& entry = entries_[small_ids_[id] - 1];
    // The record id and its bytes, all in the window.
    if (entry.vlsd || entry.length >= static_cast<uint64_t>(limit - next)) {
      break;
    }
    next += 1 + entry.length;
  }
  cur_ = next;
}

bool ReadCache::NextRecordOf(uint64_t record_id, uint64_t most,
                             std::vector<uint8_t>& dest, uint64_t& size) {
  dest.clear();
  size = 0;
  if (failed_) {
    throw std::runtime_error(error_);
  }
  if (data_group_ == nullptr || entries_.empty()) {
    return false;
  }
  try {
    while (BytesConsumed() < total_size_) {
      SkipOtherRecordsInWindow(record_id);
      if (BytesConsumed() >= total_size_) {
        break;
      }
      uint64_t id = 0;
      const GroupEntry& entry = NextGroup(id);
      const uint64_t length = RecordLength(entry);
      if (entry.record_id != record_id) {
        DropRecord(length);
        continue;
      }
      const uint64_t kept = std::min(length, most);
      AppendBytes(dest, kept);  // grows with the bytes that arrive
      if (!Drop(length - kept)) {
        ThrowEnd();
      }
      size = length;
      return true;
    }
  } catch (const std::exception& error) {
    // The reader stands somewhere inside the damage: it reads no further.
    Fail(error);
    throw;
  }
  return false;
}

ReadCache::RecordStep ReadCache::SkipRecord(const IChannelGroup*& group,
                                            uint64_t& size) {
  group = nullptr;
  size = 0;
  // A failure found when the reader was built is the caller's to report.
  unlogged_failure_ = false;
  if (failed_) {
    return RecordStep::kFailed;
  }
  if (BytesConsumed() >= total_size_ || block_list_.empty()) {
    return RecordStep::kEnd;
  }
  if (data_group_ == nullptr || entries_.empty()) {
    Fail("The data are not the records of a data group with channel groups.");
    return RecordStep::kFailed;
  }
  try {
    if (record_id_size_ > Remaining()) {
      return RecordStep::kCut;
    }
    uint64_t record_id = 0;
    const GroupEntry& entry = NextGroup(record_id);
    uint64_t length = entry.length;
    if (entry.vlsd) {
      if (Remaining() < 4) {
        return RecordStep::kCut;
      }
      length = ReadLength();
    }
    if (length > Remaining()) {
      return RecordStep::kCut;
    }
    if (length == 0 && record_id_size_ == 0 && !entry.vlsd) {
      ThrowEmptyRecords();
    }
    if (!Drop(length)) {
      ThrowEnd();
    }
    group = entry.group;
    size = entry.vlsd ? length + 4 : length;
    return RecordStep::kRecord;
  } catch (const std::exception& error) {
    Fail(error);
    return RecordStep::kFailed;
  }
}

}  // namespace mdf::detail

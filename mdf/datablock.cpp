/*
 * Moves the raw data of a block from the file stream into a sink, into a caller's vector at an
 * offset, onto the end of a vector, or into the block's own buffer. Every path starts at
 * data_position_, which ReadMdf4Header sets just behind the header and links, and takes its byte
 * count from the subclass's DataSize. A position below 1 means the file holds no data for the
 * block, and every copy then returns 0. A read that comes up short raises std::ios_base::failure
 * through ThrowMissingData.
 */
#include "datablock.h"

#include <algorithm>
#include <array>
#include <ios>
#include <stdexcept>
#include <string>

namespace mdf::detail {

namespace {

// Fixed MDF 4 header bytes in front of the links; Mdf4DataBytes adds 8 bytes for each link.
constexpr uint64_t kMdf4HeaderSize = 24;
// Bytes per read and write in CopyDataToSink; this also sets the size of its stack array.
constexpr size_t kSinkChunk = 10'000;

[[noreturn]] void ThrowMissingData(int64_t position, uint64_t size) {
  throw std::ios_base::failure(
      "End of stream reached (EOF). Data block at " + std::to_string(position) +
          " holds fewer than " + std::to_string(size) + " bytes",
      std::make_error_code(std::io_errc::stream));
}

}  // namespace

DataBlock::~DataBlock() = default;

uint64_t DataBlock::CopyDataToSink(std::streambuf& buffer,
                                   std::streambuf& sink) const {
  if (data_position_ < 1) {
    return 0;
  }
  uint64_t left = DataSize();
  if (left == 0) {
    return 0;
  }
  SeekTo(buffer, data_position_);
  std::array<char, kSinkChunk> chunk;
  uint64_t total = 0;
  while (left > 0) {
    const auto request =
        static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
    // A short read means the file ends inside the block; the message names the whole block size,
    // not the bytes still left.
    if (buffer.sgetn(chunk.data(), request) != request) {
      ThrowMissingData(data_position_, DataSize());
    }
    const auto accepted = sink.sputn(chunk.data(), request);
    // Counts only what the sink took, and a negative count from sputn adds nothing. Example:
    // 25,000 bytes and a sink that takes everything give requests of 10,000, 10,000 and 5,000, and
    // 25,000 is returned.
    total += accepted > 0 ? static_cast<uint64_t>(accepted) : 0;
    if (accepted < request) {
      break;
    }
    left -= static_cast<uint64_t>(request);
  }
  return total;
}

uint64_t DataBlock::CopyDataToBuffer(std::streambuf& buffer,
                                     std::vector<uint8_t>& dest,
                                     uint64_t& offset) const {
  if (data_position_ < 1) {
    return 0;
  }
  const uint64_t size = DataSize();
  if (size == 0) {
    return 0;
  }
  // Tested as size > dest.size() - offset so that offset + size cannot wrap. Example: a 100-byte
  // dest with offset 90 and size 20 throws before any seek.
  if (offset > dest.size() || size > dest.size() - offset) {
    throw std::runtime_error("Buffer overflow detected.");
  }
  SeekTo(buffer, data_position_);
  // One read for the whole block; the size fits the buffer, so it fits a
  // stream size as well.
  const auto count = static_cast<std::streamsize>(size);
  if (buffer.sgetn(reinterpret_cast<char*>(dest.data() + offset), count) !=
      count) {
    ThrowMissingData(data_position_, size);
  }
  offset += size;
  return size;
}

uint64_t DataBlock::AppendDataToBuffer(std::streambuf& buffer,
                                       std::vector<uint8_t>& dest) const {
  if (data_position_ < 1) {
    return 0;
  }
  const uint64_t size = DataSize();
  if (size == 0) {
    return 0;
  }
  // Compares against the stream end before resizing, so dest is left as it was when the file is
  // too short.
  const int64_t end = StreamEndPosition(buffer);
  if (data_position_ > end ||
      size > static_cast<uint64_t>(end - data_position_)) {
    ThrowMissingData(data_position_, size);
  }
  uint64_t offset = dest.size();
  // resize fills the new bytes with zero, and CopyDataToBuffer then overwrites them starting at
  // the old size.
  dest.resize(static_cast<size_t>(offset + size));
  return CopyDataToBuffer(buffer, dest, offset);
}

void DataBlock::SetDataGroup(IDataGroup* data_group) {
  data_group_ = data_group;
}

uint64_t DataBlock::LoadData(std::streambuf& buffer) {
  if (data_position_ < 1) {
    return 0;
  }
  SeekTo(buffer, data_position_);
  return ReadBytes(buffer, data_, DataSize());
}

bool DataBlock::AssignData(const std::vector<uint8_t>& data) {
  // Skips the copy when the block's own data_ is passed back in; the result is always true.
  if (&data != &data_) {
    data_ = data;
  }
  return true;
}

size_t DataBlock::ReadMdf4Header(std::streambuf& buffer, std::string_view id) {
  const size_t bytes = ReadHeader4(buffer, {id});
  // The data begin right after the header and link bytes just read.
  data_position_ = file_position_ + static_cast<int64_t>(bytes);
  FileGuard().ClaimRange(file_position_, block_length_);
  return bytes;
}

uint64_t DataBlock::Mdf4DataBytes() const {
  // The header reader bounds the links by the length; a block built in
  // memory may hold any length.
  const uint64_t header = kMdf4HeaderSize + 8 * link_count_;
  // Example: a length of 40 with 1 link leaves 40 - 32 = 8 data bytes; a length of 30 with 1 link
  // gives 0 instead of wrapping.
  return block_length_ > header ? block_length_ - header : 0;
}

void DataBlock::ListDataSize(std::vector<PropertyRow>& dest) const {
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Data Size [byte]", std::to_string(DataSize()));
}

}  // namespace mdf::detail

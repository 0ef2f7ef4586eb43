/*
 * Reads, writes and inflates a DZ block, which holds another data block's bytes deflated, and for
 * zip type 1 transposed first. Read checks the lengths and zip fields before anything sizes a
 * buffer from them, and it records where the compressed bytes start. The copy and append methods
 * read those bytes again and pass them to Inflate, which demands exactly the original length and
 * undoes the transposition. AssignData compresses new bytes into the own buffer and Write stores
 * that buffer, so the buffer holds compressed bytes on both paths, as it does after LoadData.
 */
#include "mdf4/dz4block.h"

#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>

#include "mdf/zlibutil.h"

namespace mdf::detail {

namespace {

// The fields after the header: original block type 2, zip type 1, reserved 1, zip parameter 4,
// original length 8 and compressed length 8 bytes, 24 in all.
constexpr uint64_t kFieldBytes = 24;
// Deflate cannot expand one byte of compressed data into more than about
// 1032 bytes (a run of maximal matches), so a larger original length does
// not describe a real stream.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Raises a stream failure with the block position appended to the text, so every refusal names the
// block it came from.
[[noreturn]] void ThrowRead(const std::string& text, int64_t position) {
  throw std::ios_base::failure(text + " Position: " + std::to_string(position),
                               std::make_error_code(std::io_errc::stream));
}

// Text for the property listing; any code other than 0 or 1 shows as "Unknown".
std::string ZipTypeText(uint8_t type) {
  switch (type) {
    case Dz4Block::kDeflate:
      return "ZLIB Deflate";
    case Dz4Block::kTransposeDeflate:
      return "Transposition + ZLIB Deflate";
    default:
      return "Unknown";
  }
}

}  // namespace

Dz4Block::Dz4Block() { block_type_ = "##DZ"; }

Dz4Block::~Dz4Block() = default;

// The "Data Size" row shows the compressed length, while DataSize answers the original length.
void Dz4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Original Block Type", orig_block_type_);
  AppendPropertyRow(dest, "Zip Type", ZipTypeText(zip_type_));
  AppendPropertyRow(dest, "Zip Parameter", std::to_string(zip_parameter_));
  AppendPropertyRow(dest, "Original Size  [byte]",
                    std::to_string(orig_length_));
  AppendPropertyRow(dest, "Data Size  [byte]",
                    std::to_string(compressed_length_));
}

size_t Dz4Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader4(buffer, {"##DZ"});
  // The block must be long enough for all 24 field bytes before any of them is read.
  RequireLength(bytes + kFieldBytes);
  ReadFixedText(buffer, orig_block_type_, 2);
  ReadNumber(buffer, zip_type_);
  uint8_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, zip_parameter_);
  ReadNumber(buffer, orig_length_);
  ReadNumber(buffer, compressed_length_);
  // The compressed bytes start right behind the fields, and ReadCompressed seeks back to this
  // position each time.
  bytes += kFieldBytes;
  data_position_ = file_position_ + static_cast<int64_t>(bytes);
  FileGuard().ClaimRange(file_position_, block_length_);

  // Every later size decision rests on these fields: check them now.
  if (compressed_length_ > block_length_ - bytes) {
    ThrowRead("DZ block: the compressed data exceed the block. Length: " +
                  std::to_string(compressed_length_),
              file_position_);
  }
  if (zip_type_ != kDeflate && zip_type_ != kTransposeDeflate) {
    ThrowRead("DZ block: unknown zip type " + std::to_string(zip_type_) + ".",
              file_position_);
  }
  if (zip_type_ == kTransposeDeflate && zip_parameter_ == 0) {
    ThrowRead("DZ block: transposition without columns.", file_position_);
  }
  // Rounds up. An original length of 2064 needs at least 2064 / 1032 = 2 compressed bytes, and
  // 2065 needs 3. So 2000 original bytes claimed from 1 compressed byte are refused.
  const uint64_t least_compressed =
      orig_length_ / kMaxDeflateRatio +
      (orig_length_ % kMaxDeflateRatio != 0 ? 1 : 0);
  if (compressed_length_ < least_compressed) {
    ThrowRead("DZ block: the original length " + std::to_string(orig_length_) +
                  " cannot come from " + std::to_string(compressed_length_) +
                  " compressed bytes.",
              file_position_);
  }
  return bytes;
}

size_t Dz4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again; it answers its stored length.
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##DZ";
  // A DZ block carries no links, so its header length is 24 bytes, plus the fields and the
  // compressed bytes.
  link_list_.clear();
  // The own buffer holds the compressed bytes, filled by AssignData or LoadData.
  compressed_length_ = data_.size();
  block_length_ = 24 + kFieldBytes + compressed_length_;
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteFixedText(buffer, orig_block_type_, 2);
  bytes += WriteNumber(buffer, zip_type_);
  bytes += WriteNumber(buffer, uint8_t{0});
  bytes += WriteNumber(buffer, zip_parameter_);
  bytes += WriteNumber(buffer, orig_length_);
  bytes += WriteNumber(buffer, compressed_length_);
  bytes += WriteBytes(buffer, data_);
  // The length field is patched with the byte count actually written.
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

uint64_t Dz4Block::DataSize() const { return orig_length_; }

void Dz4Block::ReadCompressed(std::streambuf& buffer,
                              std::vector<uint8_t>& compressed) const {
  // Seeks to the position recorded by Read and reads exactly the compressed length.
  SeekTo(buffer, data_position_);
  ReadBytes(buffer, compressed, compressed_length_);
}

void Dz4Block::Inflate(const std::vector<uint8_t>& compressed,
                       std::vector<uint8_t>& dest) const {
  // The zip type is checked again here because the public setter can change it after Read.
  if (zip_type_ != kDeflate && zip_type_ != kTransposeDeflate) {
    ThrowRead("DZ block: unknown zip type " + std::to_string(zip_type_) + ".",
              file_position_);
  }
  // The helper cuts `dest` to what the stream yields; a stream that ends
  // early, runs on past the original length or is corrupt is refused.
  if (!InflateBufferUpTo(compressed, dest, orig_length_) ||
      dest.size() != orig_length_) {
    ThrowRead("DZ block: the data do not inflate to the original length " +
                  std::to_string(orig_length_) + ".",
              file_position_);
  }
  // AssignData transposes before deflating, so the transposition is undone only after inflating.
  if (zip_type_ == kTransposeDeflate) {
    InverseTranspose(dest, zip_parameter_);
  }
}

uint64_t Dz4Block::CopyDataToBuffer(std::streambuf& buffer,
                                    std::vector<uint8_t>& dest,
                                    uint64_t& offset) const {
  // A block without a data position from Read (below 1), or with no original bytes, copies nothing
  // and answers 0.
  if (data_position_ < 1 || orig_length_ == 0) {
    return 0;
  }
  // Offset is compared first, so the subtraction cannot wrap. With a buffer of 100, an offset of
  // 40 and an original length of 70, 70 exceeds 60 and the copy is refused.
  if (offset > dest.size() || orig_length_ > dest.size() - offset) {
    throw std::runtime_error("Buffer overflow detected.");
  }
  if (offset == 0 && dest.size() == orig_length_) {
    // The whole buffer is this block's: the data are inflated straight into
    // it, and it keeps its size when they cannot be.
    dest.clear();
    try {
      AppendDataToBuffer(buffer, dest);
    } catch (...) {
      // Only the size is restored; the earlier contents are not.
      dest.resize(static_cast<size_t>(orig_length_));
      throw;
    }
  } else {
    // Inflate leaves exactly the original length in `data`, so the copy stays inside the range
    // checked above.
    std::vector<uint8_t> data;
    AppendDataToBuffer(buffer, data);
    std::memcpy(dest.data() + offset, data.data(), data.size());
  }
  // Advances the offset so that the next block's bytes follow these.
  offset += orig_length_;
  return orig_length_;
}

uint64_t Dz4Block::CopyDataToSink(std::streambuf& buffer,
                                  std::streambuf& sink) const {
  if (data_position_ < 1 || orig_length_ == 0) {
    return 0;
  }
  // Keeps the cast to streamsize below from turning negative.
  if (orig_length_ >
      static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max())) {
    ThrowRead("DZ block: the original length is too large.", file_position_);
  }
  std::vector<uint8_t> compressed;
  ReadCompressed(buffer, compressed);
  std::vector<uint8_t> data;
  Inflate(compressed, data);
  const auto accepted = sink.sputn(reinterpret_cast<const char*>(data.data()),
                                   static_cast<std::streamsize>(data.size()));
  // The answer can be below the original length when the sink takes fewer bytes; a non-positive
  // result answers 0.
  return accepted > 0 ? static_cast<uint64_t>(accepted) : 0;
}

uint64_t Dz4Block::AppendDataToBuffer(std::streambuf& buffer,
                                      std::vector<uint8_t>& dest) const {
  if (data_position_ < 1 || orig_length_ == 0) {
    return 0;
  }
  std::vector<uint8_t> compressed;
  ReadCompressed(buffer, compressed);
  // An empty buffer is inflated into directly, which saves a temporary and a copy.
  if (dest.empty()) {
    Inflate(compressed, dest);
    return dest.size();
  }
  std::vector<uint8_t> data;
  Inflate(compressed, data);
  dest.insert(dest.end(), data.begin(), data.end());
  return data.size();
}

uint64_t Dz4Block::LoadData(std::streambuf& buffer) {
  // Unlike the copy methods, this keeps the bytes compressed, so Write can store them unchanged.
  if (data_position_ < 1) {
    return 0;
  }
  ReadCompressed(buffer, data_);
  return data_.size();
}

bool Dz4Block::AssignData(const std::vector<uint8_t>& data) {
  // With its own buffer as input, the clear below would empty the input, so a copy is compressed
  // instead.
  if (&data == &data_) {
    // The own buffer is about to hold the compressed bytes.
    const std::vector<uint8_t> original = data_;
    return AssignData(original);
  }
  // Type 1 with parameter 4 transposes. Type 1 with parameter 0 becomes type 0 and keeps parameter
  // 0. Type 0 and unknown types become type 0 with parameter 0.
  const bool transpose = zip_type_ == kTransposeDeflate && zip_parameter_ != 0;
  if (!transpose) {
    if (zip_type_ != kTransposeDeflate) {
      zip_parameter_ = 0;
    }
    zip_type_ = kDeflate;
  }
  data_.clear();
  // Empty input is not deflated: both lengths become 0, so the copy methods later answer 0.
  if (data.empty()) {
    orig_length_ = 0;
    compressed_length_ = 0;
    return true;
  }
  bool deflated = false;
  if (transpose) {
    // Transpose works in place and the input is const, so a copy is transposed.
    std::vector<uint8_t> transposed = data;
    Transpose(transposed, zip_parameter_);
    deflated = DeflateBuffer(transposed, data_);
  } else {
    deflated = DeflateBuffer(data, data_);
  }
  // Both lengths are set even when deflating fails; only the return value reports the failure.
  orig_length_ = data.size();
  compressed_length_ = data_.size();
  return deflated;
}

}  // namespace mdf::detail

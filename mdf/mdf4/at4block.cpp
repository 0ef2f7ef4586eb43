/*
 * Reads, writes and exports an MDF 4 attachment block. Read keeps only the position of the
 * embedded bytes and checks that they fit inside the block. Write takes checksum, size and content
 * from the named file, then writes the name and type texts and the comment before the block, so
 * their links are known. The export functions seek to the kept position and then do one of two
 * things. For an embedded attachment, they copy the bytes or inflate them through a size-limited
 * buffer. For an external one, they copy the named file, resolved by ExternalPath.
 */
#include "mdf4/at4block.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "mdf/cryptoutil.h"
#include "mdf/mdflogstream.h"
#include "mdf/zlibutil.h"
#include "mdf4/md4block.h"

namespace mdf::detail {

namespace {

// Flags, creator index, 4 reserved bytes, MD5, original and embedded size.
constexpr uint64_t kDataBytes = 40;
// The links are: next AT, file name TX, MIME type TX and comment MD, in the order ListProperties
// shows them.
constexpr size_t kNofLinks = 4;
constexpr size_t kMd5Size = 16;
constexpr size_t kCopyChunk = 16 * 1024;

// Failures of the export copies are raised as std::ios_base::failure with the stream error code.
[[noreturn]] void ThrowIo(const std::string& text) {
  throw std::ios_base::failure(text,
                               std::make_error_code(std::io_errc::stream));
}

/// Double quotes around the text, with a backslash before every double
/// quote and backslash in it.
std::string Quoted(const std::string& text) {
  // Example: a"b becomes "a\"b".
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

/// Reads the whole file into `dest`; an empty file gives an empty buffer.
bool FileToBuffer(const std::string& filename, std::vector<uint8_t>& dest) {
  try {
    // file_size raises on a missing file; the catch below turns that into a logged false.
    const auto size = std::filesystem::file_size(filename);
    dest.clear();
    if (size == 0) {
      return true;
    }
    const std::unique_ptr<std::FILE, FileClose> file(
        std::fopen(filename.c_str(), "rb"));
    if (!file) {
      MDF_ERROR() << "Failed to open file. File: " << filename;
      return false;
    }
    dest.resize(static_cast<size_t>(size));
    const size_t got = std::fread(dest.data(), 1, dest.size(), file.get());
    // A short read shrinks the buffer to the bytes actually read.
    dest.resize(got);
  } catch (const std::exception& err) {
    MDF_ERROR() << "File error when reading file to byte array. Error: "
                << err.what() << ", File: " << filename;
    return false;
  }
  return true;
}

/// Passes at most `limit` bytes on to another buffer and counts them; a
/// write beyond the limit is refused, so an inflation that would produce
/// more than the stated size stops at once.
class LimitedBuffer : public std::streambuf {
 public:
  LimitedBuffer(std::streambuf& target, uint64_t limit)
      : target_(target), limit_(limit) {}
  [[nodiscard]] uint64_t Count() const { return count_; }
  [[nodiscard]] bool Exceeded() const { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size <= 0) {
      return 0;
    }
    // count_ never exceeds limit_, so this subtraction cannot wrap. Example: limit 10, count 8,
    // size 3 is refused and nothing reaches the target.
    if (static_cast<uint64_t>(size) > limit_ - count_) {
      exceeded_ = true;
      // Returning 0 makes the writer see a failed write, and the flag lets the caller tell this
      // apart from a damaged stream.
      return 0;
    }
    const auto written = target_.sputn(data, size);
    if (written > 0) {
      count_ += static_cast<uint64_t>(written);
    }
    return written;
  }
  // Single characters go through the same limit; an EOF argument writes nothing and reports
  // success.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  std::streambuf& target_;
  uint64_t limit_;
  uint64_t count_ = 0;
  bool exceeded_ = false;
};

/// The zlib stream of the file's content. An empty file gives the stream of
/// no bytes (the buffer helper refuses empty input); content that does not
/// shrink is stored as its (slightly longer) stream all the same.
bool DeflateContent(const std::string& filename, uint64_t size,
                    std::vector<uint8_t>& dest) {
  if (size > 0) {
    return DeflateFile(filename, dest);
  }
  std::stringbuf empty;
  std::stringbuf zipped;
  if (!DeflateStream(empty, zipped)) {
    return false;
  }
  const std::string bytes = zipped.str();
  dest.assign(bytes.begin(), bytes.end());
  // Even the stream of no bytes carries zlib framing, so an empty result means the compression
  // failed.
  return !dest.empty();
}

}  // namespace

At4Block::At4Block() { block_type_ = "##AT"; }

void At4Block::SetEmbedded(bool embedded) {
  if (embedded) {
    flags_ |= AtFlag::Embedded;
  } else {
    // The cast is needed because ~ promotes the flag to int.
    flags_ &= static_cast<uint16_t>(~AtFlag::Embedded);
  }
}

bool At4Block::IsEmbedded() const { return (flags_ & AtFlag::Embedded) != 0; }

void At4Block::SetCompressed(bool compressed) {
  if (compressed) {
    flags_ |= AtFlag::Compressed;
  } else {
    flags_ &= static_cast<uint16_t>(~AtFlag::Compressed);
  }
}

bool At4Block::IsCompressed() const {
  return (flags_ & AtFlag::Compressed) != 0;
}

std::optional<std::string> At4Block::Md5() const {
  if ((flags_ & AtFlag::Md5Valid) == 0) {
    return std::nullopt;
  }
  // The checksum is shown as hex only when the MD5-valid flag is set; otherwise the stored bytes
  // are ignored.
  return BytesToHex(md5_);
}

void At4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next AT", link_text(0), "Link to next attach",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "File Name TX", link_text(1), filename_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Mime Type TX", link_text(2), file_type_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(3), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  // The file name row appears only when link 1 points to a text block.
  if (link_list_.size() > 1 && link_list_[1] > 0) {
    std::string name;
    try {
      // A name that the path class rejects is listed as <invalid>. The third column repeats the
      // full name only when it differs from the bare file name.
      name = std::filesystem::path(filename_).filename().string();
    } catch (const std::exception&) {
      name = "<invalid>";
    }
    AppendPropertyRow(dest, "File Name", name,
                      name != filename_ ? filename_ : std::string());
  }
  if (link_list_.size() > 2 && link_list_[2] > 0) {
    AppendPropertyRow(dest, "File Type", file_type_);
  }
  AppendPropertyRow(dest, "Flags",
                    FlagsText(flags_, {{AtFlag::Embedded, "Embedded"},
                                       {AtFlag::Compressed, "Compressed"},
                                       {AtFlag::Md5Valid, "MD5"}}));
  AppendPropertyRow(dest, "Creator Index", std::to_string(creator_index_));
  if ((flags_ & AtFlag::Md5Valid) != 0) {
    AppendPropertyRow(dest, "MD5 Checksum", BytesToHex(md5_));
  }
  AppendPropertyRow(dest, "Original Size [byte]",
                    std::to_string(original_size_));
  AppendPropertyRow(dest, "Embedded Size [byte]",
                    std::to_string(embedded_size_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

size_t At4Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader4(buffer, {"##AT"});
  RequireLength(bytes + kDataBytes);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, creator_index_);
  std::vector<uint8_t> reserved;
  // The 4 reserved bytes are read only to step over them.
  ReadBytes(buffer, reserved, 4);
  ReadBytes(buffer, md5_, kMd5Size);
  ReadNumber(buffer, original_size_);
  ReadNumber(buffer, embedded_size_);
  // The exports copy embedded-size bytes from here on: they must be the
  // block's own bytes, not those of the blocks behind it.
  if (IsEmbedded() && embedded_size_ > BlockLength() - bytes - kDataBytes) {
    ThrowIo("Embedded data exceed the attachment block. Position: " +
            std::to_string(file_position_) +
            ", Length: " + std::to_string(BlockLength()) +
            ", Embedded Size: " + std::to_string(embedded_size_));
  }
  // The position is taken before the text and comment reads move the stream elsewhere.
  data_position_ = StreamPosition(buffer);

  filename_ = ReadTx4Text(buffer, 1);
  file_type_ = ReadTx4Text(buffer, 2);
  // This makes ExternalPath apply its folder checks to the name just read.
  read_from_file_ = true;
  ReadMetaDataLink(buffer, 3);
  return bytes + kDataBytes;
}

size_t At4Block::Write(std::streambuf& buffer) {
  // A block already in the file writes nothing and answers 0.
  if (file_position_ > 0) {
    return 0;
  }
  std::vector<uint8_t> data;
  try {
    std::error_code error;
    // The error_code overload keeps a failing check from raising.
    if (!std::filesystem::exists(filename_, error)) {
      MDF_ERROR() << "Attachment File doesn't exist. File: " << filename_;
      return 0;
    }
    // The MD5-valid flag is set only when the checksum could be made.
    if (CreateMd5FileChecksum(filename_, md5_)) {
      flags_ |= AtFlag::Md5Valid;
    }
    original_size_ = std::filesystem::file_size(filename_);
    // Embedded and compressed gives a zlib stream; embedded only gives the raw bytes. Otherwise
    // the attachment is external and data stays empty.
    if (IsEmbedded() && IsCompressed()) {
      if (!DeflateContent(filename_, original_size_, data)) {
        MDF_ERROR() << "Compress failure. File: " << Quoted(filename_);
        return 0;
      }
    } else if (IsEmbedded()) {
      if (!FileToBuffer(filename_, data)) {
        MDF_ERROR() << "File to buffer failure. File: " << Quoted(filename_);
        return 0;
      }
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Attachment File error. Error: " << err.what()
                << ", File: " << filename_;
    return 0;
  }

  // External attachments therefore get an embedded size of 0.
  embedded_size_ = data.size();
  block_type_ = "##AT";
  // 24 header bytes + 32 link bytes + 40 data bytes make 96; a 1,000-byte embedded content gives
  // 1,096.
  block_length_ = 24 + 8 * kNofLinks + kDataBytes + embedded_size_;
  link_list_.resize(kNofLinks, 0);

  // The texts and the comment come first, so their links are known before
  // the block itself is written.
  WriteTx4Link(buffer, 1, filename_);
  WriteTx4Link(buffer, 2, file_type_);
  WriteMetaDataLink(buffer, 3);

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteZeros(buffer, 4);
  // A checksum that is not 16 bytes long is written as zeros, keeping the field width fixed.
  if (md5_.size() == kMd5Size) {
    bytes += WriteBytes(buffer, md5_);
  } else {
    bytes += WriteZeros(buffer, kMd5Size);
  }
  bytes += WriteNumber(buffer, original_size_);
  bytes += WriteNumber(buffer, embedded_size_);
  // Recording the position here lets a freshly written block be exported without reading it back.
  data_position_ = StreamPosition(buffer);
  bytes += WriteBytes(buffer, data);
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

void At4Block::CopyEmbedded(std::streambuf& input,
                            std::streambuf& output) const {
  if (IsCompressed()) {
    // The inflated content must be exactly the stated original size: a
    // damaged stream, one that ends early or one that would produce more
    // is a failure, found without writing beyond that size.
    LimitedBuffer limited(output, original_size_);
    // At most embedded_size_ bytes are taken from input, and every inflated byte passes through
    // the limit.
    const bool inflated = InflateStreamBytes(input, limited, embedded_size_);
    if (!inflated || limited.Exceeded() || limited.Count() != original_size_) {
      ThrowIo("Failed to copy correct number of bytes");
    }
    return;
  }
  std::array<char, kCopyChunk> chunk{};
  // Example: 40,000 bytes go as 16,384, 16,384 and 7,232.
  for (uint64_t left = embedded_size_; left > 0;) {
    const auto request =
        static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
    const auto got = input.sgetn(chunk.data(), request);
    // A short read or a short write raises, so a partial copy is never silent.
    if (got != request || output.sputn(chunk.data(), got) != got) {
      ThrowIo("Failed to copy correct number of bytes");
    }
    left -= static_cast<uint64_t>(got);
  }
}

std::filesystem::path At4Block::ExternalPath(
    const std::string& mdf_folder) const {
  const std::filesystem::path name(filename_);
  // Names set by the caller for writing are used unchanged.
  if (!read_from_file_) {
    return name;
  }
  if (filename_.empty()) {
    throw std::runtime_error("The attachment names no external file.");
  }
  // Any root name or root directory counts as absolute here.
  if (name.has_root_path()) {
    throw std::runtime_error(
        "Refused to read an external attachment by an absolute path. File: " +
        filename_);
  }
  // Every component of the path is checked, so a name like a/../../b is refused as well.
  for (const auto& part : name) {
    if (part == "..") {
      throw std::runtime_error(
          "Refused to read an external attachment outside the MDF file's "
          "folder. File: " +
          filename_);
    }
  }
  return mdf_folder.empty() ? name : std::filesystem::path(mdf_folder) / name;
}

void At4Block::ExportToFile(std::streambuf& input,
                            const std::string& destination,
                            const std::string& mdf_folder) const {
  // The position is 0 until Read or Write has set it.
  if (data_position_ < 1) {
    throw std::invalid_argument("File is not opened or data position not read");
  }
  SeekTo(input, data_position_);
  if (IsEmbedded()) {
    std::filebuf file;
    // trunc replaces any earlier content of the destination.
    if (file.open(destination, std::ios_base::out | std::ios_base::binary |
                                   std::ios_base::trunc) == nullptr) {
      ThrowIo("Failed to open the destination file");
    }
    CopyEmbedded(input, file);
    // Closing flushes the file, so a failing close can mean bytes were lost.
    if (file.close() == nullptr) {
      ThrowIo("Failed to copy correct number of bytes");
    }
  } else {
    const std::filesystem::path source = ExternalPath(mdf_folder);
    const std::filesystem::path target(destination);
    // The paths are compared as given, which keeps a file from being copied onto itself under the
    // same name.
    if (source != target) {
      std::filesystem::copy_file(
          source, target, std::filesystem::copy_options::overwrite_existing);
    }
  }
  if ((flags_ & AtFlag::Md5Valid) != 0) {
    // The vector is filled before the checksum is made, and the result is compared with the stored
    // md5_.
    std::vector<uint8_t> md5(kMd5Size, 0xFF);
    CreateMd5FileChecksum(destination, md5);
    if (md5 != md5_) {
      throw std::runtime_error("Mismatching MD5 checksums");
    }
  }
}

void At4Block::ExportToBuffer(std::streambuf& input, std::streambuf& output,
                              const std::string& mdf_folder) const {
  if (data_position_ < 1) {
    throw std::invalid_argument("File is not opened or data position not read");
  }
  SeekTo(input, data_position_);
  if (IsEmbedded()) {
    CopyEmbedded(input, output);
    return;
  }
  std::filebuf file;
  // External content is copied until end of file, without checking it against original_size_.
  if (file.open(ExternalPath(mdf_folder),
                std::ios_base::in | std::ios_base::binary) == nullptr) {
    throw std::runtime_error("Failed to open the source file.");
  }
  std::array<char, kCopyChunk> chunk{};
  for (;;) {
    const auto got =
        file.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (got <= 0) {
      break;
    }
    if (output.sputn(chunk.data(), got) != got) {
      ThrowIo("Failed to copy correct number of bytes");
    }
  }
}

}  // namespace mdf::detail

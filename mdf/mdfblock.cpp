/*
 * Supplies the stream helpers and the MdfBlock base on which every block reader and writer builds.
 * The free functions seek on buffers that keep one or two positions, read fixed-size texts and
 * byte runs against the stream end, pad with zeros, and check or cut UTF-8. MdfBlock keeps a
 * block's position, type, length and links. ReadHeader4 and ReadHeader3 fill these and bound them
 * by the stream end, which a ReadGuard owned by the root block remembers for a read session. Write
 * appends the header at the end of the stream, and derived classes add their fields and patch the
 * length. ReadChild links a child to its parent before reading it, so it shares that guard.
 */
#include "mdfblock.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {

// This is the combined request, which moves the read and write sides together.
constexpr auto kBothWays = std::ios_base::in | std::ios_base::out;
// The MDF 4 header is a 4-byte id, a 4-byte reserved word, an 8-byte length and an 8-byte link
// count.
constexpr uint64_t kMdf4HeaderSize = 24;
// Byte counts up to this size are read without first asking the stream how
// much it still holds.
constexpr uint64_t kSmallRead = 64 * 1024;

// Every stream error here is a std::ios_base::failure carrying io_errc::stream, so callers can
// catch a single family.
[[noreturn]] void ThrowIo(const char* text) {
  throw std::ios_base::failure(text,
                               std::make_error_code(std::io_errc::stream));
}

[[noreturn]] void ThrowEof() { ThrowIo("End of stream reached (EOF)."); }

// Relative move. A stream buffer may keep separate read and write positions
// or accept only one of them (a read-only string buffer), so the combined
// request is tried first, then each side.
std::streampos SeekOff(std::streambuf& buffer, std::streamoff offset,
                       std::ios_base::seekdir way) {
  const std::streampos fail(std::streamoff(-1));
  // A string buffer refuses a combined request relative to the current position, so for cur each
  // side is asked alone.
  auto pos = way != std::ios_base::cur
                 ? buffer.pubseekoff(offset, way, kBothWays)
                 : fail;
  if (pos == fail) {
    pos = buffer.pubseekoff(offset, way, std::ios_base::in);
  }
  if (pos == fail) {
    pos = buffer.pubseekoff(offset, way, std::ios_base::out);
  }
  return pos;
}

// Absolute moves try the same order: both sides first, then the read side, then the write side.
std::streampos SeekPos(std::streambuf& buffer, int64_t position) {
  const std::streampos fail(std::streamoff(-1));
  auto pos = buffer.pubseekpos(position, kBothWays);
  if (pos == fail) {
    pos = buffer.pubseekpos(position, std::ios_base::in);
  }
  if (pos == fail) {
    pos = buffer.pubseekpos(position, std::ios_base::out);
  }
  return pos;
}

}  // namespace

// ---- Stream functions -------------------------------------------------------

int64_t StreamPosition(std::streambuf& buffer) {
  // A file buffer has one position. A buffer with separate read and write
  // positions (a string buffer) has both set by every seek; the one that
  // moved on since is the one the caller has been using.
  const std::streampos fail(std::streamoff(-1));
  // Each side is queried on its own, because a combined cur query fails on string buffers.
  const auto get = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  const auto put = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  if (get == fail && put == fail) {
    ThrowIo("Failed to get a stream position");
  }
  if (get == fail) {
    return static_cast<int64_t>(put);
  }
  if (put == fail) {
    return static_cast<int64_t>(get);
  }
  // For example, a string buffer read from 0 and then written up to 100 reports get 0 and put 100,
  // so 100 is the position in use.
  return std::max(static_cast<int64_t>(get), static_cast<int64_t>(put));
}

// This leaves the stream at its end. Callers that must keep their place seek back afterwards, as
// RemainingBytes and RemainingFrom do.
int64_t StreamEndPosition(std::streambuf& buffer) {
  const auto pos = SeekOff(buffer, 0, std::ios_base::end);
  if (pos == std::streampos(std::streamoff(-1))) {
    ThrowIo("Failed to get last stream position");
  }
  return static_cast<int64_t>(pos);
}

// A negative position is refused before any seek. A buffer that lands anywhere but the asked
// position counts as a failure too.
int64_t SeekTo(std::streambuf& buffer, int64_t position) {
  if (position < 0) {
    ThrowIo("Failed to set a stream position");
  }
  const auto pos = SeekPos(buffer, position);
  if (pos == std::streampos(std::streamoff(-1)) ||
      static_cast<int64_t>(pos) != position) {
    ThrowIo("Failed to set a stream position");
  }
  return position;
}

void SeekToStart(std::streambuf& buffer) {
  const auto pos = SeekPos(buffer, 0);
  if (pos != std::streampos(0)) {
    ThrowIo("Failed to set first stream position");
  }
}

// The target is checked before seeking. For example, skipping -20 from position 10 would reach -10
// and is refused.
int64_t SkipBytes(std::streambuf& buffer, int64_t nof_skip) {
  const int64_t current = StreamPosition(buffer);
  if (nof_skip > std::numeric_limits<int64_t>::max() - current ||
      current + nof_skip < 0) {
    ThrowIo("Failed to set a stream position");
  }
  SeekTo(buffer, current + nof_skip);
  return nof_skip;
}

// The position is restored because asking for the end moved it. The result is 0 at or past the
// end.
uint64_t RemainingBytes(std::streambuf& buffer) {
  const int64_t current = StreamPosition(buffer);
  const int64_t end = StreamEndPosition(buffer);
  SeekTo(buffer, current);
  return end > current ? static_cast<uint64_t>(end - current) : 0;
}

// Validates strict UTF-8. It rejects stray continuation bytes, leads from 0xF8 up, truncated
// sequences, overlong forms, surrogates and code points above 0x10FFFF. For example, C0 80 decodes
// to 0, which is below the two-byte minimum 0x80, so the text is rejected.
bool IsUtf8(std::string_view text) {
  size_t index = 0;
  const size_t size = text.size();
  while (index < size) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
      ++index;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    // The whole sequence must fit in what is left of the text.
    if (size - index < length) {
      return false;
    }
    for (size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(text[index + next]);
      if ((byte & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (byte & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

// Valid UTF-8, including plain ASCII, is kept. Anything else is taken as Latin-1 and converted.
std::string Mdf3Text(std::string text) {
  return IsUtf8(text) ? std::move(text) : Latin1ToUtf8(text);
}

size_t ReadMdf3Text(std::streambuf& buffer, std::string& text,
                    uint64_t nof_bytes) {
  const size_t bytes = ReadFixedText(buffer, text, nof_bytes);
  text = Mdf3Text(std::move(text));
  return bytes;
}

// Always consumes exactly nof_bytes, so the stream ends up behind the field. Text stops at the
// first NUL, and the rest of the field is skipped. The return value is the field size, not the
// text length.
size_t ReadFixedText(std::streambuf& buffer, std::string& text,
                     uint64_t nof_bytes) {
  text.clear();
  uint64_t count = 0;
  while (count < nof_bytes) {
    const auto input = buffer.sbumpc();
    if (input == std::streambuf::traits_type::eof()) {
      ThrowEof();
    }
    ++count;
    // The NUL byte is counted as consumed, so the skip below starts right after it.
    if (input == 0) {
      break;
    }
    text.push_back(std::streambuf::traits_type::to_char_type(input));
  }
  if (count < nof_bytes) {
    const uint64_t rest = nof_bytes - count;
    // SkipBytes takes a signed count, so a field longer than int64 can hold is refused here.
    if (rest > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      ThrowIo("Failed to set a stream position");
    }
    SkipBytes(buffer, static_cast<int64_t>(rest));
  }
  // The result is trimmed, so a field padded with spaces reads the same as one padded with NULs.
  Trim(text);
  return static_cast<size_t>(nof_bytes);
}

// Returns the largest cut at or below limit that splits no multi-byte sequence. For example,
// "a\xC3\xA9" ("aé") with limit 2 has text[2] = A9, which continues the sequence led by C3 at
// index 1. That sequence needs bytes 1 and 2, so the cut moves to 1.
size_t Utf8CutPoint(std::string_view text, size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  const auto byte = [text](size_t pos) {
    return static_cast<unsigned char>(text[pos]);
  };
  // text[limit] is the first byte left out: when it continues a UTF-8
  // sequence that starts at most three bytes before, and that sequence
  // runs past the limit, the whole sequence is left out.
  size_t start = limit;
  while (start > 0 && limit - start < 3 && (byte(start) & 0xC0) == 0x80) {
    --start;
  }
  if (start < limit && byte(start) >= 0xC0) {
    const unsigned char lead = byte(start);
    // The length comes from the lead byte's high bits, so a sequence that fits before the limit
    // keeps the cut at limit.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (start + length > limit) {
      return start;
    }
  }
  return limit;
}

// Writes exactly size bytes: the cut text, then zeros. For example, "ab" in a 4-byte field becomes
// 'a', 'b', 0, 0. The return value is always size.
size_t WriteFixedText(std::streambuf& buffer, const std::string& text,
                      size_t size) {
  // A text read from an MDF 3 file as Latin-1 is held as UTF-8 and may
  // have outgrown its field; it is cut between characters, never inside.
  const size_t nof_text = Utf8CutPoint(text, size);
  if (nof_text > 0 &&
      buffer.sputn(text.data(), static_cast<std::streamsize>(nof_text)) !=
          static_cast<std::streamsize>(nof_text)) {
    throw std::runtime_error("Invalid number of bytes written");
  }
  // Zeros pad short texts and also replace the characters dropped by the cut.
  if (size > nof_text) {
    WriteZeros(buffer, size - nof_text);
  }
  return size;
}

// Replaces dest with exactly size bytes or throws an end-of-stream failure. Size 0 clears dest and
// reads nothing.
size_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest,
                 uint64_t size) {
  if (size == 0) {
    dest.clear();
    return 0;
  }
  // A size taken from a damaged file must not decide an allocation before
  // the stream has shown that it holds that many bytes.
  if (size > kSmallRead && size > RemainingBytes(buffer)) {
    ThrowEof();
  }
  // sgetn takes a std::streamsize, so larger counts cannot be requested in one call.
  if (size >
      static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max())) {
    ThrowEof();
  }
  dest.resize(static_cast<size_t>(size));
  const auto count = buffer.sgetn(reinterpret_cast<char*>(dest.data()),
                                  static_cast<std::streamsize>(size));
  if (count != static_cast<std::streamsize>(size)) {
    ThrowEof();
  }
  return static_cast<size_t>(size);
}

// An empty source writes nothing. A short write throws the same end-of-stream failure as a short
// read.
size_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source) {
  if (source.empty()) {
    return 0;
  }
  const auto count = buffer.sputn(reinterpret_cast<const char*>(source.data()),
                                  static_cast<std::streamsize>(source.size()));
  if (count != static_cast<std::streamsize>(source.size())) {
    ThrowEof();
  }
  return source.size();
}

// Writes from a fixed 4096-byte zero block, so any size needs no allocation. For example, 10000
// bytes go out as 4096, 4096 and 1808.
size_t WriteZeros(std::streambuf& buffer, uint64_t size) {
  static const char kZeros[4096] = {};
  uint64_t left = size;
  while (left > 0) {
    const auto chunk =
        static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof(kZeros)));
    if (buffer.sputn(kZeros, chunk) != chunk) {
      ThrowEof();
    }
    left -= static_cast<uint64_t>(chunk);
  }
  return static_cast<size_t>(size);
}

// Gives two upper-case digits per byte, high nibble first, so {0x0A, 0xFF} gives "0AFF".
std::string BytesToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// Reads two bytes, or four when they start with "##". The answer is the bare id for both versions,
// and the stream stays behind the id.
std::string ReadBlockType(std::streambuf& buffer) {
  std::string type;
  ReadFixedText(buffer, type, 2);
  if (type == "##") {
    ReadFixedText(buffer, type, 2);
  }
  return type;
}

// Answers true without doing anything for an empty name or a buffer that is not a file buffer.
// Otherwise it retries while the file exists but will not open. A missing file or a failed query
// ends the attempts at once.
bool OpenMdfFile(std::streambuf& buffer, const std::string& filename,
                 std::ios_base::openmode mode) {
  if (filename.empty()) {
    return true;
  }
  auto* file = dynamic_cast<std::filebuf*>(&buffer);
  if (file == nullptr) {
    // Another kind of stream buffer is already connected to its source.
    return true;
  }
  // The attempts are 100 ms apart when the open keeps failing.
  constexpr int kAttempts = 60;
  try {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // A file buffer that is already open refuses open, so it is closed before each attempt.
      if (file->is_open()) {
        file->close();
      }
      if (file->open(filename, mode) != nullptr) {
        return true;
      }
      std::error_code error;
      const bool exists = std::filesystem::exists(filename, error);
      if (error) {
        MDF_ERROR() << "Failed to query the file. File: " << filename
                    << ", Error: " << error.message();
        return false;
      }
      if (!exists) {
        MDF_ERROR() << "The file doesn't exist. File: " << filename;
        return false;
      }
      // sleep_for resumes after an interruption for the time that remains.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to open the file. File: " << filename
                << ", Error: " << err.what();
    return false;
  }
  MDF_ERROR() << "Failed to open the file due to lock timeout (5 s). File: "
              << filename;
  return false;
}

// ---- MdfBlock ---------------------------------------------------------------

MdfBlock::~MdfBlock() = default;

int64_t MdfBlock::FilePosition() const { return file_position_; }

// The four-character MDF 4 ids drop their "##", so "##SI" gives "SI" and MDF 3 ids stay as they
// are. This lets FindUpwards compare types the same way for both versions.
std::string MdfBlock::BlockType() const {
  return block_type_.size() == 4 ? block_type_.substr(2) : block_type_;
}

// Derived blocks call this first and append their own rows after the common header rows.
void MdfBlock::ListProperties(std::vector<PropertyRow>& dest) const {
  AppendPropertyRow(dest, "Header", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Address",
                    ToHexString(static_cast<uint64_t>(file_position_)), "",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Type", BlockType());
  AppendPropertyRow(dest, "Length", std::to_string(block_length_));
  AppendPropertyRow(dest, "Links", std::to_string(link_count_));
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);
}

// The base class knows only itself and its comment. Derived blocks extend the search to what they
// own.
const MdfBlock* MdfBlock::FindBlock(int64_t file_position) const {
  if (file_position_ == file_position) {
    return this;
  }
  if (md_comment_ && md_comment_->FilePosition() == file_position) {
    return md_comment_.get();
  }
  return nullptr;
}

// Answers nullptr for a missing finder or a link of 0 or less. A throwing FindBlock also gives
// nullptr.
const MdfBlock* FindBlockQuietly(const MdfBlock* finder, int64_t link) {
  if (finder == nullptr || link <= 0) {
    return nullptr;
  }
  try {
    return finder->FindBlock(link);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A child takes the parent's byte order and version. A null parent detaches the block but keeps
// both values.
void MdfBlock::SetParent(const MdfBlock* parent) {
  if (parent != nullptr) {
    byte_order_ = parent->byte_order_;
    version_ = parent->version_;
  }
  parent_ = parent;
}

// Writes only the header and links and returns their byte count. For example, an MDF 4 block with
// 3 links gives 24 + 3 * 8 = 48. Derived classes add their fields and then call UpdateBlockLength.
size_t MdfBlock::Write(std::streambuf& buffer) {
  const bool mdf4 = IsMdf4Block();
  if (!mdf4) {
    // MDF 3 links are 32-bit: refuse before anything of the block is written.
    for (const int64_t link : link_list_) {
      if (link < 0 || link > std::numeric_limits<uint32_t>::max()) {
        throw std::runtime_error(
            "Invalid number of bytes written. An MDF 3 link cannot hold the "
            "position " +
            std::to_string(link));
      }
    }
  }
  // PrepareAppend moves to the end and pads. This is why writes placed elsewhere by UpdateLink or
  // UpdateBlockLength never cause the next block to overwrite data.
  PrepareAppend(buffer);
  // The position is taken after padding, so the links that point here hit the aligned header.
  file_position_ = StreamPosition(buffer);
  link_count_ = link_list_.size();
  size_t bytes = 0;
  if (mdf4) {
    bytes += WriteFixedText(buffer, block_type_, 4);
    bytes += WriteZeros(buffer, 4);
    bytes += WriteNumber(buffer, block_length_);
    bytes += WriteNumber(buffer, link_count_);
    for (const int64_t link : link_list_) {
      bytes += WriteNumber(buffer, link);
    }
  } else {
    // The MDF 3 header is a 2-character id and a 16-bit size word, followed by 32-bit links.
    bytes += WriteFixedText(buffer, block_type_, 2);
    bytes += WriteNumber(buffer, block_size_);
    for (const int64_t link : link_list_) {
      bytes += WriteNumber(buffer, static_cast<uint32_t>(link));
    }
  }
  return bytes;
}

namespace {

// The comment block through its public interface: a comment block is always
// a metadata block (Md4Block), which implements it.
IMetaData* CommentMetaData(MdfBlock* comment) {
  return dynamic_cast<IMetaData*>(comment);
}

}  // namespace

// This is the comment's short text, so the property listing shows a preview rather than the whole
// XML.
std::string MdfBlock::Comment() const {
  return md_comment_ ? Tx4ShortText(*md_comment_) : std::string();
}

// Answers the existing metadata comment when there is one. Otherwise it builds an XML document
// whose root is the block type plus "comment", such as "SIcomment". It carries any plain text
// comment over as its "TX" element and replaces the comment with a new metadata block holding that
// XML.
IMetaData* MdfBlock::CreateMetaData() {
  if (auto* md = CommentMetaData(md_comment_.get());
      md != nullptr && md->BlockType() == "MD") {
    return md;
  }
  // The XML is built and serialized before the old comment is replaced, because its text is still
  // needed for the "TX" element.
  auto xml = CreateXmlFile("Expat");
  IXmlNode* root = xml->RootName(BlockType() + "comment");
  if (md_comment_) {
    root->AddUniqueNode("TX")->SetValue(Tx4Text(*md_comment_));
  }
  md_comment_ = CreateMd4Block();
  IMetaData* md = CommentMetaData(md_comment_.get());
  md->XmlText(xml->WriteString(true));
  return md;
}

// This is null without a comment, or when the comment block does not implement IMetaData.
IMetaData* MdfBlock::MetaData() const {
  return CommentMetaData(md_comment_.get());
}

namespace {

// Position a block read starts at: the read side's position, which a read
// buffer reports in one query.
int64_t ReadPosition(std::streambuf& buffer) {
  // A buffer that cannot report its read side alone falls back to the position StreamPosition
  // works out.
  const auto pos = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  return pos != std::streampos(std::streamoff(-1)) ? static_cast<int64_t>(pos)
                                                   : StreamPosition(buffer);
}

// Joins the ids for the error text, so {"##TX", "##MD"} gives "##TX or ##MD".
std::string ExpectedText(std::initializer_list<std::string_view> expected) {
  std::string text;
  for (const auto id : expected) {
    text += text.empty() ? "" : " or ";
    text += id;
  }
  return text;
}

// An empty list of expected ids accepts any type.
void CheckBlockType(const std::string& type, int64_t position,
                    std::initializer_list<std::string_view> expected) {
  if (expected.size() == 0 ||
      std::find(expected.begin(), expected.end(), type) != expected.end()) {
    return;
  }
  ThrowIo(("Unexpected block type. Expected: " + ExpectedText(expected) +
           ", Found: " + type + ", Position: " + std::to_string(position))
              .c_str());
}

}  // namespace

// Answers the bytes from position to the stream end, and 0 at or past it.
uint64_t MdfBlock::RemainingFrom(std::streambuf& buffer,
                                 int64_t position) const {
  // The stream does not change while a file is read, so its end is asked
  // once per read session; outside a session it is asked each time.
  ReadGuard& guard = FileGuard();
  // A negative answer means the end is not known yet for this buffer in the current session.
  int64_t end = guard.KnownEnd(&buffer);
  if (end < 0) {
    end = StreamEndPosition(buffer);
    // Asking for the end moved the stream, so it goes back to where the block starts.
    SeekTo(buffer, position);
    guard.RememberEnd(&buffer, end);
  }
  return end > position ? static_cast<uint64_t>(end - position) : 0;
}

// Reads and checks an MDF 4 header and its links, and returns their bytes. The old links are
// dropped first, so a header that fails leaves none behind. may_pass_end lets the stored length
// run past the stream end, but the header and links must still lie inside it.
size_t MdfBlock::ReadHeader4(std::streambuf& buffer,
                             std::initializer_list<std::string_view> expected,
                             bool may_pass_end) {
  file_position_ = ReadPosition(buffer);
  const uint64_t remaining = RemainingFrom(buffer, file_position_);
  link_list_.clear();
  link_count_ = 0;
  ReadFixedText(buffer, block_type_, 4);
  CheckBlockType(block_type_, file_position_, expected);
  uint32_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, block_length_);
  uint64_t count = 0;
  ReadNumber(buffer, count);
  // block_size_ keeps only the low 16 bits of the length.
  block_size_ = static_cast<uint16_t>(block_length_ & 0xFFFF);

  // The stored length and link count decide what is read next: both must
  // describe a block that lies inside the stream.
  if (block_length_ > remaining && !may_pass_end) {
    throw std::ios_base::failure(
        "Block length exceeds the end of the file. Position: " +
            std::to_string(file_position_) +
            ", Length: " + std::to_string(block_length_),
        std::make_error_code(std::io_errc::stream));
  }
  // Division keeps 24 + 8 * count from wrapping. For example, a length of 40 allows (40 - 24) / 8
  // = 2 links, so a count of 3 is refused.
  if (block_length_ < kMdf4HeaderSize ||
      count > (block_length_ - kMdf4HeaderSize) / 8) {
    throw std::ios_base::failure(
        "Block too short for its header and links. Position: " +
            std::to_string(file_position_) + ", Length: " +
            std::to_string(block_length_) + ", Links: " + std::to_string(count),
        std::make_error_code(std::io_errc::stream));
  }
  // The header and its links lie inside the stream also where the stored
  // length may pass its end (the last block of an unfinished file).
  if (remaining < kMdf4HeaderSize ||
      count > (remaining - kMdf4HeaderSize) / 8) {
    throw std::ios_base::failure(
        "Block links exceed the end of the file. Position: " +
            std::to_string(file_position_) +
            ", Links: " + std::to_string(count),
        std::make_error_code(std::io_errc::stream));
  }
  // Allocation happens only after the count has been bounded by both the block length and the
  // stream.
  link_list_.resize(static_cast<size_t>(count));
  for (auto& link : link_list_) {
    ReadNumber(buffer, link);
  }
  link_count_ = count;
  // For example, a block with 3 links answers 24 + 24 = 48, which is where its fields start.
  return static_cast<size_t>(kMdf4HeaderSize + 8 * link_count_);
}

// Reads an MDF 3 id and size word and answers 4. The links are read afterwards by ReadLinks3 with
// a count the block class supplies.
size_t MdfBlock::ReadHeader3(std::streambuf& buffer,
                             std::initializer_list<std::string_view> expected) {
  file_position_ = ReadPosition(buffer);
  const uint64_t remaining = RemainingFrom(buffer, file_position_);
  link_list_.clear();
  link_count_ = 0;
  ReadFixedText(buffer, block_type_, 2);
  // An MDF 4 id starts with "##", so an MDF 4 file read as MDF 3 is stopped here.
  if (block_type_ == "##") {
    throw std::runtime_error(
        "MDF 4 header detected. This is not an MDF 3 file.");
  }
  CheckBlockType(block_type_, file_position_, expected);
  ReadNumber(buffer, block_size_);
  // The 16-bit size word serves as the length, so RequireLength applies to both versions.
  block_length_ = block_size_;
  if (block_length_ > remaining) {
    throw std::ios_base::failure(
        "Block length exceeds the end of the file. Position: " +
            std::to_string(file_position_) +
            ", Length: " + std::to_string(block_length_),
        std::make_error_code(std::io_errc::stream));
  }
  return 4;
}

// Reads nof_links 32-bit links after the 4-byte header and widens them to 64 bits. For example, 3
// links need a size of at least 4 + 12 = 16.
size_t MdfBlock::ReadLinks3(std::streambuf& buffer, size_t nof_links) {
  link_list_.clear();
  link_count_ = 0;
  // The number of links is fixed by the block class; the links must still
  // lie inside the block's size word.
  if (nof_links > (std::numeric_limits<uint64_t>::max() - 4) / 4) {
    // A count so large that 4 + 4 * count would wrap is refused by asking for the largest length.
    RequireLength(std::numeric_limits<uint64_t>::max());
  }
  RequireLength(4 + 4 * static_cast<uint64_t>(nof_links));
  link_list_.reserve(nof_links);
  for (size_t index = 0; index < nof_links; ++index) {
    uint32_t link = 0;
    ReadNumber(buffer, link);
    link_list_.push_back(static_cast<int64_t>(link));
  }
  link_count_ = nof_links;
  return 4 * nof_links;
}

// Seeks from the block start rather than the current position, so it can be called after any other
// read.
size_t MdfBlock::SkipHeaderAndLinks(std::streambuf& buffer) const {
  const uint64_t skip = HeaderBytes();
  SeekTo(buffer, file_position_);
  SkipBytes(buffer, static_cast<int64_t>(skip));
  return static_cast<size_t>(skip);
}

// The header is 24 bytes plus 8 per link for MDF 4, and 4 bytes plus 4 per link for MDF 3.
uint64_t MdfBlock::HeaderBytes() const {
  // The header readers bound the link count by the block length, so the
  // sum cannot wrap for a block read from a file.
  return IsMdf4Block() ? kMdf4HeaderSize + 8 * link_count_
                       : 4 + 4 * link_count_;
}

// Throws when the block's length, or the MDF 3 size word, is below the bytes a reader needs.
void MdfBlock::RequireLength(uint64_t bytes) const {
  if (bytes <= block_length_) {
    return;
  }
  throw std::ios_base::failure(
      "Block too short. Type: " + block_type_ +
          ", Position: " + std::to_string(file_position_) + ", Length: " +
          std::to_string(block_length_) + ", Needed: " + std::to_string(bytes),
      std::make_error_code(std::io_errc::stream));
}

// Throws when the header held fewer links than a reader needs.
void MdfBlock::RequireLinks(uint64_t count) const {
  if (link_count_ >= count) {
    return;
  }
  throw std::ios_base::failure(
      "Block has too few links. Type: " + block_type_ +
          ", Position: " + std::to_string(file_position_) + ", Links: " +
          std::to_string(link_count_) + ", Needed: " + std::to_string(count),
      std::make_error_code(std::io_errc::stream));
}

// MDF 4 ids start with '#'. An empty or MDF 3 id counts as MDF 3.
bool MdfBlock::IsMdf4Block() const {
  return !block_type_.empty() && block_type_[0] == '#';
}

// Leaves the stream at the end. An MDF 4 block is first padded to an 8-byte boundary.
void MdfBlock::PrepareAppend(std::streambuf& buffer) const {
  const auto end = SeekOff(buffer, 0, std::ios_base::end);
  if (end == std::streampos(std::streamoff(-1))) {
    ThrowIo("Failed to set last file position");
  }
  if (IsMdf4Block()) {
    // For example, an end at 1003 gets 5 zeros, so the block starts at 1008.
    const auto misalign = static_cast<int64_t>(end) % 8;
    if (misalign != 0) {
      WriteZeros(buffer, static_cast<uint64_t>(8 - misalign));
    }
  }
}

// Records a link and, for a block already written, patches it in the file as well.
void MdfBlock::UpdateLink(std::streambuf& buffer, size_t index, int64_t link) {
  if (index >= link_list_.size()) {
    throw std::runtime_error("index is out of bounds");
  }
  // An unchanged link writes nothing.
  if (link_list_[index] == link) {
    return;
  }
  // A block not yet written only records the link, and its header write picks it up later.
  if (file_position_ > 0) {
    if (IsMdf4Block()) {
      // An MDF 4 link lies at 24 + 8 * index, so index 2 is at offset 40. An MDF 3 link lies at 4
      // + 4 * index.
      SeekTo(buffer, file_position_ +
                         static_cast<int64_t>(kMdf4HeaderSize + 8 * index));
      WriteNumber(buffer, link);
    } else {
      if (link < 0 || link > std::numeric_limits<uint32_t>::max()) {
        throw std::runtime_error(
            "Invalid number of bytes written. An MDF 3 link cannot hold the "
            "position " +
            std::to_string(link));
      }
      SeekTo(buffer, file_position_ + static_cast<int64_t>(4 + 4 * index));
      WriteNumber(buffer, static_cast<uint32_t>(link));
    }
  }
  // The stream is left behind the patched link. The next Write still appends, because it seeks to
  // the end first.
  link_list_[index] = link;
}

// Rewrites the stored length of a written block when the bytes actually written differ. The MDF 4
// length lies at offset 8, and the MDF 3 size word at offset 2.
void MdfBlock::UpdateBlockLength(std::streambuf& buffer,
                                 uint64_t block_length) {
  // There must be a header in the file to patch.
  if (file_position_ < 1) {
    throw std::runtime_error("Invalid file position");
  }
  if (IsMdf4Block()) {
    if (block_length != block_length_) {
      block_length_ = block_length;
      SeekTo(buffer, file_position_ + 8);
      WriteNumber(buffer, block_length_);
    }
    return;
  }
  // The MDF 3 size word is 16 bits wide: a larger block cannot be described.
  if (block_length > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error(
        "Invalid number of bytes written. An MDF 3 block cannot be " +
        std::to_string(block_length) + " bytes long");
  }
  // The MDF 3 length is compared with the size word, because that is what was written.
  if (block_length != block_size_) {
    block_size_ = static_cast<uint16_t>(block_length);
    SeekTo(buffer, file_position_ + 2);
    WriteNumber(buffer, block_size_);
  }
}

// Writes the comment and links it at index. Nothing happens without a comment or when that link is
// already set, so the comment is written once per link.
void MdfBlock::WriteMetaDataLink(std::streambuf& buffer, size_t index) {
  if (!md_comment_ || (index < link_list_.size() && link_list_[index] != 0)) {
    return;
  }
  md_comment_->SetParent(this);
  md_comment_->Write(buffer);
  UpdateLink(buffer, index, md_comment_->FilePosition());
}

// An empty text writes no block and leaves the link at 0.
void MdfBlock::WriteTx4Link(std::streambuf& buffer, size_t index,
                            const std::string& text) {
  if (text.empty() || (index < link_list_.size() && link_list_[index] != 0)) {
    return;
  }
  const auto tx = CreateTx4Block(text);
  tx->SetParent(this);
  tx->Write(buffer);
  UpdateLink(buffer, index, tx->FilePosition());
}

// Reads the comment behind the link as a shared block. A comment already present is kept, and a
// link of 0 or less means there is none.
void MdfBlock::ReadMetaDataLink(std::streambuf& buffer, size_t index) {
  if (md_comment_ || index >= link_list_.size() || link_list_[index] <= 0) {
    return;
  }
  auto md = CreateMd4Block();
  ReadChild(buffer, link_list_[index], *md, LinkKind::kShared);
  md_comment_ = std::move(md);
}

// Answers the text behind a link as a shared block, or empty for a missing link. The block is
// dropped once its text is taken.
std::string MdfBlock::ReadTx4Text(std::streambuf& buffer, size_t index) const {
  if (index >= link_list_.size() || link_list_[index] <= 0) {
    return {};
  }
  const auto tx = CreateTx4Block(std::string());
  ReadChild(buffer, link_list_[index], *tx, LinkKind::kShared);
  return Tx4Text(*tx);
}

std::string MdfBlock::ReadTx3Text(std::streambuf& buffer, size_t index) const {
  if (index >= link_list_.size() || link_list_[index] <= 0) {
    return {};
  }
  const auto tx = CreateTx3Block();
  ReadChild(buffer, link_list_[index], *tx, LinkKind::kShared);
  return Tx3Text(*tx);
}

Md4Block* MdfBlock::Md4Comment() const { return AsMd4Block(md_comment_.get()); }

// This replaces any comment, text or metadata.
void MdfBlock::SetMd4Comment(const std::string& text) {
  md_comment_ = CreateMd4Block(text);
}

// The result is empty without a comment.
std::string MdfBlock::DescriptionText() const {
  if (!md_comment_) {
    return {};
  }
  // A metadata block shows its short comment, a plain text block its text.
  return Md4Comment() != nullptr ? Tx4ShortText(*md_comment_)
                                 : Tx4Text(*md_comment_);
}

namespace {
// Starts with the block itself and walks up through the parents, comparing the version-free type.
const MdfBlock* FindUpwards(const MdfBlock* block, const char* type) {
  for (; block != nullptr; block = block->Parent()) {
    if (block->BlockType() == type) {
      return block;
    }
  }
  return nullptr;
}
}  // namespace

const MdfBlock* MdfBlock::FindHeaderBlock() const {
  return FindUpwards(this, "HD");
}

const MdfBlock* MdfBlock::FindDataGroup() const {
  return FindUpwards(this, "DG");
}

const MdfBlock* MdfBlock::FindChannelGroup() const {
  return FindUpwards(this, "CG");
}

// A 16-bit word, where any non-zero value reads as true. The answer is the 2 bytes consumed.
size_t MdfBlock::ReadBool(std::streambuf& buffer, bool& value) const {
  uint16_t word = 0;
  ReadNumber(buffer, word);
  value = word != 0;
  return sizeof(word);
}

size_t MdfBlock::WriteBool(std::streambuf& buffer, bool value) const {
  const uint16_t word = value ? 1 : 0;
  return WriteNumber(buffer, word);
}

// A tree shares one guard, held by its root and created there on first use. A block therefore
// reaches the guard only through parents set before the read.
ReadGuard& MdfBlock::FileGuard() const {
  const MdfBlock* root = this;
  while (root->parent_ != nullptr) {
    root = root->parent_;
  }
  if (!root->guard_) {
    root->guard_ = std::make_unique<ReadGuard>();
  }
  return *root->guard_;
}

// Enters this block's own position into the guard for the lifetime of the returned scope.
ReadGuard::Scope MdfBlock::GuardScope() const {
  return FileGuard().Enter(file_position_, this);
}

// Reads the block at link into child. A link of 0 or less throws before anything is changed.
void MdfBlock::ReadChild(std::streambuf& buffer, int64_t link, MdfBlock& child,
                         LinkKind kind) const {
  if (link <= 0) {
    throw std::runtime_error("Invalid link to a child block: " +
                             std::to_string(link));
  }
  // The parent is set first, so the child inherits byte order and version and finds the root's
  // guard.
  child.SetParent(this);
  ReadGuard& guard = FileGuard();
  // Outside a read session this block opens one, so that a link back to it
  // is seen as a loop.
  ReadGuard::Scope parent_scope;
  if (guard.Depth() == 0) {
    parent_scope = GuardScope();
  }
  // An owned link is entered together with its child block, and a shared link only by its
  // position.
  const auto scope = kind == LinkKind::kOwned ? guard.Enter(link, &child)
                                              : guard.EnterShared(link);
  SeekTo(buffer, link);
  child.Read(buffer);
  // A shared block's length is charged to the guard together with the stream end.
  if (kind == LinkKind::kShared) {
    int64_t end = guard.KnownEnd(&buffer);
    if (end < 0) {
      // The header reader remembers the end; should it not have, the end
      // is asked without moving the stream.
      const auto here = SeekOff(buffer, 0, std::ios_base::cur);
      end = StreamEndPosition(buffer);
      SeekPos(buffer, static_cast<int64_t>(here));
    }
    guard.ChargeShared(child.BlockLength(), end);
  }
}

}  // namespace mdf::detail

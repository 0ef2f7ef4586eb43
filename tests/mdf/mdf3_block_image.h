#pragma once
// Byte images of MDF 3 conversion and channel blocks, laid out field by
// field in either byte order, for the conversion and channel tests.
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "block_builder.h"
#include "mdfblock.h"

namespace mdf::test::mdf3_image {

inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

/// A file image in one byte order. It starts with 64 zero bytes, so no block
/// lies at position 0; MDF 3 blocks follow each other without alignment.
class Image3 {
 public:
  explicit Image3(bool big_endian) : big_endian_(big_endian) {}

  [[nodiscard]] BlockBuilder Block() const { return BlockBuilder(big_endian_); }
  /// Position the next block will take.
  [[nodiscard]] int64_t Next() const {
    return static_cast<int64_t>(bytes_.size());
  }
  int64_t Add(const BlockBuilder& block) {
    const int64_t position = Next();
    bytes_.append(block.Str());
    return position;
  }
  /// A "TX" block holding `text` and its terminating NUL.
  int64_t Text(std::string_view text) {
    auto block = Block();
    block.Header3("TX", static_cast<uint16_t>(text.size() + 5), {})
        .Raw(text)
        .Zeros(1);
    return Add(block);
  }
  /// Raw bytes (no block).
  void Raw(std::string_view bytes) { bytes_.append(bytes); }

  [[nodiscard]] bool BigEndian() const { return big_endian_; }
  [[nodiscard]] const std::string& Str() const { return bytes_; }
  [[nodiscard]] std::stringbuf Buffer() const {
    return std::stringbuf(bytes_, kInOut);
  }

  /// A new `T` in this image's byte order, read from `position`.
  template <typename T>
  std::unique_ptr<T> Read(int64_t position) const {
    auto buffer = Buffer();
    return Read<T>(buffer, position);
  }
  /// The same, read through `buffer` (these bytes behind a stream of the
  /// test's own, such as one that counts what the read takes).
  template <typename T>
  std::unique_ptr<T> Read(std::streambuf& buffer, int64_t position) const {
    auto block = std::make_unique<T>();
    block->ByteOrder(big_endian_ ? 1 : 0);
    detail::SeekTo(buffer, position);
    block->Read(buffer);
    return block;
  }

 private:
  bool big_endian_;
  std::string bytes_ = std::string(64, '\0');
};

/// The fields of a "CC" block. The parameters are laid out by `params`
/// in the image's byte order.
struct CcFields {
  bool range_valid = false;
  double min = 0.0;
  double max = 0.0;
  std::string unit;
  uint16_t type = 65535;
  std::optional<uint16_t> count = 0;  ///< none: the block ends at 44 bytes
  std::function<void(BlockBuilder&)> params;
  std::optional<uint16_t> size;  ///< default: the bytes laid out

  [[nodiscard]] BlockBuilder Build(bool big_endian) const {
    BlockBuilder body(big_endian);
    body.U16(range_valid ? 1 : 0)
        .U64(Bits(min))
        .U64(Bits(max))
        .Text(unit, 20)
        .U16(type);
    if (count) {
      body.U16(*count);
    }
    if (params) {
      params(body);
    }
    BlockBuilder block(big_endian);
    block.Header3("CC", size.value_or(static_cast<uint16_t>(4 + body.Size())),
                  {});
    return block.Raw(body.Str());
  }
};

/// The fields of a "CN" block. The optional fields are laid out as far as
/// `size` reaches (a field that begins inside it is laid out whole); bytes
/// beyond them are 0xAA.
struct CnFields {
  std::vector<uint32_t> links = std::vector<uint32_t>(5, 0);
  uint16_t channel_type = 0;
  std::string short_name;
  std::string description;
  uint16_t start_offset = 0;
  uint16_t nof_bits = 0;
  uint16_t signal_type = 0;
  bool range_valid = false;
  double min = 0.0;
  double max = 0.0;
  double sampling_rate = 0.0;
  uint32_t long_name_link = 0;
  uint32_t display_name_link = 0;
  uint16_t additional_byte_offset = 0;
  uint16_t size = 228;

  [[nodiscard]] BlockBuilder Build(bool big_endian) const {
    BlockBuilder block(big_endian);
    block.Header3("CN", size, links)
        .U16(channel_type)
        .Text(short_name, 32)
        .Text(description, 128)
        .U16(start_offset)
        .U16(nof_bits)
        .U16(signal_type)
        .U16(range_valid ? 1 : 0)
        .U64(Bits(min))
        .U64(Bits(max))
        .U64(Bits(sampling_rate));
    if (block.Size() < size) {
      block.U32(long_name_link);
    }
    if (block.Size() < size) {
      block.U32(display_name_link);
    }
    if (block.Size() < size) {
      block.U16(additional_byte_offset);
    }
    while (block.Size() < size) {
      block.U8(0xAA);
    }
    return block;
  }
};

/// A stream buffer that accepts `limit` bytes and then refuses every write,
/// as a full disk does.
class ShortSink : public std::stringbuf {
 public:
  explicit ShortSink(size_t limit)
      : std::stringbuf(std::string(64, '\0'), kInOut), limit_(limit) {
    pubseekoff(0, std::ios_base::end, std::ios_base::out);
  }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const auto room = static_cast<std::streamsize>(limit_ - written_);
    const std::streamsize accepted = count < room ? count : room;
    if (accepted <= 0) {
      return 0;
    }
    written_ += static_cast<size_t>(accepted);
    in_write_ = true;  // the base may call overflow: counted here already
    const auto result = std::stringbuf::xsputn(text, accepted);
    in_write_ = false;
    return result;
  }
  int_type overflow(int_type c) override {
    if (!in_write_ && !traits_type::eq_int_type(c, traits_type::eof())) {
      if (written_ >= limit_) {
        return traits_type::eof();
      }
      ++written_;
    }
    return std::stringbuf::overflow(c);
  }

 private:
  size_t limit_;
  size_t written_ = 0;
  bool in_write_ = false;
};

}  // namespace mdf::test::mdf3_image

#pragma once
// File images for the data block and data list tests: blocks laid out byte
// by byte at 8-byte aligned positions, with links patched in afterwards so
// that chains (also broken ones) can point forwards and backwards.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "block_builder.h"

namespace mdf::test {

class Image {
 public:
  /// Starts with 64 zero bytes, so no block lies at position 0.
  Image() : bytes_(64, '\0') {}

  /// Appends a block at the next multiple of 8 and returns its position.
  int64_t Add(const BlockBuilder& block) {
    bytes_.append((8 - bytes_.size() % 8) % 8, '\0');
    const auto position = static_cast<int64_t>(bytes_.size());
    bytes_.append(block.Str());
    return position;
  }
  /// Overwrites link `index` of the MDF 4 block at `block`.
  void SetLink(int64_t block, size_t index, int64_t link) {
    const size_t at = static_cast<size_t>(block) + 24 + 8 * index;
    for (size_t byte = 0; byte < 8; ++byte) {
      bytes_.at(at + byte) =
          static_cast<char>((static_cast<uint64_t>(link) >> (8 * byte)) & 0xFF);
    }
  }
  [[nodiscard]] int64_t Size() const {
    return static_cast<int64_t>(bytes_.size());
  }
  [[nodiscard]] const std::string& Str() const { return bytes_; }
  [[nodiscard]] std::stringbuf Buffer() const {
    return std::stringbuf(bytes_, kInOut);
  }

 private:
  std::string bytes_;
};

/// `count` bytes counting up from `first` (wrapping at 256).
inline std::string Counting(size_t count, uint8_t first = 0) {
  std::string bytes(count, '\0');
  for (size_t index = 0; index < count; ++index) {
    bytes[index] = static_cast<char>(static_cast<uint8_t>(first + index));
  }
  return bytes;
}

/// An MDF 4 block of raw data ("##DT", "##SD" ...) with `links`.
inline BlockBuilder DataImage(std::string_view id, std::string_view payload,
                              const std::vector<int64_t>& links = {}) {
  BlockBuilder block;
  block.Header4(id, 24 + 8 * links.size() + payload.size(), links).Raw(payload);
  return block;
}

/// `data` deflated into a zlib stream by zlib itself.
inline std::string Deflated(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

/// Rows of `columns` bytes stored column by column; the tail that fills no
/// row stays at the end.
inline std::string Transposed(std::string_view data, size_t columns) {
  std::string out(data);
  if (columns == 0 || data.size() < columns) {
    return out;
  }
  const size_t rows = data.size() / columns;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      out[column * rows + row] = data[row * columns + column];
    }
  }
  return out;
}

/// The fields of a "##DZ" block.
struct DzFields {
  std::string orig_type = "DT";
  uint8_t zip_type = 0;
  uint32_t parameter = 0;
  uint64_t orig_length = 0;
  std::string compressed;
  /// Stored compressed length; the size of `compressed` when not set.
  std::optional<uint64_t> compressed_length;
};

inline BlockBuilder DzImage(const DzFields& dz,
                            const std::vector<int64_t>& links = {}) {
  BlockBuilder block;
  block
      .Header4("##DZ", 24 + 8 * links.size() + 24 + dz.compressed.size(), links)
      .Text(dz.orig_type, 2)
      .U8(dz.zip_type)
      .U8(0)
      .U32(dz.parameter)
      .U64(dz.orig_length)
      .U64(dz.compressed_length.value_or(dz.compressed.size()))
      .Raw(dz.compressed);
  return block;
}

/// A "##DZ" block that holds `data` by zip type 0 or, with columns, 1.
inline BlockBuilder DzOf(std::string_view data, uint32_t columns = 0,
                         std::string_view orig_type = "DT") {
  DzFields dz;
  dz.orig_type = std::string(orig_type);
  dz.zip_type = columns == 0 ? 0 : 1;
  dz.parameter = columns;
  dz.orig_length = data.size();
  dz.compressed =
      Deflated(columns == 0 ? std::string(data) : Transposed(data, columns));
  return DzImage(dz);
}

/// Bytes of a string as the vector the data operations use.
inline std::vector<uint8_t> Vec(std::string_view bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace mdf::test

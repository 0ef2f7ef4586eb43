#pragma once
// Lays out block bytes one field at a time, so that reader tests do not
// depend on the library's own writers.
#include <cstdint>
#include <cstring>
#include <ios>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mdf::test {

class BlockBuilder {
 public:
  explicit BlockBuilder(bool big_endian = false) : big_endian_(big_endian) {}

  BlockBuilder& Bytes(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
      data_.push_back(static_cast<char>(byte));
    }
    return *this;
  }
  BlockBuilder& Raw(std::string_view text) {
    data_.append(text);
    return *this;
  }
  /// `text` cut or NUL-padded to `size` bytes.
  BlockBuilder& Text(std::string_view text, size_t size) {
    const size_t used = text.size() < size ? text.size() : size;
    data_.append(text.substr(0, used));
    data_.append(size - used, '\0');
    return *this;
  }
  BlockBuilder& Zeros(size_t count) {
    data_.append(count, '\0');
    return *this;
  }
  BlockBuilder& PadTo(size_t size) {
    if (data_.size() < size) {
      data_.append(size - data_.size(), '\0');
    }
    return *this;
  }
  BlockBuilder& U8(uint8_t value) { return Number(value, 1); }
  BlockBuilder& U16(uint16_t value) { return Number(value, 2); }
  BlockBuilder& U32(uint32_t value) { return Number(value, 4); }
  BlockBuilder& U64(uint64_t value) { return Number(value, 8); }
  BlockBuilder& I64(int64_t value) {
    return Number(static_cast<uint64_t>(value), 8);
  }
  BlockBuilder& F64(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return Number(bits, 8);
  }

  /// MDF 4 header: id, 4 reserved bytes, length, link count, links.
  BlockBuilder& Header4(std::string_view id, uint64_t length,
                        const std::vector<int64_t>& links) {
    Text(id, 4).Zeros(4).U64(length).U64(links.size());
    for (const int64_t link : links) {
      I64(link);
    }
    return *this;
  }
  /// MDF 3 header: id, size word, 32-bit links.
  BlockBuilder& Header3(std::string_view id, uint16_t size,
                        const std::vector<uint32_t>& links) {
    Text(id, 2).U16(size);
    for (const uint32_t link : links) {
      U32(link);
    }
    return *this;
  }
  /// A complete MDF 4 text block ("##TX" or "##MD") without links.
  BlockBuilder& TextBlock(std::string_view id, std::string_view text) {
    return Header4(id, 24 + text.size() + 1, {}).Raw(text).Zeros(1);
  }

  [[nodiscard]] size_t Size() const { return data_.size(); }
  [[nodiscard]] const std::string& Str() const { return data_; }

 private:
  BlockBuilder& Number(uint64_t value, size_t size) {
    for (size_t index = 0; index < size; ++index) {
      const size_t shift = big_endian_ ? (size - 1 - index) * 8 : index * 8;
      data_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
  }

  bool big_endian_ = false;
  std::string data_;
};

/// Bytes as a vector, for byte-exact comparisons with readable failures.
inline std::vector<uint8_t> ToBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

/// Open mode for the string buffers the block tests read and write.
constexpr auto kInOut =
    std::ios_base::in | std::ios_base::out | std::ios_base::binary;

}  // namespace mdf::test

#pragma once
// MDF 3 program block ("PR"): data of the writing application, owned by the
// header block.
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Pr3Block : public MdfBlock {
 public:
  Pr3Block() = default;
  explicit Pr3Block(std::string data);
  ~Pr3Block() override = default;

  /// Reads the header and the data field as a text: the bytes up to the
  /// first NUL, trimmed. A size word below 4 gives empty data.
  size_t Read(std::streambuf& buffer) override;
  /// Appends "PR", the size word (data + 4) and the data bytes as they are,
  /// without a terminator. Data that the 16-bit size word cannot describe
  /// is refused before anything is written.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] const std::string& Data() const { return data_; }

  /// Most data bytes a PR block can hold (size word 65,535 less 4).
  static constexpr size_t kMaxDataSize = 65'531;

 private:
  std::string data_;
};

}  // namespace mdf::detail

#pragma once
// A string buffer that accepts only a limited number of bytes, so that the
// MDF 3 block tests can show that a short write raises.
#include <algorithm>
#include <cstddef>
#include <ios>
#include <sstream>
#include <string>

#include "block_builder.h"

namespace mdf::test {

class ShortWriteBuffer : public std::stringbuf {
 public:
  /// `limit` bytes are accepted after the initial `content`.
  ShortWriteBuffer(const std::string& content, std::size_t limit)
      : std::stringbuf(content, kInOut), limit_(limit) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const auto accepted =
        std::min<std::streamsize>(count, static_cast<std::streamsize>(left()));
    if (accepted <= 0) {
      return 0;
    }
    // The base may call overflow for the same bytes: counted here only.
    inside_put_ = true;
    const auto written = std::stringbuf::xsputn(data, accepted);
    inside_put_ = false;
    used_ += static_cast<std::size_t>(written);
    return written;
  }
  int_type overflow(int_type ch) override {
    if (inside_put_) {
      return std::stringbuf::overflow(ch);
    }
    if (left() == 0) {
      return traits_type::eof();
    }
    const auto result = std::stringbuf::overflow(ch);
    if (!traits_type::eq_int_type(result, traits_type::eof())) {
      ++used_;
    }
    return result;
  }

 private:
  [[nodiscard]] std::size_t left() const {
    return used_ < limit_ ? limit_ - used_ : 0;
  }
  std::size_t limit_;
  std::size_t used_ = 0;
  bool inside_put_ = false;
};

}  // namespace mdf::test

#include "mdf3/cd3block.h"

#include <stdexcept>

namespace mdf::detail {

namespace {
constexpr uint64_t kFixedSize = 8;
constexpr uint64_t kDependencySize = 12;
constexpr uint16_t kArrayBase = 256;
}  // namespace

size_t Cd3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"CD"});
  RequireLength(kFixedSize);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, nof_dependencies_);
  dependencies_.clear();
  dimensions_.clear();

  // Types 1 (vector), 2 (matrix) and 256 + N (N-dimensional array) list
  // their signals; the others hold nothing more.
  const bool array = type_ > kArrayBase;
  if (type_ != 1 && type_ != 2 && !array) {
    return bytes;
  }
  // Both counts are 16-bit, so the sizes cannot overflow; the block's size
  // word must cover them before anything is sized from them.
  const uint64_t nof_dimensions = array ? type_ - kArrayBase : 0;
  RequireLength(kFixedSize + kDependencySize * nof_dependencies_ +
                2 * nof_dimensions);
  dependencies_.reserve(nof_dependencies_);
  for (uint16_t index = 0; index < nof_dependencies_; ++index) {
    Cd3Dependency dependency;
    bytes += ReadNumber(buffer, dependency.data_group);
    bytes += ReadNumber(buffer, dependency.channel_group);
    bytes += ReadNumber(buffer, dependency.channel);
    dependencies_.push_back(dependency);
  }
  dimensions_.reserve(nof_dimensions);
  for (uint64_t index = 0; index < nof_dimensions; ++index) {
    uint16_t size = 0;
    bytes += ReadNumber(buffer, size);
    dimensions_.push_back(size);
  }
  return bytes;
}

size_t Cd3Block::Write(std::streambuf& /* buffer */) {
  if (file_position_ > 0) {
    return block_size_;
  }
  throw std::runtime_error(
      "A CD block is only read from a file and cannot be written");
}

}  // namespace mdf::detail

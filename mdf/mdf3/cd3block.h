#pragma once
// MDF 3 channel dependency block ("CD"): the signals a composed channel (a
// vector, matrix or N-dimensional array) is built from.
#include <cstdint>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// The file positions of the data group, channel group and channel of one
/// signal that a channel depends on.
struct Cd3Dependency {
  uint32_t data_group = 0;
  uint32_t channel_group = 0;
  uint32_t channel = 0;
};

class Cd3Block : public MdfBlock {
 public:
  Cd3Block() = default;
  ~Cd3Block() override = default;

  /// Reads the dependency type and count, then the dependencies (types 1,
  /// 2 and above 256) and the dimension sizes (type 256 + N). The count and
  /// the dimensions must lie inside the block's size word.
  size_t Read(std::streambuf& buffer) override;
  /// Dependency blocks are only read from a file: a block already in the
  /// file is not written again, any other write is refused.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t DependencyType() const { return type_; }
  [[nodiscard]] uint16_t NofDependencies() const { return nof_dependencies_; }
  [[nodiscard]] const std::vector<Cd3Dependency>& Dependencies() const {
    return dependencies_;
  }
  [[nodiscard]] const std::vector<uint16_t>& DimensionSizes() const {
    return dimensions_;
  }

 private:
  uint16_t type_ = 0;
  uint16_t nof_dependencies_ = 0;
  std::vector<Cd3Dependency> dependencies_;
  std::vector<uint16_t> dimensions_;
};

}  // namespace mdf::detail

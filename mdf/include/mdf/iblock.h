#pragma once
// Public base of every block interface of the MDF library.
#include <cstdint>
#include <string>

namespace mdf {

/// Every public block interface (header, data group, channel, metadata ...)
/// derives from this: a block knows where it lies in the file and its type.
class IBlock {
 public:
  virtual ~IBlock() = default;

  /// Offset of the block in the file; 0 (or -1 for the identification
  /// block) while the block has been neither read nor written.
  [[nodiscard]] virtual int64_t FilePosition() const = 0;

  /// The block id without the "##" of MDF 4 ("DG", "CN", "MD" ...).
  [[nodiscard]] virtual std::string BlockType() const = 0;
};

}  // namespace mdf

#pragma once
// MDF 3 text block ("TX").
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Tx3Block : public MdfBlock {
 public:
  Tx3Block();
  ~Tx3Block() override = default;

  /// Reads the MDF 3 header and the text that fills the rest of the block.
  size_t Read(std::streambuf& buffer) override;

  /// The text trimmed of white space at both ends.
  [[nodiscard]] std::string Text() const;

 protected:
  std::string text_;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 signal data block ("##SD"): the variable-length values of a VLSD
// channel, each an unsigned 32-bit length followed by that many bytes.
#include <map>
#include <string>

#include "datablock.h"

namespace mdf::detail {

class Sd4Block : public DataBlock {
 public:
  Sd4Block();
  ~Sd4Block() override;

  /// Reads the header and links; the data start behind them.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block with its own buffer as data; a block already in the
  /// file is not written again.
  size_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;

  /// Appends a value (length and bytes) to the own buffer and answers the
  /// offset of its length field. A value found in the value map is not
  /// stored again: its offset there is answered. Appends do not fill the
  /// map, so that replacing or clearing the own buffer can never leave it
  /// pointing at other bytes.
  uint64_t AppendValue(const std::vector<uint8_t>& value);
  /// The same for a text, stored with its terminating NUL byte.
  uint64_t AppendValue(const std::string& text);

 private:
  std::map<std::vector<uint8_t>, uint64_t> value_map_;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 header list block ("##HL"): heads a chain of data lists (link 0)
// and tells whether they use equal lengths and how their zipped blocks are
// compressed. The DLs of the chain are its children.
#include "datalistblock.h"

namespace mdf::detail {

class Hl4Block : public DataListBlock {
 public:
  Hl4Block();
  ~Hl4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header, the flags and the zip type, then the DL chain.
  size_t Read(std::streambuf& buffer) override;
  /// Appends a new block of 40 bytes, then the lists of the chain not yet
  /// in the file, linked from this block and from each other.
  size_t Write(std::streambuf& buffer) override;

  /// Bit 0: the lists of the chain use equal lengths.
  void Flags(uint16_t flags) { flags_ = flags; }
  [[nodiscard]] uint16_t Flags() const { return flags_; }
  /// 0 deflate, 1 transposition and deflate.
  void ZipType(uint8_t type) { zip_type_ = type; }
  [[nodiscard]] uint8_t ZipType() const { return zip_type_; }

 private:
  uint16_t flags_ = 0;
  uint8_t zip_type_ = 0;
};

}  // namespace mdf::detail

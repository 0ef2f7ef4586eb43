#pragma once
// MDF 4 zipped data block ("##DZ"): the data part of another data block
// (DT, SD, RD, DV, DI, RV or RI) compressed with deflate, for zip type 1
// after a transposition of its rows of zip-parameter bytes. The block
// answers the data operations with the original bytes.
#include <string>

#include "datablock.h"

namespace mdf::detail {

class Dz4Block : public DataBlock {
 public:
  /// Deflate without transposition.
  static constexpr uint8_t kDeflate = 0;
  /// Transposition of rows of zip-parameter bytes, then deflate.
  static constexpr uint8_t kTransposeDeflate = 1;

  Dz4Block();
  ~Dz4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the header and the fields. A block whose lengths or zip fields
  /// cannot describe real compressed data raises a read failure, so no
  /// caller sizes a buffer from them.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block with the compressed bytes of the own buffer; a block
  /// already in the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  /// The original length.
  [[nodiscard]] uint64_t DataSize() const override;
  /// Inflates the data into `sink`; answers the bytes the sink accepted.
  uint64_t CopyDataToSink(std::streambuf& buffer,
                          std::streambuf& sink) const override;
  /// Inflates the data into `dest` at `offset`. A stream that does not
  /// inflate to exactly the original length raises a read failure.
  uint64_t CopyDataToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                            uint64_t& offset) const override;
  /// Inflates the data onto the end of `dest`: the buffer grows with the
  /// bytes inflated, never to the stated original length ahead of them.
  uint64_t AppendDataToBuffer(std::streambuf& buffer,
                              std::vector<uint8_t>& dest) const override;
  /// Reads the compressed bytes into the own buffer (which holds the
  /// compressed bytes for writing too); answers their number.
  uint64_t LoadData(std::streambuf& buffer) override;
  /// Compresses `data` into the own buffer by the zip type and parameter
  /// (zip type 1 with parameter 0 and unknown types become zip type 0) and
  /// sets both lengths.
  bool AssignData(const std::vector<uint8_t>& data) override;

  [[nodiscard]] std::string ContentType() const override {
    return orig_block_type_;
  }
  void OrigBlockType(const std::string& type) { orig_block_type_ = type; }
  [[nodiscard]] const std::string& OrigBlockType() const {
    return orig_block_type_;
  }
  void ZipType(uint8_t type) { zip_type_ = type; }
  [[nodiscard]] uint8_t ZipType() const { return zip_type_; }
  void ZipParameter(uint32_t parameter) { zip_parameter_ = parameter; }
  [[nodiscard]] uint32_t ZipParameter() const { return zip_parameter_; }
  [[nodiscard]] uint64_t OrigLength() const { return orig_length_; }
  [[nodiscard]] uint64_t CompressedLength() const { return compressed_length_; }

 private:
  /// Reads the compressed bytes at the data position.
  void ReadCompressed(std::streambuf& buffer,
                      std::vector<uint8_t>& compressed) const;
  /// Inflates `compressed` into `dest` (grown with the bytes inflated, at
  /// most to the original length) and undoes the transposition; raises a
  /// read failure unless the stream inflates to exactly that many bytes.
  void Inflate(const std::vector<uint8_t>& compressed,
               std::vector<uint8_t>& dest) const;

  std::string orig_block_type_ = "DT";
  uint8_t zip_type_ = kDeflate;
  uint32_t zip_parameter_ = 0;
  uint64_t orig_length_ = 0;
  uint64_t compressed_length_ = 0;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 attachment block ("##AT"): the name, MIME type, sizes and MD5
// checksum of an attached file, and for an embedded file its bytes (plain or
// as a zlib stream) inside the block.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Owned by the header, which sets itself as parent before the block is
/// read or written.
class At4Block : public PublicMetaBlock<IAttachment> {
 public:
  At4Block();
  ~At4Block() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the fields, the name and type texts and the comment; the embedded
  /// data are not read, only their position is kept (they must lie inside
  /// the block).
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block once, taking checksum, size and (for an embedded
  /// attachment) the content from the named file. A file that is missing or
  /// cannot be read or compressed is logged and nothing is written (0).
  /// With compression, an empty file or content that does not shrink is
  /// stored as its zlib stream like any other.
  size_t Write(std::streambuf& buffer) override;

  void SetFileName(const std::string& filename) override {
    filename_ = filename;
  }
  [[nodiscard]] const std::string& FileName() const override {
    return filename_;
  }
  void SetFileType(const std::string& file_type) override {
    file_type_ = file_type;
  }
  [[nodiscard]] const std::string& FileType() const override {
    return file_type_;
  }
  void SetCreatorIndex(uint16_t creator) override { creator_index_ = creator; }
  [[nodiscard]] uint16_t CreatorIndex() const override {
    return creator_index_;
  }
  void SetEmbedded(bool embedded) override;
  [[nodiscard]] bool IsEmbedded() const override;
  void SetCompressed(bool compressed) override;
  [[nodiscard]] bool IsCompressed() const override;
  [[nodiscard]] std::optional<std::string> Md5() const override;

  /// Copies the attached content into the file `destination`: the embedded
  /// bytes (inflated when compressed) read from `input`, the MDF file, or a
  /// copy of the external file. With the MD5-valid flag the destination's
  /// checksum must match. Every failure raises (std::exception family).
  ///
  /// The name of an external file that was read from an MDF file is taken
  /// relative to `mdf_folder`, the folder of that MDF file (empty: the
  /// working folder); an absolute name, or one with a ".." component, is
  /// refused, so the file cannot make the export read outside its folder.
  /// A block made for writing names a file of the caller's choosing, which
  /// is used as it is.
  void ExportToFile(std::streambuf& input, const std::string& destination,
                    const std::string& mdf_folder = {}) const;
  /// The same into a stream buffer, without checksum check.
  void ExportToBuffer(std::streambuf& input, std::streambuf& output,
                      const std::string& mdf_folder = {}) const;

  [[nodiscard]] uint16_t Flags() const { return flags_; }
  [[nodiscard]] const std::vector<uint8_t>& Md5Bytes() const { return md5_; }
  [[nodiscard]] uint64_t OriginalSize() const { return original_size_; }
  [[nodiscard]] uint64_t EmbeddedSize() const { return embedded_size_; }
  /// Position of the first embedded byte; 0 until read or written.
  [[nodiscard]] int64_t DataPosition() const { return data_position_; }

 private:
  /// Copies the embedded data, at which `input` stands, into `output`;
  /// raises when they cannot be copied or inflated whole.
  void CopyEmbedded(std::streambuf& input, std::streambuf& output) const;
  /// The path of the external file (see ExportToFile); raises when a name
  /// read from a file would lead outside `mdf_folder`.
  [[nodiscard]] std::filesystem::path ExternalPath(
      const std::string& mdf_folder) const;

  uint16_t flags_ = 0;
  uint16_t creator_index_ = 0;
  std::vector<uint8_t> md5_;
  uint64_t original_size_ = 0;
  uint64_t embedded_size_ = 0;
  int64_t data_position_ = 0;
  std::string filename_;
  std::string file_type_;
  bool read_from_file_ = false;  // the file name came from an MDF file
};

}  // namespace mdf::detail

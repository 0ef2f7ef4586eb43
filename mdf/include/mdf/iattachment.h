#pragma once
// Public view of an attachment: a file tied to an MDF 4 file, either stored
// inside it (embedded, optionally zlib-compressed) or only named (external).
#include <cstdint>
#include <optional>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

/// Bits of the attachment flags.
namespace AtFlag {
constexpr std::uint16_t Embedded = 0x0001;    ///< the file's bytes are stored
constexpr std::uint16_t Compressed = 0x0002;  ///< stored as a zlib stream
constexpr std::uint16_t Md5Valid = 0x0004;    ///< the MD5 checksum is set
}  // namespace AtFlag

/// The setters change the object in memory only. Checksum and sizes are
/// taken from the named file when the attachment is first written.
class IAttachment : public IBlock {
 public:
  ~IAttachment() override = default;

  /// A number the attachment keeps for its creator; it has no other meaning.
  virtual void SetCreatorIndex(std::uint16_t creator) = 0;
  [[nodiscard]] virtual std::uint16_t CreatorIndex() const = 0;

  /// Sets or clears the embedded flag only.
  virtual void SetEmbedded(bool embedded) = 0;
  [[nodiscard]] virtual bool IsEmbedded() const = 0;

  /// Sets or clears the compressed flag only; it does not embed the file.
  virtual void SetCompressed(bool compressed) = 0;
  [[nodiscard]] virtual bool IsCompressed() const = 0;

  /// The file's MD5 checksum as 32 upper-case hexadecimal digits; no value
  /// unless the MD5-valid flag is set.
  [[nodiscard]] virtual std::optional<std::string> Md5() const = 0;

  /// Name (path) of the attached file.
  virtual void SetFileName(const std::string& filename) = 0;
  [[nodiscard]] virtual const std::string& FileName() const = 0;

  /// MIME type of the attached file.
  virtual void SetFileType(const std::string& file_type) = 0;
  [[nodiscard]] virtual const std::string& FileType() const = 0;

  /// The XML comment block, created when the block has none (owned by the
  /// block).
  virtual IMetaData* CreateMetaData() = 0;
  /// The XML comment block, or null.
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

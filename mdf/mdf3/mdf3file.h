#pragma once
// MDF 3 file object: the identification block at offset 0 and the MDF 3
// header block at offset 64, below which the whole block tree hangs.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "basicmdffile.h"
#include "idblock.h"
#include "mdf3/hd3block.h"

namespace mdf::detail {

class Mdf3File : public BasicMdfFile<Hd3Block> {
 public:
  /// A new file: identification block with the MDF 3.30 defaults and a new
  /// header.
  Mdf3File();
  /// A file being read: the identification block already read, no header
  /// until `ReadHeader`.
  explicit Mdf3File(std::unique_ptr<IdBlock> id_block);
  ~Mdf3File() override;

  /// MDF 3 has no attachments: nothing is appended.
  void CollectAttachments(std::vector<IAttachment*>& dest) const override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return false; }

  /// Reads the identification block when it is not yet read and the header
  /// when it is not yet read or written.
  void ReadHeader(std::streambuf& buffer) override;
  /// The header, then the data group chain with each group's channel
  /// groups.
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  /// As ReadMeasurementInfo, then every channel group's channels and sample
  /// reductions. The data group list is read only once: groups handed out
  /// by an earlier step stay valid.
  void ReadEverythingButData(std::streambuf& buffer) override;

  /// Raises std::domain_error while the header does not exist.
  [[nodiscard]] Hd3Block& Hd3BlockRef() const;
};

}  // namespace mdf::detail

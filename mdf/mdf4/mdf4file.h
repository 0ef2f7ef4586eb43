#pragma once
// MDF 4 file object: the identification block at offset 0 and the header
// block at offset 64, below which the whole block tree hangs.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "basicmdffile.h"
#include "idblock.h"
#include "mdf4/hd4block.h"

namespace mdf::detail {

class Mdf4File : public BasicMdfFile<Hd4Block> {
 public:
  /// A new file: identification block with its defaults and a new header.
  Mdf4File();
  /// A file being read: the identification block already read, no header
  /// until `ReadHeader`.
  explicit Mdf4File(std::unique_ptr<IdBlock> id_block);
  ~Mdf4File() override;

  void CollectAttachments(std::vector<IAttachment*>& dest) const override;
  IAttachment* CreateAttachment() override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return true; }

  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;

  [[nodiscard]] bool IsFinalizeDone() const override { return finalize_done_; }

  /// Raises std::domain_error while the header does not exist.
  [[nodiscard]] Hd4Block& Hd4BlockRef() const;

 private:
  /// Stores every channel's number of values per sample, now that the tree
  /// exists and the header has resolved the arrays' references.
  void CountArrayValues();
  /// Repairs in memory what the writer of an unfinished file left undone.
  bool FinalizeFile(std::streambuf& buffer);

  bool finalize_done_ = false;
};

}  // namespace mdf::detail

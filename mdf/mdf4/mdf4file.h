#pragma once
// MDF 4 file object: the identification block at offset 0 and the header
// block at offset 64, below which the whole block tree hangs.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "idblock.h"
#include "mdf/mdffile.h"
#include "mdf4/hd4block.h"

namespace mdf::detail {

class Mdf4File : public MdfFile {
 public:
  /// A new file: identification block with its defaults and a new header.
  Mdf4File();
  /// A file being read: the identification block already read, no header
  /// until `ReadHeader`.
  explicit Mdf4File(std::unique_ptr<IdBlock> id_block);
  ~Mdf4File() override;

  void CollectAttachments(std::vector<IAttachment*>& dest) const override;
  void CollectDataGroups(std::vector<IDataGroup*>& dest) const override;
  [[nodiscard]] std::string VersionText() const override;
  void SetMinorVersion(int minor) override;
  void SetProgramId(const std::string& program_id) override;
  [[nodiscard]] std::string ProgramId() const override;
  [[nodiscard]] IHeader* Header() const override;
  IAttachment* CreateAttachment() override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return true; }

  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;

  void SetFinalized(bool finalized, std::streambuf& buffer,
                    uint16_t standard_flags, uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags,
                   uint16_t& custom_flags) const override;
  [[nodiscard]] bool IsFinalizeDone() const override { return finalize_done_; }
  [[nodiscard]] IDataGroup* FindParentDataGroup(
      const IChannel& channel) const override;

  /// The block at `file_position` in the identification block or the tree.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const;

  /// Raise std::domain_error while the block does not exist.
  [[nodiscard]] IdBlock& IdBlockRef() const;
  [[nodiscard]] Hd4Block& Hd4BlockRef() const;

 private:
  /// Resolves the channel arrays' references now that the tree exists and
  /// stores every channel's number of values per sample.
  void ReadArrayCompositions(std::streambuf& buffer);
  /// Repairs in memory what the writer of an unfinished file left undone.
  bool FinalizeFile(std::streambuf& buffer);

  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd4Block> hd_block_;
  bool finalize_done_ = false;
};

}  // namespace mdf::detail

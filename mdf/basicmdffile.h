#pragma once
// What the file objects of both formats share: the identification block at
// offset 0, the header block at offset 64 below which the whole block tree
// hangs, and the operations that only forward to one of the two.
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "idblock.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

template <typename HeaderBlock>
class BasicMdfFile : public MdfFile {
 public:
  ~BasicMdfFile() override {
    // The tree below the header refers to the identification block as its
    // root, so it goes first.
    hd_block_.reset();
    id_block_.reset();
  }

  void CollectDataGroups(std::vector<IDataGroup*>& dest) const override {
    if (!hd_block_) {
      return;
    }
    for (IDataGroup* data_group : hd_block_->DataGroups()) {
      if (data_group != nullptr) {
        dest.push_back(data_group);
      }
    }
  }
  [[nodiscard]] std::string VersionText() const override {
    return id_block_ ? id_block_->FormatIdentifier() : std::string();
  }
  void SetMinorVersion(int minor) override {
    if (id_block_) {
      id_block_->SetMinorVersion(minor);
    }
  }
  void SetProgramId(const std::string& program_id) override {
    if (id_block_) {
      id_block_->ProgramIdentifier(program_id);
    }
  }
  [[nodiscard]] std::string ProgramId() const override {
    return id_block_ ? id_block_->ProgramIdentifier() : std::string();
  }
  [[nodiscard]] IHeader* Header() const override { return hd_block_.get(); }

  /// The identification block, then the header and everything below it
  /// that is not yet in the file; false with a logged error on any failure.
  bool Write(std::streambuf& buffer) override {
    if (!id_block_ || !hd_block_) {
      MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
      return false;
    }
    try {
      id_block_->Write(buffer);
      hd_block_->Write(buffer);
    } catch (const std::exception& err) {
      MDF_ERROR() << write_failed_ << err.what();
      return false;
    }
    return true;
  }

  void SetFinalized(bool finalized, std::streambuf& buffer,
                    uint16_t standard_flags, uint16_t custom_flags) override {
    if (id_block_) {
      id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
    }
  }
  bool IsFinalized(uint16_t& standard_flags,
                   uint16_t& custom_flags) const override {
    if (!id_block_) {
      standard_flags = 0;
      custom_flags = 0;
      return true;
    }
    return id_block_->IsFinalized(standard_flags, custom_flags);
  }

  [[nodiscard]] IDataGroup* FindParentDataGroup(
      const IChannel& channel) const override {
    const int64_t position = channel.FilePosition();
    if (!hd_block_ || position <= 0) {
      return nullptr;
    }
    for (IDataGroup* data_group : hd_block_->DataGroups()) {
      const auto* block = dynamic_cast<const MdfBlock*>(data_group);
      if (block != nullptr && block->FindBlock(position) != nullptr) {
        return data_group;
      }
    }
    return nullptr;
  }

  /// The block at `file_position` in the identification block or the tree.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const {
    if (id_block_) {
      if (const MdfBlock* found = id_block_->FindBlock(file_position)) {
        return found;
      }
    }
    return hd_block_ ? hd_block_->FindBlock(file_position) : nullptr;
  }

  /// Raises std::domain_error while the block does not exist.
  [[nodiscard]] IdBlock& IdBlockRef() const {
    if (!id_block_) {
      throw std::domain_error("ID block not initialized yet");
    }
    return *id_block_;
  }

 protected:
  /// `header_missing` is the text the header accessor raises without a
  /// header, `write_failed` the start of the logged write failure.
  BasicMdfFile(std::unique_ptr<IdBlock> id_block,
               std::unique_ptr<HeaderBlock> hd_block,
               const char* header_missing, const char* write_failed)
      : id_block_(std::move(id_block)),
        hd_block_(std::move(hd_block)),
        header_missing_(header_missing),
        write_failed_(write_failed) {
    if (id_block_ && hd_block_) {
      hd_block_->SetParent(id_block_.get());
    }
  }

  [[nodiscard]] HeaderBlock& HeaderRef() const {
    if (!hd_block_) {
      throw std::domain_error(header_missing_);
    }
    return *hd_block_;
  }

  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<HeaderBlock> hd_block_;

 private:
  const char* header_missing_;
  const char* write_failed_;
};

}  // namespace mdf::detail

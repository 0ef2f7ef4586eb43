/*
 * Drives an MDF 4 file. It creates the identification and header blocks, reads them at fixed
 * positions and hands the deeper reads to the header block. It then sets the number of values per
 * sample for each channel and, for a file left unfinished, patches what the writer left undone.
 * ReadEverythingButData runs these steps in order: header, measurement info, the rest of the tree,
 * array value counts, and finalization at most once per object. Creating attachments and data
 * groups goes through the header block and gives null while there is no header.
 */
#include "mdf4/mdf4file.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mdf/ichannelarray.h"
#include "mdf/mdflogstream.h"
#include "mdf4/at4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"

namespace mdf::detail {

namespace {

// The header block is read from this fixed position after the identification block.
constexpr int64_t kHeaderPosition = 64;
constexpr char kHeaderMissing[] = "HD4 block not initialized yet";
constexpr char kWriteFailed[] = "Failed to write the MDF4 file. Error: ";

// Unfinished-file flag bits of the identification block: what the writer
// left undone.
constexpr uint16_t kUpdateCgCounts = 0x01;
constexpr uint16_t kUpdateSrCounts = 0x02;
constexpr uint16_t kUpdateLastDtLength = 0x04;
constexpr uint16_t kUpdateLastRdLength = 0x08;
constexpr uint16_t kUpdateLastDlLength = 0x10;
constexpr uint16_t kUpdateVlsdSizes = 0x20;
constexpr uint16_t kUpdateVlsdOffsets = 0x40;

}  // namespace

Mdf4File::Mdf4File()
    : BasicMdfFile(std::make_unique<IdBlock>(), std::make_unique<Hd4Block>(),
                   kHeaderMissing, kWriteFailed) {}

// Starts with a given identification block and no header; ReadHeader reads the header later.
Mdf4File::Mdf4File(std::unique_ptr<IdBlock> id_block)
    : BasicMdfFile(std::move(id_block), nullptr, kHeaderMissing, kWriteFailed) {
}

Mdf4File::~Mdf4File() = default;

Hd4Block& Mdf4File::Hd4BlockRef() const { return HeaderRef(); }

void Mdf4File::CollectAttachments(std::vector<IAttachment*>& dest) const {
  if (!hd_block_) {
    return;
  }
  for (const auto& attachment : hd_block_->At4List()) {
    if (attachment) {
      dest.push_back(attachment.get());
    }
  }
}

IAttachment* Mdf4File::CreateAttachment() {
  if (!hd_block_) {
    return nullptr;
  }
  auto attachment = std::make_unique<At4Block>();
  attachment->SetParent(hd_block_.get());
  hd_block_->AddAttachment(std::move(attachment));
  const auto& list = hd_block_->At4List();
  // Returns the last entry of the list as the new attachment, or null if the list is still empty.
  return list.empty() ? nullptr : list.back().get();
}

IDataGroup* Mdf4File::CreateDataGroup() {
  if (!hd_block_) {
    return nullptr;
  }
  auto data_group = std::make_unique<Dg4Block>();
  data_group->SetParent(hd_block_.get());
  hd_block_->AddDataGroup(std::move(data_group));
  return hd_block_->LastDataGroup();
}

void Mdf4File::ReadHeader(std::streambuf& buffer) {
  // A block is kept only once it has been read whole, so a failed read
  // leaves no half-filled block behind for the later steps.
  if (!id_block_) {
    auto id_block = std::make_unique<IdBlock>();
    // Seeks explicitly, because the stream may be at any position when this is called.
    SeekTo(buffer, 0);
    id_block->Read(buffer);
    id_block_ = std::move(id_block);
  }
  if (!hd_block_) {
    auto header = std::make_unique<Hd4Block>();
    // The header gets the identification block as its parent before it is read.
    header->SetParent(id_block_.get());
    SeekTo(buffer, kHeaderPosition);
    header->Read(buffer);
    hd_block_ = std::move(header);
  }
}

void Mdf4File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadMeasurementInfo(buffer);
  }
}

void Mdf4File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadMeasurementInfo(buffer);
    hd_block_->ReadEverythingButData(buffer);
  }
  CountArrayValues();
  // finalize_done_ stops a later call from finalizing again; without an identification block there
  // are no flags to check.
  if (finalize_done_ || !id_block_) {
    return;
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (!id_block_->IsFinalized(standard_flags, custom_flags)) {
    finalize_done_ = FinalizeFile(buffer);
  }
}

void Mdf4File::CountArrayValues() {
  if (!hd_block_) {
    return;
  }
  // Every value reader needs the number of values per sample; with it, a
  // channel whose array runs past the record is refused now.
  for (const auto& data_group : hd_block_->Dg4List()) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg4List()) {
      if (!group) {
        continue;
      }
      for (IChannel* channel : group->Channels()) {
        if (channel == nullptr) {
          continue;
        }
        const IChannelArray* array = channel->ChannelArray();
        // An array that reports 0 values counts as 1, so every channel gets at least one value: 0
        // becomes 1 and 6 stays 6.
        const uint64_t count =
            array != nullptr ? std::max<uint64_t>(array->NofArrayValues(), 1)
                             : 1;
        channel->ArrayValueCount(count);
      }
      try {
        // Runs after the counts are set, because the placement check uses them.
        group->CheckChannelPlacement();
      } catch (...) {
        // A group that failed the check keeps no unchecked value counts:
        // its arrays are refused by whoever would read them.
        for (IChannel* channel : group->Channels()) {
          if (channel != nullptr) {
            channel->ArrayValueCount(1);
          }
        }
        // The exception is thrown again, so the groups and data groups after this one get no
        // counts.
        throw;
      }
    }
  }
}

bool Mdf4File::FinalizeFile(std::streambuf& buffer) {
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  const bool finished = IsFinalized(standard_flags, custom_flags);
  // There is nothing to do when the file is finished, when no standard flag is set, or when there
  // is no header.
  if (finished || standard_flags == 0 || !hd_block_) {
    MDF_DEBUG()
        << "The files standard flags are OK. Cannot finalize the file. File: "
        << name_;
    return false;
  }

  bool result = true;
  // Each flag is handled on its own: an unsupported update marks failure, but the supported
  // updates after it still run.
  if ((standard_flags & kUpdateLastDlLength) != 0) {
    MDF_ERROR() << "Finalizing DL block is not supported. File: " << name_;
    result = false;
  }
  if ((standard_flags & kUpdateLastDtLength) != 0 &&
      !hd_block_->FinalizeDtBlocks(buffer)) {
    MDF_ERROR() << "Fail to finalize last DT block. File: " << name_;
    result = false;
  }
  if ((standard_flags & kUpdateLastRdLength) != 0) {
    MDF_ERROR() << "Finalizing RD block is not supported. File: " << name_;
    result = false;
  }
  const bool update_cg = (standard_flags & kUpdateCgCounts) != 0;
  const bool update_vlsd =
      (standard_flags & (kUpdateVlsdSizes | kUpdateVlsdOffsets)) != 0;
  if ((update_cg || update_vlsd) &&
      !hd_block_->FinalizeCgAndVlsdBlocks(buffer, update_cg, update_vlsd)) {
    MDF_ERROR()
        << "Failed to update number of samples and VLSD block sizes. File: "
        << name_;
    result = false;
  }
  // Unlike the other flags, this one returns at once, after the earlier updates have already been
  // written.
  if ((standard_flags & kUpdateSrCounts) != 0) {
    MDF_ERROR() << "Finalizing SR block is not supported. File: " << name_;
    return false;
  }
  return result;
}

}  // namespace mdf::detail

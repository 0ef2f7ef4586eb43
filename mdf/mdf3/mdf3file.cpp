#include "mdf3/mdf3file.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "mdf/mdflogstream.h"
#include "mdf3/dg3block.h"

namespace mdf::detail {

namespace {
constexpr int64_t kHeaderPosition = 64;
}  // namespace

Mdf3File::Mdf3File()
    : id_block_(std::make_unique<IdBlock>()),
      hd_block_(std::make_unique<Hd3Block>()) {
  id_block_->SetMdf3Defaults();
  hd_block_->SetParent(id_block_.get());
}

Mdf3File::Mdf3File(std::unique_ptr<IdBlock> id_block)
    : id_block_(std::move(id_block)) {}

Mdf3File::~Mdf3File() {
  // The tree below the header refers to the identification block as its
  // root, so it goes first.
  hd_block_.reset();
  id_block_.reset();
}

IdBlock& Mdf3File::IdBlockRef() const {
  if (!id_block_) {
    throw std::domain_error("ID block not initialized yet");
  }
  return *id_block_;
}

Hd3Block& Mdf3File::Hd3BlockRef() const {
  if (!hd_block_) {
    throw std::domain_error("HD3 block not initialized yet");
  }
  return *hd_block_;
}

const MdfBlock* Mdf3File::FindBlock(int64_t file_position) const {
  if (id_block_) {
    if (const MdfBlock* found = id_block_->FindBlock(file_position)) {
      return found;
    }
  }
  return hd_block_ ? hd_block_->FindBlock(file_position) : nullptr;
}

void Mdf3File::CollectAttachments(std::vector<IAttachment*>& /*dest*/) const {}

void Mdf3File::CollectDataGroups(std::vector<IDataGroup*>& dest) const {
  if (!hd_block_) {
    return;
  }
  for (const auto& data_group : hd_block_->Dg3List()) {
    dest.push_back(data_group.get());
  }
}

std::string Mdf3File::VersionText() const {
  return id_block_ ? id_block_->FormatIdentifier() : std::string();
}

void Mdf3File::SetMinorVersion(int minor) {
  if (id_block_) {
    id_block_->SetMinorVersion(minor);
  }
}

void Mdf3File::SetProgramId(const std::string& program_id) {
  if (id_block_) {
    id_block_->ProgramIdentifier(program_id);
  }
}

std::string Mdf3File::ProgramId() const {
  return id_block_ ? id_block_->ProgramIdentifier() : std::string();
}

IHeader* Mdf3File::Header() const { return hd_block_.get(); }

IDataGroup* Mdf3File::CreateDataGroup() {
  return hd_block_ ? hd_block_->CreateDataGroup() : nullptr;
}

void Mdf3File::ReadHeader(std::streambuf& buffer) {
  // A block is kept only once it has been read whole, so a failed read
  // leaves no half-filled block behind for the later steps.
  if (!id_block_ || id_block_->FilePosition() < 0) {
    auto id_block = std::make_unique<IdBlock>();
    SeekTo(buffer, 0);
    id_block->Read(buffer);
    hd_block_.reset();  // it took its byte order from the former block
    id_block_ = std::move(id_block);
  }
  if (!hd_block_ || hd_block_->FilePosition() <= 0) {
    auto header = std::make_unique<Hd3Block>();
    header->SetParent(id_block_.get());
    SeekTo(buffer, kHeaderPosition);
    header->Read(buffer);
    hd_block_ = std::move(header);
  }
}

void Mdf3File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadDataGroupList(buffer);
  }
}

void Mdf3File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadDataGroupList(buffer);
    hd_block_->ReadChannelLists(buffer);
  }
}

bool Mdf3File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  try {
    id_block_->Write(buffer);
    hd_block_->Write(buffer);
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to write MDF3 file. Error: " << err.what();
    return false;
  }
  return true;
}

void Mdf3File::SetFinalized(bool finalized, std::streambuf& buffer,
                            uint16_t standard_flags, uint16_t custom_flags) {
  if (id_block_) {
    id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
  }
}

bool Mdf3File::IsFinalized(uint16_t& standard_flags,
                           uint16_t& custom_flags) const {
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

IDataGroup* Mdf3File::FindParentDataGroup(const IChannel& channel) const {
  const int64_t position = channel.FilePosition();
  if (!hd_block_ || position <= 0) {
    return nullptr;
  }
  for (const auto& data_group : hd_block_->Dg3List()) {
    if (data_group && data_group->FindBlock(position) != nullptr) {
      return data_group.get();
    }
  }
  return nullptr;
}

}  // namespace mdf::detail

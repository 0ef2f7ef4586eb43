#include "mdf3/mdf3file.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "mdf/mdflogstream.h"
#include "mdf3/dg3block.h"

namespace mdf::detail {

namespace {

constexpr int64_t kHeaderPosition = 64;
constexpr char kHeaderMissing[] = "HD3 block not initialized yet";
constexpr char kWriteFailed[] = "Failed to write MDF3 file. Error: ";

// The identification block of a new MDF 3.30 file.
std::unique_ptr<IdBlock> NewMdf3IdBlock() {
  auto id_block = std::make_unique<IdBlock>();
  id_block->SetMdf3Defaults();
  return id_block;
}

}  // namespace

Mdf3File::Mdf3File()
    : BasicMdfFile(NewMdf3IdBlock(), std::make_unique<Hd3Block>(),
                   kHeaderMissing, kWriteFailed) {}

Mdf3File::Mdf3File(std::unique_ptr<IdBlock> id_block)
    : BasicMdfFile(std::move(id_block), nullptr, kHeaderMissing, kWriteFailed) {
}

Mdf3File::~Mdf3File() = default;

Hd3Block& Mdf3File::Hd3BlockRef() const { return HeaderRef(); }

void Mdf3File::CollectAttachments(std::vector<IAttachment*>& /*dest*/) const {}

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

}  // namespace mdf::detail

#include "mdf4/fh4block.h"

#include "mdf/mdfhelper.h"

namespace mdf::detail {
namespace {
constexpr size_t kNofLinks = 2;
// The time stamp and 3 reserved bytes.
constexpr uint64_t kReservedBytes = 3;
constexpr uint64_t kBlockLength =
    24 + 8 * kNofLinks + Mdf4Timestamp::kSize + kReservedBytes;
}  // namespace

Fh4Block::Fh4Block() {
  block_type_ = "##FH";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

void Fh4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next FH", link_text(0), "",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(1), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "FH Info", "", "", PropertyRowType::HeaderRow);
  timestamp_.ListProperties(dest);
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

size_t Fh4Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader4(buffer, {"##FH"});
  // The time stamp follows the last link, however many links are stored;
  // the reserved bytes after it are not needed.
  RequireLength(bytes + Mdf4Timestamp::kSize);
  timestamp_.SetParent(this);
  timestamp_.Read(buffer);
  ReadMetaDataLink(buffer, 1);
  return bytes + Mdf4Timestamp::kSize;
}

size_t Fh4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  block_type_ = "##FH";
  block_length_ = kBlockLength;
  link_list_.resize(kNofLinks, 0);

  size_t bytes = MdfBlock::Write(buffer);
  timestamp_.SetParent(this);
  bytes += timestamp_.Write(buffer);
  bytes += WriteZeros(buffer, kReservedBytes);
  UpdateBlockLength(buffer, bytes);
  // The comment goes behind the block; its link is set in place.
  WriteMetaDataLink(buffer, 1);
  return bytes;
}

}  // namespace mdf::detail

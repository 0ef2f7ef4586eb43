#include "mdf4/ch4block.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf4/md4block.h"

namespace mdf::detail {

namespace {

// Next node, first child, name and comment; then three per element.
constexpr uint64_t kFixedLinks = 4;
constexpr uint64_t kLinksPerElement = 3;
// Element count, hierarchy type and 3 reserved bytes.
constexpr uint64_t kDataBytes = 8;

uint64_t LinksFor(uint64_t nof_elements) {
  return kFixedLinks + kLinksPerElement * nof_elements;
}

// The blocks of the tree are owned as modifiable objects; the tree search
// only answers const views of them.
template <typename T>
T* ViewOf(const MdfBlock* block) {
  return const_cast<T*>(dynamic_cast<const T*>(block));
}

int64_t PositionOf(const IBlock* block) {
  return block != nullptr ? block->FilePosition() : 0;
}

}  // namespace

Ch4Block::Ch4Block() { block_type_ = "##CH"; }

Ch4Block::~Ch4Block() = default;

void Ch4Block::Description(const std::string& description) {
  SetMd4Comment(description);
}

std::string Ch4Block::Description() const { return DescriptionText(); }

void Ch4Block::AddChannelReference(const ChannelReference& reference) {
  reference_list_.push_back(reference);
}

IChannelHierarchy* Ch4Block::CreateChannelHierarchy() {
  auto child = std::make_unique<Ch4Block>();
  child->SetParent(this);
  child_list_.push_back(std::move(child));
  return child_list_.back().get();
}

std::vector<IChannelHierarchy*> Ch4Block::ChannelHierarchies() const {
  std::vector<IChannelHierarchy*> list;
  list.reserve(child_list_.size());
  for (const auto& child : child_list_) {
    list.push_back(child.get());
  }
  return list;
}

size_t Ch4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##CH"});
  RequireLength(header_bytes + kDataBytes);
  ReadNumber(buffer, nof_elements_);
  ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 3);

  // Every element names three blocks: a count the links do not hold is a
  // damaged block, refused before any list or listing is sized from it.
  if (nof_elements_ > 0 && LinksFor(nof_elements_) > link_count_) {
    const auto elements = nof_elements_;
    // The failed block keeps no count its links do not cover, so its
    // listing stays within the links.
    nof_elements_ = 0;
    throw std::ios_base::failure(
        "Invalid channel hierarchy. The block has fewer links than its " +
            std::to_string(elements) +
            " elements need, Position: " + std::to_string(file_position_),
        std::make_error_code(std::io_errc::stream));
  }

  name_ = ReadTx4Text(buffer, 2);
  ReadMetaDataLink(buffer, 3);
  if (child_list_.empty()) {
    ReadChain(buffer, Link(1), child_list_);
  }
  return static_cast<size_t>(header_bytes + kDataBytes);
}

void Ch4Block::ResolveReferences(const MdfBlock& finder) {
  ResolveWith(&finder);
}

void Ch4Block::ResolveReferences() { ResolveWith(FindHeaderBlock()); }

void Ch4Block::ResolveWith(const MdfBlock* finder) {
  reference_list_.clear();
  for (uint64_t element = 0; element < nof_elements_; ++element) {
    const uint64_t index = LinksFor(element);
    if (index >= link_list_.size()) {
      continue;
    }
    const auto target = [&](uint64_t offset) {
      return FindBlockQuietly(finder,
                              Link(static_cast<size_t>(index + offset)));
    };
    ChannelReference reference;
    reference.data_group = ViewOf<IDataGroup>(target(0));
    reference.channel_group = ViewOf<IChannelGroup>(target(1));
    reference.channel = ViewOf<IChannel>(target(2));
    reference_list_.push_back(reference);
  }
  for (const auto& child : child_list_) {
    if (child) {
      child->ResolveWith(finder);
    }
  }
}

void Ch4Block::UpdateReferenceLinks(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // Only the references written as elements have links; references
    // added after the write do not.
    const size_t count =
        std::min<size_t>(nof_elements_, reference_list_.size());
    for (size_t element = 0; element < count; ++element) {
      const auto& reference = reference_list_[element];
      const auto index = static_cast<size_t>(LinksFor(element));
      const IBlock* targets[3] = {reference.data_group, reference.channel_group,
                                  reference.channel};
      for (size_t member = 0; member < 3; ++member) {
        const int64_t position = PositionOf(targets[member]);
        if (position > 0 && index + member < link_list_.size() &&
            Link(index + member) != position) {
          UpdateLink(buffer, index + member, position);
        }
      }
    }
  }
  for (const auto& child : child_list_) {
    if (child) {
      child->UpdateReferenceLinks(buffer);
    }
  }
}

const MdfBlock* Ch4Block::FindBlock(int64_t file_position) const {
  for (const auto& child : child_list_) {
    if (!child) {
      continue;
    }
    if (const auto* found = child->FindBlock(file_position); found != nullptr) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

size_t Ch4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // The node's own links and data stay as they are; children added since
    // it was written are appended and linked. Every child already in the
    // file is visited too, so that a node added anywhere below is written:
    // such a child writes nothing of its own and its links only change
    // where a new block joins.
    WriteBlockChain(*this, buffer, child_list_, 1, 2);
    return static_cast<size_t>(block_length_);
  }
  if (reference_list_.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error(
        "Invalid number of bytes written. Too many channel references");
  }
  nof_elements_ = static_cast<uint32_t>(reference_list_.size());
  block_type_ = "##CH";
  const uint64_t nof_links = LinksFor(nof_elements_);
  block_length_ = 24 + 8 * nof_links + kDataBytes;
  link_list_.resize(static_cast<size_t>(nof_links), 0);

  for (size_t element = 0; element < reference_list_.size(); ++element) {
    const auto& reference = reference_list_[element];
    const auto index = static_cast<size_t>(LinksFor(element));
    UpdateLink(buffer, index, PositionOf(reference.data_group));
    UpdateLink(buffer, index + 1, PositionOf(reference.channel_group));
    UpdateLink(buffer, index + 2, PositionOf(reference.channel));
  }

  // The name, the comment and the whole subtree come first, so the links
  // are known when the block itself is written.
  WriteTx4Link(buffer, 2, name_);
  WriteMetaDataLink(buffer, 3);
  WriteBlockChain(*this, buffer, child_list_, 1, 2);

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_elements_);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteZeros(buffer, 3);
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

void Ch4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](uint64_t index) {
    const int64_t link =
        index < link_list_.size() ? link_list_[static_cast<size_t>(index)] : 0;
    return ToHexString(static_cast<uint64_t>(link));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next CH", link_text(0), "",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CH", link_text(1), "",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Name TX", link_text(2), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(3), Comment(),
                    PropertyRowType::LinkRow);
  for (uint64_t element = 0; element < nof_elements_; ++element) {
    const uint64_t index = LinksFor(element);
    AppendPropertyRow(dest, "Reference DG", link_text(index), "",
                      PropertyRowType::LinkRow);
    AppendPropertyRow(dest, "Reference CG", link_text(index + 1), "",
                      PropertyRowType::LinkRow);
    AppendPropertyRow(dest, "Reference CN", link_text(index + 2), "",
                      PropertyRowType::LinkRow);
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Nof Elements", std::to_string(nof_elements_));
  AppendPropertyRow(dest, "Type", std::to_string(type_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

}  // namespace mdf::detail

/*
 * Reads, lists, writes and relinks an EV block, whose links hold the next event, the parent, the
 * range begin, the name, the comment, the scopes, the attachments and, last, an optional group
 * name. Read takes the raw links and checks that the counts stay within them. ResolveReferences
 * later turns the parent, range, scope and attachment links into pointers through a block search.
 * Write derives the counts and links from those pointers, using the positions the targets hold at
 * that moment. A target written after the event is patched in place by UpdateReferenceLinks, which
 * needs the event itself to have a position first.
 */
#include "mdf4/ev4block.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "mdf/iattachment.h"
#include "mdf4/at4block.h"
#include "mdf4/md4block.h"

namespace mdf::detail {

namespace {

// Type, sync type, range type, cause, flags, 3 reserved bytes, scope and
// attachment counts, creator index, sync base value and sync factor.
constexpr uint64_t kDataBytes = 32;
// Link 0 is the next event. Scope links start at index 5, the attachment links follow the scopes,
// and a group name link comes last.
constexpr size_t kFixedLinks = 5;
constexpr size_t kParentLink = 1;
constexpr size_t kRangeLink = 2;
constexpr size_t kNameLink = 3;
constexpr size_t kCommentLink = 4;

// Shows the raw link value as hex, which is 0 for no link.
std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

/// The block at `link` in the finder's tree; null for none or on failure.
const MdfBlock* Find(const MdfBlock& finder, int64_t link) {
  if (link <= 0) {
    return nullptr;
  }
  // A failing search becomes null, so a broken link yields a null entry and does not stop
  // resolution.
  try {
    return finder.FindBlock(link);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string EventTypeText(uint8_t type) {
  switch (type) {
    case EvType::Recording:
      return "Recording";
    case EvType::RecordingInterrupt:
      return "Recording Interrupt";
    case EvType::AcquisitionInterrupt:
      return "Acquisition Interrupt";
    case EvType::StartRecording:
      return "Start Recording";
    case EvType::StopRecording:
      return "Stop Recording";
    case EvType::Trigger:
      return "Trigger";
    case EvType::Marker:
      return "Marker";
    default:
      return "Unknown";
  }
}

std::string EventSyncTypeText(uint8_t type) {
  switch (type) {
    // Code 0 gives an empty text, unlike the other unknown codes, which give "Unknown".
    case 0:
      return {};
    case EvSyncType::Time:
      return "Time Calculated";
    case EvSyncType::Angle:
      return "Angle Calculated";
    case EvSyncType::Distance:
      return "Distance Calculated";
    case EvSyncType::Index:
      return "Index Calculated";
    default:
      return "Unknown";
  }
}

std::string EventRangeTypeText(uint8_t type) {
  switch (type) {
    case EvRangeType::Point:
      return "Point";
    case EvRangeType::Begin:
      return "Begin";
    case EvRangeType::End:
      return "End";
    default:
      return "Unknown";
  }
}

std::string EventCauseText(uint8_t cause) {
  switch (cause) {
    case EvCause::Other:
      return "Other";
    case EvCause::Error:
      return "Error";
    case EvCause::Tool:
      return "Tool";
    case EvCause::Script:
      return "Script";
    case EvCause::User:
      return "User";
    default:
      return "Unknown";
  }
}

Ev4Block::Ev4Block() { block_type_ = "##EV"; }

// Nulls passed in are dropped here, though ResolveReferences can still put nulls into the list.
void Ev4Block::AddScope(const IBlock* scope) {
  if (scope != nullptr) {
    scope_list_.push_back(scope);
  }
}

void Ev4Block::AddAttachment(const IAttachment* attachment) {
  if (attachment != nullptr) {
    attachment_list_.push_back(attachment);
  }
}

void Ev4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next EV", LinkText(Link(0)), "Link to next event",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Parent EV", LinkText(Link(kParentLink)),
                    "Reference to parent event", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Range EV", LinkText(Link(kRangeLink)),
                    "Reference to range begin event", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Name TX", LinkText(Link(kNameLink)), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", LinkText(Link(kCommentLink)), Comment(),
                    PropertyRowType::LinkRow);
  // Read refuses counts that the links do not cover, so these rows never
  // outnumber the links of a block read from a file.
  for (uint64_t index = 0; index < nof_scopes_; ++index) {
    // These rows use the same offsets as Write: scope links from index 5, then attachment links.
    AppendPropertyRow(dest, "Scope CG/CN", LinkText(Link(kFixedLinks + index)),
                      "Reference to scope ", PropertyRowType::LinkRow);
  }
  for (uint64_t index = 0; index < nof_attachments_; ++index) {
    AppendPropertyRow(dest, "Attachment AT",
                      LinkText(Link(kFixedLinks + nof_scopes_ + index)),
                      "Reference to attachments ", PropertyRowType::LinkRow);
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Name", name_);
  AppendPropertyRow(dest, "Event Type", EventTypeText(type_));
  AppendPropertyRow(dest, "Sync Type", EventSyncTypeText(sync_type_));
  AppendPropertyRow(dest, "Range Type", EventRangeTypeText(range_type_));
  AppendPropertyRow(dest, "Cause", EventCauseText(cause_));
  // Only the post-processing bit is shown; other flag bits do not appear in the listing.
  AppendPropertyRow(dest, "Flags",
                    (flags_ & EvFlag::PostProcessing) != 0 ? "Post" : "");
  AppendPropertyRow(dest, "Nof Scopes", std::to_string(nof_scopes_));
  AppendPropertyRow(dest, "Nof Attachments", std::to_string(nof_attachments_));
  AppendPropertyRow(dest, "Creator Index", std::to_string(creator_index_));
  AppendPropertyRow(dest, "Sync Base Value", std::to_string(sync_value_));
  // A stream is used so the factor prints in the default stream format rather than in the fixed
  // decimals of to_string.
  std::ostringstream factor;
  factor << sync_factor_;
  AppendPropertyRow(dest, "Sync Factor", factor.str());
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

size_t Ev4Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader4(buffer, {"##EV"});
  RequireLength(bytes + kDataBytes);
  ReadNumber(buffer, type_);
  ReadNumber(buffer, sync_type_);
  ReadNumber(buffer, range_type_);
  ReadNumber(buffer, cause_);
  ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  // The three reserved bytes are read only to move past them.
  ReadBytes(buffer, reserved, 3);
  ReadNumber(buffer, nof_scopes_);
  ReadNumber(buffer, nof_attachments_);
  ReadNumber(buffer, creator_index_);
  ReadNumber(buffer, sync_value_);
  ReadNumber(buffer, sync_factor_);

  // The counts select links: they must be links the block holds.
  const uint64_t used = kFixedLinks + uint64_t{nof_scopes_} + nof_attachments_;
  if (used > LinkCount()) {
    // The counts are copied for the message before they are reset.
    const uint32_t scopes = nof_scopes_;
    const uint16_t attachments = nof_attachments_;
    // The failed block keeps no count that its links do not cover, so its
    // listing stays within the links.
    nof_scopes_ = 0;
    nof_attachments_ = 0;
    throw std::ios_base::failure(
        "Event block holds fewer links than its scopes and attachments. "
        "Position: " +
            std::to_string(file_position_) +
            ", Links: " + std::to_string(LinkCount()) +
            ", Scopes: " + std::to_string(scopes) +
            ", Attachments: " + std::to_string(attachments),
        std::make_error_code(std::io_errc::stream));
  }
  // A parent or range begin that is the event itself would make every walk
  // up the events run in a circle.
  const auto is_self = [this](int64_t link) {
    return link > 0 && link == file_position_;
  };
  if (is_self(Link(kParentLink)) || is_self(Link(kRangeLink))) {
    throw std::ios_base::failure(
        "An event cannot refer to itself as parent or range. Position: " +
            std::to_string(file_position_),
        std::make_error_code(std::io_errc::stream));
  }

  name_ = ReadTx4Text(buffer, kNameLink);
  // Only a link beyond those the counts use can hold the group name.
  group_name_ = used < LinkCount()
                    ? ReadTx4Text(buffer, static_cast<size_t>(used))
                    : std::string();
  ReadMetaDataLink(buffer, kCommentLink);
  return bytes + kDataBytes;
}

void Ev4Block::ResolveReferences(const MdfBlock& finder) {
  const auto event_of = [&finder](int64_t link) -> const IEvent* {
    // The cast yields null for a block that is not an event.
    return dynamic_cast<const Ev4Block*>(Find(finder, link));
  };
  parent_event_ = event_of(Link(kParentLink));
  range_event_ = event_of(Link(kRangeLink));

  // Entries that resolve to null are still added, so each list position matches its link's order.
  scope_list_.clear();
  for (uint64_t index = 0; index < nof_scopes_; ++index) {
    const uint64_t link = kFixedLinks + index;
    // Links the block does not hold are skipped, so a list can come out shorter than its count.
    if (link < link_list_.size()) {
      scope_list_.push_back(dynamic_cast<const IBlock*>(
          Find(finder, link_list_[static_cast<size_t>(link)])));
    }
  }
  attachment_list_.clear();
  for (uint64_t index = 0; index < nof_attachments_; ++index) {
    const uint64_t link = kFixedLinks + uint64_t{nof_scopes_} + index;
    if (link < link_list_.size()) {
      attachment_list_.push_back(dynamic_cast<const At4Block*>(
          Find(finder, link_list_[static_cast<size_t>(link)])));
    }
  }
}

void Ev4Block::ResolveReferences() {
  // Without a header above the block, the lists stay as they are.
  if (const MdfBlock* header = FindHeaderBlock(); header != nullptr) {
    ResolveReferences(*header);
  }
}

void Ev4Block::UpdateReferenceLinks(std::streambuf& buffer) {
  // An event not yet in the file has no links to patch.
  if (file_position_ <= 0) {
    return;
  }
  const auto update = [&](uint64_t index, const IBlock* target) {
    // A link changes only when its target has a position, the index is a link of the block, and
    // the stored value differs. References added after the write have no link and are skipped.
    const int64_t position = target != nullptr ? target->FilePosition() : 0;
    if (position > 0 && index < link_list_.size() &&
        Link(static_cast<size_t>(index)) != position) {
      UpdateLink(buffer, static_cast<size_t>(index), position);
    }
  };
  update(kParentLink, parent_event_);
  update(kRangeLink, range_event_);
  // Only the references written with the block have links; those added
  // after the write do not.
  for (uint64_t index = 0; index < nof_scopes_ && index < scope_list_.size();
       ++index) {
    update(kFixedLinks + index, scope_list_[static_cast<size_t>(index)]);
  }
  for (uint64_t index = 0;
       index < nof_attachments_ && index < attachment_list_.size(); ++index) {
    update(kFixedLinks + uint64_t{nof_scopes_} + index,
           attachment_list_[static_cast<size_t>(index)]);
  }
}

size_t Ev4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  // The counts are 32-bit and 16-bit fields. Oversized lists are refused before any state changes.
  if (scope_list_.size() > std::numeric_limits<uint32_t>::max() ||
      attachment_list_.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::length_error(
        "An event refers to at most 4294967295 scopes and 65535 attachments");
  }
  nof_scopes_ = static_cast<uint32_t>(scope_list_.size());
  nof_attachments_ = static_cast<uint16_t>(attachment_list_.size());
  block_type_ = "##EV";
  const bool has_group = !group_name_.empty();
  if (has_group) {
    flags_ |= EvFlag::GroupName;
  }
  // For example, 2 scopes, 1 attachment and a group name give 5 + 2 + 1 + 1 = 9 links, so the
  // block is 24 + 72 + 32 = 128 bytes.
  const size_t nof_links = kFixedLinks + scope_list_.size() +
                           attachment_list_.size() + (has_group ? 1 : 0);
  block_length_ = 24 + 8 * nof_links + kDataBytes;
  // Resizing keeps existing values, which leaves link 0, the next event, as it was.
  link_list_.resize(nof_links, 0);

  const auto position_of = [](const IBlock* block) -> int64_t {
    return block != nullptr ? block->FilePosition() : 0;
  };
  // Targets not yet written give 0 here; UpdateReferenceLinks fills them in later.
  link_list_[kParentLink] = position_of(parent_event_);
  link_list_[kRangeLink] = position_of(range_event_);
  for (size_t index = 0; index < scope_list_.size(); ++index) {
    link_list_[kFixedLinks + index] = position_of(scope_list_[index]);
  }
  for (size_t index = 0; index < attachment_list_.size(); ++index) {
    link_list_[kFixedLinks + scope_list_.size() + index] =
        position_of(attachment_list_[index]);
  }

  // The texts and the comment go out ahead of the block, so their links hold positions when the
  // block header is written.
  WriteTx4Link(buffer, kNameLink, name_);
  if (has_group) {
    // The group name takes the last link, the index Read looks for behind the counted links.
    WriteTx4Link(buffer, nof_links - 1, group_name_);
  }
  WriteMetaDataLink(buffer, kCommentLink);

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, range_type_);
  bytes += WriteNumber(buffer, cause_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 3);
  bytes += WriteNumber(buffer, nof_scopes_);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteNumber(buffer, sync_value_);
  bytes += WriteNumber(buffer, sync_factor_);
  // The length field is patched with the byte count actually written.
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

}  // namespace mdf::detail

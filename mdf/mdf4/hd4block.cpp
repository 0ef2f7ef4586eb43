#include "mdf4/hd4block.h"

#include <charconv>
#include <exception>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "datalistblock.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdfhelper.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/ch4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/ev4block.h"
#include "mdf4/fh4block.h"
#include "mdf4/linkindex.h"
#include "mdf4/md4block.h"
#include "mdf4/sr4block.h"

namespace mdf::detail {

namespace {

/// Adds the position of `block` and of every block it links to, and does
/// the same for the blocks it owns in its data list and, for a channel, in
/// its compositions.
void AddBlockPositions(const MdfBlock& block, std::vector<int64_t>& dest) {
  dest.push_back(block.FilePosition());
  for (const int64_t link : block.Links()) {
    if (link > 0) {
      dest.push_back(link);
    }
  }
  if (const auto* list = dynamic_cast<const DataListBlock*>(&block);
      list != nullptr) {
    for (const auto& child : list->Blocks()) {
      if (child) {
        AddBlockPositions(*child, dest);
      }
    }
  }
  if (const auto* channel = dynamic_cast<const Cn4Block*>(&block);
      channel != nullptr) {
    for (const auto& part : channel->Compositions()) {
      if (part) {
        AddBlockPositions(*part, dest);
      }
    }
  }
}

constexpr size_t kNofLinks = 6;
constexpr size_t kDgLink = 0;
constexpr size_t kFhLink = 1;
constexpr size_t kChLink = 2;
constexpr size_t kAtLink = 3;
constexpr size_t kEvLink = 4;
constexpr size_t kCommentLink = 5;
// Time stamp, time class, flags, one reserved byte, angle and distance.
constexpr uint64_t kDataBytes = Mdf4Timestamp::kSize + 3 + 8 + 8;

constexpr uint8_t kAngleValid = 0x01;
constexpr uint8_t kDistanceValid = 0x02;

constexpr char kRootName[] = "HDcomment";
constexpr char kPropertiesTag[] = "common_properties";

// True when the text starts (after white space) with markup.
bool LooksLikeXml(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && text[first] == '<';
}

// A decimal number at the start of the text (after white space), read up to
// the first character that is not part of it; a number beyond the 64-bit
// range saturates; no number gives 0.
int64_t LeadingInteger(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  while (first != last &&
         (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r' ||
          *first == '\v' || *first == '\f')) {
    ++first;
  }
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  if (first == last || *first < '0' || *first > '9') {
    return 0;
  }
  // The digits are read as a negative number, which holds the whole range.
  std::string digits = "-";
  while (first != last && *first >= '0' && *first <= '9') {
    digits += *first++;
  }
  int64_t value = 0;
  const auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min()
                    : std::numeric_limits<int64_t>::max();
  }
  if (negative) {
    return value;
  }
  return value == std::numeric_limits<int64_t>::min()
             ? std::numeric_limits<int64_t>::max()
             : -value;
}

template <typename List>
const MdfBlock* FindIn(const List& list, int64_t file_position) {
  for (const auto& block : list) {
    if (!block) {
      continue;
    }
    if (const MdfBlock* found = block->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return nullptr;
}

// Resolves the references of every array of a composition, nested arrays
// and the arrays of composed channels included. The tree was read without
// cycles, so the walk ends.
void ResolveArraysBelow(
    const std::vector<std::unique_ptr<MdfBlock>>& compositions,
    const LinkIndex& index) {
  for (const auto& block : compositions) {
    if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) {
      try {
        array->ResolveReferences(index);
      } catch (const std::exception&) {
        // An array whose references do not resolve keeps what it has; the
        // other arrays are still resolved.
      }
      ResolveArraysBelow(array->Compositions(), index);
    } else if (auto* channel = dynamic_cast<Cn4Block*>(block.get());
               channel != nullptr) {
      ResolveArraysBelow(channel->Compositions(), index);
    }
  }
}

/// Points `slot` at `value` for as long as the object lives.
class IndexInUse {
 public:
  IndexInUse(const LinkIndex*& slot, const LinkIndex& value) : slot_(slot) {
    slot_ = &value;
  }
  ~IndexInUse() { slot_ = nullptr; }
  IndexInUse(const IndexInUse&) = delete;
  IndexInUse& operator=(const IndexInUse&) = delete;

 private:
  const LinkIndex*& slot_;
};

}  // namespace

Hd4Block::Hd4Block() {
  block_type_ = "##HD";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

// The lists go in reverse declaration order: events, attachments,
// hierarchies, file histories, then the data groups the others refer to.
Hd4Block::~Hd4Block() = default;

// ---- Block operations -------------------------------------------------------

size_t Hd4Block::Read(std::streambuf& buffer) {
  const size_t header_bytes = ReadHeader4(buffer, {"##HD"});
  // The file histories and the comment are read in the same guarded session
  // as the header, so none of them can lead back into the header.
  const auto scope = GuardScope();
  RequireLength(header_bytes + kDataBytes);
  timestamp_.SetParent(this);
  timestamp_.Read(buffer);
  ReadNumber(buffer, time_class_);
  ReadNumber(buffer, flags_);
  uint8_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, start_angle_);
  ReadNumber(buffer, start_distance_);

  if (fh_list_.empty()) {
    ReadChain(buffer, Link(kFhLink), fh_list_);
  }
  ReadMetaDataLink(buffer, kCommentLink);
  return header_bytes + kDataBytes;
}

size_t Hd4Block::Write(std::streambuf& buffer) {
  // The first write appends the block; later ones rewrite its fields in
  // place and leave its links and length alone.
  const bool first_write = file_position_ < 1;
  size_t bytes = 0;
  if (first_write) {
    block_type_ = "##HD";
    link_list_.resize(kNofLinks, 0);
    bytes = MdfBlock::Write(buffer);
  } else {
    SkipHeaderAndLinks(buffer);
  }
  timestamp_.SetParent(this);
  bytes += timestamp_.Write(buffer);
  bytes += WriteNumber(buffer, time_class_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 1);
  bytes += WriteNumber(buffer, start_angle_);
  bytes += WriteNumber(buffer, start_distance_);
  if (first_write) {
    UpdateBlockLength(buffer, bytes);
  }

  // Each chain is written to the end, even when one of its blocks could not
  // be written (that block is linked past), so that everything that can be
  // in the file is; the failure is reported once the file is consistent.
  bool all_written = true;
  all_written &= WriteBlockChain(*this, buffer, fh_list_, kFhLink, 0);
  WriteMetaDataLink(buffer, kCommentLink);
  all_written &= WriteBlockChain(*this, buffer, at_list_, kAtLink, 0);
  // Hierarchies already in the file are visited as well: each writes and
  // links the nodes added below it since.
  all_written &= WriteBlockChain(*this, buffer, ch_list_, kChLink, 2);
  all_written &= WriteBlockChain(*this, buffer, ev_list_, kEvLink, 0);
  all_written &= WriteBlockChain(*this, buffer, dg_list_, kDgLink, 1);

  // Hierarchies and events are written before the data groups they may
  // refer to: their links to those blocks are set now that they have
  // positions.
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) {
      hierarchy->UpdateReferenceLinks(buffer);
    }
  }
  for (const auto& event : ev_list_) {
    if (event) {
      event->UpdateReferenceLinks(buffer);
    }
  }
  if (!all_written) {
    throw std::runtime_error("Failed to write every block of the file");
  }
  return static_cast<size_t>(block_length_);
}

const At4Block* Hd4Block::FindAttachment(int64_t file_position) const {
  if (at_index_size_ != at_list_.size() || at_index_.empty()) {
    at_index_.clear();
    for (const auto& attachment : at_list_) {
      if (attachment && attachment->FilePosition() > 0) {
        at_index_.emplace(attachment->FilePosition(), attachment.get());
      }
    }
    at_index_size_ = at_list_.size();
  }
  const auto found = at_index_.find(file_position);
  return found != at_index_.end() ? found->second : nullptr;
}

const MdfBlock* Hd4Block::FindBlock(int64_t file_position) const {
  if (file_position < 1) {
    return nullptr;
  }
  if (const MdfBlock* found = FindIn(dg_list_, file_position)) {
    return found;
  }
  if (const MdfBlock* found = FindIn(fh_list_, file_position)) {
    return found;
  }
  if (const MdfBlock* found = FindIn(ch_list_, file_position)) {
    return found;
  }
  if (const MdfBlock* found = FindIn(at_list_, file_position)) {
    return found;
  }
  if (const MdfBlock* found = FindIn(ev_list_, file_position)) {
    return found;
  }
  return MdfBlock::FindBlock(file_position);
}

void Hd4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "First DG", link_text(kDgLink),
                    "Link to first data group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First FH", link_text(kFhLink),
                    "Link to first file history", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CH", link_text(kChLink),
                    "Link to first channel hierarchy",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First AT", link_text(kAtLink),
                    "Link to first attachment", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First EV", link_text(kEvLink), "Link to first event",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(kCommentLink), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  timestamp_.ListProperties(dest);
  switch (time_class_) {
    case 0:
      AppendPropertyRow(dest, "Time Source", "PC Time");
      break;
    case 10:
      AppendPropertyRow(dest, "Time Source", "External");
      break;
    case 16:
      AppendPropertyRow(dest, "Time Source", "NTP/PTP");
      break;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string flags = "0x";
  flags += kHex[(flags_ >> 4) & 0x0F];
  flags += kHex[flags_ & 0x0F];
  AppendPropertyRow(dest, "Flags", flags);
  AppendPropertyRow(dest, "Start Angle [rad]", DoubleToText(start_angle_));
  AppendPropertyRow(dest, "Start Distance [m]", DoubleToText(start_distance_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

// ---- Read steps -------------------------------------------------------------

void Hd4Block::ReadMeasurementInfo(std::streambuf& buffer) {
  // The lists are read once, so a step that failed part way would answer
  // the next call with the part it read; it fails again instead.
  if (info_broken_) {
    throw std::runtime_error(
        "The data groups and attachments could not be read whole before");
  }
  info_broken_ = true;  // until the step has run to its end
  const auto scope = GuardScope();
  if (dg_list_.empty()) {
    ReadChain(buffer, Link(kDgLink), dg_list_);
  }
  for (const auto& data_group : dg_list_) {
    if (data_group) {
      data_group->ReadCgList(buffer);
    }
  }
  if (at_list_.empty()) {
    ReadChain(buffer, Link(kAtLink), at_list_);
  }
  info_broken_ = false;
}

void Hd4Block::ReadEverythingButData(std::streambuf& buffer) {
  if (tree_broken_) {
    throw std::runtime_error(
        "The channels, hierarchies and events could not be read whole before");
  }
  tree_broken_ = true;  // until the step has run to its end
  const auto scope = GuardScope();
  // One index serves every link of the step. It holds the data groups, every
  // channel group and the channels read before this step; each group's
  // channels join it once they are read.
  LinkIndex index;
  index.AddList(dg_list_);
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg4List()) {
      if (group) {
        index.Add(group.get());
        index.AddGroupChannels(*group);
      }
    }
  }
  // Arrays read on the way resolve what the index holds so far; they are
  // resolved again below, against the whole tree.
  const IndexInUse in_use(reading_index_, index);
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg4List()) {
      if (!group) {
        continue;
      }
      group->ReadCnList(buffer);
      group->ReadSrList(buffer);
      index.AddGroupChannels(*group);
      // Only the channels read so far can be found: a data link into a later
      // group stays unresolved.
      for (IChannel* view : group->Channels()) {
        auto* channel = dynamic_cast<Cn4Block*>(view);
        if (channel == nullptr || channel->DataLink() <= 0) {
          continue;
        }
        const MdfBlock* target = index.FindBlock(channel->DataLink());
        if (target == nullptr) {
          continue;
        }
        const std::string type = target->BlockType();
        if (type == "CG" && channel->Type() == ChannelType::VariableLength) {
          const auto* vlsd_group = dynamic_cast<const Cg4Block*>(target);
          channel->VlsdRecordId(vlsd_group != nullptr ? vlsd_group->RecordId()
                                                      : 0);
        } else if (type == "CN") {
          if (const auto* referenced = dynamic_cast<const Cn4Block*>(target);
              referenced != nullptr) {
            channel->ReferencedChannel(referenced);
          }
        }
      }
    }
  }
  if (ch_list_.empty()) {
    ReadChain(buffer, Link(kChLink), ch_list_);
  }
  if (ev_list_.empty()) {
    ReadChain(buffer, Link(kEvLink), ev_list_);
  }
  // With the events and attachments the index answers every reference of
  // the hierarchies, the events and the channel arrays.
  index.AddList(ev_list_);
  index.AddList(at_list_);
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) {
      hierarchy->ResolveReferences(index);
    }
  }
  for (const auto& event : ev_list_) {
    if (event) {
      event->ResolveReferences(index);
    }
  }
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg4List()) {
      if (!group) {
        continue;
      }
      for (const auto& channel : group->Cn4List()) {
        if (channel) {
          ResolveArraysBelow(channel->Compositions(), index);
        }
      }
    }
  }
  tree_broken_ = false;
}

bool Hd4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  // The writer stopped while it filled the data block that lies last in
  // the file: the last data block of the data group whose data end last.
  Dg4Block* writing = nullptr;
  int64_t position = 0;
  for (const auto& data_group : dg_list_) {
    const MdfBlock* last = data_group ? data_group->LastDataBlock() : nullptr;
    if (last != nullptr && last->FilePosition() > position) {
      writing = data_group.get();
      position = last->FilePosition();
    }
  }
  if (writing == nullptr) {
    return true;
  }
  // A block behind it ends its data (or makes them unreachable).
  std::vector<int64_t> positions;
  AddBlockPositions(*this, positions);
  for (const auto& history : fh_list_) {
    if (history) {
      AddBlockPositions(*history, positions);
    }
  }
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) {
      AddBlockPositions(*hierarchy, positions);
    }
  }
  for (const auto& attachment : at_list_) {
    if (attachment) {
      AddBlockPositions(*attachment, positions);
    }
  }
  for (const auto& event : ev_list_) {
    if (event) {
      AddBlockPositions(*event, positions);
    }
  }
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    AddBlockPositions(*data_group, positions);
    for (const auto& group : data_group->Cg4List()) {
      if (!group) {
        continue;
      }
      AddBlockPositions(*group, positions);
      for (const auto& channel : group->Cn4List()) {
        if (channel) {
          AddBlockPositions(*channel, positions);
        }
      }
      for (const auto& reduction : group->SrList()) {
        if (reduction) {
          AddBlockPositions(*reduction, positions);
        }
      }
    }
  }
  int64_t next_block = 0;
  for (const int64_t at : positions) {
    if (at > position && (next_block == 0 || at < next_block)) {
      next_block = at;
    }
  }
  return writing->FinalizeDtBlocks(buffer, next_block);
}

bool Hd4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg,
                                       bool update_vlsd) {
  for (const auto& data_group : dg_list_) {
    if (data_group &&
        !data_group->FinalizeCgAndVlsdBlocks(buffer, update_cg, update_vlsd)) {
      return false;
    }
  }
  return true;
}

// ---- Lists ------------------------------------------------------------------

void Hd4Block::AddDataGroup(std::unique_ptr<Dg4Block> data_group) {
  if (data_group) {
    data_group->SetParent(this);
    dg_list_.push_back(std::move(data_group));
  }
}

void Hd4Block::AddAttachment(std::unique_ptr<At4Block> attachment) {
  if (attachment) {
    attachment->SetParent(this);
    at_list_.push_back(std::move(attachment));
  }
}

void Hd4Block::AddFileHistory(std::unique_ptr<Fh4Block> file_history) {
  if (file_history) {
    file_history->SetParent(this);
    fh_list_.push_back(std::move(file_history));
  }
}

IAttachment* Hd4Block::CreateAttachment() {
  AddAttachment(std::make_unique<At4Block>());
  return at_list_.back().get();
}

std::vector<IAttachment*> Hd4Block::Attachments() const {
  return ViewsOf<IAttachment>(at_list_);
}

IFileHistory* Hd4Block::CreateFileHistory() {
  AddFileHistory(std::make_unique<Fh4Block>());
  return fh_list_.back().get();
}

std::vector<IFileHistory*> Hd4Block::FileHistories() const {
  return ViewsOf<IFileHistory>(fh_list_);
}

IEvent* Hd4Block::CreateEvent() {
  auto event = std::make_unique<Ev4Block>();
  event->SetParent(this);
  ev_list_.push_back(std::move(event));
  return ev_list_.back().get();
}

std::vector<IEvent*> Hd4Block::Events() const {
  return ViewsOf<IEvent>(ev_list_);
}

IChannelHierarchy* Hd4Block::CreateChannelHierarchy() {
  auto hierarchy = std::make_unique<Ch4Block>();
  hierarchy->SetParent(this);
  ch_list_.push_back(std::move(hierarchy));
  return ch_list_.back().get();
}

std::vector<IChannelHierarchy*> Hd4Block::ChannelHierarchies() const {
  return ViewsOf<IChannelHierarchy>(ch_list_);
}

IDataGroup* Hd4Block::CreateDataGroup() {
  AddDataGroup(std::make_unique<Dg4Block>());
  return dg_list_.back().get();
}

std::vector<IDataGroup*> Hd4Block::DataGroups() const {
  return ViewsOf<IDataGroup>(dg_list_);
}

IDataGroup* Hd4Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

// ---- Header interface -------------------------------------------------------

void Hd4Block::Author(const std::string& author) {
  SetCommonProperty("author", author, "string");
}
std::string Hd4Block::Author() const { return CommonProperty("author"); }

void Hd4Block::Department(const std::string& department) {
  SetCommonProperty("department", department, "string");
}
std::string Hd4Block::Department() const {
  return CommonProperty("department");
}

void Hd4Block::Project(const std::string& project) {
  SetCommonProperty("project", project, "string");
}
std::string Hd4Block::Project() const { return CommonProperty("project"); }

void Hd4Block::Subject(const std::string& subject) {
  SetCommonProperty("subject", subject, "string");
}
std::string Hd4Block::Subject() const { return CommonProperty("subject"); }

void Hd4Block::MeasurementUuid(const std::string& uuid) {
  SetCommonProperty("Measurement.UUID", uuid, "string");
}
std::string Hd4Block::MeasurementUuid() const {
  return CommonProperty("Measurement.UUID");
}

void Hd4Block::RecorderUuid(const std::string& uuid) {
  SetCommonProperty("Recorder.UUID", uuid, "string");
}
std::string Hd4Block::RecorderUuid() const {
  return CommonProperty("Recorder.UUID");
}

void Hd4Block::RecorderFileIndex(int64_t index) {
  SetCommonProperty("Recorder.FileIndex", std::to_string(index), "integer");
}
int64_t Hd4Block::RecorderFileIndex() const {
  return LeadingInteger(CommonProperty("Recorder.FileIndex"));
}

void Hd4Block::Description(const std::string& description) {
  auto xml = CommentDocument();
  xml->RootNode()->AddUniqueNode("TX")->SetValue(description);
  StoreCommentDocument(*xml);
}

std::string Hd4Block::Description() const { return Comment(); }

void Hd4Block::SetStartTime(uint64_t ns_since_1970) {
  timestamp_.SetTime(ns_since_1970);
}

void Hd4Block::SetStartTime(const ITimestamp& timestamp) {
  timestamp_.SetTime(timestamp);
}

uint64_t Hd4Block::StartTime() const { return timestamp_.TimeNs(); }

const IMdfTimestamp* Hd4Block::StartTimestamp() const { return &timestamp_; }

void Hd4Block::StartAngle(double angle_rad) {
  start_angle_ = angle_rad;
  flags_ |= kAngleValid;
}

std::optional<double> Hd4Block::StartAngle() const {
  if ((flags_ & kAngleValid) == 0) {
    return std::nullopt;
  }
  return start_angle_;
}

void Hd4Block::StartDistance(double distance_m) {
  start_distance_ = distance_m;
  flags_ |= kDistanceValid;
}

std::optional<double> Hd4Block::StartDistance() const {
  if ((flags_ & kDistanceValid) == 0) {
    return std::nullopt;
  }
  return start_distance_;
}

// ---- Header comment properties ----------------------------------------------

std::string Hd4Block::CommonProperty(const std::string& key) const {
  const Md4Block* md = Md4Comment();
  // Plain text (a "##TX" block, or a metadata block without markup) holds
  // no properties.
  if (md == nullptr || md->IsTxBlock() || !LooksLikeXml(md->XmlText())) {
    return {};
  }
  auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(md->XmlText())) {
    return {};
  }
  const IXmlNode* properties = xml->GetNode(kPropertiesTag);
  if (properties == nullptr) {
    return {};
  }
  const IXmlNode* element = properties->GetNodeByAttribute("e", "name", key);
  if (element == nullptr) {
    return {};
  }
  std::string value = element->Value<std::string>();
  return Trim(value);
}

void Hd4Block::SetCommonProperty(const std::string& key,
                                 const std::string& value,
                                 const std::string& type) {
  auto xml = CommentDocument();
  IXmlNode* properties = xml->RootNode()->AddUniqueNode(kPropertiesTag);
  IXmlNode* element = properties->AddUniqueNode("e", "name", key);
  element->SetAttribute("type", type);
  element->SetValue(value);
  StoreCommentDocument(*xml);
}

std::unique_ptr<IXmlFile> Hd4Block::CommentDocument() const {
  auto xml = CreateXmlFile("Expat");
  // A comment that is not XML (a "##TX" block, or a metadata block holding
  // plain text) has nowhere to keep its text but the "TX" element: it is
  // kept there instead of being dropped.
  std::string plain_text;
  if (const auto* text = dynamic_cast<const Tx4Block*>(md_comment_.get());
      text != nullptr) {
    const auto* md = dynamic_cast<const Md4Block*>(text);
    const std::string& raw = md != nullptr ? md->XmlText() : std::string();
    const bool is_xml = md != nullptr && !text->IsTxBlock() &&
                        LooksLikeXml(raw) && xml->ParseString(raw) &&
                        xml->RootNode() != nullptr;
    if (!is_xml) {
      xml->Reset();
      plain_text = text->Text();
    }
  }
  xml->RootName(kRootName);
  IXmlNode* tx = xml->RootNode()->AddUniqueNode("TX");
  if (!plain_text.empty()) {
    tx->SetValue(plain_text);
  }
  return xml;
}

void Hd4Block::StoreCommentDocument(const IXmlFile& xml) {
  std::string text = xml.WriteString(true);
  if (text.empty()) {
    // The writer refused the document (logged); the comment stays.
    return;
  }
  SetMd4Comment(text);
}

}  // namespace mdf::detail

#include "mdf3/hd3block.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "mdf/itimestamp.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdf3/cg3block.h"
#include "mdf3/dg3block.h"
#include "mdf3/pr3block.h"
#include "mdf3/tx3block.h"

namespace mdf::detail {

namespace {

constexpr size_t kNofLinks = 3;
constexpr size_t kDgLink = 0;
constexpr size_t kCommentLink = 1;
constexpr size_t kProgramLink = 2;

// Widths of the fixed text fields.
constexpr uint64_t kDateSize = 10;
constexpr uint64_t kTimeSize = 8;
constexpr uint64_t kTextSize = 32;

// The program data shown in the listing.
constexpr size_t kProgramPreview = 20;

}  // namespace

Hd3Block::Hd3Block() {
  block_type_ = "HD";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

// Data groups first: they are the largest part of the tree.
Hd3Block::~Hd3Block() {
  dg_list_.clear();
  program_.reset();
}

// ---- Block operations -------------------------------------------------------

size_t Hd3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"HD"});
  // The comment and the program block are read in the header's guarded
  // session, so neither can lead back into the header.
  const auto scope = GuardScope();
  bytes += ReadLinks3(buffer, kNofLinks);

  // Older writers stored shorter headers: a field is read only when it
  // begins inside the stored size.
  const uint64_t size = block_size_;
  const auto inside = [&bytes, size] { return bytes < size; };
  std::string text;
  if (inside()) {
    bytes += ReadNumber(buffer, nof_dg_);
  }
  if (inside()) {
    bytes += ReadFixedText(buffer, text, kDateSize);
    timestamp_.Date(text);
  }
  bool texts_read = false;
  if (inside()) {
    bytes += ReadFixedText(buffer, text, kTimeSize);
    timestamp_.Time(text);
    texts_read = true;
  }
  if (inside()) {
    bytes += ReadMdf3Text(buffer, author_, kTextSize);
  }
  if (inside()) {
    bytes += ReadMdf3Text(buffer, organization_, kTextSize);
  }
  if (inside()) {
    bytes += ReadMdf3Text(buffer, project_, kTextSize);
  }
  if (inside()) {
    bytes += ReadMdf3Text(buffer, subject_, kTextSize);
  }
  if (inside()) {
    uint64_t time_ns = 0;
    bytes += ReadNumber(buffer, time_ns);
    timestamp_.TimeNs(time_ns);
  } else if (!texts_read || !timestamp_.TimeFromTexts()) {
    // No time stamp field (MDF 3.00): the start time is the date and time
    // texts; without them it is unknown, never the moment of reading.
    timestamp_.TimeNs(0);
    timestamp_.UtcOffset(0);
    MDF_WARNING() << "The header's date '" << timestamp_.Date()
                  << "' and time '" << timestamp_.Time()
                  << "' give no start time; it is taken as 0.";
  }
  if (inside()) {
    int16_t utc_offset = 0;
    bytes += ReadNumber(buffer, utc_offset);
    timestamp_.UtcOffset(utc_offset);
  }
  if (inside()) {
    uint16_t quality = 0;
    bytes += ReadNumber(buffer, quality);
    timestamp_.TimeQuality(quality);
  }
  if (inside()) {
    bytes += ReadMdf3Text(buffer, text, kTextSize);
    timestamp_.TimerId(text);
  }
  if (inside()) {
    // Fields of later versions are passed over.
    bytes += static_cast<size_t>(
        SkipBytes(buffer, static_cast<int64_t>(size - bytes)));
  }

  comment_ = ReadTx3Text(buffer, kCommentLink);
  if (Link(kProgramLink) > 0) {
    program_ = ReadChild<Pr3Block>(buffer, Link(kProgramLink));
  }
  return bytes;
}

size_t Hd3Block::Write(std::streambuf& buffer) {
  if (dg_list_.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error("An MDF 3 header cannot count " +
                             std::to_string(dg_list_.size()) + " data groups");
  }
  nof_dg_ = static_cast<uint16_t>(dg_list_.size());

  // The first write appends the block; later ones rewrite its fields in
  // place, each only when it lies wholly inside the stored size, so a header
  // read with a shorter size never overwrites the bytes that follow it.
  const bool first_write = file_position_ < 1;
  size_t bytes = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (first_write) {
    block_type_ = "HD";
    link_list_.resize(kNofLinks, 0);
    block_size_ = kBlockSize;
    block_length_ = kBlockSize;
    bytes = MdfBlock::Write(buffer);
  } else {
    bytes = SkipHeaderAndLinks(buffer);
    limit = block_size_;
  }
  bool fits = true;
  const auto field = [&](uint64_t width, const auto& write) {
    fits = fits && width <= limit && bytes <= limit - width;
    if (fits) {
      bytes += write();
    }
  };
  field(2, [&] { return WriteNumber(buffer, nof_dg_); });
  field(kDateSize,
        [&] { return WriteFixedText(buffer, timestamp_.Date(), kDateSize); });
  field(kTimeSize,
        [&] { return WriteFixedText(buffer, timestamp_.Time(), kTimeSize); });
  field(kTextSize, [&] { return WriteFixedText(buffer, author_, kTextSize); });
  field(kTextSize,
        [&] { return WriteFixedText(buffer, organization_, kTextSize); });
  field(kTextSize, [&] { return WriteFixedText(buffer, project_, kTextSize); });
  field(kTextSize, [&] { return WriteFixedText(buffer, subject_, kTextSize); });
  field(8, [&] { return WriteNumber(buffer, timestamp_.TimeNs()); });
  field(2, [&] { return WriteNumber(buffer, timestamp_.UtcOffset()); });
  field(2, [&] { return WriteNumber(buffer, timestamp_.TimeQuality()); });
  field(kTextSize, [&] {
    return WriteFixedText(buffer, timestamp_.TimerId(), kTextSize);
  });
  if (first_write) {
    UpdateBlockLength(buffer, bytes);
  }

  if (!comment_.empty() && Link(kCommentLink) < 1) {
    Tx3Block tx(comment_);
    tx.SetParent(this);
    tx.Write(buffer);
    UpdateLink(buffer, kCommentLink, tx.FilePosition());
  }
  if (program_ && Link(kProgramLink) < 1) {
    program_->SetParent(this);
    program_->Write(buffer);
    UpdateLink(buffer, kProgramLink, program_->FilePosition());
  }
  // Earlier data groups are in the file already; the last one may have
  // grown since the last write and is written on every call.
  if (!WriteBlockChain(*this, buffer, dg_list_, kDgLink, 1)) {
    throw std::runtime_error("Failed to write every data group of the file");
  }
  return bytes;
}

const MdfBlock* Hd3Block::FindBlock(int64_t file_position) const {
  if (file_position < 1) {
    return nullptr;
  }
  if (program_) {
    if (const MdfBlock* found = program_->FindBlock(file_position)) {
      return found;
    }
  }
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    if (const MdfBlock* found = data_group->FindBlock(file_position)) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

void Hd3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  std::string program_text = "Link to program data";
  if (program_) {
    program_text = program_->Data();
    if (program_text.size() > kProgramPreview) {
      program_text = program_text.substr(0, kProgramPreview) + "..";
    }
  }
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "First DG", link_text(kDgLink),
                    "Link to first data group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment TX", link_text(kCommentLink), comment_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Program PR", link_text(kProgramLink), program_text,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Number of DG Blocks", std::to_string(nof_dg_));
  AppendPropertyRow(dest, "Date", timestamp_.Date());
  AppendPropertyRow(dest, "Time", timestamp_.Time());
  AppendPropertyRow(dest, "Author", author_);
  AppendPropertyRow(dest, "Project", project_);
  AppendPropertyRow(dest, "Organization", organization_);
  AppendPropertyRow(dest, "Time Stamp [ns]",
                    std::to_string(timestamp_.TimeNs()));
  AppendPropertyRow(dest, "UTC Time Offset [h]",
                    std::to_string(timestamp_.UtcOffset()));
  switch (timestamp_.TimeQuality()) {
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
  AppendPropertyRow(dest, "Timer ID", timestamp_.TimerId());
  AppendPropertyRow(dest, "Comment", comment_);
}

// ---- Read steps -------------------------------------------------------------

void Hd3Block::ReadDataGroupList(std::streambuf& buffer) {
  if (dg_list_read_) {
    return;
  }
  // The groups of a walk that failed part way may have been handed out
  // since, so the list is neither read anew nor answered as whole.
  if (dg_list_broken_) {
    throw std::runtime_error(
        "The data groups of the file could not be read whole before");
  }
  dg_list_broken_ = true;  // until the walk has run to its end
  const auto scope = GuardScope();
  ReadChain(buffer, Link(kDgLink), dg_list_);
  dg_list_read_ = true;
  dg_list_broken_ = false;
}

void Hd3Block::ReadChannelLists(std::streambuf& buffer) {
  if (channel_lists_broken_) {
    throw std::runtime_error(
        "The channels of the file could not be read whole before");
  }
  channel_lists_broken_ = true;  // until every list has been read
  const auto scope = GuardScope();
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg3List()) {
      if (!group) {
        continue;
      }
      group->ReadChannelList(buffer);
      group->ReadSampleReductionList(buffer);
    }
  }
  channel_lists_broken_ = false;
}

// ---- Lists ------------------------------------------------------------------

void Hd3Block::AddDataGroup(std::unique_ptr<Dg3Block> data_group) {
  if (data_group) {
    data_group->SetParent(this);
    dg_list_.push_back(std::move(data_group));
  }
}

void Hd3Block::SetProgramBlock(std::unique_ptr<Pr3Block> program) {
  program_ = std::move(program);
  if (program_) {
    program_->SetParent(this);
  }
}

IDataGroup* Hd3Block::CreateDataGroup() {
  AddDataGroup(std::make_unique<Dg3Block>());
  return dg_list_.back().get();
}

std::vector<IDataGroup*> Hd3Block::DataGroups() const {
  return ViewsOf<IDataGroup>(dg_list_);
}

IDataGroup* Hd3Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

// ---- Start time -------------------------------------------------------------

void Hd3Block::SetStartTime(uint64_t ns_since_1970) {
  timestamp_.SetTime(ns_since_1970);
}

void Hd3Block::SetStartTime(const ITimestamp& timestamp) {
  timestamp_.SetTime(timestamp);
}

uint64_t Hd3Block::StartTime() const { return timestamp_.TimeNs(); }

const IMdfTimestamp* Hd3Block::StartTimestamp() const { return &timestamp_; }

}  // namespace mdf::detail

#include "mdf3/dg3block.h"

#include <algorithm>
#include <exception>
#include <ios>
#include <stdexcept>
#include <string>
#include <system_error>

#include "channelgroupsearch.h"
#include "mdf/ichannel.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/hd3block.h"
#include "mdf3/sr3block.h"
#include "mdf3/tr3block.h"
#include "partialreadfilter.h"

// A log stream located in `function` of this file (the helpers log for the
// operation that called them).
#define DG3_LOG(function)                                                   \
  ::mdf::MdfLogStream(                                                      \
      MdfLocation{__LINE__, 0, ::mdf::MdfSourceName(__FILE__), (function)}, \
      ::mdf::MdfLogSeverity::kError)

namespace mdf::detail {

namespace {

constexpr size_t kNofLinks = 4;
constexpr size_t kFirstCgLink = 1;
constexpr size_t kTriggerLink = 2;
constexpr size_t kDataLink = 3;
/// Header, links and the two counts; the 4 reserved bytes are not read.
constexpr uint64_t kReadBytes = 24;
constexpr uint16_t kMaxRecordIds = 2;

[[noreturn]] void ThrowShortRead() {
  throw std::ios_base::failure("Invalid number of bytes read",
                               std::make_error_code(std::io_errc::stream));
}

std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

/// The block's position and every position it links to.
void AddPositions(const MdfBlock* block, std::vector<int64_t>& positions) {
  if (block == nullptr) {
    return;
  }
  positions.push_back(block->FilePosition());
  const auto& links = block->Links();
  positions.insert(positions.end(), links.begin(), links.end());
}

}  // namespace

Dg3Block::Dg3Block() { block_type_ = "DG"; }

Dg3Block::~Dg3Block() = default;

// ---- Block operations -------------------------------------------------------

void Dg3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next DG", LinkText(Link(0)),
                    "Link to next data group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CG", LinkText(Link(kFirstCgLink)),
                    "Link to first channel group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Trigger TR", LinkText(Link(kTriggerLink)),
                    "Link to trigger data", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Link Data", LinkText(Link(kDataLink)),
                    "Link to Data", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Channel Groups",
                    std::to_string(nof_channel_groups_));
  AppendPropertyRow(dest, "Record ID size [bytes]",
                    std::to_string(nof_record_ids_));
}

const MdfBlock* Dg3Block::FindBlock(int64_t file_position) const {
  if (trigger_) {
    if (const MdfBlock* found = trigger_->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    if (const MdfBlock* found = group->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return DataListBlock::FindBlock(file_position);
}

size_t Dg3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"DG"});
  bytes += ReadLinks3(buffer, kNofLinks);
  RequireLength(kReadBytes);
  bytes += ReadNumber(buffer, nof_channel_groups_);
  bytes += ReadNumber(buffer, nof_record_ids_);
  if (nof_record_ids_ > kMaxRecordIds) {
    // Records carry at most an id byte before and one after them; another
    // count would read the records out of step.
    throw std::runtime_error(
        "Invalid number of record IDs in a data group. Position: " +
        std::to_string(file_position_) +
        ", Record IDs: " + std::to_string(nof_record_ids_));
  }

  // Lists that hold blocks already stay: blocks handed out before remain
  // valid when the block is read again.
  if (!trigger_ && Link(kTriggerLink) > 0) {
    trigger_ = ReadChild<Tr3Block>(buffer, Link(kTriggerLink));
  }
  if (block_list_.empty() && Link(kDataLink) > 0) {
    // The data block reads no bytes and follows no links, so it needs no
    // guard; its position may well be shared with a later block when the
    // group holds no records.
    auto data = std::make_unique<Dt3Block>();
    data->SetParent(this);
    SeekTo(buffer, Link(kDataLink));
    data->Read(buffer);
    block_list_.push_back(std::move(data));
  }
  if (cg_list_.empty() && Link(kFirstCgLink) > 0) {
    ReadChain(buffer, Link(kFirstCgLink), cg_list_);
  }
  return bytes;
}

size_t Dg3Block::Write(std::streambuf& buffer) {
  if (cg_list_.size() > 0xFFFF) {
    throw std::out_of_range(
        "An MDF 3 data group cannot hold more than 65,535 channel groups.");
  }
  nof_channel_groups_ = static_cast<uint16_t>(cg_list_.size());
  size_t bytes = 0;
  if (file_position_ < 1) {
    nof_record_ids_ = cg_list_.size() > 1 ? 1 : 0;
    block_type_ = "DG";
    block_size_ = kBlockSize;
    block_length_ = kBlockSize;
    link_list_.resize(kNofLinks, 0);
    link_count_ = kNofLinks;
    bytes = MdfBlock::Write(buffer);
  } else {
    // The stored record-id count stays: the records in the file carry it.
    bytes = SkipHeaderAndLinks(buffer);
  }
  bytes += WriteNumber(buffer, nof_channel_groups_);
  bytes += WriteNumber(buffer, nof_record_ids_);
  bytes += WriteZeros(buffer, 4);

  if (trigger_ && Link(kTriggerLink) < 1) {
    trigger_->Write(buffer);
    UpdateLink(buffer, kTriggerLink, trigger_->FilePosition());
  }
  WriteBlockChain(*this, buffer, cg_list_, kFirstCgLink, 2);
  for (size_t index = 0; index < block_list_.size(); ++index) {
    MdfBlock* block = block_list_[index].get();
    if (block == nullptr || block->FilePosition() > 0) {
      continue;
    }
    block->Write(buffer);
    if (index == 0) {
      UpdateLink(buffer, kDataLink, block->FilePosition());
    }
  }
  return bytes;
}

// ---- IDataGroup -------------------------------------------------------------

std::vector<IChannelGroup*> Dg3Block::ChannelGroups() const {
  return NonNullViewsOf<IChannelGroup>(cg_list_);
}

IChannelGroup* Dg3Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg3Block>();
  group->SetParent(this);
  AddChannelGroup(std::move(group));
  return cg_list_.empty() ? nullptr : cg_list_.back().get();
}

void Dg3Block::ClearData() {
  DataListBlock::ClearData();
  ResetSample();
}

IChannelGroup* Dg3Block::FindParentChannelGroup(const IChannel& channel) const {
  return FindChannelGroupOf(cg_list_, channel);
}

uint64_t Dg3Block::MaxNofSamples(const IChannelGroup& group) const {
  for (const auto& member : cg_list_) {
    if (!member || static_cast<const IChannelGroup*>(member.get()) != &group) {
      continue;
    }
    const uint64_t record = uint64_t{member->RecordSize()} + RecordIdBytes();
    if (record == 0) {
      return 0;
    }
    uint64_t bytes = DataSize();
    if (!block_list_.empty()) {
      const auto* data = dynamic_cast<const Dt3Block*>(block_list_[0].get());
      if (data != nullptr && data->StoredBytes()) {
        bytes = std::min(bytes, *data->StoredBytes());
      }
    }
    return bytes / record;
  }
  return 0;
}

// ---- Channel groups ---------------------------------------------------------

void Dg3Block::AddChannelGroup(std::unique_ptr<Cg3Block> group) {
  if (!group) {
    return;
  }
  if (cg_list_.size() >= kMaxChannelGroups) {
    throw std::out_of_range(
        "An MDF 3 data group tells at most 255 channel groups apart by their "
        "one-byte record IDs.");
  }
  group->SetParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  nof_channel_groups_ = static_cast<uint16_t>(cg_list_.size());
  // A group that stores two id bytes per record keeps them.
  if (cg_list_.size() > 1) {
    nof_record_ids_ = nof_record_ids_ == 2 ? 2 : 1;
  } else {
    nof_record_ids_ = 0;
  }
  if (cg_list_.size() == 1) {
    return;
  }
  uint64_t record_id = 0;
  for (auto& member : cg_list_) {
    if (member) {
      member->RecordId(++record_id);
    }
  }
}

Cg3Block* Dg3Block::FindChannelGroupByRecordId(uint64_t record_id) const {
  if (cg_list_.size() == 1) {
    return cg_list_.front().get();
  }
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) {
      return group.get();
    }
  }
  return nullptr;
}

uint8_t Dg3Block::ReadRecordId(std::streambuf& buffer) const {
  const auto input = buffer.sbumpc();
  if (input == std::streambuf::traits_type::eof()) {
    ThrowShortRead();
  }
  return static_cast<uint8_t>(std::streambuf::traits_type::to_char_type(input));
}

uint16_t Dg3Block::RecordIdBytes() const {
  return nof_record_ids_ == 1 || nof_record_ids_ == 2 ? nof_record_ids_ : 0;
}

// ---- Records ----------------------------------------------------------------

void Dg3Block::CollectPositions(std::vector<int64_t>& positions) const {
  AddPositions(this, positions);
  AddPositions(trigger_.get(), positions);
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    AddPositions(group.get(), positions);
    for (const auto& channel : group->Cn3List()) {
      if (!channel) {
        continue;
      }
      AddPositions(channel.get(), positions);
      AddPositions(channel->Conversion(), positions);
      AddPositions(channel->Extension(), positions);
      AddPositions(channel->Dependency(), positions);
    }
    for (const auto& reduction : group->Sr3List()) {
      AddPositions(reduction.get(), positions);
    }
  }
}

uint64_t Dg3Block::DataBytesInFile(std::streambuf& buffer) const {
  const int64_t start = StreamPosition(buffer);
  uint64_t bytes = RemainingBytes(buffer);
  // The record area ends where the file does, or where the next known
  // block or data area of the file begins: data that end early (a
  // truncated file, or counts larger than the data) are not read into the
  // blocks behind them.
  const auto collect = [this](std::vector<int64_t>& positions) {
    for (const MdfBlock* block = Parent(); block != nullptr;
         block = block->Parent()) {
      AddPositions(block, positions);
    }
    if (const auto* header = dynamic_cast<const Hd3Block*>(Parent());
        header != nullptr) {
      for (const auto& data_group : header->Dg3List()) {
        if (data_group && data_group.get() != this) {
          data_group->CollectPositions(positions);
        }
      }
    }
    CollectPositions(positions);
  };
  if (const auto* header = dynamic_cast<const Hd3Block*>(Parent());
      header != nullptr) {
    // The positions are the same for every data group of the file: they
    // are collected and sorted once, and each read finds the first one
    // behind its data.
    Hd3Block::PositionCache& cache = header->Positions();
    if (!cache.filled || cache.nof_data_groups != header->Dg3List().size()) {
      cache.positions.clear();
      collect(cache.positions);
      std::sort(cache.positions.begin(), cache.positions.end());
      cache.nof_data_groups = header->Dg3List().size();
      cache.filled = true;
    }
    const auto next =
        std::upper_bound(cache.positions.begin(), cache.positions.end(), start);
    if (next != cache.positions.end() &&
        static_cast<uint64_t>(*next - start) < bytes) {
      bytes = static_cast<uint64_t>(*next - start);
    }
    return bytes;
  }
  std::vector<int64_t> positions;
  collect(positions);
  for (const int64_t position : positions) {
    if (position > start && static_cast<uint64_t>(position - start) < bytes) {
      bytes = static_cast<uint64_t>(position - start);
    }
  }
  return bytes;
}

void Dg3Block::SeekToData(std::streambuf& buffer) const {
  SeekTo(buffer, Link(kDataLink));
}

bool Dg3Block::ReadData(std::streambuf& buffer) {
  BuildObserverMap();
  const uint64_t data_size = DataSize();
  SeekToData(buffer);
  // Sample reductions are loaded when a caller asks for them
  // (MdfReader::ReadSrData), not with the records.
  return ReadRecords(buffer, data_size);
}

bool Dg3Block::ReadRangeData(std::streambuf& buffer,
                             PartialReadFilter& filter) {
  BuildObserverMap();
  const uint64_t data_size = DataSize();
  SeekToData(buffer);
  return ReadRangeRecords(buffer, data_size, filter);
}

bool Dg3Block::ReadRecords(std::streambuf& buffer, uint64_t data_size) {
  return RecordLoop(
      buffer, data_size, "ReadRecords",
      [&](Cg3Block& group) { return group.ReadRecord(buffer, *this); },
      nullptr);
}

bool Dg3Block::ReadRangeRecords(std::streambuf& buffer, uint64_t data_size,
                                PartialReadFilter& filter) {
  return RecordLoop(
      buffer, data_size, "ReadRangeRecords",
      [&](Cg3Block& group) {
        return group.ReadRangeRecord(buffer, *this, filter);
      },
      &filter);
}

template <typename ReadOne>
bool Dg3Block::RecordLoop(std::streambuf& buffer, uint64_t data_size,
                          const char* function, ReadOne read_one,
                          PartialReadFilter* filter) {
  if (data_size == 0) {
    return true;
  }
  for (const auto& group : cg_list_) {
    if (group) {
      // Only the counter: reduction data loaded for this read stay.
      group->IChannelGroup::ResetSample();
    }
  }
  const uint64_t id_bytes = RecordIdBytes();
  const uint64_t trailing = id_bytes == 2 ? 1 : 0;
  // Each record is checked against the bytes the file holds for the data
  // before it is read, so no record is handed out with bytes missing.
  const uint64_t stored = DataBytesInFile(buffer);
  uint64_t consumed = 0;
  // A window read stops as soon as no group is wanted any more.
  const auto done = [filter] { return filter != nullptr && filter->IsDone(); };
  while (consumed < data_size && !done()) {
    uint64_t record_id = 0;
    if (id_bytes > 0) {
      if (consumed >= stored) {
        ThrowShortRead();
      }
      record_id = ReadRecordId(buffer);
      ++consumed;
    }
    Cg3Block* group = FindChannelGroupByRecordId(record_id);
    if (group == nullptr) {
      DG3_LOG(function) << "No channel group has the record ID " << record_id
                        << "; the records after it cannot be read. Position: "
                        << FilePosition();
      return false;
    }
    const uint64_t size = group->RecordSize();
    if (size == 0) {
      DG3_LOG(function) << "A record of the channel group with record ID "
                        << group->RecordId()
                        << " has no bytes; the records cannot be read. "
                           "Position: "
                        << FilePosition();
      return false;
    }
    if (consumed > stored || size + trailing > stored - consumed) {
      ThrowShortRead();
    }
    const uint64_t bytes = read_one(*group);
    if (bytes == 0) {
      return true;  // an observer asked to stop
    }
    if (bytes != size) {
      ThrowShortRead();
    }
    consumed += bytes;
    if (trailing > 0) {
      ReadRecordId(buffer);  // not compared with the leading id
      ++consumed;
    }
  }
  return true;
}

}  // namespace mdf::detail

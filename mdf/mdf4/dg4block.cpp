#include "mdf4/dg4block.h"

#include <algorithm>
#include <exception>
#include <ios>
#include <string>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "datablock.h"
#include "channelgroupsearch.h"
#include "mdf/ichannelobserver.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/linkindex.h"
#include "mdf4/md4block.h"
#include "mdf4/sr4block.h"

// A log stream located in `function` of this file (the helpers log for the
// operation that called them).
#define DG_LOG(severity, function)                                          \
  ::mdf::MdfLogStream(                                                      \
      MdfLocation{__LINE__, 0, ::mdf::MdfSourceName(__FILE__), (function)}, \
      (severity))

namespace mdf::detail {

namespace {

constexpr uint64_t kBlockLength = 64;
constexpr size_t kNofLinks = 4;
/// Record id size and 7 reserved bytes.
constexpr uint64_t kFieldBytes = 8;

constexpr auto kNotice = MdfLogSeverity::kDebug;
constexpr auto kWarning = MdfLogSeverity::kWarning;
constexpr auto kFailure = MdfLogSeverity::kError;

/// The record id size for `nof_groups` channel groups.
uint8_t RecordIdSizeFor(size_t nof_groups) {
  if (nof_groups <= 1) return 0;
  if (nof_groups <= 0xFF) return 1;
  if (nof_groups <= 0xFFFF) return 2;
  if (static_cast<uint64_t>(nof_groups) <= 0xFFFFFFFF) return 4;
  return 8;
}

/// The number of the `size` bytes at `position` up to and including the
/// last one that is not zero; 0 when all are zero. Reads backwards from the
/// end, so a long run of zero bytes costs one pass over itself only.
uint64_t BytesBeforeZeroTail(std::streambuf& buffer, int64_t position,
                             uint64_t size) {
  constexpr uint64_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk;
  uint64_t end = size;
  while (end > 0) {
    const uint64_t bytes = std::min(kChunk, end);
    const uint64_t begin = end - bytes;
    SeekTo(buffer, position + static_cast<int64_t>(begin));
    ReadBytes(buffer, chunk, bytes);
    const auto last = std::find_if(chunk.rbegin(), chunk.rend(),
                                   [](uint8_t byte) { return byte != 0; });
    if (last != chunk.rend()) {
      return begin + static_cast<uint64_t>(chunk.rend() - last);
    }
    end = begin;
  }
  return 0;
}

/// Clears the channels' loaded signal data when a read ends, also when it
/// ends by an exception.
class ClearSignalData {
 public:
  explicit ClearSignalData(const Dg4Block::CgList& groups) : groups_(groups) {}
  ~ClearSignalData() {
    for (const auto& group : groups_) {
      if (!group) {
        continue;
      }
      for (IChannel* channel : group->Channels()) {
        if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
          cn->ClearData();
        }
      }
    }
  }
  ClearSignalData(const ClearSignalData&) = delete;
  ClearSignalData& operator=(const ClearSignalData&) = delete;

 private:
  const Dg4Block::CgList& groups_;
};

}  // namespace

Dg4Block::Dg4Block() { block_type_ = "##DG"; }

Dg4Block::~Dg4Block() = default;

// ---- Block operations -------------------------------------------------------

void Dg4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) {
    return ToHexString(static_cast<uint64_t>(Link(index)));
  };
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next DG", link_text(0), "Link to next data group",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CG", link_text(1),
                    "Link to first channel group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Link Data", link_text(2), "Link to Data",
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", link_text(3), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Record ID Size [byte]",
                    std::to_string(record_id_size_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

const MdfBlock* Dg4Block::FindBlock(int64_t file_position) const {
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

size_t Dg4Block::Read(std::streambuf& buffer) {
  const size_t bytes = ReadHeader4(buffer, {"##DG"});
  RequireLinks(kNofLinks);
  RequireLength(bytes + kFieldBytes);
  ReadNumber(buffer, record_id_size_);
  ReadMetaDataLink(buffer, 3);
  // The records lie in a data block (values alone: DV) or a list of them;
  // a data link to any other block (the header, a group, the middle of a
  // block) would read no data and so lose every record the groups declare.
  if (const int64_t data_link = Link(2); data_link > 0) {
    SeekTo(buffer, data_link);
    const std::string id = ReadBlockType(buffer);
    if (id != "DT" && id != "DZ" && id != "DL" && id != "HL" && id != "LD" &&
        id != "DV") {
      throw std::ios_base::failure("The data link of the data group at " +
                                       std::to_string(file_position_) +
                                       " leads to no data block: '" + id +
                                       "' at " + std::to_string(data_link),
                                   std::make_error_code(std::io_errc::stream));
    }
  }
  ReadLinkList(buffer, 2);
  for (auto& block : block_list_) {
    if (auto* data = dynamic_cast<DataBlock*>(block.get()); data != nullptr) {
      data->SetDataGroup(this);
    }
  }
  return bytes + kFieldBytes;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) {
  if (!cg_list_.empty() || link_list_.size() <= 1) {
    return;
  }
  ReadChain(buffer, Link(1), cg_list_);
}

size_t Dg4Block::Write(std::streambuf& buffer) {
  size_t result = 0;
  if (file_position_ < 1) {
    block_type_ = "##DG";
    block_length_ = kBlockLength;
    link_list_.resize(kNofLinks, 0);
    link_count_ = kNofLinks;
    WriteBlockChain(*this, buffer, cg_list_, 1, 2);
    WriteMetaDataLink(buffer, 3);
    size_t bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, record_id_size_);
    bytes += WriteZeros(buffer, 7);
    UpdateBlockLength(buffer, bytes);
    // A variable-length group follows the group whose channel takes its
    // values: that channel's data link is pointed at it.
    for (const auto& group : cg_list_) {
      if (!group || !group->IsVlsd() || group->RecordId() == 0) {
        continue;
      }
      const Cg4Block* owner = FindChannelGroupByRecordId(group->RecordId() - 1);
      if (owner == nullptr || owner == group.get()) {
        continue;
      }
      if (Cn4Block* channel = owner->FindVlsdChannel(group->RecordId());
          channel != nullptr) {
        channel->UpdateDataLink(buffer, group->FilePosition());
      }
    }
    result = static_cast<size_t>(block_length_);
  } else {
    WriteBlockChain(*this, buffer, cg_list_, 1, 2);
    WriteMetaDataLink(buffer, 3);
    SkipHeaderAndLinks(buffer);
    result = static_cast<size_t>(block_length_);
  }
  WriteBlockChain(*this, buffer, block_list_, 2, 2);
  return result;
}

// ---- IDataGroup -------------------------------------------------------------

void Dg4Block::Description(const std::string& description) {
  CreateMetaData()->SetStringProperty("TX", description);
}

std::string Dg4Block::Description() const {
  const IMetaData* metadata = MetaData();
  return metadata != nullptr ? metadata->StringProperty("TX") : std::string();
}

std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  return NonNullViewsOf<IChannelGroup>(cg_list_);
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg4Block>();
  group->SetParent(this);
  AddChannelGroup(std::move(group));
  return cg_list_.empty() ? nullptr : cg_list_.back().get();
}

void Dg4Block::ClearData() {
  DataListBlock::ClearData();
  ResetSample();
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    for (const auto& reduction : group->SrList()) {
      if (reduction) {
        reduction->ClearData();
      }
    }
    for (IChannel* channel : group->Channels()) {
      if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
        cn->ClearData();
      }
    }
  }
}

IChannelGroup* Dg4Block::FindParentChannelGroup(const IChannel& channel) const {
  return FindChannelGroupOf(cg_list_, channel);
}

uint64_t Dg4Block::MaxNofSamples(const IChannelGroup& group) const {
  for (const auto& member : cg_list_) {
    if (!member || static_cast<const IChannelGroup*>(member.get()) != &group) {
      continue;
    }
    if (HoldsColumnValues()) {
      // Values without record ids; the invalidation bytes lie elsewhere.
      const uint64_t values = member->NofDataBytes();
      return values == 0 ? 0 : DataSize() / values;
    }
    const uint64_t body = member->IsVlsd() ? 4
                                           : uint64_t{member->NofDataBytes()} +
                                                 member->NofInvalidBytes();
    const uint64_t record = body + record_id_size_;
    return record == 0 ? 0 : DataSize() / record;
  }
  return 0;
}

// ---- Channel groups ---------------------------------------------------------

void Dg4Block::AddChannelGroup(std::unique_ptr<Cg4Block> group) {
  if (!group) {
    return;
  }
  group->SetParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  record_id_size_ = RecordIdSizeFor(cg_list_.size());
  if (cg_list_.size() == 1) {
    return;
  }
  uint64_t record_id = 1;
  for (auto& member : cg_list_) {
    if (member) {
      member->RecordId(record_id++);
    }
  }
}

Cg4Block* Dg4Block::FindChannelGroupByRecordId(uint64_t record_id) const {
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

// ---- Records ----------------------------------------------------------------

size_t Dg4Block::ReadRecordId(std::streambuf& buffer,
                              uint64_t& record_id) const {
  switch (record_id_size_) {
    case 1: {
      uint8_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 1;
    }
    case 2: {
      uint16_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 2;
    }
    case 4: {
      uint32_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 4;
    }
    case 8:
      ReadNumber(buffer, record_id);
      return 8;
    default:
      record_id = 0;
      return 0;
  }
}

void Dg4Block::ReadRecords(std::streambuf& buffer, uint64_t nof_bytes) {
  if (nof_bytes == 0) {
    return;
  }
  BuildObserverMap();
  ResetSample();
  uint64_t total = 0;
  while (total < nof_bytes) {
    uint64_t record_id = 0;
    const size_t id_bytes = ReadRecordId(buffer, record_id);
    Cg4Block* group = FindChannelGroupByRecordId(record_id);
    if (group == nullptr) {
      break;
    }
    const uint64_t bytes = group->ReadRecord(buffer, *this);
    if (bytes == 0) {
      break;  // the observers stop, or a record of no bytes
    }
    total += id_bytes + bytes;
  }
}

const MdfBlock* Dg4Block::FindOwnDataOrGroup(const Cn4Block& channel,
                                             int64_t link) const {
  // A channel reads the data its link leads to as its own, so its first
  // block is the one at the link; else the link may lead to a channel group.
  const auto& own = channel.Blocks();
  if (!own.empty() && own.front() && own.front()->FilePosition() == link) {
    return own.front().get();
  }
  for (const auto& group : cg_list_) {
    if (group && group->FilePosition() == link) {
      return group.get();
    }
  }
  return nullptr;
}

void Dg4Block::LoadGroupData(std::streambuf& buffer, const char* function,
                             const PartialReadFilter* filter) {
  // The positions of the observed channels, gathered once: asking the
  // observer list for each channel would cost channels x observers.
  std::unordered_set<int64_t> observed;
  std::unordered_set<int64_t> reading_vlsd;
  bool other_observers = false;
  for (const ISampleObserver* observer : SampleObservers()) {
    const auto* channel_observer =
        dynamic_cast<const IChannelObserver*>(observer);
    if (channel_observer != nullptr) {
      const int64_t position = channel_observer->Channel().FilePosition();
      observed.insert(position);
      if (channel_observer->IsReadingVlsdData()) {
        reading_vlsd.insert(position);
      }
    } else if (observer != nullptr) {
      other_observers = true;
    }
  }
  const auto subscribing = [&](const Cn4Block& channel, bool vlsd_data) {
    const int64_t position = channel.FilePosition();
    if ((vlsd_data ? reading_vlsd : observed).count(position) != 0) {
      return true;
    }
    return other_observers && (vlsd_data ? IsSubscribingVlsdData(channel)
                                         : IsSubscribingChannel(channel));
  };
  // The index of the data group's channels is built once, when a data link
  // first needs it.
  LinkIndex index;
  bool indexed = false;
  const auto find = [&](const Cn4Block& cn, int64_t link) -> const MdfBlock* {
    if (const MdfBlock* found = FindOwnDataOrGroup(cn, link)) {
      return found;
    }
    if (!indexed) {
      indexed = true;
      index.Add(this);
      for (const auto& group : cg_list_) {
        if (group) {
          index.AddGroupChannels(*group);
        }
      }
    }
    return index.FindBlock(link);
  };
  for (const auto& group : cg_list_) {
    if (!group || (filter != nullptr && !filter->IsWanted(group->RecordId()))) {
      continue;
    }
    // Sample reductions are loaded when a caller asks for them
    // (MdfReader::ReadSrData), not with the records.
    for (IChannel* channel : group->Channels()) {
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn == nullptr || cn->DataLink() == 0 || !subscribing(*cn, false)) {
        continue;
      }
      const int64_t link = cn->DataLink();
      const MdfBlock* found = find(*cn, link);
      if (found == nullptr) {
        DG_LOG(kNotice, function)
            << "Missing data block in channel. Channel :" << cn->Name()
            << ", Data Link: " << link;
        continue;
      }
      if (cn->Type() != ChannelType::VariableLength ||
          !subscribing(*cn, true)) {
        continue;
      }
      const std::string type = found->BlockType();
      if (type == "SD" || type == "DZ" || type == "DL" || type == "HL") {
        cn->LoadSignalData(buffer);
      }
    }
  }
}

template <typename Parse>
bool Dg4Block::ReadRecordData(std::streambuf& buffer, const char* function,
                              const PartialReadFilter* filter, Parse parse) {
  if (block_list_.empty()) {
    // No data: right only when no group declares records.
    for (const auto& group : cg_list_) {
      if (group && group->NofSamples() > 0 && filter == nullptr) {
        DG_LOG(kFailure, function)
            << "The data group has no data, its channel group of record ID "
            << group->RecordId() << " declares " << group->NofSamples()
            << " records.";
        return false;
      }
    }
    return true;
  }
  BuildObserverMap();
  const ClearSignalData clear(cg_list_);
  LoadGroupData(buffer, function, filter);
  ResetSample();
  ReadCache cache(this, buffer);
  while (parse(cache)) {
  }
  // A whole read must find every record the groups declare.
  if (filter == nullptr && !cache.VerifyRecordCounts()) {
    return false;
  }
  if (!cache.Failed()) {
    return true;
  }
  if (filter != nullptr) {
    // The whole read's record parser logs its failure itself.
    DG_LOG(kFailure, function)
        << "Parse of range record failed. Error: " << cache.Error();
  }
  return false;
}

std::unique_ptr<ReadCache> Dg4Block::BeginRecordRead(std::streambuf& buffer,
                                                     bool& ok) {
  ok = true;
  if (block_list_.empty()) {
    for (const auto& group : cg_list_) {
      if (group && group->NofSamples() > 0) {
        DG_LOG(kFailure, "BeginRecordRead")
            << "The data group has no data, its channel group of record ID "
            << group->RecordId() << " declares " << group->NofSamples()
            << " records.";
        ok = false;
        return nullptr;
      }
    }
    return nullptr;
  }
  BuildObserverMap();
  try {
    LoadGroupData(buffer, "BeginRecordRead", nullptr);
    ResetSample();
    return std::make_unique<ReadCache>(this, buffer);
  } catch (...) {
    EndRecordRead();
    throw;
  }
}

void Dg4Block::EndRecordRead() { const ClearSignalData clear(cg_list_); }

bool Dg4Block::ReadData(std::streambuf& buffer) {
  constexpr uint64_t kRecordsPerCall = uint64_t{1} << 16;
  return ReadRecordData(buffer, "ReadData", nullptr, [](ReadCache& cache) {
    return cache.ParseRecords(kRecordsPerCall);
  });
}

bool Dg4Block::ReadRangeData(std::streambuf& buffer,
                             PartialReadFilter& filter) {
  return ReadRecordData(
      buffer, "ReadRangeData", &filter,
      [&filter](ReadCache& cache) { return cache.ParseRangeRecord(filter); });
}

bool Dg4Block::ReadVlsdData(std::streambuf& buffer, Cn4Block& channel,
                            const std::vector<uint64_t>& offsets,
                            const ValueCallback& callback) {
  const int64_t link = channel.DataLink();
  if (link == 0) {
    return true;
  }
  BuildObserverMap();
  const MdfBlock* found = FindOwnDataOrGroup(channel, link);
  if (found == nullptr) {
    found = FindBlock(link);
  }
  if (found == nullptr) {
    throw std::runtime_error("Missing referenced data block in channel.");
  }
  if (channel.Type() != ChannelType::VariableLength) {
    throw std::runtime_error("The channel is not a VLSD type.");
  }
  const std::string type = found->BlockType();
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(found);
    if (group == nullptr || !group->IsVlsd()) {
      return true;
    }
    ReadCache cache(this, buffer);
    cache.SetRecordId(channel.VlsdRecordId());
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseVlsdCgData()) {
    }
    if (cache.Failed()) {
      DG_LOG(kFailure, "ReadVlsdData")
          << "Failed to read the values of a VLSD channel group. Channel: "
          << channel.Name() << ", Error: " << cache.Error();
    }
    return !cache.Failed();
  }
  if (type == "SD" || type == "DZ" || type == "DL" || type == "HL") {
    // The channel owns every block of its data link (a whole DL chain, or
    // the lists of an HL), so its values are read through the channel.
    ReadCache cache(&channel, buffer);
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseSignalData()) {
    }
    if (cache.Failed()) {
      DG_LOG(kFailure, "ReadVlsdData")
          << "Failed to read the signal data of a channel. Channel: "
          << channel.Name() << ", Error: " << cache.Error();
    }
    return !cache.Failed();
  }
  return true;
}

// ---- Repair of unfinished files ---------------------------------------------

const MdfBlock* Dg4Block::LastDataBlock() const { return LastBlock(); }

MdfBlock* Dg4Block::LastBlock() const {
  const DataListBlock* list = this;
  MdfBlock* last = nullptr;
  while (list != nullptr && !list->Blocks().empty()) {
    last = list->Blocks().back().get();
    list = dynamic_cast<const DataListBlock*>(last);
  }
  return last;
}

bool Dg4Block::LastDtBlock(const char* function, Dt4Block*& dt) const {
  dt = nullptr;
  MdfBlock* last = LastBlock();
  if (last == nullptr && block_list_.empty()) {
    DG_LOG(kNotice, function) << "No last data block to update.";
    return true;
  }
  if (last == nullptr || last->BlockType() != "DT") {
    DG_LOG(kFailure, function) << "Last data block is not a DT block. Block: "
                               << (last != nullptr ? last->FilePosition() : 0);
    return false;
  }
  dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    DG_LOG(kFailure, function) << "Invalid DT block type-cast.";
    return false;
  }
  return true;
}

bool Dg4Block::FinalizeDtBlocks(std::streambuf& buffer, int64_t next_block) {
  constexpr const char* kFunction = "FinalizeDtBlocks";
  Dt4Block* dt = nullptr;
  if (!LastDtBlock(kFunction, dt)) {
    return false;
  }
  if (dt == nullptr) {
    return true;
  }
  const int64_t end = StreamEndPosition(buffer);
  const int64_t data_position = dt->DataPosition();
  if (data_position < 1 || data_position > end) {
    DG_LOG(kFailure, kFunction)
        << "The last DT block has no room for its data. Block: "
        << dt->FilePosition();
    return false;
  }
  const uint64_t stored = dt->DataSize();
  // The writer appends its records to the last DT block, which it keeps
  // last in the file: its data run to the end of the file.
  uint64_t size = static_cast<uint64_t>(end - data_position);
  if (next_block > 0 && next_block < end) {
    // A block behind it means the block stopped growing before that block
    // was written, and its stored length tells where its data end. That
    // holds only when the length reaches the block behind it but for zero
    // padding: bytes it leaves out may be records, so the read fails.
    const int64_t room = next_block - data_position;
    if (room < 0 || stored > static_cast<uint64_t>(room) ||
        BytesBeforeZeroTail(buffer,
                            data_position + static_cast<int64_t>(stored),
                            static_cast<uint64_t>(room) - stored) > 0) {
      DG_LOG(kFailure, kFunction)
          << "The last DT block cannot reach its data: the block at "
          << next_block << " lies behind it. Block: " << dt->FilePosition();
      return false;
    }
    size = stored;
  }
  dt->SetDataSize(size);

  // A writer that lost power may leave the end of its file as zero bytes
  // (the file was made longer, the data never came). The records end at the
  // first record boundary at or behind the last byte that is not zero: the
  // records before it are read as they are, even one made only of zero
  // bytes; what follows is not a record, whichever channel group a record
  // id of 0 would name. The block's data are the last bytes of the group's
  // data.
  const uint64_t written = BytesBeforeZeroTail(buffer, data_position, size);
  ReadCache data(this, buffer);
  const uint64_t total = data.TotalSize();
  const uint64_t zeros_from = (total >= size ? total - size : 0) + written;
  uint64_t whole = 0;
  const IChannelGroup* group = nullptr;
  uint64_t record_size = 0;
  ReadCache::RecordStep step = ReadCache::RecordStep::kRecord;
  while (whole < zeros_from && (step = data.SkipRecord(group, record_size)) ==
                                   ReadCache::RecordStep::kRecord) {
    whole = data.BytesConsumed();
  }
  if (step == ReadCache::RecordStep::kFailed) {
    DG_LOG(kFailure, kFunction)
        << "The records of the last DT block cannot be read. Error: "
        << data.Error();
    dt->SetDataSize(stored);
    return false;
  }
  const uint64_t tail = total - std::min(whole, total);
  if (tail == 0) {
    return true;
  }
  if (tail > size) {
    DG_LOG(kFailure, kFunction)
        << "The data end inside a record that begins before the last DT "
           "block. Block: "
        << dt->FilePosition();
    dt->SetDataSize(stored);
    return false;
  }
  dt->SetDataSize(size - tail);
  if (step == ReadCache::RecordStep::kCut) {
    // The writer stopped inside the record that holds the last byte that
    // is not zero.
    DG_LOG(kWarning, kFunction)
        << "The last DT block ends inside a record: " << tail
        << " bytes dropped. Block: " << dt->FilePosition();
  } else {
    DG_LOG(kWarning, kFunction)
        << "The last DT block ends in zero bytes that hold no record: " << tail
        << " bytes dropped. Block: " << dt->FilePosition();
  }
  return true;
}

bool Dg4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer,
                                       bool update_cycle_counts,
                                       bool update_vlsd_sizes) {
  constexpr const char* kFunction = "FinalizeCgAndVlsdBlocks";
  struct Count {
    uint64_t records = 0;
    uint64_t bytes = 0;
  };
  std::map<const IChannelGroup*, Count> counts;
  for (const auto& group : cg_list_) {
    if (group) {
      counts.emplace(group.get(), Count{});
    }
  }

  ReadCache data(this, buffer);
  const IChannelGroup* group = nullptr;
  uint64_t size = 0;
  ReadCache::RecordStep step = ReadCache::RecordStep::kRecord;
  while ((step = data.SkipRecord(group, size)) ==
         ReadCache::RecordStep::kRecord) {
    auto entry = counts.find(group);
    if (entry == counts.end()) {
      DG_LOG(kFailure, kFunction)
          << "CG block pointer is null. Internal error.";
      return false;
    }
    ++entry->second.records;
    entry->second.bytes += size;
  }
  if (step == ReadCache::RecordStep::kCut) {
    DG_LOG(kFailure, kFunction)
        << "The data end inside a record; the records cannot be counted.";
    return false;
  }
  if (step == ReadCache::RecordStep::kFailed) {
    DG_LOG(kFailure, kFunction)
        << "Failed to count the records. Error: " << data.Error();
    return false;
  }

  // A count that the writer did set is kept unless more records follow: a
  // group whose data hold fewer records than it declares has lost records,
  // and lowering its count would hide that.
  for (const auto& member : cg_list_) {
    if (member && counts[member.get()].records < member->NofSamples()) {
      DG_LOG(kFailure, kFunction)
          << "The data hold " << counts[member.get()].records
          << " records of the channel group of record ID " << member->RecordId()
          << ", its cycle count is " << member->NofSamples() << ".";
      return false;
    }
  }
  for (const auto& member : cg_list_) {
    if (!member) {
      continue;
    }
    const Count& count = counts[member.get()];
    if (update_vlsd_sizes && member->IsVlsd()) {
      member->VlsdSize(count.bytes);
    }
    if (update_cycle_counts) {
      member->NofSamples(count.records);
    }
  }
  return true;
}

}  // namespace mdf::detail

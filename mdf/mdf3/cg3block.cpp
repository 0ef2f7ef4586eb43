/*
 * Reads and writes an MDF 3 channel group block together with the channels and sample reductions
 * it owns, and turns the group's records into samples. Read takes the header, links and counts;
 * the channel and reduction chains are loaded later on request, each only once. PrepareForWriting
 * lays the channels out back to back to fix their byte offsets and the record size. Write then
 * stores new sample reductions, the block, the channel chain and the comment, in that order; on a
 * rewrite only the record count and a new first-reduction link are patched in place.
 */
#include "mdf3/cg3block.h"

#include <ios>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "mdf/idatagroup.h"
#include "mdf/mdfhelper.h"
#include "mdf3/cn3block.h"
#include "mdf3/sr3block.h"
#include "mdf3/tx3block.h"
#include "partialreadfilter.h"

namespace mdf::detail {

namespace {

// Next CG (0), first CN (1) and comment TX (2); only these three are put in the block's link
// section.
constexpr size_t kNofLinks = 3;
constexpr size_t kFirstChannelLink = 1;
constexpr size_t kCommentLink = 2;
// Kept in the link list behind the three header links when the block holds
// it; it lies in the block after the fixed fields, not among the links.
constexpr size_t kFirstSrLink = 3;
// Record id, number of channels and record size in front of the number of
// records.
constexpr int64_t kBytesBeforeRecords = 6;
constexpr uint64_t kMaxU16 = std::numeric_limits<uint16_t>::max();

std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

/// An MDF 3 link holds 32 bits: a position beyond them cannot be written.
uint32_t Link32(int64_t position) {
  if (position < 0 || position > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error(
        "Invalid number of bytes written. An MDF 3 link cannot hold the "
        "position " +
        std::to_string(position));
  }
  return static_cast<uint32_t>(position);
}

}  // namespace

Cg3Block::Cg3Block() { block_type_ = "CG"; }

Cg3Block::~Cg3Block() = default;

// ---- Block operations ---------------------------------------------------

const MdfBlock* Cg3Block::FindBlock(int64_t file_position) const {
  // The channels' blocks are searched first; the group's own search is the fallback.
  for (const auto& channel : channel_list_) {
    if (!channel) {
      continue;
    }
    if (const MdfBlock* found = channel->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

size_t Cg3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"CG"});
  bytes += ReadLinks3(buffer, kNofLinks);
  // The counts sit behind the three links and must lie inside the block's size word before they
  // are read.
  RequireLength(kShortBlockSize);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_channels_);
  bytes += ReadNumber(buffer, record_size_);
  bytes += ReadNumber(buffer, nof_records_);
  // Only the long layout carries the 32-bit first-reduction position behind the record count.
  if (block_size_ >= kBlockSize) {
    uint32_t first_sr = 0;
    bytes += ReadNumber(buffer, first_sr);
    // Appended behind the header links; the link count stays 3, so the
    // fields are still found 16 bytes after the block start.
    link_list_.push_back(static_cast<int64_t>(first_sr));
  }
  comment_ = ReadTx3Text(buffer, kCommentLink);
  return bytes;
}

void Cg3Block::ReadChannelList(std::streambuf& buffer) {
  // The chain is read once: a filled list is kept, and a block without the link reads nothing.
  if (channel_list_.empty() && link_list_.size() > kFirstChannelLink) {
    ReadChain(buffer, Link(kFirstChannelLink), channel_list_);
  }
}

void Cg3Block::ReadSampleReductionList(std::streambuf& buffer) {
  // Entry 3 exists only when Read found the long layout or a write added it.
  if (sr_list_.empty() && link_list_.size() > kFirstSrLink) {
    ReadChain(buffer, Link(kFirstSrLink), sr_list_);
  }
}

void Cg3Block::LoadReductionData(std::streambuf& buffer) {
  for (const auto& reduction : sr_list_) {
    if (reduction) {
      reduction->LoadReductionData(buffer);
    }
  }
}

int64_t Cg3Block::WriteSampleReductions(std::streambuf& buffer) {
  // Stays 0 unless the list's first reduction is new; a new reduction behind an old one is reached
  // through the old one's next link, not through the group.
  int64_t first_new = 0;
  Sr3Block* previous = nullptr;
  for (const auto& reduction : sr_list_) {
    // Reductions already in the file are not written again but still serve as the previous block
    // in the chain.
    if (reduction->FilePosition() < 1) {
      reduction->SetParent(this);
      reduction->Write(buffer);
      if (previous != nullptr) {
        // Link 0 of a reduction is its next link. Example: old A, new B, new C: A's link gets B,
        // B's gets C, and 0 is answered.
        previous->UpdateLink(buffer, 0, reduction->FilePosition());
      } else {
        first_new = reduction->FilePosition();
      }
    }
    previous = reduction.get();
  }
  return first_new;
}

size_t Cg3Block::Write(std::streambuf& buffer) {
  // The channel count is stored in 16 bits.
  if (channel_list_.size() > kMaxU16) {
    throw std::runtime_error("A CG block cannot count " +
                             std::to_string(channel_list_.size()) +
                             " channels. Maximum: " + std::to_string(kMaxU16));
  }
  const bool first_write = file_position_ < 1;
  // Only a new list front changes the group's first-reduction link.
  const bool new_first_sr =
      !sr_list_.empty() && sr_list_.front()->FilePosition() < 1;
  if (!first_write && new_first_sr && block_size_ < kBlockSize) {
    // The short block has no field for the link; writing it would
    // overwrite the bytes behind the block.
    throw std::runtime_error(
        "The CG block at " + std::to_string(file_position_) +
        " has no sample reduction link to point at a new sample reduction");
  }
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());

  // On a rewrite the answer is the size of the block already in the file.
  size_t bytes = block_size_;
  if (first_write) {
    block_type_ = "CG";
    block_size_ = kBlockSize;
    block_length_ = kBlockSize;
    // Cutting the list to three drops any reduction entry, so the base write puts out exactly
    // three links; the reduction position is written as a field below and appended to the list
    // only afterwards.
    link_list_.resize(kNofLinks, 0);
    // Reductions go first so that their position is known when the block's field is written.
    const int64_t first_sr = WriteSampleReductions(buffer);
    // Checked before the CG block is written, so an out-of-range position leaves no partly written
    // CG block.
    const uint32_t first_sr_link = Link32(first_sr);
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, record_id_);
    bytes += WriteNumber(buffer, nof_channels_);
    bytes += WriteNumber(buffer, record_size_);
    bytes += WriteNumber(buffer, nof_records_);
    bytes += WriteNumber(buffer, first_sr_link);
    link_list_.push_back(first_sr);
  } else {
    const int64_t first_sr = WriteSampleReductions(buffer);
    // Moves past the header, links, record id, channel count and record size to the record count;
    // a new first-reduction position follows directly behind it.
    SkipHeaderAndLinks(buffer);
    SkipBytes(buffer, kBytesBeforeRecords);
    WriteNumber(buffer, nof_records_);
    if (first_sr > 0) {
      WriteNumber(buffer, Link32(first_sr));
      // Makes sure entry 3 exists before it is set; an entry already there is kept by the resize
      // and then overwritten.
      link_list_.resize(kFirstSrLink + 1, 0);
      link_list_[kFirstSrLink] = first_sr;
    }
  }

  WriteBlockChain(*this, buffer, channel_list_, kFirstChannelLink, 0);

  // A comment already linked in the file is not written again, so a rewrite does not duplicate it.
  if (!comment_.empty() && Link(kCommentLink) < 1) {
    if (comment_.size() > Tx3Block::kMaxTextSize) {
      throw std::runtime_error(
          "Invalid number of bytes written. A CG comment cannot hold " +
          std::to_string(comment_.size()) + " bytes");
    }
    Tx3Block tx(comment_);
    tx.SetParent(this);
    tx.Write(buffer);
    // After the TX block is written, its position is patched into link 2 of the block in the file.
    UpdateLink(buffer, kCommentLink, tx.FilePosition());
  }
  return bytes;
}

void Cg3Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Next CG", LinkText(Link(0)),
                    "Link to next channel group", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "First CN", LinkText(Link(kFirstChannelLink)),
                    "Link to first channel", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment TX", LinkText(Link(kCommentLink)), comment_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Reduction SR", LinkText(Link(kFirstSrLink)),
                    "Link to first sample reduction", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Record ID", std::to_string(record_id_));
  AppendPropertyRow(dest, "Nof Channels", std::to_string(nof_channels_));
  AppendPropertyRow(dest, "Record Size [bytes]", std::to_string(record_size_));
  AppendPropertyRow(dest, "Nof Samples", std::to_string(nof_records_));
  AppendPropertyRow(dest, "Comment", comment_);
}

// ---- IChannelGroup --------------------------------------------------------

void Cg3Block::RecordId(uint64_t record_id) {
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  record_id_ = static_cast<uint16_t>(record_id & 0xFFFF);
}

void Cg3Block::NofSamples(uint64_t nof_samples) {
  // Only the low 32 bits are kept.
  nof_records_ = static_cast<uint32_t>(nof_samples & 0xFFFFFFFF);
}

std::vector<IChannel*> Cg3Block::Channels() const {
  return NonNullViewsOf<IChannel>(channel_list_);
}

IChannel* Cg3Block::CreateChannel() {
  auto channel = std::make_unique<Cn3Block>();
  channel->SetParent(this);
  AddChannel(std::move(channel));
  // The moved-from pointer is empty here, so the new channel is answered from the back of the
  // list.
  return channel_list_.empty() ? nullptr : channel_list_.back().get();
}

void Cg3Block::AddChannel(std::unique_ptr<Cn3Block> channel) {
  if (!channel) {
    return;
  }
  // A channel that already names a parent keeps it.
  if (channel->Parent() == nullptr) {
    channel->SetParent(this);
  }
  channel_list_.push_back(std::move(channel));
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());
}

void Cg3Block::AddSampleReduction(std::unique_ptr<Sr3Block> reduction) {
  if (!reduction) {
    return;
  }
  reduction->SetParent(this);
  sr_list_.push_back(std::move(reduction));
}

// The reference is not used: the answer is the group's first master or virtual master channel, or
// null when there is none.
const IChannel* Cg3Block::XChannel(const IChannel& /*reference*/) const {
  for (const auto& channel : channel_list_) {
    if (!channel) {
      continue;
    }
    const ChannelType type = channel->Type();
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) {
      return channel.get();
    }
  }
  return nullptr;
}

void Cg3Block::ResetSample() {
  IChannelGroup::ResetSample();
  // The reductions' loaded data is dropped along with the sample position.
  for (const auto& reduction : sr_list_) {
    if (reduction) {
      reduction->ClearData();
    }
  }
}

IDataGroup* Cg3Block::DataGroup() const {
  // The tree owns its blocks as modifiable objects; the parent walk only
  // answers const views of them.
  return const_cast<IDataGroup*>(
      dynamic_cast<const IDataGroup*>(FindDataGroup()));
}

// ---- Records ----------------------------------------------------------------

void Cg3Block::ReadRecordBytes(std::streambuf& buffer) {
  // The buffer is sized to the current record size on each call, so a changed size takes effect on
  // the next record.
  record_buffer_.resize(record_size_);
  const auto wanted = static_cast<std::streamsize>(record_size_);
  const std::streamsize count =
      buffer.sgetn(reinterpret_cast<char*>(record_buffer_.data()), wanted);
  // A short read throws std::ios_base::failure with the stream error code, and a negative count is
  // reported as 0 bytes.
  if (count != wanted) {
    // No sample of missing (zero-filled) bytes is handed out.
    throw std::ios_base::failure(
        "Invalid number of bytes read. Record of the CG block at " +
            std::to_string(file_position_) + ": " +
            std::to_string(count < 0 ? 0 : count) + " of " +
            std::to_string(record_size_) + " bytes",
        std::make_error_code(std::io_errc::stream));
  }
}

uint64_t Cg3Block::ReadRecord(std::streambuf& buffer, IDataGroup& data_group) {
  // The record's bytes are always consumed, even past the counted samples, so the stream stays on
  // record boundaries.
  ReadRecordBytes(buffer);
  const uint64_t sample = Sample();
  // Records past the stored count are read but not reported, and the sample number stays put.
  // Example: count 10, sample 10: the bytes are read, no observer is called, and the record size
  // is answered.
  if (sample < nof_records_) {
    const bool more =
        data_group.NotifySampleObservers(sample, record_id_, record_buffer_);
    IncrementSample();
    // 0 tells the caller that the observers want no more records; the sample has still been
    // counted.
    if (!more) {
      return 0;
    }
  }
  return record_size_;
}

uint64_t Cg3Block::ReadRangeRecord(std::streambuf& buffer,
                                   IDataGroup& data_group,
                                   PartialReadFilter& filter) {
  const uint64_t sample = Sample();
  PartialReadFilter::Entry* entry = filter.FindEntry(record_id_);
  // A record id that the filter does not know ends the read with 0, and no bytes are consumed.
  if (entry == nullptr) {
    return 0;
  }
  // Sample numbers count from 1.
  const uint64_t number = sample + 1;
  // Example: First 5, Last 7: samples 4, 5 and 6 (numbers 5 to 7) are read.
  if (entry->wanted && filter.First() <= number && number <= filter.Last()) {
    return ReadRecord(buffer, data_group);
  }
  // Records outside the window are skipped, but they are still counted while below the stored
  // count.
  SkipBytes(buffer, record_size_);
  if (sample < nof_records_) {
    IncrementSample();
  }
  // With Last 7, sample 7 (number 8) turns the entry off, so later records of this id are skipped
  // without checking the range.
  if (number > filter.Last()) {
    entry->wanted = false;
  }
  return record_size_;
}

// ---- Writing ----------------------------------------------------------------

void Cg3Block::PrepareForWriting() {
  // The total is checked in a first pass, so a record too large for the 16-bit size throws before
  // any channel offset changes.
  uint64_t running = 0;
  for (const auto& channel : channel_list_) {
    if (channel) {
      running += channel->DataBytes();
    }
  }
  if (running > kMaxU16) {
    throw std::length_error("An MDF 3 record cannot hold " +
                            std::to_string(running) +
                            " bytes. Maximum: " + std::to_string(kMaxU16));
  }
  running = 0;
  // Offsets follow list order, with each channel directly behind the one before. Example: 2, 4 and
  // 1 bytes give offsets 0, 2 and 6 and a record size of 7.
  for (const auto& channel : channel_list_) {
    if (!channel) {
      continue;
    }
    channel->ByteOffset(static_cast<uint32_t>(running));
    running += channel->DataBytes();
  }
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());
  record_size_ = static_cast<uint16_t>(running);
  // resize keeps the existing bytes and zero-fills only the added ones.
  sample_buffer_.resize(record_size_, 0);
}

}  // namespace mdf::detail

/*
 * Reads the values of a variable-length MDF 4 channel. The values lie either in the channel's own
 * signal data, addressed by byte offset, or in the records of another channel group, addressed by
 * sample index. Both paths read forward through a read cache; ValueAt loads the whole signal data
 * into memory on the first offset behind its position and serves every later value from there.
 * ValueOf moves through records by index and cannot go back. Both remember the last value handed
 * out, so a repeated request needs no reread, and both return at most the first most bytes of a
 * value together with its full length.
 */
#include "mdf/vlsdcursor.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "datalistblock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/readcache.h"

namespace mdf {

namespace {

// Each value in signal data starts with its byte length, read as a 32-bit little-endian count.
constexpr uint64_t kLengthField = 4;

uint64_t ReadLe32(const uint8_t* bytes) {
  return uint64_t{bytes[0]} | (uint64_t{bytes[1]} << 8) |
         (uint64_t{bytes[2]} << 16) | (uint64_t{bytes[3]} << 24);
}

}  // namespace

class VlsdCursor::Impl {
 public:
  Impl(std::shared_ptr<std::streambuf> file, bool open, IDataGroup& data_group,
       const IChannel& channel)
      : file_(std::move(file)) {
    if (!open || !file_) {
      throw std::invalid_argument("The file is not open");
    }
    const auto* cn = dynamic_cast<const detail::Cn4Block*>(&channel);
    const auto* dg = dynamic_cast<const detail::Dg4Block*>(&data_group);
    if (cn == nullptr || dg == nullptr ||
        channel.Type() != ChannelType::VariableLength) {
      throw std::invalid_argument(
          "Not a variable-length channel of an MDF 4 data group");
    }
    // A nonzero VLSD record ID puts the values in records of that channel group; zero puts them in
    // the channel's signal data.
    const uint64_t record_id = channel.VlsdRecordId();
    if (record_id != 0) {
      record_id_ = record_id;
      const IChannelGroup* group = data_group.GetChannelGroup(record_id);
      if (group == nullptr) {
        throw std::invalid_argument(
            "The data group has no channel group of record ID " +
            std::to_string(record_id));
      }
      // The group's sample count bounds the indexes ValueOf accepts.
      cycle_count_ = group->NofSamples();
      cache_ = std::make_unique<detail::ReadCache>(dg, *file_);
      return;
    }
    signal_data_ = cn;
    cache_ = std::make_unique<detail::ReadCache>(cn, *file_);
    if (cache_->Failed()) {
      throw std::runtime_error(cache_->Error());
    }
  }

  bool InSignalData() const { return signal_data_ != nullptr; }
  bool LoadedWhole() const { return loaded_; }

  bool ValueAt(uint64_t offset, uint64_t most, std::vector<uint8_t>& head,
               uint64_t& length) {
    // Outputs are cleared first, so every false return leaves an empty head and a length of 0.
    head.clear();
    length = 0;
    if (signal_data_ == nullptr) {
      return false;
    }
    if (loaded_) {
      return FromMemory(offset, most, head, length);
    }
    // Repeats are checked before the position test, because the last value's offset now lies
    // behind position_.
    if (Repeated(offset, most)) {
      return Again(most, head, length);
    }
    // The cache reads only forward, so an offset behind the position switches the cursor to the
    // whole data in memory for the rest of its life.
    if (offset < position_) {
      LoadWhole();
      return FromMemory(offset, most, head, length);
    }
    const uint64_t total = cache_->TotalSize();
    // An offset past the end, or too close to it to hold the length field, fails without moving
    // the cursor.
    if (offset > total || total - offset < kLengthField) {
      return false;
    }
    cache_->Skip(offset - position_);
    std::vector<uint8_t> field(kLengthField);
    cache_->GetArray(field);
    position_ = offset + kLengthField;
    length = ReadLe32(field.data());
    if (length > cache_->Remaining()) {
      length = 0;
      return false;
    }
    // Only the first most bytes are copied; the rest of the value is skipped so that the cache
    // stands right after it.
    const uint64_t kept = std::min(length, most);
    head.resize(static_cast<size_t>(kept));
    cache_->GetArray(head);
    cache_->Skip(length - kept);
    // Example: from position 0, offset 100 skips 100 bytes and reads the length field, which
    // leaves position 104. A length of 10 then gives position 114, where the next value's length
    // field starts.
    position_ += length;
    Remember(offset, most, head, length);
    return true;
  }

  bool ValueOf(uint64_t index, uint64_t most, std::vector<uint8_t>& head,
               uint64_t& length) {
    head.clear();
    length = 0;
    // This path serves only values stored in channel group records, and the index must be below
    // the group's sample count.
    if (signal_data_ != nullptr || index >= cycle_count_) {
      return false;
    }
    if (Repeated(index, most)) {
      return Again(most, head, length);
    }
    // Records are read forward only; an earlier index fails unless it repeats the last value.
    if (index < next_index_) {
      return false;  // gone by
    }
    // Each pass reads the next record of the ID into head, overwriting the one before, so head
    // ends with the record at index. Example: with next_index_ 2, index 4 reads three records.
    while (next_index_ <= index) {
      if (!cache_->NextRecordOf(record_id_, most, head, length)) {
        // Setting next_index_ to the cycle count makes later indexes fail without reading, except
        // a repeat of the last value.
        next_index_ = cycle_count_;  // no more records
        head.clear();
        length = 0;
        return false;
      }
      ++next_index_;
    }
    Remember(index, most, head, length);
    return true;
  }

  void Finish() {
    // Moves the cache to the end of the signal data; nothing is done for record values or once the
    // data are loaded whole.
    if (signal_data_ != nullptr && !loaded_) {
      cache_->Skip(cache_->Remaining());
    }
  }

 private:
  /// The signal data loaded whole: every value is looked up in memory.
  void LoadWhole() {
    // The cache is dropped, and whole_ is swapped with an empty vector to free its capacity,
    // before the data are appended.
    cache_.reset();
    std::vector<uint8_t>().swap(whole_);
    signal_data_->AppendDataToBuffer(*file_, whole_);
    loaded_ = true;
  }

  bool FromMemory(uint64_t offset, uint64_t most, std::vector<uint8_t>& head,
                  uint64_t& length) const {
    const uint8_t* first = nullptr;
    uint64_t size = 0;
    // LocateSignalValue gives the first byte and the size of the value at offset in the loaded
    // bytes.
    if (!detail::LocateSignalValue(whole_, offset, first, size)) {
      return false;
    }
    head.assign(first, first + std::min(size, most));
    length = size;
    return true;
  }

  void Remember(uint64_t key, uint64_t most, const std::vector<uint8_t>& head,
                uint64_t length) {
    has_last_ = true;
    last_key_ = key;
    last_most_ = most;
    last_head_ = head;
    last_length_ = length;
  }

  /// True when the last value handed out is asked again, and what was kept
  /// of it is enough.
  bool Repeated(uint64_t key, uint64_t most) const {
    // Example: a value kept with most 8 serves a repeat asking for 5 bytes; a repeat asking for 20
    // is served only if all of the value's bytes were kept.
    return has_last_ && key == last_key_ &&
           (most <= last_most_ || last_head_.size() == last_length_);
  }

  // Hands back the first most bytes of what was kept, with the full length.
  bool Again(uint64_t most, std::vector<uint8_t>& head, uint64_t& length) {
    head.assign(
        last_head_.begin(),
        last_head_.begin() + static_cast<std::ptrdiff_t>(
                                 std::min<uint64_t>(most, last_head_.size())));
    length = last_length_;
    return true;
  }

  std::shared_ptr<std::streambuf> file_;
  std::unique_ptr<detail::ReadCache> cache_;
  /// Values in signal data: the channel, whose data blocks hold them.
  const detail::Cn4Block* signal_data_ = nullptr;
  /// The signal data offset the cursor stands at.
  uint64_t position_ = 0;
  // Once true, the cache is gone and every value comes from whole_.
  bool loaded_ = false;
  std::vector<uint8_t> whole_;
  /// Values in a channel group: its record id and cycle count, and the
  /// index of the next record the cursor reads.
  uint64_t record_id_ = 0;
  uint64_t cycle_count_ = 0;
  uint64_t next_index_ = 0;
  /// The last value handed out, by its offset or index.
  bool has_last_ = false;
  uint64_t last_key_ = 0;
  uint64_t last_most_ = 0;
  std::vector<uint8_t> last_head_;
  uint64_t last_length_ = 0;
};

// Impl gets the reader's shared file and open state, and throws on an unusable file, channel or
// group.
VlsdCursor::VlsdCursor(MdfReader& reader, IDataGroup& data_group,
                       const IChannel& channel)
    : impl_(std::make_unique<Impl>(reader.file_, reader.IsOpen(), data_group,
                                   channel)) {}

VlsdCursor::~VlsdCursor() = default;

bool VlsdCursor::InSignalData() const { return impl_->InSignalData(); }

bool VlsdCursor::ValueAt(uint64_t offset, uint64_t most,
                         std::vector<uint8_t>& head, uint64_t& length) {
  return impl_->ValueAt(offset, most, head, length);
}

bool VlsdCursor::ValueOf(uint64_t index, uint64_t most,
                         std::vector<uint8_t>& head, uint64_t& length) {
  return impl_->ValueOf(index, most, head, length);
}

void VlsdCursor::Finish() { impl_->Finish(); }

bool VlsdCursor::LoadedWhole() const { return impl_->LoadedWhole(); }

}  // namespace mdf

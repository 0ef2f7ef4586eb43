#pragma once
// The record reader of one MDF 4 data group: it sees the data parts of the
// group's data blocks (DT, DZ, below DL and HL lists) as one byte stream,
// reads one record at a time, finds the record's channel group by its record
// id and hands the record to the data group's sample observers. Column
// storage (DV blocks with the values of the group's records, DI blocks with
// their invalidation bytes) is read as the same records. It also
// reads the values of a variable-length channel, from signal data or from
// the records of a variable-length channel group.
//
// Data are taken from the file in chunks of 64 KiB; a zipped block is
// inflated once, chunk by chunk into the same window (a transposed one
// whole, since its rows are spread over the block), so no record costs a
// call on the stream buffer. Each parse operation answers false at the end
// of the data, when the observers ask to stop, and on a failure; a failure
// is also remembered (`Failed`, `Error`), so a caller can tell it from the
// normal end.
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "partialreadfilter.h"

namespace mdf {
class IChannelGroup;
class IDataGroup;
class ISampleObserver;
}  // namespace mdf

namespace mdf::detail {

class DataBlock;
class DataListBlock;
class Dg4Block;
class MdfBlock;

class ReadCache {
 public:
  /// Receives one variable-length value: (offset of its length field in the
  /// signal data, value bytes).
  using ValueCallback =
      std::function<void(uint64_t offset, const std::vector<uint8_t>& value)>;

  /// A reader over a data group (its data blocks, its channel groups and
  /// its observers' subscriptions), or over a data list or a single data
  /// block (signal data, one DT block). The data group's observer map is
  /// built by the caller before the reader is created.
  ReadCache(const MdfBlock* block, std::streambuf& file);
  ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  /// The only subscribed record id becomes `record_id`.
  void SetRecordId(uint64_t record_id);
  /// The wanted value offsets; empty means every value.
  void SetOffsetFilter(const std::vector<uint64_t>& offsets);
  void SetCallback(const ValueCallback& callback);

  /// Reads the next record and hands it on when its group is subscribed and
  /// has not yet delivered its cycle count. False at the end of the data,
  /// when an observer answers false, and after a failure, which is logged.
  bool ParseRecord();
  /// Reads up to `max_records` records (at least one) as ParseRecord does.
  /// A data group of one channel group without record ids whose records go
  /// to one observer gives it the whole records of the window as one run
  /// (ISampleObserver::OnRecords). True when all were read and
  /// more may follow; false as ParseRecord.
  bool ParseRecords(uint64_t max_records);
  /// As ParseRecord, but only samples of wanted groups inside the filter's
  /// window are handed on; false once no group is wanted any more.
  bool ParseRangeRecord(PartialReadFilter& filter);
  /// Reads signal data (a length and that many bytes per value) and hands
  /// the next wanted value to the callback.
  bool ParseSignalData();
  /// Reads the data group's records and hands the next wanted value of the
  /// subscribed variable-length group to the callback.
  bool ParseVlsdCgData();

  /// Steps to the next record of the channel group of `record_id`, passing
  /// over the records of the other groups, and reads at most `most` of its
  /// bytes (behind the length field of a variable-length record) into
  /// `dest`, passing over the rest; `size` becomes the record's length.
  /// False at the end of the data. Damaged data, and a reader that failed
  /// when it was built, raise.
  bool NextRecordOf(uint64_t record_id, uint64_t most,
                    std::vector<uint8_t>& dest, uint64_t& size);

  /// What SkipRecord found.
  enum class RecordStep {
    kRecord,  ///< a whole record was stepped over
    kEnd,     ///< the data end exactly behind the last record
    kCut,     ///< the data end inside the next record (its id or its bytes)
    kFailed,  ///< the data cannot be read as records (see Error)
  };
  /// Steps over the next record of the data group without handing it on:
  /// `group` becomes its channel group and `size` its bytes behind the
  /// record id (a variable-length record's length field included). Used to
  /// count the records of a file whose writer did not finish it.
  RecordStep SkipRecord(const IChannelGroup*& group, uint64_t& size);

  /// The next record id, read by the data group's record id size
  /// (little-endian); raises without a data group or for a size other than
  /// 0, 1, 2, 4 and 8.
  uint64_t GetRecordId();
  /// Steps over one byte; false when none is left.
  bool NextBlock();
  /// Takes one byte; false when none is left (at the end of the data, or
  /// because the file ends before a block's data do: a failure).
  bool GetByte(uint8_t& byte);
  /// Fills `dest` to its current size; raises "End of file detected." when
  /// the data end first.
  void GetArray(std::vector<uint8_t>& dest);
  /// Steps over `nof_bytes`; raises "End of file detected." when the data
  /// end first.
  void Skip(uint64_t nof_bytes);

  /// Bytes taken from the stream so far and bytes it holds in all.
  [[nodiscard]] uint64_t BytesConsumed() const {
    return window_offset_ + static_cast<uint64_t>(cur_ - begin_);
  }
  [[nodiscard]] uint64_t TotalSize() const { return total_size_; }
  [[nodiscard]] uint64_t Remaining() const {
    return total_size_ - BytesConsumed();
  }

  /// True after a failure (damaged or missing data, an unknown record id, a
  /// record that cannot be read); the normal end of the data and a stop
  /// asked for by an observer are not failures.
  [[nodiscard]] bool Failed() const { return failed_; }
  /// The text of the failure; empty when there was none.
  [[nodiscard]] const std::string& Error() const { return error_; }

  /// After a read of all records by ParseRecord that no observer stopped:
  /// notes on the data group how many records lie beyond their group's
  /// cycle count (they were passed over) and, the first time any do, logs
  /// an error line for each such group, and fails (and logs) when
  /// data remain that no channel group takes, or when a channel group's
  /// data hold fewer records than its cycle count. False after any failure.
  bool VerifyRecordCounts();

 private:
  struct GroupEntry {
    IChannelGroup* group = nullptr;
    uint64_t record_id = 0;
    uint64_t cycle_count = 0;
    /// Data bytes + invalid bytes of a fixed-length record.
    uint64_t length = 0;
    bool vlsd = false;
    bool subscribed = false;
    /// Records read beyond the cycle count, which are not handed on.
    uint64_t passed_over = 0;
  };
  enum class Source { kNone, kFile, kInflate };
  class Inflater;

  /// The group of `record_id`: the only group whatever the id, else the
  /// first group with that id; null when none has it.
  GroupEntry* FindGroup(uint64_t record_id) {
    if (entries_.size() == 1) {
      return &entries_.front();
    }
    if (record_id < small_ids_.size()) {
      const uint32_t index = small_ids_[record_id];
      return index == 0 ? nullptr : &entries_[index - 1];
    }
    return FindGroupSlow(record_id);
  }
  GroupEntry* FindGroupSlow(uint64_t record_id);
  /// Passes over the whole records in the window that belong to groups other
  /// than that of `record_id`, stopping at its own, at any other record
  /// the window does not hold whole, and at any the general path must look
  /// at (a variable-length or unknown one).
  void SkipOtherRecordsInWindow(uint64_t record_id);
  /// Reads a record id and finds its group; raises when there is none.
  GroupEntry& NextGroup(uint64_t& record_id);
  /// The length of the record that follows the record id: a variable-length
  /// record's length field is read. Raises when the record cannot lie
  /// inside the data or would consume no bytes at all.
  uint64_t RecordLength(const GroupEntry& entry);
  /// Reads a 4-byte little-endian length; raises when missing.
  uint32_t ReadLength();
  /// Reads a record of `length` bytes (and, for column storage with DI
  /// blocks, its invalidation bytes) and hands it to the observers: in place
  /// when the window holds it whole, else as a copy. Answers the observers'
  /// result.
  bool NotifyRecord(uint64_t sample, uint64_t record_id, uint64_t length);
  /// True when the records of the data can go to an observer in runs: one
  /// fixed-length channel group, subscribed, no record ids, and no
  /// invalidation bytes kept apart (DI blocks).
  [[nodiscard]] bool RunsPossible() const;
  /// The number of records, up to `most`, that can go to the only observer
  /// as one run from the window (see ParseRecords; RunsPossible holds); 0
  /// when none can.
  [[nodiscard]] uint64_t RecordRun(uint64_t most) const;
  /// Steps over a record of `length` bytes (and, for column storage with
  /// DI blocks, its invalidation bytes) without handing it on; raises when
  /// missing.
  void DropRecord(uint64_t length);
  /// Reads `nof_bytes` into `dest` (resized); raises when missing.
  void ReadBytes(std::vector<uint8_t>& dest, uint64_t nof_bytes);
  /// Appends `nof_bytes` to `dest`, which grows with the bytes that
  /// arrive; raises when missing.
  void AppendBytes(std::vector<uint8_t>& dest, uint64_t nof_bytes);

  /// Copies `nof_bytes`; false when the data end first.
  bool Take(uint8_t* dest, uint64_t nof_bytes) {
    if (nof_bytes <= static_cast<uint64_t>(end_ - cur_)) {
      // Zero-length copies from an empty window pass a null pointer.
      if (nof_bytes > 0) {
        std::memcpy(dest, cur_, static_cast<size_t>(nof_bytes));
        cur_ += nof_bytes;
      }
      return true;
    }
    return TakeSlow(dest, nof_bytes);
  }
  bool TakeSlow(uint8_t* dest, uint64_t nof_bytes);
  /// Steps over `nof_bytes`, without reading data that lie in the file
  /// beyond the window (when the file holds them); false when the data end
  /// first.
  bool Drop(uint64_t nof_bytes);
  /// Loads the next chunk into the window; false at the end of the data.
  /// Damaged or missing data raise.
  bool Refill();
  /// True when the file holds `nof_bytes` bytes from `file_next_` on.
  bool FileHolds(uint64_t nof_bytes);
  /// Counts the window as consumed and empties it.
  void RetireWindow();
  /// Enters the next block of the list; false after the last one.
  bool EnterNextBlock();
  /// Produces exactly `nof_bytes` of the current zipped block into `dest`.
  void InflateInto(uint8_t* dest, uint64_t nof_bytes);
  /// Checks that the current zipped block's stream ends with its original
  /// length and uses all of its compressed bytes.
  void FinishInflate();
  /// Reads the next chunk of compressed bytes for the inflater.
  void ReadCompressedChunk();
  /// Inflates a transposed block whole and restores its row order.
  void InflateTransposed(uint64_t columns);

  /// A reader of the invalidation bytes of column storage: the data parts
  /// of `blocks` one after the other.
  ReadCache(std::streambuf& file, std::vector<const DataBlock*> blocks);
  /// Column storage (values of the only channel group in DV blocks, its
  /// invalidation bytes in DI blocks): checks the blocks and sets the
  /// reader up for it; a failure when the blocks cannot be read so.
  /// Without DI blocks a record is the values alone.
  void SetUpColumns();
  /// Appends the invalidation bytes of the next column record (from the
  /// DI blocks) to the record, or steps over them; raises when the
  /// invalidation data end first.
  void TakeInvalidBytes(bool keep);

  /// Early answer of the parse operations: false when nothing can be read.
  [[nodiscard]] bool AtEnd() const;
  /// Remembers a failure.
  void Fail(const std::string& text);
  /// Remembers a failure by an exception caught (memory running out is
  /// noted for TakeOutOfMemory).
  void Fail(const std::exception& error);

  std::streambuf* file_ = nullptr;
  const DataListBlock* data_list_ = nullptr;
  const DataBlock* data_block_ = nullptr;
  const Dg4Block* data_group_ = nullptr;
  uint8_t record_id_size_ = 0;
  uint64_t first_record_id_ = 0;

  std::vector<const DataBlock*> block_list_;
  size_t next_block_ = 0;
  uint64_t total_size_ = 0;

  // The window: bytes of the stream from `window_offset_` on.
  const uint8_t* begin_ = nullptr;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t window_offset_ = 0;
  std::vector<uint8_t> chunk_;
  /// A whole inflated block (transposed data) and the inflater's output
  /// before its rows are restored.
  std::vector<uint8_t> cache_;
  std::vector<uint8_t> scratch_;

  // The current block.
  Source source_ = Source::kNone;
  const DataBlock* block_ = nullptr;
  uint64_t block_left_ = 0;  ///< bytes of the block not yet in the window
  int64_t file_next_ = 0;    ///< file position of the next bytes to read
  uint64_t compressed_left_ = 0;
  /// The file ended inside the current plain block.
  bool file_short_ = false;
  /// The file's size, -1 when it cannot be told; asked once, when bytes
  /// are first passed over without being read.
  int64_t file_size_ = -2;
  std::vector<uint8_t> compressed_;
  std::unique_ptr<Inflater> inflater_;

  std::vector<GroupEntry> entries_;
  /// Entry index + 1 by record id, for small ids; 0 = none.
  std::vector<uint32_t> small_ids_;
  std::map<uint64_t, size_t> id_map_;

  std::vector<uint8_t> record_;
  uint64_t vlsd_offset_ = 0;
  std::set<uint64_t> wanted_offsets_;
  ValueCallback callback_;

  /// Column storage with DI blocks: the records are the values of the DV
  /// blocks, followed by this many invalidation bytes from their own
  /// reader. Null without DI blocks (or invalidation bytes).
  uint64_t column_invalid_bytes_ = 0;
  std::unique_ptr<ReadCache> invalid_reader_;

  bool failed_ = false;
  /// An observer asked to stop: the records were not all read.
  bool stopped_ = false;
  /// A failure found when the reader was built (data that hold no records),
  /// logged by the first ParseRecord.
  bool unlogged_failure_ = false;
  std::string error_;
};

}  // namespace mdf::detail

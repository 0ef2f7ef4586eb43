#pragma once
// The records of one channel group of an MDF 4 data group, read by a
// forward cursor of its own that passes over the records of the group's
// neighbours. A reader of a data group in pieces (RecordPieceReader) hands
// every channel group's records in the order they lie; a group whose records
// lie far from the others' (a rare kind of record, or a data group stored
// group after group) is read by such a cursor instead, so that nobody holds
// the records that lie between. The cursor makes no checks of its own beyond
// reading records: the data group's own read checks the data as a whole.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

namespace mdf {

class IDataGroup;
class MdfReader;

namespace detail {
class ReadCache;
}  // namespace detail

class RecordCursor {
 public:
  /// A cursor over the records of `record_id` in `data_group`, a data group
  /// with record ids of `reader`'s MDF 4 file, before its first record; the
  /// two must outlive it, and the reader's stream must be open while it
  /// reads. Raises std::invalid_argument for a file that is not open, a
  /// data group of another format, one without record ids, or a record id
  /// that no channel group of it has; std::runtime_error when the data
  /// cannot be read as records.
  RecordCursor(MdfReader& reader, IDataGroup& data_group, uint64_t record_id);
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  /// Steps to the next record of the group and takes its bytes behind the
  /// record id into `record` (resized to them, as a data group's read hands
  /// the record to its observers). False at the end of the data. Damaged
  /// data raise.
  bool Next(std::vector<uint8_t>& record);
  /// Steps over the next record of the group without taking its bytes.
  /// False at the end of the data. Damaged data raise.
  bool Skip();

 private:
  std::shared_ptr<std::streambuf> file_;
  std::unique_ptr<detail::ReadCache> cache_;
  uint64_t record_id_;
  std::vector<uint8_t> none_;
};

}  // namespace mdf

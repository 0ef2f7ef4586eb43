/*
 * Reads a data group's records in pieces of a bounded count, so a caller can spread the work over
 * several calls to ReadPiece. The first call begins the read. It opens the reader if it is closed,
 * reads MDF 3 data whole, and for MDF 4 starts a record read on the data group, whose cache then
 * parses records piece by piece. Every ending path goes through Finish, which releases the read,
 * closes a file opened here, stores the end state and error text, and logs failures.
 */
#include "mdf/recordpiecereader.h"

#include <exception>
#include <utility>

#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4/dg4block.h"
#include "mdf4/readcache.h"

namespace mdf {

/// The record reader of a begun MDF 4 read and the data group whose signal
/// data it loaded.
class RecordPieceReader::Read {
 public:
  Read(detail::Dg4Block& group, std::unique_ptr<detail::ReadCache> cache)
      : group_(group), cache_(std::move(cache)) {}
  // Releasing the read ends the group's record read; a destructor must not throw, so any failure
  // here is swallowed.
  ~Read() {
    try {
      group_.EndRecordRead();
    } catch (...) {
    }
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  detail::ReadCache& Cache() { return *cache_; }

 private:
  detail::Dg4Block& group_;
  std::unique_ptr<detail::ReadCache> cache_;
};

RecordPieceReader::RecordPieceReader(MdfReader& reader, IDataGroup& data_group)
    : reader_(reader), data_group_(data_group) {}

// The record read ends before a file this object opened is closed.
RecordPieceReader::~RecordPieceReader() {
  read_.reset();
  if (opened_here_) {
    reader_.Close();
  }
}

void RecordPieceReader::Finish(State state, std::string error) {
  // `error` may be the text of the record reader released here: it was
  // copied first.
  read_.reset();
  if (opened_here_) {
    opened_here_ = false;
    reader_.Close();
  }
  state_ = state;
  error_ = std::move(error);
  if (state == State::kFailed) {
    MdfLogStream(MdfLocation{__LINE__, 0, MdfSourceName(__FILE__), "ReadPiece"},
                 MdfLogSeverity::kError)
        << "Failed to read the data. File: " << reader_.FileName()
        << (error_.empty() ? "" : ", Error: ") << error_;
  }
}

void RecordPieceReader::Begin() {
  begun_ = true;
  MdfFile* file = reader_.GetFile();
  if (file == nullptr || !reader_.file_) {
    Finish(State::kFailed, "No file");
    return;
  }
  if (!reader_.IsOpen()) {
    // Remembers whether this object opened the file, so that Finish and the destructor close only
    // a file they opened.
    opened_here_ = reader_.Open();
    if (!reader_.IsOpen()) {
      Finish(State::kFailed, "The file could not be opened");
      return;
    }
  }
  if (!file->IsMdf4()) {
    // MDF 3 data are read whole.
    const bool read = reader_.ReadData(data_group_);
    Finish(read ? State::kEnd : State::kFailed,
           read ? "" : "The data could not be read whole");
    return;
  }
  auto* group = dynamic_cast<detail::Dg4Block*>(&data_group_);
  if (group == nullptr) {
    Finish(State::kFailed, "Not a data group of the file");
    return;
  }
  bool ok = true;
  // ok tells an empty group (no cache, ok true, ends cleanly) apart from one that declares records
  // but has no data.
  std::unique_ptr<detail::ReadCache> cache =
      group->BeginRecordRead(*reader_.file_, ok);
  if (!cache) {
    Finish(ok ? State::kEnd : State::kFailed,
           ok ? "" : "The data group has no data but declares records");
    return;
  }
  read_ = std::make_unique<Read>(*group, std::move(cache));
}

RecordPieceReader::State RecordPieceReader::ReadPiece(uint64_t max_records) {
  // Once ended or failed, the state is kept and later calls read nothing.
  if (state_ != State::kMore) {
    return state_;
  }
  try {
    if (!begun_) {
      Begin();
      if (state_ != State::kMore) {
        return state_;
      }
    }
    // read_ is set here: Begin either created it or called Finish, which left the state other than
    // kMore.
    detail::ReadCache& cache = read_->Cache();
    if (!cache.ParseRecords(max_records)) {
      // The end of the data, a stop an observer asked for, or a failure
      // (already logged by the record parser).
      if (cache.Failed() || !cache.VerifyRecordCounts()) {
        Finish(State::kFailed, cache.Error());
      } else {
        Finish(State::kEnd, "");
      }
    }
    return state_;
  } catch (const std::exception& error) {
    // No exception leaves ReadPiece; each ends the read as failed, after NoteOutOfMemory has seen
    // it.
    NoteOutOfMemory(error);
    Finish(State::kFailed, error.what());
  } catch (...) {
    Finish(State::kFailed, "Unknown failure");
  }
  return state_;
}

}  // namespace mdf

#pragma once
// Reads the records of one data group in pieces: each call reads up to a
// given number of records and hands them to the data group's sample
// observers, so that an observer needs to hold no more than one piece. The
// checks are those of MdfReader::ReadData: damaged or missing data, an
// unknown record id, and, once the data end, data that no channel group
// takes or a channel group with fewer records than its cycle count, fail
// the read.
#include <cstdint>
#include <memory>
#include <string>

namespace mdf {

class IDataGroup;
class MdfReader;

class RecordPieceReader {
 public:
  /// What a piece ended with.
  enum class State {
    kMore,    ///< records are left to read
    kEnd,     ///< every record was read and the counts check out
    kFailed,  ///< the data could not be read (logged; see Error)
  };

  /// A reader over `data_group` of `reader`'s file; both must outlive it,
  /// and the observers are attached before the first piece. Nothing is read
  /// yet.
  RecordPieceReader(MdfReader& reader, IDataGroup& data_group);
  ~RecordPieceReader();
  RecordPieceReader(const RecordPieceReader&) = delete;
  RecordPieceReader& operator=(const RecordPieceReader&) = delete;

  /// Reads up to `max_records` records (at least one), those of groups no
  /// observer wants included. After kEnd or kFailed every further call
  /// answers the same. An observer that asks to stop ends the read (kEnd,
  /// without the count check). An MDF 3 data group is read whole by the
  /// first piece.
  State ReadPiece(uint64_t max_records);

  [[nodiscard]] State LastState() const { return state_; }
  /// The text of the failure; empty when there was none.
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  class Read;
  void Begin();
  void Finish(State state, std::string error);

  MdfReader& reader_;
  IDataGroup& data_group_;
  std::unique_ptr<Read> read_;
  bool begun_ = false;
  bool opened_here_ = false;
  State state_ = State::kMore;
  std::string error_;
};

}  // namespace mdf

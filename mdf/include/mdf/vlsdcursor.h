#pragma once
// The values of a variable-length channel read in the order the records of
// its channel group ask for them, without loading them all: a forward
// cursor over the channel's signal data (SD blocks, or DZ, DL and HL blocks
// of them), or over the records of the variable-length channel group that
// holds the values, in the data of the channel's data group. Memory stays
// one window of the data; the work is one pass over them.
//
// Values in signal data are found by offset. Records usually ask for them
// in the order they lie; an offset that goes back to an earlier value (a
// value that several records share, or signal data written out of order)
// makes the cursor load the signal data whole once and serve every value
// from memory from then on, so the work stays linear whatever the file
// holds. Values in a channel group are found by their index: the k-th
// record of that group (counted up to its cycle count) is the value of
// sample k.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdf {

class IChannel;
class IDataGroup;
class MdfReader;

class VlsdCursor {
 public:
  /// A cursor over the values of `channel`, a variable-length channel of a
  /// channel group of `data_group` in `reader`'s MDF 4 file; the three must
  /// outlive it, and the reader's stream must be open while it reads.
  /// Raises std::invalid_argument for a channel that is not variable-length
  /// or whose values are in neither place (an MDF 3 file, a data link to
  /// another kind of block).
  VlsdCursor(MdfReader& reader, IDataGroup& data_group,
             const IChannel& channel);
  ~VlsdCursor();
  VlsdCursor(const VlsdCursor&) = delete;
  VlsdCursor& operator=(const VlsdCursor&) = delete;

  /// True when the values lie in signal data (ValueAt), false when they
  /// are the records of a channel group (ValueOf).
  [[nodiscard]] bool InSignalData() const;

  /// The value whose length field lies at `offset` of the signal data: its
  /// first `most` bytes (all when it is shorter) into `head`, its length
  /// into `length`. False, with an empty head, when the signal data hold no
  /// whole value there. Damaged or missing data raise.
  bool ValueAt(uint64_t offset, uint64_t most, std::vector<uint8_t>& head,
               uint64_t& length);
  /// The value of sample `index`: the index-th record of the channel group
  /// that holds the values, as ValueAt gives it. Indexes only go forward
  /// (the last one may be asked again, for no more bytes than it gave);
  /// false when the group holds no such record within its cycle count, or
  /// for an index that went back. Damaged data raise.
  bool ValueOf(uint64_t index, uint64_t most, std::vector<uint8_t>& head,
               uint64_t& length);

  /// Reads the signal data behind the last value asked for, so that they
  /// are checked as a whole read checks them (a damaged block behind the
  /// values fails). Nothing for values in a channel group, whose data the
  /// data group's own read checks. Damaged or missing data raise.
  void Finish();

  /// True once the signal data were loaded whole (an offset went back).
  [[nodiscard]] bool LoadedWhole() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mdf

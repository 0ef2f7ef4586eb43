#pragma once
// The records of a file read a piece at a time: every data group of the
// plan is read by the library's piece reader (mdf::RecordPieceReader, with
// every check of a whole read) into the decoder, each planned channel group
// is a source of records in time order, and the list merges the sources.
// The same reading drains the sources whole for a file that must be merged
// as a whole.
#include "app/bus_record.h"
#include "app/mdf_input/observed.h"
#include "app/mdf_input/plan.h"

namespace mdf {
class MdfReader;
}  // namespace mdf

// A list that reads the records as they are handed out, a piece of each
// data group at a time: memory holds a piece per group, whatever the size
// of the file. A group that waits for its next record while the other
// groups of its data group pile up records (a rare kind of record, a data
// group stored group after group) is read from then on by a cursor of its
// own, so that the records between are not held; up to eight groups per
// data group, beyond which the others' records wait in memory. With more
// than one planned group, a group whose records go
// back in time ends the list out of order (bus_record_list_out_of_order):
// such a file is to be read whole.
// With `bounds_broke`, a group that waits while its data group's records
// have come in time order, and that does not lag far behind its share of
// the records read, is not read on its own: it tells the merge that none
// of its records to come is earlier than the last one decoded. Should one
// of its records come before that bound, the list ends out of order and
// `*bounds_broke` is set: the file is to be streamed again without bounds
// (null). The plan and the flag must outlive the list. Null when
// the first piece of a data group fails (the cause is logged); raises
// std::bad_alloc when memory runs out.
bus_record_list* stream_records(mdf::MdfReader& reader, std::shared_ptr<const file_plan> plan, double start,
                                bool* bounds_broke);

// Every record of the planned groups, read whole. Raises when the data
// cannot be read.
whole_records read_whole(mdf::MdfReader& reader, const file_plan& plan, double start);

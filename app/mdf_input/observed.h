#pragma once
// The bus records of a file read whole, and the road that reads them
// through one channel observer per channel: the library's own way of
// reading values, kept as the road the tests compare the decoder with and
// for the files the decoder does not take.
#include <cstdint>
#include <vector>

#include "app/bus_record.h"

namespace mdf {
class IHeader;
class MdfReader;
}  // namespace mdf

// The records of a file read whole: one array per channel group that made
// records, in file order, each completed and in the order its records came;
// then as many empty records as the groups of no known kind hold.
struct whole_records {
    std::vector<bus_record_array> groups;
    uint64_t empty_tail = 0;
    bus_data_arena arena;  // the long data bytes of every record
};

// Reads every data group of the file through channel observers. Reports the
// channels a group of a known kind holds that the key table does not map
// ("Unmapped key"). Raises when data cannot be read to their end, a value
// cannot be read, or a group names a known event without being one.
whole_records read_observed(mdf::MdfReader& reader, const mdf::IHeader& header, double start);

// A list of the records read whole: merged by time as they are handed out
// when every group is in time order, else each group merged in turn into
// the records before it, stably, as such files have always been ordered.
// Raises std::bad_alloc when memory runs out.
bus_record_list* list_of_whole(whole_records& records);

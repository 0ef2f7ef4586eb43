#pragma once
// The bus records of a file read whole, and the road that reads them
// through one channel observer per channel: the library's own way of
// reading values, kept as the road the tests compare the decoder with and
// for the files the decoder does not take.
#include <cstdint>
#include <utility>
#include <vector>

#include "app/bus_record.h"

namespace mdf {
class IChannel;
class IChannelGroup;
class IDataGroup;
class IHeader;
class MdfReader;
}  // namespace mdf

// The channels of a data group that the observer road reads, in file order:
// those of its groups with samples that fill a field or that the key table
// does not map, but none that fill nothing (a group's own structure channel
// holds a copy of the whole frame per record). A data group whose channels
// all fill nothing keeps its first such channel, so that its data are still
// read and a damaged read still fails the file.
using observed_channel = std::pair<const mdf::IChannelGroup*, const mdf::IChannel*>;
std::vector<observed_channel> observed_channels(const mdf::IDataGroup& data_group);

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

// The MDF input glue, second half: turns the bus-logging channel groups of
// an accepted file into one list of bus records ordered by time.
//
// The logger writes one kind of bus event per channel group. Its channels
// are named after the event and the signal ("CAN_DataFrame.ID"), and its
// master channel "Timestamp" holds seconds from the measurement start. A
// fixed table maps each channel name to the record field it fills
// (fields.h). The records are read in these steps:
// 1. the plan (plan.h): which groups give records, which channels fill
//    which fields and how each value is taken from a record;
// 2. the records are read a piece at a time and decoded at once, and the
//    groups are merged by time as the records are handed out (pieces.h):
//    memory does not grow with the file;
// 3. a group that waits for its next record while its data group's records
//    have come in time order gives the merge a bound instead of being read
//    on its own; when a record of that group then comes before its bound,
//    the bound was no promise: the list ends out of order and the file is
//    streamed again without bounds (road::streamed), each waiting group
//    read by a cursor of its own;
// 4. when a group's records turn out not to come in time order (with more
//    than one group), the list ends out of order and the file is read
//    again whole (road::whole): each group is merged in turn into the
//    records before it, stably, as such files have always been ordered.
// A file the decoder does not take, and the tests' second road, are read
// through one channel observer per channel (observed.h).
#include <memory>
#include <stdexcept>
#include <string>

#include "app/mdf_input/observed.h"
#include "app/mdf_input/pieces.h"
#include "app/mdf_input/plan.h"
#include "app/mdf_input/reader.h"
#include "common/log.h"
#include "mdf/iheader.h"

namespace {

// The channels of the groups that give records which the key table does
// not map: each reported once per file.
void report_unmapped(const file_plan& plan) {
    for (const std::string& name : plan.unmapped)
        LOG(log_level_warning, "Unmapped key: %s\n", name.c_str());
}

}  // namespace

bus_record_list* cMdfReader_t::getIterator(road how) {
    const mdf::IHeader* header = reader ? reader->GetHeader() : nullptr;
    if (!header)
        throw std::runtime_error("Unexpected NULL ptr");
    const double start = static_cast<double>(header->StartTime()) * 1e-9;
    if (!observe_every_group) {
        const std::shared_ptr<const file_plan> plan = std::make_shared<const file_plan>(make_plan(*header));
        if (plan->decoded) {
            if (!unmapped_reported) {
                report_unmapped(*plan);
                unmapped_reported = true;
            }
            // The roads in turn, from the one given: streamed with bounds,
            // streamed without (when the bounds broke), whole. A list out of
            // order before its first record went out is taken anew at once.
            if (stream_every_group && how != road::whole) {
                bounds_broke = false;
                bus_record_list* list =
                    stream_records(*reader, plan, start, how == road::streamed_bounded ? &bounds_broke : nullptr);
                if (bus_record_list_out_of_order(list) && bounds_broke) {
                    bus_record_list_free(list);
                    bounds_broke = false;
                    list = stream_records(*reader, plan, start, nullptr);
                }
                if (!bus_record_list_out_of_order(list))
                    return list;
                bus_record_list_free(list);
            }
            whole_records records = read_whole(*reader, *plan, start);
            return list_of_whole(records);
        }
    }
    whole_records records = read_observed(*reader, *header, start);
    return list_of_whole(records);
}

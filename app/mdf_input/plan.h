#pragma once
// What the decoder reads of a file, and how: for every data group the
// channel groups whose records become bus records, for each of them the
// channels that fill a record field and how each value is taken from a
// record. Made once per file from its channels, before any data are read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/mdf_input/fields.h"
#include "mdf/channelvaluereader.h"
#include "mdf/fieldload.h"
#include "mdf/recordfield.h"

namespace mdf {
class IDataGroup;
class IHeader;
}  // namespace mdf

// How a channel's value is taken from a record.
enum class field_read : uint8_t {
    load,  // a number loaded in place (mdf::FieldLoad)
    library,  // a number read by the library from the record (mdf::ChannelValueReader)
    bytes,  // data bytes in place: `byte_count` from `first_byte`, or as many as `length` gives
    bytes_library,  // data bytes read by the library from the record
    signal_data,  // data bytes in signal data, at the offset the record holds
    vlsd_group,  // data bytes in the records of a variable-length channel group
};

// One channel that fills a field of its group's records.
struct planned_field {
    const mdf::IChannel* channel = nullptr;
    record_field field = record_field::nothing;
    field_read read = field_read::load;
    mdf::FieldLoad number;
    std::shared_ptr<mdf::ChannelValueReader> reader;  // for field_read::library
    bool has_length = false;
    uint64_t first_byte = 0;
    uint64_t byte_count = 0;
    mdf::RecordField length;
    size_t cursor = 0;  // the data group's cursor, for signal_data and vlsd_group
};

// A number loaded in one move (mdf::FieldLoad::MoveSize): an unsigned
// integer of `size` bytes, shifted and masked, or, with `size` 0, a double.
struct moved_number {
    record_field field;
    uint8_t size;
    uint8_t shift;
    uint32_t first_byte;
    uint64_t mask;
};

// One channel group whose records become bus records.
struct planned_group {
    const mdf::IChannelGroup* group = nullptr;
    bus_record_kind kind = bus_record_none;
    uint64_t record_id = 0;
    uint64_t nof_slots = 0;  // records kept at most
    std::vector<planned_field> fields;  // in channel order
    // The numbers again, when every one of them loads in one move
    // (`all_moved`), and the indexes of the data fields, in channel order.
    std::vector<moved_number> moved;
    bool all_moved = false;
    std::vector<size_t> data_fields;
    uint64_t number_extent = 0;  // the record bytes its loaded numbers need
    bool needs_vector = false;  // a field is read by the library from a copy of the record
    int time = -1;  // the field that fills the time; -1 for none
};

// One data group that is read: its groups of records, and the channels
// whose values lie outside its records.
struct planned_data_group {
    mdf::IDataGroup* data_group = nullptr;
    std::vector<planned_group> groups;
    std::vector<const mdf::IChannel*> cursors;  // variable-length channels, by planned_field::cursor
};

struct file_plan {
    // False when the decoder does not take the file (see make_plan); the
    // rest is then incomplete.
    bool decoded = true;
    std::vector<planned_data_group> data_groups;
    // Records of groups of no known kind: as many empty records follow the
    // others.
    uint64_t empty_tail = 0;
    // The channels of groups of a known kind that the key table does not
    // map, in file order: each is reported once per read.
    std::vector<std::string> unmapped;
};

// The plan of the file. The groups taken and the records they give are
// those the channel observers give: a group with samples of a known kind
// whose channels the observers see, each channel a mapped one read the way
// its observer reads it. A file the decoder does not take (a channel group
// that shares its record id with another, a number held in signal data, a
// data field that is no plain byte array) gives `decoded` false. Raises
// for a group that names a known event without being one.
file_plan make_plan(const mdf::IHeader& header);

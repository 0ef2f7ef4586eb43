#pragma once
// The logger's channels and the record fields they fill: the key table that
// maps a channel name to its field, the rules by which a value is stored
// into its field, the record kind of a channel group and the completion of
// a record by its kind. Every road that reads a file (the decoder, a piece
// at a time, and the channel observers, the whole file at once) stores
// through these rules, so that each lives once.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "app/asc_writer.h"
#include "app/bus_record.h"

namespace mdf {
class IChannel;
class IChannelGroup;
class IHeader;
}  // namespace mdf

// The record field a channel fills.
enum class record_field : uint8_t {
    nothing,  // the group's own structure channel and "DataLength"
    time,
    channel,
    id,
    ide,
    dlc,
    dir,
    edl,
    brs,
    esi,
    error_type,
    lin_dir,
    lin_received_count,
    lin_checksum,
    lin_checksum_model,
    data,
};

// The channels of the logger's groups and the record field each fills.
const std::unordered_map<std::string_view, record_field>& channel_key_table();

// The record kind of a channel group: its channels' names must all carry
// the same known prefix before their first '.' (master channels and names
// without a '.' do not count); bus_record_none when they do not.
bus_record_kind group_kind(const mdf::IChannelGroup& group);

// A group that is not one known event but names one: by its acquisition
// name, by a channel named like the event, or by the prefix of a signal.
// The logger writes no such group; it is damaged (a channel chain cut off,
// a name that lost its prefix), and passing it over would lose its frames.
bool names_an_event(const mdf::IChannelGroup& group);

// A channel group whose records may become bus records: one with samples
// that is not a variable-length group (whose records are values of another).
bool gives_records(const mdf::IChannelGroup* group);
// A channel group whose data may hold records of its own: any group that
// is not a variable-length group, also one that declares no sample. Records
// it holds beyond its count are not converted; its data are read all the
// same, so that they are found and reported.
bool holds_records(const mdf::IChannelGroup* group);

// A channel of a byte-array data type (byte array, MIME sample or stream).
bool is_byte_array(const mdf::IChannel& channel);

// A file the converter refuses for what it declares rather than for damage
// a read finds; its cause is for the user to see at the default verbosity.
class refused_file : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refuses a file (refused_file) whose group taken as bus events (one that
// gives records, of a known kind: the groups the roads read) has a channel
// the key table maps that cannot give its field: a number field (time,
// identifier, DLC, flags, counts, checksums) of anything but an integer of
// 1 to 64 bits or a float of 16, 32 or 64 bits (a virtual channel, whose
// value is its record's index, of any bit count), or a data bytes field of
// anything but a byte array (or MIME sample or stream) of whole, non-zero
// bytes, in signal data or sized by a length channel. Such values would be
// read as something else, or as zeros standing for the frames' fields. A
// group passed over is not looked at: its channels make no frame. The
// message names the channel, its group and its declaration: data type and
// bit count, or for values in signal data where they lie.
void check_key_channels(const mdf::IHeader& header);

// The record kind of a group that gives records (group_kind). Raises for a
// group that names a known event without being one (names_an_event).
bus_record_kind checked_kind(const mdf::IChannelGroup& group);

// A value the library cannot read (its bytes are not in the file: signal
// data cut off or missing, a length beyond its field, a field outside the
// record) is no value of the frame: the file fails rather than a zero
// standing in for it. A value that was read but that its record marks
// invalid through an invalidation bit is taken as the record holds it:
// loggers mark channels invalid that do not apply to a frame, and the frame
// is still whole.
[[noreturn, gnu::cold, gnu::noinline]] void throw_unreadable(const mdf::IChannel& channel, uint64_t sample);

// Stores a channel's value into its field of the record. `value` reads the
// value in the type the rule asks for: value.template as<V>(). The time is
// read as a double, the identifier as a signed 32-bit number (its bits
// OR-ed in, so that the ID and IDE channels may come in either order), every
// other field as one byte.
template <typename Value>
[[gnu::always_inline]] inline void store_number(cBusMsgHelper_t& r, record_field field, const Value& value) {
    switch (field) {
    case record_field::time: r.time = value.template as<double>(); break;
    case record_field::channel: r.channel = value.template as<uint8_t>(); break;
    case record_field::id: r.id |= static_cast<uint32_t>(value.template as<int32_t>()); break;
    case record_field::ide: {
        const uint8_t x = value.template as<uint8_t>();
        r.ide = x != 0;
        if (x != 0)
            r.id |= 0x80000000u;
        break;
    }
    case record_field::dlc: r.dlc = value.template as<uint8_t>(); break;
    case record_field::dir: r.dir = value.template as<uint8_t>() != 0; break;
    case record_field::edl: r.edl = value.template as<uint8_t>() != 0; break;
    case record_field::brs: r.brs = value.template as<uint8_t>() != 0; break;
    case record_field::esi: r.esi = value.template as<uint8_t>() != 0; break;
    case record_field::error_type: {
        const uint8_t x = value.template as<uint8_t>();
        r.error_type = x <= 5 ? x : 0;
        break;
    }
    case record_field::lin_dir: r.lin_dir = value.template as<uint8_t>() != 0; break;
    case record_field::lin_received_count: r.lin_received_count = value.template as<uint8_t>(); break;
    case record_field::lin_checksum: r.lin_checksum = value.template as<uint8_t>(); break;
    case record_field::lin_checksum_model: r.lin_checksum_model = value.template as<uint8_t>(); break;
    case record_field::data:
    case record_field::nothing: break;
    }
}

// The value type in which store_number reads a field's value.
enum class field_type : uint8_t { f64, i32, u8 };
inline field_type type_of(record_field field) {
    switch (field) {
    case record_field::time: return field_type::f64;
    case record_field::id: return field_type::i32;
    default: return field_type::u8;
    }
}

// Stores the n data bytes of a record: up to 22 inside the record, longer
// ones in the arena. Raises std::bad_alloc when they cannot be stored.
void store_data(cBusMsgHelper_t& r, bus_data_arena& arena, const uint8_t* bytes, int64_t n);

// The length of the data bytes a record of the kind keeps once completed.
inline int64_t completed_length(const cBusMsgHelper_t& record, bus_record_kind kind) {
    switch (kind) {
    case can_data_frame:
    case can_remote_frame: return can_dlc_to_length(record.dlc);
    case lin_frame:
    case lin_checksum_error: return record.lin_received_count;
    default: return 0;
    }
}

// The steps of completing a record besides its data: the measurement start
// added to its time, its kind set, a remote frame marked as one.
[[gnu::always_inline]] inline void complete_fields(cBusMsgHelper_t& record, bus_record_kind kind, double start) {
    record.time = start + record.time;
    record.kind = kind;
    if (kind == can_remote_frame)
        record.rtr = 1;
}

// Completes a record of a group of the kind: complete_fields, and its data
// cut or padded to the length the kind keeps. Raises std::bad_alloc when the
// data cannot be stored.
void complete(cBusMsgHelper_t& record, bus_record_kind kind, double start, bus_data_arena& arena);

// As store_data and complete, for a record just made (its data still
// empty) whose data bytes are the `count` bytes at `first`: of them, the
// `kept` bytes the record keeps once completed (completed_length) are
// stored, padded with zeros.
[[gnu::always_inline]] inline void complete_new(cBusMsgHelper_t& record, bus_record_kind kind, double start,
                                                bus_data_arena& arena, const uint8_t* first, int64_t count,
                                                int64_t kept) {
    if (!bus_record_fill_data(&record, &arena, first, count < kept ? count : kept, kept))
        throw std::bad_alloc();
    complete_fields(record, kind, start);
}

// The MDF input glue, second half: turns the bus-logging channel groups of
// an accepted file into one list of bus records ordered by time.
//
// The logger writes one kind of bus event per channel group. Its channels
// are named after the event and the signal ("CAN_DataFrame.ID"), and its
// master channel "Timestamp" holds seconds from the measurement start. A
// fixed table maps each channel name to the record field it fills. The
// groups of a data group whose channels are all plain fields are decoded by
// one sample observer straight into bus records while the data are read;
// any other data group is read through one channel observer per channel and
// collected channel by channel. Both roads store through the same rules.
//
// When every data group is decoded whole and each group's records come in
// time order, the records are streamed: each data group is read a piece at
// a time, its records completed at once, and the groups are merged by time
// as the records are handed out, so memory does not grow with the file.
// Otherwise the whole file is read first; each group's records are then
// completed by its kind and merged by time into the records before them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/asc_writer.h"
#include "app/mdf_input/reader.h"
#include "common/log.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/fieldload.h"
#include "mdf/recordfield.h"
#include "mdf/recordpiecereader.h"

namespace {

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

// The channels of the logger's groups and the record field each fills. Both
// roads, the whole-record decoder and the channel observers, read a file
// through this table and store through store_number and store_data below,
// so that each rule lives once.
const std::unordered_map<std::string_view, record_field>& channel_key_table() {
    using f = record_field;
    static const std::unordered_map<std::string_view, record_field> table = {
        {"Timestamp", f::time},
        {"CAN_DataFrame", f::nothing},
        {"CAN_DataFrame.BusChannel", f::channel},
        {"CAN_DataFrame.ID", f::id},
        {"CAN_DataFrame.IDE", f::ide},
        {"CAN_DataFrame.DLC", f::dlc},
        {"CAN_DataFrame.DataLength", f::nothing},
        {"CAN_DataFrame.Dir", f::dir},
        {"CAN_DataFrame.DataBytes", f::data},
        {"CAN_DataFrame.EDL", f::edl},
        {"CAN_DataFrame.BRS", f::brs},
        {"CAN_DataFrame.ESI", f::esi},
        {"CAN_ErrorFrame", f::nothing},
        {"CAN_ErrorFrame.BusChannel", f::channel},
        {"CAN_ErrorFrame.ErrorType", f::error_type},
        {"CAN_RemoteFrame", f::nothing},
        {"CAN_RemoteFrame.BusChannel", f::channel},
        {"CAN_RemoteFrame.ID", f::id},
        {"CAN_RemoteFrame.IDE", f::ide},
        {"CAN_RemoteFrame.DLC", f::dlc},
        {"CAN_RemoteFrame.DataLength", f::nothing},
        {"CAN_RemoteFrame.Dir", f::dir},
        {"LIN_ChecksumError", f::nothing},
        {"LIN_ChecksumError.BusChannel", f::channel},
        {"LIN_ChecksumError.ID", f::id},
        {"LIN_ChecksumError.Dir", f::lin_dir},
        {"LIN_ChecksumError.ReceivedDataByteCount", f::lin_received_count},
        {"LIN_ChecksumError.DataLength", f::nothing},
        {"LIN_ChecksumError.DataBytes", f::data},
        {"LIN_ChecksumError.Checksum", f::lin_checksum},
        {"LIN_ChecksumError.ChecksumModel", f::lin_checksum_model},
        {"LIN_Frame", f::nothing},
        {"LIN_Frame.BusChannel", f::channel},
        {"LIN_Frame.ID", f::id},
        {"LIN_Frame.Dir", f::lin_dir},
        {"LIN_Frame.ReceivedDataByteCount", f::lin_received_count},
        {"LIN_Frame.DataLength", f::nothing},
        {"LIN_Frame.DataBytes", f::data},
        {"LIN_ReceiveError", f::nothing},
        {"LIN_ReceiveError.BusChannel", f::channel},
        {"LIN_ReceiveError.ID", f::id},
        {"LIN_SyncError", f::nothing},
        {"LIN_SyncError.BusChannel", f::channel},
        {"LIN_TransmissionError", f::nothing},
        {"LIN_TransmissionError.BusChannel", f::channel},
        {"LIN_TransmissionError.ID", f::id},
    };
    return table;
}

// A value the library cannot read (its bytes are not in the file: signal
// data cut off or missing, a length beyond its field, a field outside the
// record) is no value of the frame: the file fails rather than a zero
// standing in for it. A value that was read but that its record marks
// invalid through an invalidation bit is taken as the record holds it:
// loggers mark channels invalid that do not apply to a frame, and the frame
// is still whole.
[[noreturn, gnu::cold, gnu::noinline]] void throw_unreadable(const mdf::IChannel& channel, uint64_t sample) {
    throw std::runtime_error("Unreadable value of channel " + channel.Name() + ", sample " + std::to_string(sample));
}
[[noreturn, gnu::cold, gnu::noinline]] void throw_outside(const mdf::IChannel& channel) {
    throw std::runtime_error("The field of channel " + channel.Name() + " lies outside the record");
}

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

// Stores the data bytes of a record: up to 22 inside the record, longer ones
// in the file's arena. Raises std::bad_alloc when they cannot be stored.
void store_data(cBusMsgHelper_t& r, bus_data_arena& arena, const std::vector<uint8_t>& bytes) {
    if (!bus_record_set_data(&r, &arena, bytes.data(), static_cast<int64_t>(bytes.size())))
        throw std::bad_alloc();
}

// ---- Reading through channel observers ---------------------------------------

// The records of one channel group: a part of the records array.
struct bus_record_view {
    cBusMsgHelper_t* first;
    uint64_t count;
};

// One value an observer gave, handed to store_number in the type its rule
// reads (the observer was asked in that type, so the cast keeps the value).
template <typename T>
struct observed_value {
    T value;
    template <typename V>
    V as() const {
        return static_cast<V>(value);
    }
};

// Stores the observer's values of every sample into record i of the view,
// as far as both reach. The values are asked once for all samples, in the
// type the field's rule reads, each as its record holds it (marked invalid
// or not).
template <typename T>
void store_observed(const bus_record_view& view, record_field field, const mdf::IChannelObserver& observer) {
    std::vector<T> values;
    const std::vector<bool> read = observer.EngSampleValuesAsRead(values);
    const uint64_t n = std::min<uint64_t>(view.count, values.size());
    for (uint64_t i = 0; i < n; i++) {
        if (i >= read.size() || !read[i])
            throw_unreadable(observer.Channel(), i);
        store_number(view.first[i], field, observed_value<T>{values[i]});
    }
}

void store_observer(const bus_record_view& view, record_field field, const mdf::IChannelObserver& observer,
                    bus_data_arena& arena) {
    switch (field) {
    case record_field::nothing: return;
    case record_field::time: store_observed<double>(view, field, observer); return;
    case record_field::id: store_observed<int32_t>(view, field, observer); return;
    case record_field::data: {
        const uint64_t n = std::min<uint64_t>(view.count, observer.NofSamples());
        std::vector<uint8_t> bytes;
        for (uint64_t i = 0; i < n; i++) {
            // The bytes as the record holds them, marked invalid or not.
            observer.SampleByteArray(i, bytes, 0);
            if (!observer.IsSampleRead(i))
                throw_unreadable(observer.Channel(), i);
            store_data(view.first[i], arena, bytes);
        }
        return;
    }
    default: store_observed<uint8_t>(view, field, observer); return;
    }
}

// The group prefixes of the record kinds 1 to 8.
const char* const group_prefixes[] = {
    "CAN_DataFrame",     "CAN_RemoteFrame",  "CAN_ErrorFrame",        "LIN_Frame",
    "LIN_ChecksumError", "LIN_ReceiveError", "LIN_TransmissionError", "LIN_SyncError"};

// The record kind of a channel group: its channels' names must all carry
// the same known prefix before their first '.' (master channels and names
// without a '.' do not count); 0 when they do not.
bus_record_kind group_kind(const mdf::IChannelGroup& group) {
    std::set<std::string> prefixes;
    for (const mdf::IChannel* channel : group.Channels()) {
        if (!channel || channel->Type() == mdf::ChannelType::Master)
            continue;
        const std::string name = channel->Name();
        const size_t dot = name.find('.');
        if (dot == std::string::npos)
            continue;
        prefixes.insert(name.substr(0, dot));
    }
    if (prefixes.size() != 1)
        return bus_record_none;
    for (int kind = can_data_frame; kind <= lin_sync_error; kind++)
        if (*prefixes.begin() == group_prefixes[kind - 1])
            return kind;
    return bus_record_none;
}

bool is_group_prefix(const std::string& name) {
    for (const char* prefix : group_prefixes)
        if (name == prefix)
            return true;
    return false;
}

// A group that is not one known event but names one: by its acquisition
// name, by a channel named like the event, or by the prefix of a signal.
// The logger writes no such group; it is damaged (a channel chain cut off,
// a name that lost its prefix), and passing it over would lose its frames.
// Groups that name no known event at all are passed over.
bool names_an_event(const mdf::IChannelGroup& group) {
    if (is_group_prefix(group.Name()))
        return true;
    for (const mdf::IChannel* channel : group.Channels()) {
        if (!channel)
            continue;
        const std::string name = channel->Name();
        if (is_group_prefix(name.substr(0, name.find('.'))))
            return true;
    }
    return false;
}

// Cuts or pads the data to `length` bytes.
void resize_data(cBusMsgHelper_t& record, bus_data_arena& arena, int64_t length) {
    if (!bus_record_resize_data(&record, &arena, length))
        throw std::bad_alloc();
}

// The length of the data bytes a record of the kind keeps once completed.
int64_t completed_length(const cBusMsgHelper_t& record, bus_record_kind kind) {
    switch (kind) {
    case can_data_frame:
    case can_remote_frame: return can_dlc_to_length(record.dlc);
    case lin_frame:
    case lin_checksum_error: return record.lin_received_count;
    default: return 0;
    }
}

void complete(cBusMsgHelper_t& record, bus_record_kind kind, double start, bus_data_arena& arena) {
    record.time = start + record.time;
    record.kind = kind;
    switch (kind) {
    case can_data_frame: resize_data(record, arena, can_dlc_to_length(record.dlc)); break;
    case can_remote_frame:
        resize_data(record, arena, can_dlc_to_length(record.dlc));
        record.rtr = 1;
        break;
    case lin_frame:
    case lin_checksum_error: resize_data(record, arena, record.lin_received_count); break;
    default: resize_data(record, arena, 0); break;
    }
}

// Time order for the merge.
bool earlier(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) { return bus_record_earlier(a, b); }

// One non-variable-length channel group with samples, in file order.
struct group_share {
    const mdf::IChannelGroup* group;
    bus_record_kind kind;
    uint64_t count;  // records delivered to all of its observers
    bus_record_array* decoded;  // its decoded records, or null when observed
};

// One observer per channel of every channel group with samples, as the
// library makes them, but none for the channels that fill nothing (the
// group's own structure channel holds a copy of the whole frame per record).
// A data group whose channels all fill nothing keeps one observer, so that
// its data are still read and a damaged read still fails the file.
void make_observers(mdf::IDataGroup& data_group, mdf::ChannelObserverList& observers) {
    const auto& table = channel_key_table();
    const size_t first = observers.size();
    const mdf::IChannelGroup* skipped_group = nullptr;
    const mdf::IChannel* skipped_channel = nullptr;
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups()) {
        if (!group || group->NofSamples() == 0)
            continue;
        for (const mdf::IChannel* channel : group->Channels()) {
            if (!channel)
                continue;
            const auto field = table.find(channel->Name());
            if (field != table.end() && field->second == record_field::nothing) {
                if (!skipped_channel) {
                    skipped_group = group;
                    skipped_channel = channel;
                }
                continue;
            }
            observers.push_back(mdf::MakeChannelObserver(data_group, *group, *channel));
        }
    }
    if (observers.size() == first && skipped_channel)
        observers.push_back(mdf::MakeChannelObserver(data_group, *skipped_group, *skipped_channel));
}

// ---- Decoding whole records ------------------------------------------------

// One channel of a decoded group that fills a field; a number's field is
// located once.
struct decoded_channel {
    const mdf::IChannel* channel = nullptr;
    record_field field = record_field::nothing;
    // A number's field, read as the channel's observer stores it.
    mdf::FieldLoad number;
    // The data bytes' place in each record, when it is found without the
    // channel: `byte_count` bytes from `first_byte`, or, with a length
    // field, as many of them as it gives.
    bool fixed_bytes = false;
    bool has_length = false;
    uint64_t first_byte = 0;
    uint64_t byte_count = 0;
    mdf::RecordField length;
};

// The value type of a channel the decoder can read as a channel observer
// would: a plain field (no array, no conversion, not variable-length or
// virtual) of integers, 32 or 64-bit floats, or bytes for the data field.
bool decoded_type(const mdf::IChannel& channel, record_field field, decoded_channel& decoded) {
    const mdf::ChannelDataType data_type = channel.DataType();
    // A channel with an invalidation bit is read like any other: a value its
    // record marks invalid is taken as the record holds it.
    if (field == record_field::data) {
        switch (channel.Type()) {
        case mdf::ChannelType::FixedLength:
        case mdf::ChannelType::Master:
        case mdf::ChannelType::Sync:
        case mdf::ChannelType::MaxLength: break;
        default: return false;
        }
        // The bytes lie at the field's byte offset: all of a field of whole
        // bytes, or of a maximum-length field as many as its length channel
        // gives, when that is a plain unsigned number. Any other field (an
        // empty one included) is asked from the channel for each record.
        const mdf::IChannel* length_channel = channel.LengthChannel();
        if (channel.Type() == mdf::ChannelType::MaxLength && length_channel) {
            decoded.length = mdf::RecordField::Of(*length_channel);
            if (decoded.length.kind() == mdf::RecordField::Kind::kUnsigned) {
                decoded.fixed_bytes = true;
                decoded.has_length = true;
                decoded.first_byte = channel.ByteOffset();
                decoded.byte_count = (uint64_t{channel.BitCount()} + 7) / 8;
            }
        } else if (channel.BitCount() % 8 == 0 && channel.BitCount() != 0) {
            decoded.fixed_bytes = true;
            decoded.first_byte = channel.ByteOffset();
            decoded.byte_count = channel.BitCount() / 8;
        }
        return !channel.ChannelArray() && channel.ArrayValueCount() == 1 &&
               (data_type == mdf::ChannelDataType::ByteArray || data_type == mdf::ChannelDataType::MimeSample ||
                data_type == mdf::ChannelDataType::MimeStream);
    }
    if (channel.ChannelConversion())
        return false;
    decoded.number = mdf::FieldLoad::Of(channel);
    switch (decoded.number.Field().kind()) {
    case mdf::RecordField::Kind::kUnsigned:
    case mdf::RecordField::Kind::kSigned: return true;
    case mdf::RecordField::Kind::kFloat: return decoded.number.Field().bits() != 16;
    default: return false;
    }
}

// A record as the library hands it to the decoders: the bytes where the
// reader holds them, valid while the record is decoded.
using record_bytes = std::span<const uint8_t>;

// The channel's value of the record as V, as an observer's engineering
// values give it for a channel without a conversion. A field outside the
// record is no value: it fails the read. Inlined into the decoder's field
// loop: it runs for every field of every record.
template <typename V>
[[gnu::always_inline]] inline V value_as(const decoded_channel& c, record_bytes record) {
    const uint8_t* field = c.number.In(record.data(), record.size());
    if (!field)
        throw_outside(*c.channel);
    return c.number.Value<V>(field);
}

// As value_as, for a record known to hold the field.
template <typename V>
[[gnu::always_inline]] inline V load_as(const decoded_channel& c, const uint8_t* record) {
    return c.number.Value<V>(record + c.number.Field().first_byte());
}

// A channel's value of the record being decoded, for store_number.
struct record_value {
    const decoded_channel& channel;
    record_bytes record;
    template <typename V>
    [[gnu::always_inline]] V as() const {
        return value_as<V>(channel, record);
    }
};

// The same, from a record known to hold every number field of its group.
struct loaded_value {
    const decoded_channel& channel;
    const uint8_t* record;
    template <typename V>
    [[gnu::always_inline]] V as() const {
        return load_as<V>(channel, record);
    }
};

// The records of one channel group while they stream: those decoded and
// not yet handed out, from `head` on. Their long data bytes live in two
// arenas in turn: the records from `mark` on in the current one, those
// before it in the other, which is recycled once they are all handed out.
struct stream_group {
    bus_record_kind kind = bus_record_none;
    double start = 0.0;  // the measurement start, added to each time
    size_t source = 0;  // index of the data group it is read with
    std::vector<cBusMsgHelper_t> records;
    size_t head = 0;
    size_t mark = 0;
    int current = 0;
    bus_data_arena arenas[2] = {bus_data_arena(stream_arena_block), bus_data_arena(stream_arena_block)};

    // Blocks small enough for malloc: a group holds a piece of records.
    static constexpr size_t stream_arena_block = size_t{256} << 10;
};

// Hands a run of records one by one to the observer's own OnRecord, which
// the compiler calls directly (and inlines) for a final class.
template <typename Observer>
bool each_record(Observer& observer, const mdf::ISampleObserver::Records& records, uint64_t& handed) {
    const uint64_t count = records.Count();
    for (handed = 0; handed < count;) {
        const bool more =
            observer.OnRecord(records.Sample() + handed, records.RecordId(), records.Record(handed), records.Size());
        ++handed;
        if (!more)
            return false;
    }
    return true;
}

// One channel group decoded into bus records, one per record delivered:
// into `records` for a whole read, or completed at once into `stream`.
struct decoded_group {
    const mdf::IChannelGroup* group;
    uint64_t record_id;
    uint64_t nof_slots;  // records kept at most, as an observer's storage
    std::vector<decoded_channel> channels;
    bus_record_array records;
    stream_group* stream = nullptr;
    uint64_t number_extent = 0;  // the record bytes its number fields need
};

// The sample observer of a data group whose groups are all decoded: fills
// each group's records straight from the records read.
class group_decoder final : public mdf::ISampleObserver {
public:
    group_decoder(mdf::IDataGroup& data_group, std::vector<decoded_group> groups, bus_data_arena& arena)
        : mdf::ISampleObserver(data_group), groups_(std::move(groups)), arena_(arena) {
        // Room for the records a file states is made up front (so that the
        // records never move), but only up to 256 MiB of them: a zipped
        // block may state far more than it holds; beyond that the list grows
        // with the records actually read. The room is address space only
        // until records are stored in it.
        constexpr uint64_t first_room = (uint64_t{256} << 20) / sizeof(cBusMsgHelper_t);
        for (decoded_group& group : groups_)
            if (!group.stream)
                group.records.reserve(static_cast<size_t>(std::min(group.nof_slots, first_room)));
    }
    ~group_decoder() override { DetachObserver(); }

    bool OnRecords(const Records& records, uint64_t& handed) override { return each_record(*this, records, handed); }

    bool OnRecord(uint64_t sample, uint64_t record_id, const uint8_t* bytes, uint64_t size) {
        const record_bytes record(bytes, static_cast<size_t>(size));
        try {
            for (decoded_group& group : groups_)
                if (group.record_id == record_id && sample < group.nof_slots)
                    decode(group, sample, record);
            return true;
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            return false;  // stops the read; raised again after it
        }
    }

    // Raises std::bad_alloc when a record could not be stored.
    void check() const {
        if (out_of_memory_)
            throw std::bad_alloc();
    }
    std::vector<decoded_group>& groups() { return groups_; }

private:
    void decode(decoded_group& group, uint64_t sample, record_bytes record) {
        if (group.stream) {
            // The records come in sample order: each is the next one.
            stream_group& stream = *group.stream;
            bus_data_arena& arena = stream.arenas[stream.current];
            cBusMsgHelper_t& r = stream.records.emplace_back();
            const data_bytes data = fill_numbers(r, group, sample, record);
            if (data.present) {
                // Only the bytes the record keeps are copied: completing
                // cuts the data to their length, or pads them with zeros.
                const int64_t kept = std::min(data.count, completed_length(r, stream.kind));
                if (!bus_record_set_data(&r, &arena, data.first, kept))
                    throw std::bad_alloc();
            }
            complete(r, stream.kind, stream.start, arena);
            return;
        }
        bus_record_array& records = group.records;
        if (sample == records.size())
            records.emplace_back();  // the usual case: the next record
        else if (sample > records.size())
            records.resize(static_cast<size_t>(sample + 1));
        else
            records[static_cast<size_t>(sample)] = cBusMsgHelper_t();  // delivered again: read anew
        fill(records[static_cast<size_t>(sample)], group, sample, record, arena_);
    }

    void fill(cBusMsgHelper_t& r, const decoded_group& group, uint64_t sample, record_bytes record,
              bus_data_arena& arena) {
        const data_bytes data = fill_numbers(r, group, sample, record);
        if (data.present && !bus_record_set_data(&r, &arena, data.first, data.count))
            throw std::bad_alloc();
    }

    // The data bytes of a record, where they lie; not present when the
    // group has no data channel.
    struct data_bytes {
        const uint8_t* first;
        int64_t count;
        bool present;
    };

    // Stores the numbers of a record and answers where its data bytes lie
    // (the bytes an observer stores; bytes outside the record are no value).
    // With several data channels the last one counts, as when each is stored
    // in turn.
    data_bytes fill_numbers(cBusMsgHelper_t& r, const decoded_group& group, uint64_t sample, record_bytes record) {
        data_bytes data{nullptr, 0, false};
        // A record that holds all number fields of its group, as every
        // record of a checked group does, is not checked field by field.
        const bool holds_numbers = record.size() >= group.number_extent;
        for (const decoded_channel& c : group.channels) {
            if (c.field != record_field::data) {
                if (holds_numbers)
                    store_number(r, c.field, loaded_value{c, record.data()});
                else
                    store_number(r, c.field, record_value{c, record});
            } else if (c.fixed_bytes) {
                uint64_t count = c.byte_count;
                if (c.has_length) {
                    const uint8_t* length = c.length.In(record.data(), record.size());
                    if (!length)
                        throw_unreadable(*c.channel, sample);
                    count = c.length.Unsigned(length);
                    if (count > c.byte_count)
                        throw_unreadable(*c.channel, sample);
                }
                if (count == 0) {
                    data = {nullptr, 0, true};  // no bytes to look for
                    continue;
                }
                if (c.first_byte > record.size() || count > record.size() - c.first_byte)
                    throw_unreadable(*c.channel, sample);
                data = {record.data() + c.first_byte, static_cast<int64_t>(count), true};
            } else {
                // The channel reads its bytes from a record of its own.
                record_.assign(record.begin(), record.end());
                if (!c.channel->GetByteArrayValue(record_, bytes_))
                    throw_unreadable(*c.channel, sample);
                data = {bytes_.data(), static_cast<int64_t>(bytes_.size()), true};
            }
        }
        return data;
    }

    std::vector<decoded_group> groups_;
    bus_data_arena& arena_;  // the file's shared data bytes
    std::vector<uint8_t> record_;  // reused for a record the channel reads
    std::vector<uint8_t> bytes_;  // reused for the data bytes of each record
    bool out_of_memory_ = false;
};

// The decoded groups of a data group, or false when any group with samples
// needs the channel observers: a group of variable-length data or of no
// known kind, a record id that two groups share, a channel that is missing,
// not in the name table or not a plain field, or a group with no channel
// that fills a field. Groups without samples are passed over.
bool decoded_groups(const mdf::IDataGroup& data_group, std::vector<decoded_group>& groups) {
    const auto& table = channel_key_table();
    groups.clear();
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups()) {
        if (!group)
            return false;
        if (group->NofSamples() == 0)
            continue;
        if ((group->Flags() & mdf::CgFlag::VlsdChannel) != 0 || group_kind(*group) == bus_record_none)
            return false;
        for (const decoded_group& other : groups)
            if (other.record_id == group->RecordId())
                return false;
        decoded_group decoded{group, group->RecordId(), 0, {}, {}, nullptr};
        for (const mdf::IChannel* channel : group->Channels()) {
            if (!channel)
                return false;
            const auto entry = table.find(channel->Name());
            if (entry == table.end())
                return false;
            const record_field field = entry->second;
            if (field == record_field::nothing)
                continue;
            decoded_channel read;
            read.channel = channel;
            read.field = field;
            if (!decoded_type(*channel, field, read))
                return false;
            if (field != record_field::data)
                decoded.number_extent = std::max(decoded.number_extent, read.number.Extent());
            decoded.channels.push_back(read);
        }
        if (decoded.channels.empty())
            return false;
        decoded.nof_slots = std::min(group->NofSamples(), data_group.MaxNofSamples(*group));
        groups.push_back(std::move(decoded));
    }
    return true;
}

// ---- Streaming the records -----------------------------------------------

// Records per piece that a data group's reader hands to its decoder.
constexpr uint64_t piece_records = 2048;

// The sample observer of the first pass over a data group: follows each
// decoded group's times, completed as the records will be, and tells
// whether one of them goes back in time. It stops the read when one does.
class order_check final : public mdf::ISampleObserver {
public:
    order_check(mdf::IDataGroup& data_group, const std::vector<decoded_group>& groups, double start)
        : mdf::ISampleObserver(data_group), start_(start) {
        for (const decoded_group& group : groups) {
            entry e{group.record_id, group.nof_slots, nullptr, 0, false, 0.0};
            // The last time channel is the one that fills the time.
            for (const decoded_channel& c : group.channels)
                if (c.field == record_field::time)
                    e.time = &c;
            if (e.time)
                e.time_end = e.time->number.Extent();
            entries_.push_back(e);
        }
    }
    ~order_check() override { DetachObserver(); }

    bool OnRecords(const Records& records, uint64_t& handed) override { return each_record(*this, records, handed); }

    bool OnRecord(uint64_t sample, uint64_t record_id, const uint8_t* bytes, uint64_t size) {
        const record_bytes record(bytes, static_cast<size_t>(size));
        for (entry& e : entries_) {
            if (e.record_id != record_id || sample >= e.nof_slots)
                continue;
            // The time as the record gets it, compared as the merge does.
            double time = start_;
            if (e.time)
                time += size >= e.time_end ? load_as<double>(*e.time, bytes) : value_as<double>(*e.time, record);
            if (e.seen && !__builtin_isnan(time) && (__builtin_isnan(e.previous) || time < e.previous)) {
                out_of_order_ = true;
                return false;
            }
            e.previous = time;
            e.seen = true;
        }
        return true;
    }

    [[nodiscard]] bool out_of_order() const { return out_of_order_; }

private:
    struct entry {
        uint64_t record_id;
        uint64_t nof_slots;
        const decoded_channel* time;
        uint64_t time_end;  // the record bytes the time field needs
        bool seen;
        double previous;
    };
    double start_;
    std::vector<entry> entries_;
    bool out_of_order_ = false;
};

// The records of a file whose groups are all decoded and each in time
// order, merged by time as they are asked for: each data group is read a
// piece at a time into its groups' records when a group has none left. At
// equal times the group that comes first in the file goes first, which is
// the order of merging each group in turn into the records before it,
// stably.
class record_stream final : public bus_record_source {
public:
    // One data group being read.
    struct source {
        std::unique_ptr<mdf::RecordPieceReader> pieces;
        std::unique_ptr<group_decoder> decoder;
        bool done = false;
    };

    std::vector<std::unique_ptr<stream_group>> groups;  // in file order
    // The decoders' own arena, which streamed records do not use.
    bus_data_arena decoder_arena;
    std::vector<source> sources;

    ~record_stream() override {
        // The decoders leave their data groups before the readers end.
        for (source& s : sources) {
            s.decoder.reset();
            s.pieces.reset();
        }
    }

    // Reads the first piece of every data group, so that a failure there
    // (in a small file, anywhere) fails before any record is handed out.
    void start() {
        for (source& s : sources)
            read_piece(s);
    }

    // One record at a time.
    bus_record_run next_run() noexcept override {
        const cBusMsgHelper_t* record = next();
        return record ? bus_record_run{record, record + 1} : bus_record_run{};
    }

    const cBusMsgHelper_t* next() noexcept {
        if (failed_)
            return nullptr;
        try {
            if (last_) {
                retire(*last_);
                last_ = nullptr;
            }
            stream_group* best = nullptr;
            for (const std::unique_ptr<stream_group>& pointer : groups) {
                stream_group& g = *pointer;
                while (g.head == g.records.size() && !sources[g.source].done)
                    read_piece(sources[g.source]);
                if (g.head == g.records.size())
                    continue;
                if (!best || earlier(g.records[g.head], best->records[best->head]))
                    best = &g;
            }
            if (!best)
                return nullptr;
            last_ = best;
            return &best->records[best->head++];
        } catch (...) {
            mdf_log_failure_cause("Read records");
            failed_ = true;
            return nullptr;
        }
    }

    [[nodiscard]] bool failed() const noexcept override { return failed_; }

private:
    void read_piece(source& s) {
        if (s.done)
            return;
        const mdf::RecordPieceReader::State state = s.pieces->ReadPiece(piece_records);
        s.decoder->check();
        if (state == mdf::RecordPieceReader::State::kFailed)
            throw std::runtime_error("Unable to read data");
        if (state == mdf::RecordPieceReader::State::kEnd)
            s.done = true;
    }

    // After a record of the group was handed out: the storage of the
    // records handed out is made free again.
    static void retire(stream_group& g) {
        if (g.head == g.records.size()) {
            g.records.clear();
            g.head = 0;
            g.mark = 0;
            g.arenas[0].recycle();
            g.arenas[1].recycle();
            return;
        }
        if (g.head >= g.mark) {
            // Every record with bytes in the other arena is gone.
            g.current = 1 - g.current;
            g.arenas[g.current].recycle();
            g.mark = g.records.size();
        }
        if (g.head >= piece_records && g.head * 2 >= g.records.size()) {
            g.records.erase(g.records.begin(), g.records.begin() + static_cast<std::ptrdiff_t>(g.head));
            g.mark -= g.head;
            g.head = 0;
        }
    }

    stream_group* last_ = nullptr;
    bool failed_ = false;
};

// The records of the file as a list that streams them, or null when the
// file must be read whole: a data group that the decoder does not take
// whole, or, with more than one group, a group whose records go back in
// time (found by a first pass over the data). Raises when the data cannot
// be read.
bus_record_list* stream_records(mdf::MdfReader& reader, const mdf::IHeader& header, double start) {
    std::vector<std::pair<mdf::IDataGroup*, std::vector<decoded_group>>> plan;
    size_t nof_groups = 0;
    for (mdf::IDataGroup* data_group : header.DataGroups()) {
        if (!data_group)
            continue;
        std::vector<decoded_group> decoded;
        if (!decoded_groups(*data_group, decoded))
            return nullptr;
        if (decoded.empty()) {
            // Groups that declare no records are not read; data without a
            // group are checked by the whole read.
            if (data_group->ChannelGroups().empty())
                return nullptr;
            continue;
        }
        nof_groups += decoded.size();
        plan.emplace_back(data_group, std::move(decoded));
    }
    if (plan.empty())
        return nullptr;
    if (nof_groups > 1) {
        for (auto& [data_group, decoded] : plan) {
            const order_check check(*data_group, decoded, start);
            mdf::RecordPieceReader pieces(reader, *data_group);
            mdf::RecordPieceReader::State state = mdf::RecordPieceReader::State::kMore;
            while (state == mdf::RecordPieceReader::State::kMore)
                state = pieces.ReadPiece(uint64_t{1} << 16);
            if (state == mdf::RecordPieceReader::State::kFailed)
                throw std::runtime_error("Unable to read data");
            if (check.out_of_order())
                return nullptr;
        }
    }
    auto stream = std::make_unique<record_stream>();
    for (auto& [data_group, decoded] : plan) {
        const size_t index = stream->sources.size();
        for (decoded_group& group : decoded) {
            auto g = std::make_unique<stream_group>();
            g->kind = group_kind(*group.group);
            g->start = start;
            g->source = index;
            g->records.reserve(static_cast<size_t>(piece_records));
            group.stream = g.get();
            stream->groups.push_back(std::move(g));
        }
        record_stream::source s;
        s.pieces = std::make_unique<mdf::RecordPieceReader>(reader, *data_group);
        s.decoder = std::make_unique<group_decoder>(*data_group, std::move(decoded), stream->decoder_arena);
        stream->sources.push_back(std::move(s));
    }
    stream->start();
    std::vector<std::unique_ptr<bus_record_source>> sources;
    sources.push_back(std::move(stream));
    bus_record_list* list = bus_record_list_of(&sources, 0);
    if (!list)
        throw std::bad_alloc();
    return list;
}

}  // namespace

bus_record_list* cMdfReader_t::getIterator() {
    const mdf::IHeader* header = reader ? reader->GetHeader() : nullptr;
    if (!header)
        throw std::runtime_error("Unexpected NULL ptr");
    const double start = static_cast<double>(header->StartTime()) * 1e-9;
    if (stream_every_group && !observe_every_group)
        if (bus_record_list* list = stream_records(*reader, *header, start))
            return list;

    // The data bytes of the records longer than a record holds inline.
    bus_data_arena arena;
    // The observers must end before the reader, which owns their groups.
    mdf::ChannelObserverList observers;
    std::vector<std::unique_ptr<group_decoder>> decoders;
    std::vector<group_share> shares;
    std::vector<decoded_group> decoded;
    for (mdf::IDataGroup* data_group : header->DataGroups()) {
        if (!data_group)
            continue;
        if (!observe_every_group && decoded_groups(*data_group, decoded) && !decoded.empty()) {
            decoders.push_back(std::make_unique<group_decoder>(*data_group, std::move(decoded), arena));
            group_decoder& decoder = *decoders.back();
            const bool read = reader->ReadData(*data_group);
            decoder.check();
            if (!read)
                throw std::runtime_error("Unable to read data");
            for (decoded_group& group : decoder.groups())
                shares.push_back({group.group, group_kind(*group.group),
                                  std::min<uint64_t>(group.group->NofSamples(), group.records.size()), &group.records});
            continue;
        }
        bool declared = data_group->ChannelGroups().empty();
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            if (!group || (group->Flags() & mdf::CgFlag::VlsdChannel) != 0 || group->NofSamples() == 0)
                continue;
            declared = true;
            if (group_kind(*group) == bus_record_none && names_an_event(*group))
                throw std::runtime_error("A group names a bus event but is not one: " + group->Name());
        }
        const size_t first = observers.size();
        make_observers(*data_group, observers);
        if (observers.size() == first) {
            // Nothing to read into (groups without channels, or no group at
            // all). The data are still read, so that records the groups
            // declare but the data lack, or data no group takes, fail.
            if (declared && !reader->ReadData(*data_group))
                throw std::runtime_error("Unable to read data");
            continue;
        }
        // Data that cannot be read to their end fail the file: a part of
        // them must not pass for all of it.
        if (!reader->ReadData(*data_group))
            throw std::runtime_error("Unable to read data");
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            if (!group || (group->Flags() & mdf::CgFlag::VlsdChannel) != 0 || group->NofSamples() == 0)
                continue;
            // A group contributes the records its observers were given, not
            // the count it declares: a sample never read makes no record.
            uint64_t count = group->NofSamples();
            bool observed = false;
            for (size_t i = first; i < observers.size(); i++) {
                const mdf::IChannelObserver* observer = observers[i].get();
                if (observer && observer->Channel().ChannelGroup() == group) {
                    count = std::min(count, observer->NofSamples());
                    observed = true;
                }
            }
            shares.push_back({group, group_kind(*group), observed ? count : 0, nullptr});
        }
    }

    uint64_t total = 0;
    for (const group_share& share : shares)
        if (__builtin_add_overflow(total, share.count, &total))
            throw std::length_error("Too many records");
    if (total > SIZE_MAX / sizeof(cBusMsgHelper_t))
        throw std::length_error("Too many records");
    const auto& table = channel_key_table();
    // Each group's records, completed, in an array of their own.
    std::vector<bus_record_array> groups;
    bool in_order = true;  // every group's times come in time order
    uint64_t used = 0;
    for (const group_share& share : shares) {
        if (share.kind == bus_record_none || share.count == 0)
            continue;
        if (share.count > total - used)
            throw std::logic_error("Record view outside the records");
        bus_record_array own;
        if (share.decoded)
            own.swap(*share.decoded);  // the decoded records, without a copy
        own.resize(static_cast<size_t>(share.count));
        const bus_record_view view = {own.data(), share.count};
        for (const mdf::ChannelObserverPtr& observer : observers) {
            if (!observer || observer->Channel().ChannelGroup() != share.group)
                continue;
            const std::string name = observer->Name();
            const auto field = table.find(name);
            if (field != table.end()) {
                store_observer(view, field->second, *observer, arena);
            } else {
                LOG(log_level_warning, "Unmapped key: %s\n", name.c_str());
            }
        }
        for (uint64_t i = 0; i < view.count; i++) {
            complete(view.first[i], share.kind, start, arena);
            if (i > 0 && earlier(view.first[i], view.first[i - 1]))
                in_order = false;
        }
        groups.push_back(std::move(own));
        used += share.count;
    }
    observers.clear();
    decoders.clear();
    // Records of groups of no known kind stay empty at the end, as before.
    const uint64_t empty_tail = total - used;

    if (in_order && !groups.empty()) {
        // Merged by time as the records are handed out: no merged copy.
        bus_record_list* list = bus_record_list_merging(&groups, empty_tail, &arena);
        if (!list)
            throw std::bad_alloc();
        return list;
    }
    // A group out of time order: each group is merged in turn into the
    // records before it, stably, as the order of such a file has always been.
    bus_record_array records;
    records.reserve(static_cast<size_t>(total));
    for (bus_record_array& group : groups) {
        const auto merged = static_cast<std::ptrdiff_t>(records.size());
        records.insert(records.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
        bus_record_array().swap(group);
        std::inplace_merge(records.begin(), records.begin() + merged, records.end(), earlier);
    }
    records.resize(static_cast<size_t>(total));

    bus_record_list* list = bus_record_list_new(&records, &arena);
    if (!list)
        throw std::bad_alloc();
    return list;
}

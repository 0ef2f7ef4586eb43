#include "app/mdf_input/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"

namespace {

// A number loaded in place from a record that holds its field, for
// store_number.
struct loaded_value {
    const mdf::FieldLoad& load;
    const uint8_t* field;
    template <typename V>
    [[gnu::always_inline]] V as() const {
        return load.Value<V>(field);
    }
};

// An unsigned number loaded in one move, or a double.
struct moved_value {
    uint64_t value;
    template <typename V>
    [[gnu::always_inline]] V as() const {
        return static_cast<V>(value);
    }
};

template <typename T>
[[gnu::always_inline]] inline T load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Stores a number of a record that holds it, loaded in one move as its
// mdf::FieldLoad loads it.
[[gnu::always_inline]] inline void store_moved(cBusMsgHelper_t& r, const moved_number& n, const uint8_t* record) {
    const uint8_t* field = record + n.first_byte;
    uint64_t raw = 0;
    switch (n.size) {
    case 0: r.time = load<double>(field); return;  // the time, a double
    case 1: raw = field[0]; break;
    case 2: raw = load<uint16_t>(field); break;
    case 4: raw = load<uint32_t>(field); break;
    default: raw = load<uint64_t>(field); break;
    }
    store_number(r, n.field, moved_value{(raw >> n.shift) & n.mask});
}

// A number the library reads from a copy of the record.
struct library_value {
    const planned_field& field;
    const std::vector<uint8_t>& record;
    uint64_t sample;
    template <typename V>
    V as() const {
        V value{};
        if (!field.reader->Read(record, sample, value))
            throw_unreadable(*field.channel, sample);
        return value;
    }
};

// The field's first byte in the record; a field outside it is no value.
const uint8_t* field_in(const planned_field& f, const uint8_t* record, uint64_t size, uint64_t sample) {
    const uint8_t* field = f.number.In(record, size);
    if (!field)
        throw_unreadable(*f.channel, sample);
    return field;
}

// The offset of a variable-length value, as the record holds it.
uint64_t value_offset(const planned_field& f, const std::vector<uint8_t>& record, uint64_t sample) {
    uint64_t offset = 0;
    if (!f.channel->GetUnsignedValue(record, offset, 0))
        throw_unreadable(*f.channel, sample);
    return offset;
}

}  // namespace

record_decoder::record_decoder(const planned_data_group& plan, double start, std::vector<group_buffer*> buffers,
                               std::vector<std::unique_ptr<mdf::VlsdCursor>>& cursors)
    : mdf::ISampleObserver(*plan.data_group),
      plan_(plan),
      start_(start),
      buffers_(std::move(buffers)),
      cursors_(cursors),
      handed_(plan.groups.size(), 0),
      passed_over_(plan.groups.size(), 0) {
    record_ids_.clear();
    for (const planned_group& g : plan.groups)
        record_ids_.insert(g.record_id);
    // The values in signal data come through the cursors, a window at a
    // time: the data group need not load them.
    SetReadSignalData(false);
}

record_decoder::~record_decoder() { DetachObserver(); }

void record_decoder::check() const {
    if (out_of_memory_)
        throw std::bad_alloc();
}

size_t record_decoder::group_of(uint64_t record_id) {
    if (last_ < plan_.groups.size() && plan_.groups[last_].record_id == record_id)
        return last_;
    for (size_t i = 0; i < plan_.groups.size(); i++)
        if (plan_.groups[i].record_id == record_id)
            return last_ = i;
    return SIZE_MAX;
}

bool record_decoder::OnRecords(const Records& records, uint64_t& handed) {
    handed = 0;
    // With one group observed, the data group hands every record to every
    // observer: records of other ids are passed over here.
    const size_t index = group_of(records.RecordId());
    if (index == SIZE_MAX) {
        handed = records.Count();
        return true;
    }
    handed_[index] = records.Sample() + records.Count();
    if (passed_over_[index]) {
        handed = records.Count();
        return true;
    }
    const uint64_t slots = plan_.groups[index].nof_slots;
    try {
        for (; handed < records.Count(); handed++) {
            const uint64_t sample = records.Sample() + handed;
            if (sample < slots) {
                // The times in file order: one compare per record, made
                // exact only when it fails (an earlier time, or not a
                // number).
                const double time = decode(index, sample, records.Record(handed), records.Size());
                if (!(time >= last_time_)) [[unlikely]]
                    stepped_back_ = stepped_back_ || bus_time_earlier(time, last_time_);
                last_time_ = time;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
        handed++;
        return false;  // stops the read; raised again after it
    }
}

double record_decoder::decode(size_t index, uint64_t sample, const uint8_t* record, uint64_t size) {
    const planned_group& g = plan_.groups[index];
    group_buffer& buffer = *buffers_[index];
    bus_data_arena& arena = *buffer.arena;
    cBusMsgHelper_t& r = buffer.records.emplace_back();
    if (g.needs_vector)
        record_.assign(record, record + size);
    // A record that holds all loaded fields of its group, as every record
    // of a checked group does, is not checked field by field.
    if (size >= g.number_extent && g.all_moved) {
        for (const moved_number& n : g.moved)
            store_moved(r, n, record);
    } else {
        for (const planned_field& f : g.fields) {
            if (f.read == field_read::load) {
                const uint8_t* field = size >= g.number_extent ? record + f.number.Field().first_byte()
                                                               : field_in(f, record, size, sample);
                store_number(r, f.field, loaded_value{f.number, field});
            } else if (f.read == field_read::library) {
                store_number(r, f.field, library_value{f, record_, sample});
            }
        }
    }
    // The data bytes are taken once the numbers are stored: how many of
    // them a record keeps depends on its length fields. Every data channel
    // is read; the last one's bytes count.
    const int64_t kept = completed_length(r, g.kind);
    if (g.data_fields.empty()) {
        static const uint8_t no_bytes = 0;
        complete_new(r, g.kind, start_, arena, &no_bytes, 0, kept);
        return r.time;
    }
    for (size_t i = 0; i < g.data_fields.size(); i++) {
        const planned_field& f = g.fields[g.data_fields[i]];
        const uint8_t* first = nullptr;
        uint64_t count = 0;
        switch (f.read) {
        case field_read::bytes: {
            count = f.byte_count;
            if (f.has_length) {
                const uint8_t* length = f.length.In(record, size);
                if (!length)
                    throw_unreadable(*f.channel, sample);
                count = f.length.Unsigned(length);
                if (count > f.byte_count)
                    throw_unreadable(*f.channel, sample);
            }
            if (count > 0 && (f.first_byte > size || count > size - f.first_byte))
                throw_unreadable(*f.channel, sample);
            first = record + f.first_byte;
            break;
        }
        case field_read::bytes_library:
            if (!f.channel->GetByteArrayValue(record_, bytes_))
                throw_unreadable(*f.channel, sample);
            first = bytes_.data();
            count = bytes_.size();
            break;
        case field_read::signal_data:
        case field_read::vlsd_group: {
            // The record's own field must be readable too.
            const uint64_t offset = value_offset(f, record_, sample);
            mdf::VlsdCursor& cursor = *cursors_[f.cursor];
            const bool found = f.read == field_read::signal_data
                                   ? cursor.ValueAt(offset, static_cast<uint64_t>(kept), value_, count)
                                   : cursor.ValueOf(sample, static_cast<uint64_t>(kept), value_, count);
            if (!found)
                throw_unreadable(*f.channel, sample);
            first = value_.data();
            break;
        }
        default: break;
        }
        if (i + 1 == g.data_fields.size()) {
            // Only the bytes the record keeps are copied: completing cuts
            // the data to their length, or pads them with zeros.
            complete_new(r, g.kind, start_, arena, first, static_cast<int64_t>(count), kept);
        }
    }
    return r.time;
}

// The MDF input glue, second half: turns the bus-logging channel groups of
// an accepted file into one list of bus records ordered by time.
//
// The logger writes one kind of bus event per channel group. Its channels
// are named after the event and the signal ("CAN_DataFrame.ID"), and its
// master channel "Timestamp" holds seconds from the measurement start. Every
// channel is read through a channel observer; a fixed table maps each
// channel name to the record field it fills; each group's records are then
// completed by its kind and merged by time into the records before them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/asc_writer.h"
#include "app/mdf_input_reader.h"
#include "common/log.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"

namespace {

// The records of one channel group: a part of the records array.
struct bus_record_view {
    cBusMsgHelper_t* first;
    uint64_t count;
};

typedef void (*channel_key_setter)(const bus_record_view& view, const mdf::IChannelObserver& observer);

// Calls `apply` (record, value) for sample i of the observer and record i of
// the view, as far as both reach.
template <typename T, typename F>
void for_each_value(const bus_record_view& view, const mdf::IChannelObserver& observer, F apply) {
    std::vector<T> values;
    observer.EngSampleValues(values);
    const uint64_t n = std::min<uint64_t>(view.count, values.size());
    for (uint64_t i = 0; i < n; i++)
        apply(view.first[i], values[i]);
}

void set_time(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<double>(v, o, [](cBusMsgHelper_t& r, double x) { r.time = x; });
}
void set_channel(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.channel = x; });
}
// OR-ed, so the ID and IDE channels may come in either order.
void set_id(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<int32_t>(v, o, [](cBusMsgHelper_t& r, int32_t x) { r.id |= static_cast<uint32_t>(x); });
}
void set_ide(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) {
        r.ide = x != 0;
        if (x != 0)
            r.id |= 0x80000000u;
    });
}
void set_dlc(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.dlc = x; });
}
void set_dir(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.dir = x != 0; });
}
void set_edl(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.edl = x != 0; });
}
void set_brs(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.brs = x != 0; });
}
void set_esi(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.esi = x != 0; });
}
void set_error_type(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.error_type = x <= 5 ? x : 0; });
}
void set_lin_dir(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.lin_dir = x != 0; });
}
void set_lin_received_count(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.lin_received_count = x; });
}
void set_lin_checksum(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.lin_checksum = x; });
}
void set_lin_checksum_model(const bus_record_view& v, const mdf::IChannelObserver& o) {
    for_each_value<uint8_t>(v, o, [](cBusMsgHelper_t& r, uint8_t x) { r.lin_checksum_model = x; });
}
void set_data(const bus_record_view& v, const mdf::IChannelObserver& o) {
    const uint64_t n = std::min<uint64_t>(v.count, o.NofSamples());
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < n; i++) {
        o.SampleByteArray(i, bytes, 0);
        if (!short_string_assign_bytes(&v.first[i].data, bytes.data(), static_cast<int64_t>(bytes.size())))
            throw std::bad_alloc();
    }
}
// The group's own structure channel and "DataLength" fill nothing; they are
// listed so that they raise no warning.
void set_nothing(const bus_record_view&, const mdf::IChannelObserver&) {}

const std::unordered_map<std::string_view, channel_key_setter>& channel_key_table() {
    static const std::unordered_map<std::string_view, channel_key_setter> table = {
        {"Timestamp", set_time},
        {"CAN_DataFrame", set_nothing},
        {"CAN_DataFrame.BusChannel", set_channel},
        {"CAN_DataFrame.ID", set_id},
        {"CAN_DataFrame.IDE", set_ide},
        {"CAN_DataFrame.DLC", set_dlc},
        {"CAN_DataFrame.DataLength", set_nothing},
        {"CAN_DataFrame.Dir", set_dir},
        {"CAN_DataFrame.DataBytes", set_data},
        {"CAN_DataFrame.EDL", set_edl},
        {"CAN_DataFrame.BRS", set_brs},
        {"CAN_DataFrame.ESI", set_esi},
        {"CAN_ErrorFrame", set_nothing},
        {"CAN_ErrorFrame.BusChannel", set_channel},
        {"CAN_ErrorFrame.ErrorType", set_error_type},
        {"CAN_RemoteFrame", set_nothing},
        {"CAN_RemoteFrame.BusChannel", set_channel},
        {"CAN_RemoteFrame.ID", set_id},
        {"CAN_RemoteFrame.IDE", set_ide},
        {"CAN_RemoteFrame.DLC", set_dlc},
        {"CAN_RemoteFrame.DataLength", set_nothing},
        {"CAN_RemoteFrame.Dir", set_dir},
        {"LIN_ChecksumError", set_nothing},
        {"LIN_ChecksumError.BusChannel", set_channel},
        {"LIN_ChecksumError.ID", set_id},
        {"LIN_ChecksumError.Dir", set_lin_dir},
        {"LIN_ChecksumError.ReceivedDataByteCount", set_lin_received_count},
        {"LIN_ChecksumError.DataLength", set_nothing},
        {"LIN_ChecksumError.DataBytes", set_data},
        {"LIN_ChecksumError.Checksum", set_lin_checksum},
        {"LIN_ChecksumError.ChecksumModel", set_lin_checksum_model},
        {"LIN_Frame", set_nothing},
        {"LIN_Frame.BusChannel", set_channel},
        {"LIN_Frame.ID", set_id},
        {"LIN_Frame.Dir", set_lin_dir},
        {"LIN_Frame.ReceivedDataByteCount", set_lin_received_count},
        {"LIN_Frame.DataLength", set_nothing},
        {"LIN_Frame.DataBytes", set_data},
        {"LIN_ReceiveError", set_nothing},
        {"LIN_ReceiveError.BusChannel", set_channel},
        {"LIN_ReceiveError.ID", set_id},
        {"LIN_SyncError", set_nothing},
        {"LIN_SyncError.BusChannel", set_channel},
        {"LIN_TransmissionError", set_nothing},
        {"LIN_TransmissionError.BusChannel", set_channel},
        {"LIN_TransmissionError.ID", set_id},
    };
    return table;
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

void resize_data(cBusMsgHelper_t& record, int64_t length) {
    if (!short_string_resize(&record.data, length, '\0') && length > 0)
        throw std::bad_alloc();
}

void complete(cBusMsgHelper_t& record, bus_record_kind kind, double start) {
    record.time = start + record.time;
    record.kind = kind;
    switch (kind) {
    case can_data_frame: resize_data(record, can_dlc_to_length(record.dlc)); break;
    case can_remote_frame:
        resize_data(record, can_dlc_to_length(record.dlc));
        record.rtr = 1;
        break;
    case lin_frame:
    case lin_checksum_error: resize_data(record, record.lin_received_count); break;
    default: resize_data(record, 0); break;
    }
}

// Time order for the merge; a time that is not a number goes last, so the
// order stays a strict weak one whatever the file holds.
bool earlier(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) {
    return !std::isnan(a.time) && (std::isnan(b.time) || a.time < b.time);
}

// One non-variable-length channel group with samples, in file order.
struct group_share {
    const mdf::IChannelGroup* group;
    bus_record_kind kind;
    uint64_t count;  // records delivered to all of its observers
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
            const auto setter = table.find(channel->Name());
            if (setter != table.end() && setter->second == set_nothing) {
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

}  // namespace

bus_record_list* cMdfReader_t::getIterator() {
    const mdf::IHeader* header = reader ? reader->GetHeader() : nullptr;
    if (!header)
        throw std::runtime_error("Unexpected NULL ptr");
    const double start = static_cast<double>(header->StartTime()) * 1e-9;

    // The observers must end before the reader, which owns their groups.
    mdf::ChannelObserverList observers;
    std::vector<group_share> shares;
    for (mdf::IDataGroup* data_group : header->DataGroups()) {
        if (!data_group)
            continue;
        const size_t first = observers.size();
        make_observers(*data_group, observers);
        if (observers.size() == first)
            continue;  // nothing to read into
        // Data that cannot be read to their end fail the file: a part of
        // them must not pass for all of it.
        if (!reader->ReadData(*data_group))
            throw std::runtime_error("Unable to read data");
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            if (!group || (group->Flags() & 0x01) != 0 || group->NofSamples() == 0)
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
            shares.push_back({group, group_kind(*group), observed ? count : 0});
        }
    }

    uint64_t total = 0;
    for (const group_share& share : shares)
        if (__builtin_add_overflow(total, share.count, &total))
            throw std::length_error("Too many records");
    if (total > SIZE_MAX / sizeof(cBusMsgHelper_t))
        throw std::length_error("Too many records");
    bus_record_array records(static_cast<size_t>(total));

    const auto& table = channel_key_table();
    uint64_t used = 0;
    for (const group_share& share : shares) {
        if (share.kind == bus_record_none || share.count == 0)
            continue;
        if (share.count > total - used)
            throw std::logic_error("Record view outside the records");
        const bus_record_view view = {records.data() + used, share.count};
        for (const mdf::ChannelObserverPtr& observer : observers) {
            if (!observer || observer->Channel().ChannelGroup() != share.group)
                continue;
            const std::string name = observer->Name();
            auto setter = table.find(name);
            if (setter != table.end()) {
                setter->second(view, *observer);
            } else if (log_enabled(log_level_warning)) {
                log_write(log_level_warning, nullptr, "Unmapped key: %s\n", name.c_str());
            }
        }
        for (uint64_t i = 0; i < view.count; i++)
            complete(view.first[i], share.kind, start);
        const auto begin = records.begin();
        std::inplace_merge(begin, begin + static_cast<std::ptrdiff_t>(used),
                           begin + static_cast<std::ptrdiff_t>(used + share.count), earlier);
        used += share.count;
    }
    observers.clear();

    bus_record_list* list = bus_record_list_new(&records);
    if (!list)
        throw std::bad_alloc();
    return list;
}

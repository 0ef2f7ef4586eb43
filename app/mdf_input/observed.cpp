#include "app/mdf_input/observed.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "app/mdf_input/fields.h"
#include "common/log.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"

namespace {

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
    case record_field::data: {
        const uint64_t n = std::min<uint64_t>(view.count, observer.NofSamples());
        std::vector<uint8_t> bytes;
        for (uint64_t i = 0; i < n; i++) {
            // The bytes as the record holds them, marked invalid or not.
            observer.SampleByteArray(i, bytes, 0);
            if (!observer.IsSampleRead(i))
                throw_unreadable(observer.Channel(), i);
            store_data(view.first[i], arena, bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        return;
    }
    default: break;
    }
    switch (type_of(field)) {
    case field_type::f64: store_observed<double>(view, field, observer); return;
    case field_type::i32: store_observed<int32_t>(view, field, observer); return;
    case field_type::u8: store_observed<uint8_t>(view, field, observer); return;
    }
}

// One observer per channel of the data group that the observer road reads.
void make_observers(mdf::IDataGroup& data_group, mdf::ChannelObserverList& observers) {
    for (const auto& [group, channel] : observed_channels(data_group))
        observers.push_back(mdf::MakeChannelObserver(data_group, *group, *channel));
}

// One non-variable-length channel group with samples, in file order.
struct group_share {
    const mdf::IChannelGroup* group;
    bus_record_kind kind;
    uint64_t count;  // records delivered to all of its observers
};

bool in_time_order(const bus_record_array& records) {
    for (size_t i = 1; i < records.size(); i++)
        if (bus_record_earlier(records[i], records[i - 1]))
            return false;
    return true;
}

}  // namespace

std::vector<observed_channel> observed_channels(const mdf::IDataGroup& data_group) {
    const auto& table = channel_key_table();
    std::vector<observed_channel> observed;
    observed_channel first_nothing{nullptr, nullptr};
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups()) {
        if (!group || group->NofSamples() == 0)
            continue;
        for (const mdf::IChannel* channel : group->Channels()) {
            if (!channel)
                continue;
            const auto field = table.find(channel->Name());
            if (field == table.end() || field->second != record_field::nothing)
                observed.emplace_back(group, channel);
            else if (!first_nothing.second)
                first_nothing = {group, channel};
        }
    }
    if (observed.empty() && first_nothing.second)
        observed.push_back(first_nothing);
    return observed;
}

whole_records read_observed(mdf::MdfReader& reader, const mdf::IHeader& header, double start) {
    whole_records result;
    // The observers must end before the reader, which owns their groups.
    mdf::ChannelObserverList observers;
    std::vector<group_share> shares;
    for (mdf::IDataGroup* data_group : header.DataGroups()) {
        if (!data_group)
            continue;
        bool declared = data_group->ChannelGroups().empty();
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            declared = declared || holds_records(group);
            if (gives_records(group))
                checked_kind(*group);
        }
        const size_t first = observers.size();
        make_observers(*data_group, observers);
        if (observers.size() == first) {
            // Nothing to read into (groups without channels or samples, or
            // no group at all). The data are still read, so that records the
            // groups declare but the data lack, or data no group takes, fail,
            // and records beyond a group's count (of 0 too) are reported.
            if (declared && !reader.ReadData(*data_group))
                throw std::runtime_error("Unable to read data");
            continue;
        }
        // Data that cannot be read to their end fail the file: a part of
        // them must not pass for all of it.
        if (!reader.ReadData(*data_group))
            throw std::runtime_error("Unable to read data");
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            if (!gives_records(group))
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
    const auto& table = channel_key_table();
    for (const group_share& share : shares) {
        if (share.count == 0)
            continue;
        if (share.kind == bus_record_none) {
            // Records of groups of no known kind stay empty at the end.
            result.empty_tail += share.count;
            continue;
        }
        bus_record_array own(static_cast<size_t>(share.count));
        const bus_record_view view = {own.data(), share.count};
        for (const mdf::ChannelObserverPtr& observer : observers) {
            if (!observer || observer->Channel().ChannelGroup() != share.group)
                continue;
            const std::string name = observer->Name();
            const auto field = table.find(name);
            if (field != table.end()) {
                store_observer(view, field->second, *observer, result.arena);
            } else {
                LOG(log_level_warning, "Unmapped key: %s\n", name.c_str());
            }
        }
        for (uint64_t i = 0; i < view.count; i++)
            complete(view.first[i], share.kind, start, result.arena);
        result.groups.push_back(std::move(own));
    }
    return result;
}

bus_record_list* list_of_whole(whole_records& records) {
    bool in_order = true;
    for (const bus_record_array& group : records.groups)
        in_order = in_order && in_time_order(group);
    if (in_order && !records.groups.empty()) {
        // Merged by time as the records are handed out: no merged copy.
        bus_record_list* list = bus_record_list_merging(&records.groups, records.empty_tail, &records.arena);
        if (!list)
            throw std::bad_alloc();
        return list;
    }
    // A group out of time order: each group is merged in turn into the
    // records before it, stably, as the order of such a file has always been.
    uint64_t total = records.empty_tail;
    for (const bus_record_array& group : records.groups)
        total += group.size();
    bus_record_array merged;
    merged.reserve(static_cast<size_t>(total));
    for (bus_record_array& group : records.groups) {
        const auto before = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
        bus_record_array().swap(group);
        std::inplace_merge(merged.begin(), merged.begin() + before, merged.end(), bus_record_earlier);
    }
    merged.resize(static_cast<size_t>(total));
    bus_record_list* list = bus_record_list_new(&merged, &records.arena);
    if (!list)
        throw std::bad_alloc();
    return list;
}

#include "app/mdf_input/plan.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/mdf_input/observed.h"
#include "mdf/channelvaluetype.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"

namespace {

// A channel the channel observers read: one of a data type with values.
bool observable(const mdf::IChannel& channel) {
    return mdf::ChannelValueTypeOf(channel) != mdf::ChannelValueType::kNone;
}

// How the data bytes of `channel` are read; false when the decoder does not
// read them (the channel observers then read the file).
bool plan_data(const mdf::IChannel& channel, planned_field& f, planned_data_group& d) {
    if (!is_byte_array(channel) || channel.ChannelArray() || channel.ArrayValueCount() != 1)
        return false;
    switch (channel.Type()) {
    case mdf::ChannelType::VariableLength:
        f.read = channel.VlsdRecordId() != 0 ? field_read::vlsd_group : field_read::signal_data;
        f.cursor = d.cursors.size();
        d.cursors.push_back(&channel);
        return true;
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
    f.read = field_read::bytes_library;
    const mdf::IChannel* length_channel = channel.LengthChannel();
    if (channel.Type() == mdf::ChannelType::MaxLength && length_channel) {
        f.length = mdf::RecordField::Of(*length_channel);
        if (f.length.kind() == mdf::RecordField::Kind::kUnsigned) {
            f.read = field_read::bytes;
            f.has_length = true;
            f.first_byte = channel.ByteOffset();
            f.byte_count = (uint64_t{channel.BitCount()} + 7) / 8;
        }
    } else if (channel.BitCount() % 8 == 0 && channel.BitCount() != 0) {
        f.read = field_read::bytes;
        f.first_byte = channel.ByteOffset();
        f.byte_count = channel.BitCount() / 8;
    }
    return true;
}

// How a number is read: loaded in place where the field allows it, else by
// the library from a copy of the record. False for a number the decoder
// does not read (one in signal data).
bool plan_number(const mdf::IChannel& channel, planned_field& f, planned_group& g) {
    if (channel.Type() == mdf::ChannelType::VariableLength)
        return false;
    f.number = mdf::FieldLoad::Of(channel);
    if (f.number.Valid() && !channel.ChannelConversion()) {
        f.read = field_read::load;
        g.number_extent = std::max(g.number_extent, f.number.Extent());
        return true;
    }
    f.read = field_read::library;
    f.reader = std::make_shared<mdf::ChannelValueReader>(channel);
    g.needs_vector = true;
    return true;
}

// Whether the observers would give the group's records: one of the
// channels they read is the group's and has values.
bool group_observed(const mdf::IChannelGroup& group, const std::vector<observed_channel>& observed) {
    return std::any_of(observed.begin(), observed.end(),
                       [&group](const observed_channel& c) { return c.first == &group && observable(*c.second); });
}

bool shared_record_ids(const mdf::IDataGroup& data_group) {
    std::set<uint64_t> ids;
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups())
        if (group && !ids.insert(group->RecordId()).second)
            return true;
    return false;
}

// The fields of a group of a known kind; false when the decoder does not
// read one of them.
bool plan_group(const mdf::IChannelGroup& group, planned_group& g, planned_data_group& d,
                std::vector<std::string>& unmapped) {
    const auto& table = channel_key_table();
    for (const mdf::IChannel* channel : group.Channels()) {
        if (!channel)
            continue;
        const auto entry = table.find(channel->Name());
        if (entry == table.end()) {
            if (observable(*channel))
                unmapped.push_back(channel->Name());
            continue;
        }
        // A mapped channel of a group of a known kind that cannot give its
        // field refused the file when it was opened (check_key_channels):
        // none is passed over here.
        if (entry->second == record_field::nothing)
            continue;
        planned_field f;
        f.channel = channel;
        f.field = entry->second;
        const bool planned = f.field == record_field::data ? plan_data(*channel, f, d) : plan_number(*channel, f, g);
        if (!planned)
            return false;
        if (f.read == field_read::bytes_library || f.read == field_read::signal_data ||
            f.read == field_read::vlsd_group)
            g.needs_vector = true;
        if (f.field == record_field::time)
            g.time = static_cast<int>(g.fields.size());
        g.fields.push_back(std::move(f));
    }
    // The numbers that all load in one move are loaded so, without their
    // readers, when a record holds them all.
    bool moved = true;
    for (size_t i = 0; i < g.fields.size(); i++) {
        const planned_field& f = g.fields[i];
        if (f.field == record_field::data) {
            g.data_fields.push_back(i);
            continue;
        }
        const mdf::FieldLoad& n = f.number;
        const bool one_move =
            f.read == field_read::load && (f.field == record_field::time ? n.MovesDouble() : n.MoveSize() != 0);
        if (!one_move || n.Field().first_byte() > UINT32_MAX) {
            moved = false;
            continue;
        }
        g.moved.push_back({f.field, static_cast<uint8_t>(n.MoveSize()), static_cast<uint8_t>(n.Shift()),
                           static_cast<uint32_t>(n.Field().first_byte()), n.Mask()});
    }
    g.all_moved = moved;
    if (!moved)
        g.moved.clear();
    return true;
}

}  // namespace

file_plan make_plan(const mdf::IHeader& header) {
    file_plan plan;
    for (mdf::IDataGroup* data_group : header.DataGroups()) {
        if (!data_group)
            continue;
        const std::vector<mdf::IChannelGroup*> groups = data_group->ChannelGroups();
        const std::vector<observed_channel> observed = observed_channels(*data_group);
        // Two groups of one record id get each other's records.
        const bool shared_ids = shared_record_ids(*data_group);
        bool declared = groups.empty();
        planned_data_group d;
        d.data_group = data_group;
        for (const mdf::IChannelGroup* group : groups) {
            declared = declared || holds_records(group);
            if (!gives_records(group))
                continue;
            const bus_record_kind kind = checked_kind(*group);
            if (!group_observed(*group, observed))
                continue;
            if (shared_ids) {
                plan.decoded = false;
                return plan;
            }
            if (kind == bus_record_none) {
                if (__builtin_add_overflow(plan.empty_tail, group->NofSamples(), &plan.empty_tail))
                    throw std::length_error("Too many records");
                continue;
            }
            planned_group g;
            g.group = group;
            g.kind = kind;
            g.record_id = group->RecordId();
            g.nof_slots = std::min(group->NofSamples(), data_group->MaxNofSamples(*group));
            if (!plan_group(*group, g, d, plan.unmapped)) {
                plan.decoded = false;
                return plan;
            }
            d.groups.push_back(std::move(g));
        }
        // A data group is read when the observers would read it: when it
        // has observers, or a group that may hold records (or no group at
        // all), so that records it declares but lacks, or data no group
        // takes, fail, and records beyond a group's count (of 0 too) are
        // reported.
        if (declared || !observed.empty())
            plan.data_groups.push_back(std::move(d));
    }
    return plan;
}

/*
 * Decides how the channel groups of an MDF file map onto bus records, and checks them before any
 * record is read. A group's kind comes from the one name prefix its non-master channels share.
 * channel_key_table maps each full channel name to the record field it fills. check_key_channels
 * walks the record-giving groups of a known kind and refuses the file at the first key channel
 * whose type its field cannot take, while checked_kind rejects a group that names a bus event
 * without being one. The other helpers turn failed storage into std::bad_alloc and unreadable
 * values into std::runtime_error.
 */
#include "app/mdf_input/fields.h"

#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"

namespace {

// The group prefixes of the record kinds 1 to 8.
const char* const group_prefixes[] = {
    "CAN_DataFrame",     "CAN_RemoteFrame",  "CAN_ErrorFrame",        "LIN_Frame",
    "LIN_ChecksumError", "LIN_ReceiveError", "LIN_TransmissionError", "LIN_SyncError"};

// Exact, case-sensitive match against the eight prefixes; a full channel name such as
// CAN_DataFrame.ID does not match.
bool is_group_prefix(const std::string& name) {
    for (const char* prefix : group_prefixes)
        if (name == prefix)
            return true;
    return false;
}

// Turns a failed resize into std::bad_alloc, so callers need no result check.
void resize_data(cBusMsgHelper_t& record, bus_data_arena& arena, int64_t length) {
    if (!bus_record_resize_data(&record, &arena, length))
        throw std::bad_alloc();
}

}  // namespace

// Built once, on the first call, and shared after that; the string_view keys point at literals
// that live as long as the program. A name missing from the table, or one mapped to
// record_field::nothing such as a bare prefix or a DataLength channel, fills no field and is not
// checked by check_key_channels.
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

// Collects the distinct parts before the first dot of the non-master channels' names; names
// without a dot add nothing. Exactly one part must remain, and kind k is the one whose prefix is
// group_prefixes[k - 1]. For example, Timestamp (master), CAN_ErrorFrame.BusChannel and
// CAN_ErrorFrame.ErrorType leave the single part CAN_ErrorFrame and give kind 3. Adding
// LIN_Frame.ID leaves two parts and gives bus_record_none.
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

// A looser test than group_kind: it passes when the group's own name, or any channel's name up to
// its first dot, equals a prefix. Master channels count here, and a name with no dot is compared
// whole, so a channel named just LIN_Frame is enough.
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

bool is_byte_array(const mdf::IChannel& channel) {
    switch (channel.DataType()) {
    case mdf::ChannelDataType::ByteArray:
    case mdf::ChannelDataType::MimeSample:
    case mdf::ChannelDataType::MimeStream: return true;
    default: return false;
    }
}

// A group flagged as a VLSD channel group holds another group's variable-length values, not
// records of its own.
bool holds_records(const mdf::IChannelGroup* group) {
    return group && (group->Flags() & mdf::CgFlag::VlsdChannel) == 0;
}

// A group with zero samples gives no records even though it holds them.
bool gives_records(const mdf::IChannelGroup* group) { return holds_records(group) && group->NofSamples() != 0; }

namespace {

const char* data_type_name(mdf::ChannelDataType type) {
    using t = mdf::ChannelDataType;
    switch (type) {
    case t::UnsignedIntegerLe: return "unsigned integer";
    case t::UnsignedIntegerBe: return "unsigned integer, big-endian";
    case t::SignedIntegerLe: return "signed integer";
    case t::SignedIntegerBe: return "signed integer, big-endian";
    case t::FloatLe: return "float";
    case t::FloatBe: return "float, big-endian";
    case t::StringAscii: return "ISO 8859-1 string";
    case t::StringUTF8: return "UTF-8 string";
    case t::StringUTF16Le: return "UTF-16 string";
    case t::StringUTF16Be: return "UTF-16 string, big-endian";
    case t::ByteArray: return "byte array";
    case t::MimeSample: return "MIME sample";
    case t::MimeStream: return "MIME stream";
    case t::CanOpenDate: return "CANopen date";
    case t::CanOpenTime: return "CANopen time";
    }
    return "reserved";
}

bool is_virtual(const mdf::IChannel& channel) {
    return channel.Type() == mdf::ChannelType::VirtualMaster || channel.Type() == mdf::ChannelType::VirtualData;
}

// Whether a channel's values are numbers its field can take.
bool gives_number(const mdf::IChannel& channel) {
    const uint32_t bits = channel.BitCount();
    switch (channel.DataType()) {
    case mdf::ChannelDataType::UnsignedIntegerLe:
    case mdf::ChannelDataType::UnsignedIntegerBe:
    case mdf::ChannelDataType::SignedIntegerLe:
    // Virtual channels pass whatever their bit count; stored integers need 1 to 64 bits, so 0 or
    // 65 bits refuse the channel.
    case mdf::ChannelDataType::SignedIntegerBe: return is_virtual(channel) || (bits >= 1 && bits <= 64);
    case mdf::ChannelDataType::FloatLe:
    case mdf::ChannelDataType::FloatBe: return is_virtual(channel) || bits == 16 || bits == 32 || bits == 64;
    default: return false;
    }
}

// Whether a channel's values are data bytes: a byte array in signal data,
// in a field a length channel sizes, or in a field of whole bytes.
bool gives_bytes(const mdf::IChannel& channel) {
    if (!is_byte_array(channel) || is_virtual(channel))
        return false;
    if (channel.Type() == mdf::ChannelType::VariableLength)
        return true;
    // A MaxLength channel passes at any bit count when a length channel says how many of its bytes
    // are used.
    if (channel.Type() == mdf::ChannelType::MaxLength && channel.LengthChannel())
        return true;
    // Otherwise the field must be a nonzero whole number of bytes: 64 bits give 8 bytes and pass,
    // while 12 bits are refused.
    return channel.BitCount() != 0 && channel.BitCount() % 8 == 0;
}

// How a refusal gives a channel's declaration: its data type and where its
// values lie (signal data, a variable-length group) or its bit count.
std::string declaration(const mdf::IChannel& channel) {
    const mdf::ChannelDataType type = channel.DataType();
    std::string text = (is_virtual(channel) ? "a virtual channel of data type " : "of data type ") +
                       std::to_string(static_cast<unsigned>(type)) + " (" + data_type_name(type) + ")";
    // A fixed field adds its bit count, so a 12-bit byte array reads "... (byte array) with 12
    // bits".
    if (channel.Type() != mdf::ChannelType::VariableLength)
        return text + " with " + std::to_string(channel.BitCount()) + " bits";
    // The record holds only an offset to the values: its bit count says
    // nothing of them.
    return text + (channel.VlsdRecordId() != 0 ? " in a variable-length channel group" : " in signal data");
}

}  // namespace

// Throws refused_file for the first key channel whose values its field cannot take. The message
// names the channel, its group, its declaration and what was required. The data channel must give
// bytes, and every other mapped channel must give a number. Null data groups and channels are
// skipped.
void check_key_channels(const mdf::IHeader& header) {
    const auto& table = channel_key_table();
    for (const mdf::IDataGroup* data_group : header.DataGroups()) {
        if (!data_group)
            continue;
        for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
            // The groups the roads take as bus events, and no others: a group
            // passed over is never read, whatever its channels are named.
            if (!gives_records(group) || group_kind(*group) == bus_record_none)
                continue;
            for (const mdf::IChannel* channel : group->Channels()) {
                if (!channel)
                    continue;
                const auto entry = table.find(channel->Name());
                if (entry == table.end() || entry->second == record_field::nothing)
                    continue;
                const bool bytes = entry->second == record_field::data;
                if (bytes ? gives_bytes(*channel) : gives_number(*channel))
                    continue;
                throw refused_file(std::string(bytes ? "The data bytes channel " : "The channel ") + channel->Name() +
                                   " of " + mdf::ChannelGroupText(*group) + " is " + declaration(*channel) + ", not " +
                                   (bytes ? "a byte array of whole bytes"
                                          : "an integer of 1 to 64 bits or a float of 16, 32 or 64 bits"));
            }
        }
    }
}

// A group with no bus names is simply not a bus group. One that names an event yet has no kind,
// such as channels of both CAN_DataFrame and CAN_ErrorFrame, raises std::runtime_error naming the
// group.
bus_record_kind checked_kind(const mdf::IChannelGroup& group) {
    const bus_record_kind kind = group_kind(group);
    if (kind == bus_record_none && names_an_event(group))
        throw std::runtime_error("A group names a bus event but is not one: " + group.Name());
    return kind;
}

// The message carries the channel name and the sample index, so the failing record can be found.
void throw_unreadable(const mdf::IChannel& channel, uint64_t sample) {
    throw std::runtime_error("Unreadable value of channel " + channel.Name() + ", sample " + std::to_string(sample));
}

// A storage failure becomes std::bad_alloc, as in resize_data.
void store_data(cBusMsgHelper_t& r, bus_data_arena& arena, const uint8_t* bytes, int64_t n) {
    if (!bus_record_set_data(&r, &arena, bytes, n))
        throw std::bad_alloc();
}

// The data length is taken from the record's fields before complete_fields runs; a failing resize
// raises std::bad_alloc before any field is completed.
void complete(cBusMsgHelper_t& record, bus_record_kind kind, double start, bus_data_arena& arena) {
    resize_data(record, arena, completed_length(record, kind));
    complete_fields(record, kind, start);
}

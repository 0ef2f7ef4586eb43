/*
 * Builds MDF 4 bus logs of CAN and LIN frames, and wraps finished files in compressed or encrypted
 * Generic File containers. A Writer makes one channel group per frame kind. Each record is a
 * float64 timestamp followed by a byte-array frame whose composed channels are the frame's fields.
 * Groups follow either the logger's layout or one with a data group per kind and per CAN data bus.
 * Append composes each event in its group's sample buffer and adds the record to a byte buffer
 * kept per data group. Write, called once after all events, stores those buffers as DT, DL, DZ or
 * HL blocks and writes the file.
 */
#include "logger_file.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mdf/ichannel.h"
#include "mdf/ifilehistory.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/metaproperty.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hd4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/mdf4file.h"
#include "support/generic_file_encoder.h"

namespace logger_file {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;

const char* const kToolCode = "CV";
const char* const kSerialText = "1A2B3C4D";

// Only the low four bits index the table, so an out-of-range code wraps: 0x1A gives index 10 and a
// length of 16.
size_t DlcLength(uint8_t dlc) {
    static const uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return kLengths[dlc & 0x0F];
}

namespace {

// One field of a frame, placed inside the group's byte-array channel.
struct Field {
    const char* signal;  // name after the group prefix and '.'
    ChannelType type;
    ChannelDataType data_type;
    uint32_t byte_offset;  // from the start of the frame's bytes
    // The bit within the byte at byte_offset where the field starts; a field may run on into later
    // bytes, as ID does (byte 1, bit 0, 29 bits, ending in byte 4).
    uint16_t bit_offset;
    uint32_t bit_count;
};

constexpr ChannelType kFixed = ChannelType::FixedLength;
constexpr ChannelDataType kUnsigned = ChannelDataType::UnsignedIntegerLe;

// These fields carry no data bytes, so the frame is 7 bytes wide: DataLength at byte 6 is the last
// field.
const std::vector<Field> kCanRemoteFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8}, {"ID", kFixed, kUnsigned, 1, 0, 29},
    {"IDE", kFixed, kUnsigned, 4, 7, 1},        {"DLC", kFixed, kUnsigned, 5, 0, 4},
    {"Dir", kFixed, kUnsigned, 5, 4, 1},        {"DataLength", kFixed, kUnsigned, 6, 0, 8},
};
const std::vector<Field> kCanErrorFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
    {"ErrorType", kFixed, kUnsigned, 1, 0, 8},
};
// ID (bits 0 to 5) and Dir (bit 7) share byte 1. The 8 data bytes start at byte 3, which makes the
// frame 11 bytes.
const std::vector<Field> kLinFrameFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
    {"ID", kFixed, kUnsigned, 1, 0, 6},
    {"Dir", kFixed, kUnsigned, 1, 7, 1},
    {"ReceivedDataByteCount", kFixed, kUnsigned, 2, 0, 4},
    {"DataLength", kFixed, kUnsigned, 2, 4, 4},
    {"DataBytes", ChannelType::MaxLength, ChannelDataType::ByteArray, 3, 0, 8 * 8},
};
const std::vector<Field> kLinReceiveErrorFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
    {"ID", kFixed, kUnsigned, 1, 0, 6},
};

// The float64 master channel fills the first 8 bytes of every record, so each field's record
// offset is its frame offset plus this.
constexpr uint32_t kTimestampBytes = 8;

// The frame is as wide as the furthest byte any field reaches. ID at byte 1, bit 0, 29 bits gives
// 1 + (0 + 29 + 7) / 8 = 5; IDE at byte 4, bit 7, 1 bit also gives 5.
uint32_t FrameBytes(const std::vector<Field>& fields) {
    uint32_t size = 0;
    for (const Field& field : fields)
        size = std::max(size, field.byte_offset + (field.bit_offset + field.bit_count + 7) / 8);
    return size;
}

// `data_offset` is the byte of the frame where the data bytes start (7 in
// the logger's layout; the bytes between DataLength and them are unused).
std::vector<Field> CanDataFields(const Shape& shape, uint32_t data_offset) {
    std::vector<Field> fields = {
        {"BusChannel", kFixed, kUnsigned, 0, 0, 8}, {"ID", kFixed, kUnsigned, 1, 0, 29},
        {"IDE", kFixed, kUnsigned, 4, 7, 1},        {"DLC", kFixed, kUnsigned, 5, 0, 4},
        {"Dir", kFixed, kUnsigned, 5, 4, 1},        {"EDL", kFixed, kUnsigned, 5, 5, 1},
        {"BRS", kFixed, kUnsigned, 5, 6, 1},        {"ESI", kFixed, kUnsigned, 5, 7, 1},
        {"DataLength", kFixed, kUnsigned, 6, 0, 8},
    };
    // In the record, the data bytes take a fixed slot of can_data_bytes bytes whatever the frame's
    // length. Otherwise the slot is a 64-bit offset into the data stored elsewhere.
    if (shape.data_bytes == DataBytesPlace::kRecord)
        fields.push_back({"DataBytes", ChannelType::MaxLength, ChannelDataType::ByteArray, data_offset, 0,
                          shape.can_data_bytes * 8});
    else  // the record holds the value's 64-bit offset
        fields.push_back({"DataBytes", ChannelType::VariableLength, ChannelDataType::ByteArray, data_offset, 0, 64});
    if (shape.unmapped_channels) {
        // In the bits and bytes the other fields leave free: two bits above
        // the identifier, and the bytes before the data bytes when there are
        // five, else after them.
        const uint32_t free = data_offset >= 12 ? 7 : FrameBytes(fields);
        fields.push_back({"SingleWire", kFixed, kUnsigned, 4, 5, 1});
        fields.push_back({"WakeUp", kFixed, kUnsigned, 4, 6, 1});
        fields.push_back({"FrameDuration", kFixed, kUnsigned, free, 0, 32});
        fields.push_back({"R0", kFixed, kUnsigned, free + 4, 0, 1});
    }
    return fields;
}

// The error frames' fields: the logger's two, or those of a data frame and
// the error type, the data bytes from `data_offset` on (at least byte 8).
std::vector<Field> CanErrorFields(const Shape& shape, uint32_t data_offset) {
    // The two-field layout ignores data_offset.
    if (!shape.full_error_frames)
        return kCanErrorFields;
    // ErrorType takes byte 7, so the data bytes start at byte 8 in the logger's layout (offset 7)
    // and at byte 12 in the other.
    return {
        {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
        {"ID", kFixed, kUnsigned, 1, 0, 29},
        {"IDE", kFixed, kUnsigned, 4, 7, 1},
        {"DLC", kFixed, kUnsigned, 5, 0, 4},
        {"Dir", kFixed, kUnsigned, 5, 4, 1},
        {"EDL", kFixed, kUnsigned, 5, 5, 1},
        {"BRS", kFixed, kUnsigned, 5, 6, 1},
        {"ESI", kFixed, kUnsigned, 5, 7, 1},
        {"DataLength", kFixed, kUnsigned, 6, 0, 8},
        {"ErrorType", kFixed, kUnsigned, 7, 0, 8},
        {"DataBytes", ChannelType::MaxLength, ChannelDataType::ByteArray, std::max<uint32_t>(data_offset, 8), 0,
         shape.can_data_bytes * 8},
    };
}

// A channel group of the logger's layout in `data_group`, laid out for
// writing.
Group MakeGroup(Dg4Block& data_group, const std::string& prefix, const std::vector<Field>& fields, mdf::BusType bus) {
    Group group;
    // The library's group is used through its MDF 4 block type; any other type is rejected with an
    // exception.
    group.block = dynamic_cast<Cg4Block*>(data_group.CreateChannelGroup());
    if (group.block == nullptr)
        throw std::runtime_error("no channel group");
    Cg4Block& cg = *group.block;
    cg.Name(prefix);
    cg.Flags(mdf::detail::CgFlagBit::kBusEvent | mdf::detail::CgFlagBit::kPlainBusEvent);
    cg.PathSeparator('.');

    mdf::ISourceInformation* source = cg.CreateSourceInformation();
    source->Name(bus == mdf::BusType::Can ? "CAN" : "LIN");
    source->Path(bus == mdf::BusType::Can ? "CAN" : "LIN");
    source->Type(mdf::SourceType::Bus);
    source->Bus(bus);
    source->Description(bus == mdf::BusType::Can ? "CAN bus" : "LIN bus");

    // The timestamp is created first so that it lands at record byte 0, which the check after
    // PrepareForWriting insists on.
    mdf::IChannel* timestamp = cg.CreateChannel("Timestamp");
    timestamp->Type(ChannelType::Master);
    timestamp->Sync(mdf::ChannelSyncType::Time);
    timestamp->DataType(ChannelDataType::FloatLe);
    timestamp->BitCount(64);
    timestamp->Unit("s");
    group.timestamp = timestamp;

    const uint32_t frame_bytes = FrameBytes(fields);
    mdf::IChannel* frame = cg.CreateChannel(prefix);
    frame->Type(kFixed);
    frame->DataType(ChannelDataType::ByteArray);
    // The frame channel spans every byte the fields reach; the fields are its compositions, not
    // channels of their own.
    frame->BitCount(frame_bytes * 8);
    for (const Field& field : fields) {
        mdf::IChannel* channel = frame->CreateChannelComposition(prefix + "." + field.signal);
        channel->Type(field.type);
        channel->DataType(field.data_type);
        channel->BitCount(field.bit_count);
        channel->BitOffset(field.bit_offset);
        // Offsets count from the start of the record.
        channel->ByteOffset(kTimestampBytes + field.byte_offset);
        // Keyed by the bare signal name, which is what Set, SetBytes and Has take.
        group.fields[field.signal] = channel;
    }
    cg.PrepareForWriting();
    // PrepareForWriting assigns the offsets. A remote frame must come out as a 15-byte record: 8
    // timestamp bytes and a 7-byte frame. Anything else throws instead of writing a misplaced
    // layout.
    if (timestamp->ByteOffset() != 0 || frame->ByteOffset() != kTimestampBytes ||
        cg.NofDataBytes() != kTimestampBytes + frame_bytes)
        throw std::logic_error("unexpected record layout of " + prefix);
    return group;
}

// The data as one DT block, as DT blocks of at most `piece` bytes listed by
// a DL block, or as DZ blocks of at most `piece` bytes listed by a DL block
// behind an HL block. Transposed blocks have rows of `row` bytes.
void StoreData(Dg4Block& data_group, Bytes data, Storage storage, size_t piece, uint32_t row) {
    // The whole buffer becomes a single DT block.
    if (storage == Storage::kPlain) {
        auto dt = std::make_unique<mdf::detail::Dt4Block>();
        dt->AssignData(data);
        data_group.Blocks().push_back(std::move(dt));
        return;
    }
    if (storage == Storage::kListed) {
        auto dl = std::make_unique<mdf::detail::Dl4Block>();
        // The buffer is cut into pieces, each recorded with its start offset. For example, 10000
        // bytes in 4096-byte pieces give blocks at 0, 4096 and 8192 of 4096, 4096 and 1808 bytes.
        // An empty buffer gives a DL block with no entries.
        for (size_t from = 0; from < data.size(); from += piece) {
            const size_t size = std::min(piece, data.size() - from);
            dl->SetBlockOffset(dl->Blocks().size(), from);
            auto dt = std::make_unique<mdf::detail::Dt4Block>();
            dt->AssignData(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                 data.begin() + static_cast<std::ptrdiff_t>(from + size)));
            dl->Blocks().push_back(std::move(dt));
        }
        data_group.Blocks().push_back(std::move(dl));
        return;
    }
    const bool transpose = storage == Storage::kZippedTransposed;
    auto dl = std::make_unique<mdf::detail::Dl4Block>();
    for (size_t from = 0; from < data.size(); from += piece) {
        const size_t size = std::min(piece, data.size() - from);
        dl->SetBlockOffset(dl->Blocks().size(), from);
        auto dz = std::make_unique<mdf::detail::Dz4Block>();
        // Each DZ block records that it holds DT content.
        dz->OrigBlockType("DT");
        if (transpose) {
            // The transposed kind needs the row length to regroup the bytes of each record.
            dz->ZipType(mdf::detail::Dz4Block::kTransposeDeflate);
            dz->ZipParameter(row);
        }
        dz->AssignData(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                             data.begin() + static_cast<std::ptrdiff_t>(from + size)));
        dl->Blocks().push_back(std::move(dz));
    }
    auto hl = std::make_unique<mdf::detail::Hl4Block>();
    // The HL block names the same zip kind as the DZ blocks it leads to.
    hl->ZipType(transpose ? mdf::detail::Dz4Block::kTransposeDeflate : mdf::detail::Dz4Block::kDeflate);
    hl->Blocks().push_back(std::move(dl));
    data_group.Blocks().push_back(std::move(hl));
}

void SetHeader(mdf::detail::Mdf4File& file) {
    mdf::IHeader* header = file.Header();
    header->SetStartTime(kStartNs);
    header->Author("corvane");
    header->Project("Example bus log");
    header->Subject("Two CAN and two LIN channels");
    header->Description("Example bus log written by make_example");

    mdf::IMetaData* metadata = header->CreateMetaData();
    mdf::MetaProperty device;
    device.name = "Device Information";
    mdf::MetaProperty serial;
    serial.name = "serial number";
    serial.DataType(mdf::MetaPropertyType::String);
    serial.SetValue(kSerialText);
    device.AddTag(serial);
    mdf::MetaProperty log;
    log.name = "Log Information";
    // Session and split are integer properties whose values are written as decimal text.
    for (const auto& [name, value] : {std::pair{"session", kSession}, std::pair{"split", kSplit}}) {
        mdf::MetaProperty entry;
        entry.name = name;
        entry.DataType(mdf::MetaPropertyType::Integer);
        entry.SetValue(std::to_string(value));
        log.AddTag(entry);
    }
    metadata->SetCommonProperties({device, log});

    // One history entry, stamped with the start time, names the tool by its code.
    mdf::IFileHistory* history = header->CreateFileHistory();
    history->SetTime(kStartNs);
    mdf::IMetaData* tool = history->CreateMetaData();
    tool->SetStringProperty("TX", "Created by the logger");
    tool->SetStringProperty("tool_id", kToolCode);
    tool->SetStringProperty("tool_vendor", "");
    tool->SetStringProperty("tool_version", "1.0");
}

}  // namespace

// Fields of whole bytes go through the channel's value writer; bit fields are
// set bit by bit (the writers handle whole bytes only).
void Group::Set(const std::string& signal, uint64_t value) const {
    // fields.at throws std::out_of_range for a signal this group's layout lacks.
    mdf::IChannel* channel = fields.at(signal);
    const uint32_t bits = channel->BitCount();
    // Byte-aligned widths of 8, 16, 32 or 64 bits go through the library's writer. Every other
    // field is written bit by bit and leaves the neighbouring bits of its bytes alone.
    if (channel->BitOffset() == 0 && (bits == 8 || bits == 16 || bits == 32 || bits == 64)) {
        channel->SetUnsignedValueLe(value, true, 0);
        return;
    }
    Bytes& record = block->SampleBuffer();
    for (uint32_t bit = 0; bit < bits; ++bit) {
        // Bit positions count from the record's start. IDE at record byte 12 (8 + 4), bit 7, lands
        // at position 103, which is byte 12, mask 0x80. record.at throws past the sample buffer,
        // and value bits above the field's width are never written.
        const uint64_t position = uint64_t{channel->ByteOffset()} * 8 + channel->BitOffset() + bit;
        const auto mask = static_cast<uint8_t>(1u << (position % 8));
        if ((value >> bit) & 1u)
            record.at(position / 8) |= mask;
        else
            record.at(position / 8) &= static_cast<uint8_t>(~mask);
    }
}

void Group::SetBytes(const std::string& signal, const Bytes& bytes) const {
    // Writes the bytes into the field's slot in the current sample buffer.
    fields.at(signal)->WriteByteArrayValue(bytes, true);
}

namespace {

// The Shape fields not set here keep their default values.
Shape ShapeOf(int minor_version, uint32_t can_data_bytes, Layout layout) {
    Shape shape;
    shape.minor_version = minor_version;
    shape.can_data_bytes = can_data_bytes;
    shape.layout = layout;
    return shape;
}

// What a frame's bus takes to carry it, in nanoseconds: a stand-in value for
// a channel that no converter reads.
uint64_t FrameDuration(const Event& event) { return 1000 * (47 + 8 * uint64_t{event.data.size()}); }

}  // namespace

// Builds the shape from the three arguments and delegates to the Shape constructor.
Writer::Writer(int minor_version, uint32_t can_data_bytes, Layout layout)
    : Writer(ShapeOf(minor_version, can_data_bytes, layout)) {}

Writer::Writer(const Shape& shape) : file_(std::make_unique<mdf::detail::Mdf4File>()), shape_(shape) {
    // The minor version and program id are set before any group exists.
    file_->SetMinorVersion(shape.minor_version);
    file_->SetProgramId(kToolCode);
    SetHeader(*file_);

    auto new_data_group = [this]() -> Dg4Block& {
        auto* data_group = dynamic_cast<Dg4Block*>(file_->CreateDataGroup());
        if (data_group == nullptr)
            throw std::runtime_error("no data group");
        // An empty buffer is made for each data group up front, so data_.at in Append finds it
        // even before the group's first record.
        data_[data_group];
        return *data_group;
    };
    // The logger's layout puts the three CAN groups in one data group and the two LIN groups in
    // another. The other layout gives each of buses 1 and 2 its own data-frame data group, and
    // each other kind a data group of its own: six in all.
    if (shape.layout == Layout::kLogger) {
        Dg4Block& can = new_data_group();
        Dg4Block& lin = new_data_group();
        AddGroup(Kind::kCanData, 0, can);
        AddGroup(Kind::kCanRemote, 0, can);
        AddGroup(Kind::kCanError, 0, can);
        AddGroup(Kind::kLinFrame, 0, lin);
        AddGroup(Kind::kLinReceiveError, 0, lin);
    } else {
        for (uint8_t channel : {uint8_t{1}, uint8_t{2}})
            AddGroup(Kind::kCanData, channel, new_data_group());
        for (Kind kind : {Kind::kCanRemote, Kind::kCanError, Kind::kLinFrame, Kind::kLinReceiveError})
            AddGroup(kind, 0, new_data_group());
    }
    // Record ids are final once every group is in: the data bytes' channel
    // names its variable-length group by id.
    for (auto& [key, group] : groups_)
        if (group.vlsd != nullptr)
            group.fields.at("DataBytes")->VlsdRecordId(group.vlsd->RecordId());
}

// Adds the channel group of the kind (for `channel`, when data frames have a
// group per bus) to the data group, and the variable-length group that
// takes its data bytes right after it, so that its record id is one more.
void Writer::AddGroup(Kind kind, uint8_t channel, Dg4Block& data_group) {
    // The third-party layout leaves 5 bytes before the data bytes: an
    // 84-byte record for 64 data bytes.
    const uint32_t data_offset = shape_.layout == Layout::kLogger ? 7 : 12;
    // The group's key is its kind and channel; the channel is 0 except for the per-bus data-frame
    // groups.
    Group group;
    switch (kind) {
    case Kind::kCanData:
        group = MakeGroup(data_group, "CAN_DataFrame", CanDataFields(shape_, data_offset), mdf::BusType::Can);
        // The VLSD group is created right after its data-frame group in the same data group, and
        // gets no channels of its own.
        if (shape_.data_bytes == DataBytesPlace::kVlsdGroup) {
            group.vlsd = dynamic_cast<Cg4Block*>(data_group.CreateChannelGroup());
            if (group.vlsd == nullptr)
                throw std::runtime_error("no channel group");
            group.vlsd->Flags(mdf::detail::CgFlagBit::kVlsd);
            group.vlsd->PrepareForWriting();
        }
        break;
    case Kind::kCanRemote: group = MakeGroup(data_group, "CAN_RemoteFrame", kCanRemoteFields, mdf::BusType::Can); break;
    case Kind::kCanError:
        group = MakeGroup(data_group, "CAN_ErrorFrame", CanErrorFields(shape_, data_offset), mdf::BusType::Can);
        break;
    case Kind::kLinFrame: group = MakeGroup(data_group, "LIN_Frame", kLinFrameFields, mdf::BusType::Lin); break;
    case Kind::kLinReceiveError:
        group = MakeGroup(data_group, "LIN_ReceiveError", kLinReceiveErrorFields, mdf::BusType::Lin);
        break;
    }
    groups_.emplace(std::pair{kind, channel}, std::move(group));
}

Writer::~Writer() = default;

// Composes the event's record in its group and appends it to its data group's
// data.
void Writer::Append(const Event& event) {
    // Only data frames in the per-data-group layout are looked up by their bus. Every other event
    // uses channel 0, and an unknown key throws std::out_of_range.
    const bool per_bus = shape_.layout == Layout::kGroupPerDataGroup && event.kind == Kind::kCanData;
    const Group& group = groups_.at({event.kind, per_bus ? event.channel : uint8_t{0}});
    auto* data_group = dynamic_cast<Dg4Block*>(group.block->DataGroup());
    Bytes& record = group.block->SampleBuffer();
    // The record is cleared first, so fields this event does not set, and bits Set leaves
    // untouched, are zero rather than left from the previous event.
    std::fill(record.begin(), record.end(), 0);
    // Event times are in microseconds; 1500000 us is stored as 1.5 s.
    group.timestamp->SetFloatValueLe(static_cast<double>(event.time_us) / 1e6, true, 0);
    group.Set("BusChannel", event.channel);
    switch (event.kind) {
    case Kind::kCanData:
    case Kind::kCanRemote:
        group.Set("ID", event.id);
        group.Set("IDE", event.extended ? 1 : 0);
        group.Set("DLC", event.dlc);
        group.Set("Dir", event.tx ? 1 : 0);
        // DataLength is the count of bytes given, whatever the DLC says.
        group.Set("DataLength", event.data.size());
        if (event.kind == Kind::kCanData) {
            group.Set("EDL", event.edl ? 1 : 0);
            group.Set("BRS", event.brs ? 1 : 0);
            group.Set("ESI", event.esi ? 1 : 0);
            if (group.vlsd != nullptr) {
                // The value's record first, then the offset the library
                // answers for it into this record.
                group.Set("DataBytes",
                          group.vlsd->AppendVlsdSample(data_.at(data_group), data_group->RecordIdSize(), event.data));
            } else {
                group.SetBytes("DataBytes", event.data);
            }
            // FrameDuration exists only in the shape with unmapped channels. For 8 data bytes it
            // is 1000 * (47 + 64) = 111000 ns.
            if (group.Has("FrameDuration"))
                group.Set("FrameDuration", FrameDuration(event));
        }
        break;
    case Kind::kCanError:
        group.Set("ErrorType", event.error_type);
        // Only the full error-frame layout has the data-frame fields.
        if (group.Has("ID")) {
            group.Set("ID", event.id);
            group.Set("IDE", event.extended ? 1 : 0);
            group.Set("DLC", event.dlc);
            group.Set("Dir", event.tx ? 1 : 0);
            group.Set("EDL", event.edl ? 1 : 0);
            group.Set("BRS", event.brs ? 1 : 0);
            group.Set("ESI", event.esi ? 1 : 0);
            group.Set("DataLength", event.data.size());
            group.SetBytes("DataBytes", event.data);
        }
        break;
    case Kind::kLinFrame:
        group.Set("ID", event.id);
        group.Set("Dir", event.tx ? 1 : 0);
        group.Set("ReceivedDataByteCount", event.data.size());
        group.Set("DataLength", event.data.size());
        group.SetBytes("DataBytes", event.data);
        break;
    case Kind::kLinReceiveError: group.Set("ID", event.id); break;
    }
    // The main record goes after any VLSD record written above, so the VLSD data precede the
    // record that points at them.
    group.block->AppendSample(data_.at(data_group), data_group->RecordIdSize(), record);
}

void Writer::Write(std::streambuf& out, Storage storage, size_t piece) {
    // Transposed rows are as long as the data group's longest record.
    std::map<Dg4Block*, uint32_t> rows;
    for (const auto& [key, group] : groups_) {
        auto* data_group = dynamic_cast<Dg4Block*>(group.block->DataGroup());
        uint32_t& row = rows[data_group];
        // A row is the record id bytes plus the longest record in the data group.
        row = std::max<uint32_t>(row, data_group->RecordIdSize() + group.block->NofDataBytes());
    }
    for (auto& [data_group, data] : data_) {
        // Each buffer is moved into the blocks and the entry is left empty; the groups' blocks are
        // in place before the file is written.
        StoreData(*data_group, std::move(data), storage, piece, rows[data_group]);
        data = Bytes();
    }
    // A failed write throws std::runtime_error.
    if (!file_->Write(out))
        throw std::runtime_error("the library could not write the file");
    // Signal data go behind the file; each channel's link to them is
    // rewritten in place.
    for (const auto& [key, group] : groups_) {
        const auto data_bytes = group.fields.find("DataBytes");
        auto* channel =
            data_bytes != group.fields.end() ? dynamic_cast<mdf::detail::Cn4Block*>(data_bytes->second) : nullptr;
        // Only variable-length data-bytes channels whose VLSD record id is 0 write their signal
        // data here. Fixed-slot channels are skipped by their type, and channels linked by the
        // constructor by their id.
        if (channel != nullptr && channel->Type() == ChannelType::VariableLength && channel->VlsdRecordId() == 0)
            channel->StoreSignalData(out, false);
    }
}

// Uses the encoder's default LZSS parameters (8 window bits, 4 lookahead bits) and a CRC footer,
// with this tool's serial.
Bytes Compressed(const Bytes& file) {
    generic_file_test::compressed_options options;
    options.serial = kSerial;
    return generic_file_test::make_compressed(file, options);
}

// The encoder turns an iteration count of 0 into a single round of key derivation.
Bytes Encrypted(const Bytes& file, const std::string& password, uint32_t iterations) {
    generic_file_test::encrypted_options options;
    options.serial = kSerial;
    options.iterations = iterations;
    return generic_file_test::make_encrypted(file, password, options);
}

}  // namespace logger_file

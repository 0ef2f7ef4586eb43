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
    uint16_t bit_offset;
    uint32_t bit_count;
};

constexpr ChannelType kFixed = ChannelType::FixedLength;
constexpr ChannelDataType kUnsigned = ChannelDataType::UnsignedIntegerLe;

// `data_offset` is the byte of the frame where the data bytes start (7 in
// the logger's layout; the bytes between DataLength and them are unused).
std::vector<Field> CanDataFields(uint32_t data_bytes, uint32_t data_offset = 7) {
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
        {"DataBytes", ChannelType::MaxLength, ChannelDataType::ByteArray, data_offset, 0, data_bytes * 8},
    };
}
const std::vector<Field> kCanRemoteFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8}, {"ID", kFixed, kUnsigned, 1, 0, 29},
    {"IDE", kFixed, kUnsigned, 4, 7, 1},        {"DLC", kFixed, kUnsigned, 5, 0, 4},
    {"Dir", kFixed, kUnsigned, 5, 4, 1},        {"DataLength", kFixed, kUnsigned, 6, 0, 8},
};
const std::vector<Field> kCanErrorFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
    {"ErrorType", kFixed, kUnsigned, 1, 0, 8},
};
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

constexpr uint32_t kTimestampBytes = 8;

uint32_t FrameBytes(const std::vector<Field>& fields) {
    uint32_t size = 0;
    for (const Field& field : fields)
        size = std::max(size, field.byte_offset + (field.bit_offset + field.bit_count + 7) / 8);
    return size;
}

// A channel group of the logger's layout in `data_group`, laid out for
// writing.
Group MakeGroup(Dg4Block& data_group, const std::string& prefix, const std::vector<Field>& fields, mdf::BusType bus) {
    Group group;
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
    frame->BitCount(frame_bytes * 8);
    for (const Field& field : fields) {
        mdf::IChannel* channel = frame->CreateChannelComposition(prefix + "." + field.signal);
        channel->Type(field.type);
        channel->DataType(field.data_type);
        channel->BitCount(field.bit_count);
        channel->BitOffset(field.bit_offset);
        // Offsets count from the start of the record.
        channel->ByteOffset(kTimestampBytes + field.byte_offset);
        group.fields[field.signal] = channel;
    }
    cg.PrepareForWriting();
    if (timestamp->ByteOffset() != 0 || frame->ByteOffset() != kTimestampBytes ||
        cg.NofDataBytes() != kTimestampBytes + frame_bytes)
        throw std::logic_error("unexpected record layout of " + prefix);
    return group;
}

// The data as one DT block, or as DZ blocks of at most `piece` bytes listed
// by a DL block behind an HL block. Transposed blocks have rows of `row`
// bytes.
void StoreData(Dg4Block& data_group, Bytes data, Storage storage, size_t piece, uint32_t row) {
    if (storage == Storage::kPlain) {
        auto dt = std::make_unique<mdf::detail::Dt4Block>();
        dt->AssignData(data);
        data_group.Blocks().push_back(std::move(dt));
        return;
    }
    const bool transpose = storage == Storage::kZippedTransposed;
    auto dl = std::make_unique<mdf::detail::Dl4Block>();
    for (size_t from = 0; from < data.size(); from += piece) {
        const size_t size = std::min(piece, data.size() - from);
        dl->SetBlockOffset(dl->Blocks().size(), from);
        auto dz = std::make_unique<mdf::detail::Dz4Block>();
        dz->OrigBlockType("DT");
        if (transpose) {
            dz->ZipType(mdf::detail::Dz4Block::kTransposeDeflate);
            dz->ZipParameter(row);
        }
        dz->AssignData(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                             data.begin() + static_cast<std::ptrdiff_t>(from + size)));
        dl->Blocks().push_back(std::move(dz));
    }
    auto hl = std::make_unique<mdf::detail::Hl4Block>();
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
    for (const auto& [name, value] : {std::pair{"session", kSession}, std::pair{"split", kSplit}}) {
        mdf::MetaProperty entry;
        entry.name = name;
        entry.DataType(mdf::MetaPropertyType::Integer);
        entry.SetValue(std::to_string(value));
        log.AddTag(entry);
    }
    metadata->SetCommonProperties({device, log});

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
    mdf::IChannel* channel = fields.at(signal);
    const uint32_t bits = channel->BitCount();
    if (channel->BitOffset() == 0 && (bits == 8 || bits == 16 || bits == 32 || bits == 64)) {
        channel->SetUnsignedValueLe(value, true, 0);
        return;
    }
    Bytes& record = block->SampleBuffer();
    for (uint32_t bit = 0; bit < bits; ++bit) {
        const uint64_t position = uint64_t{channel->ByteOffset()} * 8 + channel->BitOffset() + bit;
        const auto mask = static_cast<uint8_t>(1u << (position % 8));
        if ((value >> bit) & 1u)
            record.at(position / 8) |= mask;
        else
            record.at(position / 8) &= static_cast<uint8_t>(~mask);
    }
}

void Group::SetBytes(const std::string& signal, const Bytes& bytes) const {
    fields.at(signal)->WriteByteArrayValue(bytes, true);
}

Writer::Writer(int minor_version, uint32_t can_data_bytes, Layout layout)
    : file_(std::make_unique<mdf::detail::Mdf4File>()), layout_(layout) {
    file_->SetMinorVersion(minor_version);
    file_->SetProgramId(kToolCode);
    SetHeader(*file_);

    auto new_data_group = [this] {
        auto* data_group = dynamic_cast<Dg4Block*>(file_->CreateDataGroup());
        if (data_group == nullptr)
            throw std::runtime_error("no data group");
        data_[data_group];
        return data_group;
    };
    if (layout == Layout::kLogger) {
        Dg4Block* can = new_data_group();
        Dg4Block* lin = new_data_group();
        groups_ = {
            {{Kind::kCanData, 0}, MakeGroup(*can, "CAN_DataFrame", CanDataFields(can_data_bytes), mdf::BusType::Can)},
            {{Kind::kCanRemote, 0}, MakeGroup(*can, "CAN_RemoteFrame", kCanRemoteFields, mdf::BusType::Can)},
            {{Kind::kCanError, 0}, MakeGroup(*can, "CAN_ErrorFrame", kCanErrorFields, mdf::BusType::Can)},
            {{Kind::kLinFrame, 0}, MakeGroup(*lin, "LIN_Frame", kLinFrameFields, mdf::BusType::Lin)},
            {{Kind::kLinReceiveError, 0},
             MakeGroup(*lin, "LIN_ReceiveError", kLinReceiveErrorFields, mdf::BusType::Lin)},
        };
        return;
    }
    for (uint8_t channel : {uint8_t{1}, uint8_t{2}})
        groups_.emplace(
            std::pair{Kind::kCanData, channel},
            MakeGroup(*new_data_group(), "CAN_DataFrame", CanDataFields(can_data_bytes, 12), mdf::BusType::Can));
    groups_.emplace(std::pair{Kind::kCanRemote, uint8_t{0}},
                    MakeGroup(*new_data_group(), "CAN_RemoteFrame", kCanRemoteFields, mdf::BusType::Can));
    groups_.emplace(std::pair{Kind::kCanError, uint8_t{0}},
                    MakeGroup(*new_data_group(), "CAN_ErrorFrame", kCanErrorFields, mdf::BusType::Can));
    groups_.emplace(std::pair{Kind::kLinFrame, uint8_t{0}},
                    MakeGroup(*new_data_group(), "LIN_Frame", kLinFrameFields, mdf::BusType::Lin));
    groups_.emplace(std::pair{Kind::kLinReceiveError, uint8_t{0}},
                    MakeGroup(*new_data_group(), "LIN_ReceiveError", kLinReceiveErrorFields, mdf::BusType::Lin));
}

Writer::~Writer() = default;

// Composes the event's record in its group and appends it to its data group's
// data.
void Writer::Append(const Event& event) {
    const bool per_bus = layout_ == Layout::kGroupPerDataGroup && event.kind == Kind::kCanData;
    const Group& group = groups_.at({event.kind, per_bus ? event.channel : uint8_t{0}});
    auto* data_group = dynamic_cast<Dg4Block*>(group.block->DataGroup());
    Bytes& record = group.block->SampleBuffer();
    std::fill(record.begin(), record.end(), 0);
    group.timestamp->SetFloatValueLe(static_cast<double>(event.time_us) / 1e6, true, 0);
    group.Set("BusChannel", event.channel);
    switch (event.kind) {
    case Kind::kCanData:
    case Kind::kCanRemote:
        group.Set("ID", event.id);
        group.Set("IDE", event.extended ? 1 : 0);
        group.Set("DLC", event.dlc);
        group.Set("Dir", event.tx ? 1 : 0);
        group.Set("DataLength", event.data.size());
        if (event.kind == Kind::kCanData) {
            group.Set("EDL", event.edl ? 1 : 0);
            group.Set("BRS", event.brs ? 1 : 0);
            group.Set("ESI", event.esi ? 1 : 0);
            group.SetBytes("DataBytes", event.data);
        }
        break;
    case Kind::kCanError: group.Set("ErrorType", event.error_type); break;
    case Kind::kLinFrame:
        group.Set("ID", event.id);
        group.Set("Dir", event.tx ? 1 : 0);
        group.Set("ReceivedDataByteCount", event.data.size());
        group.Set("DataLength", event.data.size());
        group.SetBytes("DataBytes", event.data);
        break;
    case Kind::kLinReceiveError: group.Set("ID", event.id); break;
    }
    group.block->AppendSample(data_.at(data_group), data_group->RecordIdSize(), record);
}

void Writer::Write(std::streambuf& out, Storage storage, size_t piece) {
    // Transposed rows are as long as the data group's longest record.
    std::map<Dg4Block*, uint32_t> rows;
    for (const auto& [key, group] : groups_) {
        auto* data_group = dynamic_cast<Dg4Block*>(group.block->DataGroup());
        uint32_t& row = rows[data_group];
        row = std::max<uint32_t>(row, data_group->RecordIdSize() + group.block->NofDataBytes());
    }
    for (auto& [data_group, data] : data_) {
        StoreData(*data_group, std::move(data), storage, piece, rows[data_group]);
        data = Bytes();
    }
    if (!file_->Write(out))
        throw std::runtime_error("the library could not write the file");
}

Bytes Compressed(const Bytes& file) {
    generic_file_test::compressed_options options;
    options.serial = kSerial;
    return generic_file_test::make_compressed(file, options);
}

Bytes Encrypted(const Bytes& file, const std::string& password, uint32_t iterations) {
    generic_file_test::encrypted_options options;
    options.serial = kSerial;
    options.iterations = iterations;
    return generic_file_test::make_encrypted(file, password, options);
}

}  // namespace logger_file

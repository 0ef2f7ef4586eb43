// Writes the example input files of the converter with the MDF library's own
// writer: a three-second bus log laid out as the data logger lays out its
// files, on two CAN and two LIN channels, with deterministic content.
//
//   make_example OUTPUT_FOLDER [MILLISECONDS]
//
// writes into the folder (MILLISECONDS, 3000 by default, shortens the log):
//   example_plain.mf4       MDF 4.11, one plain data block per data group
//   example_zipped.mf4      MDF 4.20, each data group's data in zipped blocks
//                           behind a header list
//   example_compressed.mfc  example_plain.mf4 in a compressed container
//   example_encrypted.mfe   example_zipped.mf4 in an encrypted container
//                           (password in passwords.json)
//   passwords.json          the password file for the encrypted example
//   expected_frames.json    every frame the converter writes to the ASC logs
//
// The files are byte-identical on every run, so the committed examples can be
// checked against a fresh run.
//
// Layout (the logger's): the CAN data group holds the channel groups
// CAN_DataFrame, CAN_RemoteFrame and CAN_ErrorFrame, the LIN data group
// LIN_Frame and LIN_ReceiveError, told apart by a one-byte record id. Each
// record is a "Timestamp" master (seconds since the measurement start,
// 64-bit float) followed by one byte-array channel named after the group
// whose composition channels ("CAN_DataFrame.ID" ...) are the frame's fields,
// some of them bit fields. "DataBytes" is a maximum-length field whose used
// part the group's "DataLength" channel gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

namespace {

using Bytes = std::vector<uint8_t>;
using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;

// ---- Content ----------------------------------------------------------------

// Tool code of the logger, in the identification block and the file history.
const char* const kToolCode = "CV";
// Device serial number: in the header's properties and in the containers.
constexpr uint32_t kSerial = 0x1A2B3C4D;
const char* const kSerialText = "1A2B3C4D";
const char* const kPassword = "example password";
constexpr int kSession = 7;
constexpr int kSplit = 3;
// 2024-03-01 10:20:30.250 UTC: whole milliseconds, so that start + offset
// prints its microseconds exactly in the logs.
constexpr uint64_t kStartNs = 1709288430250000000ULL;
// Length of the log; the command line may shorten it (small fuzzing seeds).
uint64_t duration_us = 3000000;

enum class Kind { kCanData, kCanRemote, kCanError, kLinFrame, kLinReceiveError };

struct Event {
    Kind kind = Kind::kCanData;
    uint64_t time_us = 0;  // since the measurement start
    uint8_t channel = 0;
    uint32_t id = 0;  // without the extended-identifier bit
    bool extended = false;
    bool tx = false;
    bool edl = false;
    bool brs = false;
    bool esi = false;
    uint8_t dlc = 0;  // CAN: data length code; LIN: unused
    uint8_t error_type = 0;
    Bytes data;  // CAN: the payload of the DLC's length; LIN: the received bytes
};

size_t DlcLength(uint8_t dlc) {
    static const uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return kLengths[dlc & 0x0F];
}

Bytes Payload(size_t length, uint32_t seed, uint32_t counter) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i == 0 ? counter : seed * 31 + counter * 7 + i * 13);
    return data;
}

// Adds `count` events of one stream: first at `first_us`, then every
// `period_us`, each made by `make` from its index.
template <typename Make>
void AddStream(std::vector<Event>& events, uint64_t first_us, uint64_t period_us, Make make) {
    uint32_t index = 0;
    for (uint64_t t = first_us; t < duration_us; t += period_us, ++index) {
        Event event = make(index);
        event.time_us = t;
        events.push_back(event);
    }
}

Event CanFrame(uint8_t channel, uint32_t id, bool extended, uint8_t dlc, uint32_t counter) {
    Event event;
    event.channel = channel;
    event.id = id;
    event.extended = extended;
    event.dlc = dlc;
    event.data = Payload(DlcLength(dlc), id, counter);
    return event;
}

// Every bus event of the example in time order. The streams start at odd
// microseconds, so no two events share a time and the order of the logs is
// the order of this list.
std::vector<Event> MakeEvents() {
    std::vector<Event> events;
    // Classic CAN: a standard identifier every 20 ms, an extended one every
    // 50 ms, and a transmitted frame whose DLC runs through 1 to 8.
    AddStream(events, 1000, 20000, [](uint32_t i) { return CanFrame(1, 0x123, false, 8, i); });
    AddStream(events, 3017, 50000, [](uint32_t i) { return CanFrame(2, 0x18FEF100, true, 8, i); });
    AddStream(events, 7003, 40000, [](uint32_t i) {
        Event event = CanFrame(1, 0x1A0, false, static_cast<uint8_t>(1 + i % 8), i);
        event.tx = true;
        return event;
    });
    // CAN FD: DLC 5 to 15, bit rate switch on every other frame, the error
    // state indicator on every fifth; and one long frame every 250 ms.
    AddStream(events, 11009, 100000, [](uint32_t i) {
        Event event = CanFrame(2, 0x0CF00400, true, static_cast<uint8_t>(5 + i % 11), i);
        event.edl = true;
        event.brs = i % 2 == 0;
        event.esi = i % 5 == 4;
        return event;
    });
    AddStream(events, 13011, 250000, [](uint32_t i) {
        Event event = CanFrame(1, 0x7E0, false, 15, i);
        event.edl = true;
        event.brs = true;
        event.tx = i % 3 == 1;
        return event;
    });
    // Remote frames, standard and extended.
    AddStream(events, 17021, 500000, [](uint32_t) {
        Event event = CanFrame(1, 0x321, false, 0, 0);
        event.kind = Kind::kCanRemote;
        return event;
    });
    AddStream(events, 19031, 750000, [](uint32_t) {
        Event event = CanFrame(2, 0x00ABCDEF, true, 0, 0);
        event.kind = Kind::kCanRemote;
        event.tx = true;
        return event;
    });
    // Error frames: in the file, never in the logs.
    AddStream(events, 1234567, 1000000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kCanError;
        event.channel = static_cast<uint8_t>(1 + i % 2);
        event.error_type = static_cast<uint8_t>(1 + 2 * i);
        return event;
    });
    // LIN: a two-byte frame every 50 ms and a transmitted eight-byte frame
    // every 100 ms on channel 1, a four-byte frame every 100 ms on channel 2.
    AddStream(events, 2003, 50000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 1;
        event.id = 0x10;
        event.data = Payload(2, 0x10, i);
        return event;
    });
    AddStream(events, 5009, 100000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 1;
        event.id = 0x21;
        event.tx = true;
        event.data = Payload(8, 0x21, i);
        return event;
    });
    AddStream(events, 9013, 100000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 2;
        event.id = 0x3C;
        event.data = Payload(4, 0x3C, i);
        return event;
    });
    // LIN receive errors: in the file, never in the logs.
    AddStream(events, 1500001, 1000000, [](uint32_t) {
        Event event;
        event.kind = Kind::kLinReceiveError;
        event.channel = 2;
        event.id = 0x15;
        return event;
    });

    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.time_us < b.time_us; });
    std::set<uint64_t> times;
    for (const Event& event : events) {
        if (!times.insert(event.time_us).second)
            throw std::logic_error("two events share a time");
    }
    return events;
}

// ---- Channel groups ---------------------------------------------------------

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

const std::vector<Field> kCanDataFields = {
    {"BusChannel", kFixed, kUnsigned, 0, 0, 8},
    {"ID", kFixed, kUnsigned, 1, 0, 29},
    {"IDE", kFixed, kUnsigned, 4, 7, 1},
    {"DLC", kFixed, kUnsigned, 5, 0, 4},
    {"Dir", kFixed, kUnsigned, 5, 4, 1},
    {"EDL", kFixed, kUnsigned, 5, 5, 1},
    {"BRS", kFixed, kUnsigned, 5, 6, 1},
    {"ESI", kFixed, kUnsigned, 5, 7, 1},
    {"DataLength", kFixed, kUnsigned, 6, 0, 8},
    {"DataBytes", ChannelType::MaxLength, ChannelDataType::ByteArray, 7, 0, 64 * 8},
};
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

// A channel group being filled: its block and its channels by signal name.
struct Group {
    Cg4Block* block = nullptr;
    mdf::IChannel* timestamp = nullptr;
    std::map<std::string, mdf::IChannel*> fields;

    // Stores `value` into the field of the record being composed. Fields of
    // whole bytes go through the channel's value writer; bit fields are set
    // bit by bit (the writers handle whole bytes only).
    void Set(const std::string& signal, uint64_t value) const {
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
    void SetBytes(const std::string& signal, const Bytes& bytes) const {
        fields.at(signal)->WriteByteArrayValue(bytes, true);
    }
};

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

// Composes the event's record in its group and appends it to the data.
void AppendEvent(const Event& event, const Group& group, uint8_t id_size, Bytes& data) {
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
    group.block->AppendSample(data, id_size, record);
}

// ---- Files ------------------------------------------------------------------

enum class Storage { kPlain, kZipped };

// The data as one DT block, or as DZ blocks of at most `piece` bytes listed
// by a DL block behind an HL block.
void StoreData(Dg4Block& data_group, const Bytes& data, Storage storage) {
    if (storage == Storage::kPlain) {
        auto dt = std::make_unique<mdf::detail::Dt4Block>();
        dt->AssignData(data);
        data_group.Blocks().push_back(std::move(dt));
        return;
    }
    constexpr size_t piece = 4096;
    auto dl = std::make_unique<mdf::detail::Dl4Block>();
    for (size_t from = 0; from < data.size(); from += piece) {
        const size_t size = std::min(piece, data.size() - from);
        dl->SetBlockOffset(dl->Blocks().size(), from);
        auto dz = std::make_unique<mdf::detail::Dz4Block>();
        dz->OrigBlockType("DT");
        dz->AssignData(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                             data.begin() + static_cast<std::ptrdiff_t>(from + size)));
        dl->Blocks().push_back(std::move(dz));
    }
    auto hl = std::make_unique<mdf::detail::Hl4Block>();
    hl->ZipType(0);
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

// The example as an MDF file, all of it in memory.
Bytes WriteMdf(const std::vector<Event>& events, int minor_version, Storage storage) {
    mdf::detail::Mdf4File file;
    file.SetMinorVersion(minor_version);
    file.SetProgramId(kToolCode);
    SetHeader(file);

    auto* can = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
    auto* lin = dynamic_cast<Dg4Block*>(file.CreateDataGroup());
    if (can == nullptr || lin == nullptr)
        throw std::runtime_error("no data group");
    const std::map<Kind, Group> groups = {
        {Kind::kCanData, MakeGroup(*can, "CAN_DataFrame", kCanDataFields, mdf::BusType::Can)},
        {Kind::kCanRemote, MakeGroup(*can, "CAN_RemoteFrame", kCanRemoteFields, mdf::BusType::Can)},
        {Kind::kCanError, MakeGroup(*can, "CAN_ErrorFrame", kCanErrorFields, mdf::BusType::Can)},
        {Kind::kLinFrame, MakeGroup(*lin, "LIN_Frame", kLinFrameFields, mdf::BusType::Lin)},
        {Kind::kLinReceiveError, MakeGroup(*lin, "LIN_ReceiveError", kLinReceiveErrorFields, mdf::BusType::Lin)},
    };

    Bytes can_data;
    Bytes lin_data;
    for (const Event& event : events) {
        const Group& group = groups.at(event.kind);
        const bool on_can = group.block->DataGroup() == can;
        AppendEvent(event, group, (on_can ? can : lin)->RecordIdSize(), on_can ? can_data : lin_data);
    }
    StoreData(*can, can_data, storage);
    StoreData(*lin, lin_data, storage);

    std::stringbuf buffer(std::ios::in | std::ios::out | std::ios::binary);
    if (!file.Write(buffer))
        throw std::runtime_error("the library could not write the file");
    const std::string image = buffer.str();
    return Bytes(image.begin(), image.end());
}

// ---- Expected frames --------------------------------------------------------

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The frames the converter writes, one JSON object per line, in log order.
std::string ExpectedFrames(const std::vector<Event>& events) {
    std::string json = "{\n  \"start_ns\": " + std::to_string(kStartNs) + ",\n  \"serial\": \"" + kSerialText +
                       "\",\n  \"session\": " + std::to_string(kSession) + ",\n  \"split\": " + std::to_string(kSplit) +
                       ",\n  \"frames\": [\n";
    bool first = true;
    for (const Event& event : events) {
        const bool can = event.kind == Kind::kCanData || event.kind == Kind::kCanRemote;
        if (!can && event.kind != Kind::kLinFrame)
            continue;
        char line[512];
        if (can) {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"CAN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"extended\": %s, "
                          "\"remote\": %s, \"fd\": %s, \"brs\": %s, \"esi\": %s, \"tx\": %s, \"dlc\": %u, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(event.time_us), event.channel, event.id,
                          event.extended ? "true" : "false", event.kind == Kind::kCanRemote ? "true" : "false",
                          event.edl ? "true" : "false", event.brs ? "true" : "false", event.esi ? "true" : "false",
                          event.tx ? "true" : "false", event.dlc, Hex(event.data).c_str());
        } else {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"LIN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"tx\": %s, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(event.time_us), event.channel, event.id,
                          event.tx ? "true" : "false", Hex(event.data).c_str());
        }
        json += first ? "" : ",\n";
        json += line;
        first = false;
    }
    return json + "\n  ]\n}\n";
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: make_example OUTPUT_FOLDER [MILLISECONDS]\n");
        return 2;
    }
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || ms == 0 || ms > 3600000) {
            std::fprintf(stderr, "make_example: MILLISECONDS must be 1 to 3600000\n");
            return 2;
        }
        duration_us = ms * 1000;
    }
    const std::string folder = std::string(argv[1]) + "/";
    try {
        const std::vector<Event> events = MakeEvents();
        const Bytes plain = WriteMdf(events, 11, Storage::kPlain);
        const Bytes zipped = WriteMdf(events, 20, Storage::kZipped);

        generic_file_test::compressed_options compressed;
        compressed.serial = kSerial;
        generic_file_test::encrypted_options encrypted;
        encrypted.serial = kSerial;
        encrypted.iterations = 10000;

        WriteFile(folder + "example_plain.mf4", plain);
        WriteFile(folder + "example_zipped.mf4", zipped);
        WriteFile(folder + "example_compressed.mfc", generic_file_test::make_compressed(plain, compressed));
        WriteFile(folder + "example_encrypted.mfe", generic_file_test::make_encrypted(zipped, kPassword, encrypted));
        WriteText(folder + "passwords.json", std::string("{\n  \"") + kSerialText + "\": \"" + kPassword + "\"\n}\n");
        WriteText(folder + "expected_frames.json", ExpectedFrames(events));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_example: %s\n", error.what());
        return 1;
    }
    return 0;
}

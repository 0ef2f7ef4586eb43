#pragma once
// Logger-style MDF 4 files laid out byte by byte, independent of the MDF
// library's writers: identification block, header with its metadata, file
// histories, data groups with their channel groups, channels (and their
// composition channels), source information and data as one "##DT", a
// zipped "##DZ" or a "##DL" list of two "##DT" blocks.
//
// The bus-logging groups follow the logger's layout: a master channel
// "Timestamp" (seconds from the measurement start), then one byte-array
// channel named after the event whose composition channels are the
// event's signals ("CAN_DataFrame.ID" ...), bit fields in the record.
// A group may give its channels invalidation bits, in invalidation bytes
// behind each record's data bytes (add_invalidation_bits).
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mdf/block_builder.h"
#include "mdf/data_image.h"

namespace logger_image {

using mdf::test::BlockBuilder;

// Data types of the channels used here.
enum : uint8_t { unsigned_le = 0, signed_le = 2, float_le = 4, byte_array = 10 };

// The bytes of one record (without record id), laid out field by field.
struct record {
    std::string bytes;
    explicit record(size_t size) : bytes(size, '\0') {}
    // Stores the low `count` bits of `value` from bit `bit` of byte `byte` on.
    record& bits(size_t byte, unsigned bit, unsigned count, uint64_t value) {
        for (unsigned i = 0; i < count; i++) {
            if ((value >> i) & 1) {
                const size_t at = byte * 8 + bit + i;
                bytes.at(at / 8) = static_cast<char>(bytes.at(at / 8) | (1 << (at % 8)));
            }
        }
        return *this;
    }
    record& f64(size_t byte, double value) {
        uint64_t raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        return bits(byte, 0, 64, raw);
    }
    record& raw(size_t byte, const std::string& data) {
        bytes.replace(byte, data.size(), data);
        return *this;
    }
};

struct channel {
    std::string name;
    uint8_t data_type = unsigned_le;
    uint32_t byte_offset = 0;
    uint8_t bit_offset = 0;
    uint32_t bit_count = 8;
    uint8_t type = 0;  // 2 master
    uint8_t sync = 0;  // 1 time
    std::vector<channel> parts;  // composition channels
    // A maximum-length channel (type 5): the index, among its siblings, of
    // the channel its data link names, whose value gives its used bytes.
    int length_of = -1;
    uint32_t flags = 0;  // 0x02: the channel has an invalidation bit
    uint32_t invalid_bit = 0;  // its bit in the invalidation bytes
    // A variable-length channel (type 1): its values, each a 4-byte length
    // and the bytes, as signal data stored as `signal_layout` says ...
    std::optional<std::string> signal_data = std::nullopt;
    int signal_layout = 0;  // storage: 0 "##SD", 1 "##DZ", 2 "##DL" of SD and DZ, 3 "##HL" over that
    // ... or as the records of the group of this index in the data group.
    int values_in_group = -1;
    // A linear conversion: value = offset + factor x raw.
    std::optional<std::pair<double, double>> linear = std::nullopt;
};

struct group {
    std::string name;  // acquisition name; empty for none
    uint64_t record_id = 0;
    std::optional<uint64_t> cycle_count;  // declared samples; else the group's records in the data
    uint16_t flags = 0x0006;  // bus event, plain bus event; 0x0001 a variable-length group
    uint32_t data_bytes = 0;
    uint32_t invalid_bytes = 0;  // behind the data bytes of each record
    uint8_t bus_type = 0;  // source information of type bus with this bus type; 0 for none
    std::string source_xml;  // the source information's comment
    std::vector<channel> channels;
};

// How a data group stores its data: one "##DT", one "##DZ", a "##DL" of two
// "##DT", no data block, a "##DZ" whose compressed bytes do not inflate, or
// an "##HL" over a "##DL" of "##DZ" blocks of 1 MiB each.
enum class storage { plain, zipped, listed, none, broken_zip, zipped_list };

struct data_group {
    uint8_t record_id_size = 0;  // 0 or 1
    std::vector<group> groups;
    std::vector<std::pair<size_t, std::string>> records;  // (group index, record bytes) in data order
    storage layout = storage::plain;
    std::optional<std::string> data;  // stored data bytes in place of the records
};

struct file {
    std::string file_id = "MDF     ";
    std::string version_text = "4.20";
    uint16_t version = 420;
    std::string program = "CV";
    uint64_t start_ns = 1700000000000000000ull;
    std::string header_xml;
    std::vector<std::string> histories;
    std::vector<data_group> data_groups;
};

inline std::string header_xml(const std::string& serial, const std::string& session, const std::string& split) {
    return "<HDcomment><TX>bus logger</TX><common_properties>"
           "<tree name=\"Device Information\"><e name=\"serial number\">" +
           serial +
           "</e></tree>"
           "<tree name=\"Measurement\"><e name=\"session\">" +
           session + "</e><e name=\"split\">" + split + "</e></tree></common_properties></HDcomment>";
}

inline std::string history_xml(const std::string& tool_id = "CV", const std::string& vendor = "") {
    return "<FHcomment><TX>written by the logger</TX><tool_id>" + tool_id + "</tool_id><tool_vendor>" + vendor +
           "</tool_vendor><tool_version>2.1</tool_version></FHcomment>";
}

namespace detail {

class writer {
public:
    int64_t add(const BlockBuilder& block) { return image.Add(block); }
    int64_t text(const std::string& text, const char* id = "##TX") { return add(BlockBuilder().TextBlock(id, text)); }
    void link(int64_t block, size_t index, int64_t to) { image.SetLink(block, index, to); }

    int64_t channel_block(const channel& cn) {
        BlockBuilder block;
        block.Header4("##CN", 24 + 8 * 8 + 72, std::vector<int64_t>(8, 0))
            .U8(cn.type)
            .U8(cn.sync)
            .U8(cn.data_type)
            .U8(cn.bit_offset)
            .U32(cn.byte_offset)
            .U32(cn.bit_count)
            .U32(cn.flags)
            .U32(cn.invalid_bit)
            .U8(0)
            .U8(0)
            .U16(0)
            .Zeros(48);
        const int64_t at = add(block);
        link(at, 2, text(cn.name));
        link(at, 1, channel_chain(cn.parts));
        if (cn.linear) {
            BlockBuilder cc;
            cc.Header4("##CC", 24 + 4 * 8 + 24 + 16, {0, 0, 0, 0})
                .U8(1)  // linear
                .U8(0)
                .U16(0)
                .U16(0)
                .U16(2)
                .F64(0)
                .F64(0)
                .F64(cn.linear->first)
                .F64(cn.linear->second);
            link(at, 4, add(cc));
        }
        if (cn.signal_data)
            link(at, 5, signal_blocks(*cn.signal_data, cn.signal_layout));
        if (cn.values_in_group >= 0)
            vlsd_links.push_back({at, cn.values_in_group});
        return at;
    }
    // Signal data as one "##SD", one "##DZ", a "##DL" of an SD and a DZ
    // block cut inside the data, or an "##HL" over that list.
    int64_t signal_blocks(const std::string& data, int layout) {
        if (layout == 0)
            return add(mdf::test::DataImage("##SD", data));
        const auto zipped = [this](const std::string& part) {
            mdf::test::DzFields dz;
            dz.orig_type = "SD";
            dz.orig_length = part.size();
            dz.compressed = mdf::test::Deflated(part);
            return add(mdf::test::DzImage(dz));
        };
        if (layout == 1)
            return zipped(data);
        const size_t half = data.size() / 2 + 3;
        const int64_t first = add(mdf::test::DataImage("##SD", data.substr(0, half)));
        const int64_t second = zipped(data.substr(half));
        BlockBuilder list;
        list.Header4("##DL", 24 + 3 * 8 + 8 + 16, {0, first, second}).U8(0).Zeros(3).U32(2).U64(0).U64(half);
        const int64_t dl = add(list);
        if (layout == 2)
            return dl;
        BlockBuilder hl;
        hl.Header4("##HL", 40, {dl}).U16(0).U8(0).Zeros(5);
        return add(hl);
    }
    int64_t channel_chain(const std::vector<channel>& channels) {
        int64_t first = 0, previous = 0;
        std::vector<int64_t> blocks;
        for (const channel& cn : channels) {
            const int64_t at = channel_block(cn);
            if (previous)
                link(previous, 0, at);
            else
                first = at;
            previous = at;
            blocks.push_back(at);
        }
        for (size_t i = 0; i < channels.size(); i++)
            if (channels[i].length_of >= 0)
                link(blocks[i], 5, blocks.at(static_cast<size_t>(channels[i].length_of)));
        return first;
    }
    int64_t group_block(const group& cg, uint64_t records) {
        BlockBuilder block;
        block.Header4("##CG", 24 + 6 * 8 + 32, std::vector<int64_t>(6, 0))
            .U64(cg.record_id)
            .U64(cg.cycle_count.value_or(records))
            .U16(cg.flags)
            .U16(u'.')
            .Zeros(4)
            .U32(cg.data_bytes)
            .U32(cg.invalid_bytes);
        const int64_t at = add(block);
        if (!cg.name.empty())
            link(at, 2, text(cg.name));
        if (cg.bus_type != 0) {
            BlockBuilder si;
            si.Header4("##SI", 24 + 3 * 8 + 8, {0, 0, 0}).U8(2).U8(cg.bus_type).U8(0).Zeros(5);
            const int64_t si_at = add(si);
            link(si_at, 0, text(cg.bus_type == 2 ? "CAN" : "LIN"));
            if (!cg.source_xml.empty())
                link(si_at, 2, text(cg.source_xml, "##MD"));
            link(at, 3, si_at);
        }
        link(at, 1, channel_chain(cg.channels));
        return at;
    }
    int64_t data_blocks(const data_group& dg) {
        std::string data;
        if (dg.data) {
            data = *dg.data;
        } else {
            for (const auto& [index, bytes] : dg.records) {
                if (dg.record_id_size == 1)
                    data.push_back(static_cast<char>(dg.groups.at(index).record_id));
                data += bytes;
            }
        }
        switch (dg.layout) {
        case storage::plain: return add(mdf::test::DataImage("##DT", data));
        case storage::zipped: return add(mdf::test::DzOf(data));
        case storage::listed: {
            const size_t half = data.size() / 2;
            const int64_t first = add(mdf::test::DataImage("##DT", data.substr(0, half)));
            const int64_t second = add(mdf::test::DataImage("##DT", data.substr(half)));
            BlockBuilder list;
            list.Header4("##DL", 24 + 3 * 8 + 8 + 16, {0, first, second}).U8(0).Zeros(3).U32(2).U64(0).U64(half);
            return add(list);
        }
        case storage::zipped_list: {
            constexpr size_t piece = size_t{1} << 20;
            std::vector<int64_t> links{0};
            std::vector<uint64_t> offsets;
            for (size_t at = 0; at < data.size(); at += piece) {
                links.push_back(add(mdf::test::DzOf(data.substr(at, piece))));
                offsets.push_back(at);
            }
            BlockBuilder list;
            list.Header4("##DL", 24 + 8 * links.size() + 8 + 8 * offsets.size(), links)
                .U8(0)
                .Zeros(3)
                .U32(static_cast<uint32_t>(offsets.size()));
            for (const uint64_t offset : offsets)
                list.U64(offset);
            BlockBuilder hl;
            hl.Header4("##HL", 40, {add(list)}).U16(0).U8(0).Zeros(5);
            return add(hl);
        }
        case storage::none: return 0;
        case storage::broken_zip: {
            mdf::test::DzFields dz;
            dz.orig_length = data.size() + 100;
            dz.compressed = "\x78\x9c not a deflate stream";
            return add(mdf::test::DzImage(dz));
        }
        }
        return 0;
    }
    int64_t data_group_block(const data_group& dg) {
        BlockBuilder block;
        block.Header4("##DG", 64, {0, 0, 0, 0}).U8(dg.record_id_size).Zeros(7);
        const int64_t at = add(block);
        int64_t previous = 0;
        std::vector<int64_t> groups;
        vlsd_links.clear();
        for (size_t i = 0; i < dg.groups.size(); i++) {
            uint64_t records = 0;
            for (const auto& r : dg.records)
                records += r.first == i;
            const int64_t cg = group_block(dg.groups[i], records);
            groups.push_back(cg);
            link(previous ? previous : at, previous ? 0 : 1, cg);
            previous = cg;
        }
        for (const auto& [channel, index] : vlsd_links)
            link(channel, 5, groups.at(static_cast<size_t>(index)));
        link(at, 2, data_blocks(dg));
        return at;
    }

    mdf::test::Image image;
    // Channels whose values are the records of a group of their data group,
    // linked once the group is written: (channel, group index).
    std::vector<std::pair<int64_t, int>> vlsd_links;
};

}  // namespace detail

inline std::string build(const file& f) {
    detail::writer w;
    BlockBuilder hd;
    hd.Header4("##HD", 24 + 6 * 8 + 32, std::vector<int64_t>(6, 0))
        .U64(f.start_ns)
        .U16(0)
        .U16(0)
        .U8(0)
        .U8(0)
        .U8(0)
        .U8(0)
        .Zeros(16);
    const int64_t at = w.add(hd);  // the first block after the identification block: at 64
    if (!f.header_xml.empty())
        w.link(at, 5, w.text(f.header_xml, "##MD"));
    int64_t previous = 0;
    for (const std::string& xml : f.histories) {
        BlockBuilder fh;
        fh.Header4("##FH", 24 + 2 * 8 + 16, {0, 0}).U64(f.start_ns).U16(0).U16(0).U8(0).Zeros(3);
        const int64_t fh_at = w.add(fh);
        w.link(fh_at, 1, w.text(xml, "##MD"));
        w.link(previous ? previous : at, previous ? 0 : 1, fh_at);
        previous = fh_at;
    }
    previous = 0;
    for (const data_group& dg : f.data_groups) {
        const int64_t dg_at = w.data_group_block(dg);
        w.link(previous ? previous : at, 0, dg_at);
        previous = dg_at;
    }
    BlockBuilder id;
    id.Text(f.file_id, 8)
        .Text(f.version_text + "    ", 8)
        .Text(f.program, 8)
        .U16(0)  // little endian
        .U16(0)
        .U16(f.version)
        .U16(0)
        .Zeros(28)
        .U16(0)
        .U16(0);
    return id.Str() + w.image.Str().substr(64);
}

// ---- The logger's bus-logging groups ----

struct can_frame {
    double time = 0;  // seconds from the measurement start
    uint8_t channel = 1;
    uint32_t id = 0;  // 29 bits
    bool ide = false;
    uint8_t dlc = 0;
    std::string data;  // as stored: cut or zero-padded to the DataBytes width
    bool dir = false, edl = false, brs = false, esi = false;
};

inline channel master() { return channel{"Timestamp", float_le, 0, 0, 64, 2, 1, {}}; }
inline channel field(const std::string& name, uint32_t byte, uint8_t bit, uint32_t count,
                     uint8_t data_type = unsigned_le) {
    return channel{name, data_type, byte, bit, count, 0, 0, {}};
}

// CAN data frames: Timestamp, then BusChannel, ID (29 bits) with IDE in the
// top bit of its 32, DLC with Dir, EDL, BRS and ESI in one byte, DataLength
// and `width` data bytes.
inline group can_data_group(uint64_t record_id, size_t width = 64) {
    const std::string p = "CAN_DataFrame";
    group g;
    g.name = "CAN_DataFrame";
    g.record_id = record_id;
    g.data_bytes = static_cast<uint32_t>(15 + width);
    g.bus_type = 2;
    g.channels = {master(), field(p, 8, 0, static_cast<uint32_t>((7 + width) * 8), byte_array)};
    g.channels[1].parts = {field(p + ".BusChannel", 8, 0, 8),
                           field(p + ".ID", 9, 0, 29),
                           field(p + ".IDE", 12, 7, 1),
                           field(p + ".DLC", 13, 0, 4),
                           field(p + ".Dir", 13, 4, 1),
                           field(p + ".EDL", 13, 5, 1),
                           field(p + ".BRS", 13, 6, 1),
                           field(p + ".ESI", 13, 7, 1),
                           field(p + ".DataLength", 14, 0, 8),
                           field(p + ".DataBytes", 15, 0, static_cast<uint32_t>(width * 8), byte_array)};
    return g;
}

inline std::string can_data_record(const can_frame& f, size_t width = 64) {
    std::string data = f.data.substr(0, width);
    return record(15 + width)
        .f64(0, f.time)
        .bits(8, 0, 8, f.channel)
        .bits(9, 0, 29, f.id)
        .bits(12, 7, 1, f.ide)
        .bits(13, 0, 4, f.dlc)
        .bits(13, 4, 1, f.dir)
        .bits(13, 5, 1, f.edl)
        .bits(13, 6, 1, f.brs)
        .bits(13, 7, 1, f.esi)
        .bits(14, 0, 8, data.size())
        .raw(15, data)
        .bytes;
}

// CAN data frames whose data bytes are the values of a variable-length
// channel: its field holds each value's offset (8 bytes at byte 15), the
// values lie in signal data or in the records of a variable-length group.
inline group can_data_group_vlsd(uint64_t record_id) {
    group g = can_data_group(record_id, 8);
    g.channels[1].bit_count = 7 * 8;
    channel& bytes = g.channels[1].parts.back();
    bytes.type = 1;
    bytes.bit_count = 64;
    return g;
}

inline std::string can_data_record_vlsd(const can_frame& f, uint64_t offset) {
    std::string bytes = can_data_record(f, 8);
    for (size_t i = 0; i < 8; i++)
        bytes[15 + i] = static_cast<char>(offset >> (8 * i));
    return bytes;
}

// One value as signal data and variable-length records hold it: a 4-byte
// length and the bytes.
inline std::string vlsd_value(const std::string& value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; i++)
        bytes[i] = static_cast<char>(value.size() >> (8 * i));
    return bytes + value;
}

// A variable-length group that holds the values of another group's channel.
inline group vlsd_group(uint64_t record_id) {
    group g;
    g.record_id = record_id;
    g.flags = 0x0001;
    return g;
}

// CAN remote frames: Timestamp, BusChannel, ID with IDE, DLC with Dir,
// DataLength.
inline group can_remote_group(uint64_t record_id) {
    const std::string p = "CAN_RemoteFrame";
    group g;
    g.name = p;
    g.record_id = record_id;
    g.data_bytes = 15;
    g.bus_type = 2;
    g.channels = {master(), field(p, 8, 0, 7 * 8, byte_array)};
    g.channels[1].parts = {field(p + ".BusChannel", 8, 0, 8), field(p + ".ID", 9, 0, 29),
                           field(p + ".IDE", 12, 7, 1),       field(p + ".DLC", 13, 0, 4),
                           field(p + ".Dir", 13, 4, 1),       field(p + ".DataLength", 14, 0, 8)};
    return g;
}

inline std::string can_remote_record(const can_frame& f) {
    return record(15)
        .f64(0, f.time)
        .bits(8, 0, 8, f.channel)
        .bits(9, 0, 29, f.id)
        .bits(12, 7, 1, f.ide)
        .bits(13, 0, 4, f.dlc)
        .bits(13, 4, 1, f.dir)
        .bits(14, 0, 8, f.dlc)
        .bytes;
}

// CAN error frames: Timestamp, BusChannel, ErrorType.
inline group can_error_group(uint64_t record_id) {
    const std::string p = "CAN_ErrorFrame";
    group g;
    g.name = p;
    g.record_id = record_id;
    g.data_bytes = 10;
    g.bus_type = 2;
    g.channels = {master(), field(p, 8, 0, 16, byte_array)};
    g.channels[1].parts = {field(p + ".BusChannel", 8, 0, 8), field(p + ".ErrorType", 9, 0, 8)};
    return g;
}

inline std::string can_error_record(double time, uint8_t channel, uint8_t error_type) {
    return record(10).f64(0, time).bits(8, 0, 8, channel).bits(9, 0, 8, error_type).bytes;
}

struct lin_frame {
    double time = 0;
    uint8_t channel = 1;
    uint8_t id = 0;  // 6 bits
    bool dir = false;
    uint8_t received = 0;  // ReceivedDataByteCount
    std::string data;  // up to 8 bytes
};

// LIN frames: Timestamp, BusChannel, ID (6 bits), Dir and
// ReceivedDataByteCount in one byte, DataLength, 8 data bytes.
inline group lin_frame_group(uint64_t record_id) {
    const std::string p = "LIN_Frame";
    group g;
    g.name = p;
    g.record_id = record_id;
    g.data_bytes = 20;
    g.bus_type = 3;
    g.channels = {master(), field(p, 8, 0, 12 * 8, byte_array)};
    g.channels[1].parts = {field(p + ".BusChannel", 8, 0, 8),  field(p + ".ID", 9, 0, 6),
                           field(p + ".Dir", 10, 0, 1),        field(p + ".ReceivedDataByteCount", 10, 4, 4),
                           field(p + ".DataLength", 11, 0, 8), field(p + ".DataBytes", 12, 0, 64, byte_array)};
    return g;
}

inline std::string lin_record(const lin_frame& f) {
    return record(20)
        .f64(0, f.time)
        .bits(8, 0, 8, f.channel)
        .bits(9, 0, 6, f.id)
        .bits(10, 0, 1, f.dir)
        .bits(10, 4, 4, f.received)
        .bits(11, 0, 8, f.data.size())
        .raw(12, f.data.substr(0, 8))
        .bytes;
}

// A record of any group above with its time (the little-endian float at
// byte 0, as the logger writes it) set to `time`.
inline void set_record_time(std::string& record, double time) {
    uint64_t raw = 0;
    std::memcpy(&raw, &time, sizeof raw);
    for (int i = 0; i < 8; i++)
        record[static_cast<size_t>(i)] = static_cast<char>(raw >> (8 * i));
}

// Gives every channel of every group of the file (master, structure channel
// and signals alike) an invalidation bit of its own, numbered in channel
// order, and every record the invalidation bytes that hold them behind its
// data bytes. The bits of the channels named in `invalid` are set in the
// records that `marked` picks by their index within their group; every
// other bit is clear. Records given as stored data (data_group::data) are
// left alone.
inline void add_invalidation_bits(file& f, const std::set<std::string>& invalid,
                                  const std::function<bool(size_t)>& marked) {
    for (data_group& dg : f.data_groups) {
        std::vector<std::string> masks;  // per group: the bytes of a marked record
        for (group& g : dg.groups) {
            uint32_t next = 0;
            std::vector<uint32_t> bits;
            const std::function<void(std::vector<channel>&)> number = [&](std::vector<channel>& channels) {
                for (channel& c : channels) {
                    c.flags |= 0x02;
                    c.invalid_bit = next++;
                    if (invalid.count(c.name))
                        bits.push_back(c.invalid_bit);
                    number(c.parts);
                }
            };
            number(g.channels);
            g.invalid_bytes = (next + 7) / 8;
            std::string mask(g.invalid_bytes, '\0');
            for (uint32_t bit : bits)
                mask[bit / 8] = static_cast<char>(mask[bit / 8] | (1 << (bit % 8)));
            masks.push_back(mask);
        }
        std::vector<size_t> index(dg.groups.size(), 0);
        for (auto& [g, bytes] : dg.records) {
            const std::string& mask = masks.at(g);
            bytes += marked(index[g]++) ? mask : std::string(mask.size(), '\0');
        }
    }
}

// A file the converter accepts, without data groups: version 4.20, program
// and tool "CV", serial 0000ABCD, session 5, split 1.
inline file logger_file() {
    file f;
    f.header_xml = header_xml("0000ABCD", "5", "1");
    f.histories = {history_xml()};
    return f;
}

}  // namespace logger_image

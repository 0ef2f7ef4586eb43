// Damaged logger files through the real MDF input glue: data that are not
// all there, or not data, must fail the conversion; none may convert to
// fewer frames or to frames with invented data. Each file is a clean logger
// file (logger_image.h) with one thing changed in its bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "logger_blocks.h"
#include "logger_image.h"
#include "mdf/block_builder.h"
#include "test_support.h"

namespace li = logger_image;
namespace lb = logger_blocks;
using test_support::log_capture;
using test_support::run;
using test_support::temp_folder;

namespace {

li::can_frame can(double time, uint32_t id, uint8_t dlc, const std::string& data) {
    li::can_frame f;
    f.time = time;
    f.id = id;
    f.dlc = dlc;
    f.data = data;
    return f;
}

std::string le(uint64_t value, size_t size) {
    std::string bytes(size, '\0');
    lb::put(bytes, 0, size, value);
    return bytes;
}

// CAN data frames and LIN frames with record ids in one data group, LIN
// frames without record ids in a second one, stored as `layout`: 6 frames.
std::string bus_file(li::storage layout) {
    li::file f = li::logger_file();
    li::data_group mixed;
    mixed.record_id_size = 1;
    mixed.groups = {li::can_data_group(1, 8), li::lin_frame_group(2)};
    mixed.records = {{0, li::can_data_record(can(0.5, 0x100, 2, "\x11\x22"), 8)},
                     {1, li::lin_record({0.6, 1, 0x21, true, 2, "\x01\x02"})},
                     {0, li::can_data_record(can(0.7, 0x101, 1, "\x33"), 8)},
                     {0, li::can_data_record(can(0.8, 0x102, 0, ""), 8)}};
    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.records = {{0, li::lin_record({0.3, 1, 0x22, false, 1, "\x05"})},
                   {0, li::lin_record({0.9, 2, 0x23, false, 1, "\x06"})}};
    lin.layout = layout;
    f.data_groups = {mixed, lin};
    return li::build(f);
}

// Appends `block` at the next multiple of 8; answers its position.
int64_t append(std::string& bytes, const std::string& block) {
    bytes.append((8 - bytes.size() % 8) % 8, '\0');
    const auto at = static_cast<int64_t>(bytes.size());
    bytes += block;
    return at;
}

std::vector<lb::block> all_of(const std::string& bytes, const std::string& id) {
    std::vector<lb::block> found;
    for (const lb::block& b : lb::blocks_of(bytes))
        if (b.id == id)
            found.push_back(b);
    return found;
}

void set_link(std::string& bytes, const lb::block& b, uint64_t index, int64_t to) {
    lb::put(bytes, b.link(index), 8, static_cast<uint64_t>(to));
}

TEST(mdf_input_damaged, data_that_are_not_all_there_or_not_data_fail) {
    struct damage {
        const char* what;
        li::storage layout;
        std::function<void(std::string&)> apply;
    };
    const damage cases[] = {
        {"a data link to the header", li::storage::plain,
         [](std::string& b) { set_link(b, all_of(b, "##DG")[1], 2, 64); }},
        {"a data link to the data group itself", li::storage::plain,
         [](std::string& b) {
             const lb::block dg = all_of(b, "##DG")[1];
             set_link(b, dg, 2, dg.at);
         }},
        {"a data link into the middle of a block", li::storage::plain,
         [](std::string& b) { set_link(b, all_of(b, "##DG")[1], 2, all_of(b, "##CG")[2].at + 8); }},
        {"a DL without entries", li::storage::listed,
         [](std::string& b) { lb::put(b, lb::first_block(b, "##DL").data() + 4, 4, 0); }},
        {"a DZ whose original length is 0", li::storage::zipped,
         [](std::string& b) { lb::put(b, lb::first_block(b, "##DZ").data() + 8, 8, 0); }},
        {"an HL whose list link is cut", li::storage::listed,
         [](std::string& b) {
             mdf::test::BlockBuilder hl;
             hl.Header4("##HL", 40, {0}).U16(0).U8(0).Zeros(5);
             set_link(b, all_of(b, "##DG")[1], 2, append(b, hl.Str()));
         }},
        {"a cut channel-group chain", li::storage::plain,
         [](std::string& b) { set_link(b, all_of(b, "##CG")[0], 0, 0); }},
        {"a data group whose group chain is cut at its start", li::storage::plain,
         [](std::string& b) { set_link(b, all_of(b, "##DG")[1], 1, 0); }},
        {"a group whose channel chain is cut at its start", li::storage::plain,
         [](std::string& b) { set_link(b, all_of(b, "##CG")[2], 1, 0); }},
        {"a channel chain cut behind the master", li::storage::plain,
         [](std::string& b) { set_link(b, lb::channel_named(b, "Timestamp"), 0, 0); }},
        {"a cut composition chain", li::storage::plain,
         [](std::string& b) { set_link(b, lb::channel_named(b, "CAN_DataFrame"), 1, 0); }},
        {"a listed block that runs over the next one and the list", li::storage::listed,
         [](std::string& b) {
             const lb::block dt = lb::first_block(b, "##DT");
             const std::vector<lb::block> listed = all_of(b, "##DT");
             lb::put(b, listed[1].at + 8, 8, b.size() - static_cast<size_t>(listed[1].at));
             lb::put(b, dt.at + 8, 8, b.size() - static_cast<size_t>(dt.at));
         }},
        {"two channel groups without record ids", li::storage::plain,
         [](std::string& b) { lb::put(b, lb::first_block(b, "##DG").data(), 1, 0); }},
    };
    for (const li::storage layout : {li::storage::plain, li::storage::listed, li::storage::zipped}) {
        const lb::outcome clean = lb::convert(bus_file(layout));
        ASSERT_TRUE(clean.converted);
        ASSERT_EQ(clean.frames, 6u);
    }
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::string bytes = bus_file(d.layout);
        d.apply(bytes);
        const lb::outcome got = lb::convert(bytes);
        EXPECT_FALSE(got.converted) << got.frames << " frames";
    }
}

// ---- Variable-length data bytes ----

// The data of every frame, in hex; "failed" when the records fail.
std::vector<std::string> frame_data(const std::string& bytes) {
    io_stream* stream = memory_stream_new();
    io_stream_write(stream, bytes.data(), bytes.size());
    io_stream_seek(stream, 0, 0);
    cMdfReader_t* handle = mdf_input_open(stream);
    std::vector<std::string> out;
    bus_record_list* list = handle ? mdf_input_read_records(handle) : nullptr;
    if (!list)
        out = {"failed"};
    for (int round = 0; list; round++) {
        out.clear();
        while (const cBusMsgHelper_t* r = bus_record_list_next(list)) {
            std::string hex;
            char digits[3];
            for (int64_t i = 0; i < short_string_length(&r->data); i++) {
                std::snprintf(digits, sizeof digits, "%02x",
                              static_cast<unsigned char>(short_string_data(&r->data)[i]));
                hex += digits;
            }
            out.push_back(hex);
        }
        if (bus_record_list_failed(list))
            out = {"failed"};
        // A list that ends out of order is followed, as the driver follows
        // it, by the records taken anew.
        const bool again = round < 2 && bus_record_list_out_of_order(list);
        bus_record_list_free(list);
        list = again ? mdf_input_read_records_anew(handle) : nullptr;
        if (again && !list)
            out = {"failed"};
    }

    mdf_input_close(handle);
    io_stream_close(stream);
    return out;
}

// Gives every channel of the file an invalidation bit and sets them all in
// every other record.
void mark_every_channel_invalid(li::file& f) {
    std::set<std::string> names;
    for (const li::data_group& dg : f.data_groups)
        for (const li::group& g : dg.groups)
            for (const li::channel& c : g.channels) {
                names.insert(c.name);
                for (const li::channel& part : c.parts)
                    names.insert(part.name);
            }
    li::add_invalidation_bits(f, names, [](size_t record) { return record % 2 == 0; });
}

// CAN data frames whose DataBytes channel holds variable-length values in
// a "##SD" block at the end of the file: each record holds the value's
// offset in the signal data. `marked`: every channel has an invalidation
// bit, set in every other record. `stray_offset`: the second record's
// offset, when not 0.
std::string vlsd_file(const std::vector<std::string>& values, bool marked = false, uint64_t stray_offset = 0) {
    li::file f = li::logger_file();
    li::data_group dg;
    dg.groups = {li::can_data_group(0, 8)};
    std::string signal_data;
    for (size_t i = 0; i < values.size(); i++) {
        const std::string offset = le(i == 1 && stray_offset ? stray_offset : signal_data.size(), 8);
        signal_data += le(values[i].size(), 4) + values[i];
        dg.records.push_back({0, li::can_data_record(can(0.5 + 0.25 * static_cast<double>(i), 0x100,
                                                         static_cast<uint8_t>(values[i].size()), offset),
                                                     8)});
    }
    f.data_groups = {dg};
    if (marked)
        mark_every_channel_invalid(f);
    std::string bytes = li::build(f);
    const lb::block data_bytes = lb::channel_named(bytes, "CAN_DataFrame.DataBytes");
    lb::put(bytes, data_bytes.data(), 1, 1);  // variable length
    mdf::test::BlockBuilder sd;
    sd.Header4("##SD", 24 + signal_data.size(), {}).Raw(signal_data);
    set_link(bytes, data_bytes, 5, append(bytes, sd.Str()));
    return bytes;
}

TEST(mdf_input_damaged, variable_length_data_bytes_are_read_whole_or_fail) {
    const std::vector<std::string> values = {"\x11\x22", "\x33", "\x44\x55\x66"};
    const std::string whole = vlsd_file(values);
    EXPECT_EQ(frame_data(whole), (std::vector<std::string>{"1122", "33", "445566"}));
    // Values marked invalid are read as they are stored.
    EXPECT_EQ(frame_data(vlsd_file(values, true)), (std::vector<std::string>{"1122", "33", "445566"}));

    // The signal data end inside the last value.
    std::string cut = whole;
    const lb::block sd = all_of(cut, "##SD").back();
    lb::put(cut, sd.at + 8, 8, sd.length - 2);
    cut.resize(static_cast<size_t>(sd.at) + sd.length - 2);
    EXPECT_EQ(frame_data(cut), std::vector<std::string>{"failed"});

    // The signal data are gone.
    std::string lost = whole;
    set_link(lost, lb::channel_named(lost, "CAN_DataFrame.DataBytes"), 5, 0);
    EXPECT_EQ(frame_data(lost), std::vector<std::string>{"failed"});
}

// The same frames with their values in a variable-length channel group
// that follows the frames' group: each value is a record of its own, the
// frame's record holds the value's offset among them. `kept` values of
// them are stored (the rest are lost, the group's count says `kept`).
std::string vlsd_group_file(const std::vector<std::string>& values, size_t kept, bool marked = false) {
    li::file f = li::logger_file();
    li::data_group dg;
    dg.record_id_size = 1;
    li::group vlsd;
    vlsd.record_id = 2;
    vlsd.flags = 0x0001;
    vlsd.cycle_count = kept;
    dg.groups = {li::can_data_group(1, 8), vlsd};
    uint64_t offset = 0;
    for (size_t i = 0; i < values.size(); i++) {
        if (i < kept)
            dg.records.push_back({1, le(values[i].size(), 4) + values[i]});
        dg.records.push_back({0, li::can_data_record(can(0.5 + 0.25 * static_cast<double>(i), 0x100,
                                                         static_cast<uint8_t>(values[i].size()), le(offset, 8)),
                                                     8)});
        offset += 4 + values[i].size();
    }
    f.data_groups = {dg};
    if (marked)
        mark_every_channel_invalid(f);
    std::string bytes = li::build(f);
    const lb::block data_bytes = lb::channel_named(bytes, "CAN_DataFrame.DataBytes");
    lb::put(bytes, data_bytes.data(), 1, 1);  // variable length
    set_link(bytes, data_bytes, 5, all_of(bytes, "##CG")[1].at);
    return bytes;
}

TEST(mdf_input_damaged, variable_length_data_bytes_in_a_group_are_read_whole_or_fail) {
    const std::vector<std::string> values = {"\x11\x22", "\x33", "\x44\x55\x66"};
    EXPECT_EQ(frame_data(vlsd_group_file(values, 3)), (std::vector<std::string>{"1122", "33", "445566"}));
    EXPECT_EQ(frame_data(vlsd_group_file(values, 3, true)), (std::vector<std::string>{"1122", "33", "445566"}));
    EXPECT_EQ(frame_data(vlsd_group_file(values, 2)), std::vector<std::string>{"failed"});
}

// ---- Values the file does not hold ----

TEST(mdf_input_damaged, values_the_file_does_not_hold_fail_the_file_and_keep_the_input) {
    // The file's channels all have invalidation bits, set in every other
    // record: a value marked invalid is read as the record holds it, but a
    // value whose bytes are not in the file is no value, marked or not.
    const std::vector<std::string> values = {"\x11\x22", "\x33", "\x44\x55\x66"};
    auto cut_signal_data = [&] {
        std::string bytes = vlsd_file(values, true);
        const lb::block sd = all_of(bytes, "##SD").back();
        lb::put(bytes, sd.at + 8, 8, sd.length - 2);
        bytes.resize(static_cast<size_t>(sd.at) + sd.length - 2);
        return bytes;
    };
    auto max_length_file = [](uint8_t length, uint32_t id_offset) {
        li::file f = li::logger_file();
        li::data_group dg;
        dg.groups = {li::can_data_group(0, 8)};
        std::vector<li::channel>& parts = dg.groups[0].channels[1].parts;
        parts.back().type = 5;  // DataBytes: as many as DataLength gives
        parts.back().length_of = 8;
        parts[1].byte_offset = id_offset;
        for (int i = 0; i < 3; i++) {
            std::string bytes = li::can_data_record(can(0.5 + i, 0x100, 8, "ABCDEFGH"), 8);
            if (i == 1)
                bytes[14] = static_cast<char>(length);
            dg.records.push_back({0, bytes});
        }
        f.data_groups = {dg};
        mark_every_channel_invalid(f);
        return li::build(f);
    };
    const std::string unreadable = "Unreadable value of channel CAN_DataFrame.DataBytes, sample 1";
    const struct {
        const char* what;
        std::string bytes;
        int result;
        std::string cause;  // in the log
    } cases[] = {
        {"the whole file, variable-length", vlsd_file(values, true), 0, ""},
        {"the whole file, maximum-length", max_length_file(8, 9), 0, ""},
        {"an offset outside the signal data", vlsd_file(values, true, 1000), 8, unreadable},
        {"an offset inside a value", vlsd_file(values, true, 5), 8, unreadable},
        {"signal data cut inside the last value", cut_signal_data(), 8, "Unreadable value of channel"},
        {"a length channel beyond its field", max_length_file(9, 9), 8, unreadable},
        // Refused with the file's structure, before any record is read.
        {"a field outside the record", max_length_file(8, 40), 8, "Channel does not fit the record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder tmp;
        tmp.file("in.mf4", c.bytes);
        log_capture log(log_level_info);
        EXPECT_EQ(run({"--verbosity=4", "-d", tmp.path + "in.mf4"}), c.result) << log.all();
        EXPECT_NE(log.all().find(c.cause), std::string::npos) << log.all();
        if (c.result == 0) {
            EXPECT_EQ(tmp.tree(), std::set<std::string>{"in_CAN.asc"}) << "converted, the input deleted";
        } else {
            EXPECT_EQ(tmp.tree(), std::set<std::string>{"in.mf4"}) << "no log is left, the input is kept";
        }
    }
}

}  // namespace

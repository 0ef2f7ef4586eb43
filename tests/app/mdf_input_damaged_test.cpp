// Damaged logger files through the real MDF input glue: data that are not
// all there, or not data, must fail the conversion; none may convert to
// fewer frames or to frames with invented data. Each file is a clean logger
// file (logger_image.h) with one thing changed in its bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "logger_blocks.h"
#include "logger_image.h"
#include "mdf/block_builder.h"

namespace li = logger_image;
namespace lb = logger_blocks;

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
    if (!list) {
        out = {"failed"};
    } else {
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
        bus_record_list_free(list);
    }
    mdf_input_close(handle);
    io_stream_close(stream);
    return out;
}

// CAN data frames whose DataBytes channel holds variable-length values in
// a "##SD" block at the end of the file: each record holds the value's
// offset in the signal data.
std::string vlsd_file(const std::vector<std::string>& values) {
    li::file f = li::logger_file();
    li::data_group dg;
    dg.groups = {li::can_data_group(0, 8)};
    std::string signal_data;
    for (size_t i = 0; i < values.size(); i++) {
        const std::string offset = le(signal_data.size(), 8);
        signal_data += le(values[i].size(), 4) + values[i];
        dg.records.push_back({0, li::can_data_record(can(0.5 + 0.25 * static_cast<double>(i), 0x100,
                                                         static_cast<uint8_t>(values[i].size()), offset),
                                                     8)});
    }
    f.data_groups = {dg};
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
std::string vlsd_group_file(const std::vector<std::string>& values, size_t kept) {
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
    std::string bytes = li::build(f);
    const lb::block data_bytes = lb::channel_named(bytes, "CAN_DataFrame.DataBytes");
    lb::put(bytes, data_bytes.data(), 1, 1);  // variable length
    set_link(bytes, data_bytes, 5, all_of(bytes, "##CG")[1].at);
    return bytes;
}

TEST(mdf_input_damaged, variable_length_data_bytes_in_a_group_are_read_whole_or_fail) {
    const std::vector<std::string> values = {"\x11\x22", "\x33", "\x44\x55\x66"};
    EXPECT_EQ(frame_data(vlsd_group_file(values, 3)), (std::vector<std::string>{"1122", "33", "445566"}));
    EXPECT_EQ(frame_data(vlsd_group_file(values, 2)), std::vector<std::string>{"failed"});
}

}  // namespace

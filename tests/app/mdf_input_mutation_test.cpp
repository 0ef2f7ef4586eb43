// Structure mutations of a small logger file: each numeric field and each
// link of every block is changed in turn to several values, and the file is
// converted through the real MDF input glue, in-process. A damaged file may
// fail or convert, but it may never convert to fewer frames than the clean
// file gives, with two exceptions that remove frames legitimately:
// - a channel group's cycle count set below its records shortens that
//   group to the new count: the least is the clean count less the frames
//   the group lost by it;
// - a data group chain ended early (the header's first data group link, or
//   a data group's next link, set to 0) leaves a well-formed file of fewer
//   data groups that nothing tells from one written so: the least is the
//   frames of the data groups before the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "logger_blocks.h"
#include "logger_image.h"

namespace li = logger_image;
namespace lb = logger_blocks;

namespace {

// Two data groups: CAN data frames and error frames with record ids in one
// data block, LIN frames without record ids in a list of two data blocks.
std::string logger_file() {
    li::file f = li::logger_file();
    li::data_group can;
    can.record_id_size = 1;
    can.groups = {li::can_data_group(1, 8), li::can_error_group(2)};
    for (int i = 0; i < 3; i++) {
        li::can_frame frame;
        frame.time = 0.25 * i;
        frame.id = 0x100u + static_cast<uint32_t>(i);
        frame.dlc = 2;
        frame.data = "\x11\x22";
        can.records.push_back({0, li::can_data_record(frame, 8)});
        if (i < 2)
            can.records.push_back({1, li::can_error_record(0.1 + 0.25 * i, 1, 3)});
    }
    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.records = {{0, li::lin_record({0.3, 1, 0x21, true, 2, "\x01\x02"})},
                   {0, li::lin_record({0.6, 2, 0x22, false, 1, "\x03"})}};
    lin.layout = li::storage::listed;
    f.data_groups = {can, lin};
    return li::build(f);
}

struct field {
    int64_t at;
    size_t size;
    bool link;
    bool cycle_count;
    std::string block = "##ID";  // the block's type and position
    // For a data group chain link: the frames of the data groups before
    // the link's target.
    std::optional<uint64_t> chain_frames = std::nullopt;
};

// The frames of each data group of logger_file().
const uint64_t data_group_frames[] = {5, 2};

// The numeric fields behind the links, by block type: (offset, size).
std::vector<std::pair<int64_t, size_t>> data_fields(const lb::block& b, const std::string& bytes) {
    if (b.id == "##HD")
        return {{0, 8}, {8, 2}, {10, 2}, {12, 1}, {13, 1}, {14, 1}, {16, 8}, {24, 8}};
    if (b.id == "##FH")
        return {{0, 8}, {8, 2}, {10, 2}, {12, 1}};
    if (b.id == "##DG")
        return {{0, 1}};
    if (b.id == "##CG")
        return {{0, 8}, {8, 8}, {16, 2}, {18, 2}, {24, 4}, {28, 4}};
    if (b.id == "##SI")
        return {{0, 1}, {1, 1}, {2, 1}};
    if (b.id == "##CN")
        return {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 1}, {22, 2}};
    if (b.id == "##DL") {
        std::vector<std::pair<int64_t, size_t>> fields = {{0, 1}, {4, 4}};
        const uint64_t count = lb::get(bytes, b.data() + 4, 4);
        for (uint64_t i = 0; i < count && i < 8; i++)
            fields.push_back({8 + 8 * static_cast<int64_t>(i), 8});
        return fields;
    }
    return {};
}

std::vector<field> fields_of(const std::string& bytes) {
    // The identification block: byte order, version, unfinished flags.
    std::vector<field> fields = {
        {24, 2, false, false}, {28, 2, false, false}, {60, 2, false, false}, {62, 2, false, false}};
    uint64_t chain_frames = 0;
    size_t data_group = 0;
    for (const lb::block& b : lb::blocks_of(bytes)) {
        const std::string where = b.id + " at " + std::to_string(b.at);
        if (b.id == "##HD")
            fields.push_back({b.link(0), 8, true, false, where, chain_frames});
        if (b.id == "##DG") {
            chain_frames += data_group_frames[data_group++];
            fields.push_back({b.link(0), 8, true, false, where, chain_frames});
        }
        fields.push_back({b.at + 8, 8, false, false, where});  // length
        fields.push_back({b.at + 16, 8, false, false, where});  // link count
        for (uint64_t i = (b.id == "##HD" || b.id == "##DG") ? 1 : 0; i < b.links; i++)
            fields.push_back({b.link(i), 8, true, false, where});
        for (const auto& [offset, size] : data_fields(b, bytes))
            fields.push_back({b.data() + offset, size, false, b.id == "##CG" && offset == 8, where});
    }
    return fields;
}

std::set<uint64_t> values_for(const field& f, uint64_t value, const std::vector<lb::block>& blocks,
                              uint64_t file_size) {
    const uint64_t max = f.size == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * f.size)) - 1;
    std::set<uint64_t> values;
    if (f.link) {
        values = {0, file_size, uint64_t{1} << 62};
        if (value > 0)
            values.insert({value + 8, value - 8});
        // The first block of each type.
        std::set<std::string> seen;
        for (const lb::block& b : blocks)
            if (seen.insert(b.id).second)
                values.insert(static_cast<uint64_t>(b.at));
    } else {
        values = {0, 1, max, value * 2 & max, (value + 1) & max, (value - 1) & max};
    }
    values.erase(value);
    return values;
}

TEST(mdf_input_mutation, no_mutation_converts_to_fewer_frames) {
    const std::string clean = logger_file();
    const lb::outcome whole = lb::convert(clean);
    ASSERT_TRUE(whole.converted);
    ASSERT_EQ(whole.frames, 7u);

    const std::vector<lb::block> blocks = lb::blocks_of(clean);
    uint64_t mutations = 0, converted = 0, fewer = 0, more = 0;
    std::vector<std::string> faults;
    for (const field& f : fields_of(clean)) {
        const uint64_t original = lb::get(clean, f.at, f.size);
        for (const uint64_t value : values_for(f, original, blocks, clean.size())) {
            std::string bytes = clean;
            lb::put(bytes, f.at, f.size, value);
            const lb::outcome got = lb::convert(bytes);
            mutations++;
            if (!got.converted)
                continue;
            converted++;
            more += got.frames > whole.frames;
            // A smaller cycle count drops that group's records beyond it.
            uint64_t least = whole.frames;
            if (f.cycle_count && value < original)
                least = whole.frames - (original - value);
            else if (f.chain_frames && value == 0)
                least = *f.chain_frames;
            if (got.frames < least) {
                fewer++;
                char text[200];
                std::snprintf(text, sizeof text, "%s, byte %lld (%zu bytes%s): %llu -> %llu gives %llu frames",
                              f.block.c_str(), static_cast<long long>(f.at), f.size, f.link ? ", link" : "",
                              static_cast<unsigned long long>(original), static_cast<unsigned long long>(value),
                              static_cast<unsigned long long>(got.frames));
                faults.push_back(text);
            }
        }
    }
    std::printf("%llu mutations: %llu converted, %llu with fewer frames, %llu with more\n",
                static_cast<unsigned long long>(mutations), static_cast<unsigned long long>(converted),
                static_cast<unsigned long long>(fewer), static_cast<unsigned long long>(more));
    EXPECT_GT(mutations, 2000u);
    EXPECT_EQ(fewer, 0u);
    for (size_t i = 0; i < faults.size() && i < 40; i++)
        ADD_FAILURE() << faults[i];
}

}  // namespace

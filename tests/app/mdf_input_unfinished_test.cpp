// Files a logger left unfinished when it lost power: the identification
// block says "UnFinMF " and its flag word asks for repairs, the cycle counts
// are 0. A file the library can repair converts with every frame, exactly as
// the finished file does; one it cannot repair fails with result 8 and -d
// keeps it. The files are laid out byte by byte (logger_image.h).
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

li::can_frame can(double time, uint8_t channel, uint32_t id, const std::string& data) {
    li::can_frame f;
    f.time = time;
    f.channel = channel;
    f.id = id;
    f.dlc = static_cast<uint8_t>(data.size());
    f.data = data;
    return f;
}

// A CAN data group of two channel groups (data and remote frames, record
// ids 1 and 2) with `nof_frames` frames, stored as `layout`.
li::data_group can_group(li::storage layout, int nof_frames = 6) {
    li::data_group dg;
    dg.record_id_size = 1;
    dg.groups = {li::can_data_group(1, 8), li::can_remote_group(2)};
    for (int i = 0; i < nof_frames; i++) {
        const double time = 0.5 + 0.25 * i;
        if (i % 3 == 2)
            dg.records.push_back({1, li::can_remote_record(can(time, 1, 0x700u + i, ""))});
        else
            dg.records.push_back(
                {0, li::can_data_record(can(time, 1 + i % 2, 0x100u + i, std::string(i + 1, 'A' + i)), 8)});
    }
    dg.layout = layout;
    return dg;
}

li::data_group lin_group(li::storage layout) {
    li::data_group dg;
    dg.groups = {li::lin_frame_group(0)};
    dg.records = {{0, li::lin_record({0.625, 1, 0x21, true, 3, "\x11\x22\x33"})},
                  {0, li::lin_record({1.125, 2, 0x3F, false, 2, "\x01\x02"})},
                  {0, li::lin_record({1.875, 1, 0x05, false, 1, "\x7F"})}};
    dg.layout = layout;
    return dg;
}

li::file file_of(std::vector<li::data_group> groups, const std::string& version_text = "4.20", uint16_t version = 420) {
    li::file f = li::logger_file();
    f.version_text = version_text;
    f.version = version;
    f.data_groups = std::move(groups);
    return f;
}

// The file as the logger left it: "UnFinMF ", the flags at offset 60 and
// every cycle count 0.
std::string unfinished(li::file f, uint16_t flags) {
    f.file_id = "UnFinMF ";
    for (li::data_group& dg : f.data_groups)
        for (li::group& g : dg.groups)
            g.cycle_count = 0;
    std::string bytes = li::build(f);
    bytes[60] = static_cast<char>(flags & 0xFF);
    bytes[61] = static_cast<char>(flags >> 8);
    return bytes;
}

// The position of the `nth` block of type `id` ("##DT", "##CG") in the
// file, counted from 0 in file order.
size_t nth_block(const std::string& bytes, const std::string& id, size_t nth) {
    size_t at = bytes.find(id);
    for (size_t i = 0; i < nth && at != std::string::npos; i++)
        at = bytes.find(id, at + 1);
    if (at == std::string::npos)
        throw std::runtime_error("no such block: " + id);
    return at;
}

void set_u64(std::string& bytes, size_t at, uint64_t value) {
    for (size_t b = 0; b < 8; b++)
        bytes[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
}

// The cycle count the writer did write into the `nth` channel group.
void set_cycle_count(std::string& bytes, size_t nth, uint64_t count) {
    // Header, six links, record id.
    set_u64(bytes, nth_block(bytes, "##CG", nth) + 24 + 6 * 8 + 8, count);
}

// The length of the `nth` DT block as the writer left it.
void set_dt_length(std::string& bytes, size_t nth, uint64_t length) {
    set_u64(bytes, nth_block(bytes, "##DT", nth) + 8, length);
}

struct conversion {
    int result = -1;
    std::string can_log, lin_log, messages;
    std::set<std::string> tree;
};

conversion convert(const std::string& bytes, const std::vector<std::string>& options = {}) {
    temp_folder tmp;
    tmp.file("in.mf4", bytes);
    log_capture log(log_level_warning);
    // Verbosity 3 shows warnings.
    std::vector<std::string> args = {"--verbosity=3"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(tmp.path + "in.mf4");
    conversion c;
    c.result = run(args);
    c.messages = log.all();
    c.tree = tmp.tree();
    if (c.tree.count("in_CAN.asc"))
        c.can_log = read_file(tmp.path + "in_CAN.asc");
    if (c.tree.count("in_LIN.asc"))
        c.lin_log = read_file(tmp.path + "in_LIN.asc");
    return c;
}

size_t lines_of(const std::string& log) {
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    return lines;
}

// Header, "base", "Begin Triggerblock" and "End Triggerblock".
constexpr size_t frame_free_lines = 4;

TEST(mdf_input_unfinished, repairable_files_convert_every_frame) {
    struct repairable {
        const char* what;
        std::vector<li::data_group> groups;
        uint16_t flags;
        size_t can_frames, lin_frames;
        // The cycle counts the writer did write, into the first channel
        // groups of the file; the others stay 0.
        std::vector<uint64_t> written_counts = {};
    };
    const repairable cases[] = {
        {"a list of two DT blocks, flags 0x05", {can_group(li::storage::listed)}, 0x05, 6, 0},
        {"one DZ block, flags 0x01", {can_group(li::storage::zipped)}, 0x01, 6, 0},
        {"a CAN and a LIN data group, flags 0x01",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         0x01,
         6,
         3},
        {"a LIN data group after a listed CAN data group, flags 0x05",
         {can_group(li::storage::listed), lin_group(li::storage::plain)},
         0x05,
         6,
         3},
        {"a listed LIN data group last, flags 0x05",
         {can_group(li::storage::zipped), lin_group(li::storage::listed)},
         0x05,
         6,
         3},
        {"cycle counts and variable-length sizes, flags 0x61",
         {can_group(li::storage::plain), lin_group(li::storage::zipped)},
         0x61,
         6,
         3},
        {"cycle counts written below the records the data hold, flags 0x05",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         0x05,
         6,
         3,
         {2, 1, 1}},
        {"a data group without data behind the last DT block, flags 0x05",
         {lin_group(li::storage::plain), can_group(li::storage::none, 0)},
         0x05,
         0,
         3},
    };
    const char* const versions[][2] = {{"4.20", "420"}, {"4.11", "411"}};
    for (const auto& version : versions) {
        for (const repairable& r : cases) {
            SCOPED_TRACE(std::string(r.what) + ", version " + version[0]);
            const li::file f = file_of(r.groups, version[0], static_cast<uint16_t>(std::stoi(version[1])));
            const conversion finished = convert(li::build(f));
            ASSERT_EQ(finished.result, 0) << finished.messages;
            ASSERT_EQ(lines_of(finished.can_log), r.can_frames + (r.can_frames ? frame_free_lines : 0));
            ASSERT_EQ(lines_of(finished.lin_log), r.lin_frames + (r.lin_frames ? frame_free_lines : 0));

            std::string bytes = unfinished(f, r.flags);
            for (size_t g = 0; g < r.written_counts.size(); g++)
                set_cycle_count(bytes, g, r.written_counts[g]);
            const conversion repaired = convert(bytes);
            EXPECT_EQ(repaired.result, 0) << repaired.messages;
            EXPECT_EQ(repaired.can_log, finished.can_log);
            EXPECT_EQ(repaired.lin_log, finished.lin_log);
            EXPECT_EQ(repaired.messages, "") << "a repair of whole records is silent";
        }
    }
}

TEST(mdf_input_unfinished, a_cut_last_record_is_dropped_with_a_warning) {
    // The logger stopped 5 bytes before the end of its last record: the DT
    // block, last in the file, claims the whole record.
    const li::file f = file_of({lin_group(li::storage::plain), can_group(li::storage::plain, 7)});
    li::file whole = f;
    whole.data_groups[1].records.pop_back();  // a data frame of 1 + 23 bytes
    const conversion expected = convert(li::build(whole));
    ASSERT_EQ(expected.result, 0) << expected.messages;
    ASSERT_EQ(lines_of(expected.can_log), 6 + frame_free_lines);

    for (const uint16_t flags : {uint16_t{0x05}, uint16_t{0x04}}) {
        SCOPED_TRACE(flags);
        std::string bytes = unfinished(f, 0x05);
        if (flags == 0x04) {
            // The cycle counts were written, only the DT length was not.
            li::file counted = f;
            counted.file_id = "UnFinMF ";
            counted.data_groups[1].groups[0].cycle_count = 4;
            counted.data_groups[1].groups[1].cycle_count = 2;
            bytes = li::build(counted);
            bytes[60] = 0x04;
        }
        bytes.resize(bytes.size() - 5);
        const conversion repaired = convert(bytes);
        EXPECT_EQ(repaired.result, 0) << repaired.messages;
        EXPECT_EQ(repaired.can_log, expected.can_log);
        EXPECT_EQ(repaired.lin_log, expected.lin_log);
        EXPECT_NE(repaired.messages.find("The last DT block ends inside a record: 19 bytes dropped."),
                  std::string::npos)
            << repaired.messages;
    }
}

TEST(mdf_input_unfinished, zero_bytes_behind_the_last_dt_block_are_no_frames) {
    // A logger that loses power can leave the end of its file as zero
    // bytes: the file grew, its data never came. The repair drops them.
    li::data_group lin_with_a_zero_frame = lin_group(li::storage::plain);
    // A frame of zero bytes among the others is a frame.
    lin_with_a_zero_frame.records.insert(lin_with_a_zero_frame.records.begin() + 1,
                                         {0, li::lin_record({0.0, 0, 0, false, 0, ""})});
    // CAN FD records of 1 + 79 bytes.
    li::data_group can_fd;
    can_fd.record_id_size = 1;
    can_fd.groups = {li::can_data_group(1, 64), li::can_remote_group(2)};
    for (int i = 0; i < 3; i++)
        can_fd.records.push_back(
            {0, li::can_data_record(can(0.5 + i, 1, 0x200u + i, std::string(8 + 4 * i, 'a' + i)), 64)});

    struct zero_tail {
        const char* what;
        std::vector<li::data_group> groups;
        size_t zeros;
        size_t cut;  // bytes of the last record the writer did not write
        bool last_record_kept;  // the cut record is whole again with the zero bytes
        const char* warning;
    };
    const char* const dropped_zeros = "The last DT block ends in zero bytes that hold no record: ";
    const zero_tail cases[] = {
        // One group without record ids: the zero bytes would be its records.
        {"64 zero bytes behind LIN frames",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         64,
         0,
         true,
         dropped_zeros},
        {"4096 zero bytes behind LIN frames",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         4096,
         0,
         true,
         dropped_zeros},
        {"64 zero bytes behind frames and a LIN frame of zero bytes",
         {lin_with_a_zero_frame},
         64,
         0,
         true,
         dropped_zeros},
        // Record ids 1 and 2: a record id of 0 names no group.
        {"64 zero bytes behind CAN frames with record ids",
         {lin_group(li::storage::plain), can_group(li::storage::plain)},
         64,
         0,
         true,
         dropped_zeros},
        {"4096 zero bytes behind CAN frames with record ids",
         {lin_group(li::storage::plain), can_group(li::storage::plain)},
         4096,
         0,
         true,
         dropped_zeros},
        // The last LIN frame has one data byte in its 8: cut inside its
        // zero data bytes, it is whole again.
        {"a LIN frame cut inside its zero data bytes, then 64 zero bytes",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         64,
         5,
         true,
         dropped_zeros},
        {"a LIN frame cut inside its zero data bytes, then 4096 zero bytes",
         {can_group(li::storage::plain), lin_group(li::storage::plain)},
         4096,
         5,
         true,
         dropped_zeros},
        // 10 of its 80 bytes written: the zero bytes do not complete it.
        {"a CAN FD frame cut after 10 bytes, then 64 zero bytes",
         {lin_group(li::storage::plain), can_fd},
         64,
         70,
         false,
         "The last DT block ends inside a record: 74 bytes dropped."},
    };
    for (const zero_tail& z : cases) {
        SCOPED_TRACE(z.what);
        const li::file f = file_of(z.groups);
        li::file written = f;
        if (!z.last_record_kept)
            written.data_groups.back().records.pop_back();
        const conversion expected = convert(li::build(written));
        ASSERT_EQ(expected.result, 0) << expected.messages;

        std::string bytes = unfinished(f, 0x05);
        bytes.resize(bytes.size() - z.cut);
        bytes.append(z.zeros, '\0');
        const conversion repaired = convert(bytes, {"-d"});
        EXPECT_EQ(repaired.result, 0) << repaired.messages;
        EXPECT_EQ(repaired.can_log, expected.can_log);
        EXPECT_EQ(repaired.lin_log, expected.lin_log);
        std::string warning = z.warning;
        if (warning == dropped_zeros)
            warning += std::to_string(z.zeros - z.cut) + " bytes dropped.";
        EXPECT_NE(repaired.messages.find(warning), std::string::npos) << repaired.messages;
        EXPECT_EQ(repaired.tree.count("in.mf4"), 0u) << "every frame converted: -d deletes the input";
    }
}

TEST(mdf_input_unfinished, unrepairable_files_fail_and_are_kept) {
    struct unrepairable {
        const char* what;
        std::string bytes;
        const char* reason;  // the library's line that says why
    };
    li::file unknown_id = file_of({can_group(li::storage::plain)});
    unknown_id.data_groups[0].records.push_back({0, li::can_data_record(can(9.0, 1, 0x1, "x"), 8)});
    std::string unknown_bytes = unfinished(unknown_id, 0x01);
    // The last record's id becomes 9, which no channel group has.
    unknown_bytes[unknown_bytes.size() - 24] = 9;

    // The first data group's DT block still says 24 bytes, its groups
    // declare their records; the last DT block is repaired.
    std::string short_first = unfinished(file_of({can_group(li::storage::plain), lin_group(li::storage::plain)}), 0x05);
    set_cycle_count(short_first, 0, 4);
    set_cycle_count(short_first, 1, 2);
    set_dt_length(short_first, 0, 24);
    // The last DT block says 24 bytes; its records lie between it and the
    // data group behind it, which has no data.
    std::string unreachable =
        unfinished(file_of({lin_group(li::storage::plain), can_group(li::storage::none, 0)}), 0x05);
    set_dt_length(unreachable, 0, 24);

    const unrepairable cases[] = {
        {"flags 0x15: the last DL block", unfinished(file_of({can_group(li::storage::listed)}), 0x15),
         "Finalizing DL block is not supported"},
        {"flags 0x08: the last RD block", unfinished(file_of({can_group(li::storage::plain)}), 0x09),
         "Finalizing RD block is not supported"},
        {"flags 0x02: sample reduction counts", unfinished(file_of({can_group(li::storage::plain)}), 0x03),
         "Finalizing SR block is not supported"},
        {"flags 0x05 with a DZ block last", unfinished(file_of({can_group(li::storage::zipped)}), 0x05),
         "Last data block is not a DT block"},
        {"flags 0x01 with an unknown record id", unknown_bytes, "No channel group found. Record ID: 9"},
        {"no standard flags", unfinished(file_of({can_group(li::storage::plain)}), 0x00), ""},
        {"flags 0x05, a data group's DT block holds none of its declared records", short_first,
         "The data hold 0 records of the channel group of record ID 1, its cycle count is 4."},
        {"flags 0x05, the last DT block cannot reach its records before the next block", unreachable,
         "The last DT block cannot reach its data"},
    };
    for (const unrepairable& u : cases) {
        SCOPED_TRACE(u.what);
        const conversion c = convert(u.bytes, {"-d"});
        EXPECT_EQ(c.result, 8) << c.messages;
        EXPECT_NE(c.messages.find("Could not open MDF"), std::string::npos) << c.messages;
        EXPECT_NE(c.messages.find(u.reason), std::string::npos) << c.messages;
        EXPECT_EQ(c.tree, std::set<std::string>{"in.mf4"}) << "no log is left, the input is kept";
    }
}

}  // namespace

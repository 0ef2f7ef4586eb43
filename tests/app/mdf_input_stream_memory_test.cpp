// Bus logs in the layouts loggers and third-party writers give them,
// converted by the real converter in a child process whose allocations are
// limited to 32 MiB, with the whole input as its buffer (mapped, not
// allocated) and without one (-b 0): a file whose groups are each in time
// order is read a piece at a time, so its conversion needs no more than a
// few MiB beside its input, whatever the size of the file. Each file holds
// enough frames that reading its records whole needs far more. The files
// are laid out byte by byte (logger_image.h).
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::child_result;
using test_support::read_file;
using test_support::start_binary;
using test_support::temp_folder;
using test_support::wait_child;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What the conversion may hold beside its input.
constexpr uint64_t kBeside = 32 * kMiB;
#ifdef CORVANE_ASAN
// The sanitizer reserves terabytes and keeps freed memory in quarantine:
// no limit is set and no peak measured; fewer frames keep the run short.
constexpr uint64_t kFrames = 20000;
#else
// Read whole, the records of so many frames need 40 to 90 MiB beside the
// input in these layouts.
constexpr uint64_t kFrames = 500000;
#endif

// ---- The events ----

// The real-shaped CAN events: two buses, 35 % CAN FD frames with DLC 9 to
// 15, the rest classic with 8 bytes; 1 % error frames.
li::can_frame frame(uint64_t i) {
    li::can_frame f;
    f.time = 1e-4 * static_cast<double>(i);
    f.channel = static_cast<uint8_t>(1 + i % 2);
    f.ide = f.channel == 2;
    f.id = f.ide ? 0x18FEF000u + static_cast<uint32_t>(i % 256) : 0x100u + static_cast<uint32_t>(i % 0x600);
    f.dir = i % 7 == 3;
    size_t length = 8;
    f.dlc = 8;
    if (i * 7 % 20 < 7) {
        f.edl = true;
        f.brs = i % 3 != 0;
        f.dlc = static_cast<uint8_t>(9 + i % 7);
        static const size_t lengths[] = {12, 16, 20, 24, 32, 48, 64};
        length = lengths[f.dlc - 9];
    }
    f.data.resize(length);
    for (size_t b = 0; b < length; b++)
        f.data[b] = static_cast<char>(i * 7 + b * 13);
    return f;
}

bool is_error(uint64_t i) { return i % 100 == 57; }

// The record bytes of a frame with its record id, when the data group has
// record ids.
void append(std::string& data, const std::string& record, int record_id = -1) {
    if (record_id >= 0)
        data.push_back(static_cast<char>(record_id));
    data += record;
}

// A data group of one group whose records are `data`.
li::data_group one_group(li::group g, uint64_t records, std::string data, li::storage layout) {
    g.cycle_count = records;
    li::data_group dg;
    dg.groups = {std::move(g)};
    dg.data = std::move(data);
    dg.layout = layout;
    return dg;
}

// An error-frame group as third-party writers lay it out: the fields of a
// data frame besides BusChannel and ErrorType, which the key table does not
// map.
li::group full_error_group(uint64_t record_id) {
    const std::string p = "CAN_ErrorFrame";
    li::group g = li::can_error_group(record_id);
    g.data_bytes = 79;
    g.channels[1].bit_count = 71 * 8;
    std::vector<li::channel>& parts = g.channels[1].parts;
    parts.push_back(li::field(p + ".ID", 10, 0, 29));
    parts.push_back(li::field(p + ".IDE", 13, 7, 1));
    parts.push_back(li::field(p + ".DLC", 14, 0, 4));
    parts.push_back(li::field(p + ".Dir", 14, 4, 1));
    parts.push_back(li::field(p + ".EDL", 14, 5, 1));
    parts.push_back(li::field(p + ".BRS", 14, 6, 1));
    parts.push_back(li::field(p + ".ESI", 14, 7, 1));
    parts.push_back(li::field(p + ".DataLength", 15, 0, 8));
    parts.push_back(li::field(p + ".DataBytes", 16, 0, 63 * 8, li::byte_array));
    return g;
}

std::string full_error_record(uint64_t i) {
    std::string bytes = li::can_error_record(1e-4 * static_cast<double>(i), static_cast<uint8_t>(1 + i % 2),
                                             static_cast<uint8_t>(i % 6));
    bytes.resize(79, '\0');
    return bytes;
}

// ---- The layouts ----

// Where the data bytes of the CAN data frames lie.
enum class data_place { record, signal_data, vlsd_group };

// As third-party writers lay out CAN FD logs: a data group per channel
// group, the data frames of each bus in a group of their own, an error-frame
// group with unmapped fields; `lin` adds LIN frames (every fourth event) and
// LIN receive errors in groups of their own, `unmapped` channels no
// converter maps to the data-frame groups.
li::file third_party(data_place place, li::storage layout, bool unmapped = false, bool lin = false) {
    li::file f = li::logger_file();
    std::string bus_data[2], errors, lin_frames, lin_errors, signal_data[2];
    uint64_t bus_records[2] = {0, 0}, error_records = 0, lin_records = 0, lin_error_records = 0;
    std::string vlsd[2];  // the variable-length group's data: values and records
    for (uint64_t i = 0; i < kFrames; i++) {
        if (lin && i % 200 == 123) {
            append(lin_errors, li::record(20).f64(0, 1e-4 * static_cast<double>(i)).bits(8, 0, 8, 1).bytes);
            lin_error_records++;
            continue;
        }
        if (lin && i % 4 == 3) {
            const std::string data(2 + i % 7, static_cast<char>(i));
            append(lin_frames, li::lin_record({1e-4 * static_cast<double>(i), 1, static_cast<uint8_t>(i % 0x30), false,
                                               static_cast<uint8_t>(data.size()), data}));
            lin_records++;
            continue;
        }
        if (is_error(i)) {
            append(errors, full_error_record(i));
            error_records++;
            continue;
        }
        const li::can_frame fr = frame(i);
        const size_t bus = fr.channel - 1;
        std::string record;
        switch (place) {
        case data_place::record: record = li::can_data_record(fr); break;
        case data_place::signal_data:
            record = li::can_data_record_vlsd(fr, signal_data[bus].size());
            signal_data[bus] += li::vlsd_value(fr.data);
            break;
        case data_place::vlsd_group:
            // The value first, then the record that names it.
            append(vlsd[bus], li::vlsd_value(fr.data), 2);
            record = li::can_data_record_vlsd(fr, 0);
            break;
        }
        if (unmapped)
            record += std::string(4, static_cast<char>(i));
        append(place == data_place::vlsd_group ? vlsd[bus] : bus_data[bus], record,
               place == data_place::vlsd_group ? 1 : -1);
        bus_records[bus]++;
    }
    for (size_t bus = 0; bus < 2; bus++) {
        li::group g = place == data_place::record ? li::can_data_group(0) : li::can_data_group_vlsd(0);
        if (unmapped) {
            const uint32_t at = g.data_bytes;
            g.data_bytes += 4;
            for (const char* name : {"WakeUp", "SingleWire", "R0", "FrameDuration"})
                g.channels[1].parts.push_back(li::field(std::string("CAN_DataFrame.") + name, at, 0, 8));
        }
        if (place == data_place::signal_data)
            g.channels[1].parts.back().signal_data = signal_data[bus];
        if (place != data_place::vlsd_group) {
            f.data_groups.push_back(one_group(g, bus_records[bus], bus_data[bus], layout));
            continue;
        }
        li::data_group dg;
        dg.record_id_size = 1;
        g.record_id = 1;
        g.cycle_count = bus_records[bus];
        g.channels[1].parts.back().values_in_group = 1;
        li::group values = li::vlsd_group(2);
        values.cycle_count = bus_records[bus];
        dg.groups = {g, values};
        dg.data = vlsd[bus];
        dg.layout = layout;
        f.data_groups.push_back(dg);
    }
    f.data_groups.push_back(one_group(full_error_group(0), error_records, errors, layout));
    if (lin) {
        f.data_groups.push_back(one_group(li::lin_frame_group(0), lin_records, lin_frames, layout));
        li::group receive_errors = li::lin_frame_group(0);
        receive_errors.name = "LIN_ReceiveError";
        receive_errors.channels[1].name = "LIN_ReceiveError";
        receive_errors.channels[1].parts = {li::field("LIN_ReceiveError.BusChannel", 8, 0, 8)};
        f.data_groups.push_back(one_group(receive_errors, lin_error_records, lin_errors, layout));
    }
    return f;
}

// LIN receive errors as the logger writes them: Timestamp and BusChannel.
li::group lin_receive_error_group(uint64_t record_id) {
    li::group g = li::lin_frame_group(record_id);
    g.name = "LIN_ReceiveError";
    g.channels[1].name = "LIN_ReceiveError";
    g.channels[1].parts = {li::field("LIN_ReceiveError.BusChannel", 8, 0, 8)};
    return g;
}

// One event of a file in the logger's layout: its kind; whether a remote
// frame is stored behind every other record of its data group (a data group
// stored group after group); whether it takes the time of the first event.
enum class event_kind { can_data, can_remote, can_error, lin_frame, lin_receive_error };
struct logger_event {
    event_kind kind;
    bool stored_last = false;
    bool first_time = false;
};

// The logger's own layout: one CAN data group of data, remote and error
// frames and one LIN data group of LIN frames and receive errors, the groups
// told apart by record ids; event `i` as `event_of(i)` says.
li::file logger_layout(const std::function<logger_event(uint64_t)>& event_of) {
    li::file f = li::logger_file();
    li::data_group can, lin;
    can.record_id_size = lin.record_id_size = 1;
    can.groups = {li::can_data_group(1), li::can_remote_group(2), li::can_error_group(3)};
    lin.groups = {li::lin_frame_group(1), lin_receive_error_group(2)};
    uint64_t counts[3] = {0, 0, 0}, lin_counts[2] = {0, 0};
    std::string can_data, lin_data, stored_last;
    for (uint64_t i = 0; i < kFrames; i++) {
        const logger_event event = event_of(i);
        li::can_frame fr = frame(i);
        if (event.first_time)
            fr.time = frame(0).time;
        switch (event.kind) {
        case event_kind::lin_frame: {
            const std::string data(2 + i % 7, static_cast<char>(i));
            append(lin_data,
                   li::lin_record(
                       {fr.time, 1, static_cast<uint8_t>(i % 0x30), false, static_cast<uint8_t>(data.size()), data}),
                   1);
            lin_counts[0]++;
            break;
        }
        case event_kind::lin_receive_error:
            append(lin_data, li::record(20).f64(0, fr.time).bits(8, 0, 8, 1).bytes, 2);
            lin_counts[1]++;
            break;
        case event_kind::can_error:
            append(can_data, li::can_error_record(fr.time, fr.channel, 2), 3);
            counts[2]++;
            break;
        case event_kind::can_remote:
            append(event.stored_last ? stored_last : can_data, li::can_remote_record(fr), 2);
            counts[1]++;
            break;
        case event_kind::can_data:
            append(can_data, li::can_data_record(fr), 1);
            counts[0]++;
            break;
        }
    }
    for (size_t g = 0; g < 3; g++)
        can.groups[g].cycle_count = counts[g];
    for (size_t g = 0; g < 2; g++)
        lin.groups[g].cycle_count = lin_counts[g];
    can.data = can_data + stored_last;
    lin.data = lin_data;
    f.data_groups = {can, lin};
    return f;
}

// The logger's layout with every kind of event: every fifth a LIN frame, 1 %
// error frames, 2 % remote frames.
li::file loggers() {
    return logger_layout([](uint64_t i) {
        return logger_event{i % 5 == 3     ? event_kind::lin_frame
                            : is_error(i)  ? event_kind::can_error
                            : i % 50 == 11 ? event_kind::can_remote
                                           : event_kind::can_data};
    });
}

// Where the one rare event of a file in the logger's layout lies; last in
// the data with the time of the first event, it goes back in time there.
enum class rare_kind { remote_frame, error_frame, lin_receive_error };
enum class rare_place { first, last, every_100000, last_back_in_time };

// The logger's layout with data frames and LIN frames (every fifth event)
// and a rare kind of event in the place given; or, with `after`, the same
// events without a rare one, the CAN data group stored group after group:
// every data frame, then the remote frames, which take every tenth event.
li::file rare_loggers(rare_kind kind, rare_place place, bool after = false) {
    return logger_layout([=](uint64_t i) {
        const bool rare = !after && (place == rare_place::first          ? i == 0
                                     : place == rare_place::every_100000 ? i % 100000 == 50000
                                                                         : i + 1 == kFrames);
        const bool first_time = rare && place == rare_place::last_back_in_time;
        if (rare && kind == rare_kind::lin_receive_error)
            return logger_event{event_kind::lin_receive_error, false, first_time};
        if (i % 5 == 3)
            return logger_event{event_kind::lin_frame};
        if (rare && kind == rare_kind::error_frame)
            return logger_event{event_kind::can_error, false, first_time};
        if (rare && kind == rare_kind::remote_frame)
            return logger_event{event_kind::can_remote, false, first_time};
        if (after && i % 10 == 1)
            return logger_event{event_kind::can_remote, true};
        return logger_event{event_kind::can_data};
    });
}

// The frames the logs of a file must hold: every event but error events.
uint64_t logged_frames(const li::file& f) {
    uint64_t frames = 0;
    for (const li::data_group& dg : f.data_groups)
        for (const li::group& g : dg.groups) {
            const std::string name = g.channels.size() > 1 ? g.channels[1].name : "";
            if (name == "CAN_DataFrame" || name == "CAN_RemoteFrame" || name == "LIN_Frame")
                frames += g.cycle_count.value_or(0);
        }
    return frames;
}

// ---- The child process ----

// Converts `input` into `out` with the extra arguments; the child's
// allocations (its data segment and private writable mappings, not the
// mapped input) are limited to kBeside.
child_result convert_limited(const std::string& input, const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--output-directory=" + out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    return wait_child(start_binary(args, [] {
#ifndef CORVANE_ASAN
        const rlimit data{kBeside, kBeside};
        return ::setrlimit(RLIMIT_DATA, &data) == 0;
#else
        return true;
#endif
    }));
}

uint64_t lines_of(const std::string& log) { return static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n')); }

struct layout {
    const char* name;
    std::function<li::file()> build;
};

// Converts each layout with both buffers under the limit: every frame in the
// logs, the same logs both ways.
void convert_within_the_limit(const std::vector<layout>& layouts) {
    for (const layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        temp_folder tmp;
        uint64_t size = 0;
        uint64_t frames = 0;
        {
            const li::file f = layout.build();
            frames = logged_frames(f);
            const std::string bytes = li::build(f);
            size = bytes.size();
            tmp.file("in.mf4", bytes);
        }
        // The logs are read once both conversions are done: the second child
        // would count this process's pages as its own.
        malloc_trim(0);
        for (const bool buffered : {true, false}) {
            SCOPED_TRACE(buffered ? "default buffer" : "-b 0");
            const std::string out = tmp.path + (buffered ? "whole" : "none");
            tmp.folder(buffered ? "whole" : "none");
            const child_result got = convert_limited(
                tmp.path + "in.mf4", out, buffered ? std::vector<std::string>{} : std::vector<std::string>{"-b", "0"});
            EXPECT_EQ(got.exit_code, 0);
#ifndef CORVANE_ASAN
            EXPECT_LE(got.max_resident, (buffered ? size : 0) + kBeside);
#endif
            std::printf("%-22s %-8s input %5.1f MiB, peak %5.1f MiB\n", layout.name, buffered ? "default" : "-b 0",
                        static_cast<double>(size) / kMiB, static_cast<double>(got.max_resident) / kMiB);
        }
        for (const char* bus : {"/in_CAN.asc", "/in_LIN.asc"}) {
            const std::string log = read_file(tmp.path + "whole" + bus);
            EXPECT_TRUE(log == read_file(tmp.path + "none" + bus)) << bus << ": the logs of both buffers differ";
            frames -= log.empty() ? 0 : lines_of(log) - 4;  // four lines besides the frames
        }
        EXPECT_EQ(frames, 0U) << "frames missing from the logs";
    }
}

TEST(StreamMemory, FilesInTimeOrderConvertWithinTheInputAndAFewMiB) {
    convert_within_the_limit({
        {"error_frames", [] { return third_party(data_place::record, li::storage::plain); }},
        {"unmapped", [] { return third_party(data_place::record, li::storage::plain, true); }},
        {"loggers", loggers},
        {"signal_data", [] { return third_party(data_place::signal_data, li::storage::plain); }},
        {"vlsd_group", [] { return third_party(data_place::vlsd_group, li::storage::plain); }},
        {"zipped", [] { return third_party(data_place::record, li::storage::zipped_list); }},
        {"listed", [] { return third_party(data_place::record, li::storage::listed); }},
        {"can_lin", [] { return third_party(data_place::record, li::storage::plain, false, true); }},
    });
}

// The logger's layout with one rare kind of event: the records of the other
// groups that lie between two of its records, or behind its last one, are
// not held; nor are those of a data group stored group after group.
TEST(StreamMemory, ARareKindOfEventHoldsNoOtherRecords) {
    const rare_kind remote = rare_kind::remote_frame;
    const rare_kind error = rare_kind::error_frame;
    convert_within_the_limit({
        {"remote_frame_first", [=] { return rare_loggers(remote, rare_place::first); }},
        {"remote_frame_last", [=] { return rare_loggers(remote, rare_place::last); }},
        {"remote_every_100000", [=] { return rare_loggers(remote, rare_place::every_100000); }},
        {"error_frame_first", [=] { return rare_loggers(error, rare_place::first); }},
        {"error_every_100000", [=] { return rare_loggers(error, rare_place::every_100000); }},
        {"lin_receive_error_first", [] { return rare_loggers(rare_kind::lin_receive_error, rare_place::first); }},
        {"group_after_group", [=] { return rare_loggers(remote, rare_place::first, true); }},
        {"remote_last_back_in_time", [=] { return rare_loggers(remote, rare_place::last_back_in_time); }},
    });
}

}  // namespace

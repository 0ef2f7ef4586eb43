// What the converter's log says about the records of a file: a failed read
// names the input, and so do the library's lines while the file is open;
// records beyond a group's cycle count, which are not converted, are
// reported once per group with their number at the default verbosity and
// keep the input under -d; a key channel whose type cannot give its field
// refuses the file; memory running out is said. The files are laid out
// byte by byte (logger_image.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger_image.h"
#include "support/generic_file_encoder.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

li::can_frame can(double time, uint32_t id) {
    li::can_frame f;
    f.time = time;
    f.id = id;
    f.dlc = 2;
    f.data = "\x01\x02";
    return f;
}

// One CAN data group of `frames` frames, 10 ms apart.
li::data_group can_frames(int frames) {
    li::data_group dg;
    dg.groups = {li::can_data_group(0, 8)};
    for (int i = 0; i < frames; i++)
        dg.records.push_back({0, li::can_data_record(can(0.01 * i, 0x100u + i), 8)});
    return dg;
}

// One LIN frame group of `frames` frames, 10 ms apart.
li::data_group lin_frames(int frames) {
    li::data_group dg;
    dg.groups = {li::lin_frame_group(0)};
    for (int i = 0; i < frames; i++)
        dg.records.push_back({0, li::lin_record({0.005 + 0.01 * i, 1, 0x21, false, 1, "\x11"})});
    return dg;
}

struct conversion {
    int result = -1;
    std::string can_log, lin_log;
    std::vector<std::string> messages;
    std::vector<int32_t> levels;
    bool input_kept = false;
};

// Converts the file as "in.mf4" in a folder "logs" with the options (by
// default warnings shown).
conversion convert(const std::string& bytes, const std::vector<std::string>& options = {"--verbosity=3"}) {
    temp_folder tmp;
    conversion c;
    tmp.folder("logs");
    tmp.file("logs/in.mf4", bytes);
    log_capture log(log_level_warning);
    std::vector<std::string> args = options;
    args.push_back(tmp.path + "logs");
    c.result = run(args);
    c.messages = log.messages;
    c.levels = log.levels;
    c.can_log = read_file(tmp.path + "logs_out/in_CAN.asc");
    c.lin_log = read_file(tmp.path + "logs_out/in_LIN.asc");
    c.input_kept = test_support::exists(tmp.path + "logs/in.mf4");
    return c;
}

// The messages that contain `text`.
std::vector<std::string> lines_with(const conversion& c, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& m : c.messages)
        if (m.find(text) != std::string::npos)
            found.push_back(m);
    return found;
}

size_t frames_in(const std::string& log) {
    size_t lines = 0;
    for (char ch : log)
        lines += ch == '\n';
    // Header, "base", "Begin Triggerblock" and "End Triggerblock".
    return lines >= 4 ? lines - 4 : 0;
}

TEST(mdf_input_read_log, a_failed_read_names_the_input) {
    // The data end inside the last record.
    li::file f = li::logger_file();
    li::data_group dg = can_frames(3);
    std::string data;
    for (const auto& record : dg.records)
        data += record.second;
    data.resize(data.size() - 5);
    dg.data = data;
    dg.groups[0].cycle_count = 3;
    f.data_groups = {dg};
    const conversion c = convert(li::build(f));
    EXPECT_EQ(c.result, 8);
    const std::vector<std::string> failed = lines_with(c, "Failed to read the data. File: ");
    ASSERT_EQ(failed.size(), 1u) << testing::PrintToString(c.messages);
    // The input's path as the driver's own lines give it: from the folder
    // of the inputs on.
    EXPECT_NE(failed[0].find("File: logs/in.mf4, Error: "), std::string::npos) << failed[0];
}

TEST(mdf_input_read_log, records_beyond_a_cycle_count_are_reported_once_per_group) {
    const std::string beyond = "beyond its cycle count";
    {
        // A named group that declares 2 of its 5 frames: 2 are converted,
        // as before, and the other 3 are reported.
        li::file f = li::logger_file();
        f.data_groups = {can_frames(5)};
        f.data_groups[0].groups[0].cycle_count = 2;
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.can_log), 2u);
        EXPECT_EQ(lines_with(c, beyond),
                  std::vector<std::string>{"3 records of the channel group \"CAN_DataFrame\" lie beyond its cycle "
                                           "count of 2 and were passed over. File: logs/in.mf4"});
    }
    {
        // A group without acquisition name is named by its record id and
        // position.
        li::file f = li::logger_file();
        f.data_groups = {lin_frames(3)};
        f.data_groups[0].groups[0].name.clear();
        f.data_groups[0].groups[0].cycle_count = 2;
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.lin_log), 2u);
        const std::vector<std::string> found = lines_with(c, beyond);
        ASSERT_EQ(found.size(), 1u) << testing::PrintToString(c.messages);
        EXPECT_EQ(found[0].rfind("1 record of the channel group of record ID 0 at ", 0), 0u) << found[0];
    }
    {
        // Every record declared: nothing to report.
        li::file f = li::logger_file();
        f.data_groups = {can_frames(5), lin_frames(4)};
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(frames_in(c.can_log), 5u);
        EXPECT_EQ(frames_in(c.lin_log), 4u);
        EXPECT_TRUE(lines_with(c, beyond).empty()) << testing::PrintToString(c.messages);
    }
}

TEST(mdf_input_read_log, a_file_started_anew_reports_once) {
    // The CAN group declares 4990 of its 5000 frames and has a channel the
    // logs do not take; the LIN group goes a second back in time at its
    // 4000th frame, pieces after the first frames went to the logs, so the
    // converter starts the file anew and reads it whole. Each warning is
    // given once for the file, not once per read.
    li::file f = li::logger_file();
    li::data_group can_dg = can_frames(5000);
    can_dg.groups[0].cycle_count = 4990;
    can_dg.groups[0].channels[0].parts.push_back(li::field("CAN_DataFrame.Extra", 14, 0, 8));
    li::data_group lin_dg = lin_frames(5000);
    for (size_t i = 4000; i < lin_dg.records.size(); i++)
        lin_dg.records[i].second =
            li::lin_record({0.005 + 0.01 * static_cast<double>(i) - 1.0, 1, 0x21, false, 1, "\x11"});
    f.data_groups = {can_dg, lin_dg};
    const conversion c = convert(li::build(f));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(frames_in(c.can_log), 4990u);
    EXPECT_EQ(frames_in(c.lin_log), 5000u);
    EXPECT_EQ(lines_with(c, "beyond its cycle count"),
              std::vector<std::string>{"10 records of the channel group \"CAN_DataFrame\" lie beyond its cycle "
                                       "count of 4990 and were passed over. File: logs/in.mf4"});
    EXPECT_EQ(lines_with(c, "Unmapped key").size(), 1u) << testing::PrintToString(c.messages);
}

// The error-level lines that contain `text`: those shown at the default
// verbosity.
std::vector<std::string> errors_with(const conversion& c, const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < c.messages.size(); i++)
        if (c.levels[i] == log_level_error && c.messages[i].find(text) != std::string::npos)
            found.push_back(c.messages[i]);
    return found;
}

TEST(mdf_input_read_log, records_passed_over_are_shown_and_keep_the_input) {
    // The frames a file holds beyond a group's cycle count are in no log:
    // converted as the count says, the file still succeeds, but the records
    // passed over are said at the default verbosity, naming the input, and
    // -d keeps the input, a count of 0 included.
    const auto beyond = [](const char* count, const char* group, const char* of) {
        return std::string(count) + " records of the channel group \"" + group + "\" lie beyond its cycle count of " +
               of + " and were passed over. File: logs/in.mf4";
    };
    li::file count_of_0 = li::logger_file();
    count_of_0.data_groups = {can_frames(3), lin_frames(4)};
    count_of_0.data_groups[0].groups[0].cycle_count = 0;
    li::file count_of_2 = li::logger_file();
    count_of_2.data_groups = {can_frames(5), lin_frames(4)};
    count_of_2.data_groups[0].groups[0].cycle_count = 2;
    // An unfinished file whose flags ask to repair the last DT length but
    // not to count the records: the counts it holds (0) stand.
    li::file unfinished = li::logger_file();
    unfinished.file_id = "UnFinMF ";
    unfinished.data_groups = {can_frames(5), lin_frames(4)};
    for (li::data_group& dg : unfinished.data_groups)
        dg.groups[0].cycle_count = 0;
    std::string unfinished_bytes = li::build(unfinished);
    unfinished_bytes[60] = 0x04;
    li::file all_counted = li::logger_file();
    all_counted.data_groups = {can_frames(5), lin_frames(4)};

    struct row {
        const char* name;
        std::string bytes;
        size_t can_frames, lin_frames;
        std::vector<std::string> lines;  // at error level
    };
    const row rows[] = {
        {"a count of 0 with records behind it", li::build(count_of_0), 0, 4, {beyond("3", "CAN_DataFrame", "0")}},
        {"a count of 2 with 3 records behind it", li::build(count_of_2), 2, 4, {beyond("3", "CAN_DataFrame", "2")}},
        {"unfinished, flags 0x04 only",
         unfinished_bytes,
         0,
         0,
         {beyond("5", "CAN_DataFrame", "0"), beyond("4", "LIN_Frame", "0")}},
        {"every record counted", li::build(all_counted), 5, 4, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const conversion c = convert(r.bytes, {"-d"});
        EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
        EXPECT_EQ(frames_in(c.can_log), r.can_frames);
        EXPECT_EQ(frames_in(c.lin_log), r.lin_frames);
        EXPECT_EQ(errors_with(c, "beyond its cycle count"), r.lines);
        EXPECT_EQ(c.input_kept, !r.lines.empty()) << testing::PrintToString(c.messages);
    }
}

// The channel of the file's first group named `name`: the master or one
// of the parts of the group's structure channel.
li::channel& channel_named(li::file& f, const std::string& name) {
    li::group& g = f.data_groups[0].groups[0];
    if (g.channels[0].name == name)
        return g.channels[0];
    for (li::channel& part : g.channels[1].parts)
        if (part.name == name)
            return part;
    throw std::runtime_error("no channel " + name);
}

const std::string not_a_number = ", not an integer of 1 to 64 bits or a float of 16, 32 or 64 bits";
const std::string not_bytes = ", not a byte array of whole bytes";

// The refusal line of a conversion (the one error line that says " is of
// data type " or " is a virtual channel"), up to ". File: ", which must
// name the input; empty (a failure added) when there is not exactly one.
std::string refusal(const conversion& c) {
    std::vector<std::string> found = errors_with(c, " is of data type ");
    const std::vector<std::string> virtuals = errors_with(c, " is a virtual channel ");
    found.insert(found.end(), virtuals.begin(), virtuals.end());
    if (found.size() != 1) {
        ADD_FAILURE() << testing::PrintToString(c.messages);
        return "";
    }
    const std::string& line = found[0];
    const std::string ending = ". File: logs/in.mf4";
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending) << line;
    return line.substr(0, line.find(". File: "));
}

TEST(mdf_input_read_log, key_channels_that_cannot_give_their_field_refuse_the_file) {
    // A key channel of a bus group declared with a type that cannot give its
    // field would be read as something else, or as zeros standing for the
    // frames' identifiers, lengths, flags or data. The file fails (on every
    // road: it is refused when it is opened), its input kept under -d, the
    // cause naming the input, the channel, its group, its data type and bit
    // count.
    struct row {
        bool lin;
        std::string channel;
        uint8_t data_type;
        uint32_t bit_count;
        std::string declared;  // after " is "
    };
    std::vector<row> rows = {
        {false, "CAN_DataFrame.ID", 99, 29, "of data type 99 (reserved) with 29 bits"},
        {false, "CAN_DataFrame.ID", 6, 32, "of data type 6 (ISO 8859-1 string) with 32 bits"},
        {false, "CAN_DataFrame.ID", 0, 0, "of data type 0 (unsigned integer) with 0 bits"},
        {false, "CAN_DataFrame.DLC", 99, 4, "of data type 99 (reserved) with 4 bits"},
        {false, "CAN_DataFrame.DLC", 10, 8, "of data type 10 (byte array) with 8 bits"},
        {false, "CAN_DataFrame.IDE", 13, 1, "of data type 13 (CANopen date) with 1 bits"},
        {false, "CAN_DataFrame.BusChannel", 4, 8, "of data type 4 (float) with 8 bits"},
        {false, "Timestamp", 7, 64, "of data type 7 (UTF-8 string) with 64 bits"},
        {false, "Timestamp", 10, 48, "of data type 10 (byte array) with 48 bits"},
        {true, "Timestamp", 6, 64, "of data type 6 (ISO 8859-1 string) with 64 bits"},
        {true, "LIN_Frame.ReceivedDataByteCount", 14, 4, "of data type 14 (CANopen time) with 4 bits"},
        {true, "LIN_Frame.ID", 99, 6, "of data type 99 (reserved) with 6 bits"},
        {false, "CAN_DataFrame.DataBytes", 10, 60, "of data type 10 (byte array) with 60 bits"},
        {false, "CAN_DataFrame.DataBytes", 10, 63, "of data type 10 (byte array) with 63 bits"},
        {false, "CAN_DataFrame.DataBytes", 10, 0, "of data type 10 (byte array) with 0 bits"},
        {true, "LIN_Frame.DataBytes", 11, 60, "of data type 11 (MIME sample) with 60 bits"},
    };
    // Data bytes declared as numbers hold no bytes the logs could take.
    const char* const type_names[] = {
        "unsigned integer", "unsigned integer, big-endian", "signed integer", "signed integer, big-endian", "float",
        "float, big-endian"};
    for (const bool lin : {false, true}) {
        const std::string name = lin ? "LIN_Frame.DataBytes" : "CAN_DataFrame.DataBytes";
        for (uint8_t type = 0; type <= 5; type++)
            rows.push_back({lin, name, type, 64,
                            "of data type " + std::to_string(type) + " (" + type_names[type] + ") with 64 bits"});
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.channel + ", data type " + std::to_string(r.data_type) + ", " + std::to_string(r.bit_count) +
                     " bits");
        li::file f = li::logger_file();
        f.data_groups = {r.lin ? lin_frames(3) : can_frames(3)};
        li::channel& declared = channel_named(f, r.channel);
        declared.data_type = r.data_type;
        declared.bit_count = r.bit_count;
        const conversion c = convert(li::build(f), {"-d"});
        EXPECT_EQ(c.result, 8);
        EXPECT_TRUE(c.input_kept);
        EXPECT_EQ(c.can_log + c.lin_log, "");
        const bool is_bytes = r.channel.find("DataBytes") != std::string::npos;
        EXPECT_EQ(refusal(c), (is_bytes ? "The data bytes channel " : "The channel ") + r.channel +
                                  " of the channel group \"" + (r.lin ? "LIN_Frame" : "CAN_DataFrame") + "\" is " +
                                  r.declared + (is_bytes ? not_bytes : not_a_number));
    }
}

// Three CAN frames whose data bytes are the values of a variable-length
// channel: in signal data, or in the records of a variable-length group.
li::data_group can_frames_vlsd(bool in_group) {
    li::data_group dg;
    dg.record_id_size = in_group ? 1 : 0;
    li::group g = li::can_data_group_vlsd(in_group ? 1 : 0);
    std::string values;
    for (int i = 0; i < 3; i++) {
        const li::can_frame f = can(0.01 * i, 0x100u + i);
        if (in_group)
            dg.records.push_back({1, li::vlsd_value(f.data)});
        dg.records.push_back({0, li::can_data_record_vlsd(f, values.size())});
        values += li::vlsd_value(f.data);
    }
    if (in_group) {
        g.channels[1].parts.back().values_in_group = 1;
        dg.groups = {g, li::vlsd_group(2)};
    } else {
        g.channels[1].parts.back().signal_data = values;
        dg.groups = {g};
    }
    return dg;
}

// The refusal line of a logger file of the data group, changed by `edit`,
// that must be refused.
std::string refusal_of(li::data_group dg, const std::function<void(li::file&)>& edit) {
    li::file f = li::logger_file();
    f.data_groups = {std::move(dg)};
    edit(f);
    const conversion c = convert(li::build(f));
    EXPECT_EQ(c.result, 8);
    return refusal(c);
}

TEST(mdf_input_read_log, a_refusal_gives_the_declaration_that_was_refused) {
    // Data bytes whose values lie outside the record: the record holds only
    // their offset, so the line says where the values lie and of what type
    // they are, not the offset's 64 bits. A virtual channel is said to be
    // one. A group without a name is named by its record ID and position.
    const std::string can_bytes =
        "The data bytes channel CAN_DataFrame.DataBytes of the channel group \"CAN_DataFrame\" is ";
    for (const bool in_group : {false, true}) {
        SCOPED_TRACE(in_group ? "values in a variable-length group" : "values in signal data");
        li::file f = li::logger_file();
        f.data_groups = {can_frames_vlsd(in_group)};
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
        EXPECT_EQ(frames_in(c.can_log), 3u);
        EXPECT_EQ(refusal_of(can_frames_vlsd(in_group),
                             [](li::file& f) { channel_named(f, "CAN_DataFrame.DataBytes").data_type = 6; }),
                  can_bytes + "of data type 6 (ISO 8859-1 string) " +
                      (in_group ? "in a variable-length channel group" : "in signal data") + not_bytes);
    }
    EXPECT_EQ(refusal_of(lin_frames(3), [](li::file& f) { channel_named(f, "LIN_Frame.DataBytes").type = 6; }),
              "The data bytes channel LIN_Frame.DataBytes of the channel group \"LIN_Frame\" is a virtual channel "
              "of data type 10 (byte array) with 64 bits" +
                  not_bytes);
    const std::string line = refusal_of(can_frames(3), [](li::file& f) {
        f.data_groups[0].groups[0].name.clear();
        channel_named(f, "CAN_DataFrame.DLC").data_type = 99;
    });
    const std::string begins = "The channel CAN_DataFrame.DLC of the channel group of record ID 0 at ";
    EXPECT_EQ(line.substr(0, begins.size()), begins) << line;
    const std::string ends = " is of data type 99 (reserved) with 4 bits" + not_a_number;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ends.size())), ends) << line;
}

// A group of no bus event, as loggers with a position receiver write: a
// master "t", a channel "Timestamp" of `data_type` and `bit_count` (the
// receiver's own time, as text or bytes) and a latitude, in 24-byte records.
li::group position_group(uint64_t record_id, uint8_t data_type, uint32_t bit_count) {
    li::group g;
    g.name = "GNSS";
    g.record_id = record_id;
    g.flags = 0;
    g.data_bytes = 24;
    g.channels = {li::channel{"t", li::float_le, 0, 0, 64, 2, 1, {}},
                  li::field("Timestamp", 8, 0, bit_count, data_type), li::field("Latitude", 16, 0, 64, li::float_le)};
    return g;
}

std::string position_record(double t) { return li::record(24).f64(0, t).raw(8, "12:00:0").f64(16, 48.1).bytes; }

TEST(mdf_input_read_log, a_group_of_no_bus_event_refuses_nothing) {
    // The converter reads the groups of bus events only: a group it passes
    // over, whatever its channels are named and typed, makes no frame and
    // refuses nothing. The logs are those of the bus groups alone.
    li::file plain = li::logger_file();
    plain.data_groups = {can_frames(10), lin_frames(3)};
    const conversion expected = convert(li::build(plain));
    ASSERT_EQ(expected.result, 0);
    ASSERT_EQ(frames_in(expected.can_log), 10u);
    ASSERT_EQ(frames_in(expected.lin_log), 3u);

    struct row {
        const char* name;
        uint8_t data_type;
        uint32_t bit_count;
    };
    const row rows[] = {
        {"a text Timestamp", 6, 64},
        {"a UTF-8 Timestamp", 7, 64},
        {"a 6-byte array Timestamp", li::byte_array, 48},
    };
    for (const row& r : rows) {
        for (const bool own_data_group : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (own_data_group ? ", own data group" : ", beside the CAN group"));
            li::file f = plain;
            if (own_data_group) {
                li::data_group gnss;
                gnss.groups = {position_group(0, r.data_type, r.bit_count)};
                for (int i = 0; i < 4; i++)
                    gnss.records.push_back({0, position_record(0.02 * i)});
                f.data_groups.push_back(gnss);
            } else {
                li::data_group& dg = f.data_groups[0];
                dg.record_id_size = 1;
                dg.groups[0].record_id = 1;
                dg.groups.push_back(position_group(2, r.data_type, r.bit_count));
                for (int i = 0; i < 4; i++)
                    dg.records.insert(dg.records.begin() + 3 * i, {1, position_record(0.03 * i)});
            }
            const conversion c = convert(li::build(f));
            EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
            EXPECT_EQ(c.can_log, expected.can_log);
            EXPECT_EQ(c.lin_log, expected.lin_log);
        }
    }
    {
        // Both kinds of group hold a "Timestamp", the group passed over
        // first: the bus group's, a string, refuses the file, and the line
        // names that group.
        li::file f = plain;
        channel_named(f, "Timestamp").data_type = 6;
        li::data_group gnss;
        gnss.groups = {position_group(0, 6, 64)};
        gnss.records.push_back({0, position_record(0)});
        f.data_groups.insert(f.data_groups.begin(), gnss);
        const conversion c = convert(li::build(f));
        EXPECT_EQ(c.result, 8);
        EXPECT_EQ(refusal(c),
                  "The channel Timestamp of the channel group \"CAN_DataFrame\" is of data type 6 "
                  "(ISO 8859-1 string) with 64 bits" +
                      not_a_number);
    }
}

TEST(mdf_input_read_log, dropped_bytes_of_a_repaired_file_name_the_input) {
    // The repair of an unfinished file drops a cut last record, or zero
    // bytes behind the last one: each line says which input lost them.
    struct row {
        const char* name;
        size_t cut;  // bytes of the last record the writer did not write
        size_t zeros;  // zero bytes behind them
        const char* begins;
    };
    const row rows[] = {
        {"a cut record", 5, 0, "The last DT block ends inside a record: 15 bytes dropped. Block: "},
        {"a zero tail", 0, 64, "The last DT block ends in zero bytes that hold no record: 64 bytes dropped. Block: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        li::file f = li::logger_file();
        f.file_id = "UnFinMF ";
        f.data_groups = {can_frames(2), lin_frames(3)};
        for (li::data_group& dg : f.data_groups)
            dg.groups[0].cycle_count = 0;
        std::string bytes = li::build(f);
        bytes[60] = 0x05;  // repair the DT length and the cycle counts
        bytes.resize(bytes.size() - r.cut);
        bytes.append(r.zeros, '\0');
        const conversion c = convert(bytes);
        EXPECT_EQ(c.result, 0) << testing::PrintToString(c.messages);
        const std::vector<std::string> found = lines_with(c, "The last DT block ends");
        ASSERT_EQ(found.size(), 1u) << testing::PrintToString(c.messages);
        EXPECT_EQ(found[0].rfind(r.begins, 0), 0u) << found[0];
        const std::string ending = ". File: logs/in.mf4";
        EXPECT_EQ(found[0].substr(found[0].size() - std::min(found[0].size(), ending.size())), ending);
    }
}

// Runs the built converter (CORVANE_BINARY) with the arguments in a child
// whose allocations are limited to `limit` bytes; its exit code and
// standard error.
test_support::run_result run_limited(const std::vector<std::string>& args, rlim_t limit) {
    test_support::run_result result;
    const char* binary = std::getenv("CORVANE_BINARY");
    if (!binary) {
        ADD_FAILURE() << "CORVANE_BINARY is not set";
        return result;
    }
    temp_folder tmp;
    const std::string err_path = tmp.path + "err";
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit data{limit, limit};
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::setrlimit(RLIMIT_DATA, &data) != 0 || err < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    const test_support::child_result child = test_support::wait_child(pid);
    result.exit_code = child.exit_code;
    result.err = read_file(err_path);
    return result;
}

TEST(mdf_input_read_log, memory_running_out_while_records_are_read_is_said) {
#ifdef CORVANE_ASAN
    GTEST_SKIP() << "the sanitizer reserves more than any data limit";
#endif
    // The LIN group goes back in time, so the file is read whole: 400,000
    // CAN records do not fit in 16 MiB.
    temp_folder tmp;
    {
        li::file f = li::logger_file();
        li::data_group lin = lin_frames(2);
        std::swap(lin.records[0], lin.records[1]);
        f.data_groups = {can_frames(400000), lin};
        tmp.folder("logs");
        tmp.file("logs/in.mf4", li::build(f));
    }
    const test_support::run_result r = run_limited({"-b", "0", tmp.path + "logs"}, rlim_t{16} << 20);
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_NE(r.err.find("Error during conversion of logs/in.mf4: out of memory\n"), std::string::npos) << r.err;
    EXPECT_TRUE(test_support::exists(tmp.path + "logs/in.mf4"));
}

// Wherever a file fails because memory ran out, its last line says so: also
// when the buffer for the input cannot be had.
TEST(mdf_input_read_log, memory_running_out_anywhere_is_said) {
#ifdef CORVANE_ASAN
    GTEST_SKIP() << "the sanitizer reserves more than any data limit";
#endif
    struct row {
        const char* name;
        const char* file;  // in logs/
        void (*lay_out)(const std::string& path);
        std::vector<std::string> options;
        int exit_code;
        const char* said;  // a line before the last one, or null
    };
    const row rows[] = {
        {"a buffer of 24 MiB",
         "in.mf4",
         [](const std::string& path) {
             // 32 MiB that take no room on disk; the buffer is asked for
             // before a byte is read.
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t{32} << 20), 0);
             ASSERT_EQ(::close(fd), 0);
         },
         {"-b", "25165824"},
         8,
         "Could not allocate buffer of size 25165824\n"},
        {"the content of an encrypted container of 32 MiB",
         "in.mfe",
         [](const std::string& path) {
             // A container's header grown to 32 MiB without taking room on
             // disk: its content's room is taken before the content is read.
             const generic_file_test::bytes header = generic_file_test::make_encrypted({}, "pw", {});
             std::ofstream(path, std::ios::binary) << std::string(header.begin(), header.end());
             ASSERT_EQ(::truncate(path.c_str(), off_t{32} << 20), 0);
         },
         {"-b", "0"},
         2,
         "Could not decrypt file\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder tmp;
        tmp.folder("logs");
        r.lay_out(tmp.path + "logs/" + r.file);
        const std::string passwords = tmp.file("pw.json", "{\"0000ABCD\": \"pw\"}");
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"-p", passwords, tmp.path + "logs"});
        const test_support::run_result result = run_limited(args, rlim_t{16} << 20);
        EXPECT_EQ(result.exit_code, r.exit_code) << result.err;
        const std::string last = "Error during conversion of logs/" + std::string(r.file) + ": out of memory\n";
        ASSERT_GE(result.err.size(), last.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last) << result.err;
        if (r.said) {
            EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        }
        EXPECT_TRUE(test_support::exists(tmp.path + "logs/" + r.file));
    }
}

TEST(mdf_input_read_log, a_repaired_unfinished_file_has_no_records_beyond_its_counts) {
    // The logger stopped before it wrote the cycle counts (all 0) and the
    // last DT length; the repair counts the records, so none lies beyond.
    li::file f = li::logger_file();
    f.file_id = "UnFinMF ";
    f.data_groups = {can_frames(5), lin_frames(4)};
    for (li::data_group& dg : f.data_groups)
        dg.groups[0].cycle_count = 0;
    std::string bytes = li::build(f);
    bytes[60] = 0x05;  // repair the DT length and the cycle counts
    const conversion c = convert(bytes);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(frames_in(c.can_log), 5u);
    EXPECT_EQ(frames_in(c.lin_log), 4u);
    EXPECT_TRUE(lines_with(c, "beyond its cycle count").empty()) << testing::PrintToString(c.messages);
}

}  // namespace

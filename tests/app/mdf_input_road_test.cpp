// Logger-style MDF files from end to end: the command line, the driver with
// its container loop, the real MDF input glue over the MDF library, and the
// ASC writer. The files are laid out byte by byte (logger_image.h).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "logger_image.h"
#include "support/generic_file_encoder.h"
#include "test_support.h"

namespace li = logger_image;
namespace gf = generic_file_test;
using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

// Fills only time, channel, id, dlc and data; the flag fields keep their defaults unless the
// caller sets them afterwards, as it does for `ext`, `fd` and `fd64`.
li::can_frame can(double time, uint8_t channel, uint32_t id, uint8_t dlc, const std::string& data) {
    li::can_frame f;
    f.time = time;
    f.channel = channel;
    f.id = id;
    f.dlc = dlc;
    f.data = data;
    return f;
}

// Bytes 0, 1, …, n-1; for example counting(12) gives 00 to 0B, the payload printed for the frame
// at 2.000000 in can_log.
std::string counting(int n) {
    std::string bytes;
    for (int i = 0; i < n; i++)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// CAN data frames (standard, extended, CAN FD with bit rate switch), remote
// frames, error frames, LIN frames on two channels each, in three data
// groups: record ids in one plain data block, a zipped block, a list of two
// blocks.
li::file bus_file(const std::string& version_text, uint16_t version) {
    // Starts from the logger_file defaults; only the version text and number change, so the same
    // content can be built as 4.20, 4.11 or a refused version.
    li::file f = li::logger_file();
    f.version_text = version_text;
    f.version = version;

    // Extended id with the direction flag set: it logs as "01ABCDEFx" and "Tx" on channel 2 at
    // 1.5.
    li::can_frame ext = can(1.5, 2, 0x1ABCDEF, 4, "\xDE\xAD\xBE\xEF");
    ext.ide = ext.dir = true;
    // DLC 9 with 12 bytes, EDL and BRS set: it logs as "1 0 9 12" followed by bytes 00 to 0B.
    li::can_frame fd = can(2.0, 1, 0x10, 9, counting(12));
    fd.edl = fd.brs = true;
    li::data_group mixed;
    // One record-id byte per record; the first element of each record pair picks the group by its
    // position in `groups`, so 0 is the data group, 1 LIN and 2 the error group.
    mixed.record_id_size = 1;
    mixed.groups = {li::can_data_group(1), li::lin_frame_group(2), li::can_error_group(3)};
    // Records are in time order within this group (0.75 to 2.5); the error record at 1.25 yields
    // no line in either log.
    mixed.records = {{0, li::can_data_record(can(0.75, 1, 0x123, 2, "\xAA\xBB"))},
                     {1, li::lin_record({1.0, 1, 0x21, true, 3, "\x11\x22\x33"})},
                     {2, li::can_error_record(1.25, 1, 2)},
                     {0, li::can_data_record(ext)},
                     {0, li::can_data_record(fd)},
                     {1, li::lin_record({2.5, 2, 0x3F, false, 2, "\x01\x02"})}};

    // A remote frame with DLC 3 and no data bytes; at 0.5 it is the earliest event, so it opens
    // can_log although it sits in the second data group.
    li::can_frame remote = can(0.5, 1, 0x7FF, 3, "");
    li::data_group zipped;
    zipped.record_id_size = 1;
    zipped.groups = {li::can_remote_group(1), li::can_data_group(2, 8)};
    zipped.records = {{0, li::can_remote_record(remote)},
                      {1, li::can_data_record(can(1.75, 2, 0x55, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"), 8)}};
    // This data group is stored compressed.
    zipped.layout = li::storage::zipped;

    // DLC F with 64 bytes and every flag set; it logs on channel 3 as "1 1 F 64".
    li::can_frame fd64 = can(3.0, 3, 0x1234567, 15, counting(64));
    fd64.ide = fd64.edl = fd64.brs = fd64.esi = true;
    li::data_group listed;
    // No record-id size is set, so this data group's single group takes its records with no id
    // byte.
    listed.groups = {li::can_data_group(0)};
    listed.records = {{0, li::can_data_record(fd64)}};
    // The CAN FD length codes between 9 and 15, with the bit rate switch.
    for (uint8_t dlc = 10; dlc <= 14; dlc++) {
        // Payload lengths for DLC 10 to 14, indexed by dlc - 10; the times run from 3.0 + 0.125 =
        // 3.125 up to 3.625, and the ids from 0x2A to 0x2E, matching can_log.
        static const int lengths[] = {16, 20, 24, 32, 48};
        li::can_frame frame = can(3.0 + 0.125 * (dlc - 9), 3, 0x20u + dlc, dlc, counting(lengths[dlc - 10]));
        frame.edl = frame.brs = true;
        listed.records.push_back({0, li::can_data_record(frame)});
    }
    // Stored as a list of data blocks instead of one block.
    listed.layout = li::storage::listed;

    // The data-group order differs from time order, so the logs being sorted by time shows the
    // events are merged across groups.
    f.data_groups = {mixed, zipped, listed};
    return f;
}

// The logs of bus_file: error frames give no line; the remote frame of the
// zipped group and the frames of the listed group stand in time order among
// the others.
const char* const can_log =
    "date Tue Nov 14 22:13:20 2023\n"
    "base hex  timestamps absolute\n"
    "Begin Triggerblock\n"
    "   0.500000 CANFD   1 Rx        7FF                                   0 0 3  3        0    0       10        "
    "0        0        0        0        0\n"
    "   0.750000 CANFD   1 Rx        123                                   0 0 2  2 AA BB        0    0        0    "
    "    0        0        0        0        0\n"
    "   1.500000 CANFD   2 Tx   01ABCDEFx                                  0 0 4  4 DE AD BE EF        0    0      "
    "  0        0        0        0        0        0\n"
    "   1.750000 CANFD   2 Rx        055                                   0 0 8  8 01 02 03 04 05 06 07 08        "
    "0    0        0        0        0        0        0        0\n"
    "   2.000000 CANFD   1 Rx        010                                   1 0 9 12 00 01 02 03 04 05 06 07 08 09 "
    "0A 0B        0    0     3000        0        0        0        0        0\n"
    "   3.000000 CANFD   3 Rx   01234567x                                  1 1 F 64 00 01 02 03 04 05 06 07 08 09 "
    "0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D "
    "2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F        0    0     7000        0        0        0       "
    " 0        0\n"
    "   3.125000 CANFD   3 Rx        02A                                   1 0 A 16 00 01 02 03 04 05 06 07 08 09 0A "
    "0B 0C 0D 0E 0F        0    0     3000        0        0        0        0        0\n"
    "   3.250000 CANFD   3 Rx        02B                                   1 0 B 20 00 01 02 03 04 05 06 07 08 09 0A "
    "0B 0C 0D 0E 0F 10 11 12 13        0    0     3000        0        0        0        0        0\n"
    "   3.375000 CANFD   3 Rx        02C                                   1 0 C 24 00 01 02 03 04 05 06 07 08 09 0A "
    "0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17        0    0     3000        0        0        0        0        0\n"
    "   3.500000 CANFD   3 Rx        02D                                   1 0 D 32 00 01 02 03 04 05 06 07 08 09 0A "
    "0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F        0    0     3000        0        0        0  "
    "      0        0\n"
    "   3.625000 CANFD   3 Rx        02E                                   1 0 E 48 00 01 02 03 04 05 06 07 08 09 0A "
    "0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F    "
    "    0    0     3000        0        0        0        0        0\n"
    "End Triggerblock\n";
// The LIN times are 1.0 s earlier than recorded (1.0 becomes 0.0 and 2.5 becomes 1.5), and the
// date line is one second later than can_log's.
const char* const lin_log =
    "date Tue Nov 14 22:13:21 2023\n"
    "base hex  timestamps absolute\n"
    "Begin Triggerblock\n"
    "    0.000000 1 21  Tx d 3 11 22 33\n"
    "    1.500000 2 3f  Rx d 2 01 02\n"
    "End Triggerblock\n";

// Copies the characters one for one into the byte vector the file encoder takes.
gf::bytes as_bytes(const std::string& text) { return gf::bytes(text.begin(), text.end()); }

// Every form of the same content (two versions, compressed, compressed and then encrypted) must
// give byte-identical logs.
TEST(mdf_input_road, logger_files_convert_to_exact_logs) {
    struct variant {
        const char* what;
        std::string bytes;
    };
    const std::string v420 = li::build(bus_file("4.20", 420));
    const std::string v411 = li::build(bus_file("4.11", 411));
    gf::encrypted_options device;
    // The serial matches the key "0000ABCD" in the password file below, which pairs it with the
    // secret used for encryption.
    device.serial = 0x0000ABCD;
    // Only the 4.20 image is wrapped; both wrapped variants build on this one compressed buffer.
    const gf::bytes compressed = gf::make_compressed(as_bytes(v420));
    const variant variants[] = {
        {"4.20", v420},
        {"4.11", v411},
        {"compressed", std::string(compressed.begin(), compressed.end())},
        {"compressed and encrypted",
         [&] {
             // An immediately called lambda lets the variants array stay const while holding the
             // encrypted bytes.
             gf::bytes b = gf::make_encrypted(compressed, "device secret", device);
             return std::string(b.begin(), b.end());
         }()},
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(v.what);
        // A fresh folder per variant keeps one variant's logs from satisfying another's checks.
        temp_folder tmp;
        const std::string passwords = tmp.file("pw.json", "{\"0000ABCD\": \"device secret\"}");
        tmp.file("in.mf4", v.bytes);
        log_capture log(log_level_error);
        // The password file is passed to every variant, encrypted or not; the logs are named after
        // the input's stem plus _CAN.asc and _LIN.asc.
        EXPECT_EQ(run({"--verbosity=2", "-p", passwords, tmp.path + "in.mf4"}), 0) << log.all();
        EXPECT_EQ(read_file(tmp.path + "in_CAN.asc"), can_log);
        EXPECT_EQ(read_file(tmp.path + "in_LIN.asc"), lin_log);
    }
}

TEST(mdf_input_road, files_that_mark_values_invalid_convert_to_the_same_logs) {
    // Every channel of every group has an invalidation bit; its value is
    // written as the record holds it, and the input goes with -d.
    std::set<std::string> names;
    // Collects the names of every channel and of every part of a channel, across all groups of all
    // data groups, so each one gets an invalidation bit.
    for (const li::data_group& dg : bus_file("4.20", 420).data_groups)
        for (const li::group& g : dg.groups)
            for (const li::channel& c : g.channels) {
                names.insert(c.name);
                for (const li::channel& part : c.parts)
                    names.insert(part.name);
            }
    for (const bool every_record : {false, true}) {
        SCOPED_TRACE(every_record ? "every record" : "every other record");
        li::file f = bus_file("4.20", 420);
        // The predicate gets a record index; when every_record is false it answers true only for
        // odd indices.
        li::add_invalidation_bits(f, names, [every_record](size_t record) { return every_record || record % 2 == 1; });
        temp_folder tmp;
        tmp.file("in.mf4", li::build(f));
        log_capture log(log_level_error);
        // With -d the input is deleted once it is converted, which the tree check below relies on.
        EXPECT_EQ(run({"-d", tmp.path + "in.mf4"}), 0) << log.all();
        EXPECT_EQ(read_file(tmp.path + "in_CAN.asc"), can_log);
        EXPECT_EQ(read_file(tmp.path + "in_LIN.asc"), lin_log);
        EXPECT_EQ(tmp.tree(), (std::set<std::string>{"in_CAN.asc", "in_LIN.asc"}));
    }
}

TEST(mdf_input_road, refused_files_fail_with_result_8) {
    struct refusal {
        const char* what;
        void (*change)(li::file&);
        const char* message;
        const char* cause;  // the glue's info line on why, if the glue refused it
    };
    // The first five cases are refused by the glue and log a cause; the last three fail while
    // parsing the header and have no cause line.
    const refusal refusals[] = {
        {"version 4.10",
         [](li::file& f) {
             f.version_text = "4.10";
             f.version = 410;
         },
         "Could not open MDF", "Open MDF: Unsupported MDF version"},
        {"MDF 3",
         [](li::file& f) {
             f.version_text = "3.30";
             f.version = 330;
         },
         "Could not open MDF", "Open MDF: The block tree could not be read whole"},
        {"two file histories", [](li::file& f) { f.histories.push_back(li::history_xml()); }, "Could not open MDF",
         "Open MDF: Not exactly one file history entry"},
        {"a tool vendor", [](li::file& f) { f.histories = {li::history_xml("CV", "Vendor")}; }, "Could not open MDF",
         "Open MDF: Not written by the logger (file history tool)"},
        {"another tool code",
         [](li::file& f) {
             f.program = "XY";
             f.histories = {li::history_xml("XY")};
         },
         "Could not open MDF", "Open MDF: Not written by the logger (program identifier)"},
        {"no serial number", [](li::file& f) { f.header_xml = li::header_xml("", "5", "1"); },
         "Could not parse file header", nullptr},
        {"no session", [](li::file& f) { f.header_xml = li::header_xml("0000ABCD", "", "1"); },
         "Could not parse file header", nullptr},
        {"no split", [](li::file& f) { f.header_xml = li::header_xml("0000ABCD", "5", "x"); },
         "Could not parse file header", nullptr},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        li::file f = bus_file("4.20", 420);
        r.change(f);
        temp_folder tmp;
        tmp.file("in.mf4", li::build(f));
        log_capture log(log_level_info);
        // Verbosity 4 together with capture at info level lets the glue's info-level cause lines
        // reach the log; 8 is the result for a refused file.
        EXPECT_EQ(run({"--verbosity=4", "-d", tmp.path + "in.mf4"}), 8);
        EXPECT_TRUE(log.has(r.message)) << log.all();
        // Why the glue refused the file reaches the log on a line of its own.
        if (r.cause) {
            // Exactly once: the cause must not be repeated by the layers above the glue.
            EXPECT_EQ(log.count(log_level_info, r.cause), 1) << log.all();
        }
        EXPECT_TRUE(log.has(std::string("Error during conversion of in.mf4"))) << log.all();
        // Even with -d a refused input stays, and no partial log is left behind.
        EXPECT_EQ(tmp.tree(), std::set<std::string>{"in.mf4"}) << "no log is left, the input is kept";
    }
}

// Captures whole log lines, source location included.
struct source_capture {
    std::vector<std::string> lines;
    // Sends only the source and message parts of each line, so a line begins with its
    // function@file:line.
    source_capture() { log_set_output(log_mask_source | log_mask_message, this, capture); }
    ~source_capture() {
        // Restores the default stderr output with every part and turns logging off, so later tests
        // start from the same state.
        log_set_output(log_mask_header | log_mask_tag | log_mask_source | log_mask_message, nullptr, log_output_stderr);
        log_set_level(log_level_none);
    }
    static int64_t capture(log_line* line, void* user) {
        // Copies the line from start up to, but not including, end.
        static_cast<source_capture*>(user)->lines.emplace_back(line->start, line->end);
        return 0;
    }
};

TEST(mdf_input_road, damaged_data_fail_the_file_with_the_library_s_error_line) {
    li::file f = bus_file("4.20", 420);
    // Corrupts the compressed data of the zipped group (index 1), so the failure comes from
    // reading data and not from opening the file.
    f.data_groups[1].layout = li::storage::broken_zip;
    temp_folder tmp;
    tmp.file("in.mf4", li::build(f));
    source_capture log;
    EXPECT_EQ(run({"-d", tmp.path + "in.mf4"}), 8);
    bool located = false;
    std::string all;
    for (const std::string& line : log.lines) {
        all += line + "\n";
        // Read whole, or a piece at a time.
        located |=
            line.rfind("ReadData@mdfreader.cpp:", 0) == 0 || line.rfind("ReadPiece@recordpiecereader.cpp:", 0) == 0;
    }
    EXPECT_TRUE(located) << all;
    EXPECT_NE(all.find(std::string("Error during conversion of in.mf4")), std::string::npos) << all;
    EXPECT_EQ(tmp.tree(), std::set<std::string>{"in.mf4"}) << "nothing converted, the input is kept";
}

TEST(mdf_input_road, folders_and_options) {
    struct layout {
        std::vector<std::string> options;
        std::set<std::string> outputs;  // below the scratch folder, besides the inputs
    };
    // Entries ending in '/' are folders; these paths exist before every run and must still be
    // there after it.
    const std::set<std::string> inputs = {"logs/", "logs/a.mf4", "logs/sub/", "logs/sub/b.MF4", "out/"};
    // With no option the logs go to a sibling folder logs_out that mirrors the sub-folders; -X
    // writes them beside the inputs; -O moves logs_out under the folder given; the -b buffer sizes
    // must not change where anything goes.
    const layout layouts[] = {
        {{},
         {"logs_out/", "logs_out/a_CAN.asc", "logs_out/a_LIN.asc", "logs_out/sub/", "logs_out/sub/b_CAN.asc",
          "logs_out/sub/b_LIN.asc"}},
        {{"-X"}, {"logs/a_CAN.asc", "logs/a_LIN.asc", "logs/sub/b_CAN.asc", "logs/sub/b_LIN.asc"}},
        {{"-O", "out"},
         {"out/logs_out/", "out/logs_out/a_CAN.asc", "out/logs_out/a_LIN.asc", "out/logs_out/sub/",
          "out/logs_out/sub/b_CAN.asc", "out/logs_out/sub/b_LIN.asc"}},
        {{"-b", "0", "-X"}, {"logs/a_CAN.asc", "logs/a_LIN.asc", "logs/sub/b_CAN.asc", "logs/sub/b_LIN.asc"}},
        {{"-b", "4KB", "-X"}, {"logs/a_CAN.asc", "logs/a_LIN.asc", "logs/sub/b_CAN.asc", "logs/sub/b_LIN.asc"}},
    };
    // One 4.11 image serves both inputs; b.MF4 checks that the upper-case extension is also picked
    // up.
    const std::string file = li::build(bus_file("4.11", 411));
    for (const layout& l : layouts) {
        std::string what;
        for (const std::string& o : l.options)
            what += o + " ";
        SCOPED_TRACE(what);
        temp_folder tmp;
        tmp.folder("logs");
        tmp.folder("logs/sub");
        tmp.folder("out");
        tmp.file("logs/a.mf4", file);
        tmp.file("logs/sub/b.MF4", file);
        std::vector<std::string> args = l.options;
        // The -O value in the table is a placeholder; the real folder path is known only once the
        // temp folder exists.
        if (!args.empty() && args[0] == "-O")
            args[1] = tmp.path + "out";
        // The input is the folder itself, so the files are found by walking it.
        args.push_back(tmp.path + "logs");
        log_capture log(log_level_error);
        EXPECT_EQ(run(args), 0) << log.all();
        std::set<std::string> want = inputs;
        want.insert(l.outputs.begin(), l.outputs.end());
        EXPECT_EQ(tmp.tree(), want);
        for (const std::string& out : l.outputs) {
            // "_CAN.asc" is 8 characters long; only the CAN logs are compared here.
            if (out.size() > 8 && out.compare(out.size() - 8, 8, "_CAN.asc") == 0) {
                EXPECT_EQ(read_file(tmp.path + out), can_log) << out;
            }
        }
    }
}

TEST(mdf_input_road, delete_converted_removes_only_converted_inputs) {
    temp_folder tmp;
    tmp.file("good.mf4", li::build(bus_file("4.20", 420)));
    li::file refused = bus_file("4.10", 410);
    refused.version_text = "4.10";
    tmp.file("refused.mf4", li::build(refused));
    log_capture log(log_level_error);
    // One refused input makes the whole run return 8, yet the good file is still converted and
    // deleted while the refused one is kept.
    EXPECT_EQ(run({"-d", tmp.path + "good.mf4", tmp.path + "refused.mf4"}), 8);
    EXPECT_EQ(tmp.tree(), (std::set<std::string>{"good_CAN.asc", "good_LIN.asc", "refused.mf4"}));
}

}  // namespace

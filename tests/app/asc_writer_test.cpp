/*
 * Checks the ASC log writer byte for byte through its record_handler operations: on_new_file, then
 * on_record for each frame, then on_end_file. writer_fixture runs a writer over a fault_fs in a
 * temporary folder, so each test can read out_CAN.asc and out_LIN.asc afterwards or make opens,
 * writes, closes and removes fail. can_frame, lin_record and bytes build the frames. Expected text
 * comes from literal logs, from snprintf with the log's column formats, or from
 * short_string_append_format. The cases cover each log's header dated from its first usable frame,
 * times relative to it, refused times, logs dropped or kept, and fast paths that must match the
 * formatter.
 */
#include "app/asc_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/format.h"
#include "test_support.h"

using test_support::exists;
using test_support::fault_fs;
using test_support::log_capture;
using test_support::read_file;
using test_support::temp_folder;

namespace {

// Builds a CAN data frame record. Bit 31 of id sets ide, so 0x81ABCDEF is extended and the log
// shows its low 29 bits as 01ABCDEFx. dlc is stored as given and need not match the data length.
// Data is copied with its explicit length, so strings of zero bytes keep their size.
cBusMsgHelper_t can_frame(double time, uint8_t channel, uint32_t id, uint8_t dlc, const std::string& data,
                          bool transmit = false) {
    cBusMsgHelper_t r;
    r.kind = can_data_frame;
    r.time = time;
    r.channel = channel;
    r.id = id;
    r.ide = (id & 0x80000000u) ? 1 : 0;
    r.dir = transmit ? 1 : 0;
    r.dlc = dlc;
    short_string_assign_bytes(&r.data, data.data(), static_cast<int64_t>(data.size()));
    return r;
}

// Builds a LIN record whose received count is the data length, so an empty string gives a frame
// with count 0; transmit sets lin_dir.
cBusMsgHelper_t lin_record(double time, uint8_t channel, uint32_t id, const std::string& data, bool transmit) {
    cBusMsgHelper_t r;
    r.kind = lin_frame;
    r.time = time;
    r.channel = channel;
    r.id = id;
    r.lin_dir = transmit ? 1 : 0;
    r.lin_received_count = static_cast<uint8_t>(data.size());
    short_string_assign_bytes(&r.data, data.data(), static_cast<int64_t>(data.size()));
    return r;
}

// Returns count bytes counting up from first, e.g. bytes(3, 1) gives 01 02 03.
std::string bytes(int count, int first = 0) {
    std::string s;
    for (int i = 0; i < count; i++)
        s.push_back(static_cast<char>(first + i));
    return s;
}

// A writer over a folder, with one input file's information.
struct writer_fixture {
    // Members are built in declaration order: the folder exists before the fault_fs over it, and
    // the fault_fs exists before the writer made over it.
    temp_folder tmp;
    fault_fs* fs = fault_fs::create(tmp.path);
    record_handler* writer = asc_writer_new(fs->get());
    mdf_file_info info{};

    // The output path "out" is why the logs are tmp.path plus out_CAN.asc and out_LIN.asc.
    writer_fixture() {
        short_string_assign_bytes(&info.input_path, "in.mf4", 6);
        short_string_assign_bytes(&info.output_path, "out", 3);
    }
    // The writer is freed before the file system it writes through; asc_writer_free accepts null,
    // so a test that frees the writer itself sets it to null.
    ~writer_fixture() {
        asc_writer_free(writer);
        mdf_file_info_destroy(&info);
        fault_fs::destroy(fs);
    }
    // start may be called again after end to begin the writer's next input file with the same or a
    // changed info.
    bool start() { return writer->ops->on_new_file(writer, &info, false); }
    bool put(const cBusMsgHelper_t& r) { return writer->ops->on_record(writer, &r); }
    bool end(record_end how = record_end_complete) { return writer->ops->on_end_file(writer, how); }
    std::string can() const { return read_file(tmp.path + "out_CAN.asc"); }
    std::string lin() const { return read_file(tmp.path + "out_LIN.asc"); }
};

// The text before `marker` of every line between the header and the footer,
// one line each.
std::string time_columns(const std::string& log, const char* marker) {
    std::string out;
    // Scanning starts after the header, so the date and base lines are never taken.
    size_t at = log.find("Begin Triggerblock\n");
    if (at == std::string::npos)
        return out;
    // 19 is the length of "Begin Triggerblock\n".
    at += 19;
    for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        size_t cut = log.find(marker, at);
        // A line is taken only when marker lies before its newline; the footer gives npos or a
        // later position, both past end. E.g. "   0.750000 CANFD   1 ..." with marker " CANFD"
        // adds "   0.750000\n".
        if (cut < end)
            out += log.substr(at, cut - at) + "\n";
    }
    return out;
}

}  // namespace

// Codes 0 to 8 are their own lengths and 9 to 15 map to 12 to 64; codes 16 to 31 are checked to
// map as their low four bits do.
TEST(AscWriter, DlcToLength) {
    const int expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (uint32_t code = 0; code < 32; code++)
        EXPECT_EQ(can_dlc_to_length(code), expected[code % 16]) << code;
}

// The header's date is the whole second of the first frame's time, and each time column is the
// frame time minus that second: 1700000002.25 gives 2.250000.
TEST(AscWriter, CanLogIsByteExact) {
    writer_fixture f;
    ASSERT_TRUE(f.start());

    cBusMsgHelper_t standard = can_frame(1700000000.75, 1, 0x123, 8, bytes(8, 1));
    // 0x81ABCDEF has bit 31 set, so it is extended and shown as 01ABCDEFx, here with Tx.
    cBusMsgHelper_t extended = can_frame(1700000002.25, 2, 0x81ABCDEF, 4, "\xDE\xAD\xBE\xEF", true);
    cBusMsgHelper_t remote = can_frame(1700000003.0, 1, 0x7FF, 3, std::string(3, '\0'));
    // A remote frame writes dlc 3 and length 3 but no data bytes, and its flag column reads 10,
    // rtr shifted left by 4.
    remote.kind = can_remote_frame;
    remote.rtr = 1;
    // dlc 9 means 12 bytes; edl and brs give flags 0x1000 | 0x2000, written as 3000, and brs shows
    // as 1 in the column pair before the dlc.
    cBusMsgHelper_t fd = can_frame(1700000004.125, 3, 0x10, 9, bytes(12), true);
    fd.edl = 1;
    fd.brs = 1;
    // Channel 255 fills the three-digit column; dlc 15 means 64 bytes, and edl, brs and esi
    // together give flags 7000.
    cBusMsgHelper_t fd64 = can_frame(1700000005.5, 255, 0x80000001, 15, bytes(64));
    fd64.edl = 1;
    fd64.brs = 1;
    fd64.esi = 1;
    // dlc 0 with no data writes length 0 and no data bytes.
    cBusMsgHelper_t empty = can_frame(1700000006.0, 1, 0x5, 0, "");
    for (const cBusMsgHelper_t* r : {&standard, &extended, &remote, &fd, &fd64, &empty})
        ASSERT_TRUE(f.put(*r));
    ASSERT_TRUE(f.end());

    const char* expected =
        "date Tue Nov 14 22:13:20 2023\n"
        "base hex  timestamps absolute\n"
        "Begin Triggerblock\n"
        "   0.750000 CANFD   1 Rx        123                                   0 0 8  8 01 02 03 04 05 06 07 08        "
        "0    0        0        0        0        0        0        0\n"
        "   2.250000 CANFD   2 Tx   01ABCDEFx                                  0 0 4  4 DE AD BE EF        0    0      "
        "  0        0        0        0        0        0\n"
        "   3.000000 CANFD   1 Rx        7FF                                   0 0 3  3        0    0       10        "
        "0        0        0        0        0\n"
        "   4.125000 CANFD   3 Tx        010                                   1 0 9 12 00 01 02 03 04 05 06 07 08 09 "
        "0A 0B        0    0     3000        0        0        0        0        0\n"
        "   5.500000 CANFD 255 Rx   00000001x                                  1 1 F 64 00 01 02 03 04 05 06 07 08 09 "
        "0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D "
        "2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F        0    0     7000        0        0        0       "
        " 0        0\n"
        "   6.000000 CANFD   1 Rx        005                                   0 0 0  0        0    0        0        "
        "0        0        0        0        0\n"
        "End Triggerblock\n";
    EXPECT_EQ(f.can(), expected);
    // No LIN frame: the LIN log is gone again.
    EXPECT_FALSE(exists(f.tmp.path + "out_LIN.asc"));
}

TEST(AscWriter, LinLogHasItsOwnTimeBase) {
    writer_fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000000.75, 1, 0x123, 1, "\x01")));
    // The LIN log is dated from its own first frame, 1700000100.5, so its times count from
    // 1700000100: the next frame at 1700000112.125 reads 12.125000. Id 0x7F is written as 3f, its
    // low six bits in lower-case hex.
    ASSERT_TRUE(f.put(lin_record(1700000100.5, 1, 0x7F, "\x11\x22\x33", true)));
    // An empty LIN frame still leaves a space after its count of 0.
    ASSERT_TRUE(f.put(lin_record(1700000112.125, 2, 0x01, "", false)));
    ASSERT_TRUE(f.end());
    EXPECT_EQ(f.lin(),
              "date Tue Nov 14 22:15:00 2023\n"
              "base hex  timestamps absolute\n"
              "Begin Triggerblock\n"
              "    0.500000 1 3f  Tx d 3 11 22 33\n"
              "   12.125000 2 1  Rx d 0 \n"
              "End Triggerblock\n");
    // The CAN log keeps the date of its own first frame.
    EXPECT_NE(f.can().find("date Tue Nov 14 22:13:20 2023\n"), std::string::npos);
}

// A LIN frame alone leaves only the LIN log; the CAN log opened by start is removed at end because
// it got no frame.
TEST(AscWriter, OnlyLinFramesLeaveNoCanLog) {
    writer_fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(lin_record(1700000000.0, 1, 0x10, "\x01", false)));
    ASSERT_TRUE(f.end());
    EXPECT_FALSE(exists(f.tmp.path + "out_CAN.asc"));
    EXPECT_TRUE(exists(f.tmp.path + "out_LIN.asc"));
}

// These kind values are accepted yet written nowhere, and at end both opened logs are removed,
// leaving the folder empty.
TEST(AscWriter, OtherKindsWriteNothing) {
    writer_fixture f;
    ASSERT_TRUE(f.start());
    for (int32_t kind : {0, 3, 5, 6, 7, 8}) {
        cBusMsgHelper_t r = can_frame(1700000000.0, 1, 0x1, 1, "\x01");
        r.kind = kind;
        EXPECT_TRUE(f.put(r)) << kind;
    }
    ASSERT_TRUE(f.end());
    EXPECT_TRUE(f.tmp.tree().empty());
}

TEST(AscWriter, TimesThatCannotBeDatedAreRefused) {
    // Each of these fails as a first frame. 1e17 lies below 2^63, inside what later frames may
    // use, yet it still cannot give the header's date.
    const double times[] = {std::nan(""),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            -1e300,
                            9.3e18,
                            1e17};
    for (double t : times) {
        SCOPED_TRACE(t);
        writer_fixture f;
        log_capture logs(log_level_error);
        ASSERT_TRUE(f.start());
        // Each refusal logs one line and writes no header.
        EXPECT_FALSE(f.put(can_frame(t, 1, 0x1, 1, "\x01")));
        EXPECT_FALSE(f.put(lin_record(t, 1, 0x1, "\x01", false)));
        EXPECT_EQ(logs.all(), "Could not convert CAN time\nCould not convert LIN time\n");
        // The next frame with a usable time writes the header.
        EXPECT_TRUE(f.put(can_frame(1700000000.75, 1, 0x1, 1, "\x01")));
        ASSERT_TRUE(f.end());
        // rfind at 0 tests that the log starts with that frame's header, so the refused frames
        // left nothing before it.
        EXPECT_EQ(f.can().rfind("date Tue Nov 14 22:13:20 2023\n", 0), 0u);
        // The refused LIN frame was its log's only frame, so the LIN log is removed.
        EXPECT_FALSE(exists(f.tmp.path + "out_LIN.asc"));
    }
}

// Every later frame's time is checked as the first one's: a time that is
// not a number, or lies outside time_t, fails the frame and writes nothing.
TEST(AscWriter, LaterFrameTimesOutsideTimeTAreRefused) {
    const double beyond = 9223372036854775808.0;  // 2^63
    struct row {
        double time;
        bool accepted;
    };
    // The accepted range runs from -2^63 up to but not including 2^63: the largest double below
    // 2^63 and -2^63 itself pass, while 2^63 and the next double below -2^63 fail. Unlike a first
    // frame, a later frame needs no date of its own.
    const row rows[] = {
        {std::nan(""), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {beyond, false},
        {-std::nextafter(beyond, std::numeric_limits<double>::infinity()), false},
        {std::nextafter(beyond, 0.0), true},
        {-beyond, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.time);
        writer_fixture f;
        ASSERT_TRUE(f.start());
        // A CAN and a LIN frame first set both time bases, so the rows test later frames only.
        ASSERT_TRUE(f.put(can_frame(1700000000.75, 1, 0x1, 1, "\x01")));
        ASSERT_TRUE(f.put(lin_record(1700000000.5, 1, 0x1, "\x01", false)));
        // Capture starts here so only the messages of the tested frames are compared.
        log_capture logs(log_level_error);
        EXPECT_EQ(f.put(can_frame(r.time, 1, 0x2, 1, "\x02")), r.accepted);
        EXPECT_EQ(f.put(lin_record(r.time, 1, 0x2, "\x02", false)), r.accepted);
        EXPECT_EQ(logs.all(), r.accepted ? "" : "Could not convert CAN time\nCould not convert LIN time\n");
        ASSERT_TRUE(f.end());
        // Header, frames, footer.
        const std::string can = f.can();
        // Three header lines and one footer line, plus one line per written CAN frame: 6 when the
        // row's frame is accepted, 5 when it is refused.
        EXPECT_EQ(static_cast<size_t>(std::count(can.begin(), can.end(), '\n')), r.accepted ? 3u + 2 + 1 : 3u + 1 + 1);
    }
}

// An input file that did not convert completely leaves the logs of an
// earlier run as they were and no file of its own.
TEST(AscWriter, IncompleteFileLeavesEarlierLogs) {
    writer_fixture f;
    f.tmp.file("out_CAN.asc", "earlier CAN log\n");
    f.tmp.file("out_LIN.asc", "earlier LIN log\n");
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000000.75, 1, 0x1, 1, "\x01")));
    ASSERT_TRUE(f.put(lin_record(1700000000.5, 1, 0x1, "\x01", false)));
    // Ending an incomplete file still answers true.
    EXPECT_TRUE(f.end(record_end_incomplete));
    // Only the two earlier files are there, so the logs being written were removed rather than
    // left beside them.
    EXPECT_EQ(f.tmp.tree(), (std::set<std::string>{"out_CAN.asc", "out_LIN.asc"}));
    EXPECT_EQ(f.can(), "earlier CAN log\n");
    EXPECT_EQ(f.lin(), "earlier LIN log\n");
    // The next file of the writer is written as usual.
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000000.75, 1, 0x1, 1, "\x01")));
    ASSERT_TRUE(f.end());
    // This complete file had no LIN frame, so ending it also removes the earlier out_LIN.asc.
    EXPECT_EQ(f.tmp.tree(), std::set<std::string>{"out_CAN.asc"});
    EXPECT_EQ(f.can().rfind("date Tue Nov 14 22:13:20 2023\n", 0), 0u);
}

// Each file's header and time base come from that file's first frame: 1700000100.25 in the second
// file reads 0.250000.
TEST(AscWriter, EachFileGetsItsOwnHeader) {
    writer_fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000000.75, 1, 0x1, 0, "")));
    ASSERT_TRUE(f.end());
    std::string first = f.can();
    short_string_assign_bytes(&f.info.output_path, "next", 4);
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000100.25, 1, 0x1, 0, "")));
    ASSERT_TRUE(f.end());
    // 30 is the length of the date line with its newline.
    EXPECT_EQ(first.substr(0, 30), "date Tue Nov 14 22:13:20 2023\n");
    std::string second = read_file(f.tmp.path + "next_CAN.asc");
    EXPECT_EQ(second.substr(0, 30), "date Tue Nov 14 22:15:00 2023\n");
    EXPECT_NE(second.find("\n   0.250000 CANFD"), std::string::npos);
}

// Failures of the output file system, each with its message and result.
TEST(AscWriter, OutputFailures) {
    // Each row arranges one failure, then gives the expected answers of start, the frame and end,
    // the logged messages, and which logs exist afterwards.
    struct row {
        const char* name;
        void (*arrange)(fault_fs*);
        bool new_file_ok, record_ok, end_ok;
        const char* messages;
        bool can_left, lin_left;
    };
    // short_write_at counts the writes to a file; by the messages, write 1 is the header, 2 the
    // first frame and 3 the footer. start opens both logs, so an open failure fails it: with CAN
    // unopened the frame's header fails with cause unknown, while with LIN unopened the CAN frame
    // still goes through. A log whose header or footer failed is gone after end, and a failed
    // removal of the frameless LIN log fails end and leaves both files.
    const row rows[] = {
        {"open CAN", [](fault_fs* fs) { fs->fail_open.insert("out_CAN.asc"); }, false, false, true,
         "Could not open output file for CAN: out_CAN.asc\nCould not write CAN header to out_CAN.asc of in.mf4: cause "
         "unknown\n",
         false, false},
        {"open LIN", [](fault_fs* fs) { fs->fail_open.insert("out_LIN.asc"); }, false, true, true,
         "Could not open output file for LIN: out_LIN.asc\n", true, false},
        {"CAN header", [](fault_fs* fs) { fs->short_write_at["out_CAN.asc"] = 1; }, true, false, true,
         "Could not write CAN header to out_CAN.asc of in.mf4: Input/output error\n", false, false},
        {"CAN data", [](fault_fs* fs) { fs->short_write_at["out_CAN.asc"] = 2; }, true, false, true,
         "Could not write CAN data to out_CAN.asc of in.mf4: Input/output error\n", true, false},
        {"LIN data", [](fault_fs* fs) { fs->short_write_at["out_LIN.asc"] = 2; }, true, false, true,
         "Could not write LIN data to out_LIN.asc of in.mf4: Input/output error\n", true, true},
        // A log without its footer does not take the log's place.
        {"CAN footer", [](fault_fs* fs) { fs->short_write_at["out_CAN.asc"] = 3; }, true, true, false,
         "Could not write CAN footer to out_CAN.asc of in.mf4: Input/output error\n", false, false},
        // Neither log takes its place unless both are complete.
        {"LIN close", [](fault_fs* fs) { fs->fail_close.insert("out_LIN.asc"); }, true, true, false,
         "Could not close LIN file out_LIN.asc of in.mf4: Input/output error\n", false, false},
        {"LIN remove", [](fault_fs* fs) { fs->fail_remove.insert("out_LIN.asc"); }, true, true, false,
         "Could not remove LIN file\n", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        writer_fixture f;
        r.arrange(f.fs);
        log_capture logs(log_level_error);
        EXPECT_EQ(f.start(), r.new_file_ok);
        bool record_ok = f.put(can_frame(1700000000.5, 1, 0x1, 1, "\x01"));
        // Only the LIN data row also sends a LIN frame, whose header is that log's write 1 and the
        // frame its write 2; its answer replaces the CAN frame's.
        if (r.new_file_ok && std::string(r.name) == "LIN data")
            record_ok = f.put(lin_record(1700000000.5, 1, 0x1, "\x01", false));
        EXPECT_EQ(record_ok, r.record_ok);
        EXPECT_EQ(f.end(), r.end_ok);
        EXPECT_EQ(logs.all(), r.messages);
        EXPECT_EQ(exists(f.tmp.path + "out_CAN.asc"), r.can_left);
        EXPECT_EQ(exists(f.tmp.path + "out_LIN.asc"), r.lin_left);
    }
}

// A header write that failed does not count as written: the next frame writes the header again,
// dated from and based on its own time.
TEST(AscWriter, FailedHeaderIsWrittenAgainWithTheNextFrame) {
    writer_fixture f;
    f.fs->short_write_at["out_CAN.asc"] = 1;
    log_capture logs(log_level_error);
    ASSERT_TRUE(f.start());
    // short_write_at of 1 fails only the first write, this frame's header.
    EXPECT_FALSE(f.put(can_frame(1700000000.5, 1, 0x1, 0, "")));
    EXPECT_TRUE(f.put(can_frame(1700000100.5, 1, 0x1, 0, "")));
    ASSERT_TRUE(f.end());
    std::string text = f.can();
    // The short write left half a header; the full one follows with the
    // second frame's date and time base.
    EXPECT_NE(text.find("date Tue Nov 14 22:15:00 2023\nbase hex"), std::string::npos);
    EXPECT_NE(text.find("\n   0.500000 CANFD"), std::string::npos);
}

// The free functions refuse a null writer and asc_writer_free accepts one;
// record_handler_init_defaults refuses null and fills ops whose three calls all answer false.
TEST(AscWriter, NullWriterAndDefaults) {
    cBusMsgHelper_t r;
    mdf_file_info info{};
    EXPECT_FALSE(asc_writer_on_new_file(nullptr, &info, false));
    EXPECT_FALSE(asc_writer_on_record(nullptr, &r));
    EXPECT_FALSE(asc_writer_on_end_file(nullptr, record_end_complete));
    asc_writer_free(nullptr);

    record_handler handler{};
    EXPECT_FALSE(record_handler_init_defaults(nullptr));
    ASSERT_TRUE(record_handler_init_defaults(&handler));
    EXPECT_FALSE(handler.ops->on_new_file(&handler, &info, false));
    EXPECT_FALSE(handler.ops->on_record(&handler, &r));
    EXPECT_FALSE(handler.ops->on_end_file(&handler, record_end_complete));
}

TEST(AscWriter, FreeDropsAnUnfinishedLog) {
    writer_fixture f;
    f.tmp.file("out_CAN.asc", "earlier log\n");
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.put(can_frame(1700000000.5, 1, 0x1, 0, "")));
    // Freeing before on_end_file drops the log being written; writer is set to null so the
    // fixture's destructor frees nothing a second time.
    asc_writer_free(f.writer);
    f.writer = nullptr;
    // The file being written is gone; the earlier log stays as it was.
    EXPECT_EQ(f.tmp.tree(), std::set<std::string>{"out_CAN.asc"});
    EXPECT_EQ(f.can(), "earlier log\n");
}

// The CAN columns are written without the formatter; they must read exactly
// as the printf formats of the log layout, also for unusual field values
// and data longer than any frame's (which take another road).
TEST(AscWriter, CanColumnsMatchThePrintfLayout) {
    writer_fixture f;
    ASSERT_TRUE(f.start());
    std::string expected;
    uint32_t seed = 12345;
    // A fixed linear congruential seed makes the 200 frames the same on every run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 200; i++) {
        // Times are multiples of 1/64 second, exact in a double; channel and id are whole random
        // values, dlc runs 0 to 15 and data 0 to 80 bytes, past the 64 of any frame.
        cBusMsgHelper_t r = can_frame(1700000000.0 + (next() % 100000) / 64.0, static_cast<uint8_t>(next()), next(),
                                      static_cast<uint8_t>(next() % 16), bytes(static_cast<int>(next() % 81)));
        r.ide = static_cast<uint8_t>(next() % 2);
        // dir runs 0 to 2; the expected text treats any nonzero value as Tx.
        r.dir = static_cast<uint8_t>(next() % 3);
        r.edl = static_cast<uint8_t>(next() % 2);
        // brs is now and then a whole random byte, so the brs column and the shifted flags see
        // values above 1.
        r.brs = static_cast<uint8_t>(next() % 4 == 0 ? next() : next() % 2);
        r.esi = static_cast<uint8_t>(next() % 2);
        r.rtr = static_cast<uint8_t>(next() % 5 == 0);
        // The first frame is put at 1700000000.0 so the time base is that second and each expected
        // offset is time minus it.
        if (i == 0)
            r.time = 1700000000.0;
        ASSERT_TRUE(f.put(r));
        char text[512];
        int n =
            std::snprintf(text, sizeof text,
                          r.ide ? "% 11.6f CANFD %3d %s   %08X%c                                  %d %d %X %2d "
                                : "% 11.6f CANFD %3d %s        %03X%c                                  %d %d %X %2d ",
                          r.time - 1700000000.0, r.channel, r.dir ? "Tx" : "Rx", r.id & 0x1FFFFFFFu, r.ide ? 'x' : ' ',
                          r.brs, r.esi, static_cast<unsigned>(r.dlc), can_dlc_to_length(r.dlc));
        expected.append(text, static_cast<size_t>(n));
        // Data bytes are written only for a nonzero dlc without rtr, all of them whatever the dlc
        // says; a nonzero dlc with no data leaves one space.
        if (r.dlc != 0 && r.rtr == 0) {
            for (int64_t b = 0; b < short_string_length(&r.data); b++) {
                std::snprintf(text, sizeof text, "%02X ", static_cast<unsigned char>(short_string_data(&r.data)[b]));
                expected += text;
            }
            if (short_string_length(&r.data) == 0)
                expected += " ";
        }
        // E.g. edl 1, brs 1, esi 0 and rtr 0 give 0x3000; a brs of 2 or more reaches the esi bit
        // and above.
        unsigned flags = r.edl << 12 | r.brs << 13 | r.esi << 14 | r.rtr << 4;
        std::snprintf(text, sizeof text, "       0    0 %8X        0        0        0        0        0\n", flags);
        expected += text;
    }
    ASSERT_TRUE(f.end());
    std::string text = f.can();
    size_t body = text.find("Begin Triggerblock\n");
    ASSERT_NE(body, std::string::npos);
    // 19 skips "Begin Triggerblock\n"; everything after it, footer included, must match.
    EXPECT_EQ(text.substr(body + 19), expected + "End Triggerblock\n");
}

// Over the local file system a CAN line goes straight into the file
// stream's buffer; over any other stream it is written with a call. Both
// roads give the same log, across many fillings of the buffer, with lines
// that take the line text (data longer than a frame's, times the formatter
// writes) and LIN frames in between.
TEST(AscWriter, LinesIntoTheStreamBufferMatchWrittenLines) {
    std::vector<cBusMsgHelper_t> frames;
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    double time = 1700000000.0;
    // 4000 frames with rising times; the same list goes to both writers.
    for (int i = 0; i < 4000; i++) {
        time += (next() % 1000) / 256.0;
        if (i == 1000)
            time += 2000000.0;  // beyond what the fast time column writes
        // Every fiftieth frame, from the seventh on, is a LIN frame of 0 to 8 bytes.
        if (i % 50 == 7) {
            frames.push_back(lin_record(time, 2, next() % 64, bytes(static_cast<int>(next() % 9)), i % 2 == 0));
            continue;
        }
        // Every 97th frame from the third carries 80 data bytes, the over-long case that takes the
        // line text.
        const int length = i % 97 == 3 ? 80 : static_cast<int>(next() % 65);
        cBusMsgHelper_t r = can_frame(time, static_cast<uint8_t>(next() % 4), next(), static_cast<uint8_t>(next() % 16),
                                      bytes(length, static_cast<int>(next() % 256)), next() % 2 == 0);
        r.edl = static_cast<uint8_t>(next() % 2);
        r.brs = static_cast<uint8_t>(next() % 2);
        frames.push_back(std::move(r));
    }

    writer_fixture plain;  // streams of the fault file system: written with calls
    temp_folder tmp;
    // The second writer runs over the local file system in its own folder, so its CAN lines go
    // into the file stream's buffer.
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    record_handler* direct = asc_writer_new(fs);
    ASSERT_NE(direct, nullptr);
    ASSERT_TRUE(plain.start());
    // Both writers get the same info, so each writes out_CAN.asc and out_LIN.asc in its own
    // folder.
    ASSERT_TRUE(direct->ops->on_new_file(direct, &plain.info, false));
    for (const cBusMsgHelper_t& r : frames) {
        ASSERT_TRUE(plain.put(r));
        ASSERT_TRUE(direct->ops->on_record(direct, &r));
    }
    ASSERT_TRUE(plain.end());
    ASSERT_TRUE(direct->ops->on_end_file(direct, record_end_complete));
    asc_writer_free(direct);
    file_system_free(fs);
    const std::string can = read_file(tmp.path + "out_CAN.asc");
    // 3 << 17 is 393216 bytes, a lower bound on the CAN log's size.
    EXPECT_GT(can.size(), size_t{3} << 17);
    EXPECT_EQ(can, plain.can());
    EXPECT_EQ(read_file(tmp.path + "out_LIN.asc"), plain.lin());
}

// The time column is written without the formatter where the rounding is
// plain; it must read exactly as the formatter's "% 11.6f" (CAN) and
// "% 12.6f" (LIN) also next to rounding ties, carries and the range ends.
TEST(AscWriter, TimeColumnMatchesTheFormatter) {
    const double base = 1700000000.0;
    // Offsets at and beside rounding ties, digit carries such as 9.9999996 to 10.000000, and
    // values at and beside 2^20 and 2^21 seconds.
    std::vector<double> offsets = {0.0,        0.0005,    0.000999,   0.001,        0.0078125, 0.0234375,
                                   0.5000005,  9.9999996, 9.99999949, 59.999999,    86399.25,  999999.9999996,
                                   1048575.75, 1048576.0, 2097152.5,  123456789.125};
    uint64_t seed = 99;
    for (int i = 0; i < 3000; i++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // Nanosecond offsets within one day of 86400 s from a 64-bit linear congruential step, the
        // same on every run.
        uint64_t nanos = (seed >> 11) % 86400000000000u;
        offsets.push_back(static_cast<double>(nanos) * 1e-9);
        // Exactly on or next to a half microsecond.
        offsets.push_back(static_cast<double>(nanos / 1000u) * 1e-6 + 5e-7);
    }
    writer_fixture f;
    ASSERT_TRUE(f.start());
    std::string can_expected, lin_expected;
    for (double offset : offsets) {
        // The first offset, 0.0, makes base the time base of both logs, so the expected columns
        // are time minus base.
        double time = base + offset;
        ASSERT_TRUE(f.put(can_frame(time, 1, 0x1, 0, "")));
        ASSERT_TRUE(f.put(lin_record(time, 1, 0x1, "", false)));
        // The column string is emptied between the two formats and dropped after each offset.
        short_string column{};
        short_string_append_format(&column, "% 11.6f", time - base);
        can_expected += short_string_data(&column);
        can_expected += "\n";
        short_string_resize(&column, 0, 0);
        short_string_append_format(&column, "% 12.6f", time - base);
        lin_expected += short_string_data(&column);
        lin_expected += "\n";
        short_string_drop(&column);
    }
    ASSERT_TRUE(f.end());
    EXPECT_EQ(time_columns(f.can(), " CANFD"), can_expected);
    // In a LIN line the time is followed by channel 1, id 1 and Rx, so " 1 1  Rx" marks the end of
    // the 12-wide column.
    EXPECT_EQ(time_columns(f.lin(), " 1 1  Rx"), lin_expected);
}

// The MDF input glue over the real MDF library, fed with logger-style files
// laid out byte by byte (logger_image.h).
#include "app/mdf_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/mdf_input/reader.h"
#include "common/log.h"
#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::log_capture;

namespace {

// Writes the bytes into a new memory stream and seeks back to offset 0, so the glue's first read
// starts at the file's first byte; the caller owns the stream and must close it.
io_stream* stream_of(const std::string& bytes) {
    io_stream* s = memory_stream_new();
    io_stream_write(s, bytes.data(), bytes.size());
    io_stream_seek(s, 0, 0);
    return s;
}

// One input opened through the glue; closed with the handle first, as the
// driver does.
struct opened {
    // Declared before the handle on purpose: members are initialized in declaration order, and the
    // handle's initializer passes this stream to mdf_input_open.
    io_stream* stream;
    cMdfReader_t* handle;
    // The handle is null when the glue refuses the input; tests read acceptance from that null,
    // and the destructor still runs with it.
    explicit opened(const std::string& bytes) : stream(stream_of(bytes)), handle(mdf_input_open(stream)) {}
    // Builds the logger image first, then opens it through the bytes constructor.
    explicit opened(const li::file& f) : opened(li::build(f)) {}
    // Closes with whatever open returned, null included, before the stream the handle reads from.
    ~opened() {
        mdf_input_close(handle);
        io_stream_close(stream);
    }
    // Copies would close the same handle and stream twice, so copying is deleted.
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;
};

// Two lower-case hex digits per byte with no separators; an empty string gives an empty text. The
// cast to unsigned char keeps a byte such as 0xaa printing as "aa" and not as a sign-extended
// value that the three-char buffer could not hold.
std::string hex(const short_string& s) {
    std::string out;
    char digits[3];
    for (int64_t i = 0; i < short_string_length(&s); i++) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(short_string_data(&s)[i]));
        out += digits;
    }
    return out;
}

// One record as a line of text: time (microseconds), kind, channel, id, the
// flags by kind, and the data.
std::string dump(const cBusMsgHelper_t& r) {
    // Each format below fits well within 160 characters; snprintf would cut a longer line rather
    // than overrun.
    char text[160];
    // CAN data and remote frames print every flag, error frames only their type, LIN checksum
    // errors add checksum, its model and received count, and every other kind, LIN frames and kind
    // 0 included, falls to the plain LIN format.
    switch (r.kind) {
    case can_data_frame:
    case can_remote_frame:
        // The identifier takes eight hex digits so that bit 31, set for extended frames, shows,
        // e.g. 0x1ABCDE0 with IDE set prints 81abcde0.
        std::snprintf(text, sizeof text, "%.6f can%d ch%u id=%08x ide%u dir%u edl%u esi%u brs%u rtr%u dlc%u ", r.time,
                      r.kind, r.channel, r.id, r.ide, r.dir, r.edl, r.esi, r.brs, r.rtr, r.dlc);
        break;
    case can_error_frame:
        // Error frames carry no data, so their line ends in the trailing space alone.
        std::snprintf(text, sizeof text, "%.6f error ch%u type%d ", r.time, r.channel, r.error_type);
        break;
    case lin_checksum_error:
        std::snprintf(text, sizeof text, "%.6f kind%d ch%u id=%x dir%u n%u sum%u model%u ", r.time, r.kind, r.channel,
                      r.id, r.lin_dir, r.lin_received_count, r.lin_checksum, r.lin_checksum_model);
        break;
    default:
        std::snprintf(text, sizeof text, "%.6f kind%d ch%u id=%x dir%u n%u ", r.time, r.kind, r.channel, r.id,
                      r.lin_dir, r.lin_received_count);
        break;
    }
    // The data follow the last space, so tests take them with rfind(' ') + 1; a record without
    // data leaves the line ending in that space.
    return text + hex(r.data);
}

// The roads through the glue: the decoder streaming the records, the
// decoder reading the whole file first, the channel observers.
enum class road { streamed, whole, observed };

// The two flags pick the road: observed sets only the first, streamed only the second, and whole
// clears both. The same handle is read once per call, so it must allow one read after another.
std::vector<std::string> records_by_road(cMdfReader_t* handle, road way) {
    // A null handle skips the flags and goes straight to mdf_input_read_records, whose null result
    // turns into {"null"}.
    if (handle) {
        handle->observe_every_group = way == road::observed;
        handle->stream_every_group = way == road::streamed;
    }
    bus_record_list* list = mdf_input_read_records(handle);
    std::vector<std::string> out;
    if (list) {
        while (const cBusMsgHelper_t* r = bus_record_list_next(list))
            out.push_back(dump(*r));
        // At most two fresh reads are taken, so a list that keeps ending out of order cannot loop
        // forever; the last list read is the one judged below.
        for (int anew = 0; list && bus_record_list_out_of_order(list) && anew < 2; anew++) {
            // As the driver does: the records handed out are dropped, and
            // those taken anew take their place.
            bus_record_list_free(list);
            // The fresh read may itself return null, which the loop condition and the check after
            // the loop both handle.
            list = mdf_input_read_records_anew(handle);
            out.clear();
            // A null list gives no record, ending the loop at once.
            while (const cBusMsgHelper_t* r = list ? bus_record_list_next(list) : nullptr)
                out.push_back(dump(*r));
        }
    }
    // Both a failed first read and a failed fresh read end here as the single text "null".
    if (!list)
        return {"null"};
    // Records handed out before a failure are not the file's records.
    if (bus_record_list_failed(list))
        out = {"null"};
    // The list is freed only once the failure flag has been read from it.
    bus_record_list_free(list);
    return out;
}

// Every record of the file, dumped; "null" when the records cannot be read.
// The file is read by both roads, the whole-record decoder where it takes a
// data group and the channel observers for every data group; they must give
// the same records.
std::vector<std::string> records_of(cMdfReader_t* handle) {
    // The streamed road's records are the reference the other two roads are held to; the test then
    // compares all three on the same handle, so each read must begin from the file's start.
    const std::vector<std::string> decoded = records_by_road(handle, road::streamed);
    EXPECT_EQ(records_by_road(handle, road::whole), decoded) << "the whole read gives other records";
    EXPECT_EQ(records_by_road(handle, road::observed), decoded) << "the channel observers give other records";
    return decoded;
}

// Opens the image, reads it by all three roads and closes it; "refused" tells a refused file apart
// from one whose records failed.
std::vector<std::string> records_of(const li::file& f) {
    opened file(f);
    EXPECT_NE(file.handle, nullptr) << "the file is refused";
    if (!file.handle)
        return {"refused"};
    return records_of(file.handle);
}

// A file with one data group of the given groups and records.
li::file file_with(std::vector<li::group> groups, std::vector<std::pair<size_t, std::string>> records,
                   li::storage layout = li::storage::plain) {
    // Starts from the logger's file, whose header and history pass the glue's checks, and adds one
    // data group.
    li::file f = li::logger_file();
    li::data_group dg;
    // With more than one group each record needs a one-byte record id to say whose it is; a single
    // group takes none, e.g. {can, lin} gives 1 and {can} gives 0.
    dg.record_id_size = groups.size() > 1 ? 1 : 0;
    dg.groups = std::move(groups);
    dg.records = std::move(records);
    dg.layout = layout;
    f.data_groups.push_back(dg);
    return f;
}

// Only time, id, code and data are set; channel, flags and the rest keep the defaults of
// li::can_frame.
li::can_frame can(double time, uint32_t id, uint8_t dlc, const std::string& data) {
    li::can_frame f;
    f.time = time;
    f.id = id;
    f.dlc = dlc;
    f.data = data;
    return f;
}

// ---- Opening and the acceptance checks ----

TEST(mdf_input, accepts_only_the_loggers_own_files) {
    // A plain function pointer is enough because every change is a lambda without captures.
    struct check {
        const char* what;
        void (*change)(li::file&);
        bool accepted;
    };
    // Of these cases only versions 4.20 and 4.11 are accepted; an older version, a second or
    // missing history, a vendor, another tool id or program, or another file id each refuse the
    // file.
    const check checks[] = {
        {"version 4.20", [](li::file&) {}, true},
        {"version 4.11",
         [](li::file& f) {
             f.version_text = "4.11";
             f.version = 411;
         },
         true},
        {"version 4.10",
         [](li::file& f) {
             f.version_text = "4.10";
             f.version = 410;
         },
         false},
        {"MDF 3",
         [](li::file& f) {
             f.version_text = "3.30";
             f.version = 330;
         },
         false},
        {"two file histories", [](li::file& f) { f.histories.push_back(li::history_xml()); }, false},
        {"no file history", [](li::file& f) { f.histories.clear(); }, false},
        {"a tool vendor", [](li::file& f) { f.histories = {li::history_xml("CV", "Someone")}; }, false},
        {"another tool id", [](li::file& f) { f.histories = {li::history_xml("XY")}; }, false},
        {"another program", [](li::file& f) { f.program = "XY"; }, false},
        {"a longer program", [](li::file& f) { f.program = "CVX"; }, false},
        {"no MDF file", [](li::file& f) { f.file_id = "XDF     "; }, false},
    };
    // Every case starts from a fresh logger file, so one change never leaks into the next.
    for (const check& c : checks) {
        SCOPED_TRACE(c.what);
        li::file f = li::logger_file();
        c.change(f);
        opened file(f);
        EXPECT_EQ(file.handle != nullptr, c.accepted);
    }
}

TEST(mdf_input, a_short_empty_or_missing_input_is_refused) {
    // Prefixes of 0, 40, 64 and 100 bytes of an accepted file are each too short to open.
    const std::string whole = li::build(li::logger_file());
    for (size_t size : {size_t{0}, size_t{40}, size_t{64}, size_t{100}}) {
        SCOPED_TRACE(size);
        opened file(whole.substr(0, size));
        EXPECT_EQ(file.handle, nullptr);
    }
    // A null stream is refused too.
    EXPECT_EQ(mdf_input_open(nullptr), nullptr);
}

TEST(mdf_input, a_tree_that_breaks_off_is_refused) {
    // The file histories come before the data group, so every check would
    // pass on what was read before the break.
    li::file f = file_with({li::can_data_group(0)}, {{0, li::can_data_record(can(0.5, 0x123, 2, "\x11\x22"))}});
    // The complete file must open, so the refusal of the cut copy comes from the cut alone.
    const std::string whole = li::build(f);
    // The size of the file without data groups marks where the data group's blocks begin.
    const size_t without_data = li::build(li::logger_file()).size();
    ASSERT_NE(opened(whole).handle, nullptr);
    opened cut(whole.substr(0, without_data + 300));  // inside the channel blocks
    EXPECT_EQ(cut.handle, nullptr);
}

// A memory stream whose reads raise an exception outside the standard
// family once `reads_left` reads have been served.
struct throwing_stream {
    // The io_stream is the first member, so the pointer the glue passes back to read, seek and
    // tell can be cast to the whole wrapper.
    io_stream base;
    io_stream* inner;
    // Counts the reads still served; once it reaches zero, each further read throws.
    int reads_left;

    throwing_stream(const std::string& bytes, int reads) : base{&ops}, inner(stream_of(bytes)), reads_left(reads) {}
    ~throwing_stream() { io_stream_close(inner); }

    static int64_t read(io_stream* s, void* buffer, uint64_t n) {
        auto* self = reinterpret_cast<throwing_stream*>(s);
        // The count drops after the comparison: starting at 1, the first read is served and leaves
        // 0, and the second throws.
        if (self->reads_left-- <= 0)
            throw 42;
        return io_stream_read(self->inner, buffer, n);
    }
    static int64_t seek(io_stream* s, int64_t offset, int whence) {
        return io_stream_seek(reinterpret_cast<throwing_stream*>(s)->inner, offset, whence);
    }
    static int64_t tell(io_stream* s) { return io_stream_tell(reinterpret_cast<throwing_stream*>(s)->inner); }
    // Only read, tell and seek are given; every other slot of the table is left null.
    static constexpr io_stream_ops ops = {read, nullptr, tell, seek, nullptr, nullptr};
};

TEST(mdf_input, no_exception_of_any_type_leaves_the_glue) {
    li::file f = file_with({li::can_data_group(0)}, {{0, li::can_data_record(can(0.5, 0x123, 2, "\x11\x22"))}});
    const std::string bytes = li::build(f);
    {
        // With no read allowed, the throw comes from inside open, which must return null instead.
        throwing_stream s(bytes, 0);
        EXPECT_EQ(mdf_input_open(&s.base), nullptr);
    }
    {
        // A million reads are enough to open the file; the count is then set to zero so that only
        // the record read throws.
        throwing_stream s(bytes, 1 << 20);
        cMdfReader_t* handle = mdf_input_open(&s.base);
        ASSERT_NE(handle, nullptr);
        s.reads_left = 0;
        // The throw during the record read must come back as a null list.
        EXPECT_EQ(mdf_input_read_records(handle), nullptr);
        mdf_input_close(handle);
    }
}

// ---- File information ----

TEST(mdf_input, file_information_comes_from_the_header) {
    li::file f = li::logger_file();
    // 1,000,001,999 ns is 1.000001999 s; the expected 1.000001 shows the last 999 ns are dropped,
    // where rounding would give 1.000002.
    f.start_ns = 1000001999;
    opened file(f);
    ASSERT_NE(file.handle, nullptr);
    // Value-initialized so the fields start empty and zero before the glue fills them.
    mdf_file_info info{};
    mdf_input_file_info(file.handle, &info);
    // Serial, session and split come from the logger file's header properties, the same
    // "0000ABCD", "5" and "1" the metadata test expects.
    EXPECT_STREQ(short_string_data(&info.serial), "0000ABCD");
    EXPECT_EQ(info.start_time, 1.000001) << "cut to whole microseconds";
    EXPECT_EQ(info.session, 5);
    EXPECT_EQ(info.split, 1);
    // Either pointer null: the test only needs these calls to return.
    mdf_input_file_info(nullptr, &info);
    mdf_input_file_info(file.handle, nullptr);
    // Frees the serial text the call filled.
    mdf_file_info_destroy(&info);
}

TEST(mdf_input, session_and_split_read_like_a_stream_extraction) {
    struct number {
        const char* text;
        int32_t value;
    };
    // Each text is read as a stream extraction reads an int: a leading space is skipped, digits
    // stop at the first letter, no digits give 0, a leading sign is taken, and a value beyond the
    // type gives 2147483647.
    const number numbers[] = {
        {"42", 42}, {" 7", 7}, {"12ab", 12}, {"ab", 0}, {"", 0}, {"-3", -3}, {"99999999999", 2147483647}, {"+8", 8}};
    for (const number& n : numbers) {
        SCOPED_TRACE(n.text);
        li::file f = li::logger_file();
        // Serial "1", and the same text for both session and split, so one expectation checks
        // both.
        f.header_xml = li::header_xml("1", n.text, n.text);
        opened file(f);
        ASSERT_NE(file.handle, nullptr);
        mdf_file_info info{};
        // The -99 start shows whether the call writes a value at all; "ab" and "" expect 0, so a
        // text without digits still writes 0.
        info.session = info.split = -99;
        mdf_input_file_info(file.handle, &info);
        EXPECT_EQ(info.session, n.value);
        EXPECT_EQ(info.split, n.value);
        mdf_file_info_destroy(&info);
    }
}

TEST(mdf_input, properties_outside_a_tree_entry_are_not_read) {
    li::file f = li::logger_file();
    // The serial and session entries lie directly under the properties, and split only in a tree
    // nested in another tree, so no entry is read.
    f.header_xml =
        "<HDcomment><TX/><common_properties><e name=\"serial number\">77</e><e name=\"session\">3</e>"
        "<tree name=\"outer\"><tree name=\"inner\"><e name=\"split\">4</e></tree></tree>"
        "</common_properties></HDcomment>";
    opened file(f);
    ASSERT_NE(file.handle, nullptr);
    mdf_file_info info{};
    // Preset values that must come through unchanged, since no property is read.
    short_string_assign_bytes(&info.serial, "kept", 4);
    info.session = 9;
    info.split = 8;
    mdf_input_file_info(file.handle, &info);
    EXPECT_STREQ(short_string_data(&info.serial), "kept");
    EXPECT_EQ(info.session, 9);
    EXPECT_EQ(info.split, 8);
    // The start time still comes from the header's own time, the logger file's default start.
    EXPECT_EQ(info.start_time, 1700000000.0);
    mdf_file_info_destroy(&info);
}

// ---- Bus records ----

TEST(mdf_input, groups_and_data_groups_merge_by_time) {
    // Records from three data groups in three storages and five kinds; the expected lines give
    // their merged order by time.
    li::file f = li::logger_file();
    li::can_frame ext = can(0.625, 0x1ABCDE0, 2, "\xaa\xbb");
    ext.ide = true;
    ext.dir = true;
    ext.channel = 2;
    // Fields in order: time, channel, id, direction, received count and data; with a count of 2
    // the line shows only the first 2 of the 3 stored bytes.
    li::lin_frame lin{0.25, 3, 0x21, true, 2, std::string("\x01\x02\x03", 3)};
    li::lin_frame lin_late{1.5, 3, 0x3f, false, 1, "\x09"};
    li::data_group first;
    first.record_id_size = 1;
    first.groups = {li::can_data_group(1), li::lin_frame_group(2)};
    // The 0x123 frame stores two bytes with a code of 1, and its line keeps only 0x11.
    first.records = {{0, li::can_data_record(can(0.5, 0x123, 1, "\x11\x22"))},
                     {1, li::lin_record(lin)},
                     {0, li::can_data_record(ext)},
                     {1, li::lin_record(lin_late)}};
    li::data_group second;  // zipped
    second.record_id_size = 1;
    second.groups = {li::can_remote_group(1), li::can_error_group(2)};
    // The remote frame with code 4 gives four zero data bytes in the expected line, though it
    // stores none.
    second.records = {{0, li::can_remote_record(can(0.25, 0x7FF, 4, ""))}, {1, li::can_error_record(1.0, 1, 3)}};
    second.layout = li::storage::zipped;
    li::data_group third;  // two DT blocks in a list
    third.groups = {li::can_data_group(0, 8)};
    third.records = {{0, li::can_data_record(can(0.75, 0x10, 8, "12345678"), 8)},
                     {0, li::can_data_record(can(2.0, 0x11, 0, ""), 8)}};
    third.layout = li::storage::listed;
    // At 0.25 the LIN frame of the first data group comes before the remote frame of the second.
    f.data_groups = {first, second, third};

    // On equal times the group that comes first in the file comes first.
    EXPECT_EQ(records_of(f), (std::vector<std::string>{
                                 "1700000000.250000 kind4 ch3 id=21 dir1 n2 0102",
                                 "1700000000.250000 can2 ch1 id=000007ff ide0 dir0 edl0 esi0 brs0 rtr1 dlc4 00000000",
                                 "1700000000.500000 can1 ch1 id=00000123 ide0 dir0 edl0 esi0 brs0 rtr0 dlc1 11",
                                 "1700000000.625000 can1 ch2 id=81abcde0 ide1 dir1 edl0 esi0 brs0 rtr0 dlc2 aabb",
                                 "1700000000.750000 can1 ch1 id=00000010 ide0 dir0 edl0 esi0 brs0 rtr0 dlc8 "
                                 "3132333435363738",
                                 "1700000001.000000 error ch1 type3 ",
                                 "1700000001.500000 kind4 ch3 id=3f dir0 n1 09",
                                 "1700000002.000000 can1 ch1 id=00000011 ide0 dir0 edl0 esi0 brs0 rtr0 dlc0 ",
                             }));
}

TEST(mdf_input, a_group_out_of_time_order_keeps_the_order_of_successive_merges) {
    // Groups in time order are merged as the records are handed out; a group
    // out of time order makes the file's records the result of merging each
    // group in turn into the records before it, stably, as always.
    li::file f = li::logger_file();
    // The CAN group in data order holds 2.0, 1.0, 3.0, so it is out of time order.
    li::data_group dg;
    dg.record_id_size = 1;
    dg.groups = {li::can_data_group(1), li::lin_frame_group(2)};
    dg.records = {{0, li::can_data_record(can(2.0, 0x2, 0, ""))},
                  {1, li::lin_record(li::lin_frame{1.5, 1, 0x15, false, 0, ""})},
                  {0, li::can_data_record(can(1.0, 0x1, 0, ""))},
                  {1, li::lin_record(li::lin_frame{2.5, 1, 0x25, false, 0, ""})},
                  {0, li::can_data_record(can(3.0, 0x3, 0, ""))}};
    f.data_groups = {dg};
    // Merging from the back: 3.0 beats 2.5 for the last place, then 2.5 beats 1.0, then 1.5 beats
    // 1.0, leaving 2.0, 1.0 in front, which gives 2, 1, 1.5, 2.5, 3.
    std::vector<std::string> ids;
    for (const std::string& line : records_of(f))
        ids.push_back(line.substr(line.find("id=")));
    // The LIN group is merged into 2.0, 1.0, 3.0 from the back: a merge as
    // the records are handed out would put 1.5 first.
    EXPECT_EQ(ids, (std::vector<std::string>{"id=00000002 ide0 dir0 edl0 esi0 brs0 rtr0 dlc0 ",
                                             "id=00000001 ide0 dir0 edl0 esi0 brs0 rtr0 dlc0 ", "id=15 dir0 n0 ",
                                             "id=25 dir0 n0 ", "id=00000003 ide0 dir0 edl0 esi0 brs0 rtr0 dlc0 "}));
}

// Repeats the unit; a count of 0 gives an empty text.
std::string repeated(const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += unit;
    return out;
}

// Each code from 8 to 15 stores 64 bytes of 0x5a; the record keeps only as many as the code stands
// for.
TEST(mdf_input, can_fd_data_take_the_length_of_their_code) {
    const std::string payload(64, '\x5a');
    std::vector<std::pair<size_t, std::string>> records;
    for (uint8_t dlc = 8; dlc <= 15; dlc++) {
        // The time equals the code, so the records come out in code order and index i holds code 8
        // + i.
        li::can_frame f = can(dlc, 0x100 + dlc, dlc, payload);
        f.edl = f.brs = true;
        // Only code 15, index 7, sets ESI, which the flag check below expects.
        f.esi = dlc == 15;
        records.push_back({0, li::can_data_record(f)});
    }
    const std::vector<std::string> got = records_of(file_with({li::can_data_group(0)}, records));
    // The byte lengths of codes 8 to 15, indexed like the records.
    const int lengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(got[i]);
        EXPECT_NE(got[i].find(std::string("edl1 esi") + (i == 7 ? "1" : "0") + " brs1"), std::string::npos);
        EXPECT_EQ(got[i].substr(got[i].rfind(' ') + 1), repeated("5a", lengths[i]));
    }
}

TEST(mdf_input, data_are_cut_or_padded_to_the_code_s_length) {
    // Eight stored data bytes: code 9 pads to 12 with zero bytes, code 2
    // keeps the first 2.
    const std::vector<std::string> got =
        records_of(file_with({li::can_data_group(0, 8)}, {{0, li::can_data_record(can(1, 1, 9, "ABCDEFGH"), 8)},
                                                          {0, li::can_data_record(can(2, 2, 2, "ABCDEFGH"), 8)}}));
    ASSERT_EQ(got.size(), 2u);
    // The eight bytes A to H, then four zero bytes to reach code 9's 12 bytes.
    EXPECT_EQ(got[0].substr(got[0].rfind(' ') + 1), "414243444546474800000000");
    EXPECT_EQ(got[1].substr(got[1].rfind(' ') + 1), "4142");
}

TEST(mdf_input, a_maximum_length_data_field_uses_the_bytes_its_length_channel_gives) {
    // DataBytes (8 bytes wide) as a maximum-length channel whose data link
    // names DataLength: only the bytes DataLength gives are the frame's,
    // then cut or padded to the code's length; a length beyond the field is
    // no value and fails the records.
    li::group g = li::can_data_group(0, 8);
    // The parts of the CAN_DataFrame structure channel; its last part is DataBytes.
    std::vector<li::channel>& parts = g.channels[1].parts;
    parts.back().type = 5;
    // Together with the type, links DataBytes to parts[8], which the next line checks is
    // DataLength.
    parts.back().length_of = 8;
    ASSERT_EQ(parts[8].name, "CAN_DataFrame.DataLength");
    auto record = [](uint8_t dlc, uint8_t length) {
        std::string bytes = li::can_data_record(can(1, 0x42, dlc, "ABCDEFGH"), 8);
        // Byte 14 of the record is overwritten with the DataLength value under test.
        bytes[14] = static_cast<char>(length);
        return bytes;
    };
    const struct {
        uint8_t dlc;
        uint8_t length;
        std::string data;  // "null" when the records fail
    } cases[] = {
        {8, 8, "4142434445464748"},
        {8, 3, "4142430000000000"},
        {2, 5, "4142"},
        {8, 0, "0000000000000000"},
        {9, 8, "414243444546474800000000"},
        {0, 0, ""},
        {8, 9, "null"},
        {8, 255, "null"},
    };
    // E.g. code 8 with length 3 keeps A, B, C and pads to 8 with zeros; code 2 with length 5 takes
    // five bytes, then cuts to 2; lengths 9 and 255 exceed the 8-byte field.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dlc) + " " + std::to_string(c.length));
        const std::vector<std::string> got = records_of(file_with({g}, {{0, record(c.dlc, c.length)}}));
        ASSERT_EQ(got.size(), 1u);
        // A failing case turns the whole record list into "null", so the whole line is compared
        // then, not the data after the last space.
        EXPECT_EQ(c.data == "null" ? got[0] : got[0].substr(got[0].rfind(' ') + 1), c.data);
    }
}

// Types 0 to 7 on channel 4 at times 0 to 7 s; types 6 and 7 are expected as 0.
TEST(mdf_input, error_types_beyond_5_become_0) {
    std::vector<std::pair<size_t, std::string>> records;
    for (uint8_t type = 0; type <= 7; type++)
        records.push_back({0, li::can_error_record(type, 4, type)});
    const std::vector<std::string> got = records_of(file_with({li::can_error_group(0)}, records));
    std::vector<std::string> want;
    for (int type = 0; type <= 7; type++)
        want.push_back("170000000" + std::to_string(type) + ".000000 error ch4 type" +
                       std::to_string(type <= 5 ? type : 0) + " ");
    EXPECT_EQ(got, want);
}

TEST(mdf_input, the_extended_flag_sets_bit_31_before_or_after_the_identifier) {
    li::group ide_first = li::can_data_group(1, 8);
    std::vector<li::channel>& parts = ide_first.channels[1].parts;
    // The second group keeps the logger's order, so one group reads the flag first and the other
    // after the identifier.
    std::swap(parts[1], parts[2]);  // IDE before ID
    li::can_frame f = can(0.5, 0x1FFFFFFF, 0, "");
    f.ide = true;
    const std::vector<std::string> got = records_of(file_with(
        {ide_first, li::can_data_group(2, 8)}, {{0, li::can_data_record(f, 8)}, {1, li::can_data_record(f, 8)}}));
    // Both give 0x1FFFFFFF with bit 31 set, 9fffffff, whichever field came first.
    EXPECT_EQ(got, (std::vector<std::string>(
                       2, "1700000000.500000 can1 ch1 id=9fffffff ide1 dir0 edl0 esi0 brs0 rtr0 dlc0 ")));
}

TEST(mdf_input, lin_error_events_keep_data_only_for_checksum_errors) {
    // One group per LIN error event: Timestamp, then BusChannel, ID and the
    // event's own signals after the structure channel.
    auto event_group = [](const std::string& prefix, uint64_t id, std::vector<li::channel> signals) {
        li::group g;
        g.name = prefix;
        g.record_id = id;
        g.data_bytes = 20;
        li::channel structure = li::field(prefix, 8, 0, 12 * 8, li::byte_array);
        structure.parts = {li::field(prefix + ".BusChannel", 8, 0, 8)};
        for (li::channel& c : signals) {
            c.name = prefix + c.name;
            structure.parts.push_back(c);
        }
        g.channels = {li::master(), structure};
        return g;
    };
    const std::vector<li::channel> checksum_signals = {li::field(".ID", 9, 0, 6),
                                                       li::field(".Dir", 10, 0, 1),
                                                       li::field(".ReceivedDataByteCount", 10, 4, 4),
                                                       li::field(".DataLength", 11, 0, 8),
                                                       li::field(".DataBytes", 12, 0, 64, li::byte_array),
                                                       li::field(".Checksum", 9, 6, 2),
                                                       li::field(".ChecksumModel", 10, 1, 1)};
    // Every record: channel 2, id 0x15, direction 1, 3 bytes received,
    // 8 data bytes stored, checksum 2, checksum model 1.
    const std::string bytes = li::record(20)
                                  .bits(8, 0, 8, 2)
                                  .bits(9, 0, 6, 0x15)
                                  .bits(9, 6, 2, 2)
                                  .bits(10, 0, 1, 1)
                                  .bits(10, 1, 1, 1)
                                  .bits(10, 4, 4, 3)
                                  .bits(11, 0, 8, 8)
                                  .raw(12, "ABCDEFGH")
                                  .bytes;
    // Copies the shared bytes and writes the time over the first eight, so only the time differs
    // between events.
    auto at = [&](double time) { return li::record(20).raw(0, bytes).f64(0, time).bytes; };
    const std::vector<std::string> got = records_of(file_with(
        {event_group("LIN_ChecksumError", 1, checksum_signals),
         event_group("LIN_ReceiveError", 2, {li::field(".ID", 9, 0, 6)}),
         event_group("LIN_TransmissionError", 3, {li::field(".ID", 9, 0, 6)}), event_group("LIN_SyncError", 4, {})},
        {{0, at(1)}, {1, at(2)}, {2, at(3)}, {3, at(4)}}));
    // Only the checksum error keeps data, its first 3 stored bytes after the received count;
    // receive and transmission errors keep channel and id but show direction 0 and count 0; the
    // sync error has no ID channel, so its id is 0.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "1700000001.000000 kind5 ch2 id=15 dir1 n3 sum2 model1 414243",
                       "1700000002.000000 kind6 ch2 id=15 dir0 n0 ",
                       "1700000003.000000 kind7 ch2 id=15 dir0 n0 ",
                       "1700000004.000000 kind8 ch2 id=0 dir0 n0 ",
                   }));
}

// LIN checksum errors and receive errors as the logger lays them out:
// Timestamp, then BusChannel, ID and the event's own signals.
li::group lin_event_group(const std::string& prefix, uint64_t record_id) {
    // The same layout as the event groups above, but the checksum error's own signals in a fixed
    // order and, for every other prefix, only BusChannel and ID.
    li::group g;
    g.name = prefix;
    g.record_id = record_id;
    g.data_bytes = 20;
    g.channels = {li::master(), li::field(prefix, 8, 0, 12 * 8, li::byte_array)};
    g.channels[1].parts = {li::field(prefix + ".BusChannel", 8, 0, 8), li::field(prefix + ".ID", 9, 0, 6)};
    if (prefix == "LIN_ChecksumError") {
        const std::vector<li::channel> own = {li::field(prefix + ".Checksum", 9, 6, 2),
                                              li::field(prefix + ".Dir", 10, 0, 1),
                                              li::field(prefix + ".ChecksumModel", 10, 1, 1),
                                              li::field(prefix + ".ReceivedDataByteCount", 10, 4, 4),
                                              li::field(prefix + ".DataLength", 11, 0, 8),
                                              li::field(prefix + ".DataBytes", 12, 0, 64, li::byte_array)};
        g.channels[1].parts.insert(g.channels[1].parts.end(), own.begin(), own.end());
    }
    return g;
}

std::string lin_event_record(double time, uint8_t channel, uint8_t id, uint8_t checksum, bool dir, bool model,
                             uint8_t received, const std::string& data) {
    // DataLength is written as the data's size, and the data start at byte 12.
    return li::record(20)
        .f64(0, time)
        .bits(8, 0, 8, channel)
        .bits(9, 0, 6, id)
        .bits(9, 6, 2, checksum)
        .bits(10, 0, 1, dir)
        .bits(10, 1, 1, model)
        .bits(10, 4, 4, received)
        .bits(11, 0, 8, data.size())
        .raw(12, data)
        .bytes;
}

// Every kind of bus event the glue reads, with flags, identifiers, lengths
// and bytes that differ from record to record: six groups with record ids in
// one plain block; CAN data frames whose DataBytes take as many bytes as
// DataLength gives, zipped; LIN frames in a list of two blocks.
li::file every_event_file() {
    // Thirteen records of six kinds in one plain block, two CAN FD-capable records zipped and four
    // LIN frames listed: 19 records in all.
    li::file f = li::logger_file();
    li::can_frame ext = can(0.5, 0x1ABCDE0, 12, std::string(20, '\x7e'));
    ext.ide = ext.dir = ext.edl = ext.brs = ext.esi = true;
    ext.channel = 2;
    li::can_frame remote = can(0.75, 0x1FFFFFFF, 5, "");
    remote.ide = remote.dir = true;
    remote.channel = 3;
    li::data_group mixed;
    mixed.record_id_size = 1;
    mixed.groups = {li::can_data_group(1),
                    li::can_remote_group(2),
                    li::can_error_group(3),
                    li::lin_frame_group(4),
                    lin_event_group("LIN_ChecksumError", 5),
                    lin_event_group("LIN_ReceiveError", 6)};
    mixed.records = {{0, li::can_data_record(can(0.25, 0x123, 2, "\x11\x22"))},
                     {0, li::can_data_record(ext)},
                     {1, li::can_remote_record(can(0.3, 0x7FF, 8, ""))},
                     {1, li::can_remote_record(remote)},
                     {2, li::can_error_record(0.4, 1, 4)},
                     {2, li::can_error_record(0.45, 2, 9)},
                     {3, li::lin_record({0.55, 1, 0x21, true, 3, "\x01\x02\x03"})},
                     {3, li::lin_record({0.6, 2, 0x3F, false, 8, "ABCDEFGH"})},
                     {4, lin_event_record(0.65, 1, 0x15, 2, true, true, 3, "XYZW")},
                     {4, lin_event_record(0.7, 2, 0x16, 1, false, false, 2, "PQ")},
                     {5, lin_event_record(0.8, 1, 0x17, 0, false, false, 0, "")},
                     {5, lin_event_record(0.85, 2, 0x18, 0, false, false, 0, "")},
                     {0, li::can_data_record(can(0.9, 0x10, 8, "12345678"))}};

    li::data_group sized;
    sized.groups = {li::can_data_group(0, 8)};
    // The same change as in the maximum-length test: DataBytes is linked to DataLength.
    sized.groups[0].channels[1].parts.back().type = 5;  // DataLength gives the bytes used
    sized.groups[0].channels[1].parts.back().length_of = 8;
    li::can_frame fd = can(1.25, 0x55, 9, "abc");
    fd.edl = true;
    // The first frame stores six bytes under code 4, the second three under code 9.
    sized.records = {{0, li::can_data_record(can(1.0, 0x44, 4, "abcdef"), 8)}, {0, li::can_data_record(fd, 8)}};
    sized.layout = li::storage::zipped;

    li::data_group listed;
    listed.groups = {li::lin_frame_group(0)};
    // Channels alternate 1 and 2, ids run 0x30 to 0x33, odd frames set the direction, and both
    // received count and data length are 0, 2, 4 and 6.
    for (int i = 0; i < 4; i++)
        listed.records.push_back(
            {0, li::lin_record({1.5 + i, static_cast<uint8_t>(1 + i % 2), static_cast<uint8_t>(0x30 + i), i % 2 == 1,
                                static_cast<uint8_t>(i * 2), std::string(static_cast<size_t>(i * 2), 'a')})});
    listed.layout = li::storage::listed;

    f.data_groups = {mixed, sized, listed};
    return f;
}

// The names of every channel of the file.
std::set<std::string> channel_names(const li::file& f) {
    std::set<std::string> names;
    // Held in a std::function so the lambda can call itself for each channel's parts at any depth.
    const std::function<void(const std::vector<li::channel>&)> add = [&](const std::vector<li::channel>& channels) {
        for (const li::channel& c : channels) {
            names.insert(c.name);
            add(c.parts);
        }
    };
    for (const li::data_group& dg : f.data_groups)
        for (const li::group& g : dg.groups)
            add(g.channels);
    return names;
}

TEST(mdf_input, values_marked_invalid_are_taken_as_their_records_hold_them) {
    // Loggers mark channels invalid that do not apply to a frame; the frame
    // is whole all the same. Each case sets the invalidation bits of some
    // channels in every other record of their group (all channels have one):
    // every road must give the records of the file without invalidation
    // bytes.
    const li::file clean = every_event_file();
    // The unmarked file's records, which every marked variant must reproduce exactly.
    const std::vector<std::string> expected = records_of(clean);
    // 13 + 2 + 4 records from the file's three data groups.
    ASSERT_EQ(expected.size(), 19u);
    // Marks records 0, 2, 4 and so on of each group, half of them.
    const auto every_other = [](size_t record) { return record % 2 == 0; };
    const struct {
        const char* what;
        std::set<std::string> invalid;
        std::function<bool(size_t)> marked;
    } cases[] = {
        {"no value marked invalid", {}, every_other},
        {"the time", {"Timestamp"}, every_other},
        {"bus channels",
         {"CAN_DataFrame.BusChannel", "CAN_RemoteFrame.BusChannel", "CAN_ErrorFrame.BusChannel", "LIN_Frame.BusChannel",
          "LIN_ChecksumError.BusChannel", "LIN_ReceiveError.BusChannel"},
         every_other},
        {"identifiers",
         {"CAN_DataFrame.ID", "CAN_RemoteFrame.ID", "LIN_Frame.ID", "LIN_ChecksumError.ID", "LIN_ReceiveError.ID"},
         every_other},
        {"CAN flags",
         {"CAN_DataFrame.IDE", "CAN_DataFrame.Dir", "CAN_DataFrame.EDL", "CAN_DataFrame.BRS", "CAN_DataFrame.ESI",
          "CAN_RemoteFrame.IDE", "CAN_RemoteFrame.Dir"},
         every_other},
        {"lengths",
         {"CAN_DataFrame.DLC", "CAN_DataFrame.DataLength", "CAN_RemoteFrame.DLC", "CAN_RemoteFrame.DataLength",
          "LIN_Frame.ReceivedDataByteCount", "LIN_Frame.DataLength", "LIN_ChecksumError.ReceivedDataByteCount",
          "LIN_ChecksumError.DataLength"},
         every_other},
        {"data bytes", {"CAN_DataFrame.DataBytes", "LIN_Frame.DataBytes", "LIN_ChecksumError.DataBytes"}, every_other},
        {"LIN fields",
         {"LIN_Frame.Dir", "LIN_ChecksumError.Dir", "LIN_ChecksumError.Checksum", "LIN_ChecksumError.ChecksumModel"},
         every_other},
        {"error types and the structure channels",
         {"CAN_ErrorFrame.ErrorType", "CAN_DataFrame", "CAN_RemoteFrame", "CAN_ErrorFrame", "LIN_Frame",
          "LIN_ChecksumError", "LIN_ReceiveError"},
         every_other},
        {"every channel in every record", channel_names(clean), [](size_t) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        li::file marked = clean;
        // Adds invalidation bytes to the file's groups and sets the bits of the named channels in
        // the records the predicate picks.
        li::add_invalidation_bits(marked, c.invalid, c.marked);
        EXPECT_EQ(records_of(marked), expected);
    }
}

TEST(mdf_input, groups_that_are_not_one_known_event_give_empty_records_at_the_end) {
    // "CAN_DataFrame" is 13 characters long, so replacing the first 13 of each name renames every
    // part to the FLX_ prefix.
    li::group unknown = li::can_data_group(2);
    unknown.name = "FLX_DataFrame";
    unknown.channels[1].name = "FLX_DataFrame";
    for (li::channel& part : unknown.channels[1].parts)
        part.name.replace(0, 13, "FLX_DataFrame");
    const std::string frame = li::can_data_record(can(0.5, 0x42, 1, "\x01"));
    const std::vector<std::string> got =
        records_of(file_with({unknown, li::can_data_group(3), unknown}, {{0, frame}, {1, frame}, {2, frame}}));
    // The known group's frame first, then one empty record, time 0 and kind 0, for each record of
    // the two unknown groups.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "1700000000.500000 can1 ch1 id=00000042 ide0 dir0 edl0 esi0 brs0 rtr0 dlc1 01",
                       "0.000000 kind0 ch0 id=0 dir0 n0 ",
                       "0.000000 kind0 ch0 id=0 dir0 n0 ",
                   }));
}

TEST(mdf_input, a_group_that_names_a_known_event_but_is_not_one_fails_the_records) {
    // The logger writes no such group: it is damaged, and passing it over
    // would lose its frames.
    li::group mixed = li::can_data_group(1);
    // A LIN channel inside a CAN data group.
    mixed.channels.push_back(li::field("LIN_Frame.ID", 8, 0, 8));
    li::group cut = li::can_data_group(1);
    cut.channels[1].parts.clear();  // only "Timestamp" and "CAN_DataFrame"
    li::group renamed = li::can_data_group(1);
    // An identifier part without its group's prefix.
    renamed.channels[1].parts[1].name = "Frame.ID";
    const std::string frame = li::can_data_record(can(0.5, 0x42, 1, "\x01"));
    for (const li::group& damaged : {mixed, cut, renamed}) {
        SCOPED_TRACE(damaged.channels.size());
        // A good group beside each damaged one still leaves the whole read as "null".
        EXPECT_EQ(records_of(file_with({damaged, li::can_data_group(3)}, {{0, frame}, {1, frame}})),
                  std::vector<std::string>{"null"});
    }
}

// CAN frames of every data length the logs know, classic and CAN FD, whose
// stored data are longer or shorter than their code's length.
std::vector<li::can_frame> varied_frames() {
    // Byte b of frame i is i * 16 + b, so each frame's bytes differ from every other's, and times
    // 0.25, 0.5, and on keep the frames in order.
    std::vector<li::can_frame> frames;
    const struct {
        uint8_t dlc;
        size_t stored;
    } shapes[] = {{2, 2}, {8, 3}, {9, 12}, {12, 30}, {15, 64}, {0, 5}, {13, 20}};
    for (size_t i = 0; i < std::size(shapes); i++) {
        std::string data;
        for (size_t b = 0; b < shapes[i].stored; b++)
            data.push_back(static_cast<char>(i * 16 + b));
        li::can_frame f =
            can(0.25 * static_cast<double>(i + 1), 0x100u + static_cast<uint32_t>(i), shapes[i].dlc, data);
        // Codes above 8 exist only for CAN FD, so they set EDL.
        f.edl = shapes[i].dlc > 8;
        frames.push_back(f);
    }
    return frames;
}

TEST(mdf_input, data_bytes_in_signal_data_or_a_variable_length_group_are_those_of_the_records) {
    // The same frames with their data bytes in the records give the records
    // every layout of variable-length data bytes must give.
    const std::vector<li::can_frame> frames = varied_frames();
    std::vector<std::pair<size_t, std::string>> in_records;
    for (const li::can_frame& f : frames)
        in_records.push_back({0, li::can_data_record(f)});
    // The reference comes from the plain layout with the bytes inside each record.
    const std::vector<std::string> expected = records_of(file_with({li::can_data_group(0)}, in_records));
    ASSERT_EQ(expected.size(), frames.size());

    // Values in signal data, by offset: in order, or asked for again and
    // out of order (the last record names the first value, the fifth the
    // fourth's), in each storage of signal data.
    for (const bool reordered : {false, true}) {
        // Each of the four storages of signal data the image can lay out.
        for (int layout = 0; layout < 4; layout++) {
            SCOPED_TRACE(std::to_string(layout) + (reordered ? " reordered" : ""));
            std::string signal_data;
            std::vector<uint64_t> offsets;
            for (const li::can_frame& f : frames) {
                // A value's offset is the signal data's size before the value is appended.
                offsets.push_back(signal_data.size());
                signal_data += li::vlsd_value(f.data);
            }
            std::vector<std::pair<size_t, std::string>> records;
            for (size_t i = 0; i < frames.size(); i++) {
                size_t value = i;
                if (reordered && i == 4)
                    value = 3;  // the same data as the frame before
                if (reordered && i + 1 == frames.size())
                    value = 0;
                // The frame keeps its own time, id and code, but takes the bytes of the value it
                // names.
                li::can_frame f = frames[i];
                f.data = frames[value].data;
                records.push_back({0, li::can_data_record_vlsd(f, offsets[value])});
            }
            li::group g = li::can_data_group_vlsd(0);
            g.channels[1].parts.back().signal_data = signal_data;
            g.channels[1].parts.back().signal_layout = layout;
            const std::vector<std::string> got = records_of(file_with({g}, records));
            if (!reordered) {
                EXPECT_EQ(got, expected);
            } else {
                ASSERT_EQ(got.size(), expected.size());
                EXPECT_EQ(got[0], expected[0]);
                // The last record carries frame 0's bytes under its own code, so it cannot equal
                // the reference.
                EXPECT_NE(got.back(), expected.back());
            }
        }
    }

    // Values as the records of a variable-length group of the data group,
    // each before the record that names it, or all of them first.
    for (const bool values_first : {false, true}) {
        SCOPED_TRACE(values_first ? "values first" : "each value before its record");
        li::group g = li::can_data_group_vlsd(1);
        // The data bytes are taken from the records of the group with record id 2, the
        // variable-length group added beside it.
        g.channels[1].parts.back().values_in_group = 1;
        std::vector<std::pair<size_t, std::string>> values, records;
        uint64_t offset = 0;
        for (const li::can_frame& f : frames) {
            values.push_back({1, li::vlsd_value(f.data)});
            records.push_back({0, li::can_data_record_vlsd(f, offset)});
            // Each value moves the offset by four bytes beyond its data, e.g. a 30-byte value
            // moves it by 34.
            offset += 4 + f.data.size();
        }
        std::vector<std::pair<size_t, std::string>> data;
        for (size_t i = 0; i < frames.size(); i++) {
            if (!values_first)
                data.push_back(values[i]);
            data.push_back(records[i]);
        }
        // Values first puts all seven values before the first record.
        if (values_first)
            data.insert(data.begin(), values.begin(), values.end());
        EXPECT_EQ(records_of(file_with({g, li::vlsd_group(2)}, data)), expected);
    }
}

TEST(mdf_input, values_that_are_not_plain_fields_are_read_through_the_library) {
    // The time as microseconds through a linear conversion, the identifier
    // through one that adds 0x100, the bus channel big-endian in 16 bits.
    li::group g = li::can_data_group(0, 8);
    // Raw microseconds with a factor of 1e-6: 1,500,000 becomes 1.5 s.
    g.channels[0].data_type = li::unsigned_le;
    g.channels[0].linear = std::make_pair(0.0, 1e-6);
    std::vector<li::channel>& parts = g.channels[1].parts;
    parts[0].bit_count = 16;  // BusChannel over bytes 8 and 9 ...
    parts[0].data_type = 1;  // ... big-endian
    // ID moves to bytes 10 and 11, freeing byte 9 for the second byte of the bus channel.
    parts[1].byte_offset = 10;  // ID in bytes 10 and 11 only
    parts[1].bit_count = 16;
    // Offset 256 and factor 1: a raw 0x20 becomes 0x120.
    parts[1].linear = std::make_pair(256.0, 1.0);
    std::vector<std::pair<size_t, std::string>> records;
    for (uint32_t i = 0; i < 3; i++) {
        std::string r = li::can_data_record(can(0, 0, 2, "\x01\x02"), 8);
        // 1.5, 3.0 and 4.5 s for the three records.
        const uint64_t us = 1500000u * (i + 1);
        for (size_t b = 0; b < 8; b++)
            r[b] = static_cast<char>(us >> (8 * b));
        // Big-endian, byte 8 is the high byte and byte 9 the low one, so the channel reads as i +
        // 1.
        r[8] = 0;
        r[9] = static_cast<char>(i + 1);  // bus channel i + 1
        r[10] = static_cast<char>(0x20 + i);
        r[11] = 0;
        r[12] = 0;
        records.push_back({0, r});
    }
    EXPECT_EQ(records_of(file_with({g}, records)),
              (std::vector<std::string>{
                  "1700000001.500000 can1 ch1 id=00000120 ide0 dir0 edl0 esi0 brs0 rtr0 dlc2 0102",
                  "1700000003.000000 can1 ch2 id=00000121 ide0 dir0 edl0 esi0 brs0 rtr0 dlc2 0102",
                  "1700000004.500000 can1 ch3 id=00000122 ide0 dir0 edl0 esi0 brs0 rtr0 dlc2 0102",
              }));
}

TEST(mdf_input, unmapped_signals_are_reported_once_and_a_missing_timestamp_means_the_start) {
    li::group g = li::can_data_group(0);
    // Without Timestamp the structure channel moves to index 0, which the next line relies on.
    g.channels.erase(g.channels.begin());  // no Timestamp
    // A part at byte 14 with a name the glue does not know.
    g.channels[0].parts.push_back(li::field("CAN_DataFrame.Extra", 14, 0, 8));
    const std::string frame = li::can_data_record(can(0.5, 0x42, 1, "\x01"));
    opened file(file_with({g}, {{0, frame}, {0, frame}}));
    // Created after the file opened, so only the read's warnings are counted.
    log_capture log(log_level_warning);
    // One read: each read reports the key once.
    const std::vector<std::string> got = records_by_road(file.handle, road::streamed);
    EXPECT_EQ(got, (std::vector<std::string>(
                       2, "1700000000.000000 can1 ch1 id=00000042 ide0 dir0 edl0 esi0 brs0 rtr0 dlc1 01")));
    // Two records both hold the unknown key, yet the warning appears once.
    EXPECT_EQ(log.count(log_level_warning, "Unmapped key: CAN_DataFrame.Extra\n"), 1) << log.all();
}

TEST(mdf_input, samples_declared_but_missing_from_the_data_fail_the_records) {
    struct declared {
        const char* what;
        uint64_t cycle_count;
        li::storage layout;
    };
    // Too many samples for plain data, a count no allocation could hold, more samples than a list
    // of blocks holds, and samples without any data block.
    const declared cases[] = {
        {"more samples declared than stored", 5, li::storage::plain},
        {"a count beyond any memory", uint64_t{1} << 62, li::storage::plain},
        {"more samples declared than a list holds", 3, li::storage::listed},
        {"samples declared, no data", 3, li::storage::none},
    };
    for (const declared& c : cases) {
        SCOPED_TRACE(c.what);
        li::group g = li::can_data_group(0);
        // Each case stores only two records, which no case's count matches.
        g.cycle_count = c.cycle_count;
        li::file f = file_with(
            {g},
            {{0, li::can_data_record(can(0.5, 0x42, 1, "\x01"))}, {0, li::can_data_record(can(0.75, 0x43, 1, "\x02"))}},
            c.layout);
        // A complete group in a data group of its own does not save the file.
        li::data_group lin;
        lin.groups = {li::lin_frame_group(0)};
        lin.records = {{0, li::lin_record({0.6, 1, 5, false, 0, ""})}};
        f.data_groups.push_back(lin);
        EXPECT_EQ(records_of(f), std::vector<std::string>{"null"});
    }
}

TEST(mdf_input, data_that_cannot_be_read_fail_the_records) {
    li::file f = file_with({li::can_data_group(0)}, {{0, li::can_data_record(can(0.5, 0x42, 1, "\x01"))}});
    li::data_group broken;
    broken.groups = {li::can_data_group(0)};
    // Four samples declared over one stored record, in a zipped block that cannot be unpacked.
    broken.groups[0].cycle_count = 4;
    broken.records = {{0, li::can_data_record(can(0.5, 0x42, 1, "\x01"))}};
    broken.layout = li::storage::broken_zip;
    f.data_groups.push_back(broken);
    opened file(f);
    ASSERT_NE(file.handle, nullptr);
    EXPECT_EQ(records_of(file.handle), std::vector<std::string>{"null"});
}

TEST(mdf_input, a_file_without_samples_gives_an_empty_list) {
    li::group g = li::can_data_group(0);
    // No samples declared and no data block: an empty list, not a failure.
    g.cycle_count = 0;
    opened file(file_with({g}, {}, li::storage::none));
    ASSERT_NE(file.handle, nullptr);
    EXPECT_EQ(records_of(file.handle), std::vector<std::string>{});
    // A null handle gives no list.
    EXPECT_EQ(mdf_input_read_records(nullptr), nullptr);
}

TEST(mdf_input, records_passed_over_are_told_on_every_road) {
    // Records beyond a group's cycle count are not handed out, by any road,
    // and the handle tells that some were passed over; a count of 0 in a
    // data group of its own included.
    li::data_group lin;
    lin.groups = {li::lin_frame_group(0)};
    lin.records = {{0, li::lin_record({0.6, 1, 5, false, 0, ""})}};
    const auto two_can_frames = [] {
        return std::vector<std::pair<size_t, std::string>>{{0, li::can_data_record(can(0.5, 0x42, 1, "\x01"))},
                                                           {0, li::can_data_record(can(0.75, 0x43, 1, "\x02"))}};
    };
    struct row {
        const char* name;
        std::optional<uint64_t> can_count;
        size_t records;  // handed out
        bool passed_over;
    };
    const row rows[] = {
        {"every record counted", std::nullopt, 3, false},
        {"a count of 1 of 2", 1, 2, true},
        {"a count of 0 in a data group of its own", 0, 1, true},
    };
    for (const row& r : rows) {
        li::file f = file_with({li::can_data_group(0)}, two_can_frames());
        // nullopt keeps the group's own count for the two frames it stores.
        f.data_groups[0].groups[0].cycle_count = r.can_count;
        f.data_groups.push_back(lin);
        for (const road way : {road::streamed, road::whole, road::observed}) {
            SCOPED_TRACE(std::string(r.name) + ", road " + std::to_string(static_cast<int>(way)));
            opened file(f);
            ASSERT_NE(file.handle, nullptr);
            // Two CAN frames and the LIN frame give 3; a count of 1 drops one CAN frame, and a
            // count of 0 drops both.
            EXPECT_EQ(records_by_road(file.handle, way).size(), r.records);
            EXPECT_EQ(mdf_input_records_passed_over(file.handle), r.passed_over);
        }
    }
    // A null handle tells that none were passed over.
    EXPECT_FALSE(mdf_input_records_passed_over(nullptr));
}

// ---- Metadata and the log bridge ----

TEST(mdf_input, metadata_texts_of_header_history_and_bus_sources) {
    // Two CAN groups share one source text; the file's CAN source must be one text.
    li::group can_group = li::can_data_group(1);
    can_group.source_xml = "<SIcomment><TX>CAN 1</TX></SIcomment>";
    li::group lin_group = li::lin_frame_group(2);
    lin_group.source_xml = "<SIcomment><TX>LIN 1</TX></SIcomment>";
    li::group second_can = li::can_remote_group(3);
    second_can.source_xml = can_group.source_xml;
    li::file f = file_with({can_group, lin_group, second_can}, {});
    {
        opened file(f);
        mdf_metadata_record* md = mdf_input_metadata(file.handle);
        ASSERT_NE(md, nullptr);
        // The logger file's defaults: header properties "0000ABCD", "5", "1" and the default
        // history.
        EXPECT_EQ(short_string_data(&md->header_xml), li::header_xml("0000ABCD", "5", "1"));
        EXPECT_EQ(short_string_data(&md->history_xml), li::history_xml());
        // The history's time is the file's start time.
        EXPECT_EQ(md->history_time_ns, f.start_ns);
        EXPECT_STREQ(short_string_data(&md->history_comment), "written by the logger");
        EXPECT_STREQ(short_string_data(&md->tool_id), "CV");
        // The default history has no vendor, which the acceptance checks require.
        EXPECT_STREQ(short_string_data(&md->tool_vendor), "");
        EXPECT_STREQ(short_string_data(&md->tool_version), "2.1");
        EXPECT_EQ(short_string_data(&md->can_source_xml), can_group.source_xml);
        EXPECT_EQ(short_string_data(&md->lin_source_xml), lin_group.source_xml);
        mdf_metadata_record_free(md);
    }
    // Once the two CAN sources differ, the metadata call gives no record.
    f.data_groups[0].groups[2].source_xml = "<SIcomment><TX>CAN 2</TX></SIcomment>";
    opened different(f);
    EXPECT_EQ(mdf_input_metadata(different.handle), nullptr);
    EXPECT_EQ(mdf_input_metadata(nullptr), nullptr);
}

// Captures whole log lines, source location included.
struct line_capture {
    std::vector<std::string> lines;
    explicit line_capture(int32_t level) {
        // Sets the level, and sends only source and message to this object, without the header and
        // tag.
        log_set_level(level);
        log_set_output(log_mask_source | log_mask_message, this, capture);
    }
    ~line_capture() {
        // Puts back the full output to stderr and turns logging off, so no later test sees this
        // capture.
        log_set_output(log_mask_header | log_mask_tag | log_mask_source | log_mask_message, nullptr, log_output_stderr);
        log_set_level(log_level_none);
    }
    static int64_t capture(log_line* line, void* user) {
        // Each line is its level number, a space, then the text between start and end.
        static_cast<line_capture*>(user)->lines.push_back(std::to_string(line->level) + " " +
                                                          std::string(line->start, line->end));
        return 0;
    }
};

TEST(mdf_input, the_log_bridge_maps_library_severities_to_levels) {
    mdf_install_log_bridge();
    struct mapping {
        uint32_t severity;
        int32_t level;  // 0: dropped
    };
    // Severities 0, 1 and 9 are dropped; 2 and 3 map to level 3, 4 to 4, 5 to 7 to 5, and 8 to 6.
    const mapping map[] = {{0, 0}, {1, 0}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {6, 5}, {7, 5}, {8, 6}, {9, 0}};
    for (const mapping& m : map) {
        SCOPED_TRACE(m.severity);
        line_capture log(log_level_verbose);
        { mdf::MdfLogStream(MdfLocation{17, 0, "reader.cpp", "ReadData"}, mdf::MdfLogSeverity(m.severity)) << "text"; }
        if (m.level == 0) {
            EXPECT_TRUE(log.lines.empty());
        } else {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(std::to_string(m.level) + " "), std::string::npos);
            EXPECT_NE(log.lines[0].find("ReadData"), std::string::npos) << log.lines[0];
            EXPECT_NE(log.lines[0].find("reader.cpp:17"), std::string::npos) << log.lines[0];
            // The message is the line's last four characters.
            EXPECT_EQ(log.lines[0].substr(log.lines[0].size() - 4), "text");
        }
    }
    // At the fatal level an error severity is not output at all.
    line_capture quiet(log_level_fatal);
    { MDF_ERROR() << "an error below the output level"; }
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(mdf_input, library_lines_name_the_open_input) {
    // While a file is open, the library's lines name the input as its own
    // failure lines do, once; after it was closed they name none.
    mdf_install_log_bridge();
    struct row {
        const char* text;
        const char* open;  // the line while the file is open
    };
    // A plain text gets ". File: " and the input's name; one ending in a block number gets the
    // same; a text that already names the file is left as it is.
    const row rows[] = {
        {"Records were passed over.", "Records were passed over. File: logs/in.mf4"},
        {"Bytes dropped. Block: 64", "Bytes dropped. Block: 64. File: logs/in.mf4"},
        {"Failed to read the data. File: logs/in.mf4, Error: cut",
         "Failed to read the data. File: logs/in.mf4, Error: cut"},
    };
    const std::string bytes = li::build(file_with({li::can_data_group(0)}, {}));
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        io_stream* stream = stream_of(bytes);
        // Opened with a name, which the bridge adds to library lines until the handle closes.
        cMdfReader_t* handle = mdf_input_open(stream, "logs/in.mf4");
        ASSERT_NE(handle, nullptr);
        log_capture log(log_level_warning);
        { MDF_WARNING() << r.text; }
        mdf_input_close(handle);
        io_stream_close(stream);
        { MDF_WARNING() << r.text; }
        // The first line names the input, and the one after close is the bare text.
        EXPECT_EQ(log.messages, (std::vector<std::string>{r.open, r.text}));
    }
}

}  // namespace

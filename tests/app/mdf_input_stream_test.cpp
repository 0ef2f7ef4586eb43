// The records streamed through the glue: decoded a piece at a time and
// merged by time as they are handed out, they must be the records, in the
// order, that reading the whole file first gives; a group out of time order
// makes the glue read the whole file; a failure found while the records are
// handed out fails the list, and the converter drops the file's logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/mdf_input.h"
#include "app/mdf_input/reader.h"
#include "logger_image.h"
#include "test_support.h"

namespace li = logger_image;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;

namespace {

// A file's bytes opened by the glue from a memory stream; both are closed
// with it.
struct opened_file {
    io_stream* stream = memory_stream_new();
    cMdfReader_t* handle = nullptr;
    explicit opened_file(const std::string& bytes) {
        io_stream_write(stream, bytes.data(), bytes.size());
        io_stream_seek(stream, 0, 0);
        handle = mdf_input_open(stream);
    }
    ~opened_file() {
        mdf_input_close(handle);
        io_stream_close(stream);
    }
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;
};

// Takes every record the list hands out; how many.
size_t drain(bus_record_list* list) {
    size_t n = 0;
    while (bus_record_list_next(list))
        n++;
    return n;
}

// The records of a file by one road, each as "time channel id data-length
// first-and-last-byte"; "null" when the list cannot be made; "failed" is
// appended when the list fails after handing records out. `handed` counts
// the records handed out.
std::vector<std::string> records(const std::string& bytes, bool streamed, size_t* handed = nullptr) {
    const opened_file file(bytes);
    cMdfReader_t* handle = file.handle;
    EXPECT_NE(handle, nullptr);
    std::vector<std::string> out;
    if (handle) {
        handle->stream_every_group = streamed;
        bus_record_list* list = mdf_input_read_records(handle);
        const auto take = [&out](bus_record_list* from) {
            while (const cBusMsgHelper_t* r = bus_record_list_next(from)) {
                const int64_t n = short_string_length(&r->data);
                const auto* data = reinterpret_cast<const unsigned char*>(short_string_data(&r->data));
                char text[96];
                std::snprintf(text, sizeof text, "%.6f ch%u id=%x n%lld %02x%02x", r->time - 1700000000.0, r->channel,
                              r->id, static_cast<long long>(n), n > 0 ? data[0] : 0, n > 0 ? data[n - 1] : 0);
                out.push_back(text);
            }
        };
        if (list) {
            take(list);
            for (int anew = 0; list && bus_record_list_out_of_order(list) && anew < 2; anew++) {
                // As the driver does: the records handed out are dropped,
                // and those taken anew take their place.
                EXPECT_FALSE(out.empty()) << "found out of order before the first record: taken anew at once";
                bus_record_list_free(list);
                out.clear();
                list = mdf_input_read_records_anew(handle);
                if (list)
                    take(list);
            }
        }
        if (!list) {
            out.push_back("null");
        } else {
            if (handed)
                *handed = out.size();
            if (bus_record_list_failed(list))
                out.push_back("failed");
            EXPECT_EQ(bus_record_list_next(list), nullptr) << "a list that ended stays ended";
            bus_record_list_free(list);
        }
    }
    return out;
}

// A CAN FD frame of 64 bytes: the first byte tells its index, the last its
// channel, so that a record that took another's bytes shows.
std::string fd_record(double time, uint8_t channel, uint32_t index) {
    li::can_frame f;
    f.time = time;
    f.channel = channel;
    f.id = index;
    f.dlc = 15;
    f.edl = true;
    f.data = std::string(64, '\0');
    f.data[0] = static_cast<char>(index);
    f.data[63] = static_cast<char>(channel);
    return li::can_data_record(f);
}

li::data_group one_group(const std::vector<double>& times, uint8_t channel) {
    li::data_group dg;
    dg.groups = {li::can_data_group(0)};
    for (size_t i = 0; i < times.size(); i++)
        dg.records.push_back({0, fd_record(times[i], channel, static_cast<uint32_t>(i))});
    return dg;
}

// `n` records each of two groups of one data group: interleaved record by
// record, or all of the first group's first; the second group's times lie
// half a step behind the first's on every other record, and on the others
// equal them.
li::data_group two_groups(size_t n, bool interleaved) {
    li::data_group dg;
    dg.record_id_size = 1;
    dg.groups = {li::can_data_group(1), li::can_data_group(2)};
    std::vector<std::pair<size_t, std::string>> first, second;
    for (size_t i = 0; i < n; i++) {
        const double t = 0.001 * static_cast<double>(i);
        first.push_back({0, fd_record(t, 1, static_cast<uint32_t>(i))});
        second.push_back({1, fd_record(i % 2 ? t + 0.0005 : t, 2, static_cast<uint32_t>(i))});
    }
    for (size_t i = 0; i < n; i++) {
        if (interleaved) {
            dg.records.push_back(second[i]);  // the second group first in the data
            dg.records.push_back(first[i]);
        } else {
            dg.records.push_back(first[i]);
        }
    }
    if (!interleaved)
        dg.records.insert(dg.records.end(), second.begin(), second.end());
    return dg;
}

// A data group of a frequent and a rare group (record ids 1 and 2; the rare
// one first in the data group when `rare_first`): `n` frequent records on
// channel 1 in time order, and a rare record on channel 2 at each of
// `rare_at`, at the time of the frequent record there, behind it in the
// data at even positions and before it at odd ones. The frequent records
// between two rare ones are many more than a group holds while another
// waits for its next record.
li::data_group rare_group(size_t n, const std::vector<size_t>& rare_at, bool rare_first) {
    li::data_group dg;
    dg.record_id_size = 1;
    dg.groups = {li::can_data_group(1), li::can_data_group(2)};
    const size_t frequent = rare_first ? 1 : 0;
    const size_t rare = 1 - frequent;
    size_t next = 0;
    for (size_t i = 0; i < n; i++) {
        const double t = 0.001 * static_cast<double>(i);
        const bool here = next < rare_at.size() && rare_at[next] == i;
        const auto rare_record = std::make_pair(rare, fd_record(t, 2, static_cast<uint32_t>(next)));
        if (here && i % 2 == 1)
            dg.records.push_back(rare_record);
        dg.records.push_back({frequent, fd_record(t, 1, static_cast<uint32_t>(i))});
        if (here && i % 2 == 0)
            dg.records.push_back(rare_record);
        next += here ? 1 : 0;
    }
    return dg;
}

std::string file_of(std::vector<li::data_group> groups) {
    li::file f = li::logger_file();
    f.data_groups = std::move(groups);
    return li::build(f);
}

// The channels of the records in order, as one text.
std::string channels_of(const std::vector<std::string>& recs) {
    std::string out;
    for (const std::string& r : recs)
        out += r.substr(r.find(" ch") + 3, 1);
    return out;
}

TEST(mdf_input_stream, streamed_records_are_those_of_the_whole_read) {
    struct shape {
        const char* what;
        std::string bytes;
        size_t count;
        const char* channels;  // the channel order, when short enough to state
    };
    li::data_group zipped = two_groups(3000, true);
    zipped.layout = li::storage::zipped;
    li::data_group listed = one_group({0.5, 0.5, 1.0}, 3);
    listed.layout = li::storage::listed;
    // Two data groups of one group each, read in runs of records over many
    // pieces; the second's times fall between and on the first's.
    std::vector<double> steps, half_steps, steps_back;
    for (size_t i = 0; i < 5000; i++) {
        steps.push_back(0.001 * static_cast<double>(i));
        half_steps.push_back(0.001 * static_cast<double>(i) + (i % 3 == 0 ? 0.0 : 0.0005));
        // A second back in time from its 4000th record on, which lies in a
        // later piece than the first: found after records went out.
        steps_back.push_back(0.001 * static_cast<double>(i) - (i >= 4000 ? 1.0 : 0.0));
    }
    const shape shapes[] = {
        {"two data groups of one group each over many pieces", file_of({one_group(steps, 1), one_group(half_steps, 2)}),
         10000, nullptr},
        {"equal times in two data groups: the first group's records first",
         file_of({one_group({1.0, 2.0, 2.0, 3.0}, 1), one_group({2.0, 2.0, 3.0}, 2)}), 7, "1112212"},
        {"three data groups, one listed", file_of({one_group({0.5, 1.5}, 1), listed, one_group({0.25, 1.0}, 2)}), 7,
         "2133321"},
        {"two groups of one data group over many pieces", file_of({two_groups(5000, true)}), 10000, nullptr},
        {"one group's records all before the other's", file_of({two_groups(5000, false)}), 10000, nullptr},
        {"zipped, beside a group of its own", file_of({zipped, one_group({1.0, 2.0}, 3)}), 6002, nullptr},
        {"a single group out of time order", file_of({one_group({3.0, 1.0, 2.0}, 1)}), 3, "111"},
        {"a group out of time order beside another", file_of({one_group({3.0, 1.0, 2.0}, 1), one_group({2.5}, 2)}), 4,
         nullptr},
        {"a late group out of time order", file_of({two_groups(3000, true), one_group({2.0, 1.0, 0.5, 2.5}, 3)}), 6004,
         nullptr},
        {"a group found out of time order after records went out",
         file_of({one_group(steps, 1), one_group(steps_back, 2)}), 10000, nullptr},
        // A group that waits long for its next record is read on its own;
        // at equal times the group first in the data group still comes first.
        {"a rare group's record first", file_of({rare_group(50000, {0}, false)}), 50001, nullptr},
        {"a rare group, first in the data group, with a record first",
         file_of({rare_group(50000, {0}, true), one_group({0.5, 30.0}, 3)}), 50003, nullptr},
        {"a rare group's record last", file_of({rare_group(50000, {49999}, false)}), 50001, nullptr},
        {"a rare group's records far apart, on equal times before and behind",
         file_of({rare_group(120000, {3, 40000, 40001, 80002, 119999}, false)}), 120005, nullptr},
        {"the same, the rare group first in the data group",
         file_of({rare_group(120000, {3, 40000, 40001, 80002, 119999}, true)}), 120005, nullptr},
        {"two groups stored one after the other, many pieces each", file_of({two_groups(40000, false)}), 80000,
         nullptr},
        {"a rare group beside a group out of time order",
         file_of({rare_group(50000, {0, 45000}, false), one_group({2.0, 1.0}, 3)}), 50004, nullptr},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const std::vector<std::string> streamed = records(s.bytes, true);
        const std::vector<std::string> whole = records(s.bytes, false);
        ASSERT_EQ(streamed.size(), s.count);
        EXPECT_TRUE(streamed == whole) << "the streamed records differ from the whole read's";
        if (s.channels) {
            EXPECT_EQ(channels_of(streamed), s.channels);
        }
    }
}

TEST(mdf_input_stream, a_failure_found_while_streaming_fails_the_list) {
    struct damage {
        const char* what;
        std::string bytes;
        bool records_before;  // records are handed out before the failure
        size_t below = 5000;  // and fewer than so many
    };
    // Declares one record more than the data hold: found at the end of the
    // data, after the first pieces were handed out.
    li::data_group short_one = one_group(std::vector<double>(5000, 1.0), 1);
    short_one.groups[0].cycle_count = 5001;
    li::data_group short_small = one_group({1.0, 2.0}, 1);
    short_small.groups[0].cycle_count = 3;
    // Values marked invalid through invalidation bits are decoded, and so
    // streamed, like any other.
    li::file marked = li::logger_file();
    marked.data_groups = {short_one};
    li::add_invalidation_bits(marked, {"Timestamp", "CAN_DataFrame.ID", "CAN_DataFrame.DataBytes"},
                              [](size_t record) { return record % 3 == 0; });
    // A rare group read on its own, short of a record: the data group's own
    // read finds it once the data end.
    li::data_group rare_short = rare_group(50000, {0, 20}, false);
    rare_short.groups[1].cycle_count = 3;
    // The same, the frequent group short of a record: its read finds it,
    // whichever group ends first.
    li::data_group frequent_short = rare_group(50000, {0}, false);
    frequent_short.groups[0].cycle_count = 50001;
    // Two groups stored one after the other, the data cut inside the last
    // record: read by a cursor of its own, the second group meets the cut.
    li::data_group cut = two_groups(40000, false);
    cut.records.back().second.resize(10);
    const damage damages[] = {
        {"a rare group read on its own, short of a record", file_of({rare_short}), true, 50002},
        {"a frequent group short of a record beside a rare one", file_of({frequent_short}), true, 50001},
        {"a group stored behind the other, cut", file_of({cut}), true, 80000},
        {"a long group short of a record", file_of({short_one}), true},
        {"a long group with values marked invalid, short of a record", li::build(marked), true},
        {"a short group short of a record", file_of({short_small}), false},
        {"beside another group", file_of({short_one, one_group({0.5}, 2)}), true},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        size_t handed = 0;
        const std::vector<std::string> streamed = records(d.bytes, true, &handed);
        EXPECT_EQ(records(d.bytes, false), std::vector<std::string>{"null"});
        if (d.records_before) {
            EXPECT_GT(handed, 0U);
            EXPECT_LT(handed, d.below);
            EXPECT_EQ(streamed.back(), "failed");
        } else {
            EXPECT_EQ(streamed, std::vector<std::string>{"null"});
        }
    }
}

TEST(mdf_input_stream, the_converter_starts_a_file_found_out_of_order_anew) {
    // The second group goes a second back in time at its 4000th record, a
    // piece after the first records went to the log: the log holds every
    // frame once, in the order of the whole read, and the input goes.
    std::vector<double> steps, steps_back;
    for (size_t i = 0; i < 5000; i++) {
        steps.push_back(0.001 * static_cast<double>(i));
        steps_back.push_back(0.001 * static_cast<double>(i) - (i >= 4000 ? 1.0 : 0.0));
    }
    const std::string bytes = file_of({one_group(steps, 1), one_group(steps_back, 2)});
    temp_folder tmp;
    tmp.file("in.mf4", bytes);
    EXPECT_EQ(run({"-d", tmp.path + "in.mf4"}), 0);
    EXPECT_EQ(tmp.tree(), std::set<std::string>{"in_CAN.asc"});
    const std::string can_log = read_file(tmp.path + "in_CAN.asc");
    std::vector<std::string> channels;
    size_t lines = 0;
    for (size_t at = 0; (at = can_log.find("CANFD ", at)) != std::string::npos; at++, lines++)
        channels.push_back(can_log.substr(at + 6, 3));
    EXPECT_EQ(lines, 10000U);
    // The whole read merges the second group, out of order as it is, into
    // the first: the glue's whole road gives the same channel sequence.
    const std::vector<std::string> whole = records(bytes, false);
    ASSERT_EQ(whole.size(), 10000U);
    for (size_t i = 0; i < whole.size(); i++) {
        const bool second = whole[i].find(" ch2 ") != std::string::npos;
        ASSERT_EQ(channels[i], second ? "  2" : "  1") << "line " << i;
    }
}

TEST(mdf_input_stream, the_converter_drops_the_logs_of_a_file_that_fails_while_streaming) {
    li::data_group short_one = one_group(std::vector<double>(5000, 1.0), 1);
    short_one.groups[0].cycle_count = 5001;
    temp_folder tmp;
    tmp.file("in.mf4", file_of({short_one}));
    EXPECT_EQ(run({"-d", tmp.path + "in.mf4"}), 8);
    EXPECT_EQ(tmp.tree(), std::set<std::string>{"in.mf4"}) << "no log is left, the input is kept";

    // The same file whole converts, and its input goes.
    temp_folder whole;
    whole.file("in.mf4", file_of({one_group(std::vector<double>(5000, 1.0), 1)}));
    EXPECT_EQ(run({"-d", whole.path + "in.mf4"}), 0);
    EXPECT_EQ(whole.tree(), (std::set<std::string>{"in_CAN.asc"}));
}

}  // namespace

TEST(mdf_input_stream, a_bound_that_did_not_hold_streams_the_file_anew) {
    // A frequent group of 50,000 records (channel 1) and a rare one (channel
    // 2): the rare group waits with a bound long before its record comes,
    // after records went out. When the rare record comes before that bound,
    // the file is streamed again without bounds, the rare group read on its
    // own. When the frequent group's own records go back in time instead
    // (the rare record keeps its bound), the list ends out of order with no
    // bound broken, and the file is read whole at once. The records are the
    // whole read's.
    struct row {
        const char* what;
        double back;  // how far the frequent group goes back at its 45,000th record
        bool rare_back;  // the rare record, behind the 45,000th, goes 35 s back
        bool bounds_broke;  // the first list ended by a bound that did not hold
    };
    const row rows[] = {
        {"the rare record lies behind later records", 0.0, true, true},
        {"the frequent group itself goes back in time", 30.0, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        li::data_group dg;
        dg.record_id_size = 1;
        dg.groups = {li::can_data_group(1), li::can_data_group(2)};
        for (size_t i = 0; i < 50000; i++) {
            const double t = 0.001 * static_cast<double>(i) - (i >= 45000 ? r.back : 0.0);
            dg.records.push_back({0, fd_record(t, 1, static_cast<uint32_t>(i))});
            if (i == 45000)
                dg.records.push_back({1, fd_record(r.rare_back ? 10.0 : 60.0, 2, 0)});
        }
        const std::string bytes = file_of({dg});

        const opened_file file(bytes);
        cMdfReader_t* handle = file.handle;
        ASSERT_NE(handle, nullptr);
        bus_record_list* list = mdf_input_read_records(handle);
        ASSERT_NE(list, nullptr);
        const size_t first = drain(list);
        EXPECT_GT(first, 30000U);
        EXPECT_LT(first, 45000U);
        EXPECT_TRUE(bus_record_list_out_of_order(list));
        EXPECT_EQ(handle->bounds_broke, r.bounds_broke);
        bus_record_list_free(list);
        list = mdf_input_read_records_anew(handle);
        ASSERT_NE(list, nullptr);
        // Streamed again without bounds, or read whole: every record.
        EXPECT_EQ(drain(list), 50001U);
        EXPECT_FALSE(bus_record_list_out_of_order(list));
        EXPECT_FALSE(bus_record_list_failed(list));
        bus_record_list_free(list);

        const std::vector<std::string> whole = records(bytes, false);
        ASSERT_EQ(whole.size(), 50001U);
        EXPECT_EQ(records(bytes, true), whole);
    }
}

TEST(mdf_input_stream, a_data_group_stored_group_after_group_streams_at_once) {
    // 50,000 records of one group, then 5,000 of another that lie between
    // them in time: the second group lags behind its share from the first
    // piece on, gives no bound and is read on its own, so the first list
    // goes to its end in time order, with no records taken anew.
    li::data_group dg;
    dg.record_id_size = 1;
    dg.groups = {li::can_data_group(1), li::can_data_group(2)};
    for (size_t i = 0; i < 50000; i++)
        dg.records.push_back({0, fd_record(0.001 * static_cast<double>(i), 1, static_cast<uint32_t>(i))});
    for (size_t i = 0; i < 5000; i++)
        dg.records.push_back({1, fd_record(0.01 * static_cast<double>(i) + 0.0005, 2, static_cast<uint32_t>(i))});
    const std::string bytes = file_of({dg});

    const opened_file file(bytes);
    ASSERT_NE(file.handle, nullptr);
    bus_record_list* list = mdf_input_read_records(file.handle);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(drain(list), 55000U);
    EXPECT_FALSE(bus_record_list_out_of_order(list));
    EXPECT_FALSE(bus_record_list_failed(list));
    EXPECT_FALSE(file.handle->bounds_broke);
    bus_record_list_free(list);

    const std::vector<std::string> whole = records(bytes, false);
    ASSERT_EQ(whole.size(), 55000U);
    EXPECT_EQ(records(bytes, true), whole);
}

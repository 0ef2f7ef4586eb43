#include "app/bus_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string data_of(const cBusMsgHelper_t& r) {
    return std::string(short_string_data(&r.data), static_cast<size_t>(short_string_length(&r.data)));
}

cBusMsgHelper_t record_with(const std::string& data, double time = 1.5) {
    cBusMsgHelper_t r;
    r.time = time;
    r.channel = 3;
    r.id = 0x80000123u;
    r.kind = can_data_frame;
    r.ide = 1;
    r.dlc = 15;
    short_string_assign_bytes(&r.data, data.data(), static_cast<int64_t>(data.size()));
    return r;
}

}  // namespace

TEST(BusRecord, NewRecordIsAllZero) {
    cBusMsgHelper_t r;
    EXPECT_EQ(r.time, 0.0);
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.id, 0u);
    EXPECT_EQ(short_string_length(&r.data), 0);
    EXPECT_EQ(r.kind, bus_record_none);
    EXPECT_EQ(r.ide | r.dir | r.edl | r.esi | r.brs | r.rtr | r.dlc, 0);
    EXPECT_EQ(r.error_type, 0);
}

// The error type is a full 32-bit value and shares no byte with the flags.
TEST(BusRecord, ErrorTypeHasStorageOfItsOwn) {
    cBusMsgHelper_t r;
    r.error_type = -1;
    EXPECT_EQ(r.brs, 0);
    EXPECT_EQ(r.rtr, 0);
    EXPECT_EQ(r.dlc, 0);
    r.brs = r.rtr = r.dlc = 0xFF;
    EXPECT_EQ(r.error_type, -1);
    r.error_type = 5;
    EXPECT_EQ(r.error_type, 5);
    EXPECT_EQ(r.dlc, 0xFF);
}

TEST(BusRecord, CopyAndMoveKeepDataOwned) {
    // Short data lives inline, long data on the heap: both must survive.
    for (const std::string& data : {std::string("\x01\x00\x02", 3), std::string(64, '\xAB')}) {
        cBusMsgHelper_t original = record_with(data);
        cBusMsgHelper_t copy(original);
        EXPECT_EQ(data_of(copy), data);
        EXPECT_EQ(copy.id, original.id);
        EXPECT_EQ(copy.dlc, 15);
        if (short_string_is_heap(&original.data)) {
            EXPECT_NE(short_string_data(&copy.data), short_string_data(&original.data));
        }

        cBusMsgHelper_t assigned = record_with("old data that is long enough for the heap");
        assigned = original;
        EXPECT_EQ(data_of(assigned), data);

        cBusMsgHelper_t moved(std::move(copy));
        EXPECT_EQ(data_of(moved), data);
        EXPECT_EQ(short_string_length(&copy.data), 0);
        // A moved-from record can be assigned again and destroyed.
        copy = record_with("again");
        EXPECT_EQ(data_of(copy), "again");

        cBusMsgHelper_t target;
        target = std::move(moved);
        EXPECT_EQ(data_of(target), data);
        EXPECT_EQ(short_string_length(&moved.data), 0);
    }
}

TEST(BusRecord, ListHandsOutEveryRecordOnce) {
    EXPECT_EQ(bus_record_list_next(nullptr), nullptr);
    bus_record_list_free(nullptr);

    bus_record_array none;
    bus_record_list* empty = bus_record_list_new(&none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(bus_record_list_next(empty), nullptr);
    bus_record_list_free(empty);

    bus_record_array records;
    records.push_back(record_with("a", 1.0));
    records.push_back(record_with(std::string(40, 'b'), 2.0));
    bus_record_list* list = bus_record_list_new(&records);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(records.empty());
    const cBusMsgHelper_t* first = bus_record_list_next(list);
    const cBusMsgHelper_t* second = bus_record_list_next(list);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->time, 1.0);
    EXPECT_EQ(data_of(*second), std::string(40, 'b'));
    EXPECT_EQ(bus_record_list_next(list), nullptr);
    EXPECT_EQ(bus_record_list_next(list), nullptr);
    // Records handed out stay valid until the list is freed.
    EXPECT_EQ(data_of(*first), "a");
    bus_record_list_free(list);
}

TEST(BusRecord, LongDataLiveInTheSharedArena) {
    // Lengths around the inline capacity and beyond an arena block.
    struct step {
        int64_t set;  // bytes stored
        int64_t resized;  // then cut or padded to
        bool shared;  // where the resized bytes live
    };
    const step steps[] = {{0, 0, false},  {8, 8, false},  {22, 22, false},         {23, 23, true},
                          {64, 12, true}, {12, 64, true}, {5, 22, false},          {20, 24, true},
                          {64, 0, true},  {3, 1, false},  {3 << 20, 3 << 20, true}};
    bus_data_arena arena;
    for (const step& s : steps) {
        SCOPED_TRACE(std::to_string(s.set) + " -> " + std::to_string(s.resized));
        std::string bytes(static_cast<size_t>(s.set), '\0');
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<char>('a' + i % 26);
        cBusMsgHelper_t r = record_with("old data that is longer than 22 bytes");
        ASSERT_TRUE(bus_record_set_data(&r, &arena, bytes.data(), s.set));
        EXPECT_EQ(data_of(r), bytes);
        ASSERT_TRUE(bus_record_resize_data(&r, &arena, s.resized));
        std::string expected = bytes;
        expected.resize(static_cast<size_t>(s.resized), '\0');
        EXPECT_EQ(data_of(r), expected);
        EXPECT_EQ(short_string_data(&r.data)[s.resized], '\0');
        EXPECT_EQ(r.data_shared != 0, s.shared);

        // A moved record keeps the same bytes; a copy owns bytes of its own.
        cBusMsgHelper_t moved(std::move(r));
        EXPECT_EQ(data_of(moved), expected);
        EXPECT_EQ(short_string_length(&r.data), 0);
        EXPECT_EQ(r.data_shared, 0);
        cBusMsgHelper_t copy(moved);
        EXPECT_EQ(data_of(copy), expected);
        EXPECT_EQ(copy.data_shared, 0);
        if (moved.data_shared) {
            EXPECT_NE(short_string_data(&copy.data), short_string_data(&moved.data));
        }
        // Assigning over shared bytes leaves the arena's bytes alone.
        moved = record_with("x");
        EXPECT_EQ(data_of(moved), "x");
        EXPECT_EQ(data_of(copy), expected);
    }
    EXPECT_EQ(arena.allocate(-1), nullptr);

    // A list takes the arena over: its records' bytes live as long as it.
    bus_record_array records;
    records.emplace_back();
    ASSERT_TRUE(bus_record_set_data(&records.back(), &arena, std::string(40, 'z').data(), 40));
    bus_record_list* list = bus_record_list_new(&records, &arena);
    ASSERT_NE(list, nullptr);
    arena.release();  // the moved-from arena holds nothing
    const cBusMsgHelper_t* r = bus_record_list_next(list);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(data_of(*r), std::string(40, 'z'));
    bus_record_list_free(list);
}

TEST(BusRecord, MergingListGivesTheOrderOfSuccessiveStableMerges) {
    const double nan = std::nan("");
    // Each case: the times of each group (each in time order, a time that
    // is not a number last), and the empty records after them.
    struct merge_case {
        std::vector<std::vector<double>> groups;
        uint64_t empty_tail;
    };
    const merge_case cases[] = {
        {{{1, 2, 3}}, 0},
        {{{1, 3, 5}, {2, 4, 6}}, 0},
        {{{1, 1, 2}, {1, 2, 2}, {0, 1, 3}}, 2},  // ties go to the earlier group
        {{{}, {5}, {}}, 1},
        {{{1, nan}, {nan, nan}, {0.5, 2}}, 0},
    };
    for (const merge_case& c : cases) {
        // The expected order: each group merged in turn into the records
        // before it, stably; a record is known by its group and index.
        std::vector<std::pair<double, int>> expected;
        std::vector<bus_record_array> groups;
        for (size_t g = 0; g < c.groups.size(); g++) {
            const auto merged = static_cast<std::ptrdiff_t>(expected.size());
            groups.emplace_back();
            for (size_t i = 0; i < c.groups[g].size(); i++) {
                expected.push_back({c.groups[g][i], static_cast<int>(g * 100 + i)});
                groups.back().push_back(record_with("", c.groups[g][i]));
                groups.back().back().id = static_cast<uint32_t>(g * 100 + i);
            }
            std::inplace_merge(expected.begin(), expected.begin() + merged, expected.end(),
                               [](const auto& a, const auto& b) {
                                   return !std::isnan(a.first) && (std::isnan(b.first) || a.first < b.first);
                               });
        }
        bus_record_list* list = bus_record_list_merging(&groups, c.empty_tail, nullptr);
        ASSERT_NE(list, nullptr);
        std::vector<int> got;
        while (const cBusMsgHelper_t* r = bus_record_list_next(list))
            got.push_back(r->kind == bus_record_none ? -1 : static_cast<int>(r->id));
        std::vector<int> want;
        for (const auto& e : expected)
            want.push_back(e.second);
        want.insert(want.end(), c.empty_tail, -1);
        EXPECT_EQ(got, want);
        EXPECT_EQ(bus_record_list_next(list), nullptr);
        bus_record_list_free(list);
    }
}

namespace {

// Hands out given times in runs of `run` records from one buffer that each
// run overwrites, and fails (or, with `out_of_order`, ends out of order)
// instead of the run that would start at `fail`.
class runs_source final : public bus_record_source {
public:
    runs_source(std::vector<double> times, size_t run, uint32_t group, size_t fail = SIZE_MAX,
                bool out_of_order = false)
        : times_(std::move(times)), run_(run), group_(group), fail_(fail), end_out_of_order_(out_of_order) {}
    bus_record_run next_run() noexcept override {
        buffer_.clear();
        if (next_ >= fail_) {
            (end_out_of_order_ ? out_of_order_ : failed_) = true;
            return {};
        }
        for (; next_ < times_.size() && buffer_.size() < run_; next_++) {
            buffer_.push_back(record_with(std::to_string(group_), times_[next_]));
            buffer_.back().id = static_cast<uint32_t>(group_ * 100 + next_);
        }
        runs++;
        return {buffer_.data(), buffer_.data() + buffer_.size()};
    }
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    [[nodiscard]] bool out_of_order() const noexcept override { return out_of_order_; }
    size_t runs = 0;

private:
    std::vector<double> times_;
    size_t run_;
    uint32_t group_;
    size_t fail_;
    bool end_out_of_order_;
    size_t next_ = 0;
    bool failed_ = false;
    bool out_of_order_ = false;
    bus_record_array buffer_;
};

}  // namespace

TEST(BusRecord, ListOfSourcesMergesTheirRunsAndStopsAtAFailure) {
    // Runs of 2 and 3 records; each record is read before the next call,
    // when its source may overwrite it.
    std::vector<std::unique_ptr<bus_record_source>> sources;
    sources.push_back(std::make_unique<runs_source>(std::vector<double>{1, 2, 2, 5, 7}, 2, 1));
    sources.push_back(std::make_unique<runs_source>(std::vector<double>{0, 2, 3, 4, 8, 9}, 3, 2));
    sources.push_back(std::make_unique<runs_source>(std::vector<double>{}, 3, 3));
    bus_record_list* list = bus_record_list_of(&sources, 1);
    ASSERT_NE(list, nullptr);
    std::vector<int> got;
    while (const cBusMsgHelper_t* r = bus_record_list_next(list)) {
        EXPECT_TRUE(r->kind == bus_record_none || data_of(*r) == std::to_string(r->id / 100)) << r->id;
        got.push_back(r->kind == bus_record_none ? -1 : static_cast<int>(r->id));
    }
    EXPECT_EQ(got, (std::vector<int>{200, 100, 101, 102, 201, 202, 203, 103, 104, 204, 205, -1}));
    EXPECT_FALSE(bus_record_list_failed(list));
    bus_record_list_free(list);

    // A source that fails after its first run, or is found out of order
    // there, ends the list at that point, failed or out of order (and then
    // not failed); the empty tail is not handed out.
    for (const bool out_of_order : {false, true}) {
        SCOPED_TRACE(out_of_order ? "out of order" : "failed");
        sources.push_back(std::make_unique<runs_source>(std::vector<double>{1, 2, 3, 4}, 2, 1, 2, out_of_order));
        sources.push_back(std::make_unique<runs_source>(std::vector<double>{1.5, 1.6, 1.7}, 5, 2));
        list = bus_record_list_of(&sources, 3);
        got.clear();
        while (const cBusMsgHelper_t* r = bus_record_list_next(list))
            got.push_back(static_cast<int>(r->id));
        EXPECT_EQ(got, (std::vector<int>{100, 200, 201, 202, 101}));
        EXPECT_EQ(bus_record_list_failed(list), !out_of_order);
        EXPECT_EQ(bus_record_list_out_of_order(list), out_of_order);
        EXPECT_EQ(bus_record_list_next(list), nullptr);
        bus_record_list_free(list);
    }

    // One that fails at once fails the list before any record.
    sources.push_back(std::make_unique<runs_source>(std::vector<double>{1}, 1, 1, 0));
    list = bus_record_list_of(&sources, 0);
    EXPECT_TRUE(bus_record_list_failed(list));
    EXPECT_EQ(bus_record_list_next(list), nullptr);
    bus_record_list_free(list);
    EXPECT_FALSE(bus_record_list_out_of_order(nullptr));
}

namespace {

// Gives its steps in turn, one per call: a run of records at given times
// (in one buffer that each call overwrites), a wait with a bound, or a
// failure; then ends. Record ids are 100 * group + the record's number.
class waiting_source final : public bus_record_source {
public:
    struct step {
        std::vector<double> times;  // a run of these records, unless waiting or failing
        bool wait = false;
        double bound = 0.0;
        bool fail = false;
    };
    waiting_source(std::vector<step> steps, uint32_t group) : steps_(std::move(steps)), group_(group) {}
    bus_record_run next_run() noexcept override {
        buffer_.clear();
        waiting_ = false;
        if (step_ >= steps_.size())
            return {};
        const step& s = steps_[step_++];
        if (s.fail || s.wait) {
            failed_ = s.fail;
            waiting_ = s.wait;
            bound_ = s.bound;
            return {};
        }
        for (const double t : s.times) {
            buffer_.push_back(record_with(std::to_string(group_), t));
            buffer_.back().id = static_cast<uint32_t>(group_ * 100 + next_++);
        }
        return {buffer_.data(), buffer_.data() + buffer_.size()};
    }
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    [[nodiscard]] bool waiting(double* bound) const noexcept override {
        if (waiting_)
            *bound = bound_;
        return waiting_;
    }

private:
    std::vector<step> steps_;
    uint32_t group_;
    size_t step_ = 0;
    uint32_t next_ = 0;
    bool failed_ = false;
    bool waiting_ = false;
    double bound_ = 0.0;
    bus_record_array buffer_;
};

using wait_step = waiting_source::step;

// The ids the list hands out, each record checked before the next call, and
// -1 for an empty record of the tail.
std::vector<int> ids_of(bus_record_list* list) {
    std::vector<int> got;
    while (const cBusMsgHelper_t* r = bus_record_list_next(list)) {
        EXPECT_TRUE(r->kind == bus_record_none || data_of(*r) == std::to_string(r->id / 100)) << r->id;
        got.push_back(r->kind == bus_record_none ? -1 : static_cast<int>(r->id));
    }
    return got;
}

}  // namespace

TEST(BusRecord, AWaitingSourceHoldsBackOnlyRecordsThatMightComeAfterItsNext) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A source of records at 1, 2, 3 (group 1) beside a source that waits
    // with a bound and then fails (group 2), first or second: the records
    // handed out before the failure are those sure to come before any of the
    // waiting source's; at the bound's time the source that comes first goes
    // first.
    struct row {
        const char* what;
        bool waiting_first;
        double bound;
        std::vector<int> handed;
    };
    const row rows[] = {
        {"second, bound on a time: the first's record at it goes", false, 2.0, {100, 101}},
        {"first, bound on a time: the second's record at it waits", true, 2.0, {100}},
        {"second, bound between times", false, 1.5, {100}},
        {"first, bound between times", true, 2.5, {100, 101}},
        {"second, bound before every record", false, 0.5, {}},
        {"second, bound not a number (after every number)", false, nan, {100, 101, 102}},
        {"first, bound not a number", true, nan, {100, 101, 102}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::unique_ptr<bus_record_source>> sources;
        auto waiting = std::make_unique<waiting_source>(
            std::vector<wait_step>{{{}, true, r.bound, false}, {{}, false, 0.0, true}}, 2);
        auto other = std::make_unique<runs_source>(std::vector<double>{1, 2, 3}, 3, 1);
        if (r.waiting_first)
            sources.push_back(std::move(waiting));
        sources.push_back(std::move(other));
        if (!r.waiting_first)
            sources.push_back(std::move(waiting));
        bus_record_list* list = bus_record_list_of(&sources, 2);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(ids_of(list), r.handed);
        EXPECT_TRUE(bus_record_list_failed(list));
        EXPECT_EQ(bus_record_list_next(list), nullptr);
        bus_record_list_free(list);
    }

    // Waiting now and then, with bounds that lag, the records come in the
    // order of the merge of all of them, equal times by source; a source
    // that waits and then ends lets the tail go.
    std::vector<std::unique_ptr<bus_record_source>> sources;
    sources.push_back(std::make_unique<waiting_source>(
        std::vector<wait_step>{{{1, 2}}, {{}, true, 2.0}, {{}, true, 2.0}, {{2, 4}}, {{}, true, 4.0}, {{5}}}, 1));
    sources.push_back(std::make_unique<runs_source>(std::vector<double>{0, 2, 2, 3, 4, 5, 6}, 2, 2));
    sources.push_back(std::make_unique<waiting_source>(
        std::vector<wait_step>{{{}, true, 0.0}, {{2}}, {{}, true, 3.0}, {{}, true, 5.0}}, 3));
    bus_record_list* list = bus_record_list_of(&sources, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ids_of(list), (std::vector<int>{200, 100, 101, 102, 201, 202, 300, 203, 103, 204, 104, 205, 206, -1}));
    EXPECT_FALSE(bus_record_list_failed(list));
    bus_record_list_free(list);
}

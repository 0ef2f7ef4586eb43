#include "app/bus_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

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

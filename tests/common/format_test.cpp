/*
 * Tests the short_string text builders: printf-style and strftime-style appends, hex dumps, and
 * the UTC time conversions. Each test builds a string with make or zero-initialisation, appends to
 * it, then checks the text, whether it moved to the heap, its capacity and its zero terminator.
 * Capacities are fixed per case, so the tables also pin down how much each append grows the
 * string. Strings are dropped after use.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string text_of(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

short_string make(const std::string& text) {
    short_string s{};
    short_string_assign_bytes(&s, text.data(), static_cast<int64_t>(text.size()));
    return s;
}

TEST(AppendFormat, GrowsOnlyWhenTheTextDoesNotFit) {
    struct Case {
        const char* what;
        std::string initial;
        bool heap;
        int64_t capacity;
    };
    // Every case appends the 5 characters "12abc". The formatter also needs room for its own zero,
    // so 17 + 5 = 22 characters on an inline capacity of 22 must grow. The grown capacities are
    // the old capacity plus the 5 appended characters: 22 + 5 = 27 and 30 + 5 = 35.
    const Case cases[] = {
        {"empty stays inline", "", false, 22},
        {"16 + 5 fits inline", std::string(16, 'a'), false, 22},
        {"17 + 5 leaves no room for the zero", std::string(17, 'a'), true, 27},
        {"20 + 5", std::string(20, 'a'), true, 27},
        {"full inline string", std::string(22, 'a'), true, 27},
        {"full heap string", std::string(30, 'a'), true, 35},
    };
    for (const Case& c : cases) {
        short_string s = make(c.initial);
        short_string_append_format(&s, "%d%s", 12, "abc");
        EXPECT_EQ(text_of(s), c.initial + "12abc") << c.what;
        EXPECT_EQ(short_string_is_heap(&s), c.heap) << c.what;
        EXPECT_EQ(short_string_capacity(&s), c.capacity) << c.what;
        EXPECT_EQ(short_string_data(&s)[short_string_length(&s)], 0) << c.what;
        short_string_drop(&s);
    }
    short_string s{};
    short_string_append_format(&s, "%d", 5);
    EXPECT_EQ(text_of(s), "5");
    EXPECT_FALSE(short_string_is_heap(&s));
}

TEST(AppendFormat, FullStringIsNotWrittenBeforeItsText) {
    // A heap string whose text fills the allocation: the formatter must not
    // be handed the zero-sized free room (ASan catches a write before it).
    short_string s{};
    short_string_reserve(&s, 40);
    short_string_resize(&s, 40, 'x');
    // An empty result with zero free room must leave the text and its terminator as they are.
    short_string_append_format(&s, "%s", "");
    EXPECT_EQ(text_of(s), std::string(40, 'x'));
    // The result "[beef]" is 6 characters, so this append grows the full heap string.
    short_string_append_format(&s, "[%04x]", 0xbeefu);
    EXPECT_EQ(text_of(s), std::string(40, 'x') + "[beef]");
    short_string_drop(&s);
}

TEST(AppendFormat, EmptyResultAppendsNothing) {
    short_string s = make("keep");
    short_string_append_format(&s, "%s", "");
    EXPECT_EQ(text_of(s), "keep");
    EXPECT_FALSE(short_string_is_heap(&s));
    short_string_drop(&s);
}

TEST(AppendFormat, LongText) {
    short_string s = make("head:");
    std::string body(1000, 'q');
    // The result is more than 1000 characters, far beyond the inline room, and ends in a negative
    // 64-bit number.
    short_string_append_format(&s, "%s|%lld", body.c_str(), -123456789012LL);
    EXPECT_EQ(text_of(s), "head:" + body + "|-123456789012");
    short_string_drop(&s);
}

TEST(AppendHex, Table) {
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    struct Case {
        int64_t count;
        char separator;
        bool upper;
        std::string want;
    };
    // Separators go only between pairs, and a zero separator means none. A count of 0 appends
    // nothing but still leaves the text terminated.
    const Case cases[] = {
        {3, ' ', true, "01 AB FF"},
        {3, 0, false, "01abff"},
        {1, ':', false, "01"},
        {0, ' ', true, ""},
    };
    for (const Case& c : cases) {
        short_string s = make(">");
        short_string_append_hex(&s, bytes, c.count, c.separator, c.upper);
        EXPECT_EQ(text_of(s), ">" + c.want);
        EXPECT_EQ(short_string_data(&s)[short_string_length(&s)], 0);
        short_string_drop(&s);
    }
}

// The digits go in groups with stores wider than a pair: every count up to
// a few groups, each separator and case, must give the printf text and
// write nothing beyond 3 chars per byte (2 without a separator).
TEST(PutHexPairs, MatchesPrintfAndStaysWithinItsRoom) {
    unsigned char bytes[70];
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = static_cast<unsigned char>(i * 37 + 0xA5);
    for (char separator : {' ', ':', '\0'}) {
        for (bool upper : {true, false}) {
            for (int64_t count = 0; count <= static_cast<int64_t>(sizeof bytes); count++) {
                std::string want;
                for (int64_t i = 0; i < count; i++) {
                    char pair[3];
                    std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", bytes[i]);
                    want += pair;
                    // Unlike short_string_append_hex, put_hex_pairs writes a separator after every
                    // pair, including the last one.
                    if (separator)
                        want += separator;
                }
                char out[256];
                std::memset(out, '#', sizeof out);
                const char* end = put_hex_pairs(out, bytes, count, separator, upper);
                ASSERT_EQ(std::string(out, static_cast<size_t>(end - out)), want)
                    << count << " '" << separator << "' " << upper;
                EXPECT_EQ(std::string(end, 8), std::string(8, '#')) << count;
            }
        }
    }
}

TEST(AppendHex, ZeroBytesLeaveAFullStringUntouched) {
    short_string s = make(std::string(22, 'z'));
    // A null pointer is allowed with a count of 0, and a full inline string must not be grown for
    // it.
    short_string_append_hex(&s, nullptr, 0, ' ', true);
    EXPECT_FALSE(short_string_is_heap(&s));
    EXPECT_EQ(text_of(s), std::string(22, 'z'));
}

TEST(AppendHex, GrowsOnce) {
    short_string s = make(std::string(20, 'h'));
    unsigned char bytes[8];
    std::memset(bytes, 0x5A, sizeof bytes);
    short_string_append_hex(&s, bytes, 8, '-', false);
    // Room is reserved for 3 characters per byte plus the zero, 20 + 8 × 3 + 1 = 45, even though
    // the last pair has no separator and the text ends at 43.
    EXPECT_EQ(short_string_capacity(&s), 20 + 24 + 1);
    EXPECT_EQ(text_of(s), std::string(20, 'h') + "5a-5a-5a-5a-5a-5a-5a-5a");
    short_string_drop(&s);
}

TEST(AppendTime, InlineAndHeapForms) {
    struct tm t {};
    time_t zero = 0;
    ASSERT_TRUE(time_to_utc(&zero, &t));
    struct Case {
        const char* format;
        std::string want;
        bool heap;
        int64_t capacity;
    };
    const std::string date21 = "1970-01-01 00:00:00 A";  // 21 characters
    // strftime needs room for its zero too. So 21 characters fit the inline 22, while 22
    // characters force the heap. There the capacity doubles from 22 until the result fits: 44
    // holds 39 characters, and 48 characters need 88.
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S A", date21, false, 22},
        {"%Y-%m-%d %H:%M:%S AB", date21 + "B", true, 44},
        {"%Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00 1970-01-01 00:00:00", true, 44},
        {"%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", std::string("197019701970197019701970197019701970197019701970"), true, 88},
    };
    for (const Case& c : cases) {
        short_string s{};
        short_string_append_time(&s, c.format, &t);
        EXPECT_EQ(text_of(s), c.want) << c.format;
        EXPECT_EQ(short_string_is_heap(&s), c.heap) << c.format;
        EXPECT_EQ(short_string_capacity(&s), c.capacity) << c.format;
        short_string_drop(&s);
    }
}

TEST(AppendTime, EmptyResultEndsAndKeepsTheText) {
    struct tm t {};
    time_t zero = 0;
    ASSERT_TRUE(time_to_utc(&zero, &t));
    for (const std::string& initial : {std::string("abc"), std::string(30, 'w')}) {
        short_string s = make(initial);
        // strftime returning 0 looks the same as a result that did not fit. The capacity bound
        // checks that growth still stops instead of doubling without end.
        short_string_append_time(&s, "", &t);  // strftime gives 0 however large the room
        EXPECT_EQ(text_of(s), initial);
        EXPECT_LE(short_string_capacity(&s), 2 * 4096 + 64);
        EXPECT_EQ(short_string_data(&s)[short_string_length(&s)], 0);
        // Shows that a later append still works after the empty one.
        short_string_append_time(&s, "%Y", &t);
        EXPECT_EQ(text_of(s), initial + "1970");
        short_string_drop(&s);
    }
}

TEST(UtcTime, RoundTrip) {
    struct tm t {};
    time_t zero = 0;
    ASSERT_TRUE(time_to_utc(&zero, &t));
    // tm_year counts from 1900, so 70 is 1970 and 123 below is 2023.
    EXPECT_EQ(t.tm_year, 70);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour + t.tm_min + t.tm_sec, 0);
    EXPECT_EQ(utc_to_time(&t), 0);

    time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    ASSERT_TRUE(time_to_utc(&when, &t));
    EXPECT_EQ(t.tm_year, 123);
    EXPECT_EQ(t.tm_hour, 22);
    EXPECT_EQ(utc_to_time(&t), when);
}

}  // namespace

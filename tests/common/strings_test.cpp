#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string text_of(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

TEST(ShortString, AllZeroIsEmptyInline) {
    short_string s{};
    EXPECT_FALSE(short_string_is_heap(&s));
    EXPECT_EQ(short_string_length(&s), 0);
    EXPECT_EQ(short_string_capacity(&s), 22);
    EXPECT_EQ(text_of(s), "");
}

TEST(ShortString, HashTable) {
    struct Case {
        const char* text;
        size_t length;
        uint64_t hash;
    };
    constexpr uint64_t K = 0xc6a4a7935bd1e99dULL;
    const Case cases[] = {
        {"", 0, 1},
        {"abc", 3, 0x609f1834d3c60b3dULL},
        {"abcd", 4, 0x64636261ULL * K},
        {"abcdefgh", 8, 0x6867666564636261ULL * K},
    };
    for (const Case& c : cases) {
        short_string s{};
        short_string_assign_bytes(&s, c.text, static_cast<int64_t>(c.length));
        EXPECT_EQ(short_string_hash(&s), c.hash) << c.text;
        short_string_drop(&s);
    }
    // 9 bytes: b[0], one word, then one trailing byte, then the rotation.
    short_string s{};
    short_string_assign_bytes(&s, "abcdefghi", 9);
    uint64_t h = 'a' + 0x6867666564636261ULL * K;
    h = h * 1023 - 'i';
    h ^= (h << 26) | (h >> 38);
    EXPECT_EQ(short_string_hash(&s), h);
    short_string_drop(&s);
}

}  // namespace

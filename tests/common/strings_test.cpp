/*
 * Tests the short_string byte string, which keeps up to 22 bytes inline and moves larger text to a
 * heap buffer, along with the UTF-8 and Unicode case and class helpers. Most tests are tables:
 * each case builds a string, applies one operation, compares the bytes through text_of, checks the
 * layout with expect_sound and drops the string, so every case releases what it allocated. The
 * capacity expectations fix the growth rules: exact size on assign, reserve and resize, and 3/2 of
 * the earlier size plus the added bytes on append. Refused sizes must return null and leave the
 * string as it was. The last Unicode test compares the case mappings with the system's Unicode
 * data files when they are present.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies exactly short_string_length bytes, so zero bytes inside the text survive; a C-string
// conversion would cut the text at the first one.
std::string text_of(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

// A value-initialised short_string must already be valid: inline, length 0, with all 22 inline
// bytes available and no allocation to release.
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
    // K is the multiplier the expected hashes are built from; the cases below only combine it with
    // the text's bytes.
    constexpr uint64_t K = 0xc6a4a7935bd1e99dULL;
    // The empty text hashes to 1. The 4- and 8-byte cases expect the text's bytes read as one
    // little-endian word times K, with no further mixing; "abc" is given as a literal value.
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
        // Dropped inside the loop because each case builds its own string.
        short_string_drop(&s);
    }
    // 9 bytes: b[0], one word, then one trailing byte, then the rotation.
    short_string s{};
    short_string_assign_bytes(&s, "abcdefghi", 9);
    uint64_t h = 'a' + 0x6867666564636261ULL * K;
    // The arithmetic is on uint64_t and wraps, so the expected value matches the hash modulo 2^64.
    h = h * 1023 - 'i';
    // XORs h with itself rotated left by 26 bits (26 + 38 = 64).
    h ^= (h << 26) | (h >> 38);
    EXPECT_EQ(short_string_hash(&s), h);
    short_string_drop(&s);
}

// Returns the struct by value; the caller takes over the string and must drop it.
short_string make(const std::string& text) {
    short_string s{};
    short_string_assign_bytes(&s, text.data(), static_cast<int64_t>(text.size()));
    return s;
}

// Layout invariants that hold after every operation.
void expect_sound(const short_string& s) {
    // ASSERT rather than EXPECT, so a length past the capacity stops the check before the next
    // line reads the byte at that index.
    ASSERT_LE(short_string_length(&s), short_string_capacity(&s));
    // Every form keeps a zero byte right after the text, which lets the data pointer be used as a
    // C string.
    EXPECT_EQ(short_string_data(&s)[short_string_length(&s)], 0);
    if (!short_string_is_heap(&s)) {
        EXPECT_LE(short_string_length(&s), 22);
    }
}

TEST(ShortString, GrowthAndForms) {
    struct Case {
        const char* what;
        size_t initial;  // bytes assigned first
        size_t appended;  // bytes appended afterwards
        bool heap;
        int64_t capacity;
    };
    // Traces: 10 + 12 = 22 still fits inline; 22 + 1 leaves the inline form with 1 + 22 * 3 / 2 =
    // 34; assigning 23 allocates exactly 23; 30 + 5 grows to 5 + 45 = 50; 40 assigned with nothing
    // appended keeps 40.
    const Case cases[] = {
        {"fits inline", 10, 12, false, 22},        {"22 + 1 leaves the inline form", 22, 1, true, 1 + 22 * 3 / 2},
        {"assign 23 is exact", 23, 0, true, 23},   {"heap growth rule", 30, 5, true, 5 + 30 * 3 / 2},
        {"room left, no growth", 40, 0, true, 40},
    };
    for (const Case& c : cases) {
        std::string a(c.initial, 'x');
        std::string b(c.appended, 'y');
        short_string s = make(a);
        // Cases with nothing to append skip the call, so their capacity shows what assign alone
        // allocated.
        if (!b.empty()) {
            // A null return means the append failed; ASSERT ends the test before the unchanged
            // string is compared.
            ASSERT_NE(short_string_append_bytes(&s, b.data(), static_cast<int64_t>(b.size())), nullptr);
        }
        EXPECT_EQ(short_string_is_heap(&s), c.heap) << c.what;
        EXPECT_EQ(short_string_capacity(&s), c.capacity) << c.what;
        EXPECT_EQ(text_of(s), a + b) << c.what;
        expect_sound(s);
        short_string_drop(&s);
    }
}

TEST(ShortString, InitReserveShrinkResize) {
    // Left uninitialised on purpose: short_string_init_sized must set every field itself.
    short_string s;
    // Sets the length to 5 and returns a writable pointer that the caller fills; a capacity of 22
    // still fits inline.
    char* p = short_string_init_sized(&s, 5, 22);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "hello", 5);
    EXPECT_FALSE(short_string_is_heap(&s));
    EXPECT_EQ(text_of(s), "hello");
    expect_sound(s);

    // Reserving 100 moves the text to a heap buffer of exactly that capacity and keeps the bytes.
    ASSERT_NE(short_string_reserve(&s, 100), nullptr);
    EXPECT_TRUE(short_string_is_heap(&s));
    EXPECT_EQ(short_string_capacity(&s), 100);
    EXPECT_EQ(text_of(s), "hello");
    ASSERT_NE(short_string_reserve(&s, 50), nullptr);  // never shrinks
    EXPECT_EQ(short_string_capacity(&s), 100);

    // Growing with resize fills the new bytes with the given character; resizing to 4 afterwards
    // just cuts the text.
    ASSERT_NE(short_string_resize(&s, 8, '!'), nullptr);
    EXPECT_EQ(text_of(s), "hello!!!");
    ASSERT_NE(short_string_resize(&s, 4, '?'), nullptr);
    EXPECT_EQ(text_of(s), "hell");
    expect_sound(s);

    short_string_shrink(&s);  // a heap string of 4 bytes goes back inline
    EXPECT_FALSE(short_string_is_heap(&s));
    EXPECT_EQ(text_of(s), "hell");
    expect_sound(s);

    ASSERT_NE(short_string_resize(&s, 40, 'z'), nullptr);  // resize grows exactly
    EXPECT_EQ(short_string_capacity(&s), 40);
    // Leaves 30 bytes in a 40-byte buffer, so the shrink below trims the capacity to 30; it stays
    // on the heap because 30 is over 22.
    ASSERT_NE(short_string_resize(&s, 30, 'z'), nullptr);
    short_string_shrink(&s);
    EXPECT_TRUE(short_string_is_heap(&s));
    EXPECT_EQ(short_string_capacity(&s), 30);
    EXPECT_EQ(text_of(s), "hell" + std::string(26, 'z'));
    short_string_drop(&s);

    // The dropped string is set up again; asking for a capacity of 50 gives a heap buffer even
    // though only 3 bytes are used, and the byte after them is already zero.
    char* q = short_string_init_sized(&s, 3, 50);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(short_string_is_heap(&s));
    EXPECT_EQ(short_string_length(&s), 3);
    EXPECT_EQ(q[3], 0);
    short_string_drop(&s);
}

TEST(ShortString, SelfOverlappingAppendAndAssign) {
    struct Case {
        const char* what;
        std::string text;
        int64_t offset;
        int64_t n;
        bool append;
    };
    const std::string abc20 = "abcdefghijklmnopqrst";
    const std::string long40 = abc20 + "ABCDEFGHIJKLMNOPQRST";
    // In each case the source lies inside the string's own buffer. The first needs 40 bytes from
    // an inline source, the second grows a full 40-byte heap buffer, and the third assigns a tail
    // that overlaps its destination.
    const Case cases[] = {
        {"append whole inline text, moving to the heap", abc20, 0, 20, true},
        {"append inner part of a full heap text", long40, 5, 30, true},
        {"assign a tail of the own text", long40, 10, 30, false},
        {"assign own text grown past the capacity", abc20, 0, 20, false},
    };
    for (const Case& c : cases) {
        short_string s = make(c.text);
        // The expected text is built from the std::string copy, because s changes during the call.
        std::string want = c.append ? c.text + c.text.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.n))
                                    : c.text.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.n));
        // src points into s itself, so the call must finish reading it before any buffer it
        // replaces is released.
        const char* src = short_string_data(&s) + c.offset;
        char* r = c.append ? short_string_append_bytes(&s, src, c.n) : short_string_assign_bytes(&s, src, c.n);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(text_of(s), want) << c.what;
        expect_sound(s);
        short_string_drop(&s);
    }
}

TEST(ShortString, AllocationFailureLeavesStringUnchanged) {
    // One past the largest capacity the library accepts; each call below has to refuse it.
    const int64_t huge = SHORT_STRING_MAX_CAPACITY + 1;
    // Run once for an inline string and once for a 30-byte heap string, since the two forms take
    // different paths.
    for (const std::string& text : {std::string("inline"), std::string(30, 'h')}) {
        short_string s = make(text);
        const int64_t cap = short_string_capacity(&s);
        const char x = 'x';
        EXPECT_EQ(short_string_reserve(&s, huge), nullptr);
        EXPECT_EQ(short_string_append_bytes(&s, &x, huge), nullptr);
        // A count whose sum with the current length cannot fit an int64_t must be refused as well.
        EXPECT_EQ(short_string_append_bytes(&s, &x, INT64_MAX), nullptr);
        EXPECT_EQ(short_string_assign_bytes(&s, &x, huge), nullptr);
        EXPECT_EQ(short_string_resize(&s, huge, 'f'), nullptr);
        // move_tail with a gap of that size must fail in the same way and leave the text where it
        // was.
        EXPECT_EQ(short_string_move_tail(&s, 0, huge), nullptr);
        EXPECT_EQ(short_string_move_tail(&s, 0, INT64_MAX), nullptr);
        EXPECT_EQ(text_of(s), text);
        EXPECT_EQ(short_string_capacity(&s), cap);
        expect_sound(s);
        short_string_drop(&s);
    }
    short_string s;
    // A failed init_sized returns null but still leaves a valid empty string.
    EXPECT_EQ(short_string_init_sized(&s, 0, huge), nullptr);
    EXPECT_EQ(short_string_length(&s), 0);  // set up empty, safe to use and drop
    short_string_drop(&s);
}

TEST(ShortString, EraseAndMoveTail) {
    short_string s = make("abcde");
    // A count past the end stops at the end, so erasing 100 from position 3 keeps "abc".
    short_string_erase(&s, 3, 100);
    EXPECT_EQ(text_of(s), "abc");
    short_string_erase(&s, 0, 1);
    EXPECT_EQ(text_of(s), "bc");
    short_string_erase(&s, 5, 1);  // beyond the end: nothing
    EXPECT_EQ(text_of(s), "bc");
    short_string_drop(&s);

    struct CpCase {
        std::string text;
        int64_t position;
        int64_t n;
        std::string want;
    };
    // Position and count are in code points, and a multi-byte sequence counts as one: erasing one
    // from position 0 of the first text removes both of its bytes. A count past the end clears the
    // rest.
    const CpCase cp_cases[] = {
        {"\xC3\xA9"
         "a",
         0, 1, "a"},
        {"x\xE2\x82\xAC"
         "yz",
         1, 2, "xz"},
        {"ab", 0, 0, "ab"},
        {"ab", 0, 5, ""},
        {std::string("a\0b", 3), 0, 5, std::string("\0b", 2)},  // stops at the zero byte
    };
    for (const CpCase& c : cp_cases) {
        // s can be assigned again because the previous string was dropped.
        s = make(c.text);
        short_string_erase_code_points(&s, c.position, c.n);
        EXPECT_EQ(text_of(s), c.want);
        short_string_drop(&s);
    }

    s = make("0123456789012345678901");  // 22 bytes, full inline
    // Moves the tail that starts at byte 2 so it starts at byte 5, opening a 3-byte gap. The
    // length of 25 is over 22, so the string moves to the heap with 22 * 3 / 2 + 3 = 36.
    ASSERT_NE(short_string_move_tail(&s, 2, 5), nullptr);
    EXPECT_EQ(short_string_length(&s), 25);
    EXPECT_EQ(short_string_capacity(&s), 22 * 3 / 2 + 3);
    // The gap's contents are not defined, so the test writes them before comparing.
    std::memcpy(short_string_data(&s) + 2, "___", 3);
    EXPECT_EQ(text_of(s), "01___23456789012345678901");
    // Moving the tail from 5 back to 2 closes the gap and overwrites the three bytes written
    // above.
    ASSERT_NE(short_string_move_tail(&s, 5, 2), nullptr);
    EXPECT_EQ(text_of(s), "0123456789012345678901");
    expect_sound(s);
    short_string_drop(&s);
}

TEST(ShortString, Find) {
    struct Case {
        std::string text;
        std::string pattern;
        int64_t want;
    };
    // find_bytes works on lengths: a pattern longer than the text gives SHORT_STRING_NPOS, an
    // empty pattern matches at 0 even in an empty text, and a pattern with a zero byte inside is
    // found at 1.
    const Case cases[] = {
        {"ab", "abc", SHORT_STRING_NPOS},
        {"ab", "", 0},
        {"", "", 0},
        {"hello world", "o w", 4},
        {"hello world", "x", SHORT_STRING_NPOS},
        {std::string("a\0bc", 4), std::string("\0b", 2), 1},
    };
    for (const Case& c : cases) {
        short_string s = make(c.text);
        EXPECT_EQ(short_string_find_bytes(&s, c.pattern.data(), static_cast<int64_t>(c.pattern.size())), c.want)
            << c.text << " / " << c.pattern;
        short_string_drop(&s);
    }
    short_string s = make(std::string("abcabc\0abc", 10));
    // find_text starts searching at the given byte position and takes the pattern as a C string.
    EXPECT_EQ(short_string_find_text(&s, 0, "bc"), 1);
    EXPECT_EQ(short_string_find_text(&s, 2, "bc"), 4);
    EXPECT_EQ(short_string_find_text(&s, 5, "bc"), SHORT_STRING_NPOS);  // stops at the zero byte
    // A start past the length of 10 gives SHORT_STRING_NPOS even for an empty pattern, while a
    // start of 3 inside the text matches at 3.
    EXPECT_EQ(short_string_find_text(&s, 11, ""), SHORT_STRING_NPOS);
    EXPECT_EQ(short_string_find_text(&s, 3, ""), 3);
    short_string_drop(&s);
}

TEST(ShortString, ReplaceAll) {
    struct Case {
        std::string text, pattern;
        int64_t max;
        std::string replacement, want;
    };
    // max limits the number of replacements and 0 means no limit. Matches are taken left to right
    // without overlap: "aaa" with max 2 gives "bb" "bb" "a", and "aaaa" with "aa" gives two
    // matches. An empty pattern leaves the text as it is.
    const Case cases[] = {
        {"aaa", "a", 2, "bb", "bbbba"},
        {"aaa", "a", 0, "bb", "bbbbbb"},
        {"aaaa", "aa", 0, "b", "bb"},
        {"abcab", "", 0, "x", "abcab"},
        {"xaxbxab", "ab", 0, "", "xaxbx"},
        {"abab", "aba", 0, "Z", "Zb"},
        {"aab", "ab", 0, "<>", "a<>"},
        {"", "a", 0, "b", ""},
        {"path/to/file", "/", 0, "\\\\", "path\\\\to\\\\file"},
    };
    for (const Case& c : cases) {
        // Builds a new string from pointer and length pairs; the inputs are not changed and the
        // result must be dropped.
        short_string s = short_string_replace_all(c.text.data(), static_cast<int64_t>(c.text.size()), c.pattern.data(),
                                                  static_cast<int64_t>(c.pattern.size()), c.max, c.replacement.data(),
                                                  static_cast<int64_t>(c.replacement.size()));
        EXPECT_EQ(text_of(s), c.want) << c.text;
        expect_sound(s);
        short_string_drop(&s);
    }
}

TEST(ShortString, ReadLine) {
    std::string input = "first\n\n" + std::string(100, 'L') + "\nlast";
    // fmemopen, a POSIX call, reads the std::string's buffer as a FILE.
    FILE* f = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(f, nullptr);
    // Starts with unrelated text to show that each line read replaces the contents.
    short_string s = make("previous text");
    std::vector<std::string> lines;
    // Returns true while a line was read. The delimiter is not stored, an empty line gives "", the
    // 100-byte line grows past the inline form, and the last line is returned without a trailing
    // newline.
    while (short_string_read_line(&s, '\n', f)) {
        expect_sound(s);
        lines.push_back(text_of(s));
    }
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", std::string(100, 'L'), "last"}));
    EXPECT_EQ(text_of(s), "last");  // the end of the file leaves the string as it was
    short_string_drop(&s);
}

TEST(ShortString, PrintfFamily) {
    short_string s = short_string_printf_new("%d-%s", 42, "x");
    EXPECT_EQ(text_of(s), "42-x");
    // printf_append returns the number of bytes it added, 30 here, and the capacity becomes
    // exactly 4 + 30 = 34.
    EXPECT_EQ(short_string_printf_append(&s, "%030d", 7), 30);
    EXPECT_EQ(text_of(s), "42-x" + std::string(29, '0') + "7");
    EXPECT_EQ(short_string_capacity(&s), 34);  // exactly the needed length
    // printf_assign replaces the text and returns its new length.
    EXPECT_EQ(short_string_printf_assign(&s, "%s", "ok"), 2);
    EXPECT_EQ(text_of(s), "ok");
    expect_sound(s);
    short_string_drop(&s);
}

// ---- UTF-8 ----

TEST(Utf8, Encode) {
    struct Case {
        uint32_t c;
        std::string want;
    };
    // Covers the first and last code point of each encoded length. Surrogates and values above the
    // Unicode range encode to nothing.
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
    };
    for (const Case& c : cases) {
        // Filled with '?' so the test can tell whether a refused code point wrote anything.
        char out[4] = {'?', '?', '?', '?'};
        int n = utf8_encode(out, c.c);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.want) << std::hex << c.c;
        if (n == 0) {
            EXPECT_EQ(out[0], '?');
        } else {
            // Every encoded sequence must also pass utf8_validate.
            EXPECT_TRUE(utf8_validate(out, n));
        }
    }
}

TEST(Utf8, DecodeOne) {
    struct Case {
        std::string text;
        uint32_t cp;
        int length;
    };
    // The return value is the number of bytes used. An invalid sequence yields UTF8_INVALID and
    // uses the bytes up to the one that was rejected, or all remaining bytes when the input ends
    // first.
    const Case cases[] = {
        {"a", 'a', 1},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80", UTF8_INVALID, 1},  // stray continuation byte
        {"\xC0\xAF", UTF8_INVALID, 1},  // overlong
        {"\xED\xA0\x80", UTF8_INVALID, 1},  // surrogate: stops at the rejected byte
        {"\xE2\x82", UTF8_INVALID, 2},  // cut off by the end of the input
        {"\xE2"
         "a",
         UTF8_INVALID, 1},  // broken by an ASCII byte, which comes next
        {"\xF4\x90\x80\x80", UTF8_INVALID, 1},
    };
    for (const Case& c : cases) {
        uint32_t cp = 0;
        const char* p = c.text.data();
        EXPECT_EQ(utf8_decode_one(p, p + c.text.size(), &cp), c.length) << c.text;
        EXPECT_EQ(cp, c.cp) << c.text;
    }
    const char* x = "x";
    uint32_t cp = 1;
    // An empty range uses no bytes and returns 0.
    EXPECT_EQ(utf8_decode_one(x, x, &cp), 0);  // nothing left
}

TEST(Utf8, DecodeStepsStayInsideTheText) {
    // "a€b" and a text that begins with continuation bytes.
    const char* t =
        "a\xE2\x82\xAC"
        "b";
    // utf8_decode steps the given number of code points from the second pointer, forward or
    // backward, and returns the code point it lands on. A step past the end stops at the
    // terminating zero and a step back stops at the start.
    EXPECT_EQ(utf8_decode(t, t, 0), 'a');
    EXPECT_EQ(utf8_decode(t, t, 1), 0x20AC);
    EXPECT_EQ(utf8_decode(t, t, 2), 'b');
    EXPECT_EQ(utf8_decode(t, t, 3), 0u);  // the terminating zero
    EXPECT_EQ(utf8_decode(t, t, 10), 0u);  // never past it
    // t + 4 is the 'b', because the lead 'a' is one byte and the next code point is three.
    EXPECT_EQ(utf8_decode(t, t + 4, -1), 0x20AC);
    EXPECT_EQ(utf8_decode(t, t + 4, -2), 'a');
    // Stepping back 5 from t + 4 stops at t, the first code point.
    EXPECT_EQ(utf8_decode(t, t + 4, -5), 'a');

    const char buffer[] =
        "X\x82\x83"
        "c";
    const char* start = buffer + 1;  // the text starts with two continuation bytes
    // A continuation byte with no lead byte inside the text decodes to UTF8_INVALID.
    EXPECT_EQ(utf8_decode(start, start + 2, -1), UTF8_INVALID);
    EXPECT_EQ(utf8_decode(start, start + 2, -3), UTF8_INVALID);  // stops at start, not at 'X'
}

TEST(Utf8, Validate) {
    struct Case {
        std::string text;
        int64_t n;
        bool valid;
    };
    // n is a byte count and 0 means an empty text, which is valid. A zero byte ends the check, so
    // the byte after it is not looked at.
    const Case cases[] = {
        {"", 0, true},
        {"abc", 0, true},
        {std::string("\0\xFF", 2), 2, true},  // stops at the zero byte
        {"h\xC3\xA9llo", 6, true},
        {"h\xC3\xA9llo", 2, false},  // cut inside the sequence
        {"\xC3", 1, false},
        {"\xED\xA0\x80", 3, false},
        {"\xF0\x9F\x98\x80", 4, true},
        {"\xFF", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_validate(c.text.data(), c.n), c.valid) << c.text;
}

TEST(Utf8, CompareNocase) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // The texts are compared by folded code point. Only the sign of the result is defined, and a
    // text that is a prefix of the other sorts first.
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"ab", "abc", -1},
        {"abd", "abc", 1},
        {"\xC3\x84rger", "\xC3\xA4RGER", 0},  // Ä / ä
        {"STRASSE",
         "stra\xC5\xBF"
         "se",
         -1},  // equal when folded; then byte lengths decide
        {"\xCE\xA3", "\xCF\x82", 0},  // Σ and final ς
        {std::string("a\0x", 3), std::string("A\0y", 3), 0},  // equal up to a zero byte in b
    };
    for (const Case& c : cases) {
        int32_t r = utf8_compare_nocase(c.a.data(), static_cast<int64_t>(c.a.size()), c.b.data(),
                                        static_cast<int64_t>(c.b.size()));
        // Reduces the result to -1, 0 or 1, since only its sign is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(utf8_compare_nocase("ab", 2, "abc", 3), -1);
}

// ---- Unicode ----

TEST(Unicode, CaseMappings) {
    struct Case {
        uint32_t c, fold, lower, upper;
    };
    // The mappings are simple, one code point to one code point. A code point without a mapping,
    // one beyond the BMP, or UTF8_INVALID maps to itself.
    const Case cases[] = {
        {0x41, 0x61, 0x61, 0x41},
        {0x61, 0x61, 0x61, 0x41},
        {0xB5, 0x3BC, 0xB5, 0x39C},  // micro sign
        {0xDF, 0xDF, 0xDF, 0x1E9E},  // sharp s uppers to capital sharp s
        {0x100, 0x101, 0x101, 0x100},  // alternating pairs
        {0x101, 0x101, 0x101, 0x100},
        {0x12F, 0x12F, 0x12F, 0x12E},
        {0x130, 0x130, 0x69, 0x130},  // capital I with dot: folding leaves it
        {0x131, 0x131, 0x131, 0x49},
        {0x17F, 0x73, 0x17F, 0x53},  // long s
        {0x1C4, 0x1C6, 0x1C6, 0x1C4},
        {0x1C5, 0x1C6, 0x1C5, 0x1C5},  // titlecase: folds, not lowered
        {0x1C6, 0x1C6, 0x1C6, 0x1C4},
        {0x3A3, 0x3C3, 0x3C3, 0x3A3},
        {0x3C2, 0x3C3, 0x3C2, 0x3A3},  // final sigma
        {0x1E9E, 0xDF, 0xDF, 0x1E9E},
        {0x1F59, 0x1F51, 0x1F51, 0x1F59},
        {0x1F5A, 0x1F5A, 0x1F5A, 0x1F5A},  // unassigned, between mapped code points
        {0x1F52, 0x1F52, 0x1F52, 0x1F52},  // no simple uppercase
        {0x2160, 0x2170, 0x2160, 0x2160},  // Roman numeral: folds only
        {0x24B6, 0x24D0, 0x24B6, 0x24B6},  // circled letter: folds only
        {0x2C00, 0x2C30, 0x2C30, 0x2C00},
        {0x13A0, 0x13A0, 0xAB70, 0x13A0},  // Cherokee capitals are the folded form
        {0xAB70, 0x13A0, 0xAB70, 0x13A0},
        {0xFF21, 0xFF41, 0xFF41, 0xFF21},
        {0xFF41, 0xFF41, 0xFF41, 0xFF21},
        {0x1C89, 0x1C89, 0x1C89, 0x1C89},  // not in this Unicode version
        {0xA7CB, 0xA7CB, 0xA7CB, 0xA7CB},
        {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {0x10400, 0x10400, 0x10400, 0x10400},  // beyond the BMP: never mapped
        {UTF8_INVALID, UTF8_INVALID, UTF8_INVALID, UTF8_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_fold_case(c.c), c.fold) << std::hex << c.c;
        EXPECT_EQ(unicode_to_lower(c.c), c.lower) << std::hex << c.c;
        EXPECT_EQ(unicode_to_upper(c.c), c.upper) << std::hex << c.c;
    }
}

TEST(Unicode, CaseConvertStrings) {
    struct Case {
        std::string text;
        int mode;
        std::string want;
    };
    // The mode selects fold, lower or upper. The result can take more bytes than the input, bytes
    // that are not valid UTF-8 are copied unchanged, and zero bytes are kept because the input is
    // given by length.
    const Case cases[] = {
        {"MF4", SHORT_STRING_LOWER, "mf4"},
        {"\xC3\x84"
         "Bc",
         SHORT_STRING_LOWER,
         "\xC3\xA4"
         "bc"},
        {"\xC3\x9F\xC3\x9F\xC3\x9F", SHORT_STRING_UPPER, "\xE1\xBA\x9E\xE1\xBA\x9E\xE1\xBA\x9E"},  // 6 -> 9 bytes
        {"\xC8\xBA", SHORT_STRING_LOWER, "\xE2\xB1\xA5"},  // U+023A lowers to a 3-byte U+2C65
        {"\xC5\xBF", SHORT_STRING_FOLD, "s"},
        {"a\xFF\xE2\x82z", SHORT_STRING_UPPER, "A\xFF\xE2\x82Z"},  // bytes that are not UTF-8 stay
        {std::string("A\0B", 3), SHORT_STRING_FOLD, std::string("a\0b", 3)},
        {"", SHORT_STRING_FOLD, ""},
    };
    for (const Case& c : cases) {
        short_string s = short_string_case_convert(c.text.data(), static_cast<int64_t>(c.text.size()), c.mode);
        EXPECT_EQ(text_of(s), c.want) << c.text;
        expect_sound(s);
        short_string_drop(&s);
    }
}

TEST(Unicode, Classes) {
    struct Case {
        uint32_t c;
        bool alpha, cased, word;
    };
    // word is true for letters and also for digits, '_' and 0x203F. cased is true only for letters
    // that have case, so scripts without case are alpha but not cased.
    const Case cases[] = {
        {'a', true, true, true},      {'Z', true, true, true},
        {'5', false, false, true},    {'_', false, false, true},
        {'-', false, false, false},   {0x660, true, false, true},  // Arabic script counts as a letter class
        {0xA0, false, false, false},  {0xE9, true, true, true},
        {0x3B1, true, true, true},    {0x4E2D, true, false, true},
        {0x627, true, false, true},   {0x915, true, false, true},
        {0x2160, true, false, true},  {0x1C5, true, true, true},
        {0x203F, false, false, true}, {0x10400, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_is_alpha(c.c), c.alpha) << std::hex << c.c;
        EXPECT_EQ(unicode_is_cased(c.c), c.cased) << std::hex << c.c;
        EXPECT_EQ(unicode_is_word(c.c), c.word) << std::hex << c.c;
    }
    struct ClassCase {
        int cls;
        uint32_t c;
        bool in;
    };
    // A class index outside 0 to UNICODE_CLASS_COUNT - 1 tests false for every code point, and Han
    // tests false beyond the BMP.
    const ClassCase class_cases[] = {
        {UNICODE_CLASS_CC, 0x0, true},         {UNICODE_CLASS_CC, 0x9F, true},      {UNICODE_CLASS_CC, 0xA0, false},
        {UNICODE_CLASS_ZS, 0x20, true},        {UNICODE_CLASS_ZS, 0x3000, true},    {UNICODE_CLASS_ZL, 0x2028, true},
        {UNICODE_CLASS_ZP, 0x2029, true},      {UNICODE_CLASS_SC, 0x20AC, true},    {UNICODE_CLASS_PD, '-', true},
        {UNICODE_CLASS_PI, 0xAB, true},        {UNICODE_CLASS_PF, 0xBB, true},      {UNICODE_CLASS_GREEK, 0x3A9, true},
        {UNICODE_CLASS_HAN, 0x9FFF, true},     {UNICODE_CLASS_HAN, 0x20000, false}, {UNICODE_CLASS_LATIN, 'q', true},
        {UNICODE_CLASS_CYRILLIC, 0x416, true}, {UNICODE_CLASS_LATIN, 0x416, false}, {-1, 'a', false},
        {UNICODE_CLASS_COUNT, 'a', false},
    };
    for (const ClassCase& c : class_cases)
        EXPECT_EQ(unicode_class_test(c.cls, c.c), c.in) << c.cls << " " << c.c;
}

// Cross-checks the three mappings over the whole BMP against the Unicode data
// files when they are installed.
TEST(Unicode, MappingsMatchUnicodeDataFiles) {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    std::ifstream folding("/usr/share/unicode/CaseFolding.txt");
    // Without both files the test is reported as skipped, not failed.
    if (!data || !folding)
        GTEST_SKIP() << "Unicode data files not installed";
    // upper starts with the sharp s entry, so the expectations match the CaseMappings table, where
    // 0xDF uppers to 0x1E9E.
    std::map<uint32_t, uint32_t> fold, lower, upper{{0xDF, 0x1E9E}};
    std::string line;
    while (std::getline(data, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ';'))
            f.push_back(field);
        // Pads the fields to 15 so lines with missing trailing fields read as empty.
        f.resize(15);
        uint32_t c = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
        if (c > 0xFFFF)
            continue;
        // Field 2 is the general category, 13 the simple lowercase and 12 the simple uppercase.
        // Only Lu lowers and only Ll uppers, so a titlecase letter keeps its own lower and upper
        // forms, as in the CaseMappings table.
        if (f[2] == "Lu" && !f[13].empty())
            lower[c] = static_cast<uint32_t>(std::stoul(f[13], nullptr, 16));
        if (f[2] == "Ll" && !f[12].empty())
            upper[c] = static_cast<uint32_t>(std::stoul(f[12], nullptr, 16));
    }
    while (std::getline(folding, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        char status = 0;
        unsigned c = 0, t = 0;
        // Only the C and S statuses give one-to-one foldings; other lines and targets beyond the
        // BMP are skipped.
        if (std::sscanf(line.c_str(), "%x; %c; %x", &c, &status, &t) == 3 && (status == 'C' || status == 'S') &&
            c <= 0xFFFF && t <= 0xFFFF)
            fold[c] = t;
    }
    // A code point with no entry, or with a target beyond the BMP, is expected to map to itself.
    auto want = [](const std::map<uint32_t, uint32_t>& m, uint32_t c) {
        auto it = m.find(c);
        return it == m.end() || it->second > 0xFFFF ? c : it->second;
    };
    int failures = 0;
    // Stops after 10 mismatches to keep the failure output short.
    for (uint32_t c = 0; c <= 0xFFFF && failures < 10; ++c) {
        if (unicode_fold_case(c) != want(fold, c) || unicode_to_lower(c) != want(lower, c) ||
            unicode_to_upper(c) != want(upper, c)) {
            ADD_FAILURE() << "mapping differs at U+" << std::hex << c;
            ++failures;
        }
    }
}

}  // namespace

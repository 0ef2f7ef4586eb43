/*
 * Checks the regex module against tables of patterns and subjects, covering compiling, matching,
 * captures, match flags and replacement. Each test compiles into a regex handle, either directly
 * or through the scoped `compiled` wrapper. It then calls regex_match with an array of regex_span
 * results and compares byte offsets, lengths or texts against the table. REGEX_CONTINUE and
 * REGEX_RANGE read the span already in m[0], so tests set m[0] before those calls. Replacement
 * results go into a short_string that each test releases with short_string_drop, and every
 * compiled handle is released with regex_free.
 */
#include "common/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/work_meter.h"

namespace {

// The pattern the converter uses to pull key/password pairs out of its
// password file.
const char* const kPasswordPattern = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*";

// Holds one compiled handle for the scope of a test. The constructor ignores the compile result,
// so the outcome is left in re.error for the test to check, and the destructor frees the handle.
struct compiled {
    regex re{};
    explicit compiled(const char* pattern, int32_t flags = 0) { regex_compile(&re, pattern, flags); }
    ~compiled() { regex_free(&re); }
};

// Uses the explicit length rather than a terminator, so the text is cut exactly where the
// short_string says it ends.
std::string text_of(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

// A null start becomes "<unset>", which tells a group that took no part in the match apart from
// one that matched empty text. For example, "(a)|(b)" on "b" leaves group 1 unset, while "(x*)" on
// "y" sets group 1 to "".
std::string span_text(const regex_span& s) {
    return s.start ? std::string(s.start, static_cast<size_t>(s.length)) : std::string("<unset>");
}

// ---- Compilation ----

struct compile_case {
    const char* pattern;
    // The code must equal both the return value of regex_compile and re.error afterwards; 0 means
    // success.
    int32_t expected;
};

// Used to build patterns that sit exactly at a compile limit and one step past it.
std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

TEST(RegexCompile, ResultTable) {
    // Each pair probes one limit at its edge: 31 groups compile and 32 do not, 16 sets compile and
    // 17 do not, and 19 nested groups compile and 20 do not.
    const std::string groups31 = repeat("(a)", 31);
    const std::string groups32 = repeat("(a)", 32);
    const std::string sets16 = repeat("[a]", 16);
    const std::string sets17 = repeat("[a]", 17);
    const std::string nested19 = repeat("(", 19) + "a" + repeat(")", 19);
    const std::string nested20 = repeat("(", 20) + "a" + repeat(")", 20);
    const compile_case cases[] = {
        {"", 0},
        {"abc", 0},
        {"(a", REGEX_ERROR_OPEN_GROUP},
        {"a)", REGEX_ERROR_UNMATCHED},
        {"\\x{41", REGEX_ERROR_UNMATCHED},
        {"*a", REGEX_ERROR_MISSING_OPERAND},
        {"a||b", REGEX_ERROR_MISSING_OPERAND},
        {"a|", REGEX_ERROR_MISSING_OPERAND},
        {"|a", REGEX_ERROR_MISSING_OPERAND},
        {"()", REGEX_ERROR_MISSING_OPERAND},
        {"x()", REGEX_ERROR_MISSING_OPERAND},
        {"x(*a)", REGEX_ERROR_MISSING_OPERAND},
        {"x(|a)", REGEX_ERROR_MISSING_OPERAND},
        {"(?x)", REGEX_ERROR_BAD_FLAG},
        {"(?i", 0},
        {"(?i-s)a", 0},
        {"[abc", REGEX_ERROR_UNTERMINATED_SET},
        {"[a-", REGEX_ERROR_UNTERMINATED_SET},
        {"[a-\\", REGEX_ERROR_UNTERMINATED_SET},
        {"[\\", REGEX_ERROR_UNTERMINATED_SET},
        {"[]a]", 0},
        {"a\\", 0},  // the end of the pattern ends the escape
        {"\\Qa(b", 0},  // and the quoted text
        {"a\\x{0}(", 0},  // \x{0} ends the pattern
        {groups31.c_str(), 0},
        {groups32.c_str(), REGEX_ERROR_TOO_MANY_GROUPS},
        {sets16.c_str(), 0},
        {sets17.c_str(), REGEX_ERROR_TOO_MANY_SETS},
        {nested19.c_str(), 0},
        {nested20.c_str(), REGEX_ERROR_TOO_MANY_OPERATORS},
        {kPasswordPattern, 0},
    };
    // Every case starts from a zeroed handle.
    for (const compile_case& c : cases) {
        regex re{};
        EXPECT_EQ(regex_compile(&re, c.pattern, 0), c.expected) << c.pattern;
        EXPECT_EQ(re.error, c.expected) << c.pattern;
        // The program is null exactly when compilation failed, so a failed compile leaves nothing
        // to run.
        EXPECT_EQ(re.program == nullptr, c.expected != 0) << c.pattern;
        regex_free(&re);
    }
}

// Compiling into a handle that is already in use replaces its program. The capture count includes
// group 0, so "(a)(b)" gives 3 and "x" gives 1. After a failed compile the count is 0 and
// regex_match returns REGEX_MATCH_ERROR instead of a match result.
TEST(RegexCompile, HandleIsReusedAndCountsCaptures) {
    regex re{};
    ASSERT_EQ(regex_compile(&re, "(a)(b)", 0), 0);
    EXPECT_EQ(regex_capture_count(&re), 3);
    ASSERT_EQ(regex_compile(&re, "(a", 0), REGEX_ERROR_OPEN_GROUP);
    EXPECT_EQ(regex_capture_count(&re), 0);
    EXPECT_EQ(regex_match(&re, "a", nullptr, 0), REGEX_MATCH_ERROR);
    ASSERT_EQ(regex_compile(&re, "x", 0), 0);
    EXPECT_EQ(regex_capture_count(&re), 1);
    regex_free(&re);
    // A freed handle has a null program, which is what makes the second free below a no-op.
    EXPECT_EQ(re.program, nullptr);
    regex_free(&re);  // a second free is harmless
}

// ---- Matching ----

struct match_case {
    const char* pattern;
    // The same flag value is passed to regex_compile and to regex_match.
    int32_t flags;  // compile and match flags
    const char* subject;
    // 0 means a match and -1 means no match; start and length are checked only when the result is
    // 0.
    int32_t result;
    int64_t start;  // offset of the match in the subject
    int64_t length;
};

// The first cases show that the leftmost match wins and then the longest one. "a|ab" and "ab|a"
// both match 2 bytes, and "x*" on "yx" matches empty text at offset 0 rather than the "x" at
// offset 1.
TEST(RegexMatch, Table) {
    const match_case cases[] = {
        // Leftmost, then longest.
        {"a|ab", 0, "abc", 0, 0, 2},
        {"ab|a", 0, "abc", 0, 0, 2},
        {"x*", 0, "yx", 0, 0, 0},
        {"b+", 0, "abbbc", 0, 1, 3},
        {"colou?r", 0, "my color", 0, 3, 5},
        {"abc", 0, "ab", -1, 0, 0},
        {"", 0, "abc", 0, 0, 0},
        // Stacked quantifiers: "+?" is an optional item repeated, preferring
        // as few lazily repeated code points as possible.
        {"a+?", 0, "aaa", 0, 0, 0},
        {"a+?", 0, "b", 0, 0, 0},
        {"<.*?>", 0, "<a><b>", 0, 0, 3},
        {"<.*>", 0, "<a><b>", 0, 0, 6},
        {"a**", 0, "aa", 0, 0, 2},
        // Dot and line ends.
        {"a.c", 0, "a\nc", -1, 0, 0},
        {"a.c", REGEX_DOT_ALL, "a\nc", 0, 0, 3},
        {"(?s)a.c", 0, "a\nc", 0, 0, 3},
        {"(?s-s)a.c", 0, "a\nc", -1, 0, 0},
        // Bracket expressions.
        {"[^a]", 0, "\n", -1, 0, 0},
        {"[^a]", 0, "ab", 0, 1, 1},
        {"[]a]", 0, "a]", -1, 0, 0},  // an empty set, then the text a]
        {"[^-a]", 0, "-a\nb", 0, 3, 1},
        {"[a-]+", 0, "x-a-", 0, 1, 3},
        {"[c-a]", 0, "abc", -1, 0, 0},
        {"[a-c]+", 0, "xabcd", 0, 1, 3},
        {"[A-\\]]+", 0, "x]Bb", 0, 1, 2},
        {"[\\d]+", 0, "ab12", 0, 2, 2},
        {"[a-\\d]", 0, "d", 0, 0, 1},  // a range end is taken as written
        {"[\\b]", 0, "b", 0, 0, 1},
        {"[[:alpha:]]+", 0, "12ab3", 0, 2, 2},
        {"[[:^digit:]]+", 0, "12ab3", 0, 2, 2},
        {"[[:foo:]]", 0, "x[]", 0, 1, 2},  // an unknown class: '[' is a member
        {"[\\n]", 0, "a\nb", 0, 1, 1},
        {"[ab]{2}", 0, "b{2}", 0, 0, 4},
        // Escapes.
        {"\\x{41}", 0, "zA", 0, 1, 1},
        {"\\x{0041}+", 0, "AA", 0, 0, 2},
        {"\\x41", 0, "x41", 0, 0, 3},
        {"\\x{110000}", 0, "a", -1, 0, 0},
        {"\\d+", 0, "ab123", 0, 2, 3},
        {"\\D+", 0, "12ab3", 0, 2, 2},
        {"\\s+", 0, "a \t\nb", 0, 1, 3},
        {"\\S+", 0, "  ab ", 0, 2, 2},
        {"\\w+", 0, "-a_1-", 0, 1, 3},
        {"\\W", 0, "ab-", 0, 2, 1},
        {"\\t", 0, "a\tb", 0, 1, 1},
        {"\\.", 0, "ab.", 0, 2, 1},
        {"\\Qa.b\\E+", 0, "axb a.bb", 0, 4, 4},
        {"\\Qa|b", 0, "a|b", 0, 0, 3},
        {"\\E", 0, "E", 0, 0, 1},
        {"\\p{Dev}", 0, "p{Dev}", 0, 0, 6},
        {"\\p{XDigit}+", 0, "xyzBEEFg", 0, 3, 4},
        {"\\P{XDigit}+", 0, "ab-+c", 0, 2, 2},
        // Anchors.
        {"^b", 0, "a\nb", 0, 2, 1},
        {"^a", 0, "ba", -1, 0, 0},
        {"a$", 0, "a\nb", 0, 0, 1},
        {"b$", 0, "ab", 0, 1, 1},
        {"\\Aa", 0, "ba", -1, 0, 0},
        {"\\Ab", 0, "b", 0, 0, 1},
        {"a\\z", 0, "a\n", -1, 0, 0},
        {"a\\Z", 0, "a\n", 0, 0, 1},
        {"a\\Z", 0, "a\nb", -1, 0, 0},
        {"\\bfoo", 0, " foo", 0, 1, 3},
        {"\\bfoo", 0, "foo", 0, 0, 3},
        {"\\bfoo", 0, "xfoo", -1, 0, 0},
        {"foo\\b", 0, "foo", 0, 0, 3},
        {"\\B", 0, "ab", 0, 1, 0},
        {"\\B", 0, "a", -1, 0, 0},
        {"a\\Bb", 0, "ab", 0, 0, 2},
        // Case-insensitivity.
        {"(?i)abc", 0, "xABC", 0, 1, 3},
        {"abc", REGEX_CASE_INSENSITIVE, "xAbC", 0, 1, 3},
        {"(?i)a(?-i)B", 0, "Ab aB AB", 0, 3, 2},
        {"[a-c]+", REGEX_CASE_INSENSITIVE, "xABCd", 0, 1, 3},
        {"(?i)[[:upper:]]+", 0, "1aB2", 0, 1, 2},
        {"(?i", 0, "abc", 0, 0, 0},
        // Ignored flag bits.
        {"a", 64 | 128, "ba", 0, 1, 1},
    };
    for (const match_case& c : cases) {
        regex re{};
        ASSERT_EQ(regex_compile(&re, c.pattern, c.flags), 0) << c.pattern;
        // There is room for every group plus group 0, whatever the pattern holds.
        regex_span m[REGEX_MAX_GROUPS + 1] = {};
        EXPECT_EQ(regex_match(&re, c.subject, m, c.flags), c.result) << c.pattern << " on \"" << c.subject << "\"";
        if (c.result == 0) {
            // Offsets are taken as the pointer distance from the start of the subject.
            EXPECT_EQ(m[0].start - c.subject, c.start) << c.pattern << " on \"" << c.subject << "\"";
            EXPECT_EQ(m[0].length, c.length) << c.pattern << " on \"" << c.subject << "\"";
        } else {
            EXPECT_EQ(m[0].start, nullptr) << c.pattern;
        }
        // The second run passes no spans and must return the same result, so the result does not
        // depend on spans being supplied.
        EXPECT_EQ(regex_match(&re, c.subject, nullptr, c.flags), c.result) << c.pattern;
        regex_free(&re);
    }
}

TEST(RegexMatch, Captures) {
    struct capture_case {
        const char* pattern;
        const char* subject;
        // "((a)|b)+" on "ab" shows that a repeated group keeps the text of its last iteration
        // ("b"), while an inner group that did not run in that iteration keeps its earlier "a".
        std::vector<std::string> groups;  // group 0 first
    } cases[] = {
        {"(a+)(b+)", "xaabbby", {"aabbb", "aa", "bbb"}},
        {"(a)|(b)", "b", {"b", "<unset>", "b"}},
        {"((a)|b)+", "ab", {"ab", "b", "a"}},
        {"(x*)", "y", {"", ""}},
    };
    for (const capture_case& c : cases) {
        compiled r(c.pattern);
        ASSERT_EQ(r.re.error, 0) << c.pattern;
        // The expected list includes group 0, so its size equals the capture count.
        ASSERT_EQ(regex_capture_count(&r.re), static_cast<int32_t>(c.groups.size())) << c.pattern;
        regex_span m[REGEX_MAX_GROUPS + 1] = {};
        ASSERT_EQ(regex_match(&r.re, c.subject, m, 0), 0) << c.pattern;
        for (size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ(span_text(m[g]), c.groups[g]) << c.pattern << " group " << g;
    }
}

// POSIX bracket classes here cover ASCII only, so é fails [[:alpha:]], while \p{Alpha} accepts it.
// Lengths are in bytes: é gives 2 and αβ gives 4. Case folding also reaches beyond ASCII, so the
// three-byte Kelvin sign matches "k".
TEST(RegexMatch, UnicodeClassesAndFolding) {
    const match_case cases[] = {
        {"[[:alpha:]]", 0, "A", 0, 0, 1},
        {"[[:alpha:]]", 0, "\xC3\xA9", -1, 0, 0},  // é
        {"\\p{Alpha}", 0, "\xC3\xA9", 0, 0, 2},
        {"\\p{Alpha}", 0, "A", 0, 0, 1},
        {"\\P{Alpha}", 0, "\xC3\xA9!", 0, 2, 1},
        {"\\p{Devanagari}", 0, "a\xE0\xA4\x95", 0, 1, 3},  // क
        {"\\p{Greek}+", 0, "x\xCE\xB1\xCE\xB2", 0, 1, 4},
        {"\\p{Lu}", 0, "a\xC3\x89", 0, 1, 2},  // É
        {"\\p{Lu}", REGEX_CASE_INSENSITIVE, "\xC3\xA9", 0, 0, 2},
        {"\\d", 0, "x\xD9\xA0", 0, 1, 2},  // Arabic-Indic zero
        {"\\w+", 0, "-\xC3\xA9t\xC3\xA9-", 0, 1, 5},
        {"(?i)\xC3\xA9", 0, "\xC3\x89", 0, 0, 2},
        {"(?i)k", 0, "\xE2\x84\xAA", 0, 0, 3},  // Kelvin sign folds to k
        {"k", REGEX_CASE_INSENSITIVE, "a\xE2\x84\xAA", 0, 1, 3},
        {"(?i)[k]", 0, "\xE2\x84\xAA", 0, 0, 3},
        {"\\bx", 0, "\xC3\xA9x", -1, 0, 0},  // é is a word character
        {".", 0, "\xE2\x82\xAC", 0, 0, 3},  // one code point
        {"[\xE2\x82\xAC-\xE2\x82\xAF]", 0, "a\xE2\x82\xAD", 0, 1, 3},
    };
    for (const match_case& c : cases) {
        // Flags go to the compiler only; the match below passes 0.
        compiled r(c.pattern, c.flags);
        ASSERT_EQ(r.re.error, 0) << c.pattern;
        regex_span m[1] = {};
        EXPECT_EQ(regex_match(&r.re, c.subject, m, 0), c.result) << c.pattern;
        if (c.result == 0) {
            EXPECT_EQ(m[0].start - c.subject, c.start) << c.pattern;
            EXPECT_EQ(m[0].length, c.length) << c.pattern;
        }
    }
}

// "." matches at offset 0 even though the first two bytes are not valid UTF-8. "a" is found at
// offset 2, so the search steps over the bad bytes instead of stopping there.
TEST(RegexMatch, InvalidUtf8IsSteppedOverByteByByte) {
    compiled any(".");
    regex_span m[1] = {};
    const char* subject =
        "\xFF\xFE"
        "a";
    ASSERT_EQ(regex_match(&any.re, subject, m, 0), 0);
    EXPECT_EQ(m[0].start, subject);
    // Only a lower bound is checked, so either one byte or both bad bytes may be taken as one
    // step.
    EXPECT_GE(m[0].length, 1);
    compiled a("a");
    ASSERT_EQ(regex_match(&a.re, subject, m, 0), 0);
    EXPECT_EQ(m[0].start, subject + 2);
    compiled cut("\xE2\x82");  // a cut-off sequence in the pattern compiles
    EXPECT_EQ(cut.re.error, 0);
    // The cut-off pattern compiles but matches nothing in plain ASCII text.
    EXPECT_EQ(regex_match(&cut.re, "abc", m, 0), -1);
}

// ---- A set of 32 members, negated or not ----

TEST(RegexSet, ThirtyTwoMembersAndTheThirtyThird) {
    // 32 members fill a set, also a negated one (which holds '\n' besides).
    const char* letters32 = "abcdefghijklmnopqrstuvwxyzABCDEF";
    // 32 letters exactly fill the set; 'G' is the first letter left out.
    std::string negated = std::string("[^") + letters32 + "]";
    compiled n(negated.c_str());
    ASSERT_EQ(n.re.error, 0);
    EXPECT_EQ(regex_match(&n.re, "a", nullptr, 0), -1);
    EXPECT_EQ(regex_match(&n.re, "F", nullptr, 0), -1);
    EXPECT_EQ(regex_match(&n.re, "\n", nullptr, 0), -1);
    // 'G' is outside the 32 negated members, so it matches.
    EXPECT_EQ(regex_match(&n.re, "G", nullptr, 0), 0);

    // A 33rd member is dropped: the set ends after the 32nd and the closing
    // ']' stands for itself.
    std::string over = std::string("[") + letters32 + "G]";
    compiled o(over.c_str());
    ASSERT_EQ(o.re.error, 0);
    // "F]" matches as the last member followed by the literal ']'. "F" alone lacks the ']', and
    // 'G' is not a member.
    EXPECT_EQ(regex_match(&o.re, "F]", nullptr, 0), 0);
    EXPECT_EQ(regex_match(&o.re, "F", nullptr, 0), -1);
    EXPECT_EQ(regex_match(&o.re, "G]", nullptr, 0), -1);

    std::string negated_over = std::string("[^") + letters32 + "G]";
    compiled no(negated_over.c_str());
    ASSERT_EQ(no.re.error, 0);
    // The negated set excludes only the first 32 letters, so it accepts 'G', and the literal ']'
    // follows.
    EXPECT_EQ(regex_match(&no.re, "G]", nullptr, 0), 0);

    // A range as the 32nd member still takes its end.
    std::string ranged = std::string("[") + std::string(letters32, 31) + "0-9]";
    // 31 letters plus "0-9" make the range the 32nd member; '7' matching shows the range end was
    // still read.
    compiled r(ranged.c_str());
    ASSERT_EQ(r.re.error, 0);
    EXPECT_EQ(regex_match(&r.re, "7", nullptr, 0), 0);
}

// ---- Match flags ----

TEST(RegexFlags, ContinueWalksMatchByMatch) {
    // m[0] starts zeroed, so the first search begins at the subject, and each later one begins
    // after the span left by the last match. The loop stops at the first failure, after "333".
    compiled r("[0-9]+");
    const char* subject = "a1 22 333";
    regex_span m[1] = {};
    std::vector<std::string> found;
    while (regex_match(&r.re, subject, m, REGEX_CONTINUE) == 0)
        found.push_back(span_text(m[0]));
    EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(m[0].start, nullptr);  // cleared by the failed search

    // After an empty match the search starts at the subject again.
    compiled e("x*");
    // An empty previous span at offset 3 makes "x*" match empty text at offset 0 rather than at
    // offset 3.
    m[0] = regex_span{subject + 3, 0};
    ASSERT_EQ(regex_match(&e.re, subject, m, REGEX_CONTINUE), 0);
    EXPECT_EQ(m[0].start, subject);

    // Start anchors keep referring to the subject; "^" holds after '\n'.
    compiled caret("^x");
    const char* lines = "x\nx\nax";
    m[0] = regex_span{};
    std::vector<int64_t> offsets;
    while (regex_match(&caret.re, lines, m, REGEX_CONTINUE) == 0)
        offsets.push_back(m[0].start - lines);
    // The x at offset 5 follows 'a', not '\n', so only offsets 0 and 2 count as line starts.
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 2}));
    compiled a_start("\\Ax");
    m[0] = regex_span{lines, 1};
    // \A holds only at offset 0, so continuing after the first x finds nothing.
    EXPECT_EQ(regex_match(&a_start.re, lines, m, REGEX_CONTINUE), -1);
}

TEST(RegexFlags, RangeLimitsTheSearch) {
    const char* subject = "abc abc";
    regex_span m[1];
    compiled r("c");
    // With REGEX_RANGE, m[0] marks the only bytes searched; "b" holds no 'c', while "bc " finds
    // the 'c' at offset 2.
    m[0] = regex_span{subject + 1, 1};  // "b"
    EXPECT_EQ(regex_match(&r.re, subject, m, REGEX_RANGE), -1);
    m[0] = regex_span{subject + 1, 3};  // "bc "
    ASSERT_EQ(regex_match(&r.re, subject, m, REGEX_RANGE), 0);
    EXPECT_EQ(m[0].start, subject + 2);

    compiled end("b$");  // the end of the range is an end of the subject
    m[0] = regex_span{subject, 2};
    // The range "ab" ends just after the 'b', so "$" holds there even though the subject goes on.
    EXPECT_EQ(regex_match(&end.re, subject, m, REGEX_RANGE), 0);
    compiled boundary("a\\b");
    m[0] = regex_span{subject, 1};
    // The range end also counts as a word boundary: "a\b" matches within the range "a", and "a\B"
    // fails there.
    EXPECT_EQ(regex_match(&boundary.re, subject, m, REGEX_RANGE), 0);
    compiled not_boundary("a\\B");
    m[0] = regex_span{subject, 1};
    EXPECT_EQ(regex_match(&not_boundary.re, subject, m, REGEX_RANGE), -1);
    compiled longest("abc");
    m[0] = regex_span{subject, 2};
    // A match may not run past the range: "abc" fails inside the two-byte range "ab".
    EXPECT_EQ(regex_match(&longest.re, subject, m, REGEX_RANGE), -1);
    // Range wins over continue.
    m[0] = regex_span{subject + 4, 3};
    // With both flags set, the span is searched as a range starting at offset 4, not after it.
    ASSERT_EQ(regex_match(&longest.re, subject, m, REGEX_RANGE | REGEX_CONTINUE), 0);
    EXPECT_EQ(m[0].start, subject + 4);
}

// A match counts only if it covers a whole line. b+ skips "abb" because of the leading 'a' and
// takes "bb" at offset 4. "a*" on "b\n\naa" matches the empty line at offset 2, which comes before
// "aa" at offset 3.
TEST(RegexFlags, WholeLines) {
    const match_case cases[] = {
        {"b+", REGEX_WHOLE_LINES, "abb\nbb\nc", 0, 4, 2},
        {"b+", REGEX_WHOLE_LINES, "ab", -1, 0, 0},
        {"x|x\nz", REGEX_WHOLE_LINES, "x\nzq", 0, 0, 1},  // a longer non-line match does not undo it
        {"a*", REGEX_WHOLE_LINES, "b\n\naa", 0, 2, 0},
    };
    for (const match_case& c : cases) {
        // WholeLines is a match flag only; compiling without it keeps these patterns as written.
        compiled r(c.pattern);
        regex_span m[1] = {};
        EXPECT_EQ(regex_match(&r.re, c.subject, m, c.flags), c.result) << c.pattern;
        if (c.result == 0) {
            EXPECT_EQ(m[0].start - c.subject, c.start) << c.pattern;
            EXPECT_EQ(m[0].length, c.length) << c.pattern;
        }
    }
}

// ---- Thread lists ----

std::string alternatives(int n) {
    // Builds "(aa|ab|...)" with n two-letter alternatives; the second letter cycles through a to
    // z, so alternatives repeat after 26.
    std::string s = "(";
    for (int i = 0; i < n; ++i) {
        if (i)
            s += "|";
        s += "a";
        s += static_cast<char>('a' + i % 26);
    }
    return s + ")";
}

// Eight alternatives match, and "xah" puts "ah" (alternative 7) in group 1. 120 alternatives make
// regex_match report REGEX_MATCH_ERROR and leave m[0].start null.
TEST(RegexThreads, LargeListsOnTheHeapAndTheirLimit) {
    compiled eight(alternatives(8).c_str());
    ASSERT_EQ(eight.re.error, 0);
    regex_span m[2] = {};
    ASSERT_EQ(regex_match(&eight.re, "xah", m, 0), 0);
    EXPECT_EQ(span_text(m[1]), "ah");

    compiled many(alternatives(120).c_str());
    ASSERT_EQ(many.re.error, 0);
    EXPECT_EQ(regex_match(&many.re, "ab", m, 0), REGEX_MATCH_ERROR);
    EXPECT_EQ(m[0].start, nullptr);
}

// Loops that can repeat empty text, nested as here, still end with the full match: "abbac"
// starting at offset 1, then all of "aaa".
TEST(RegexThreads, NestedEmptyLoopsDoNotExhaustTheLists) {
    compiled r("(a*|b*)*c");
    regex_span m[2] = {};
    ASSERT_EQ(regex_match(&r.re, "xabbac", m, 0), 0);
    EXPECT_EQ(span_text(m[0]), "abbac");
    compiled s("((a*)*)*");
    regex_span m3[3] = {};
    ASSERT_EQ(regex_match(&s.re, "aaa", m3, 0), 0);
    EXPECT_EQ(span_text(m3[0]), "aaa");
}

// A match that backtracked would take exponential time on the first subject
// and quadratic time on the second; the thread lists take some 50 ms of CPU
// time (0.25 s under the sanitizers). The watchdog ends the program should
// the matches go on past 10 s.
TEST(RegexThreads, LongSubjectsRunInLinearTime) {
    // The watchdog stays alive until the end of the test, so it covers both matches.
    const work_meter::CpuWatchdog watchdog(std::chrono::seconds(10), "the matches of long subjects");
    std::string subject(200000, 'a');
    compiled r("(a*)*(a|b)*b");
    // 200000 'a' and no 'b' means no match.
    EXPECT_EQ(regex_match(&r.re, subject.c_str(), nullptr, 0), -1);
    subject += "b";
    compiled lazy("(?s)a.*?b");
    regex_span m[1] = {};
    // After one 'b' is appended, the lazy pattern with (?s) spans all 200001 bytes.
    ASSERT_EQ(regex_match(&lazy.re, subject.c_str(), m, 0), 0);
    EXPECT_EQ(m[0].length, static_cast<int64_t>(subject.size()));
}

// ---- The password file ----

std::vector<std::pair<std::string, std::string>> password_pairs(const char* text) {
    // EXPECT rather than ASSERT is used here, because gtest allows ASSERT only in functions that
    // return void.
    std::vector<std::pair<std::string, std::string>> pairs;
    regex re{};
    EXPECT_EQ(regex_compile(&re, kPasswordPattern, 4), 0);
    // Three captures: group 0, the key in group 1 and the value in group 2.
    EXPECT_EQ(regex_capture_count(&re), 3);
    regex_span m[3] = {};
    // REGEX_CONTINUE walks the text pair by pair, starting from the zeroed m[0] at the beginning
    // of the text.
    while (regex_match(&re, text, m, REGEX_CONTINUE) == 0)
        pairs.emplace_back(span_text(m[1]), span_text(m[2]));
    regex_free(&re);
    return pairs;
}

// Keys must be "default" or hex digits, so "zz" is skipped while "0A" is kept, and an empty key is
// accepted. A value that contains a newline yields no pair, and empty text yields none.
TEST(RegexPasswordFile, ExtractsEveryPair) {
    using pairs = std::vector<std::pair<std::string, std::string>>;
    struct password_case {
        const char* text;
        pairs expected;
    } cases[] = {
        {"{\n  \"default\": \"secret\",\n  \"0000ABCD\": \"pass word\"\n}\n",
         {{"default", "secret"}, {"0000ABCD", "pass word"}}},
        {"{\"default\": \"a\", \"0000ABCD\": \"b\"}", {{"default", "a"}, {"0000ABCD", "b"}}},
        {"{\r\n\t\"default\" : \"x\" ,\r\n\t\"12ab\":\"y\"\r\n}", {{"default", "x"}, {"12ab", "y"}}},
        {"\"\": \"empty key\"", {{"", "empty key"}}},
        {"\"default\": \"\"", {{"default", ""}}},
        {"noise \"zz\": \"no\" \"0A\": \"yes\" tail", {{"0A", "yes"}}},
        {"\"default\": \"a\nb\"", {}},
        {"", {}},
    };
    for (const password_case& c : cases)
        EXPECT_EQ(password_pairs(c.text), c.expected) << c.text;
}

// ---- Replacement ----

struct replace_case {
    const char* pattern;
    const char* subject;
    const char* tmpl;
    // 0 replaces every match; a positive value replaces at most that many, as "b" with 1 shows.
    int64_t max;
    // With REGEX_REPLACEMENTS_ONLY, only the replacement texts are written and the unmatched text
    // is left out.
    int32_t flags;
    const char* expected;
};

// In templates, "$$" gives "$", a "$" before a non-digit or at the end is dropped, and a missing
// group gives "". Digits are read as a group number only while that group exists: "$12" is group
// 12 when there are 12 groups, but group 1 then "2" when there is one. A ';' after a reference is
// consumed, as "$12;$11;$1" giving "lka" shows. Empty matches step one code point; for "x*" on
// "axb" the pieces are: empty, a, "x", empty, b, empty.
TEST(RegexReplace, Table) {
    const replace_case cases[] = {
        {"b", "abcbd", "X", 0, 0, "aXcXd"},
        {"b", "abcbd", "X", 1, 0, "aXcbd"},
        {"(a)(b)", "abab", "$2$1", 0, 0, "baba"},
        {"(a)", "a", "[$0|$1|$2]", 0, 0, "[a|a|]"},
        {"(a)", "a", "$$ $x $", 0, 0, "$ x "},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12;$11;$1", 0, 0, "lka"},
        {"(a)", "a", "$12", 0, 0, "a2"},
        {"b", "abcbd", "<$0>", 0, REGEX_REPLACEMENTS_ONLY, "<b><b>"},
        {"z", "abc", "X", 0, 0, "abc"},
        {"z", "abc", "X", 0, REGEX_REPLACEMENTS_ONLY, ""},
        // Empty matches move on by one code point.
        {"x*", "abc", "-", 0, 0, "-a-b-c-"},
        {"x*", "axb", "-", 0, 0, "-a--b-"},
        {"x*", "", "-", 0, 0, "-"},
        {"x*", "\xC3\xA9", "-", 0, 0, "-\xC3\xA9-"},
        {"a*", "baaac", "<$0>", 0, 0, "<>b<aaa><>c<>"},
        {"x*", "abc", "-", 2, 0, "-a-bc"},
        // Start anchors refer to the position of each search.
        {"^a", "aaa", "b", 0, 0, "bbb"},
        {"(", "abc", "X", 0, 0, "abc"},
        {"(", "abc", "X", 0, REGEX_REPLACEMENTS_ONLY, ""},
    };
    for (const replace_case& c : cases) {
        short_string out{};
        // The call returns true even when the pattern, such as "(", does not compile; the subject
        // is then copied unchanged, or nothing is written under REGEX_REPLACEMENTS_ONLY.
        EXPECT_TRUE(regex_replace_once(&out, c.pattern, c.subject, c.tmpl, c.max, nullptr, c.flags));
        EXPECT_EQ(text_of(out), c.expected) << c.pattern << " on \"" << c.subject << "\"";
        short_string_drop(&out);
    }
}

TEST(RegexReplace, StaysInsideTheGivenLength) {
    compiled r("b");
    short_string out{};
    const char* subject = "abab";
    // Only the first 2 bytes, "ab", are used, so the second 'b' is never seen.
    ASSERT_TRUE(regex_replace(&out, &r.re, subject, 2, "X", 0, nullptr, 0));
    EXPECT_EQ(text_of(out), "aX");
    compiled e("x*");
    ASSERT_TRUE(regex_replace(&out, &e.re, subject, 2, "-", 0, nullptr, 0));
    EXPECT_EQ(text_of(out), "-a-b-");
    // The previous text of out is replaced, also when it was on the heap.
    short_string_assign_bytes(&out, "a long text that lives on the heap", 34);
    // out already holds text, and the call sets it to the result "aa" rather than appending to it.
    ASSERT_TRUE(regex_replace(&out, &r.re, subject, 4, "", 0, nullptr, 0));
    EXPECT_EQ(text_of(out), "aa");
    short_string_drop(&out);
}

// Handles only group 1 and returns false for any other group, which leaves that group to the
// default handling. That is why "$2" still gives "b" in the expected "x<1:AA>b". The text it
// writes into out stands in for the reference.
bool upper_group_one(int32_t group, const char* start, int64_t length, short_string* out, int64_t template_position) {
    if (group != 1)
        return false;
    std::string s = "<" + std::to_string(template_position) + ":";
    for (int64_t i = 0; i < length; ++i)
        s += static_cast<char>(start[i] - 'a' + 'A');
    s += ">";
    short_string_assign_bytes(out, s.data(), static_cast<int64_t>(s.size()));
    return true;
}

TEST(RegexReplace, CallbackSuppliesTheText) {
    short_string out{};
    ASSERT_TRUE(regex_replace_once(&out, "(a+)(b)", "xaab", "$1$2", 0, upper_group_one, 0));
    EXPECT_EQ(text_of(out), "x<1:AA>b");
    ASSERT_TRUE(
        regex_replace_once(&out, "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "abcdefghijk", "-$01;", 0, upper_group_one, 0));
    // The expected texts show the template positions the callback receives: 1 for "$1" in "$1$2",
    // and 4 for "$01" in "-$01;". The ';' after the reference is consumed here as well.
    EXPECT_EQ(text_of(out), "-<4:A>");
    short_string_drop(&out);
}

// regex_match_once compiles and matches in one call and returns the compile error code for a bad
// pattern. Its flags apply to the compile, as "B" matches "abc" only with REGEX_CASE_INSENSITIVE.
TEST(RegexOnce, CompileErrorsAndMatches) {
    regex_span m[2] = {};
    EXPECT_EQ(regex_match_once("(a", "a", m, 0), REGEX_ERROR_OPEN_GROUP);
    EXPECT_EQ(regex_match_once("(b)", "abc", m, 0), 0);
    EXPECT_EQ(span_text(m[1]), "b");
    EXPECT_EQ(regex_match_once("B", "abc", m, REGEX_CASE_INSENSITIVE), 0);
    EXPECT_EQ(regex_match_once("B", "abc", m, 0), -1);
}

}  // namespace

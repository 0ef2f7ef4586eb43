// Regular expressions over UTF-8 text.
//
// A pattern is compiled into a small program of linked instructions and run
// by a thread-list matcher that follows every alternative in one pass over the
// subject. The matcher reports the leftmost match and, among the matches that
// start there, the longest one, with up to 31 capture groups.
//
// Syntax: literals, '.', '^', '$', '*', '+', '?', '|', capturing groups
// "( )", bracket expressions "[ ]" with ranges, POSIX classes "[:name:]" and
// escapes, inline flags "(?i)", "(?s)", "(?-i)", and the escapes \A \z \Z \b
// \B \d \D \s \S \w \W \p{Name} \P{Name} \a \f \n \r \t \v \x{hex} \Q...\E.
// There are no non-capturing groups, look-arounds, back-references or counted
// repetitions. A quantifier after a quantifier applies to the item before the
// first one ("a*?" is "(a?)*"); when the second one is '?' the repetition is
// lazy: among the matches at the leftmost start, the one whose lazy
// repetitions consumed the fewest code points wins, and only then the longest
// ("<.*?>" on "<a><b>" matches "<a>"; "a+?" matches the empty text).
#pragma once

#include <cstdint>

#include "common/strings.h"

struct regex_program;

// The caller's handle. Start from a zeroed handle; each compilation reuses
// (reallocates) the handle's program, regex_free releases it.
struct regex {
    regex_program* program;  // owned; null when there is no compiled program
    int32_t error;  // result of the last compilation
};

// One capture: start in the subject (null when unset) and length in bytes.
struct regex_span {
    const char* start;
    int64_t length;
};

// Compile flags.
constexpr int32_t REGEX_DOT_ALL = 1;  // '.' also matches '\n'
constexpr int32_t REGEX_CASE_INSENSITIVE = 2;  // compare case-folded

// Match flags.
// A match counts only when it starts at a line start (the subject's start or
// after '\n') and ends before '\n', at a zero byte or at the end of the range.
constexpr int32_t REGEX_WHOLE_LINES = 4;
// When element 0 of the match array has a positive length, the search starts
// at its end (the end of the previous match).
constexpr int32_t REGEX_CONTINUE = 8;
// When element 0 of the match array has a positive length, only the bytes it
// describes are searched. Takes precedence over REGEX_CONTINUE.
constexpr int32_t REGEX_RANGE = 16;
// regex_replace only: the output holds just the expanded replacements.
constexpr int32_t REGEX_REPLACEMENTS_ONLY = 32;

// Results of regex_match.
constexpr int32_t REGEX_MATCH_FOUND = 0;
constexpr int32_t REGEX_NO_MATCH = -1;
constexpr int32_t REGEX_MATCH_ERROR = -2;  // thread lists exhausted, no program, no memory

// Compile errors.
constexpr int32_t REGEX_ERROR_NO_MEMORY = -3;  // program block not allocated
constexpr int32_t REGEX_ERROR_OPEN_GROUP = -4;  // a group is still open at the end
constexpr int32_t REGEX_ERROR_UNMATCHED = -5;  // ')' without a group, "\x{" without '}'
constexpr int32_t REGEX_ERROR_TOO_MANY_GROUPS = -6;  // more than 31 groups
constexpr int32_t REGEX_ERROR_TOO_MANY_SETS = -7;  // more than 16 bracket expressions
constexpr int32_t REGEX_ERROR_UNTERMINATED_SET = -8;  // the end inside a bracket expression
constexpr int32_t REGEX_ERROR_MISSING_OPERAND = -9;  // "*a", "a||b", "()"
constexpr int32_t REGEX_ERROR_BAD_FLAG = -10;  // other than i, s, - or ) in "(?"
constexpr int32_t REGEX_ERROR_TOO_MANY_FRAGMENTS = -11;
constexpr int32_t REGEX_ERROR_TOO_MANY_OPERATORS = -12;

constexpr int32_t REGEX_MAX_GROUPS = 31;
constexpr int32_t REGEX_MAX_SETS = 16;
constexpr int32_t REGEX_MAX_SET_MEMBERS = 32;

// Supplies the text for a "$n" reference of a replacement template: group
// index, captured text (start null when unset), the output to fill, and the
// position in the template of the reference's last character. True: the
// output replaces the reference; false: the captured text does.
typedef bool (*regex_replace_callback)(int32_t group, const char* start, int64_t length, short_string* out,
                                       int64_t template_position);

// Compiles the NUL-terminated UTF-8 pattern into the handle. Flags: bit 0
// REGEX_DOT_ALL, bit 1 REGEX_CASE_INSENSITIVE; other bits are ignored.
// Returns 0 or a negative error code, also stored in re->error.
int32_t regex_compile(regex* re, const char* pattern, int32_t flags);

// Number of match array elements a match fills: group count + 1; 0 without a
// program.
int32_t regex_capture_count(const regex* re);

// Searches the NUL-terminated subject. The match array (or null) must hold
// regex_capture_count elements; element 0 is the whole match. Returns
// REGEX_MATCH_FOUND, REGEX_NO_MATCH or REGEX_MATCH_ERROR.
int32_t regex_match(const regex* re, const char* subject, regex_span* match, int32_t flags);

// Replaces the matches in the first `length` bytes of the subject (nothing
// beyond them is read; a zero byte inside ends the searchable text) with the
// expanded template, at most
// max_replacements times (0: no limit), and stores the text in out (a valid
// string; its previous text is replaced). In the template "$d" refers to
// group d, "$de;" to group 10 * d + e, and '$' followed by any other byte
// stands for that byte. An empty match replaces the empty text and the search
// then goes on one code point further. Returns false when the output could
// not be stored.
bool regex_replace(short_string* out, const regex* re, const char* subject, int64_t length,
                   const char* replacement_template, int64_t max_replacements, regex_replace_callback callback,
                   int32_t flags);

// Frees the program; the handle may be compiled again.
void regex_free(regex* re);

// Compiles the pattern with the flags, matches once and frees the program.
// Returns the compile error when there is one, else as regex_match.
int32_t regex_match_once(const char* pattern, const char* subject, regex_span* match, int32_t flags);

// Compiles, replaces over the whole NUL-terminated subject and frees. A
// pattern that does not compile leaves the subject's text in out (nothing with
// REGEX_REPLACEMENTS_ONLY).
bool regex_replace_once(short_string* out, const char* pattern, const char* subject, const char* replacement_template,
                        int64_t max_replacements, regex_replace_callback callback, int32_t flags);

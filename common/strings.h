// Short strings and UTF-8 / Unicode helpers.
//
// A short_string is 24 bytes. Texts of up to 22 bytes live inside it (the
// inline form); longer texts live on the heap. Byte 23 tells the forms apart:
//   inline: top bit clear, the byte is the length (0..22); bytes 0..22 hold
//           the text followed by a zero byte at index length.
//   heap:   top bit set; word 0 points to the text, word 1 is the length and
//           word 2 is the bitwise complement of the capacity. The allocation
//           holds capacity + 1 bytes so a zero byte always fits after the text.
// An all-zero short_string is the valid empty string. A string may hold any
// bytes, zero bytes included; the length says where it ends, and a zero byte
// always follows the text. Copying the 24 bytes aliases a heap string; the
// string owns its storage and short_string_drop releases it.
//
// Growth rule: appending n bytes to a string of length L whose capacity is
// below L + n grows the capacity to n + L * 3 / 2. Operations that set a
// length outright (assign, resize, printf at a position) grow to exactly the
// needed length.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct short_string_heap_form {
    char* data;
    int64_t length;
    uint64_t capacity_complement;  // ~capacity; its top bit marks the heap form
};

struct short_string {
    union {
        uint64_t words[3];
        unsigned char bytes[24];
        short_string_heap_form heap;
    };
};

static_assert(sizeof(short_string) == 24, "short_string must be 24 bytes");

// Capacity of the inline form.
constexpr int64_t SHORT_STRING_INLINE_CAPACITY = 22;
// The "not found" position.
constexpr int64_t SHORT_STRING_NPOS = INT64_MAX;
// Largest capacity the string operations will try to allocate; requests above
// it fail like an allocation failure (no address space holds more).
constexpr int64_t SHORT_STRING_MAX_CAPACITY = (int64_t{1} << 47) - 1;

// ---- Representation accessors ----

inline bool short_string_is_heap(const short_string* s) { return (s->bytes[23] & 0x80u) != 0; }

inline int64_t short_string_length(const short_string* s) {
    return short_string_is_heap(s) ? s->heap.length : static_cast<int64_t>(s->bytes[23]);
}

inline int64_t short_string_capacity(const short_string* s) {
    return short_string_is_heap(s) ? static_cast<int64_t>(~s->heap.capacity_complement) : SHORT_STRING_INLINE_CAPACITY;
}

inline char* short_string_data(short_string* s) {
    return short_string_is_heap(s) ? s->heap.data : reinterpret_cast<char*>(s->bytes);
}

inline const char* short_string_data(const short_string* s) {
    return short_string_is_heap(s) ? s->heap.data : reinterpret_cast<const char*>(s->bytes);
}

// Sets the length (which must not exceed the capacity) and writes the zero
// byte after the text.
inline void short_string_set_length(short_string* s, int64_t length) {
    if (short_string_is_heap(s)) {
        s->heap.length = length;
        s->heap.data[length] = 0;
    } else {
        s->bytes[23] = static_cast<unsigned char>(length);
        s->bytes[length] = 0;
    }
}

// ---- Storage ----

// Frees the heap storage of a heap string; an inline string is left alone.
// The string must be set up again before further use.
void short_string_drop(short_string* s);

// Sets up an uninitialised string with the given length and capacity (inline
// when capacity <= 22), writes the zero byte at index length and returns the
// data pointer through which the caller fills the text. When the storage
// cannot be had the string is set up empty and inline and null is returned.
char* short_string_init_sized(short_string* s, int64_t length, int64_t capacity);

// Makes the capacity at least n (exactly n when it grows). Returns the data
// pointer, or null with the string unchanged when the storage cannot be had.
char* short_string_reserve(short_string* s, int64_t n);

// Heap form only: gives back unused capacity; a text of at most 22 bytes
// returns to the inline form.
void short_string_shrink(short_string* s);

// The text becomes the n bytes at src (which may lie inside the string).
char* short_string_assign_bytes(short_string* s, const void* src, int64_t n);

// Appends n bytes at src (which may lie inside the string's own text).
char* short_string_append_bytes(short_string* s, const void* src, int64_t n);

// Appends a string literal, its length taken from the literal (the
// terminating NUL is not appended).
template <size_t N>
char* short_string_append_literal(short_string* s, const char (&text)[N]) {
    return short_string_append_bytes(s, text, static_cast<int64_t>(N - 1));
}

// Cuts the text to n bytes, or extends it to n bytes with the fill byte.
char* short_string_resize(short_string* s, int64_t n, char fill);

// Removes n bytes at the byte position (n is cut to what lies after it).
char* short_string_erase(short_string* s, int64_t position, int64_t n);

// Removes n code points starting at the byte position; stops early at a zero
// byte.
char* short_string_erase_code_points(short_string* s, int64_t position, int64_t n);

// Moves the text from byte position `from` on so that it begins at `to`,
// opening (to > from) or closing (to < from) a gap. The bytes of an opened gap
// are left for the caller to fill.
char* short_string_move_tail(short_string* s, int64_t from, int64_t to);

// ---- Searching, replacing, hashing ----

// Position of the first occurrence of the n bytes, or SHORT_STRING_NPOS.
int64_t short_string_find_bytes(const short_string* s, const void* bytes, int64_t n);

// Position of the first occurrence of the zero-terminated pattern at or after
// start, searching only up to the first zero byte; SHORT_STRING_NPOS when not
// found or when start lies beyond the length.
int64_t short_string_find_text(const short_string* s, int64_t start, const char* pattern);

// A new string: the text with each non-overlapping occurrence of the pattern
// replaced, at most max_count times (0: no limit). An empty pattern copies.
// Returns an empty string when the storage cannot be had.
short_string short_string_replace_all(const void* text, int64_t text_length, const void* pattern,
                                      int64_t pattern_length, int64_t max_count, const void* replacement,
                                      int64_t replacement_length);

// Reads bytes up to the delimiter (consumed, not stored) or the end of the
// file into the string, replacing its text. False when the end of the file
// comes before any byte, or when the string cannot grow (the bytes read so far
// are kept); true otherwise, also for an empty line.
bool short_string_read_line(short_string* s, int delimiter, FILE* file);

// 64-bit hash of the text.
uint64_t short_string_hash(const short_string* s);

// Case conversion modes.
enum short_string_case_mode { SHORT_STRING_FOLD = 0, SHORT_STRING_LOWER = 1, SHORT_STRING_UPPER = 2 };

// A new string with every code point folded (0), lowered (1) or uppered (2).
// Bytes that are not valid UTF-8 are copied unchanged. Returns an empty string
// when the storage cannot be had.
short_string short_string_case_convert(const void* text, int64_t length, int mode);

// ---- printf family (platform vsnprintf/vsprintf) ----

// Writes the formatted text at the byte position (cut to the length),
// replacing everything from there on. Returns the formatted length, or -1
// with the string unchanged when formatting or growing fails.
int64_t short_string_printf_at(short_string* s, int64_t position, const char* format, va_list args);
short_string short_string_printf_new(const char* format, ...) __attribute__((format(printf, 1, 2)));
int64_t short_string_printf_append(short_string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int64_t short_string_printf_assign(short_string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- UTF-8 ----

// The UTF-8 decoding automaton: byte classes (0..11) and the transitions,
// indexed by state + class. States: 0 accept, 12 reject, 24..96 in between.
constexpr uint32_t UTF8_ACCEPT = 0;
constexpr uint32_t UTF8_REJECT = 12;
extern const uint8_t utf8_byte_class[256];
extern const uint8_t utf8_transition[108];

// Feeds one byte to the automaton; `value` accumulates the code point.
inline uint32_t utf8_automaton_step(uint32_t* state, uint32_t* value, uint8_t byte) {
    uint32_t cls = utf8_byte_class[byte];
    *value = (*state != UTF8_ACCEPT) ? ((*value << 6) | (byte & 0x3Fu)) : ((0xFFu >> cls) & byte);
    *state = utf8_transition[*state + cls];
    return *state;
}

// Code point reported for a byte sequence the automaton rejects or that the
// end of the input cuts off.
constexpr uint32_t UTF8_INVALID = 0xFFFFFFFFu;

// Decodes the code point at p, reading no further than end (null: the text is
// zero-terminated, and a zero byte ends any sequence). Returns the number of
// bytes it takes (0 only when p == end). An invalid or cut-off sequence yields
// UTF8_INVALID and takes the bytes before the byte that broke it (at least
// one), so the next decode starts at that byte.
int utf8_decode_one(const char* p, const char* end, uint32_t* code_point);

// Writes the UTF-8 form of the code point to out (room for 4 bytes) and
// returns its length 1..4; 0 (nothing written) for surrogates and values
// above U+10FFFF.
int utf8_encode(char* out, uint32_t code_point);

// Steps n code points forward (n > 0) or back (n < 0) from p over lead bytes
// and returns the code point that begins there (n = 0: the one at p). The
// text starts at `start` and is zero-terminated: stepping back stops at
// start, stepping forward stops at the zero byte.
uint32_t utf8_decode(const char* start, const char* p, int64_t n);

// True when the automaton accepts the bytes up to n or the first zero byte.
bool utf8_validate(const char* text, int64_t n);

// Compares two UTF-8 texts code point by code point after case folding.
int32_t utf8_compare_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b);

// ---- Unicode (Basic Multilingual Plane) ----

uint32_t unicode_fold_case(uint32_t c);
uint32_t unicode_to_lower(uint32_t c);
uint32_t unicode_to_upper(uint32_t c);

// Character classes for unicode_class_test.
enum unicode_class {
    UNICODE_CLASS_CC = 0,
    UNICODE_CLASS_LT = 1,
    UNICODE_CLASS_ND = 2,
    UNICODE_CLASS_NL = 3,
    UNICODE_CLASS_PC = 4,
    UNICODE_CLASS_PD = 5,
    UNICODE_CLASS_PF = 6,
    UNICODE_CLASS_PI = 7,
    UNICODE_CLASS_SC = 8,
    UNICODE_CLASS_ZL = 9,
    UNICODE_CLASS_ZP = 10,
    UNICODE_CLASS_ZS = 11,
    UNICODE_CLASS_ARABIC = 12,
    UNICODE_CLASS_CYRILLIC = 13,
    UNICODE_CLASS_DEVANAGARI = 14,
    UNICODE_CLASS_GREEK = 15,
    UNICODE_CLASS_HAN = 16,
    UNICODE_CLASS_LATIN = 17,
    UNICODE_CLASS_COUNT = 18
};

bool unicode_class_test(int class_number, uint32_t c);
bool unicode_is_alpha(uint32_t c);
bool unicode_is_cased(uint32_t c);
bool unicode_is_word(uint32_t c);

// ---- Unicode tables (generated data, read-only) ----

// A case table row maps first..last: with d = image - last, c maps to c + d;
// when d is 1 the row is a run of alternating pairs and only code points of
// the same parity as last move.
struct unicode_case_row {
    uint16_t first;
    uint16_t last;
    uint16_t image;  // image of last
};

struct unicode_range {
    uint16_t first;
    uint16_t last;
};

// Rows 0 .. UNICODE_FOLD_ROWS - 1 are simple case folding, sorted by last;
// the rest serve only the lower and upper mappings.
extern const unicode_case_row unicode_case_table[];
extern const int unicode_case_table_size;
extern const int unicode_fold_rows;
// Rows of the lower mapping after row 0, ordered by last.
extern const uint8_t unicode_lower_list[];
extern const int unicode_lower_list_size;
// Rows of the upper mapping after row 0, ordered by image of last.
extern const uint8_t unicode_upper_list[];
extern const int unicode_upper_list_size;
// Ranges of each class, ascending.
extern const unicode_range* const unicode_class_ranges[UNICODE_CLASS_COUNT];
extern const int unicode_class_range_counts[UNICODE_CLASS_COUNT];

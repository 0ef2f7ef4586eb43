// Short strings: storage, editing, searching, hashing, printf family, and the
// UTF-8 and Unicode helpers.
#include "common/strings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The inline form holds up to 22 text bytes. The zero byte after the text also fits in bytes
// 0..22, because byte 23 is taken by the length.
constexpr int64_t kInline = SHORT_STRING_INLINE_CAPACITY;

// Sets up the heap form over storage that already holds the text.
void set_heap(short_string* s, char* data, int64_t length, int64_t capacity) {
    // Storing the complement rather than the capacity sets the top bit that short_string_is_heap
    // reads in byte 23. This holds for every capacity up to SHORT_STRING_MAX_CAPACITY, so set_heap
    // is what switches a string into the heap form.
    s->heap.data = data;
    s->heap.length = length;
    s->heap.capacity_complement = ~static_cast<uint64_t>(capacity);
}

// Grows the storage to exactly `capacity` (which is above the current one).
// Returns the new data pointer, or null with the string untouched.
char* grow_exact(short_string* s, int64_t capacity) {
    // Callers pass a capacity above the current one; this only rejects values that no allocation
    // could hold.
    if (capacity < 0 || capacity > SHORT_STRING_MAX_CAPACITY)
        return nullptr;
    // One extra byte so the zero byte always fits at index capacity.
    size_t bytes = static_cast<size_t>(capacity) + 1;
    if (short_string_is_heap(s)) {
        // realloc keeps the text. On failure the old block stays valid and the string is
        // unchanged, as promised.
        char* p = static_cast<char*>(std::realloc(s->heap.data, bytes));
        if (!p)
            return nullptr;
        s->heap.data = p;
        s->heap.capacity_complement = ~static_cast<uint64_t>(capacity);
        return p;
    }
    char* p = static_cast<char*>(std::malloc(bytes));
    if (!p)
        return nullptr;
    // The length must be read before set_heap, which overwrites byte 23 with the capacity
    // complement.
    int64_t length = s->bytes[23];
    // Copying all 23 text bytes also carries the zero byte at index length across to the heap
    // block.
    std::memcpy(p, s->bytes, kInline + 1);
    set_heap(s, p, length, capacity);
    return p;
}

// Capacity for appending n bytes to a text of length L by the growth rule;
// -1 when it would exceed the largest capacity.
int64_t append_capacity(int64_t length, int64_t n) {
    // Checks that length + n stays within the largest capacity before anything is added.
    if (n > SHORT_STRING_MAX_CAPACITY - length)
        return -1;
    // Splitting length into halves gives length * 3 / 2 exactly. For example, length 5 gives 2*3 +
    // 1*3/2 = 7, and with n = 1 the capacity becomes 8.
    int64_t cap = n + length / 2 * 3 + (length % 2) * 3 / 2;  // n + length * 3 / 2 without overflow
    // Clamping still leaves room for length + n, because that sum was checked against the same
    // bound.
    return cap > SHORT_STRING_MAX_CAPACITY ? SHORT_STRING_MAX_CAPACITY : cap;
}

// When src lies inside the string's storage, its offset there; else -1.
int64_t offset_inside(const short_string* s, const void* src) {
    const char* data = short_string_data(s);
    const char* p = static_cast<const char*>(src);
    // std::less_equal gives a total order even for pointers into unrelated objects, where the
    // built-in comparison is unspecified.
    std::less_equal<const char*> le;
    // The range runs through the zero-byte slot. The returned offset lets callers re-point src
    // after growth moves or frees the old storage.
    if (le(data, p) && le(p, data + short_string_capacity(s)))
        return p - data;
    return -1;
}

}  // namespace

// Nothing is reset, so a dropped heap string still points at freed memory until it is set up
// again.
void short_string_drop(short_string* s) {
    if (short_string_is_heap(s))
        std::free(s->heap.data);
}

char* short_string_init_sized(short_string* s, int64_t length, int64_t capacity) {
    // Zeroing first means every failure path below leaves a valid empty inline string.
    std::memset(s, 0, sizeof *s);
    if (length < 0 || capacity < length)
        return nullptr;
    // In the inline case the memset has already put the zero byte at index length, and the first
    // length bytes are zero.
    if (capacity <= kInline) {
        s->bytes[23] = static_cast<unsigned char>(length);
        return reinterpret_cast<char*>(s->bytes);
    }
    if (capacity > SHORT_STRING_MAX_CAPACITY)
        return nullptr;
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(capacity) + 1));
    if (!p)
        return nullptr;
    // On the heap path the text bytes before length are left uninitialised for the caller to fill.
    p[length] = 0;
    set_heap(s, p, length, capacity);
    return p;
}

char* short_string_reserve(short_string* s, int64_t n) {
    // Never shrinks; a string that grows gets exactly n, not the append growth rule.
    if (n <= short_string_capacity(s))
        return short_string_data(s);
    return grow_exact(s, n);
}

void short_string_shrink(short_string* s) {
    if (!short_string_is_heap(s))
        return;
    int64_t length = s->heap.length;
    // A block that is already tight is left alone.
    if (length == short_string_capacity(s))
        return;
    char* old = s->heap.data;
    if (length <= kInline) {
        std::memcpy(s->bytes, old, static_cast<size_t>(length));
        // Clears bytes length..22, which includes the zero byte at index length, before the length
        // goes into byte 23.
        std::memset(s->bytes + length, 0, static_cast<size_t>(23 - length));
        s->bytes[23] = static_cast<unsigned char>(length);
        // The heap block is freed only after its text has been copied inline.
        std::free(old);
        return;
    }
    // A failed shrinking realloc leaves the larger block, which is still valid.
    char* p = static_cast<char*>(std::realloc(old, static_cast<size_t>(length) + 1));
    if (!p)
        return;
    set_heap(s, p, length, length);
}

char* short_string_assign_bytes(short_string* s, const void* src, int64_t n) {
    if (n < 0)
        return nullptr;
    char* data = short_string_data(s);
    // The offset of src is taken before growing, because grow_exact may free or move the storage
    // src points into.
    if (n > short_string_capacity(s)) {
        int64_t off = offset_inside(s, src);
        data = grow_exact(s, n);
        if (!data)
            return nullptr;
        if (off >= 0)
            src = data + off;
    }
    // memmove, since src may overlap the string's own text.
    if (n > 0)
        std::memmove(data, src, static_cast<size_t>(n));
    short_string_set_length(s, n);
    return data;
}

char* short_string_append_bytes(short_string* s, const void* src, int64_t n) {
    char* data = short_string_data(s);
    // A zero count succeeds without touching the string; a negative count fails.
    if (n <= 0)
        return n == 0 ? data : nullptr;
    int64_t length = short_string_length(s);
    if (n > short_string_capacity(s) - length) {
        // Growth follows the append rule. For example, appending 1 byte to a full inline string of
        // 22 grows the capacity to 1 + 33 = 34.
        int64_t cap = append_capacity(length, n);
        if (cap < 0)
            return nullptr;
        int64_t off = offset_inside(s, src);
        data = grow_exact(s, cap);
        if (!data)
            return nullptr;
        if (off >= 0)
            src = data + off;
    }
    std::memmove(data + length, src, static_cast<size_t>(n));
    short_string_set_length(s, length + n);
    return data;
}

char* short_string_resize(short_string* s, int64_t n, char fill) {
    if (n < 0)
        return nullptr;
    int64_t length = short_string_length(s);
    char* data = short_string_data(s);
    // Only extension writes fill bytes. Cutting keeps the capacity and just moves the zero byte.
    if (n > length) {
        if (n > short_string_capacity(s)) {
            data = grow_exact(s, n);
            if (!data)
                return nullptr;
        }
        std::memset(data + length, static_cast<unsigned char>(fill), static_cast<size_t>(n - length));
    }
    short_string_set_length(s, n);
    return data;
}

char* short_string_erase(short_string* s, int64_t position, int64_t n) {
    char* data = short_string_data(s);
    int64_t length = short_string_length(s);
    // Positions outside the text and non-positive counts leave the string as it is.
    if (position < 0 || position >= length || n <= 0)
        return data;
    if (n > length - position)
        n = length - position;
    // For "abcdef" with position 2 and n 10, n is cut to 4 and the result is "ab".
    std::memmove(data + position, data + position + n, static_cast<size_t>(length - position - n));
    short_string_set_length(s, length - n);
    return data;
}

char* short_string_erase_code_points(short_string* s, int64_t position, int64_t n) {
    char* data = short_string_data(s);
    int64_t length = short_string_length(s);
    if (n <= 0 || position < 0 || position >= length || data[position] == 0)
        return data;
    int64_t end = position;
    int64_t counted = 0;
    while (end < length) {
        unsigned char b = static_cast<unsigned char>(data[end]);
        if (b == 0)
            break;
        // Any byte outside 0x80..0xBF counts as a lead byte. The loop stops at the lead byte after
        // the nth code point, so that code point's continuation bytes go too. For "aéb" (61 C3 A9
        // 62), position 0 and n 2 stop at the 62, erasing three bytes.
        if (b < 0x80 || b > 0xBF) {  // a lead byte starts the next code point
            if (counted == n)
                break;
            ++counted;
        }
        ++end;
    }
    return short_string_erase(s, position, end - position);
}

char* short_string_move_tail(short_string* s, int64_t from, int64_t to) {
    int64_t length = short_string_length(s);
    if (from < 0 || from > length || to < 0)
        return nullptr;
    char* data = short_string_data(s);
    if (to > from) {
        int64_t shift = to - from;
        // Rejects a gap that would push the length past the largest capacity before any arithmetic
        // on it.
        if (shift > SHORT_STRING_MAX_CAPACITY - length)
            return nullptr;
        if (length + shift > short_string_capacity(s)) {
            int64_t cap = append_capacity(length, shift);
            if (cap < 0)
                return nullptr;
            data = grow_exact(s, cap);
            if (!data)
                return nullptr;
        }
    }
    // For length 10, from 4 and to 7, the 6 tail bytes move to 7..12 and the length becomes 13.
    // Bytes 4..6 keep their old contents.
    std::memmove(data + to, data + from, static_cast<size_t>(length - from));
    short_string_set_length(s, length + to - from);
    return data;
}

int64_t short_string_find_bytes(const short_string* s, const void* bytes, int64_t n) {
    // An empty pattern is found at position 0.
    if (n <= 0)
        return 0;
    int64_t length = short_string_length(s);
    if (n > length)
        return SHORT_STRING_NPOS;
    const char* data = short_string_data(s);
    // memmem compares raw bytes, so unlike short_string_find_text it sees past zero bytes inside
    // the text.
    const void* hit = memmem(data, static_cast<size_t>(length), bytes, static_cast<size_t>(n));
    return hit ? static_cast<const char*>(hit) - data : SHORT_STRING_NPOS;
}

int64_t short_string_find_text(const short_string* s, int64_t start, const char* pattern) {
    // start may equal the length; strstr then searches the empty text at the terminating zero
    // byte.
    if (start < 0 || start > short_string_length(s))
        return SHORT_STRING_NPOS;
    const char* data = short_string_data(s);
    const char* hit = std::strstr(data + start, pattern);
    return hit ? hit - data : SHORT_STRING_NPOS;
}

short_string short_string_replace_all(const void* text, int64_t text_length, const void* pattern,
                                      int64_t pattern_length, int64_t max_count, const void* replacement,
                                      int64_t replacement_length) {
    short_string out{};
    const char* t = static_cast<const char*>(text);
    const char* pat = static_cast<const char*>(pattern);
    bool ok = true;
    int64_t pos = 0;
    if (pattern_length > 0) {
        int64_t count = 0;
        // The loop runs while a whole pattern still fits after pos and the limit, if any, is not
        // reached.
        while (text_length - pos >= pattern_length && (max_count <= 0 || count < max_count)) {
            // Only positions where a full match could start are scanned. For text length 10,
            // pattern length 3 and pos 0, that is 8 candidates, 0..7.
            const char* hit =
                static_cast<const char*>(std::memchr(t + pos, static_cast<unsigned char>(pat[0]),
                                                     static_cast<size_t>(text_length - pattern_length - pos + 1)));
            if (!hit)
                break;
            int64_t at = hit - t;
            // A first-byte hit that is not a match is copied through that byte, and the search
            // resumes just after it.
            if (std::memcmp(hit, pat, static_cast<size_t>(pattern_length)) != 0) {
                ok = short_string_append_bytes(&out, t + pos, at + 1 - pos) != nullptr;
                pos = at + 1;
            } else {
                // A match copies the text before it and then the replacement. Resuming after the
                // pattern keeps matches from overlapping.
                ok = short_string_append_bytes(&out, t + pos, at - pos) != nullptr &&
                     short_string_append_bytes(&out, replacement, replacement_length) != nullptr;
                pos = at + pattern_length;
                ++count;
            }
            if (!ok)
                break;
        }
    }
    // The remaining tail, possibly empty, is copied after the last match.
    if (ok)
        ok = short_string_append_bytes(&out, t + pos, text_length - pos) != nullptr;
    // Any failed append discards the partial result, so the caller sees only an empty string.
    if (!ok) {
        short_string_drop(&out);
        out = short_string{};
    }
    return out;
}

bool short_string_read_line(short_string* s, int delimiter, FILE* file) {
    // Reading one byte first tells an immediate end of file (false) apart from an empty line
    // (true).
    int c = std::getc(file);
    if (c == EOF)
        return false;
    int64_t length = 0;
    char* data = short_string_data(s);
    while (c != EOF && c != delimiter) {
        // Growth is by about 1.5 times plus 16. From the inline capacity 22 this gives 33 + 16 =
        // 49.
        if (length == short_string_capacity(s)) {
            int64_t cap = short_string_capacity(s);
            char* p = grow_exact(s, cap / 2 * 3 + (cap % 2) * 3 / 2 + 16);
            if (!p) {
                short_string_set_length(s, length);
                return false;
            }
            data = p;
        }
        // Bytes are stored from index 0, so the old text is overwritten; set_length cuts off
        // whatever remains of it.
        data[length++] = static_cast<char>(c);
        c = std::getc(file);
    }
    short_string_set_length(s, length);
    return true;
}

uint64_t short_string_hash(const short_string* s) {
    constexpr uint64_t K = 0xc6a4a7935bd1e99dULL;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(short_string_data(s));
    int64_t length = short_string_length(s);
    // The empty text hashes to 1. Texts of exactly 4 or 8 bytes are a single multiply of their
    // word.
    if (length == 0)
        return 1;
    if (length == 4) {
        uint32_t w;
        // memcpy avoids unaligned reads. Words are taken in the host's byte order, so hash values
        // depend on it.
        std::memcpy(&w, b, 4);
        return static_cast<uint64_t>(w) * K;
    }
    if (length == 8) {
        uint64_t w;
        std::memcpy(&w, b, 8);
        return w * K;
    }
    // The first byte seeds the hash. For example, an 11-byte text adds one word for bytes 0..7,
    // then folds bytes 8, 9 and 10 with h * 1023 - byte.
    uint64_t h = b[0];
    int64_t words = length / 8;
    for (int64_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, b + i * 8, 8);
        h += w * K;
    }
    for (int64_t i = words * 8; i < length; ++i)
        h = h * 1023 - b[i];
    // The final step mixes in a 26-bit left rotation of h (26 + 38 = 64).
    return h ^ ((h << 26) | (h >> 38));
}

// ---- printf family ----

int64_t short_string_printf_at(short_string* s, int64_t position, const char* format, va_list args) {
    int64_t length = short_string_length(s);
    if (position < 0)
        position = 0;
    if (position > length)
        position = length;
    va_list measure;
    // vsnprintf consumes the va_list, so the measuring pass works on a copy and the original stays
    // usable for the second pass.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return -1;
    // Reserve grows to exactly position + n. The allocation's extra byte then takes the zero that
    // vsnprintf writes at position + n.
    char* data = short_string_reserve(s, position + n);
    if (!data)
        return -1;
    std::vsnprintf(data + position, static_cast<size_t>(n) + 1, format, args);
    // Setting the length here cuts off any text that lay after the formatted part.
    short_string_set_length(s, position + n);
    return n;
}

short_string short_string_printf_new(const char* format, ...) {
    // If formatting or growing fails, printf_at leaves this string unchanged, so the caller gets
    // an empty string.
    short_string s{};
    va_list args;
    va_start(args, format);
    short_string_printf_at(&s, 0, format, args);
    va_end(args);
    return s;
}

int64_t short_string_printf_append(short_string* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatting at the current length cuts nothing, so the text is extended.
    int64_t n = short_string_printf_at(s, short_string_length(s), format, args);
    va_end(args);
    return n;
}

int64_t short_string_printf_assign(short_string* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Position 0 replaces the whole text.
    int64_t n = short_string_printf_at(s, 0, format, args);
    va_end(args);
    return n;
}

// ---- UTF-8 ----

namespace {

// Continuation bytes have the form 10xxxxxx.
inline bool is_continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

int utf8_decode_one(const char* p, const char* end, uint32_t* code_point) {
    if (end && p >= end) {
        *code_point = UTF8_INVALID;
        return 0;
    }
    uint32_t state = UTF8_ACCEPT;
    uint32_t value = 0;
    for (int i = 0;; ++i) {
        // A sequence cut off by end consumes the i bytes before end.
        if (end && p + i >= end) {  // the input ends inside the sequence
            *code_point = UTF8_INVALID;
            return i;
        }
        utf8_automaton_step(&state, &value, static_cast<uint8_t>(p[i]));
        if (state == UTF8_ACCEPT) {
            *code_point = value;
            return i + 1;
        }
        if (state == UTF8_REJECT) {
            *code_point = UTF8_INVALID;
            // For C3 41, the 41 breaks the sequence, so one byte is consumed and the next decode
            // starts at 41. A first byte that rejects is consumed on its own.
            return i == 0 ? 1 : i;
        }
    }
}

int utf8_encode(char* out, uint32_t c) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        // For example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // Surrogates are rejected before the three-byte branch would encode them.
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c <= 0x10FFFF) {
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

uint32_t utf8_decode(const char* start, const char* p, int64_t n) {
    for (; n > 0; --n) {
        if (*p == 0)
            break;
        // A forward step skips the lead byte and then every continuation byte. A zero byte is not
        // a continuation byte, so it stops the step.
        do {
            ++p;
        } while (is_continuation(static_cast<unsigned char>(*p)));
    }
    for (; n < 0; ++n) {
        if (p <= start)
            break;
        // A backward step moves back until it reaches a lead byte or start.
        do {
            --p;
        } while (p > start && is_continuation(static_cast<unsigned char>(*p)));
    }
    uint32_t c;
    utf8_decode_one(p, nullptr, &c);
    return c;
}

bool utf8_validate(const char* text, int64_t n) {
    uint32_t state = UTF8_ACCEPT;
    uint32_t value = 0;
    for (int64_t i = 0; i < n && text[i] != 0; ++i) {
        if (utf8_automaton_step(&state, &value, static_cast<uint8_t>(text[i])) == UTF8_REJECT)
            return false;
    }
    // A sequence cut off at n or at a zero byte leaves the automaton in between states, so it does
    // not validate.
    return state == UTF8_ACCEPT;
}

int32_t utf8_compare_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b) {
    int64_t i = 0;
    int64_t j = 0;
    while (i < length_a && j < length_b) {
        uint32_t ca;
        uint32_t cb;
        i += utf8_decode_one(a + i, a + length_a, &ca);
        j += utf8_decode_one(b + j, b + length_b, &cb);
        // An invalid sequence decodes to UTF8_INVALID. No table row reaches that value, so folding
        // leaves it as it is and two invalid sequences compare equal.
        uint32_t fa = unicode_fold_case(ca);
        uint32_t fb = unicode_fold_case(cb);
        if (fa != fb)
            return static_cast<int32_t>(fa - fb);
        // A zero code point on both sides ends the comparison as equal, whatever follows.
        if (cb == 0)
            return 0;
    }
    // When one text runs out first, the difference of the byte lengths decides; equal lengths give
    // 0.
    return static_cast<int32_t>(length_a - length_b);
}

short_string short_string_case_convert(const void* text, int64_t length, int mode) {
    const char* t = static_cast<const char*>(text);
    short_string out;
    if (length < 0 || length > SHORT_STRING_MAX_CAPACITY)
        return short_string{};
    int64_t cap = length + length / 2;  // length * 3 / 2: no mapping needs more
    if (cap > SHORT_STRING_MAX_CAPACITY)
        cap = SHORT_STRING_MAX_CAPACITY;
    if (!short_string_init_sized(&out, 0, cap))
        return short_string{};
    int64_t used = 0;
    char* data = short_string_data(&out);
    for (int64_t i = 0; i < length;) {
        uint32_t c;
        int k = utf8_decode_one(t + i, t + length, &c);
        char buf[4];
        const char* src = buf;
        int n;
        // k is at least 1 here because i < length, so the loop always advances.
        if (c == UTF8_INVALID) {  // not UTF-8: keep the bytes as they are
            src = t + i;
            n = k;
        } else if (c < 0x80) {
            // ASCII goes through the C library's toupper and tolower, which follow the current
            // locale. Both FOLD and LOWER use tolower.
            buf[0] = static_cast<char>(mode == SHORT_STRING_UPPER ? std::toupper(static_cast<int>(c))
                                                                  : std::tolower(static_cast<int>(c)));
            n = 1;
        } else {
            uint32_t m = mode == SHORT_STRING_FOLD    ? unicode_fold_case(c)
                         : mode == SHORT_STRING_LOWER ? unicode_to_lower(c)
                                                      : unicode_to_upper(c);
            n = utf8_encode(buf, m);
        }
        i += k;
        // The fallback sets the length to the bytes written so far, so the append lands at the
        // right place and may grow by the growth rule. data is then refreshed to the new storage.
        if (n > short_string_capacity(&out) - used) {  // the tables never need this; stay safe anyway
            short_string_set_length(&out, used);
            data = short_string_append_bytes(&out, src, n);
            if (!data) {
                short_string_drop(&out);
                return short_string{};
            }
        } else {
            std::memcpy(data + used, src, static_cast<size_t>(n));
        }
        used += n;
    }
    short_string_set_length(&out, used);
    // Gives back the spare capacity, returning short results to the inline form.
    short_string_shrink(&out);
    return out;
}

// ---- Unicode ----

namespace {

uint32_t map_by_row(const unicode_case_row& row, uint32_t c) {
    // For a row 0x41..0x5A with image 0x7A, d is 0x20 and 0x43 maps to 0x63. For an alternating
    // row 0x100..0x12E with image 0x12F, 0x102 maps to 0x103 and 0x103 stays.
    int32_t d = static_cast<int32_t>(row.image) - static_cast<int32_t>(row.last);
    if (d == 1)
        return ((c ^ row.last) & 1u) == 0 ? c + 1 : c;
    return static_cast<uint32_t>(static_cast<int32_t>(c) + d);
}

}  // namespace

uint32_t unicode_fold_case(uint32_t c) {
    for (int r = 0; r < unicode_fold_rows; ++r) {
        const unicode_case_row& row = unicode_case_table[r];
        // Rows are sorted by last, so the first row with last >= c is the only one that can hold
        // c. A c below that row's first has no folding.
        if (row.last >= c)
            return c >= row.first ? map_by_row(row, c) : c;
    }
    return c;
}

uint32_t unicode_to_lower(uint32_t c) {
    const unicode_case_row* row = &unicode_case_table[0];
    // The walk starts at row 0 and then follows the lower list until a row ends at or above c. An
    // exhausted list means c is unchanged.
    for (int k = 0; row->last < c; ++k) {
        if (k == unicode_lower_list_size)
            return c;
        row = &unicode_case_table[unicode_lower_list[k]];
    }
    return c >= row->first ? map_by_row(*row, c) : c;
}

uint32_t unicode_to_upper(uint32_t c) {
    const unicode_case_row* row = &unicode_case_table[0];
    for (int k = 0; row->image < c; ++k) {
        if (k == unicode_upper_list_size)
            return c;
        row = &unicode_case_table[unicode_upper_list[k]];
    }
    int32_t d = static_cast<int32_t>(row->image) - static_cast<int32_t>(row->last);
    // c lies in the row's image range only from first + d on. For the row 0x41..0x5A with image
    // 0x7A, 0x63 passes and maps back to 0x43.
    if (static_cast<int64_t>(c) < static_cast<int64_t>(row->first) + d)
        return c;
    if (d == 1)
        return ((c ^ row->image) & 1u) == 0 ? c - 1 : c;
    return static_cast<uint32_t>(static_cast<int32_t>(c) - d);
}

bool unicode_class_test(int class_number, uint32_t c) {
    if (class_number < 0 || class_number >= UNICODE_CLASS_COUNT)
        return false;
    const unicode_range* r = unicode_class_ranges[class_number];
    const unicode_range* end = r + unicode_class_range_counts[class_number];
    // The ranges are ascending, so the scan stops at the first range that starts above c.
    for (; r != end && c >= r->first; ++r) {
        if (c <= r->last)
            return true;
    }
    return false;
}

bool unicode_is_alpha(uint32_t c) {
    if (c < 0x80)
        return (c | 0x20u) >= 'a' && (c | 0x20u) <= 'z';
    static const int letter_classes[] = {UNICODE_CLASS_LATIN,    UNICODE_CLASS_NL,  UNICODE_CLASS_GREEK,
                                         UNICODE_CLASS_CYRILLIC, UNICODE_CLASS_HAN, UNICODE_CLASS_DEVANAGARI,
                                         UNICODE_CLASS_ARABIC};
    for (int cls : letter_classes) {
        if (unicode_class_test(cls, c))
            return true;
    }
    return false;
}

bool unicode_is_cased(uint32_t c) {
    if (c < 0x80)
        return (c | 0x20u) >= 'a' && (c | 0x20u) <= 'z';
    // A code point that either mapping changes counts as cased; otherwise class LT decides.
    if (unicode_to_lower(c) != c || unicode_to_upper(c) != c)
        return true;
    return unicode_class_test(UNICODE_CLASS_LT, c);
}

bool unicode_is_word(uint32_t c) {
    // ASCII word characters are letters, digits and underscore. Beyond ASCII, letters plus classes
    // ND and PC count.
    if (c < 0x80)
        return ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'z') || (c >= '0' && c <= '9') || c == '_';
    return unicode_is_alpha(c) || unicode_class_test(UNICODE_CLASS_ND, c) || unicode_class_test(UNICODE_CLASS_PC, c);
}

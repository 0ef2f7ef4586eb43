// Formatted appends to short strings.
#include "common/format.h"

#include <bit>
#include <climits>
#include <cstring>

// Aligned accesses only: the formatter otherwise copies through misaligned
// 32-bit loads and stores, which are undefined behaviour.
#define STB_SPRINTF_NOUNALIGNED
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// The formatter takes an int buffer size.
int clamp_count(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A strftime result that is still empty with this much room is taken to be
// empty for good (strftime cannot tell that from a buffer that is too small).
constexpr int64_t kMaxTimeRoom = 4096;

struct hex_pair_table {
    char upper[256][2];
    char lower[256][2];
    // A pair and a blank, and one more blank that the next pair overwrites:
    // one 4-byte store per byte of the common "%02X " run.
    uint32_t spaced_upper[256];
    uint32_t spaced_lower[256];
    constexpr hex_pair_table() : upper{}, lower{}, spaced_upper{}, spaced_lower{} {
        for (int b = 0; b < 256; ++b) {
            upper[b][0] = "0123456789ABCDEF"[b >> 4];
            upper[b][1] = "0123456789ABCDEF"[b & 0x0F];
            lower[b][0] = "0123456789abcdef"[b >> 4];
            lower[b][1] = "0123456789abcdef"[b & 0x0F];
            spaced_upper[b] = spaced(upper[b][0], upper[b][1]);
            spaced_lower[b] = spaced(lower[b][0], lower[b][1]);
        }
    }
    // The word whose bytes in memory read: high digit, low digit, two blanks.
    static constexpr uint32_t spaced(char high, char low) {
        const uint32_t h = static_cast<unsigned char>(high);
        const uint32_t l = static_cast<unsigned char>(low);
        if constexpr (std::endian::native == std::endian::little)
            return h | l << 8 | uint32_t{' '} << 16 | uint32_t{' '} << 24;
        else
            return h << 24 | l << 16 | uint32_t{' '} << 8 | uint32_t{' '};
    }
};
constexpr hex_pair_table hex_pairs;

#if defined(__x86_64__) || defined(__i386__)
#define FORMAT_HEX_SHUFFLE 1

// Where each of 48 output chars (16 bytes as "XX" and a separator each)
// comes from, in three pieces of 16: the index of its digit within the low
// or the high 16 of the 32 digits, or 0x80 (a zero) where the other half or
// the separator goes.
struct hex_shuffle_masks {
    alignas(16) unsigned char low[3][16];
    alignas(16) unsigned char high[3][16];
    alignas(16) unsigned char separator[3][16];
    constexpr hex_shuffle_masks() : low{}, high{}, separator{} {
        for (int q = 0; q < 48; q++) {
            const int digit = q / 3 * 2 + q % 3;
            const bool gap = q % 3 == 2;
            low[q / 16][q % 16] = static_cast<unsigned char>(!gap && digit < 16 ? digit : 0x80);
            high[q / 16][q % 16] = static_cast<unsigned char>(!gap && digit >= 16 ? digit - 16 : 0x80);
            separator[q / 16][q % 16] = gap ? 0xFF : 0;
        }
    }
};
constexpr hex_shuffle_masks hex_shuffle;

bool has_byte_shuffle() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#define HEX_SHUFFLE_TARGET __attribute__((target("ssse3")))

HEX_SHUFFLE_TARGET __m128i load_mask(const unsigned char* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// The digits of 16 bytes in order, high and low of byte 0, of byte 1, ...:
// those of bytes 0 to 7 in *first, of 8 to 15 in *second.
HEX_SHUFFLE_TARGET void spread_digits(__m128i v, __m128i digits, __m128i* first, __m128i* second) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
    *first = _mm_unpacklo_epi8(high, low);
    *second = _mm_unpackhi_epi8(high, low);
}

// Piece `piece` (0 to 2) of the 48 chars of 16 bytes.
HEX_SHUFFLE_TARGET __m128i hex_piece(int piece, __m128i first, __m128i second, __m128i fill) {
    const __m128i from_first = _mm_shuffle_epi8(first, load_mask(hex_shuffle.low[piece]));
    const __m128i from_second = _mm_shuffle_epi8(second, load_mask(hex_shuffle.high[piece]));
    const __m128i gaps = _mm_and_si128(fill, load_mask(hex_shuffle.separator[piece]));
    return _mm_or_si128(_mm_or_si128(from_first, from_second), gaps);
}

// Puts whole groups of 16 bytes, then one of 8 if that many are left, with
// the processor's byte shuffle: 3 chars per byte, never more. Returns the
// bytes done.
HEX_SHUFFLE_TARGET int64_t put_hex_pair_groups(char* out, const unsigned char* in, int64_t count, char separator,
                                               bool upper_case) {
    const __m128i digits =
        upper_case ? _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F')
                   : _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
    const __m128i fill = _mm_set1_epi8(separator);
    int64_t done = 0;
    __m128i first, second;
    for (; count - done >= 16; done += 16, out += 48) {
        spread_digits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)), digits, &first, &second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), hex_piece(0, first, second, fill));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hex_piece(1, first, second, fill));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), hex_piece(2, first, second, fill));
    }
    if (count - done >= 8) {
        // The first 24 chars of a group: the high 8 bytes loaded are zero
        // and their digits are not used.
        spread_digits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + done)), digits, &first, &second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), hex_piece(0, first, second, fill));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), hex_piece(1, first, second, fill));
        done += 8;
    }
    return done;
}
#endif

}  // namespace

void short_string_append_vformat(short_string* s, const char* format, va_list args) {
    const int64_t length = short_string_length(s);
    const int64_t capacity = short_string_capacity(s);
    const int64_t room = capacity - length;
    va_list first;
    va_copy(first, args);
    // Without free room only measure: the formatter given a count of 0 and a
    // buffer would write its terminating zero in front of that buffer.
    int n = room > 0 ? stbsp_vsnprintf(short_string_data(s) + length, clamp_count(room), format, first)
                     : stbsp_vsnprintf(nullptr, 0, format, first);
    va_end(first);
    if (n > 0 && n >= room) {
        // The text and its zero did not fit: grow and format again.
        char* data = n > SHORT_STRING_MAX_CAPACITY - capacity ? nullptr : short_string_reserve(s, capacity + n);
        if (!data) {
            short_string_set_length(s, length);  // drop the cut-off attempt
            return;
        }
        stbsp_vsnprintf(data + length, clamp_count(short_string_capacity(s) - length + 1), format, args);
    }
    short_string_set_length(s, n > 0 ? length + n : length);
}

void short_string_append_format(short_string* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    short_string_append_vformat(s, format, args);
    va_end(args);
}

char* put_hex_pairs(char* out, const void* bytes, int64_t count, char separator, bool upper_case) {
    // Two digits per byte from a table of all 256 pairs.
    const char(*pairs)[2] = upper_case ? hex_pairs.upper : hex_pairs.lower;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    if (count <= 0)
        return out;
#ifdef FORMAT_HEX_SHUFFLE
    if (separator && count >= 8 && has_byte_shuffle()) {
        const int64_t done = put_hex_pair_groups(out, in, count, separator, upper_case);
        in += done;
        out += 3 * done;
        count -= done;
        if (count == 0)
            return out;
    }
#endif
    if (separator == ' ') {
        // Every byte but the last as one word of pair and blanks, four at a
        // time; the last one's store must not pass out + 3 * count.
        const uint32_t* words = upper_case ? hex_pairs.spaced_upper : hex_pairs.spaced_lower;
        int64_t i = 0;
        for (; i + 4 < count; i += 4, out += 12) {
            const uint32_t w0 = words[in[i]], w1 = words[in[i + 1]], w2 = words[in[i + 2]], w3 = words[in[i + 3]];
            std::memcpy(out, &w0, 4);
            std::memcpy(out + 3, &w1, 4);
            std::memcpy(out + 6, &w2, 4);
            std::memcpy(out + 9, &w3, 4);
        }
        for (; i + 1 < count; ++i, out += 3)
            std::memcpy(out, &words[in[i]], 4);
        std::memcpy(out, pairs[in[i]], 2);
        out[2] = ' ';
        return out + 3;
    }
    if (separator) {
        for (int64_t i = 0; i < count; ++i, out += 3) {
            std::memcpy(out, pairs[in[i]], 2);
            out[2] = separator;
        }
    } else {
        for (int64_t i = 0; i < count; ++i, out += 2)
            std::memcpy(out, pairs[in[i]], 2);
    }
    return out;
}

void short_string_append_hex(short_string* s, const void* bytes, int64_t count, char separator, bool upper_case) {
    if (count <= 0)
        return;
    const int64_t length = short_string_length(s);
    const int64_t per_byte = separator ? 3 : 2;
    if (count > (SHORT_STRING_MAX_CAPACITY - length - 1) / per_byte)
        return;
    const int64_t g = per_byte * count;
    if (short_string_capacity(s) - length < g + 1 && !short_string_reserve(s, length + g + 1))
        return;
    put_hex_pairs(short_string_data(s) + length, bytes, count, separator, upper_case);
    // A separator after the last byte is not part of the text.
    short_string_set_length(s, length + (separator ? g - 1 : g));
}

void short_string_append_time(short_string* s, const char* format, const struct tm* time) {
    const int64_t length = short_string_length(s);
    if (!short_string_is_heap(s)) {
        size_t r = std::strftime(short_string_data(s) + length,
                                 static_cast<size_t>(SHORT_STRING_INLINE_CAPACITY - length), format, time);
        if (r > 0) {
            short_string_set_length(s, length + static_cast<int64_t>(r));
            return;
        }
        if (!short_string_reserve(s, 2 * SHORT_STRING_INLINE_CAPACITY)) {
            short_string_set_length(s, length);
            return;
        }
    }
    for (;;) {
        const int64_t capacity = short_string_capacity(s);
        size_t r = std::strftime(short_string_data(s) + length, static_cast<size_t>(capacity - length), format, time);
        if (r > 0) {
            short_string_set_length(s, length + static_cast<int64_t>(r));
            return;
        }
        if (capacity - length >= kMaxTimeRoom || !short_string_reserve(s, capacity == 0 ? 16 : 2 * capacity)) {
            short_string_set_length(s, length);  // empty or unobtainable: keep the previous text
            return;
        }
    }
}

bool time_to_utc(const time_t* seconds, struct tm* out) { return gmtime_r(seconds, out) != nullptr; }

time_t utc_to_time(struct tm* time) { return timegm(time); }

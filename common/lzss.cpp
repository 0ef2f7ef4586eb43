#include "common/lzss.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

uint8_t* input_buffer(lzss_decoder* d) { return reinterpret_cast<uint8_t*>(d + 1); }
uint8_t* window_buffer(lzss_decoder* d) { return input_buffer(d) + d->input_capacity; }
size_t window_size(const lzss_decoder* d) { return size_t{1} << d->window_bits; }

constexpr uint32_t no_bits = 0xFFFFFFFFu;

unsigned bits_in_current_byte(const lzss_decoder* d) { return static_cast<unsigned>(std::bit_width(d->bit_mask)); }

// Bits available without further input: the rest of the current byte and
// every held input byte.
unsigned bits_held(const lzss_decoder* d) {
    return bits_in_current_byte(d) + 8u * static_cast<unsigned>(d->input_length - d->input_pos);
}

// Takes `count` (1 to 15) bits, most significant first. When fewer bits are
// available than asked for, nothing is taken and no_bits is returned: a field
// is never taken in part, so the decoder simply waits for more input. The
// bits are taken a run at a time: all that are wanted from the current byte
// at once rather than one by one.
uint32_t take_bits(lzss_decoder* d, unsigned count) {
    if (count == 0 || count > 15)
        return no_bits;
    if (bits_held(d) < count)
        return no_bits;
    const uint8_t* in = input_buffer(d);
    uint32_t acc = 0;
    while (count != 0) {
        if (d->bit_mask == 0) {
            d->bit_byte = in[d->input_pos++];
            if (d->input_pos == d->input_length) {
                d->input_pos = 0;
                d->input_length = 0;
            }
            d->bit_mask = 0x80;
        }
        // bit_mask is a single bit: `left` bits of bit_byte are still unread.
        const unsigned left = bits_in_current_byte(d);
        const unsigned take = count < left ? count : left;
        const unsigned run = (static_cast<unsigned>(d->bit_byte) & ((1u << left) - 1u)) >> (left - take);
        acc = (acc << take) | run;
        d->bit_mask = static_cast<uint8_t>(d->bit_mask >> take);
        count -= take;
    }
    return acc;
}

// Big-endian load of eight input bytes.
uint64_t load_u64_be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// Copies `n` bytes of a back-reference into out[done..) from `distance`
// bytes back, where the output holds that history (distance <= done). The
// bytes may overlap the ones the copy writes: then the pattern of the last
// `distance` bytes repeats.
inline void copy_from_output(uint8_t* out, size_t done, unsigned distance, unsigned n) {
    uint8_t* to = out + done;
    const uint8_t* from = to - distance;
    if (distance >= n) {
        // Short copies (the usual ones) as two fixed-size moves that may
        // overlap each other but stay within the n bytes.
        if (n >= 8 && n <= 16) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else {
            std::memcpy(to, from, n);
        }
        return;
    }
    for (unsigned i = 0; i < n; ++i)
        to[i] = from[i];
}

// Decodes every item that is held whole in the input, from state `tag`, into
// out[done..capacity). Bits are shifted into a 64-bit buffer up to eight
// bytes at a time instead of being taken one by one. Bytes are written only
// to the output; a back-reference reads its bytes from the output when they
// are there (out[0..done) is the latest output of the stream) and from the
// window for the part before it. The window receives the newest bytes once,
// on the way out. The decoder's fields are then set exactly as stepping
// through the states would have left them: the input position after the
// last byte begun, that byte in `bit_byte` with `bit_mask` at its next bit,
// and a back-reference cut by the end of the output left in state `copy`.
// Returns the new output count.
size_t decode_whole_items(lzss_decoder* d, uint8_t* out, size_t done, size_t capacity) {
    const uint8_t* in = input_buffer(d);
    uint8_t* window = window_buffer(d);
    const size_t wsize = window_size(d);
    const unsigned mask = static_cast<unsigned>(wsize - 1);
    const unsigned window_bits = d->window_bits;
    const unsigned lookahead_bits = d->lookahead_bits;
    // Longest item: a back-reference, or a literal with its tag.
    const unsigned item_bits = std::max(9u, 1u + window_bits + lookahead_bits);
    const unsigned first_pos = d->input_pos;
    const unsigned length = d->input_length;
    if (bits_held(d) < item_bits)
        return done;

    const size_t first_done = done;
    // Window position of out[0]: the window holds out[0..done) already.
    const unsigned window_base = static_cast<unsigned>(d->window_pos - done);
    unsigned pos = first_pos;
    unsigned left = bits_in_current_byte(d);  // unread bits at the bottom of `bits`
    uint64_t bits = d->bit_byte;
    unsigned distance = d->copy_distance;
    unsigned remaining = d->copy_remaining;
    bool cut = false;

    for (;;) {
        if (left < 56) {
            if (length - pos >= 8) {
                // Whole bytes that fit below 64 bits: at least one, at most seven.
                const unsigned k = (63u - left) >> 3;
                bits = (bits << (8u * k)) | (load_u64_be(in + pos) >> (64u - 8u * k));
                pos += k;
                left += 8u * k;
            } else {
                while (left <= 56 && pos < length) {
                    bits = (bits << 8) | in[pos++];
                    left += 8;
                }
            }
        }
        if (left < item_bits || done == capacity)
            break;
        // Runs of literals, the common case of content that repeats little,
        // six at a time (54 bits with their tags set) straight from the
        // input: each round loads the eight bytes at its bit position, so
        // rounds depend on each other only through that position. Taken when
        // every unread bit of `bits` lies in the input buffer.
        if (capacity - done >= 6 && left <= 8u * (pos - first_pos)) {
            constexpr uint64_t tags = 0x20100804020100u;  // bits 53, 44, 35, 26, 17, 8
            size_t bit_pos = 8u * size_t{pos} - left;
            size_t run_done = done;
            while (capacity - run_done >= 6 && (bit_pos >> 3) + 8 <= length) {
                const uint64_t six = (load_u64_be(in + (bit_pos >> 3)) << (bit_pos & 7u)) >> 10;
                if ((six & tags) != tags)
                    break;
                uint8_t* to = out + run_done;
                to[0] = static_cast<uint8_t>(six >> 45);
                to[1] = static_cast<uint8_t>(six >> 36);
                to[2] = static_cast<uint8_t>(six >> 27);
                to[3] = static_cast<uint8_t>(six >> 18);
                to[4] = static_cast<uint8_t>(six >> 9);
                to[5] = static_cast<uint8_t>(six);
                run_done += 6;
                bit_pos += 54;
            }
            if (run_done != done) {
                // Back to the bit buffer: the byte holding the next bit is
                // the last one taken, its unread bits at the bottom.
                done = run_done;
                pos = static_cast<unsigned>((bit_pos + 7) >> 3);
                left = static_cast<unsigned>(8u * size_t{pos} - bit_pos);
                bits = in[pos - 1];
                continue;
            }
        }
        left -= 1;
        if ((bits >> left) & 1u) {
            left -= 8;
            out[done++] = static_cast<uint8_t>(bits >> left);
            continue;
        }
        left -= window_bits;
        distance = static_cast<unsigned>((bits >> left) & ((1u << window_bits) - 1u)) + 1u;
        left -= lookahead_bits;
        const unsigned count = static_cast<unsigned>((bits >> left) & ((1u << lookahead_bits) - 1u)) + 1u;
        const size_t room = capacity - done;
        const unsigned n = count < room ? count : static_cast<unsigned>(room);
        if (distance <= done) {
            copy_from_output(out, done, distance, n);
            done += n;
        } else {
            // The first bytes lie before out[0], in the window; distances
            // are at most the window size and every index is masked.
            for (unsigned i = 0; i < n; ++i, ++done) {
                out[done] = done >= distance ? out[done - distance]
                                             : window[(window_base + static_cast<unsigned>(done) - distance) & mask];
            }
        }
        remaining = count - n;
        if (remaining != 0) {
            cut = true;
            break;
        }
    }

    // The newest bytes of this call (at most one window) go to the window.
    const size_t fresh = std::min(done - first_done, wsize);
    if (fresh != 0) {
        const size_t from = done - fresh;
        const size_t at = (window_base + from) & mask;
        const size_t first = std::min(fresh, wsize - at);
        std::memcpy(window + at, out + from, first);
        std::memcpy(window, out + from + first, fresh - first);
    }

    // Whole unread bytes go back to the input; the byte begun last becomes
    // the current one.
    const unsigned pushed = std::min(left / 8u, pos - first_pos);
    pos -= pushed;
    const unsigned rest = left - 8u * pushed;  // 0 to 8 unread bits of the current byte
    if (pos != first_pos)
        d->bit_byte = in[pos - 1];
    d->bit_mask = static_cast<uint8_t>(rest ? 1u << (rest - 1u) : 0u);
    if (pos == length) {
        d->input_pos = 0;
        d->input_length = 0;
    } else {
        d->input_pos = static_cast<uint16_t>(pos);
    }
    d->window_pos = static_cast<uint16_t>(window_base + done);
    d->copy_distance = static_cast<uint16_t>(distance);
    d->copy_remaining = static_cast<uint16_t>(remaining);
    if (cut)
        d->state = lzss_state::copy;
    return done;
}

using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the bytewise table. Table k advances a byte followed by k zero
// bytes, so eight table look-ups take eight bytes at once (slicing-by-8).
constexpr crc_tables make_crc_tables() {
    crc_tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t v = n;
        for (int k = 0; k < 8; ++k)
            v = (v >> 1) ^ ((v & 1u) ? 0xEDB88320u : 0u);
        t[0][n] = v;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

// Built at compile time: no first-use flag, safe from any thread.
constexpr crc_tables crc_table = make_crc_tables();

uint32_t load_u32_le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t crc32_update_tables(uint32_t reg, const uint8_t* p, size_t length) {
    // Eight bytes per round: the register is folded into the first four, and
    // each byte goes through the table that accounts for the bytes after it.
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = reg ^ load_u32_le(p);
        const uint32_t high = load_u32_le(p + 4);
        reg = crc_table[7][low & 0xFFu] ^ crc_table[6][(low >> 8) & 0xFFu] ^ crc_table[5][(low >> 16) & 0xFFu] ^
              crc_table[4][low >> 24] ^ crc_table[3][high & 0xFFu] ^ crc_table[2][(high >> 8) & 0xFFu] ^
              crc_table[1][(high >> 16) & 0xFFu] ^ crc_table[0][high >> 24];
    }
    for (; length != 0; --length, ++p)
        reg = (reg >> 8) ^ crc_table[0][(reg ^ *p) & 0xFFu];
    return reg;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CORVANE_CRC_CLMUL 1

// The register over `length` bytes (a multiple of 16, at least 64) by
// carry-less multiplication: four 128-bit lanes are folded forward 64 bytes
// at a time, then into one lane, which is reduced to 32 bits (Barrett). The
// constants are powers of x modulo the bit-reflected polynomial.
[[gnu::target("pclmul,sse4.1")]] inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds x forward over 128 bits and adds `next`.
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

[[gnu::target("pclmul,sse4.1")]] uint32_t crc32_update_clmul(uint32_t reg, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = fold(x1, k3k4, load(p));

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool cpu_has_clmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

lzss_decoder* lzss_decoder_new(uint16_t input_capacity, uint8_t window_bits, uint8_t lookahead_bits) {
    if (window_bits < 4 || window_bits > 15 || input_capacity == 0 || lookahead_bits < 3 ||
        lookahead_bits >= window_bits)
        return nullptr;
    const size_t total = sizeof(lzss_decoder) + input_capacity + (size_t{1} << window_bits);
    auto* d = static_cast<lzss_decoder*>(std::malloc(total));
    if (!d)
        return nullptr;
    d->window_bits = window_bits;
    d->lookahead_bits = lookahead_bits;
    d->input_capacity = input_capacity;
    lzss_decoder_reset(d);
    return d;
}

void lzss_decoder_reset(lzss_decoder* d) {
    if (!d)
        return;
    std::memset(input_buffer(d), 0, d->input_capacity + window_size(d));
    d->input_length = 0;
    d->input_pos = 0;
    d->copy_remaining = 0;
    d->copy_distance = 0;
    d->window_pos = 0;
    d->state = lzss_state::tag;
    d->bit_byte = 0;
    d->bit_mask = 0;
}

void lzss_decoder_free(lzss_decoder* d) { std::free(d); }

int lzss_decoder_feed(lzss_decoder* d, const void* input, size_t n, size_t* taken) {
    if (!d || !input || !taken)
        return -1;
    if (d->input_length == d->input_capacity) {
        *taken = 0;
        return 1;
    }
    const size_t room = static_cast<size_t>(d->input_capacity - d->input_length);
    const size_t count = std::min(n, room);
    std::memcpy(input_buffer(d) + d->input_length, input, count);
    d->input_length = static_cast<uint16_t>(d->input_length + count);
    *taken = count;
    return 0;
}

int lzss_decoder_drain(lzss_decoder* d, void* output, size_t capacity, size_t* produced) {
    if (!d || !output || !produced)
        return -1;
    *produced = 0;
    auto* out = static_cast<uint8_t*>(output);
    uint8_t* window = window_buffer(d);
    const uint16_t mask = static_cast<uint16_t>(window_size(d) - 1);
    size_t done = 0;

    for (;;) {
        // Whole items go through a local bit buffer; the state machine
        // below takes what is left: an item split over feeds, a full output.
        if (d->state == lzss_state::tag && done < capacity)
            done = decode_whole_items(d, out, done, capacity);
        const lzss_state before = d->state;
        switch (d->state) {
        case lzss_state::tag: {
            const uint32_t bit = take_bits(d, 1);
            if (bit == no_bits)
                break;
            if (bit) {
                d->state = lzss_state::literal;
            } else if (d->window_bits > 8) {
                d->state = lzss_state::distance_high;
            } else {
                d->copy_distance = 0;
                d->state = lzss_state::distance_low;
            }
            break;
        }
        case lzss_state::literal: {
            if (done == capacity)
                break;
            const uint32_t byte = take_bits(d, 8);
            if (byte == no_bits)
                break;
            window[d->window_pos & mask] = static_cast<uint8_t>(byte);
            d->window_pos = static_cast<uint16_t>(d->window_pos + 1);
            out[done++] = static_cast<uint8_t>(byte);
            d->state = lzss_state::tag;
            break;
        }
        case lzss_state::distance_high: {
            const uint32_t bits = take_bits(d, d->window_bits - 8u);
            if (bits == no_bits)
                break;
            d->copy_distance = static_cast<uint16_t>(bits << 8);
            d->state = lzss_state::distance_low;
            break;
        }
        case lzss_state::distance_low: {
            const uint32_t bits = take_bits(d, std::min<unsigned>(d->window_bits, 8));
            if (bits == no_bits)
                break;
            d->copy_distance = static_cast<uint16_t>((d->copy_distance | bits) + 1);
            d->copy_remaining = 0;
            d->state = d->lookahead_bits > 8 ? lzss_state::count_high : lzss_state::count_low;
            break;
        }
        case lzss_state::count_high: {
            const uint32_t bits = take_bits(d, d->lookahead_bits - 8u);
            if (bits == no_bits)
                break;
            d->copy_remaining = static_cast<uint16_t>(bits << 8);
            d->state = lzss_state::count_low;
            break;
        }
        case lzss_state::count_low: {
            const uint32_t bits = take_bits(d, std::min<unsigned>(d->lookahead_bits, 8));
            if (bits == no_bits)
                break;
            d->copy_remaining = static_cast<uint16_t>((d->copy_remaining | bits) + 1);
            d->state = lzss_state::copy;
            break;
        }
        case lzss_state::copy: {
            const size_t n = std::min<size_t>(d->copy_remaining, capacity - done);
            if (n == 0)
                break;
            // Distances are at most the window size and every index is
            // masked, so the copy never leaves the window.
            for (size_t i = 0; i < n; ++i) {
                const uint8_t c = window[(d->window_pos - d->copy_distance) & mask];
                out[done++] = c;
                window[d->window_pos & mask] = c;
                d->window_pos = static_cast<uint16_t>(d->window_pos + 1);
            }
            d->copy_remaining = static_cast<uint16_t>(d->copy_remaining - n);
            if (d->copy_remaining == 0)
                d->state = lzss_state::tag;
            break;
        }
        default: *produced = done; return -2;
        }
        if (d->state == before) {
            *produced = done;
            return done == capacity ? 1 : 0;
        }
    }
}

int lzss_decoder_finish(const lzss_decoder* d) {
    if (!d)
        return -1;
    if (d->state == lzss_state::copy)
        return 1;
    return d->input_length != 0 ? 1 : 0;
}

bool lzss_decoder_clean_end(const lzss_decoder* d) {
    if (!d || d->input_length != 0)
        return false;
    // Bits of the unfinished item already taken, and whether they were zero.
    unsigned taken = 0;
    bool zero = true;
    const unsigned distance_high_bits = d->window_bits > 8 ? d->window_bits - 8u : 0u;
    const unsigned count_high_bits = d->lookahead_bits > 8 ? d->lookahead_bits - 8u : 0u;
    switch (d->state) {
    case lzss_state::tag: break;
    case lzss_state::distance_high: taken = 1; break;
    case lzss_state::distance_low:
        taken = 1 + distance_high_bits;
        zero = d->copy_distance == 0;
        break;
    case lzss_state::count_high:
        taken = 1 + d->window_bits;
        zero = d->copy_distance == 1;
        break;
    case lzss_state::count_low:
        taken = 1 + d->window_bits + count_high_bits;
        zero = d->copy_distance == 1 && d->copy_remaining == 0;
        break;
    default:  // a literal started (tag 1) or a copy is still pending
        return false;
    }
    const unsigned rest = bits_in_current_byte(d);
    const unsigned rest_mask = (1u << rest) - 1u;
    if (d->bit_byte & rest_mask)
        zero = false;
    return zero && taken + rest < 8;
}

uint32_t crc32_step(uint32_t reg, uint8_t byte) { return (reg >> 8) ^ crc_table[0][(reg ^ byte) & 0xFFu]; }

uint32_t crc32_update(uint32_t reg, const void* buffer, size_t length) {
    if (!buffer)
        return reg;
    const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef CORVANE_CRC_CLMUL
    // Long buffers by carry-less multiplication where the processor has it,
    // several times faster than the tables; the tail of under 16 bytes and
    // short buffers through the tables.
    if (length >= 64 && cpu_has_clmul()) {
        const size_t whole = length & ~size_t{15};
        reg = crc32_update_clmul(reg, p, whole);
        p += whole;
        length -= whole;
    }
#endif
    return crc32_update_tables(reg, p, length);
}

uint32_t crc32_compute(const void* buffer, size_t length) {
    if (!buffer || length == 0)
        return 0;
    return ~crc32_update(0xFFFFFFFFu, buffer, length);
}

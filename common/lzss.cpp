#include "common/lzss.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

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

// Decodes every item that is held whole in the input, from state `tag`, into
// out[done..capacity). Bits are shifted into a 64-bit buffer a byte at a time
// instead of being taken one by one; on the way out the decoder's fields are
// set exactly as stepping through the states would have left them: the
// input position after the last byte begun, that byte in `bit_byte` with
// `bit_mask` at its next bit, and a back-reference cut by the end of the
// output left in state `copy`. Returns the new output count.
size_t decode_whole_items(lzss_decoder* d, uint8_t* out, size_t done, size_t capacity) {
    const uint8_t* in = input_buffer(d);
    uint8_t* window = window_buffer(d);
    const unsigned mask = static_cast<unsigned>(window_size(d) - 1);
    const unsigned window_bits = d->window_bits;
    const unsigned lookahead_bits = d->lookahead_bits;
    // Longest item: a back-reference, or a literal with its tag.
    const unsigned item_bits = std::max(9u, 1u + window_bits + lookahead_bits);
    const unsigned first_pos = d->input_pos;
    const unsigned length = d->input_length;
    if (bits_held(d) < item_bits)
        return done;

    unsigned pos = first_pos;
    unsigned left = bits_in_current_byte(d);  // unread bits at the bottom of `bits`
    uint64_t bits = d->bit_byte;
    unsigned window_pos = d->window_pos;
    unsigned distance = d->copy_distance;
    unsigned remaining = d->copy_remaining;
    bool cut = false;

    for (;;) {
        while (left <= 56 && pos < length) {
            bits = (bits << 8) | in[pos++];
            left += 8;
        }
        if (left < item_bits || done == capacity)
            break;
        left -= 1;
        if ((bits >> left) & 1u) {
            left -= 8;
            const auto byte = static_cast<uint8_t>(bits >> left);
            window[window_pos & mask] = byte;
            ++window_pos;
            out[done++] = byte;
            continue;
        }
        left -= window_bits;
        distance = static_cast<unsigned>((bits >> left) & ((1u << window_bits) - 1u)) + 1u;
        left -= lookahead_bits;
        const unsigned count = static_cast<unsigned>((bits >> left) & ((1u << lookahead_bits) - 1u)) + 1u;
        const size_t room = capacity - done;
        const unsigned n = count < room ? count : static_cast<unsigned>(room);
        // Distances are at most the window size and every index is masked,
        // so the copy never leaves the window; it may overlap its own output.
        for (unsigned i = 0; i < n; ++i) {
            const uint8_t c = window[(window_pos - distance) & mask];
            out[done++] = c;
            window[window_pos & mask] = c;
            ++window_pos;
        }
        remaining = count - n;
        if (remaining != 0) {
            cut = true;
            break;
        }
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
    d->window_pos = static_cast<uint16_t>(window_pos);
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

uint32_t crc32_compute(const void* buffer, size_t length) {
    if (!buffer || length == 0)
        return 0;
    return ~crc32_update(0xFFFFFFFFu, buffer, length);
}

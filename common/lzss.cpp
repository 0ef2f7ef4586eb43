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

// Takes `count` (1 to 8) bits, most significant first. When fewer bits are
// available than asked for, nothing is taken and no_bits is returned: a field
// is never taken in part, so the decoder simply waits for more input.
uint32_t take_bits(lzss_decoder* d, unsigned count)
{
    if (count == 0 || count > 15)
        return no_bits;
    const unsigned held = static_cast<unsigned>(d->input_length - d->input_pos);
    if (bits_in_current_byte(d) + 8u * held < count)
        return no_bits;
    const uint8_t* in = input_buffer(d);
    uint32_t acc = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (d->bit_mask == 0) {
            d->bit_byte = in[d->input_pos++];
            if (d->input_pos == d->input_length) {
                d->input_pos = 0;
                d->input_length = 0;
            }
            d->bit_mask = 0x80;
        }
        acc <<= 1;
        if (d->bit_byte & d->bit_mask)
            acc |= 1;
        d->bit_mask = static_cast<uint8_t>(d->bit_mask >> 1);
    }
    return acc;
}

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t v = n;
        for (int k = 0; k < 8; ++k)
            v = (v >> 1) ^ ((v & 1u) ? 0xEDB88320u : 0u);
        table[n] = v;
    }
    return table;
}

// Built at compile time: no first-use flag, safe from any thread.
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

} // namespace

lzss_decoder* lzss_decoder_new(uint16_t input_capacity, uint8_t window_bits, uint8_t lookahead_bits)
{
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

void lzss_decoder_reset(lzss_decoder* d)
{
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

int lzss_decoder_feed(lzss_decoder* d, const void* input, size_t n, size_t* taken)
{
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

int lzss_decoder_drain(lzss_decoder* d, void* output, size_t capacity, size_t* produced)
{
    if (!d || !output || !produced)
        return -1;
    *produced = 0;
    auto* out = static_cast<uint8_t*>(output);
    uint8_t* window = window_buffer(d);
    const uint16_t mask = static_cast<uint16_t>(window_size(d) - 1);
    size_t done = 0;

    for (;;) {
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
        default:
            *produced = done;
            return -2;
        }
        if (d->state == before) {
            *produced = done;
            return done == capacity ? 1 : 0;
        }
    }
}

int lzss_decoder_finish(const lzss_decoder* d)
{
    if (!d)
        return -1;
    if (d->state == lzss_state::copy)
        return 1;
    return d->input_length != 0 ? 1 : 0;
}

bool lzss_decoder_clean_end(const lzss_decoder* d)
{
    if (!d || d->input_length != 0)
        return false;
    // Bits of the unfinished item already taken, and whether they were zero.
    unsigned taken = 0;
    bool zero = true;
    const unsigned distance_high_bits = d->window_bits > 8 ? d->window_bits - 8u : 0u;
    const unsigned count_high_bits = d->lookahead_bits > 8 ? d->lookahead_bits - 8u : 0u;
    switch (d->state) {
    case lzss_state::tag:
        break;
    case lzss_state::distance_high:
        taken = 1;
        break;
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
    default: // a literal started (tag 1) or a copy is still pending
        return false;
    }
    const unsigned rest = bits_in_current_byte(d);
    const unsigned rest_mask = (1u << rest) - 1u;
    if (d->bit_byte & rest_mask)
        zero = false;
    return zero && taken + rest < 8;
}

uint32_t crc32_step(uint32_t reg, uint8_t byte) { return (reg >> 8) ^ crc_table[(reg ^ byte) & 0xFFu]; }

uint32_t crc32_update(uint32_t reg, const void* buffer, size_t length)
{
    if (!buffer)
        return reg;
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ crc_table[(reg ^ p[i]) & 0xFFu];
    return reg;
}

uint32_t crc32_compute(const void* buffer, size_t length)
{
    if (!buffer || length == 0)
        return 0;
    return ~crc32_update(0xFFFFFFFFu, buffer, length);
}

/*
 * Tests for the CRC-32 helpers, the incremental LZSS decoder and the decompressing io_stream built
 * on it. Two local encoders, a greedy matcher and an item-list writer, emit the decoder's bit
 * format: tag 1 with an 8-bit literal, or tag 0 with distance-1 in window_bits and count-1 in
 * lookahead_bits, most significant bit first, zero-padded to a byte. The decode helper drives the
 * decoder through repeated drain and feed calls, then finish and clean_end. A one-bit-at-a-time
 * model of the same state machine is compared field by field with the real decoder after every
 * drain. The stream tests stack the decoder over memory, window and CRC streams and check that
 * truncation, trailing bytes and source failure all surface as -1.
 */
#include "common/lzss.h"
#include "common/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Lets unique_ptr release decoders through lzss_decoder_free.
struct decoder_deleter {
    void operator()(lzss_decoder* d) const { lzss_decoder_free(d); }
};
using decoder_ptr = std::unique_ptr<lzss_decoder, decoder_deleter>;

// Plain LZSS compressor writing the decoder's bit stream: greedy longest
// match over a hash chain, searching (like the reference encoder) a zero
// backlog of one window in front of the data.
bytes lzss_encode(const bytes& input, unsigned window_bits, unsigned lookahead_bits) {
    // A distance may be as large as the window, since distance-1 fits in window_bits; a match may
    // be 2^lookahead_bits long for the same reason.
    const size_t window = size_t{1} << window_bits;
    const size_t max_len = size_t{1} << lookahead_bits;
    // The input follows one window of zeros, so early matches can reach back into zeros exactly as
    // the decoder's zero-filled window allows.
    bytes data(window, 0);
    data.insert(data.end(), input.begin(), input.end());

    bytes out;
    uint32_t acc = 0;
    unsigned nbits = 0;
    // Appends the low count bits of value, most significant first, and flushes each completed
    // byte.
    auto put = [&](uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            acc = (acc << 1) | ((value >> i) & 1u);
            if (++nbits == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                nbits = 0;
            }
        }
    };

    // The hash covers the next three bytes. head holds the newest position for each hash, and prev
    // links each position to the previous one with the same hash.
    constexpr size_t hash_size = 1 << 16;
    std::vector<int64_t> head(hash_size, -1);
    std::vector<int64_t> prev(data.size(), -1);
    auto hash_at = [&](size_t i) -> size_t {
        return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2]) & (hash_size - 1);
    };
    auto insert = [&](size_t i) {
        // hash_at reads two bytes ahead, so positions closer than three bytes to the end are not
        // indexed.
        if (i + 2 < data.size()) {
            const size_t h = hash_at(i);
            prev[i] = head[h];
            head[h] = static_cast<int64_t>(i);
        }
    };
    // Indexes the zero backlog so the first input bytes can match into it.
    for (size_t i = 0; i < window; ++i)
        insert(i);

    const unsigned ref_bits = 1 + window_bits + lookahead_bits;
    size_t pos = window;
    while (pos < data.size()) {
        size_t best_len = 0, best_dist = 0;
        if (pos + 2 < data.size()) {
            int chain = 64;
            // Walks at most 64 candidates, newest first, so the first one farther than the window
            // ends the search; all later ones are older.
            for (int64_t cand = head[hash_at(pos)]; cand >= 0 && chain-- > 0; cand = prev[cand]) {
                const size_t dist = pos - static_cast<size_t>(cand);
                if (dist > window)
                    break;
                size_t len = 0;
                // The match may run past pos into bytes it is itself copying, which the decoder
                // reproduces because it copies one byte at a time.
                while (len < max_len && pos + len < data.size() && data[cand + len] == data[pos + len])
                    ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                }
            }
        }
        // A reference is used only when it costs fewer bits than literals would, at 9 bits each.
        // With 8/4 a reference is 13 bits, so a 2-byte match (18) pays and a 1-byte one (9) does
        // not.
        if (best_len * 9 > ref_bits) {
            put(0, 1);
            put(static_cast<uint32_t>(best_dist - 1), window_bits);
            put(static_cast<uint32_t>(best_len - 1), lookahead_bits);
        } else {
            best_len = 1;
            put(1, 1);
            put(data[pos], 8);
        }
        // Every consumed position is indexed so later matches can find it.
        for (size_t k = 0; k < best_len; ++k)
            insert(pos + k);
        pos += best_len;
    }
    // The final partial byte is filled with zero bits on the low side, the padding the decoder
    // accepts at a clean end.
    if (nbits)
        out.push_back(static_cast<uint8_t>(acc << (8 - nbits)));
    return out;
}

struct decode_result {
    bytes output;
    bool clean = false;  // ended as an encoder ends a stream
};

// Feeds the input in pieces of `feed_size` and drains into pieces of
// `drain_size`, as a stream would.
decode_result decode(const bytes& input, unsigned wb, unsigned lb, size_t feed_size = 64, size_t drain_size = 100,
                     uint16_t input_capacity = 256) {
    // lzss_decoder_new returns null for parameters it refuses, which the test reports before
    // stopping.
    decoder_ptr d(lzss_decoder_new(input_capacity, static_cast<uint8_t>(wb), static_cast<uint8_t>(lb)));
    EXPECT_NE(d, nullptr);
    decode_result r;
    if (!d)
        return r;
    std::vector<uint8_t> piece(drain_size);
    size_t at = 0;
    for (;;) {
        size_t produced = 0;
        const int rc = lzss_decoder_drain(d.get(), piece.data(), piece.size(), &produced);
        EXPECT_GE(rc, 0);
        r.output.insert(r.output.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(produced));
        // Return 1 means the piece was filled, so output may still be pending; keep draining
        // before feeding more.
        if (rc == 1)
            continue;
        if (at == input.size())
            break;
        size_t taken = 0;
        // Feed takes at most what fits in the decoder's input buffer and reports the count, so the
        // loop advances by taken rather than by the piece size.
        EXPECT_EQ(lzss_decoder_feed(d.get(), input.data() + at, std::min(feed_size, input.size() - at), &taken), 0);
        EXPECT_GT(taken, 0u);
        at += taken;
    }
    // After all input is consumed and drained, finish must report nothing pending.
    EXPECT_EQ(lzss_decoder_finish(d.get()), 0);
    r.clean = lzss_decoder_clean_end(d.get());
    return r;
}

bytes sample_payload(size_t size, uint32_t seed) {
    // Log-like content: repeated structures with changing numbers, runs of
    // zeros, and stretches of noise that do not compress.
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size);
    uint32_t counter = 0;
    while (out.size() < size) {
        switch (rng() % 4) {
        case 0: {
            const std::string line =
                "CAN 1 Rx id=0x" + std::to_string(rng() % 0x800) + " t=" + std::to_string(counter++) + "\n";
            out.insert(out.end(), line.begin(), line.end());
            break;
        }
        // A run of 0 to 199 zero bytes.
        case 1: out.insert(out.end(), rng() % 200, 0); break;
        case 2:
            for (unsigned n = rng() % 64; n > 0; --n)
                out.push_back(static_cast<uint8_t>(rng()));
            break;
        default: {
            // Repeat something from further back.
            if (out.size() > 40) {
                // Picks a start up to 5000 bytes back. A copy longer than the distance reads bytes
                // it appended itself, as an LZ copy does.
                const size_t from = out.size() - 1 - rng() % std::min<size_t>(out.size() - 1, 5000);
                const size_t len = 3 + rng() % 300;
                for (size_t k = 0; k < len; ++k)
                    out.push_back(out[from + k]);
            }
        }
        }
    }
    // The last chunk may overshoot, so the output is trimmed to the exact size.
    out.resize(size);
    return out;
}

TEST(Crc32, CheckValues) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_compute(text, 9), 0xCBF43926u);
    // crc32_step and crc32_update work on the raw register; from all ones they end at the
    // complement of what crc32_compute returns.
    uint32_t reg = 0xFFFFFFFFu;
    for (int i = 0; i < 9; ++i)
        reg = crc32_step(reg, static_cast<uint8_t>(text[i]));
    EXPECT_EQ(reg, 0x340BC6D9u);
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, text, 9), 0x340BC6D9u);
    // A null buffer or zero length gives 0.
    EXPECT_EQ(crc32_compute(nullptr, 9), 0u);
    EXPECT_EQ(crc32_compute(text, 0), 0u);
}

// The eight-bytes-at-a-time register update must equal one table step per
// byte, whatever the start register, length and alignment of the buffer.
TEST(Crc32, UpdateMatchesBytewiseSteps) {
    std::mt19937 rng(3);
    bytes data(4096 + 8);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 2000; ++round) {
        const size_t offset = rng() % 8;
        // The first 64 rounds try every length below 64; the random offset of 0 to 7 shifts the
        // buffer's alignment.
        const size_t length = round < 64 ? static_cast<size_t>(round) : rng() % 4097;
        // Odd rounds start from all ones, the others from a random register.
        const uint32_t start = round % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        uint32_t expected = start;
        for (size_t i = 0; i < length; ++i)
            expected = crc32_step(expected, data[offset + i]);
        ASSERT_EQ(crc32_update(start, data.data() + offset, length), expected)
            << "offset " << offset << " length " << length;
    }
}

TEST(LzssDecoder, ParameterLimits) {
    struct {
        uint16_t capacity;
        uint8_t wb, lb;
        bool ok;
    } cases[] = {
        {16, 4, 3, true},  {16, 15, 14, true}, {1, 8, 4, true},   {16, 16, 4, false}, {16, 3, 2, false},
        {16, 8, 2, false}, {16, 8, 8, false},  {16, 4, 4, false}, {0, 8, 4, false},
    };
    for (const auto& c : cases) {
        decoder_ptr d(lzss_decoder_new(c.capacity, c.wb, c.lb));
        EXPECT_EQ(d != nullptr, c.ok) << int(c.wb) << "/" << int(c.lb) << " capacity " << c.capacity;
    }
}

TEST(LzssDecoder, NullArguments) {
    decoder_ptr d(lzss_decoder_new(8, 8, 4));
    uint8_t buf[4] = {};
    size_t n = 0;
    // Feed and drain return -1 when any argument is null, finish returns -1 and clean_end false on
    // a null decoder, and reset and free accept null.
    EXPECT_EQ(lzss_decoder_feed(nullptr, buf, 1, &n), -1);
    EXPECT_EQ(lzss_decoder_feed(d.get(), nullptr, 1, &n), -1);
    EXPECT_EQ(lzss_decoder_feed(d.get(), buf, 1, nullptr), -1);
    EXPECT_EQ(lzss_decoder_drain(nullptr, buf, 4, &n), -1);
    EXPECT_EQ(lzss_decoder_drain(d.get(), nullptr, 4, &n), -1);
    EXPECT_EQ(lzss_decoder_drain(d.get(), buf, 4, nullptr), -1);
    EXPECT_EQ(lzss_decoder_finish(nullptr), -1);
    EXPECT_FALSE(lzss_decoder_clean_end(nullptr));
    lzss_decoder_reset(nullptr);
    lzss_decoder_free(nullptr);
}

TEST(LzssDecoder, KnownStreams) {
    struct {
        const char* name;
        bytes input;
        bytes output;
        bool clean;
    } cases[] = {
        {"empty", {}, {}, true},
        // tag 1, literal 0x41, then seven zero bits of padding
        {"literal", {0xA0, 0x80}, {0x41}, true},
        // literal 'A', then distance 1 / length 5 copying what it produces
        {"overlapping copy", {0xA0, 0x80, 0x10}, bytes(6, 0x41), true},
        // distance 256 / length 3 before the first byte reads the zero-filled window
        {"copy from zero window", {0x7F, 0x90}, bytes(3, 0), true},
        // tag 1 and only seven literal bits: the stream stops inside a literal
        {"cut inside literal", {0xA0}, {}, false},
        // 'A', a copy of it, then a back-reference cut after its distance:
        // an unfinished item spanning more than the last byte
        {"zero item spanning two bytes", {0xA0, 0x80, 0x00, 0x00}, {0x41, 0x41}, false},
        // a whole zero byte is more padding than an encoder writes
        {"zero byte alone", {0x00}, {}, false},
        // set bits in an unfinished back-reference or among the padding
        {"set bit in unfinished item", {0x01}, {}, false},
        {"set padding bit", {0xA0, 0x81}, {0x41}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All known streams use 8 window bits and 4 lookahead bits, so a reference item is 13
        // bits.
        const decode_result r = decode(c.input, 8, 4);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.clean, c.clean);
    }
}

TEST(LzssDecoder, OneByteOutputSteps) {
    decoder_ptr d(lzss_decoder_new(16, 8, 4));
    const uint8_t input[] = {0xA0, 0x80, 0x10};
    size_t taken = 0;
    ASSERT_EQ(lzss_decoder_feed(d.get(), input, sizeof input, &taken), 0);
    EXPECT_EQ(taken, 3u);
    for (int i = 0; i < 6; ++i) {
        uint8_t out = 0;
        size_t produced = 0;
        // With one byte of room, each drain fills it and returns 1.
        EXPECT_EQ(lzss_decoder_drain(d.get(), &out, 1, &produced), 1) << i;
        EXPECT_EQ(produced, 1u);
        EXPECT_EQ(out, 0x41);
        if (i > 0 && i < 5) {
            // While part of the 5-byte copy is still undelivered, finish returns 1.
            EXPECT_EQ(lzss_decoder_finish(d.get()), 1) << "copy pending after byte " << i;
        }
    }
    uint8_t out = 0;
    size_t produced = 1;
    // With nothing left, drain returns 0 and sets produced back to 0.
    EXPECT_EQ(lzss_decoder_drain(d.get(), &out, 1, &produced), 0);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(lzss_decoder_finish(d.get()), 0);
    EXPECT_TRUE(lzss_decoder_clean_end(d.get()));
}

TEST(LzssDecoder, FeedStopsWhenInputBufferFull) {
    decoder_ptr d(lzss_decoder_new(4, 8, 4));
    const uint8_t input[6] = {0xA0, 0x80, 0x10, 0, 0, 0};
    size_t taken = 0;
    EXPECT_EQ(lzss_decoder_feed(d.get(), input, sizeof input, &taken), 0);
    // Capacity 4 takes only four of the six bytes.
    EXPECT_EQ(taken, 4u);
    // The buffer is full and nothing has been drained, so feed takes nothing and returns 1.
    EXPECT_EQ(lzss_decoder_feed(d.get(), input + 4, 2, &taken), 1);
    EXPECT_EQ(taken, 0u);
    // Held input is still unread, so finish reports work pending.
    EXPECT_EQ(lzss_decoder_finish(d.get()), 1);
}

TEST(LzssDecoder, RoundTripsAcrossParameters) {
    const bytes payload = sample_payload(20000, 7);
    struct {
        unsigned wb, lb;
        size_t feed, drain;
    } cases[] = {
        {4, 3, 1, 1},     {8, 4, 3, 7},     {9, 5, 64, 100},        {10, 9, 5, 4096},
        {11, 4, 1024, 1}, {13, 12, 17, 33}, {15, 14, 1000, 100000}, {12, 3, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wb << "/" << c.lb << " feed " << c.feed << " drain " << c.drain);
        const bytes packed = lzss_encode(payload, c.wb, c.lb);
        // The payload is compressible, so every parameter pair must shrink it.
        EXPECT_LT(packed.size(), payload.size());
        const decode_result r = decode(packed, c.wb, c.lb, c.feed, c.drain);
        EXPECT_TRUE(r.output == payload);
        EXPECT_TRUE(r.clean);
    }
}

TEST(LzssDecoder, ResetStartsOver) {
    decoder_ptr d(lzss_decoder_new(16, 8, 4));
    const uint8_t first[] = {0xA0, 0x80, 0x10};
    size_t taken = 0, produced = 0;
    uint8_t out[4];
    lzss_decoder_feed(d.get(), first, sizeof first, &taken);
    // Only 2 of the 6 bytes are drained, leaving a copy pending that the reset must drop.
    lzss_decoder_drain(d.get(), out, 2, &produced);
    lzss_decoder_reset(d.get());
    EXPECT_EQ(lzss_decoder_finish(d.get()), 0);
    // After a reset a back-reference reads zeros again, not the old window.
    const uint8_t ref[] = {0x00, 0x00};
    lzss_decoder_feed(d.get(), ref, sizeof ref, &taken);
    EXPECT_EQ(lzss_decoder_drain(d.get(), out, 4, &produced), 0);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(out[0], 0);
}

// Every cut of a valid stream either decodes to a prefix of the data with a
// clean end, or is reported as truncated; never more or different data.
TEST(LzssDecoder, TruncationIsDetectedOrYieldsPrefix) {
    const bytes payload = sample_payload(3000, 11);
    for (unsigned wb : {8u, 11u}) {
        const bytes packed = lzss_encode(payload, wb, 4);
        size_t detected = 0;
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            const bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            const decode_result r = decode(part, wb, 4, 1000, 4096);
            ASSERT_LE(r.output.size(), payload.size());
            ASSERT_TRUE(std::equal(r.output.begin(), r.output.end(), payload.begin())) << "cut " << cut;
            if (!r.clean)
                ++detected;
        }
        // A cut passes unnoticed only when what is left of the unfinished
        // item looks like padding (fewer than 8 zero bits); the CRC footer
        // catches those. Most cuts must be caught here already.
        EXPECT_GT(detected, packed.size() / 2) << "window bits " << wb;
    }
}

// Arbitrary bytes: the decoder stays inside its buffers, always terminates
// and produces at most what the bit count allows.
TEST(LzssDecoder, ArbitraryInputStaysBounded) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const unsigned wb = 4 + rng() % 12;
        // Window bits 4 to 15 and lookahead bits 3 to wb-1, the range lzss_decoder_new accepts.
        const unsigned lb = 3 + rng() % (wb - 3);
        bytes junk(rng() % 600);
        for (auto& b : junk)
            b = static_cast<uint8_t>(rng());
        const decode_result r = decode(junk, wb, lb, 1 + rng() % 300, 1 + rng() % 5000, 64);
        // Each item is at least 9 bits, so the bit count over 9 already bounds the items; adding
        // the reference-size count and 1 only widens the bound. Each item yields at most 2^lb
        // bytes. For 100 bytes at 8/4 this gives 61+88+1=150 items and 2400 bytes.
        const size_t items = junk.size() * 8 / (1 + wb + lb) + junk.size() * 8 / 9 + 1;
        EXPECT_LE(r.output.size(), items << lb);
    }
}

// ---------------------------------------------------------------------------
// The decoder against a one-bit-at-a-time model of the same state machine.
// The decoder takes whole items in a faster way when it can; after every
// drain each of its fields must still be what the model holds.

uint8_t* model_input(lzss_decoder* d) { return reinterpret_cast<uint8_t*>(d + 1); }
uint8_t* model_window(lzss_decoder* d) { return model_input(d) + d->input_capacity; }

// Takes `count` bits one at a time, or nothing when fewer are held.
bool model_take(lzss_decoder* d, unsigned count, uint32_t* value) {
    unsigned left = 0;
    for (unsigned m = d->bit_mask; m; m >>= 1)
        ++left;
    if (left + 8u * (d->input_length - d->input_pos) < count)
        return false;
    uint32_t acc = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (d->bit_mask == 0) {
            d->bit_byte = model_input(d)[d->input_pos++];
            // Taking the last buffered byte empties the buffer, and both positions return to 0 so
            // the next feed can use all of it.
            if (d->input_pos == d->input_length)
                d->input_pos = d->input_length = 0;
            d->bit_mask = 0x80;
        }
        acc = (acc << 1) | ((d->bit_byte & d->bit_mask) ? 1u : 0u);
        d->bit_mask = static_cast<uint8_t>(d->bit_mask >> 1);
    }
    *value = acc;
    return true;
}

// Advances the state machine one step per loop until a step changes nothing, then returns 1 if out
// is full and 0 otherwise. Fields wider than 8 bits are read as a high part and an 8-bit low part,
// and both distance and count are stored minus one.
int model_drain(lzss_decoder* d, uint8_t* out, size_t capacity, size_t* produced) {
    const unsigned mask = (1u << d->window_bits) - 1u;
    size_t done = 0;
    for (;;) {
        const lzss_state before = d->state;
        uint32_t v = 0;
        switch (d->state) {
        case lzss_state::tag:
            if (model_take(d, 1, &v))
                d->state = v                    ? lzss_state::literal
                           : d->window_bits > 8 ? lzss_state::distance_high
                                                : lzss_state::distance_low;
            // On the one-part path no high bits are read, so copy_distance must be cleared here;
            // the two-part path overwrites it in distance_high.
            if (d->state == lzss_state::distance_low)
                d->copy_distance = 0;
            break;
        case lzss_state::literal:
            // Output room is checked before any bits are taken, so with a full output the literal
            // stays unread.
            if (done < capacity && model_take(d, 8, &v)) {
                // window_pos keeps counting and is masked on each access, so the window wraps
                // every 2^window_bits bytes.
                model_window(d)[d->window_pos++ & mask] = static_cast<uint8_t>(v);
                out[done++] = static_cast<uint8_t>(v);
                d->state = lzss_state::tag;
            }
            break;
        case lzss_state::distance_high:
            if (model_take(d, d->window_bits - 8u, &v)) {
                d->copy_distance = static_cast<uint16_t>(v << 8);
                d->state = lzss_state::distance_low;
            }
            break;
        case lzss_state::distance_low:
            if (model_take(d, std::min(d->window_bits, uint8_t{8}), &v)) {
                d->copy_distance = static_cast<uint16_t>((d->copy_distance | v) + 1);
                // Cleared for the one-part case, where no count_high step sets it.
                d->copy_remaining = 0;
                d->state = d->lookahead_bits > 8 ? lzss_state::count_high : lzss_state::count_low;
            }
            break;
        case lzss_state::count_high:
            if (model_take(d, d->lookahead_bits - 8u, &v)) {
                d->copy_remaining = static_cast<uint16_t>(v << 8);
                d->state = lzss_state::count_low;
            }
            break;
        case lzss_state::count_low:
            if (model_take(d, std::min(d->lookahead_bits, uint8_t{8}), &v)) {
                d->copy_remaining = static_cast<uint16_t>((d->copy_remaining | v) + 1);
                d->state = lzss_state::copy;
            }
            break;
        case lzss_state::copy:
            // Reading at window_pos - distance means a distance below the count re-reads bytes
            // this copy just wrote.
            while (d->copy_remaining && done < capacity) {
                const uint8_t c = model_window(d)[(d->window_pos - d->copy_distance) & mask];
                out[done++] = c;
                model_window(d)[d->window_pos++ & mask] = c;
                --d->copy_remaining;
            }
            if (d->copy_remaining == 0)
                d->state = lzss_state::tag;
            break;
        }
        // A step that made no progress means input or room has run out.
        if (d->state == before) {
            *produced = done;
            return done == capacity ? 1 : 0;
        }
    }
}

// Compares every field the model changes, so any difference between the fast path and the bitwise
// steps shows up.
void expect_same_fields(const lzss_decoder* a, const lzss_decoder* b) {
    EXPECT_EQ(a->input_length, b->input_length);
    EXPECT_EQ(a->input_pos, b->input_pos);
    EXPECT_EQ(a->copy_remaining, b->copy_remaining);
    EXPECT_EQ(a->copy_distance, b->copy_distance);
    EXPECT_EQ(a->window_pos, b->window_pos);
    EXPECT_EQ(a->state, b->state);
    EXPECT_EQ(a->bit_byte, b->bit_byte);
    EXPECT_EQ(a->bit_mask, b->bit_mask);
}

TEST(LzssDecoder, MatchesBitwiseModelAfterEveryDrain) {
    std::mt19937 rng(9);
    const bytes payload = sample_payload(6000, 13);
    for (int round = 0; round < 120; ++round) {
        const unsigned wb = 4 + rng() % 12;
        const unsigned lb = 3 + rng() % (wb - 3);
        // Valid streams and arbitrary bytes (which end in any state).
        bytes input = lzss_encode(payload, wb, lb);
        // Every third round uses random bytes, which can end in any state; the rest use valid
        // streams.
        if (round % 3 == 2) {
            input.resize(1 + rng() % 700);
            for (auto& b : input)
                b = static_cast<uint8_t>(rng());
        }
        // Input buffers of 1 to 300 bytes make items straddle refills.
        const uint16_t input_capacity = static_cast<uint16_t>(1 + rng() % 300);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << wb << "/" << lb << ", input buffer "
                                        << input_capacity);
        decoder_ptr fast(lzss_decoder_new(input_capacity, static_cast<uint8_t>(wb), static_cast<uint8_t>(lb)));
        decoder_ptr model(lzss_decoder_new(input_capacity, static_cast<uint8_t>(wb), static_cast<uint8_t>(lb)));
        ASSERT_TRUE(fast && model);
        bytes out_fast(5000), out_model(5000);
        size_t at = 0;
        for (int step = 0; step < 200000; ++step) {
            // Half the drains get 1 to 8 bytes of room and the rest up to 5000, so the fast path
            // sees both tight and ample output.
            const size_t room = 1 + rng() % (rng() % 2 ? 8 : out_fast.size());
            size_t produced_fast = 0, produced_model = 0;
            const int rc_fast = lzss_decoder_drain(fast.get(), out_fast.data(), room, &produced_fast);
            const int rc_model = model_drain(model.get(), out_model.data(), room, &produced_model);
            ASSERT_EQ(rc_fast, rc_model) << "step " << step;
            ASSERT_EQ(produced_fast, produced_model) << "step " << step;
            ASSERT_TRUE(std::equal(out_fast.begin(), out_fast.begin() + static_cast<std::ptrdiff_t>(produced_fast),
                                   out_model.begin()))
                << "step " << step;
            expect_same_fields(fast.get(), model.get());
            // Stops at the first mismatch, since every later step would differ as well.
            if (HasFailure())
                return;
            if (rc_fast == 1)
                continue;
            if (at == input.size())
                break;
            size_t taken_fast = 0, taken_model = 0;
            const size_t piece = std::min<size_t>(1 + rng() % 400, input.size() - at);
            lzss_decoder_feed(fast.get(), input.data() + at, piece, &taken_fast);
            lzss_decoder_feed(model.get(), input.data() + at, piece, &taken_model);
            // Both decoders were in the same state, so they must accept the same amount of input.
            ASSERT_EQ(taken_fast, taken_model);
            at += taken_fast;
        }
        EXPECT_EQ(lzss_decoder_finish(fast.get()), lzss_decoder_finish(model.get()));
        EXPECT_EQ(lzss_decoder_clean_end(fast.get()), lzss_decoder_clean_end(model.get()));
        // Equal fields say nothing about the window bytes, so those are compared as well.
        EXPECT_EQ(std::memcmp(model_window(fast.get()), model_window(model.get()), size_t{1} << wb), 0);
    }
}

// ---------------------------------------------------------------------------
// Back-references against a plain decoder of an item list: copies that
// overlap their own output (distance below the count), that reach into the
// zero backlog and into the output at once, and that straddle feeds, drains
// and the wrap of the window.

struct item {
    int literal;  // 0..255, or -1 for a back-reference
    unsigned distance;
    unsigned count;
};

item lit(uint8_t byte) { return {byte, 0, 0}; }
// Distance and count as decoded, starting at 1; encode_items stores each minus one.
item ref(unsigned distance, unsigned count) { return {-1, distance, count}; }

// Writes items in the decoder's bit layout. held counts pending bits in acc, and each full byte is
// taken from just above the bits still held.
bytes encode_items(const std::vector<item>& items, unsigned wb, unsigned lb) {
    bytes out;
    uint64_t acc = 0;
    unsigned held = 0;
    auto put = [&](uint32_t value, unsigned count) {
        // value is masked to count bits so a wide field cannot spill into earlier bits.
        acc = (acc << count) | (value & ((1u << count) - 1u));
        held += count;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(acc >> held));
        }
    };
    for (const item& it : items) {
        if (it.literal >= 0) {
            put(1, 1);
            put(static_cast<uint32_t>(it.literal), 8);
        } else {
            put(0, 1);
            put(it.distance - 1, wb);
            put(it.count - 1, lb);
        }
    }
    // Zero bits pad the final byte, as the greedy encoder pads.
    if (held)
        put(0, 8 - held);
    return out;
}

// Plain decoding: the output follows a zero backlog of one window.
bytes decode_items(const std::vector<item>& items, unsigned wb) {
    const size_t backlog = size_t{1} << wb;
    bytes all(backlog, 0);
    for (const item& it : items) {
        if (it.literal >= 0) {
            all.push_back(static_cast<uint8_t>(it.literal));
            continue;
        }
        for (unsigned i = 0; i < it.count; ++i)
            all.push_back(all[all.size() - it.distance]);
    }
    return bytes(all.begin() + static_cast<std::ptrdiff_t>(backlog), all.end());
}

TEST(LzssDecoder, BackReferencesMatchPlainDecoding) {
    std::vector<item> noise_then_copies;
    std::mt19937 rng(21);
    for (int i = 0; i < 300; ++i)
        noise_then_copies.push_back(lit(static_cast<uint8_t>(rng())));
    for (int i = 0; i < 400; ++i)
        noise_then_copies.push_back(i % 5 == 0 ? lit(static_cast<uint8_t>(rng())) : ref(1 + rng() % 16, 1 + rng() % 8));
    const struct {
        const char* name;
        unsigned wb, lb;
        std::vector<item> items;
    } cases[] = {
        {"run of one byte", 8, 5, {lit('a'), ref(1, 32), ref(1, 32), lit('b')}},
        {"pattern shorter than the copy", 8, 5, {lit('x'), lit('y'), lit('z'), ref(3, 29), ref(2, 7), ref(7, 30)}},
        {"backlog only", 6, 4, {ref(64, 16), ref(40, 16), lit(7)}},
        {"backlog then output", 6, 4, {lit(1), lit(2), ref(5, 16), ref(3, 16), ref(64, 16)}},
        {"copies across the window wrap",
         4,
         3,
         {lit(9), lit(8), lit(7), ref(16, 8), ref(3, 8), ref(11, 8), ref(16, 8), ref(1, 8), ref(5, 8), lit(1),
          ref(16, 8)}},
        {"long pattern copy, wide window", 15, 14, {lit('p'), lit('q'), ref(2, 16384), ref(32768, 16384), ref(3, 9)}},
        {"noise then short copies", 11, 4, noise_then_copies},
    };
    for (const auto& c : cases) {
        const bytes input = encode_items(c.items, c.wb, c.lb);
        const bytes expected = decode_items(c.items, c.wb);
        for (const size_t feed : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}}) {
            for (const size_t drain : {size_t{1}, size_t{5}, size_t{13}, size_t{4096}}) {
                SCOPED_TRACE(testing::Message() << c.name << ", feed " << feed << ", drain " << drain);
                // Each case runs under every feed and drain size, with a 1024-byte input buffer.
                const decode_result r = decode(input, c.wb, c.lb, feed, drain, 1024);
                EXPECT_TRUE(r.clean);
                ASSERT_EQ(r.output, expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The decompressing stream

io_stream* memory_with(const bytes& content) {
    io_stream* m = memory_stream_new();
    if (!content.empty()) {
        EXPECT_EQ(io_stream_write(m, content.data(), content.size()), static_cast<int64_t>(content.size()));
    }
    // Rewinds so the next reader starts at offset 0.
    EXPECT_EQ(io_stream_seek(m, 0, 0), 0);
    return m;
}

bytes memory_content(io_stream* m) {
    const int64_t size = io_stream_size(m);
    bytes out(static_cast<size_t>(size));
    io_stream_seek(m, 0, 0);
    if (size > 0) {
        EXPECT_EQ(io_stream_read(m, out.data(), out.size()), size);
    }
    return out;
}

TEST(LzssStream, RejectsBadParameters) {
    io_stream* src = memory_with({});
    // The stream refuses the same parameters as the decoder, and also a null source.
    EXPECT_EQ(lzss_stream_new(src, 16, 4), nullptr);
    EXPECT_EQ(lzss_stream_new(src, 8, 8), nullptr);
    EXPECT_EQ(lzss_stream_new(nullptr, 8, 4), nullptr);
    io_stream_close(src);
}

TEST(LzssStream, EmptySourceAndUnsupportedSlots) {
    io_stream* src = memory_with({});
    io_stream* z = lzss_stream_new(src, 8, 4);
    ASSERT_NE(z, nullptr);
    uint8_t buf[8];
    // An empty source reads as end of data.
    EXPECT_EQ(io_stream_read(z, buf, sizeof buf), 0);
    EXPECT_EQ(io_stream_read(z, buf, 0), 0);
    // The stream only reads: write, tell and seek all return -1.
    EXPECT_EQ(io_stream_write(z, buf, 1), -1);
    EXPECT_EQ(io_stream_tell(z), -1);
    EXPECT_EQ(io_stream_seek(z, 0, 0), -1);
    EXPECT_EQ(io_stream_close(z), 0);
    io_stream_close(src);
}

// The container chain: compressed bytes behind a header, a window over them,
// a CRC stream over the window and the decompressing stream over that.
TEST(LzssStream, LargePayloadThroughContainerChain) {
    const bytes payload = sample_payload(400 * 1024, 3);
    const bytes packed = lzss_encode(payload, 11, 4);
    // Twenty-eight header bytes come before the compressed data.
    bytes file(28, 0xEE);
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), {1, 2, 3, 4});  // stands for a footer

    io_stream* src = memory_with(file);
    // The window covers offsets 28 up to the footer, exactly the packed bytes; the CRC check below
    // confirms nothing more was read.
    io_stream* window = window_stream_new(src, 28, static_cast<int64_t>(file.size() - 4));
    io_stream* crc = crc_stream_new(window);
    io_stream* z = lzss_stream_new(crc, 11, 4);
    ASSERT_TRUE(window && crc && z);
    io_stream* out = memory_stream_new();

    // io_stream_copy returns the number of bytes copied, here the full decompressed size.
    EXPECT_EQ(io_stream_copy(z, out), static_cast<int64_t>(payload.size()));
    EXPECT_TRUE(memory_content(out) == payload);
    // The CRC stream's value is the raw register, the complement of crc32_compute over the same
    // bytes.
    EXPECT_EQ(crc_stream_value(crc), ~crc32_compute(packed.data(), packed.size()));

    // Each wrapper is closed separately, outermost first, before the stream it reads from.
    io_stream_close(z);
    io_stream_close(crc);
    io_stream_close(window);
    io_stream_close(out);
    io_stream_close(src);
}

TEST(LzssStream, SmallReadsMatchPayload) {
    const bytes payload = sample_payload(50000, 9);
    const bytes packed = lzss_encode(payload, 13, 9);
    io_stream* src = memory_with(packed);
    io_stream* z = lzss_stream_new(src, 13, 9);
    ASSERT_NE(z, nullptr);
    bytes got;
    uint8_t buf[777];
    size_t step = 1;
    for (;;) {
        const int64_t n = io_stream_read(z, buf, step);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        got.insert(got.end(), buf, buf + n);
        // Read sizes step through 1 to 777 in jumps of 14, wrapping round.
        step = (step + 13) % sizeof buf + 1;
    }
    EXPECT_TRUE(got == payload);
    io_stream_close(z);
    io_stream_close(src);
}

TEST(LzssStream, TruncatedStreamFailsTheCopy) {
    const bytes payload = sample_payload(30000, 4);
    const bytes packed = lzss_encode(payload, 10, 5);
    struct {
        const char* name;
        bytes input;
    } cases[] = {
        {"cut inside a literal", {0xA0}},
        {"cut in the middle", bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2))},
        {"trailing garbage byte",
         [&] {
             bytes b = packed;
             b.push_back(0xFF);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_stream* src = memory_with(c.input);
        io_stream* z = lzss_stream_new(src, 10, 5);
        io_stream* out = memory_stream_new();
        // A stream that ends unclean makes the whole copy fail rather than return a short count.
        EXPECT_EQ(io_stream_copy(z, out), -1);
        // The bytes delivered before the failure are a prefix of the data,
        // and the failure sticks.
        const bytes got = memory_content(out);
        EXPECT_LE(got.size(), payload.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin()));
        uint8_t b;
        // The failure sticks: later reads also return -1.
        EXPECT_EQ(io_stream_read(z, &b, 1), -1);
        io_stream_close(z);
        io_stream_close(out);
        io_stream_close(src);
    }
}

// A source that fails after delivering some bytes.
struct failing_source {
    // Must stay the first member: failing_read casts the io_stream pointer back to the whole
    // struct.
    io_stream base;
    io_stream* inner;
    // Bytes still allowed through before reads start failing.
    int64_t budget;
};

int64_t failing_read(io_stream* s, void* buffer, uint64_t n) {
    auto* f = reinterpret_cast<failing_source*>(s);
    if (f->budget <= 0)
        return -1;
    // Reads are capped at the remaining budget, so the source fails at exactly that point.
    const int64_t r = io_stream_read(f->inner, buffer, std::min<uint64_t>(n, static_cast<uint64_t>(f->budget)));
    f->budget -= r;
    return r;
}

// Only the read slot is set.
const io_stream_ops failing_ops{failing_read, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(LzssStream, SourceFailureIsReported) {
    const bytes payload = sample_payload(10000, 2);
    const bytes packed = lzss_encode(payload, 8, 4);
    io_stream* inner = memory_with(packed);
    // The source passes 500 bytes of the packed stream, then fails every read.
    failing_source src{{&failing_ops}, inner, 500};
    io_stream* z = lzss_stream_new(&src.base, 8, 4);
    io_stream* out = memory_stream_new();
    // The source's failure comes back from the copy as -1.
    EXPECT_EQ(io_stream_copy(z, out), -1);
    io_stream_close(z);
    io_stream_close(out);
    io_stream_close(inner);
}

}  // namespace

#include "common/generic_file.h"
#include "common/log.h"
#include "common/streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/generic_file_encoder.h"

namespace {

using namespace generic_file_test;

// ---------------------------------------------------------------------------
// Helpers

struct stream_closer {
    void operator()(io_stream* s) const { io_stream_close(s); }
};
using stream_ptr = std::unique_ptr<io_stream, stream_closer>;

stream_ptr memory_with(const bytes& data) {
    stream_ptr s(memory_stream_new());
    if (!data.empty()) {
        EXPECT_EQ(io_stream_write(s.get(), data.data(), data.size()), static_cast<int64_t>(data.size()));
    }
    io_stream_seek(s.get(), 0, 0);
    return s;
}

bytes content_of(io_stream* s) {
    bytes out;
    EXPECT_EQ(io_stream_seek(s, 0, 0), 0);
    uint8_t chunk[1000];
    for (;;) {
        int64_t n = io_stream_read(s, chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// Deterministic payload with repeats, so the compressor has something to do.
bytes sample_payload(size_t size, uint32_t seed = 1) {
    bytes out(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>('A' + (i % 7)) : static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Collects the message texts of log lines while alive.
struct log_capture {
    std::vector<std::string> messages;
    static int64_t collect(log_line* line, void* user) {
        auto* self = static_cast<log_capture*>(user);
        const char* start = line->message ? line->message : line->start;
        self->messages.emplace_back(start, static_cast<size_t>(line->end - start));
        return 0;
    }
    log_capture() {
        log_set_output(log_mask_message, this, collect);
        log_set_level(log_level_info);
    }
    ~log_capture() {
        log_set_output(0xFFFF, nullptr, log_output_stderr);
        log_set_level(log_level_none);
    }
    bool has(const std::string& text) const {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Probes and unwraps one container level the way the driver does.
stream_ptr unwrap(io_stream* source, const std::string& password = "secret") {
    generic_file_header header{};
    if (!generic_file_probe(source, &header))
        return nullptr;
    if (header.content_type == generic_file_compressed)
        return stream_ptr(generic_file_open_compressed(source, &header));
    if (header.content_type == generic_file_encrypted)
        return stream_ptr(generic_file_open_encrypted(source, &header, password.data(), password.size()));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Probe

TEST(GenericFileProbe, RecognisesOnlyACompleteHeaderWithTheMagic) {
    bytes valid = header_bytes(1, 1, 0x22, 1, 0x12345678);
    bytes wrong_magic = valid;
    wrong_magic[0] = 'g';
    struct {
        const char* name;
        bytes data;
        bool expected;
    } cases[] = {
        {"empty", {}, false},
        {"19 bytes", bytes(valid.begin(), valid.end() - 1), false},
        {"wrong magic", wrong_magic, false},
        {"plain MDF", text_bytes("MDF     4.11    corvane."), false},
        {"header only", valid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ptr s = memory_with(c.data);
        generic_file_header header{};
        EXPECT_EQ(generic_file_probe(s.get(), &header), c.expected);
    }
    EXPECT_FALSE(generic_file_probe(nullptr, nullptr));
}

TEST(GenericFileProbe, ReadsTheFieldsAndRewindsFirst) {
    stream_ptr s = memory_with(header_bytes(1, 0, 0x11, 1, 0x0000ABCD));
    io_stream_seek(s.get(), 7, 0);  // the probe starts at 0 wherever the stream stands
    generic_file_header header{};
    ASSERT_TRUE(generic_file_probe(s.get(), &header));
    EXPECT_EQ(header.serial, 0x0000ABCDu);
    EXPECT_EQ(header.flag_a, 1);
    EXPECT_EQ(header.crc_footer, 0);
    EXPECT_EQ(header.content_type, generic_file_encrypted);
    EXPECT_EQ(header.version, 1);
}

// ---------------------------------------------------------------------------
// Compressed containers

TEST(GenericFileCompressed, RoundTripsAcrossParametersWithAndWithoutFooter) {
    struct {
        unsigned window_bits, lookahead_bits;
        size_t size;
    } cases[] = {{4, 3, 700}, {8, 4, 5000}, {10, 6, 9000}, {12, 11, 3000}, {15, 14, 600}};
    for (const auto& c : cases) {
        for (bool footer : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.window_bits << "/" << c.lookahead_bits << " footer " << footer);
            bytes payload = sample_payload(c.size, c.window_bits);
            compressed_options options;
            options.window_bits = c.window_bits;
            options.lookahead_bits = c.lookahead_bits;
            options.footer = footer;
            stream_ptr source = memory_with(make_compressed(payload, options));
            stream_ptr content = unwrap(source.get());
            ASSERT_TRUE(content);
            EXPECT_EQ(content_of(content.get()), payload);
        }
    }
}

TEST(GenericFileCompressed, EmptyPayloadGivesEmptyContent) {
    stream_ptr source = memory_with(make_compressed({}));
    stream_ptr content = unwrap(source.get());
    ASSERT_TRUE(content);
    EXPECT_TRUE(content_of(content.get()).empty());
}

TEST(GenericFileCompressed, RejectsInconsistentHeadersAndParameters) {
    const bytes good = make_compressed(sample_payload(200));
    auto with = [&](size_t offset, std::vector<uint8_t> replacement) {
        bytes b = good;
        for (size_t i = 0; i < replacement.size(); ++i)
            b[offset + i] = replacement[i];
        return b;
    };
    struct {
        const char* name;
        bytes data;
    } cases[] = {
        {"flag_a 0 with footer 1", with(12, {0})},
        {"flag_a 2 and footer 2", with(12, {2, 2})},
        {"version 2", with(15, {2})},
        {"window field 0", with(24, {0, 0, 0, 0})},
        {"window field 65536 (17 bits)", with(24, {0, 1, 0, 0})},
        {"lookahead 2", with(20, {0, 0, 0, 2})},
        {"lookahead equal to window bits", with(20, {0, 0, 0, 8})},
        {"header without the fields", bytes(good.begin(), good.begin() + 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ptr source = memory_with(c.data);
        generic_file_header header{};
        ASSERT_TRUE(generic_file_probe(source.get(), &header));
        EXPECT_EQ(generic_file_open_compressed(source.get(), &header), nullptr);
    }
}

TEST(GenericFileCompressed, WrongContentTypeOrNullArgumentsGiveNull) {
    stream_ptr source = memory_with(make_compressed(sample_payload(50)));
    generic_file_header header{};
    ASSERT_TRUE(generic_file_probe(source.get(), &header));
    EXPECT_EQ(generic_file_open_compressed(nullptr, &header), nullptr);
    EXPECT_EQ(generic_file_open_compressed(source.get(), nullptr), nullptr);
    EXPECT_EQ(generic_file_open_encrypted(source.get(), &header, "pw", 2), nullptr);
    header.content_type = 0x33;
    EXPECT_EQ(generic_file_open_compressed(source.get(), &header), nullptr);
}

TEST(GenericFileCompressed, FooterMismatchIsReportedWithBothValues) {
    bytes payload = sample_payload(300);
    bytes data = make_compressed(payload);
    bytes stream(data.begin() + 28, data.end() - 4);
    uint32_t reg = crc_register(stream);
    // The standard (complemented) CRC-32 is not what the logger stores.
    data.resize(data.size() - 4);
    put_u32_be(&data, ~reg);
    log_capture log;
    stream_ptr source = memory_with(data);
    EXPECT_FALSE(unwrap(source.get()));
    char expected[80];
    std::snprintf(expected, sizeof expected, "Could not validate checksum, expected %08X but found %08X", ~reg, reg);
    EXPECT_TRUE(log.has(expected));
}

TEST(GenericFileCompressed, FooterThatCannotBeThereFails) {
    // The footer flag is set but the file ends right after the fields.
    bytes data = header_bytes(1, 1, 0x22, 1, 1);
    put_u32_be(&data, 4);
    put_u32_be(&data, 256);
    data.push_back(0xA0);
    log_capture log;
    stream_ptr source = memory_with(data);
    EXPECT_FALSE(unwrap(source.get()));
    EXPECT_TRUE(log.has("Expected to read out CRC from footer, but found none"));
}

// A bit stream that ends early must fail the container even when the footer
// was computed over exactly the bytes that are there.
TEST(GenericFileCompressed, TruncatedBitStreamFailsEvenWithMatchingFooter) {
    // Distinct bytes compress to literals only (9 bits each), so a cut at a
    // byte boundary lands inside a literal.
    bytes payload(60);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    const bytes stream = lzss_compress(payload, 8, 4);
    for (size_t cut : {size_t{1}, size_t{30}, size_t{31}, stream.size() - 1}) {
        SCOPED_TRACE(cut);
        bytes bits(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        bytes data = header_bytes(1, 1, 0x22, 1, 7);
        put_u32_be(&data, 4);
        put_u32_be(&data, 256);
        data.insert(data.end(), bits.begin(), bits.end());
        put_u32_be(&data, crc_register(bits));
        stream_ptr source = memory_with(data);
        EXPECT_FALSE(unwrap(source.get()));

        // Without a footer there is no checksum, and still no truncated content.
        bytes no_footer = header_bytes(0, 0, 0x22, 1, 7);
        no_footer.insert(no_footer.end(), data.begin() + 20, data.end() - 4);
        stream_ptr plain = memory_with(no_footer);
        EXPECT_FALSE(unwrap(plain.get()));
    }
}

// A container may unwrap to 1,000 times its size, and always to 64 MiB; one
// byte more fails the unwrap with a line naming the limit.
TEST(GenericFileCompressed, ContentIsBoundedByTheContainerSize) {
    constexpr uint64_t floor = uint64_t{64} << 20;
    // 20,000 references make a container of 75,032 bytes, whose limit of
    // 75,032,000 bytes lies above the floor.
    const size_t large_items = 20000;
    const uint64_t large_limit = 1000 * (32 + large_items * 30 / 8);
    ASSERT_GT(large_limit, floor);
    const struct {
        const char* name;
        size_t items;
        uint64_t content;
        uint64_t limit;
        bool accepted;
    } cases[] = {
        {"small container, 64 MiB", 4096, floor, floor, true},
        {"small container, one byte past 64 MiB", 4097, floor + 1, floor, false},
        {"large container, 1000 times its size", large_items, large_limit, large_limit, true},
        {"large container, one byte more", large_items, large_limit + 1, large_limit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = expanding_container(c.items, c.content);
        ASSERT_EQ(generic_file_content_limit(static_cast<int64_t>(data.size())), static_cast<int64_t>(c.limit));
        log_capture log;
        stream_ptr source = memory_with(data);
        stream_ptr content = unwrap(source.get());
        ASSERT_EQ(static_cast<bool>(content), c.accepted);
        const std::string line = "exceeds its limit of " + std::to_string(c.limit) + " bytes";
        EXPECT_EQ(log.has(line), !c.accepted);
        if (content) {
            EXPECT_EQ(io_stream_seek(content.get(), 0, 2), static_cast<int64_t>(c.content));
        }
    }
    // No size (a stream that cannot tell) still gets the floor; a size whose
    // multiple would overflow is capped.
    EXPECT_EQ(generic_file_content_limit(-1), static_cast<int64_t>(floor));
    EXPECT_EQ(generic_file_content_limit(INT64_MAX / 10), INT64_MAX);
}

TEST(GenericFileCompressed, SourceStaysOpenAndUntouchedAfterUnwrap) {
    bytes data = make_compressed(sample_payload(100));
    stream_ptr source = memory_with(data);
    stream_ptr content = unwrap(source.get());
    ASSERT_TRUE(content);
    EXPECT_EQ(content_of(source.get()), data);
}

// ---------------------------------------------------------------------------
// Encrypted containers

TEST(GenericFileEncrypted, DecryptsToTheExactPayload) {
    for (size_t size : {size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{4097}}) {
        SCOPED_TRACE(size);
        bytes payload = sample_payload(size, static_cast<uint32_t>(size));
        stream_ptr source = memory_with(make_encrypted(payload, "secret"));
        stream_ptr content = unwrap(source.get(), "secret");
        ASSERT_TRUE(content);
        EXPECT_EQ(content_of(content.get()), payload);
    }
}

TEST(GenericFileEncrypted, LargePayloadThroughASmallReadBuffer) {
    // Several hundred kilobytes, not a multiple of the chunk size, read
    // through a buffered stream whose buffer is smaller than a chunk.
    bytes payload = sample_payload(300 * 1024 + 77, 99);
    stream_ptr memory = memory_with(make_encrypted(payload, "long password with spaces"));
    stream_ptr source(buffered_stream_new(memory.release(), true, 200));
    ASSERT_TRUE(source);
    stream_ptr content = unwrap(source.get(), "long password with spaces");
    ASSERT_TRUE(content);
    EXPECT_EQ(content_of(content.get()), payload);
}

TEST(GenericFileEncrypted, EmptyContentOfExactly68Bytes) {
    bytes data = make_encrypted({}, "pw");
    ASSERT_EQ(data.size(), 68u);
    stream_ptr source = memory_with(data);
    stream_ptr content = unwrap(source.get(), "pw");
    ASSERT_TRUE(content);
    EXPECT_TRUE(content_of(content.get()).empty());
}

TEST(GenericFileEncrypted, FailsWithoutAuthenticContent) {
    const bytes payload = sample_payload(1500);
    const bytes good = make_encrypted(payload, "secret");
    auto flipped = [&](size_t offset) {
        bytes b = good;
        b[offset] ^= 0x01;
        return b;
    };
    struct {
        const char* name;
        bytes data;
        std::string password;
    } cases[] = {
        {"wrong password", good, "Secret"},
        {"empty password", good, ""},
        {"altered serial (authenticated data)", flipped(19), "secret"},
        {"altered salt", flipped(40), "secret"},
        {"altered ciphertext", flipped(600), "secret"},
        {"altered tag", flipped(good.size() - 1), "secret"},
        {"truncated by one byte", bytes(good.begin(), good.end() - 1), "secret"},
        {"shorter than 68 bytes", bytes(good.begin(), good.begin() + 67), "secret"},
        {"header only", bytes(good.begin(), good.begin() + 20), "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ptr source = memory_with(c.data);
        EXPECT_FALSE(unwrap(source.get(), c.password));
    }
}

// The iteration count comes from the file. Above the cap the container is
// refused before any key derivation (at 0xFFFFFFFF that would run for more
// than an hour), with a line naming the count.
TEST(GenericFileEncrypted, IterationCountAboveTheCapIsRefusedBeforeDerivation) {
    const bytes good = make_encrypted(text_bytes("content"), "pw");
    for (uint32_t count : {generic_file_max_iterations + 1, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        bytes data = good;
        for (int i = 0; i < 4; ++i)
            data[32 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
        log_capture log;
        stream_ptr source = memory_with(data);
        EXPECT_FALSE(unwrap(source.get(), "pw"));
        // Fatal: without the cap the next count would take over an hour.
        ASSERT_TRUE(log.has("iteration count " + std::to_string(count) + " exceeds the limit of 10000000"));
    }
}

// At the cap itself the container decrypts; one more round is refused. A
// small cap keeps the authentic containers cheap to make.
TEST(GenericFileEncrypted, IterationCapIsInclusive) {
    const bytes payload = text_bytes("content");
    for (uint32_t count : {uint32_t{1}, uint32_t{100}, uint32_t{101}}) {
        SCOPED_TRACE(count);
        encrypted_options options;
        options.iterations = count;
        stream_ptr source = memory_with(make_encrypted(payload, "pw", options));
        generic_file_header header{};
        ASSERT_TRUE(generic_file_probe(source.get(), &header));
        stream_ptr content(generic_file_open_encrypted_capped(source.get(), &header, "pw", 2, 100));
        EXPECT_EQ(static_cast<bool>(content), count <= 100);
        if (content) {
            EXPECT_EQ(content_of(content.get()), payload);
        }
    }
}

TEST(GenericFileEncrypted, HeaderChecksComeBeforeDecryption) {
    const bytes good = make_encrypted(text_bytes("content"), "pw");
    struct {
        const char* name;
        size_t offset;
        uint8_t value;
        bool accepted;
    } cases[] = {
        {"flag_a 1", 12, 1, true},  // flag_a is authenticated, so rebuild below
        {"flag_a 2", 12, 2, false},
        {"crc_footer 1", 13, 1, false},
        {"version 2", 15, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes data = good;
        if (c.accepted) {
            encrypted_options options;
            options.flag_a = c.value;
            data = make_encrypted(text_bytes("content"), "pw", options);
        } else {
            data[c.offset] = c.value;
        }
        stream_ptr source = memory_with(data);
        stream_ptr content = unwrap(source.get(), "pw");
        EXPECT_EQ(static_cast<bool>(content), c.accepted);
    }
}

// Containers fixed byte by byte, written before the reader moved to its
// present cipher library: they pin the key derivation, the additional data
// and the tag so that the reader and the tests' encryptor cannot drift
// together. The first stores an iteration count of 0, which derives the key
// of one round; the second has an empty password and flag_a 1.
TEST(GenericFileEncrypted, FixedContainersDecrypt) {
    const struct {
        const char* name;
        bytes data;
        std::string password;
        std::string content;
    } cases[] = {
        {"iteration count 0",
         {
             0x47, 0x65, 0x6E, 0x65, 0x72, 0x69, 0x63, 0x20, 0x46, 0x69, 0x6C, 0x65, 0x00, 0x00, 0x11, 0x01, 0x00, 0xC0,
             0xFF, 0xEE, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x00, 0x00, 0x00, 0x00,
             0x07, 0x0A, 0x0D, 0x10, 0x13, 0x16, 0x19, 0x1C, 0x1F, 0x22, 0x25, 0x28, 0x2B, 0x2E, 0x31, 0x34, 0x3D, 0xBE,
             0x4E, 0xFF, 0x14, 0x35, 0xED, 0x06, 0xAC, 0x47, 0x22, 0x40, 0x1C, 0x85, 0x60, 0x7E, 0xAC, 0x7F, 0xF1, 0x13,
             0xF8, 0x7B, 0x95, 0x61, 0xBB, 0x75, 0xF3, 0x6D, 0xC4, 0x84, 0xF1, 0xBD, 0x71, 0x43, 0x0C, 0xC0, 0x0A, 0x10,
             0xEC, 0xFC, 0x3F, 0xA9, 0xC5, 0x3C, 0xFC, 0xEE, 0x8B, 0x5B, 0x97, 0xBC, 0xB6, 0xAE, 0x87, 0xBE,
         },
         "pw",
         "Counted once, whatever the count says."},
        {"empty password",
         {
             0x47, 0x65, 0x6E, 0x65, 0x72, 0x69, 0x63, 0x20, 0x46, 0x69, 0x6C, 0x65, 0x01, 0x00, 0x11, 0x01, 0x12, 0x34,
             0x56, 0x78, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0x00, 0x00, 0x00, 0x03,
             0x55, 0x58, 0x5B, 0x5E, 0x61, 0x64, 0x67, 0x6A, 0x6D, 0x70, 0x73, 0x76, 0x79, 0x7C, 0x7F, 0x82, 0x38, 0x63,
             0x5B, 0xB1, 0x1B, 0x6E, 0x1F, 0x4E, 0x26, 0xC1, 0x41, 0x0A, 0x0A, 0x6B, 0x6D, 0x0F, 0x95, 0xD8, 0x35, 0xAC,
             0x25, 0x26, 0x5C, 0x1E, 0xF2, 0x58, 0xA5, 0x4C, 0xB3, 0xAC, 0xD8, 0x96, 0x4C, 0x55, 0xBF, 0xCF, 0x85, 0x18,
             0x1D, 0x70, 0xDF, 0xA3, 0xB6, 0x1F, 0x36, 0xEC, 0x67, 0x03, 0x3F, 0xE2, 0xD6, 0xEC,
         },
         "",
         "An empty password is a password too."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ptr source = memory_with(c.data);
        stream_ptr content = unwrap(source.get(), c.password);
        ASSERT_TRUE(content);
        EXPECT_EQ(content_of(content.get()), text_bytes(c.content));
        // The same bytes with one bit of the tag changed are refused.
        bytes altered = c.data;
        altered.back() ^= 0x80;
        stream_ptr altered_source = memory_with(altered);
        EXPECT_FALSE(unwrap(altered_source.get(), c.password));
    }
}

// A source whose reads in the ciphertext (from byte 52 on) hand out at most
// `piece` bytes and, from position `stop_at` on, answer `stop_result` (0: the
// bytes end early, -1: the read fails). The header fields are read whole, as
// the header reader needs. Seeks and tell go to the memory stream below.
struct trickle_stream {
    io_stream base;
    io_stream* inner;
    uint64_t piece;
    int64_t stop_at;
    int64_t stop_result;
};

int64_t trickle_read(io_stream* s, void* buffer, uint64_t n) {
    auto* t = reinterpret_cast<trickle_stream*>(s);
    const int64_t position = io_stream_tell(t->inner);
    if (position >= t->stop_at)
        return t->stop_result;
    uint64_t wanted = position < 52 || n < t->piece ? n : t->piece;
    if (wanted > static_cast<uint64_t>(t->stop_at - position))
        wanted = static_cast<uint64_t>(t->stop_at - position);
    return io_stream_read(t->inner, buffer, wanted);
}
int64_t trickle_tell(io_stream* s) { return io_stream_tell(reinterpret_cast<trickle_stream*>(s)->inner); }
int64_t trickle_seek(io_stream* s, int64_t offset, int whence) {
    return io_stream_seek(reinterpret_cast<trickle_stream*>(s)->inner, offset, whence);
}
const io_stream_ops trickle_ops{trickle_read, nullptr, trickle_tell, trickle_seek, nullptr, nullptr};

// Every byte a read gives is decrypted, however the source cuts its reads,
// also across the reader's own buffer; a source that ends early or fails
// inside the ciphertext fails the unwrap.
TEST(GenericFileEncrypted, ShortReadsAndFailingSources) {
    const bytes small = sample_payload(3000, 11);
    // More than two of the reader's buffers (1 MiB each), not a multiple of any.
    const bytes large = sample_payload((5u << 19) + 13, 12);
    const bytes small_container = make_encrypted(small, "secret");
    const bytes large_container = make_encrypted(large, "secret");
    constexpr int64_t never = INT64_MAX;
    const struct {
        const char* name;
        const bytes* container;
        const bytes* payload;
        uint64_t piece;
        int64_t stop_at;
        int64_t stop_result;
    } cases[] = {
        {"one byte per read", &small_container, &small, 1, never, 0},
        {"odd pieces over several buffers", &large_container, &large, 4099, never, 0},
        {"whole reads over several buffers", &large_container, &large, UINT64_MAX, never, 0},
        {"ends inside the ciphertext", &large_container, nullptr, 4099, 52 + (1 << 20) + 5, 0},
        {"fails inside the ciphertext", &small_container, nullptr, 100, 52 + 1000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ptr memory = memory_with(*c.container);
        trickle_stream source{{&trickle_ops}, memory.get(), c.piece, c.stop_at, c.stop_result};
        stream_ptr content = unwrap(&source.base);
        ASSERT_EQ(static_cast<bool>(content), c.payload != nullptr);
        if (content) {
            EXPECT_EQ(content_of(content.get()), *c.payload);
        }
    }
}

// ---------------------------------------------------------------------------
// Nesting

TEST(GenericFileNesting, EachLevelProbesAgainUntilThePlainContent) {
    bytes payload = sample_payload(2000, 5);
    bytes inner = make_compressed(payload);
    bytes outer = make_encrypted(inner, "secret");
    stream_ptr level0 = memory_with(outer);
    generic_file_header header{};
    ASSERT_TRUE(generic_file_probe(level0.get(), &header));
    EXPECT_EQ(header.content_type, generic_file_encrypted);
    stream_ptr level1 = unwrap(level0.get(), "secret");
    ASSERT_TRUE(level1);
    level0.reset();  // the caller closes the outer stream and goes on
    ASSERT_TRUE(generic_file_probe(level1.get(), &header));
    EXPECT_EQ(header.content_type, generic_file_compressed);
    stream_ptr level2 = unwrap(level1.get());
    ASSERT_TRUE(level2);
    level1.reset();
    EXPECT_FALSE(generic_file_probe(level2.get(), &header));
    EXPECT_EQ(content_of(level2.get()), payload);
}

// ---------------------------------------------------------------------------
// Running out of memory

}  // namespace

// The allocation-failure switch of this test program (containers_test.cpp
// replaces the allocator when no sanitizer owns it).
namespace fault {
void arm(long allowed);
bool disarm();
}  // namespace fault

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool allocation_faults = false;
#else
constexpr bool allocation_faults = true;
#endif

// Every allocation that fails while a container is unwrapped (the memory
// stream growing, the decoder, the cipher contexts) fails the unwrap: no
// content is ever handed out cut short.
TEST(GenericFileMemory, AnyFailedAllocationFailsTheUnwrap) {
    if (!allocation_faults)
        GTEST_SKIP() << "fault injection needs the plain allocator";
    const bytes payload = sample_payload(64 * 1024, 3);
    compressed_options no_footer;
    no_footer.footer = false;
    const struct {
        const char* name;
        bytes data;
    } cases[] = {
        {"compressed with footer", make_compressed(payload)},
        {"compressed without footer", make_compressed(payload, no_footer)},
        {"encrypted", make_encrypted(payload, "secret")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 200);
            stream_ptr source = memory_with(c.data);
            fault::arm(k);
            stream_ptr content = unwrap(source.get());
            bool injected = fault::disarm();
            if (content) {
                EXPECT_EQ(content_of(content.get()), payload) << "allocation " << k;
            }
            if (!injected) {
                EXPECT_TRUE(content);
                break;
            }
            ++failures;
        }
        EXPECT_GT(failures, 3);
    }
}

// ---------------------------------------------------------------------------
// Binary cursor

TEST(BinaryReader, ReadsFromItsBaseAndKeepsItsPlaceOnFailure) {
    stream_ptr s = memory_with({0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A});
    io_stream_seek(s.get(), 1, 0);
    binary_reader reader;
    ASSERT_TRUE(binary_reader_init(&reader, s.get()));
    EXPECT_EQ(reader.base, 1);
    uint32_t value = 0;
    ASSERT_TRUE(binary_reader_read_u32_be(&reader, &value));
    EXPECT_EQ(value, 0x12345678u);
    io_stream_seek(s.get(), 0, 0);  // every member seeks to base + consumed first
    uint8_t byte = 0;
    ASSERT_TRUE(binary_reader_read_u8(&reader, &byte));
    EXPECT_EQ(byte, 0x9A);
    EXPECT_FALSE(binary_reader_read_u32_be(&reader, &value));
    EXPECT_EQ(reader.consumed, 5);
    EXPECT_FALSE(binary_reader_read_u8(nullptr, &byte));
    EXPECT_FALSE(binary_reader_skip(&reader, INT64_MAX));
}

TEST(BinaryReader, WritesThenReadsBackStringsAndNumbers) {
    stream_ptr s(memory_stream_new());
    binary_reader writer;
    binary_reader_init(&writer, s.get());
    short_string text{};
    short_string_assign_bytes(&text, "container", 9);
    ASSERT_TRUE(binary_reader_write_u16(&writer, 0xBEEF));
    ASSERT_TRUE(binary_reader_write_string_ref(&writer, &text));
    ASSERT_TRUE(binary_reader_write_f64(&writer, 2.5));
    io_stream_seek(s.get(), 0, 0);
    binary_reader reader;
    binary_reader_init(&reader, s.get());
    uint16_t number = 0;
    short_string back{};
    double real = 0;
    ASSERT_TRUE(binary_reader_read_u16(&reader, &number));
    ASSERT_TRUE(binary_reader_read_string(&reader, &back, 9));
    ASSERT_TRUE(binary_reader_read_f64(&reader, &real));
    EXPECT_EQ(number, 0xBEEF);
    EXPECT_STREQ(short_string_data(&back), "container");
    EXPECT_EQ(real, 2.5);
    EXPECT_FALSE(binary_reader_read_string(&reader, &back, 1));
    EXPECT_EQ(short_string_length(&back), 9);
    short_string_drop(&text);
    short_string_drop(&back);
}

// ---------------------------------------------------------------------------
// Seeds for the container fuzz target: small containers of every kind. Set
// CORVANE_WRITE_FUZZ_SEEDS to a folder to write them there.

TEST(GenericFileSeeds, SeedsUnwrapAndAreWrittenOnRequest) {
    compressed_options no_footer;
    no_footer.footer = false;
    compressed_options small_window;
    small_window.window_bits = 4;
    small_window.lookahead_bits = 3;
    encrypted_options other_device;
    other_device.serial = 0x12345678;
    const bytes text = text_bytes("MDF     4.11    seed seed seed seed seed");
    struct {
        const char* name;
        bytes data;
        std::string password;
    } seeds[] = {
        {"compressed_footer", make_compressed(text), ""},
        {"compressed_no_footer", make_compressed(text, no_footer), ""},
        {"compressed_small_window", make_compressed(text, small_window), ""},
        {"encrypted_device", make_encrypted(text, "device-password"), "device-password"},
        {"encrypted_default", make_encrypted(text, "default-password", other_device), "default-password"},
        {"encrypted_empty", make_encrypted({}, "device-password"), "device-password"},
        {"nested", make_encrypted(make_compressed(text), "device-password"), "device-password"},
    };
    const char* folder = std::getenv("CORVANE_WRITE_FUZZ_SEEDS");
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.name);
        stream_ptr source = memory_with(seed.data);
        stream_ptr content = unwrap(source.get(), seed.password);
        ASSERT_TRUE(content);
        if (std::string(seed.name) == "nested") {
            stream_ptr inner = unwrap(content.get());
            ASSERT_TRUE(inner);
            EXPECT_EQ(content_of(inner.get()), text);
        }
        if (folder) {
            std::string path = std::string(folder) + "/" + seed.name;
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(seed.data.data(), 1, seed.data.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace

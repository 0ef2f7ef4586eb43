// Throughput of the three ways an input file reaches the MDF reader: a
// compressed "Generic File" container, an encrypted one, and a plain file
// through the buffered stream. Each input is written to a scratch file below
// /tmp, then opened the way the driver opens it (file stream, buffered stream
// as large as the file, probe, unwrap) and read through in 4 KiB pieces.
//   bench_generic_file [MiB] [window bits] [lookahead bits] [rounds] [payload]
//   (defaults 64, 11, 4, 3, records; the best round is printed). The payload
//   "records" compresses to about half its size; "noise" is random bytes, so
//   the bit stream is almost all literals, as in logger files whose records
//   hold little repetition.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/generic_file.h"
#include "common/streams.h"
#include "tests/support/generic_file_encoder.h"

namespace {

using generic_file_test::bytes;

uint64_t next_random(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
}

// Records like those of a CAN logger's data block: a record id, a growing
// time stamp, a bus identifier from a small set, a length, payload bytes of
// which some count, some stay constant and some are noise, and padding.
bytes make_payload(size_t size) {
    static const uint32_t ids[] = {0x100, 0x101,      0x1A0,      0x200,      0x2F1, 0x310,
                                   0x7DF, 0x18FEF100, 0x18FEF200, 0x0CF00400, 0x123, 0x456};
    bytes out;
    out.reserve(size + 64);
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint64_t time = 1000000;
    uint8_t counters[16] = {};
    while (out.size() < size) {
        const uint64_t r = next_random(&state);
        const size_t which = static_cast<size_t>(r % (sizeof ids / sizeof ids[0]));
        time += 100 + (r >> 8) % 900;
        uint8_t record[32] = {};
        record[0] = 1;
        std::memcpy(record + 1, &time, 8);
        std::memcpy(record + 9, &ids[which], 4);
        record[13] = 1 + (r >> 20) % 3;  // channel
        record[14] = 8;  // length
        record[15] = static_cast<uint8_t>(counters[which]++);
        record[16] = static_cast<uint8_t>(which * 17);
        record[17] = static_cast<uint8_t>(r >> 32);  // noise
        record[18] = static_cast<uint8_t>(r >> 40) & 0x0F;
        record[19] = 0xFF;
        record[20] = static_cast<uint8_t>(r >> 48);  // noise
        record[21] = static_cast<uint8_t>(time >> 10);
        record[22] = 0x00;
        out.insert(out.end(), record, record + sizeof record);
    }
    out.resize(size);
    return out;
}

// Random bytes: the encoder finds almost no match and writes literals.
bytes make_noise(size_t size) {
    bytes out(size);
    uint64_t state = 0x2545F4914F6CDD1Du;
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t r = next_random(&state);
        std::memcpy(out.data() + i, &r, std::min<size_t>(8, size - i));
    }
    return out;
}

// Greedy LZSS with hash chains, emitting the same bit stream as the test
// encoder (which searches every distance and is too slow for this size).
bytes lzss_compress_fast(const bytes& input, unsigned window_bits, unsigned lookahead_bits) {
    const size_t window = size_t{1} << window_bits;
    const size_t max_length = size_t{1} << lookahead_bits;
    const size_t reference_bits = 1 + window_bits + lookahead_bits;
    constexpr unsigned hash_bits = 16;
    constexpr int max_probes = 32;
    std::vector<int64_t> head(size_t{1} << hash_bits, -1);
    std::vector<int64_t> chain(window, -1);
    bytes out;
    out.reserve(input.size() / 2);
    uint64_t accumulator = 0;
    unsigned held = 0;
    auto put = [&](uint32_t value, unsigned count) {
        accumulator = (accumulator << count) | (value & ((1u << count) - 1u));
        held += count;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(accumulator >> held));
        }
    };
    auto hash_at = [&](size_t pos) {
        const uint32_t v = uint32_t{input[pos]} | uint32_t{input[pos + 1]} << 8 | uint32_t{input[pos + 2]} << 16;
        return (v * 2654435761u) >> (32 - hash_bits);
    };
    auto insert = [&](size_t pos) {
        if (pos + 3 > input.size())
            return;
        const uint32_t h = hash_at(pos);
        chain[pos & (window - 1)] = head[h];
        head[h] = static_cast<int64_t>(pos);
    };
    size_t pos = 0;
    while (pos < input.size()) {
        size_t best_length = 0, best_distance = 0;
        if (pos + 3 <= input.size()) {
            int64_t candidate = head[hash_at(pos)];
            for (int probe = 0; probe < max_probes && candidate >= 0; ++probe) {
                const size_t distance = pos - static_cast<size_t>(candidate);
                if (distance > window)
                    break;
                size_t length = 0;
                while (length < max_length && pos + length < input.size() &&
                       input[pos - distance + length] == input[pos + length])
                    ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if (length == max_length)
                        break;
                }
                const int64_t next = chain[static_cast<size_t>(candidate) & (window - 1)];
                if (next >= candidate)
                    break;
                candidate = next;
            }
        }
        if (best_length * 9 > reference_bits) {
            put(0, 1);
            put(static_cast<uint32_t>(best_distance - 1), window_bits);
            put(static_cast<uint32_t>(best_length - 1), lookahead_bits);
            for (size_t i = 0; i < best_length; ++i)
                insert(pos + i);
            pos += best_length;
        } else {
            put(1, 1);
            put(input[pos], 8);
            insert(pos);
            ++pos;
        }
    }
    if (held > 0)
        put(0, 8 - held);
    return out;
}

bytes make_compressed(const bytes& payload, unsigned window_bits, unsigned lookahead_bits) {
    bytes out = generic_file_test::header_bytes(1, 1, 0x22, 1, 0x0000ABCD);
    generic_file_test::put_u32_be(&out, lookahead_bits);
    generic_file_test::put_u32_be(&out, uint32_t{1} << window_bits);
    const bytes stream = lzss_compress_fast(payload, window_bits, lookahead_bits);
    out.insert(out.end(), stream.begin(), stream.end());
    generic_file_test::put_u32_be(&out, generic_file_test::crc_register(stream));
    return out;
}

bool write_file(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

const char password[] = "bench password";

// Opens the file as the driver does, unwraps every container around it and
// reads the content through in 4 KiB pieces. Returns the content size, or -1.
[[gnu::noinline]] int64_t open_and_read(const std::string& path) {
    io_stream* file = file_stream_open(path.c_str(), 0);
    if (!file)
        return -1;
    const int64_t size = io_stream_size(file);
    io_stream* stream = buffered_stream_new(file, true, static_cast<uint64_t>(size));
    if (!stream) {
        io_stream_close(file);
        return -1;
    }
    generic_file_header header{};
    while (generic_file_probe(stream, &header)) {
        io_stream* content = header.content_type == generic_file_compressed
                                 ? generic_file_open_compressed(stream, &header)
                                 : generic_file_open_encrypted(stream, &header, password, sizeof password - 1);
        io_stream_close(stream);
        if (!content)
            return -1;
        stream = content;
    }
    io_stream_seek(stream, 0, 0);
    static uint8_t piece[4096];
    int64_t total = 0;
    for (;;) {
        const int64_t got = io_stream_read(stream, piece, sizeof piece);
        if (got < 0) {
            total = -1;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    io_stream_close(stream);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const unsigned window_bits = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 11;
    const unsigned lookahead_bits = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 4;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::string kind = argc > 5 ? argv[5] : "records";
    if (kind != "records" && kind != "noise") {
        std::fprintf(stderr, "payload must be records or noise\n");
        return 1;
    }
    const size_t size = mib << 20;

    char pattern[] = "/tmp/corvane_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = std::string(pattern) + "/";
    const bytes payload = kind == "noise" ? make_noise(size) : make_payload(size);
    generic_file_test::encrypted_options encryption;
    encryption.iterations = 1000;
    struct input {
        const char* name;
        std::string path;
        size_t file_size;
    } inputs[3] = {{"plain", root + "plain.mf4", 0},
                   {"compressed", root + "compressed.bin", 0},
                   {"encrypted", root + "encrypted.bin", 0}};
    {
        const bytes compressed = make_compressed(payload, window_bits, lookahead_bits);
        const bytes encrypted = generic_file_test::make_encrypted(payload, password, encryption);
        inputs[0].file_size = payload.size();
        inputs[1].file_size = compressed.size();
        inputs[2].file_size = encrypted.size();
        if (!write_file(inputs[0].path, payload) || !write_file(inputs[1].path, compressed) ||
            !write_file(inputs[2].path, encrypted)) {
            std::fprintf(stderr, "could not write the inputs below %s\n", pattern);
            return 1;
        }
    }

    std::printf("payload %zu MiB of %s, window bits %u, lookahead bits %u, PBKDF2 %u iterations\n", mib, kind.c_str(),
                window_bits, lookahead_bits, encryption.iterations);
    int status = 0;
    for (const input& in : inputs) {
        double best = 1e30;
        int64_t got = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            got = open_and_read(in.path);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds < best)
                best = seconds;
        }
        const bool ok = got == static_cast<int64_t>(size);
        if (!ok)
            status = 1;
        std::printf("%-10s file %9.2f MB  %8.3f s  %8.1f MB/s of content%s\n", in.name, in.file_size / 1e6, best,
                    size / 1e6 / best, ok ? "" : "  (FAILED)");
        std::remove(in.path.c_str());
    }
    ::rmdir(pattern);
    return status;
}

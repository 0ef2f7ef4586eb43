#pragma once
// Test-side writer of "Generic File" containers: an LZSS compressor that
// emits the decoder's bit stream, and an AES-256-GCM encryptor with a
// PBKDF2-HMAC-SHA-256 key. Used by the container tests, the driver's
// end-to-end tests and the fuzz seed generator.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace generic_file_test {

using bytes = std::vector<uint8_t>;

inline void put_u32_be(bytes* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

inline bytes header_bytes(uint8_t flag_a, uint8_t crc_footer, uint8_t content_type, uint8_t version, uint32_t serial) {
    bytes out{'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'F', 'i', 'l', 'e'};
    out.push_back(flag_a);
    out.push_back(crc_footer);
    out.push_back(content_type);
    out.push_back(version);
    put_u32_be(&out, serial);
    return out;
}

// Greedy LZSS over the bytes produced so far (no reference before the first
// byte); the last byte is padded with zero bits.
inline bytes lzss_compress(const bytes& input, unsigned window_bits, unsigned lookahead_bits) {
    const size_t window = size_t{1} << window_bits;
    const size_t max_length = size_t{1} << lookahead_bits;
    bytes out;
    uint32_t accumulator = 0;
    unsigned held = 0;
    auto put = [&](uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            accumulator = (accumulator << 1) | ((value >> i) & 1u);
            if (++held == 8) {
                out.push_back(static_cast<uint8_t>(accumulator));
                accumulator = 0;
                held = 0;
            }
        }
    };
    const size_t reference_bits = 1 + window_bits + lookahead_bits;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t best_length = 0, best_distance = 0;
        for (size_t distance = 1; distance <= window && distance <= pos; ++distance) {
            size_t length = 0;
            // The copy may overlap the bytes it produces.
            while (length < max_length && pos + length < input.size() &&
                   input[pos - distance + length] == input[pos + length])
                ++length;
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
            }
        }
        if (best_length * 9 > reference_bits) {
            put(0, 1);
            put(static_cast<uint32_t>(best_distance - 1), window_bits);
            put(static_cast<uint32_t>(best_length - 1), lookahead_bits);
            pos += best_length;
        } else {
            put(1, 1);
            put(input[pos], 8);
            ++pos;
        }
    }
    if (held > 0)
        put(0, 8 - held);
    return out;
}

// CRC-32 register over the bytes, started at 0xFFFFFFFF, not complemented.
inline uint32_t crc_register(const bytes& data) {
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
        reg ^= byte;
        for (int i = 0; i < 8; ++i)
            reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
    }
    return reg;
}

struct compressed_options {
    uint32_t serial = 0x0000ABCD;
    unsigned window_bits = 8;
    unsigned lookahead_bits = 4;
    bool footer = true;
};

inline bytes make_compressed(const bytes& payload, const compressed_options& options = {}) {
    const uint8_t footer = options.footer ? 1 : 0;
    bytes out = header_bytes(footer, footer, 0x22, 1, options.serial);
    put_u32_be(&out, options.lookahead_bits);
    put_u32_be(&out, uint32_t{1} << options.window_bits);
    bytes stream = lzss_compress(payload, options.window_bits, options.lookahead_bits);
    out.insert(out.end(), stream.begin(), stream.end());
    if (options.footer)
        put_u32_be(&out, crc_register(stream));
    return out;
}

// A compressed container whose bit stream is nothing but back-references of
// distance 1 into the zero-filled window: `items` references of 30 bits each
// (window bits 15, lookahead bits 14) that expand to exactly `content` zero
// bytes. That is the highest ratio the format allows, about 4,400 to 1.
inline bytes expanding_container(size_t items, uint64_t content) {
    constexpr unsigned window_bits = 15, lookahead_bits = 14;
    constexpr uint64_t max_length = uint64_t{1} << lookahead_bits;
    bytes stream;
    uint64_t accumulator = 0;
    unsigned held = 0;
    auto put = [&](uint64_t value, unsigned count) {
        accumulator = (accumulator << count) | value;
        held += count;
        while (held >= 8) {
            held -= 8;
            stream.push_back(static_cast<uint8_t>(accumulator >> held));
        }
        accumulator &= (uint64_t{1} << held) - 1;
    };
    uint64_t left = content;
    for (size_t i = 0; i < items; ++i) {
        // Every reference yields at least one byte; the rest of the content
        // goes to the earliest references.
        const uint64_t spare = left - (items - i);
        const uint64_t length = 1 + (spare < max_length - 1 ? spare : max_length - 1);
        put(0, 1);
        put(0, window_bits);  // distance 1
        put(length - 1, lookahead_bits);
        left -= length;
    }
    if (left != 0)
        throw std::logic_error("content does not fit the references");
    if (held > 0)
        put(0, 8 - held);
    bytes out = header_bytes(1, 1, 0x22, 1, 0x0000ABCD);
    put_u32_be(&out, lookahead_bits);
    put_u32_be(&out, uint32_t{1} << window_bits);
    out.insert(out.end(), stream.begin(), stream.end());
    put_u32_be(&out, crc_register(stream));
    return out;
}

struct encrypted_options {
    uint32_t serial = 0x0000ABCD;
    uint32_t iterations = 16;
    uint8_t flag_a = 0;
    uint8_t iv_seed = 0x10;
    uint8_t salt_seed = 0x40;
};

inline bytes make_encrypted(const bytes& payload, const std::string& password, const encrypted_options& options = {}) {
    bytes out = header_bytes(options.flag_a, 0, 0x11, 1, options.serial);
    uint8_t iv[12];
    uint8_t salt[16];
    for (size_t i = 0; i < sizeof iv; ++i)
        iv[i] = static_cast<uint8_t>(options.iv_seed + i);
    for (size_t i = 0; i < sizeof salt; ++i)
        salt[i] = static_cast<uint8_t>(options.salt_seed + 3 * i);
    out.insert(out.end(), iv, iv + sizeof iv);
    put_u32_be(&out, options.iterations);
    out.insert(out.end(), salt, salt + sizeof salt);

    // A count of 0 derives the key of one round, as the reader does.
    if (password.size() > static_cast<size_t>(INT_MAX) || payload.size() > static_cast<size_t>(INT_MAX) ||
        options.iterations > static_cast<uint32_t>(INT_MAX))
        throw std::length_error("container too large for the test encryptor");
    const int rounds = options.iterations == 0 ? 1 : static_cast<int>(options.iterations);
    uint8_t key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, rounds, EVP_sha256(),
                          sizeof key, key) != 1)
        throw std::runtime_error("key derivation failed");

    // Additional data: the 52 bytes written so far.
    bytes cipher_text(payload.size());
    uint8_t tag[16];
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int produced = 0;
    bool ok = cipher && EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_IVLEN, sizeof iv, nullptr) == 1 &&
              EVP_EncryptInit_ex(cipher, nullptr, nullptr, key, iv) == 1 &&
              EVP_EncryptUpdate(cipher, nullptr, &produced, out.data(), static_cast<int>(out.size())) == 1 &&
              EVP_EncryptUpdate(cipher, cipher_text.data(), &produced, payload.data(),
                                static_cast<int>(payload.size())) == 1 &&
              static_cast<size_t>(produced) == payload.size() &&
              EVP_EncryptFinal_ex(cipher, cipher_text.data() + produced, &produced) == 1 && produced == 0 &&
              EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    EVP_CIPHER_CTX_free(cipher);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        throw std::runtime_error("encryption failed");
    out.insert(out.end(), cipher_text.begin(), cipher_text.end());
    out.insert(out.end(), tag, tag + sizeof tag);
    return out;
}

}  // namespace generic_file_test

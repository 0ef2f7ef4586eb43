#include "common/generic_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace {

// ---------------------------------------------------------------------------
// Layout

constexpr int64_t compressed_fields_offset = 20;  // lookahead field, window field
constexpr int64_t compressed_data_offset = 28;  // the LZSS bit stream
constexpr int64_t crc_footer_size = 4;

constexpr int64_t encrypted_fields_offset = 20;  // IV, iteration count, salt
constexpr size_t iv_size = 12;
constexpr size_t salt_size = 16;
constexpr size_t key_size = 32;
constexpr size_t tag_size = 16;
constexpr int64_t aad_size = 52;  // header, IV, iteration count, salt
constexpr int64_t encrypted_overhead = aad_size + static_cast<int64_t>(tag_size);

// The ciphertext is read into one buffer of at most this size and decrypted
// there in place: updates this large let the cipher run at full speed while
// the buffer stays small next to the content.
constexpr size_t cipher_chunk = size_t{1} << 20;
constexpr size_t cipher_block = 16;

// ---------------------------------------------------------------------------
// Container streams: the whole content lives in a memory stream; every
// operation but close is forwarded to it.

struct compressed_container {
    io_stream base;
    generic_file_header header;
    uint32_t lookahead_field;
    uint32_t window_field;
    io_stream* memory;
};

struct encrypted_container {
    io_stream base;
    generic_file_header header;
    io_stream* memory;
};

template <class Container>
io_stream* content_of(io_stream* s) {
    return reinterpret_cast<Container*>(s)->memory;
}

template <class Container>
int64_t container_read(io_stream* s, void* buffer, uint64_t n) {
    return io_stream_read(content_of<Container>(s), buffer, n);
}

template <class Container>
int64_t container_write(io_stream* s, const void* buffer, uint64_t n) {
    return io_stream_write(content_of<Container>(s), buffer, n);
}

template <class Container>
int64_t container_tell(io_stream* s) {
    return io_stream_tell(content_of<Container>(s));
}

template <class Container>
int64_t container_seek(io_stream* s, int64_t offset, int whence) {
    return io_stream_seek(content_of<Container>(s), offset, whence);
}

template <class Container>
int container_close(io_stream* s) {
    auto* container = reinterpret_cast<Container*>(s);
    int result = io_stream_close(container->memory);
    std::free(container);
    return result;
}

template <class Container>
constexpr io_stream_ops container_ops{container_read<Container>, container_write<Container>, container_tell<Container>,
                                      container_seek<Container>, container_close<Container>, nullptr};

// A container object with an empty memory stream; null when memory runs out.
template <class Container>
Container* container_new(const generic_file_header* header) {
    auto* container = static_cast<Container*>(std::calloc(1, sizeof(Container)));
    if (!container)
        return nullptr;
    container->memory = memory_stream_new();
    if (!container->memory) {
        std::free(container);
        return nullptr;
    }
    container->base.ops = &container_ops<Container>;
    container->header = *header;
    return container;
}

// ---------------------------------------------------------------------------
// Binary cursor helpers

bool cursor_seek(binary_reader* reader) {
    int64_t target;
    if (__builtin_add_overflow(reader->base, reader->consumed, &target) || target < 0)
        return false;
    return io_stream_seek(reader->stream, target, io_seek_start) == target;
}

bool cursor_read(binary_reader* reader, void* out, int64_t n) {
    if (!reader || !reader->stream || n < 0 || (!out && n > 0))
        return false;
    if (!cursor_seek(reader))
        return false;
    if (io_stream_read(reader->stream, out, static_cast<uint64_t>(n)) != n)
        return false;
    reader->consumed += n;
    return true;
}

bool cursor_write(binary_reader* reader, const void* data, int64_t n) {
    if (!reader || !reader->stream || n < 0 || (!data && n > 0))
        return false;
    if (!cursor_seek(reader))
        return false;
    if (io_stream_write(reader->stream, data, static_cast<uint64_t>(n)) != n)
        return false;
    reader->consumed += n;
    return true;
}

template <class T>
bool cursor_read_value(binary_reader* reader, T* out) {
    if (!out)
        return false;
    return cursor_read(reader, out, sizeof(T));
}

template <class T>
bool cursor_write_value(binary_reader* reader, T value) {
    return cursor_write(reader, &value, sizeof(T));
}

uint32_t load_u32_be(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads exactly n bytes, looping over short reads; false at the end of the
// stream or on a failure.
bool read_exactly(io_stream* stream, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        int64_t got = io_stream_read(stream, out + done, n - done);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Number of trailing zero bits; 0 for 0.
uint8_t trailing_zero_bits(uint32_t value) { return value == 0 ? 0 : static_cast<uint8_t>(__builtin_ctz(value)); }

// Copies the decoded content into memory, at most `limit` bytes. The limit
// is checked chunk by chunk, before anything past it is stored, so a bit
// stream that expands without end costs no more than the limit. True when
// the source ended cleanly within the limit. Chunks of 64 KiB keep the calls
// through the stream chain few.
bool copy_bounded(io_stream* decoded, io_stream* memory, int64_t limit) {
    uint8_t chunk[size_t{1} << 16];
    int64_t total = 0;
    for (;;) {
        const int64_t got = io_stream_read(decoded, chunk, sizeof chunk);
        if (got == 0)
            return true;
        // A truncated or corrupt bit stream, a failing source and a write
        // the memory stream could not hold must not pass as a complete
        // content.
        if (got < 0)
            return false;
        if (got > limit - total) {
            LOG(log_level_error,
                "Decompressed content exceeds its limit of %lld bytes (%lld times the container's size, "
                "at least %lld bytes)",
                static_cast<long long>(limit), static_cast<long long>(generic_file_max_expansion),
                static_cast<long long>(generic_file_min_content_limit));
            return false;
        }
        if (io_stream_write(memory, chunk, static_cast<uint64_t>(got)) != got)
            return false;
        total += got;
    }
}

// Runs the decompressing chain over the bit stream from offset 28 up to
// `end` (0: to the end of the source) into `memory`, at most `limit` bytes.
// True when the whole bit stream decoded cleanly into memory; *crc gets the
// register over the compressed bytes.
bool decompress_into(io_stream* source, int64_t end, uint8_t window_bits, uint8_t lookahead_bits, int64_t limit,
                     io_stream* memory, uint32_t* crc) {
    io_stream* window = window_stream_new(source, compressed_data_offset, end);
    if (!window)
        return false;
    io_stream* checked = crc_stream_new(window);
    io_stream* decoded = checked ? lzss_stream_new(checked, window_bits, lookahead_bits) : nullptr;
    bool ok = false;
    if (decoded) {
        ok = copy_bounded(decoded, memory, limit);
        *crc = crc_stream_value(checked);
    }
    io_stream_close(decoded);
    io_stream_close(checked);
    io_stream_close(window);
    return ok;
}

// Derives the 32-byte key with PBKDF2-HMAC-SHA-256. The derivation takes
// its lengths and its count as int: a password or a count beyond that range
// fails. A count of 0 gives the key of one round, since the first HMAC of
// every output block is computed whatever the count says.
bool derive_key(const void* password, size_t password_length, const uint8_t* salt, uint32_t iterations, uint8_t* key) {
    if (password_length > static_cast<size_t>(INT_MAX) || iterations > static_cast<uint32_t>(INT_MAX))
        return false;
    const int rounds = iterations == 0 ? 1 : static_cast<int>(iterations);
    return PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), static_cast<int>(password_length), salt,
                             static_cast<int>(salt_size), rounds, EVP_sha256(), static_cast<int>(key_size), key) == 1;
}

// Overwrites the whole content of a memory stream with zeros.
void wipe_memory_stream(io_stream* memory) {
    static const uint8_t zeros[65536] = {};
    int64_t left = io_stream_size(memory);
    if (left <= 0 || io_stream_seek(memory, 0, io_seek_start) != 0)
        return;
    while (left > 0) {
        const uint64_t count = left < static_cast<int64_t>(sizeof zeros) ? static_cast<uint64_t>(left) : sizeof zeros;
        if (io_stream_write(memory, zeros, count) != static_cast<int64_t>(count))
            return;
        left -= static_cast<int64_t>(count);
    }
}

// Derives the key and decrypts the payload of `source` (size bytes) into
// `memory`; true when the tag matches.
bool decrypt_into(io_stream* source, int64_t size, const uint8_t* iv, uint32_t iterations, const uint8_t* salt,
                  const void* password, size_t password_length, io_stream* memory) {
    uint8_t key[key_size];
    EVP_CIPHER_CTX* cipher = nullptr;
    bool ok = derive_key(password, password_length, salt, iterations, key);
    if (ok) {
        cipher = EVP_CIPHER_CTX_new();
        ok = cipher && EVP_DecryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv_size), nullptr) == 1 &&
             EVP_DecryptInit_ex(cipher, nullptr, nullptr, key, iv) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);

    // The tag is the last 16 bytes; the additional data the first 52.
    uint8_t tag[tag_size];
    uint8_t aad[aad_size];
    int produced = 0;
    if (ok)
        ok = io_stream_seek(source, size - static_cast<int64_t>(tag_size), io_seek_start) ==
                 size - static_cast<int64_t>(tag_size) &&
             read_exactly(source, tag, tag_size) &&
             EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) == 1;
    if (ok)
        ok = io_stream_seek(source, 0, io_seek_start) == 0 && read_exactly(source, aad, aad_size) &&
             EVP_DecryptUpdate(cipher, nullptr, &produced, aad, static_cast<int>(aad_size)) == 1;

    // The content is as long as the ciphertext: its room is taken at once
    // (zero bytes, written over below) instead of growing the memory stream
    // step by step, which would copy the content again at every step.
    int64_t remaining = size - encrypted_overhead;
    if (ok && remaining > 0)
        ok = io_stream_seek(memory, remaining, io_seek_end) == remaining &&
             io_stream_seek(memory, 0, io_seek_start) == 0;

    // The ciphertext follows the additional data; each read may give fewer
    // bytes than asked, and every byte it gives is decrypted at once.
    const size_t capacity =
        remaining < static_cast<int64_t>(cipher_chunk) ? static_cast<size_t>(remaining) : cipher_chunk;
    uint8_t* buffer = nullptr;
    if (ok && capacity > 0) {
        buffer = static_cast<uint8_t*>(std::malloc(capacity));
        ok = buffer != nullptr;
    }
    while (ok && remaining > 0) {
        const size_t wanted = remaining < static_cast<int64_t>(capacity) ? static_cast<size_t>(remaining) : capacity;
        const int64_t got = io_stream_read(source, buffer, wanted);
        ok = got > 0 && static_cast<uint64_t>(got) <= wanted &&
             EVP_DecryptUpdate(cipher, buffer, &produced, buffer, static_cast<int>(got)) == 1 &&
             io_stream_write(memory, buffer, static_cast<uint64_t>(produced)) == produced;
        remaining -= got;
    }
    uint8_t rest[cipher_block];
    if (ok)
        ok = EVP_DecryptFinal_ex(cipher, rest, &produced) == 1 &&
             io_stream_write(memory, rest, static_cast<uint64_t>(produced)) == produced;

    EVP_CIPHER_CTX_free(cipher);
    if (buffer) {
        OPENSSL_cleanse(buffer, capacity);
        std::free(buffer);
    }
    OPENSSL_cleanse(rest, sizeof rest);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Probe and unwrap

int64_t generic_file_content_limit(int64_t container_size) {
    int64_t limit;
    if (container_size < 0)
        return generic_file_min_content_limit;
    if (__builtin_mul_overflow(container_size, generic_file_max_expansion, &limit))
        return INT64_MAX;
    return limit > generic_file_min_content_limit ? limit : generic_file_min_content_limit;
}

bool generic_file_probe(io_stream* stream, generic_file_header* header) {
    if (!stream || !header)
        return false;
    io_stream_seek(stream, 0, io_seek_start);
    binary_reader reader;
    binary_reader_init(&reader, stream);
    bool ok = binary_reader_read_bytes(&reader, header->magic, sizeof header->magic) &&
              binary_reader_read_u8(&reader, &header->flag_a) && binary_reader_read_u8(&reader, &header->crc_footer) &&
              binary_reader_read_u8(&reader, &header->content_type) &&
              binary_reader_read_u8(&reader, &header->version) && binary_reader_read_u32_be(&reader, &header->serial);
    return ok && std::memcmp(header->magic, generic_file_magic, sizeof generic_file_magic) == 0;
}

io_stream* generic_file_open_compressed(io_stream* stream, const generic_file_header* header) {
    return generic_file_open_compressed_within(stream, header, generic_file_content_limit(io_stream_size(stream)));
}

io_stream* generic_file_open_compressed_within(io_stream* stream, const generic_file_header* header,
                                               int64_t content_limit) {
    if (!stream || !header || header->content_type != generic_file_compressed || header->version != 1 ||
        header->flag_a != header->crc_footer || header->crc_footer > 1)
        return nullptr;

    uint32_t lookahead_field = 0;
    uint32_t window_field = 0;
    if (io_stream_seek(stream, compressed_fields_offset, io_seek_start) != compressed_fields_offset)
        return nullptr;
    binary_reader reader;
    binary_reader_init(&reader, stream);
    if (!binary_reader_read_u32_be(&reader, &lookahead_field) || !binary_reader_read_u32_be(&reader, &window_field))
        return nullptr;

    // The bit stream ends at the footer; without one it runs to the end.
    int64_t data_end = 0;
    if (header->crc_footer) {
        int64_t size = io_stream_size(stream);
        if (size < compressed_data_offset + crc_footer_size) {
            LOG(log_level_error, "Expected to read out CRC from footer, but found none");
            return nullptr;
        }
        data_end = size - crc_footer_size;
    }

    auto* container = container_new<compressed_container>(header);
    if (!container)
        return nullptr;
    container->lookahead_field = lookahead_field;
    container->window_field = window_field;
    io_stream* result = &container->base;

    uint32_t crc = 0;
    if (!decompress_into(stream, data_end, trailing_zero_bits(window_field),
                         static_cast<uint8_t>(lookahead_field & 0xFF), content_limit, container->memory, &crc)) {
        io_stream_close(result);
        return nullptr;
    }

    if (header->crc_footer) {
        uint8_t footer[crc_footer_size];
        if (io_stream_seek(stream, data_end, io_seek_start) != data_end ||
            !read_exactly(stream, footer, sizeof footer)) {
            LOG(log_level_error, "Expected to read out CRC from footer, but found none");
            io_stream_close(result);
            return nullptr;
        }
        uint32_t expected = load_u32_be(footer);
        if (expected != crc) {
            LOG(log_level_error, "Could not validate checksum, expected %08X but found %08X", expected, crc);
            io_stream_close(result);
            return nullptr;
        }
    }
    return result;
}

io_stream* generic_file_open_encrypted(io_stream* stream, const generic_file_header* header, const void* password,
                                       size_t password_length) {
    return generic_file_open_encrypted_capped(stream, header, password, password_length, generic_file_max_iterations);
}

io_stream* generic_file_open_encrypted_capped(io_stream* stream, const generic_file_header* header,
                                              const void* password, size_t password_length, uint32_t max_iterations) {
    if (!stream || !header || header->content_type != generic_file_encrypted || header->version != 1 ||
        header->flag_a > 1 || header->crc_footer != 0 || (!password && password_length > 0))
        return nullptr;

    int64_t size = io_stream_size(stream);
    if (size < encrypted_overhead)
        return nullptr;

    uint8_t iv[iv_size];
    uint32_t iterations = 0;
    uint8_t salt[salt_size];
    if (io_stream_seek(stream, encrypted_fields_offset, io_seek_start) != encrypted_fields_offset)
        return nullptr;
    binary_reader reader;
    binary_reader_init(&reader, stream);
    if (!binary_reader_read_bytes(&reader, iv, iv_size) || !binary_reader_read_u32_be(&reader, &iterations) ||
        !binary_reader_read_bytes(&reader, salt, salt_size))
        return nullptr;
    // The count comes from the file and the derivation's cost grows with it:
    // refuse an excessive one before spending any of that time.
    if (iterations > max_iterations) {
        LOG(log_level_error, "Key derivation iteration count %u exceeds the limit of %u", iterations, max_iterations);
        return nullptr;
    }

    auto* container = container_new<encrypted_container>(header);
    if (!container)
        return nullptr;
    io_stream* result = &container->base;
    if (!decrypt_into(stream, size, iv, iterations, salt, password, password_length, container->memory)) {
        // Content that failed authentication is never handed out, and what
        // was decrypted of it does not stay behind in freed memory.
        wipe_memory_stream(container->memory);
        io_stream_close(result);
        return nullptr;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Binary cursor

bool binary_reader_init(binary_reader* reader, io_stream* stream) {
    if (!reader)
        return false;
    reader->stream = stream;
    int64_t position = stream ? io_stream_tell(stream) : 0;
    reader->base = position > 0 ? position : 0;
    reader->consumed = 0;
    return true;
}

bool binary_reader_skip(binary_reader* reader, int64_t n) {
    if (!reader)
        return false;
    int64_t consumed;
    if (__builtin_add_overflow(reader->consumed, n, &consumed) || consumed < 0)
        return false;
    reader->consumed = consumed;
    return true;
}

bool binary_reader_read_u8(binary_reader* reader, uint8_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_u16(binary_reader* reader, uint16_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_u32(binary_reader* reader, uint32_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_u64(binary_reader* reader, uint64_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_i8(binary_reader* reader, int8_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_i16(binary_reader* reader, int16_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_i32(binary_reader* reader, int32_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_i64(binary_reader* reader, int64_t* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_f32(binary_reader* reader, float* out) { return cursor_read_value(reader, out); }
bool binary_reader_read_f64(binary_reader* reader, double* out) { return cursor_read_value(reader, out); }

bool binary_reader_read_bool(binary_reader* reader, bool* out) {
    // Read as a byte: not every byte value is a valid bool object.
    uint8_t byte;
    if (!out || !cursor_read(reader, &byte, 1))
        return false;
    *out = byte != 0;
    return true;
}

bool binary_reader_read_u32_be(binary_reader* reader, uint32_t* out) {
    uint8_t bytes[4];
    if (!out || !cursor_read(reader, bytes, sizeof bytes))
        return false;
    *out = load_u32_be(bytes);
    return true;
}

bool binary_reader_read_bytes(binary_reader* reader, void* out, int64_t n) { return cursor_read(reader, out, n); }

bool binary_reader_read_string(binary_reader* reader, short_string* out, int64_t n) {
    if (!reader || !out || n < 0)
        return false;
    int64_t length = short_string_length(out);
    if (n > SHORT_STRING_MAX_CAPACITY - length)
        return false;
    char* data = short_string_resize(out, length + n, '\0');
    if (!data)
        return false;
    if (!cursor_read(reader, data + length, n)) {
        short_string_resize(out, length, '\0');
        return false;
    }
    return true;
}

bool binary_reader_write_u8(binary_reader* reader, uint8_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_u16(binary_reader* reader, uint16_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_u32(binary_reader* reader, uint32_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_u64(binary_reader* reader, uint64_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_i8(binary_reader* reader, int8_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_i16(binary_reader* reader, int16_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_i32(binary_reader* reader, int32_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_i64(binary_reader* reader, int64_t value) { return cursor_write_value(reader, value); }
bool binary_reader_write_f32(binary_reader* reader, float value) { return cursor_write_value(reader, value); }
bool binary_reader_write_f64(binary_reader* reader, double value) { return cursor_write_value(reader, value); }
bool binary_reader_write_bool(binary_reader* reader, bool value) {
    return cursor_write_value(reader, static_cast<uint8_t>(value ? 1 : 0));
}

bool binary_reader_write_bytes(binary_reader* reader, const void* data, int64_t n) {
    return cursor_write(reader, data, n);
}

bool binary_reader_write_string(binary_reader* reader, short_string value) {
    return binary_reader_write_string_ref(reader, &value);
}

bool binary_reader_write_string_ref(binary_reader* reader, const short_string* value) {
    if (!value)
        return false;
    return cursor_write(reader, short_string_data(value), short_string_length(value));
}

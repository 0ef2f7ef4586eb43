#pragma once
// "Generic File" containers of the data logger: a 20-byte header followed by
// an LZSS-compressed payload (optionally with a CRC-32 footer) or by an
// AES-256-GCM-encrypted payload keyed by a per-device password. The probe
// recognises the header; each unwrap reads the whole payload, checks it and
// returns a stream over the plain content held in memory. Containers may
// nest: the content of one may itself be a container.
//
// Header on disk (big-endian numbers):
//   0  12  "Generic File"
//  12   1  flag_a       compressed: equals crc_footer; encrypted: 0 or 1
//  13   1  crc_footer   compressed: 1 = 4-byte CRC-32 footer; encrypted: 0
//  14   1  content_type 0x22 compressed, 0x11 encrypted
//  15   1  version      1
//  16   4  serial       device serial number
//
// Compressed payload: lookahead field (u32, low byte = lookahead bits),
// window field (u32, window bits = its trailing zero bits), the LZSS bit
// stream from offset 28, and with crc_footer = 1 the CRC-32 register over
// the bit stream (started at 0xFFFFFFFF, not complemented) as the last four
// bytes.
//
// Encrypted payload: IV (12 bytes), PBKDF2 iteration count (u32), salt (16
// bytes), ciphertext, GCM tag (last 16 bytes). The first 52 bytes are the
// additional authenticated data; the key is PBKDF2-HMAC-SHA-256 (32 bytes)
// of the password bytes.
//
// Every size is checked against the real size of the source; a truncated or
// corrupt payload, a checksum or tag mismatch, or a failure to hold the
// content fails the unwrap: no partial content is ever handed out.
//
// Both unwraps bound what a hostile file can cost: a compressed container
// may expand only so far (checked while decoding), and an encrypted one may
// ask for only so many key-derivation rounds (checked before deriving).

#include <cstddef>
#include <cstdint>

#include "common/streams.h"
#include "common/strings.h"

enum generic_file_type : uint8_t {
    generic_file_encrypted = 0x11,
    generic_file_compressed = 0x22,
};

constexpr int64_t generic_file_header_size = 20;
constexpr char generic_file_magic[12] = {'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'F', 'i', 'l', 'e'};

// The decompressed content of one compressed container may be at most this
// many times the container's size; content up to the floor below is always
// allowed. The logger's LZSS parameters stay far below this ratio, so only a
// crafted bit stream (long back-references to itself) reaches it.
constexpr int64_t generic_file_max_expansion = 1000;
constexpr int64_t generic_file_min_content_limit = int64_t{64} << 20;  // 64 MiB

// The highest PBKDF2 iteration count an encrypted container may ask for. The
// count comes from the file and key derivation takes time in proportion to
// it (close to a second per million rounds on a current x86-64 core).
constexpr uint32_t generic_file_max_iterations = 10000000;

// Containers nested deeper than this are refused by the callers that unwrap
// level after level: a hostile compressed payload can reproduce itself.
constexpr int generic_file_max_nesting = 16;

// The header in memory.
struct generic_file_header {
    char magic[12];
    uint32_t serial;  // host order
    uint8_t flag_a;
    uint8_t crc_footer;
    uint8_t version;
    uint8_t content_type;
};

// True when the stream starts with a complete header whose magic is
// "Generic File"; `header` then holds it (on false it holds whatever could
// be read). Seeks the stream to 0 first. False for a null stream or header.
bool generic_file_probe(io_stream* stream, generic_file_header* header);

// The most content a compressed container of `container_size` bytes may
// unwrap to: generic_file_max_expansion times its size, at least
// generic_file_min_content_limit (also for an unknown, negative size).
int64_t generic_file_content_limit(int64_t container_size);

// Decompresses a compressed container into memory and returns a stream over
// the content (positioned at its end; seek before reading). Null when the
// header does not describe a compressed container, the parameters are
// rejected, the bit stream is truncated or corrupt, the content would exceed
// generic_file_content_limit of the source's size (error line naming the
// limit; decoding stops there), the CRC footer is missing or differs, or
// memory runs out. The source stays the caller's.
io_stream* generic_file_open_compressed(io_stream* stream, const generic_file_header* header);
// The same with the caller's limit on the content instead of the one taken
// from the source's size: containers nested in a container share the budget
// of the file they came in.
io_stream* generic_file_open_compressed_within(io_stream* stream, const generic_file_header* header,
                                               int64_t content_limit);

// Decrypts an encrypted container with the password bytes and returns a
// stream over the authenticated content (positioned at its end). Null when
// the header does not describe an encrypted container, the container is too
// short, a read fails, the iteration count is above
// generic_file_max_iterations (error line naming the count; no key is
// derived), the key cannot be derived, or the tag does not match (wrong
// password, damaged or altered file). The source stays the caller's. The
// password and key never leave this function and are never logged.
io_stream* generic_file_open_encrypted(io_stream* stream, const generic_file_header* header, const void* password,
                                       size_t password_length);
// The same with the caller's iteration cap instead of
// generic_file_max_iterations (a harness that must stay fast uses a lower one).
io_stream* generic_file_open_encrypted_capped(io_stream* stream, const generic_file_header* header,
                                              const void* password, size_t password_length, uint32_t max_iterations);

// ---------------------------------------------------------------------------
// Binary cursor over a stream. Every member seeks the stream to base +
// consumed, then moves exactly its bytes with one read or write; on success
// it adds them to `consumed` and returns true, else leaves `consumed` and
// returns false. A null cursor gives false.

struct binary_reader {
    io_stream* stream;
    int64_t base;  // the stream's position when the cursor was set up
    int64_t consumed;  // bytes moved so far
};

// base = the stream's position (0 when it cannot tell), consumed = 0.
// False for a null cursor.
bool binary_reader_init(binary_reader* reader, io_stream* stream);
// consumed + n without touching the stream.
bool binary_reader_skip(binary_reader* reader, int64_t n);

// Fixed-size reads: the bytes as they are, host order.
bool binary_reader_read_u8(binary_reader* reader, uint8_t* out);
bool binary_reader_read_u16(binary_reader* reader, uint16_t* out);
bool binary_reader_read_u32(binary_reader* reader, uint32_t* out);
bool binary_reader_read_u64(binary_reader* reader, uint64_t* out);
bool binary_reader_read_i8(binary_reader* reader, int8_t* out);
bool binary_reader_read_i16(binary_reader* reader, int16_t* out);
bool binary_reader_read_i32(binary_reader* reader, int32_t* out);
bool binary_reader_read_i64(binary_reader* reader, int64_t* out);
bool binary_reader_read_f32(binary_reader* reader, float* out);
bool binary_reader_read_f64(binary_reader* reader, double* out);
bool binary_reader_read_bool(binary_reader* reader, bool* out);
// Four bytes as a big-endian unsigned 32-bit number, stored in host order.
bool binary_reader_read_u32_be(binary_reader* reader, uint32_t* out);
bool binary_reader_read_bytes(binary_reader* reader, void* out, int64_t n);
// Grows the string by n bytes and reads into the new room; on failure the
// string keeps its previous length.
bool binary_reader_read_string(binary_reader* reader, short_string* out, int64_t n);

// Fixed-size writes: the bytes as they are, host order.
bool binary_reader_write_u8(binary_reader* reader, uint8_t value);
bool binary_reader_write_u16(binary_reader* reader, uint16_t value);
bool binary_reader_write_u32(binary_reader* reader, uint32_t value);
bool binary_reader_write_u64(binary_reader* reader, uint64_t value);
bool binary_reader_write_i8(binary_reader* reader, int8_t value);
bool binary_reader_write_i16(binary_reader* reader, int16_t value);
bool binary_reader_write_i32(binary_reader* reader, int32_t value);
bool binary_reader_write_i64(binary_reader* reader, int64_t value);
bool binary_reader_write_f32(binary_reader* reader, float value);
bool binary_reader_write_f64(binary_reader* reader, double value);
bool binary_reader_write_bool(binary_reader* reader, bool value);
bool binary_reader_write_bytes(binary_reader* reader, const void* data, int64_t n);
// The string's bytes (no terminator).
bool binary_reader_write_string(binary_reader* reader, short_string value);
bool binary_reader_write_string_ref(binary_reader* reader, const short_string* value);

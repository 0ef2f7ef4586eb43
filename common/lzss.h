#pragma once
// Incremental LZSS decoder for the logger's compressed containers, and the
// reflected CRC-32 (IEEE 802.3) that checks their compressed bytes.
//
// Bit stream, most significant bit first, a sequence of items:
//   1, 8 bits                          one literal byte
//   0, window_bits bits (distance - 1),
//      lookahead_bits bits (length - 1)  copy `length` bytes from `distance`
//                                        bytes back; the copy may overlap the
//                                        bytes it produces
// The last byte is padded with fewer than 8 zero bits. The window starts
// zero-filled: the encoder searches a zero backlog of one window in front of
// the data, so a distance reaching before the first output byte is part of the
// format and yields zero bytes. No distance can reach outside the window.
//
// Failure reporting: `lzss_decoder_drain` never fails on content, it only
// stops for lack of input or output room. Whether the input ended where an
// encoder could have ended it is answered by `lzss_decoder_clean_end`; a bit
// stream that stops inside a literal, or whose unfinished item spans more
// than its last byte or holds set bits, is truncated or corrupt.

#include <cstddef>
#include <cstdint>

enum class lzss_state : uint8_t {
    tag = 0,
    literal = 1,
    distance_high = 2,
    distance_low = 3,
    count_high = 4,
    count_low = 5,
    copy = 6,
};

// One allocation: these fields, then the input buffer (`input_capacity`
// bytes), then the window (2^`window_bits` bytes).
struct lzss_decoder {
    uint16_t input_length;  // bytes held in the input buffer
    uint16_t input_pos;  // next unread byte of the input buffer
    uint16_t copy_remaining;  // bytes of the current back-reference still to copy
    uint16_t copy_distance;  // distance of the current back-reference (1 = last byte)
    uint16_t window_pos;  // next write position, taken modulo the window size
    lzss_state state;
    uint8_t bit_byte;  // input byte whose bits are being taken
    uint8_t bit_mask;  // next bit of bit_byte (0x80..0x01; 0 = take a new byte)
    uint8_t window_bits;  // 4 to 15
    uint8_t lookahead_bits;  // 3 to window_bits - 1
    uint16_t input_capacity;  // at least 1
};

// Null when window_bits lies outside 4..15, input_capacity is 0,
// lookahead_bits is below 3 or not below window_bits, or memory runs out.
lzss_decoder* lzss_decoder_new(uint16_t input_capacity, uint8_t window_bits, uint8_t lookahead_bits);
// Zeroes the input buffer and the window and returns to state `tag`.
void lzss_decoder_reset(lzss_decoder* decoder);
void lzss_decoder_free(lzss_decoder* decoder);

// Copies as much of the input as fits after the held input. -1 for a null
// pointer; 1 with *taken = 0 when the input buffer is full; else 0.
int lzss_decoder_feed(lzss_decoder* decoder, const void* input, size_t n, size_t* taken);
// Decodes into output until it is full (1) or more input is needed (0);
// *produced gets the bytes written. -1 for a null pointer, -2 for a
// corrupted decoder state.
int lzss_decoder_drain(lzss_decoder* decoder, void* output, size_t capacity, size_t* produced);
// -1 for null; 1 while a copy is pending or input is held; else 0.
int lzss_decoder_finish(const lzss_decoder* decoder);
// True when, with no further input, the stream ended as an encoder ends it:
// no input held, no copy pending, and the unfinished item (if any) together
// with the rest of the current byte is fewer than 8 zero bits. False for a
// null decoder and for a truncated or corrupt bit stream.
bool lzss_decoder_clean_end(const lzss_decoder* decoder);

// One CRC-32 step: (reg >> 8) ^ table[(reg ^ byte) & 0xFF]. No initial value
// and no final complement: the caller owns the register.
uint32_t crc32_step(uint32_t reg, uint8_t byte);
// Standard CRC-32 of a buffer (register 0xFFFFFFFF, complemented at the end);
// 0 for a null buffer or length 0.
uint32_t crc32_compute(const void* buffer, size_t length);
// Runs crc32_step over a buffer, starting from reg; the register is returned
// as it is (not complemented).
uint32_t crc32_update(uint32_t reg, const void* buffer, size_t length);

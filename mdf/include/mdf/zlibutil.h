#pragma once
// zlib helpers for zipped data blocks and embedded attachments.
//
// Every compressed stream is in the zlib format (RFC 1950) at zlib's default
// level. The stream helpers work in fixed 16 KiB windows; the buffer helpers
// hand zlib a whole buffer at once and therefore refuse buffers of 4 GiB or
// more (zlib counts are 32-bit). Each helper answers false on failure; on
// failure the output may hold partial data.

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

using ByteArray = std::vector<std::uint8_t>;

/// Deflates everything that can be read from the input into the output.
bool DeflateStream(std::streambuf& in, std::streambuf& out);
/// Inflates from the input until the compressed stream ends.
bool InflateStream(std::streambuf& in, std::streambuf& out);
/// As InflateStream, reading at most nbytes from the input.
bool InflateStreamBytes(std::streambuf& in, std::streambuf& out,
                        std::uint64_t nbytes);
/// Inflates a whole vector into the output stream.
bool InflateBufferToStream(const ByteArray& in, std::streambuf& out);
/// Inflates a whole vector into the space the caller provides (`out` sized
/// to the expected length, the most the stream may yield); `out` is cut to
/// the bytes produced. As InflateBufferUpTo with `out`'s size as the limit.
bool InflateBuffer(const ByteArray& in, ByteArray& out);
/// Inflates a whole vector into `out`, which grows with the bytes produced
/// (never ahead of them by more than they are) and never beyond `limit`
/// bytes: a length a file states is not allocated before the data prove it.
/// True when the stream ends within the limit with all input used.
bool InflateBufferUpTo(const ByteArray& in, ByteArray& out,
                       std::uint64_t limit);
/// Deflates a whole vector in one step; `out` is grown to the worst-case
/// compressed size when needed and cut to the bytes produced.
bool DeflateBuffer(const ByteArray& in, ByteArray& out);
/// Reads a whole file and deflates it with DeflateBuffer.
bool DeflateFile(const std::string& filename, ByteArray& out);

/// Rearranges rows of `columns` bytes column by column (byte k of record i
/// moves to k * rows + i); a tail shorter than a row stays at the end.
void Transpose(ByteArray& data, std::size_t columns);
/// Restores the order that Transpose changed.
void InverseTranspose(ByteArray& data, std::size_t columns);

}  // namespace mdf

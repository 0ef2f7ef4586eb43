// Feeds arbitrary bit streams through the decompressing stream: the first
// byte chooses the window and lookahead bits and the read size, the rest is
// the compressed data. Every read must end, stay inside its buffers and
// never produce more than the bit stream can encode.
#include "common/lzss.h"
#include "common/streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t window_bits = static_cast<uint8_t>(4 + (data[0] & 0x0F) % 12);
  const uint8_t lookahead_bits =
      static_cast<uint8_t>(3 + (data[0] >> 4) % (window_bits - 3));
  const size_t read_size = 1 + ((data[0] * 37u) % 5000);
  ++data;
  --size;

  io_stream* src = memory_stream_new();
  if (size && io_stream_write(src, data, size) != static_cast<int64_t>(size))
    std::abort();
  io_stream_seek(src, 0, 0);
  io_stream* z = lzss_stream_new(src, window_bits, lookahead_bits);
  if (!z) std::abort();

  // Every item takes at least 8 bits and yields at most 2^lookahead bytes.
  const uint64_t limit = (uint64_t{size} + 1) << lookahead_bits;
  std::vector<uint8_t> buf(read_size);
  uint64_t total = 0;
  for (;;) {
    const int64_t n = io_stream_read(z, buf.data(), buf.size());
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) std::abort();
  }
  io_stream_close(z);
  io_stream_close(src);
  return 0;
}

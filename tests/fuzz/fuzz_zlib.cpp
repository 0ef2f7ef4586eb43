// Feeds arbitrary bytes through the inflate helpers and the DZ transposition,
// as a zipped data block or an embedded attachment hands them file bytes.
// The first four bytes choose the output size of the one-step inflate, the
// byte limit of the bounded stream inflate and the column count; the rest is
// the compressed data. The helpers must agree with each other, never write
// more than the sink accepts, and the transposition must be undone exactly.
#include "mdf/zlibutil.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Output sink that keeps at most a fixed number of bytes and then refuses
// further writes, so that a compression bomb ends in a short write.
class CappedSink : public std::streambuf {
 public:
  static constexpr std::size_t kCap = 1 << 22;
  std::string data;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::size_t room = kCap - data.size();
    const std::size_t take =
        static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    data.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof()) ||
        data.size() >= kCap) {
      return traits_type::eof();
    }
    data.push_back(traits_type::to_char_type(ch));
    return ch;
  }
};

// Input that serves a fixed byte range and counts what was taken from it.
class CountingSource : public std::streambuf {
 public:
  CountingSource(const std::uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
  std::size_t Taken() const {
    return static_cast<std::size_t>(gptr() - eback());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::size_t out_size =
      (static_cast<std::size_t>(data[0]) << 8 | data[1]) * 16;
  const std::size_t limit = static_cast<std::size_t>(data[2]) * 64;
  const std::size_t columns = data[3];
  data += 4;
  size -= 4;
  const mdf::ByteArray input(data, data + size);

  // Inflate into caller-sized space.
  mdf::ByteArray out(out_size);
  const bool buffer_ok = mdf::InflateBuffer(input, out);
  if (out.size() > out_size) {
    std::abort();
  }

  // Whole stream inflate; trailing bytes after the compressed stream are
  // allowed here, so it succeeds whenever the caller-sized inflate did.
  CountingSource source(data, size);
  CappedSink sink;
  const bool stream_ok = mdf::InflateStream(source, sink);
  // The sink holds chars: its bytes are compared as the unsigned bytes the
  // inflate wrote, so bytes of 0x80 and above compare equal too.
  const auto same_bytes = [](const mdf::ByteArray& bytes,
                             const std::string& text) {
    return bytes.size() == text.size() &&
           std::equal(bytes.begin(), bytes.end(), text.begin(),
                      [](std::uint8_t byte, char c) {
                        return byte == static_cast<unsigned char>(c);
                      });
  };
  if (buffer_ok && (!stream_ok || !same_bytes(out, sink.data))) {
    std::abort();
  }

  // The growing inflate never holds more than its limit, succeeds wherever
  // the inflate into that much caller-sized space did and agrees with the
  // stream inflate.
  mdf::ByteArray grown;
  const bool grown_ok = mdf::InflateBufferUpTo(input, grown, out_size);
  if (grown.size() > out_size) {
    std::abort();
  }
  if (buffer_ok && (!grown_ok || grown != out)) {
    std::abort();
  }
  if (grown_ok && (!stream_ok || !same_bytes(grown, sink.data))) {
    std::abort();
  }

  // The vector-to-stream inflate reads the same input.
  CappedSink vector_sink;
  const bool vector_ok = mdf::InflateBufferToStream(input, vector_sink);
  if (vector_ok != stream_ok || vector_sink.data != sink.data) {
    std::abort();
  }

  // Bounded stream inflate never reads beyond its limit, and with the whole
  // input allowed answers as the unbounded one.
  CountingSource bounded(data, size);
  CappedSink bounded_sink;
  const bool bounded_ok = mdf::InflateStreamBytes(bounded, bounded_sink, limit);
  if (bounded.Taken() > limit) {
    std::abort();
  }
  if (bounded_ok && (!stream_ok || bounded_sink.data != sink.data)) {
    std::abort();
  }
  CountingSource all(data, size);
  CappedSink all_sink;
  if (mdf::InflateStreamBytes(all, all_sink, size) != stream_ok ||
      all_sink.data != sink.data) {
    std::abort();
  }

  // The transposition of a DZ block and its inverse restore the bytes.
  mdf::ByteArray shuffled = input;
  mdf::Transpose(shuffled, columns);
  if (shuffled.size() != input.size()) {
    std::abort();
  }
  mdf::InverseTranspose(shuffled, columns);
  if (shuffled != input) {
    std::abort();
  }
  return 0;
}

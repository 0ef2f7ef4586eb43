#include "mdf/zlibutil.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

namespace mdf {
namespace {

constexpr std::size_t kChunk = 16384;
// zlib's avail_in/avail_out are 32-bit: a buffer must stay below 4 GiB.
constexpr std::uint64_t kMaxZlibBuffer = 0xFFFFFFFFULL;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool FitsZlib(std::size_t size) {
  return static_cast<std::uint64_t>(size) < kMaxZlibBuffer;
}

bool WriteAll(std::streambuf& out, const unsigned char* data,
              std::size_t size) {
  if (size == 0) {
    return true;
  }
  const auto written = out.sputn(reinterpret_cast<const char*>(data),
                                 static_cast<std::streamsize>(size));
  return written == static_cast<std::streamsize>(size);
}

// Result of one inflate call as the helpers see it.
enum class Step { kProgress, kEnd, kFail };

Step Classify(int result) {
  switch (result) {
    case Z_STREAM_END:
      return Step::kEnd;
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
    case Z_STREAM_ERROR:
      return Step::kFail;
    default:
      return Step::kProgress;  // Z_OK, Z_BUF_ERROR
  }
}

// Inflates what is in strm.next_in window by window into out; stops when a
// window is not completely full or the stream ended. Returns kFail, kEnd or
// kProgress.
Step InflateAvailable(z_stream& strm, std::streambuf& out,
                      unsigned char* window) {
  do {
    strm.avail_out = kChunk;
    strm.next_out = window;
    const Step step = Classify(inflate(&strm, Z_NO_FLUSH));
    if (step == Step::kFail) {
      return step;
    }
    const std::size_t produced = kChunk - strm.avail_out;
    if (!WriteAll(out, window, produced)) {
      return Step::kFail;
    }
    if (step == Step::kEnd) {
      return step;
    }
  } while (strm.avail_out == 0);
  return Step::kProgress;
}

bool InflateFromStream(std::streambuf& in, std::streambuf& out, bool limited,
                       std::uint64_t allowance) {
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) {
    return false;
  }
  auto in_buf = std::make_unique<unsigned char[]>(kChunk);
  auto out_buf = std::make_unique<unsigned char[]>(kChunk);
  Step step = Step::kProgress;
  while (step == Step::kProgress) {
    std::size_t request = kChunk;
    if (limited) {
      if (allowance == 0) {
        break;
      }
      if (allowance < request) {
        request = static_cast<std::size_t>(allowance);
      }
      allowance -= request;
    }
    const auto got = in.sgetn(reinterpret_cast<char*>(in_buf.get()),
                              static_cast<std::streamsize>(request));
    if (got <= 0) {
      break;
    }
    strm.avail_in = static_cast<uInt>(got);
    strm.next_in = in_buf.get();
    step = InflateAvailable(strm, out, out_buf.get());
  }
  inflateEnd(&strm);
  return step == Step::kEnd;
}

// Inflates the whole of `in` into `out`, which is first given `room`
// bytes (at most `limit`) and doubles, up to `limit`, whenever the stream
// fills it; `out` is cut to the bytes produced. True when the stream ends
// within the limit with all input used.
bool InflateWithLimit(const ByteArray& in, ByteArray& out, std::uint64_t limit,
                      std::uint64_t room) {
  out.clear();
  if (in.empty() || !FitsZlib(in.size())) {
    return false;
  }
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) {
    return false;
  }
  strm.avail_in = static_cast<uInt>(in.size());
  strm.next_in = const_cast<Bytef*>(in.data());
  std::size_t produced = 0;
  Step step = Step::kProgress;
  while (true) {
    if (out.size() < room) {
      out.resize(static_cast<std::size_t>(room));
    }
    const auto give = static_cast<uInt>(
        std::min<std::uint64_t>(out.size() - produced, kMaxZlibBuffer - 1));
    strm.next_out = out.data() + produced;
    strm.avail_out = give;
    step = Classify(inflate(&strm, Z_NO_FLUSH));
    produced += give - strm.avail_out;
    if (step != Step::kProgress) {
      break;
    }
    if (strm.avail_out != 0) {
      break;  // no progress with room left: the input is used up
    }
    if (produced < out.size()) {
      continue;  // zlib took less than the room in one call
    }
    if (room >= limit) {
      // The limit is reached: the stream must end here, without a byte more.
      unsigned char extra = 0;
      strm.next_out = &extra;
      strm.avail_out = 1;
      step = Classify(inflate(&strm, Z_NO_FLUSH));
      if (strm.avail_out == 0) {
        step = Step::kFail;
      }
      break;
    }
    room = std::min<std::uint64_t>(limit, room * 2);
  }
  const bool input_left = strm.avail_in != 0;
  inflateEnd(&strm);
  out.resize(produced);
  return step == Step::kEnd && !input_left;
}

}  // namespace

bool DeflateStream(std::streambuf& in, std::streambuf& out) {
  z_stream strm{};
  if (deflateInit(&strm, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  auto in_buf = std::make_unique<unsigned char[]>(kChunk);
  auto out_buf = std::make_unique<unsigned char[]>(kChunk);
  int result = Z_OK;
  bool last = false;
  bool ok = true;
  while (ok && !last) {
    const auto got = in.sgetn(reinterpret_cast<char*>(in_buf.get()),
                              static_cast<std::streamsize>(kChunk));
    const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
    last = size < kChunk;
    strm.avail_in = static_cast<uInt>(size);
    strm.next_in = in_buf.get();
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    do {
      strm.avail_out = kChunk;
      strm.next_out = out_buf.get();
      result = deflate(&strm, flush);
      if (result == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      if (!WriteAll(out, out_buf.get(), kChunk - strm.avail_out)) {
        ok = false;
        break;
      }
    } while (strm.avail_out == 0);
    if (ok && strm.avail_in != 0) {
      ok = false;
    }
  }
  deflateEnd(&strm);
  return ok && result == Z_STREAM_END;
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  return InflateFromStream(in, out, false, 0);
}

bool InflateStreamBytes(std::streambuf& in, std::streambuf& out,
                        std::uint64_t nbytes) {
  return InflateFromStream(in, out, true, nbytes);
}

bool InflateBufferToStream(const ByteArray& in, std::streambuf& out) {
  if (in.empty() || !FitsZlib(in.size())) {
    return false;
  }
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) {
    return false;
  }
  auto window = std::make_unique<unsigned char[]>(kChunk);
  strm.avail_in = static_cast<uInt>(in.size());
  strm.next_in = const_cast<Bytef*>(in.data());
  const Step step = InflateAvailable(strm, out, window.get());
  inflateEnd(&strm);
  return step == Step::kEnd;
}

bool InflateBuffer(const ByteArray& in, ByteArray& out) {
  if (out.empty() || !FitsZlib(out.size())) {
    return false;
  }
  // The caller's size is the limit and the first room at once.
  const std::uint64_t size = out.size();
  return InflateWithLimit(in, out, size, size);
}

bool InflateBufferUpTo(const ByteArray& in, ByteArray& out,
                       std::uint64_t limit) {
  // The first room is what a modest ratio gives; it doubles with the bytes
  // produced, so the buffer is at most twice what the stream yields.
  const std::uint64_t room = std::min<std::uint64_t>(
      limit, std::max<std::uint64_t>(kChunk, std::uint64_t{in.size()} * 4));
  return InflateWithLimit(in, out, limit, room);
}

bool DeflateBuffer(const ByteArray& in, ByteArray& out) {
  if (in.empty() || !FitsZlib(in.size())) {
    return false;
  }
  z_stream strm{};
  if (deflateInit(&strm, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  // Room for the worst case, so data that does not compress still fits.
  const uLong bound = deflateBound(&strm, static_cast<uLong>(in.size()));
  std::size_t room = out.size();
  if (room < 100) room = 100;
  if (room < bound) room = bound;
  if (!FitsZlib(room)) {
    room = static_cast<std::size_t>(kMaxZlibBuffer - 1);
  }
  out.resize(room);
  strm.avail_in = static_cast<uInt>(in.size());
  strm.next_in = const_cast<Bytef*>(in.data());
  strm.avail_out = static_cast<uInt>(out.size());
  strm.next_out = out.data();
  const int result = deflate(&strm, Z_FINISH);
  const std::size_t produced = out.size() - strm.avail_out;
  deflateEnd(&strm);
  if (result == Z_STREAM_ERROR) {
    return false;
  }
  out.resize(produced);
  return result == Z_STREAM_END;
}

bool DeflateFile(const std::string& filename, ByteArray& out) {
  try {
    const std::uintmax_t size = std::filesystem::file_size(filename);
    if (size >= kMaxZlibBuffer) {
      return false;
    }
    // Closed on every way out, also when the buffer cannot be allocated.
    const std::unique_ptr<std::FILE, FileClose> file(
        std::fopen(filename.c_str(), "rb"));
    if (!file) {
      return false;
    }
    ByteArray data(static_cast<std::size_t>(size));
    const std::size_t got =
        data.empty() ? 0 : std::fread(data.data(), 1, data.size(), file.get());
    data.resize(got);
    if (out.size() < data.size()) {
      out.resize(data.size());
    }
    return DeflateBuffer(data, out);
  } catch (const std::exception&) {
    return false;
  }
}

void Transpose(ByteArray& data, std::size_t columns) {
  if (columns == 0 || data.size() < columns) {
    return;
  }
  const std::size_t rows = data.size() / columns;
  const ByteArray original(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(rows * columns));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < columns; ++k) {
      data[k * rows + i] = original[i * columns + k];
    }
  }
}

void InverseTranspose(ByteArray& data, std::size_t columns) {
  if (columns == 0 || data.size() < columns) {
    return;
  }
  const std::size_t rows = data.size() / columns;
  const ByteArray stored(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(rows * columns));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < columns; ++k) {
      data[i * columns + k] = stored[k * rows + i];
    }
  }
}

}  // namespace mdf

#pragma once
// The stream buffer through which the MDF library reads (and may write) one
// of the converter's own byte streams. One 1024-byte buffer serves as the
// get area while reading and as the put area while writing; every seek
// discards what was buffered for reading. The buffer never closes or frees
// the stream beneath it.

#include <cstdint>
#include <streambuf>

#include "common/streams.h"

class cIO_wrapper : public std::streambuf {
public:
    static constexpr int64_t buffer_size = 1024;

    // Seeks `stream` to its start. A null stream raises std::invalid_argument
    // "No input argument".
    explicit cIO_wrapper(io_stream* stream);
    // Pending output is not written; the stream is not touched.
    ~cIO_wrapper() override = default;

    cIO_wrapper(const cIO_wrapper&) = delete;
    cIO_wrapper& operator=(const cIO_wrapper&) = delete;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    // 0 when pending output is written whole; -1 when the write fails or
    // comes up short (the output then stays pending).
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type character) override;

private:
    // Writes pending output at `position`; false (nothing changed) when the
    // seek or the write fails or the write comes up short.
    bool flush();
    // Seeks the stream (from the start or the end), records the answer as the
    // position and empties the get area.
    pos_type seek_stream(int64_t offset, int whence);

    char buffer[buffer_size];
    int64_t position;  // stream position of the buffer's first byte
    io_stream* stream;  // not owned
};

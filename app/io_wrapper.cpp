/*
 * Lets std::streambuf users read and write an io_stream through one buffer, which serves either as
 * the get area or as the put area. Every refill, write and seek first seeks the stream to
 * `position` explicitly. `position` moves forward only by bytes actually consumed or written, so
 * the stream's own cursor is never relied on.
 */
#include "app/io_wrapper.h"

#include <cstring>
#include <stdexcept>

cIO_wrapper::cIO_wrapper(io_stream* stream_) : position(0), stream(stream_) {
    if (!stream)
        throw std::invalid_argument("No input argument");
    std::memset(buffer, 0, sizeof buffer);
    io_stream_seek(stream, 0, io_seek_start);
    // Both areas start empty, so the first read goes to underflow and the first write goes to
    // overflow.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
}

bool cIO_wrapper::flush() {
    if (!pbase() || pptr() == pbase())
        return true;
    const int64_t count = pptr() - pbase();
    if (io_stream_seek(stream, position, io_seek_start) != position)
        return false;
    // The output stays pending on a failed or short write, so nothing is
    // reported as written that was not.
    if (io_stream_write(stream, pbase(), static_cast<uint64_t>(count)) != count)
        return false;
    position += count;
    // Dropping the put area sends the next write through overflow, which opens the area again at
    // the new position.
    setp(nullptr, nullptr);
    return true;
}

int cIO_wrapper::sync() { return flush() ? 0 : -1; }

cIO_wrapper::int_type cIO_wrapper::underflow() {
    if (!flush())
        return traits_type::eof();
    // Bytes of the old get area that were already taken move `position` on: a 1024-byte area read
    // to its end advances it by 1024 before the next read.
    if (eback())
        position += gptr() - eback();
    setg(nullptr, nullptr, nullptr);
    if (io_stream_seek(stream, position, io_seek_start) != position)
        return traits_type::eof();
    const int64_t n = io_stream_read(stream, buffer, sizeof buffer);
    if (n <= 0)
        return traits_type::eof();
    setg(buffer, buffer, buffer + n);
    return traits_type::to_int_type(buffer[0]);
}

cIO_wrapper::int_type cIO_wrapper::overflow(int_type character) {
    if (io_stream_seek(stream, position, io_seek_start) != position)
        return traits_type::eof();
    if (pbase() && pptr() > pbase()) {
        const int64_t count = pptr() - pbase();
        if (io_stream_write(stream, pbase(), static_cast<uint64_t>(count)) != count)
            return traits_type::eof();
        position += count;
    }
    setp(buffer, buffer + sizeof buffer);
    // An EOF argument only writes the pending output; no character is stored.
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::eof();
    buffer[0] = traits_type::to_char_type(character);
    pbump(1);
    return character;
}

cIO_wrapper::pos_type cIO_wrapper::seek_stream(int64_t offset, int whence) {
    position = io_stream_seek(stream, offset, whence);
    setg(nullptr, nullptr, nullptr);
    return pos_type(off_type(position));
}

cIO_wrapper::pos_type cIO_wrapper::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    if (direction != std::ios_base::beg && direction != std::ios_base::cur && direction != std::ios_base::end)
        return failed;
    if (!flush())
        return failed;
    int64_t target = -1;  // -1 stands for the end
    if (direction == std::ios_base::beg) {
        target = offset;
    } else if (direction == std::ios_base::cur) {
        // With `cur`, the logical position is the buffer start plus what the get area has handed
        // out: position 2048, 300 bytes read and offset 10 give 2358. A sum that overflows fails
        // the seek.
        const int64_t consumed = eback() ? gptr() - eback() : 0;
        if (__builtin_add_overflow(position, consumed, &target) || __builtin_add_overflow(target, offset, &target))
            return failed;
    }
    if (target == -1)
        return seek_stream(offset, io_seek_end);
    return seek_stream(target, io_seek_start);
}

cIO_wrapper::pos_type cIO_wrapper::seekpos(pos_type position_, std::ios_base::openmode mode) {
    // Through the virtual seekoff, so a class that replaces it is asked.
    return seekoff(off_type(position_), std::ios_base::beg, mode);
}

/*
 * Tests cIO_wrapper, a stream buffer over an io_stream, by giving it a probe_stream. The
 * probe_stream passes every call on to a memory stream, records the size of each read, and can be
 * made to fail reads or to cut writes short. The tests fix how the wrapper behaves: it refuses a
 * null stream, refills its input in 1024-byte steps, and seeks by stream position while dropping
 * buffered input. Pending output is written first on sync, seek and read, stays pending when a
 * write fails or comes up short, and is neither written nor closed on destruction.
 */
#include "app/io_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A memory stream that notes the size of every read and whose reads and
// writes can be made to fail or come up short.
struct probe_stream {
    // Must stay the first member: self() casts the io_stream* handed to each op back to the whole
    // probe_stream, and the wrapper only ever sees &base.
    io_stream base;  // first member
    io_stream* inner;
    std::vector<int64_t> reads;  // bytes each read delivered
    int64_t write_limit = -1;  // -1: writes go through whole; else at most this many bytes per write
    bool fail_reads = false;
    bool closed = false;

    // base points at the static ops table shared by every probe_stream; inner is owned here and
    // closed by the destructor, since the close op only sets closed.
    probe_stream() : base{&ops}, inner(memory_stream_new()) {}
    ~probe_stream() { io_stream_close(inner); }
    io_stream* get() { return &base; }

    void fill(const std::string& bytes) {
        io_stream_seek(inner, 0, 0);
        io_stream_write(inner, bytes.data(), bytes.size());
    }
    std::string content() {
        // Reads the whole inner stream from 0 and leaves its position at the end, which is the
        // same position the wrapper's seeks move.
        std::string out(static_cast<size_t>(io_stream_size(inner)), '\0');
        io_stream_seek(inner, 0, 0);
        io_stream_read(inner, out.data(), out.size());
        return out;
    }

private:
    static probe_stream* self(io_stream* s) { return reinterpret_cast<probe_stream*>(s); }
    static int64_t read(io_stream* s, void* buffer, uint64_t n) {
        if (self(s)->fail_reads)
            return -1;
        // A failed read returns before this, so reads holds only the reads that reached the memory
        // stream, including any that delivered 0 at the end.
        int64_t got = io_stream_read(self(s)->inner, buffer, n);
        self(s)->reads.push_back(got);
        return got;
    }
    static int64_t write(io_stream* s, const void* buffer, uint64_t n) {
        int64_t limit = self(s)->write_limit;
        if (limit < 0)
            return io_stream_write(self(s)->inner, buffer, n);
        if (limit == 0)
            return -1;
        // Writes min(n, limit) bytes. With limit 2 and "hello", only "he" is written and 2 is
        // returned, so the wrapper sees a short write.
        return io_stream_write(self(s)->inner, buffer, n < static_cast<uint64_t>(limit) ? n : limit);
    }
    static int64_t tell(io_stream* s) { return io_stream_tell(self(s)->inner); }
    static int64_t seek(io_stream* s, int64_t offset, int whence) {
        return io_stream_seek(self(s)->inner, offset, whence);
    }
    static int close(io_stream* s) {
        self(s)->closed = true;
        return 0;
    }
    static constexpr io_stream_ops ops = {read, write, tell, seek, close, nullptr};
};

// Byte i is i*7 + i/256 truncated to a char: byte 0 is 0 and byte 256 is 1793 mod 256 = 1. Equal
// offsets in different 256-byte blocks then differ, so a read from the wrong place shows in the
// comparison.
std::string counting(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

TEST(io_wrapper, null_stream_is_refused) {
    try {
        cIO_wrapper wrapper(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No input argument");
    }
}

TEST(io_wrapper, bulk_read_refills_the_buffer_in_1024_byte_steps) {
    probe_stream s;
    const std::string bytes = counting(3000);
    s.fill(bytes);  // leaves the stream at its end; the wrapper seeks back to 0
    cIO_wrapper wrapper(s.get());
    std::string got(3000, '\0');
    EXPECT_EQ(wrapper.sgetn(got.data(), 3000), 3000);
    EXPECT_EQ(got, bytes);
    // 3000 bytes are 1024 + 1024 + 952; the last refill stops short at the stream's end.
    EXPECT_EQ(s.reads, (std::vector<int64_t>{1024, 1024, 952}));
    EXPECT_EQ(wrapper.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(wrapper.in_avail(), 0);
}

TEST(io_wrapper, seeks_answer_stream_positions_and_discard_buffered_bytes) {
    probe_stream s;
    const std::string bytes = counting(3000);
    s.fill(bytes);
    cIO_wrapper wrapper(s.get());
    char part[24];

    ASSERT_EQ(wrapper.sgetn(part, 10), 10);
    // The answer is 10, not the 1024 bytes already buffered, and the query drops the buffer, which
    // is why the next sbumpc causes a second read.
    EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::cur), 10);  // a position query
    EXPECT_EQ(wrapper.sbumpc(), static_cast<unsigned char>(bytes[10]));
    EXPECT_EQ(s.reads.size(), 2u) << "the query emptied the buffer, the next read refilled it";

    EXPECT_EQ(wrapper.pubseekpos(64), 64);
    ASSERT_EQ(wrapper.sgetn(part, 24), 24);
    EXPECT_EQ(std::string(part, 24), bytes.substr(64, 24));

    EXPECT_EQ(wrapper.pubseekoff(1000, std::ios_base::beg), 1000);
    EXPECT_EQ(wrapper.pubseekoff(5, std::ios_base::cur), 1005);
    EXPECT_EQ(wrapper.sbumpc(), static_cast<unsigned char>(bytes[1005]));
    EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::end), 3000);
    EXPECT_EQ(wrapper.pubseekoff(-1, std::ios_base::end), 2999);
    EXPECT_EQ(wrapper.sbumpc(), static_cast<unsigned char>(bytes[2999]));
    EXPECT_EQ(wrapper.sbumpc(), std::char_traits<char>::eof());
}

TEST(io_wrapper, failed_reads_report_the_end) {
    probe_stream s;
    s.fill(counting(100));
    s.fail_reads = true;
    cIO_wrapper wrapper(s.get());
    char part[8];
    // A failed read is reported as 0 bytes, the same as the end of the stream.
    EXPECT_EQ(wrapper.sgetn(part, 8), 0);
    EXPECT_EQ(wrapper.in_avail(), 0);
    s.fail_reads = false;
    EXPECT_EQ(wrapper.sgetn(part, 8), 8) << "a later read starts afresh";
}

TEST(io_wrapper, writes_reach_the_stream_on_sync_seek_and_read) {
    probe_stream s;
    s.fill(std::string(4000, 'x'));
    cIO_wrapper wrapper(s.get());
    const std::string bytes = counting(2500);

    EXPECT_EQ(wrapper.pubseekpos(100), 100);
    EXPECT_EQ(wrapper.sputn(bytes.data(), 2500), 2500);
    EXPECT_EQ(wrapper.pubsync(), 0);
    EXPECT_EQ(s.content().substr(100, 2500), bytes);
    // 100 + 2500 = 2600.
    EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::cur), 2600);

    wrapper.sputn("abc", 3);
    EXPECT_EQ(wrapper.pubseekpos(0), 0) << "a seek writes pending output first";
    // "abc" is written over the x's at 2600, so the byte after it is still 'x'.
    EXPECT_EQ(s.content().substr(2600, 4), "abcx");
    wrapper.sputn("de", 2);
    // "de" lands at 0 and 1, so the read takes byte 2.
    EXPECT_EQ(wrapper.sbumpc(), 'x') << "a read writes pending output first and reads after it";
    EXPECT_EQ(s.content().substr(0, 3), "dex");
}

TEST(io_wrapper, failed_or_short_writes_are_reported_and_stay_pending) {
    struct failure {
        int64_t write_limit;
        const char* what;
    };
    // A limit of 0 makes the write op return -1; a limit of 2 writes "he" only.
    for (const failure& f : {failure{0, "failed write"}, failure{2, "short write"}}) {
        SCOPED_TRACE(f.what);
        probe_stream s;
        s.fill(std::string(10, 'x'));
        cIO_wrapper wrapper(s.get());
        wrapper.sputn("hello", 5);
        s.write_limit = f.write_limit;
        EXPECT_EQ(wrapper.pubsync(), -1);
        EXPECT_EQ(wrapper.pubseekpos(0), -1) << "a seek cannot go on past lost output";
        s.write_limit = -1;
        EXPECT_EQ(wrapper.pubsync(), 0) << "the output is written whole once the stream takes it";
        EXPECT_EQ(s.content(), "helloxxxxx");
        // After the pending "hello" is written from 0, the position is 5.
        EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::cur), 5);
    }
}

TEST(io_wrapper, a_full_put_area_that_cannot_be_written_stops_the_put) {
    probe_stream s;
    cIO_wrapper wrapper(s.get());
    const std::string bytes = counting(1500);
    s.write_limit = 100;
    // The put area holds 1024 bytes. Its first write, limited to 100 bytes, counts as failed, so
    // sputn stops after filling the area.
    EXPECT_EQ(wrapper.sputn(bytes.data(), 1500), 1024);
    s.write_limit = -1;
    EXPECT_EQ(wrapper.pubsync(), 0);
    EXPECT_EQ(s.content(), bytes.substr(0, 1024));
}

TEST(io_wrapper, destruction_neither_writes_nor_closes) {
    probe_stream s;
    {
        cIO_wrapper wrapper(s.get());
        wrapper.sputn("pending", 7);
    }
    EXPECT_FALSE(s.closed);
    // Nothing was filled and the 7 pending bytes were never written, so the stream is still empty.
    EXPECT_EQ(s.content(), "");
}

}  // namespace

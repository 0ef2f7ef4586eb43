#include "common/lzss.h"
#include "common/streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes counting_bytes(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

io_stream* memory_with(const bytes& content) {
    io_stream* m = memory_stream_new();
    EXPECT_NE(m, nullptr);
    if (!content.empty()) {
        EXPECT_EQ(io_stream_write(m, content.data(), content.size()), static_cast<int64_t>(content.size()));
    }
    io_stream_seek(m, 0, 0);
    return m;
}

bytes read_all(io_stream* s, size_t max = 1 << 20) {
    bytes out(max);
    const int64_t n = io_stream_read(s, out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bytes memory_content(io_stream* m) {
    EXPECT_EQ(io_stream_seek(m, 0, 0), 0);
    return read_all(m);
}

// A stream over a memory stream that records what is asked of it and can be
// told to fail reads or to accept only part of a write.
struct spy_stream {
    io_stream base;
    io_stream* inner;
    int reads = 0;
    int writes = 0;
    uint64_t largest_read = 0;
    bool fail_reads = false;
    int64_t write_limit = -1;  // bytes a write accepts at most; -1 no limit
    bool closed = false;
    int close_result = 0;
};

spy_stream* as_spy(io_stream* s) { return reinterpret_cast<spy_stream*>(s); }

int64_t spy_read(io_stream* s, void* buffer, uint64_t n) {
    spy_stream* p = as_spy(s);
    ++p->reads;
    p->largest_read = std::max(p->largest_read, n);
    return p->fail_reads ? -1 : io_stream_read(p->inner, buffer, n);
}

int64_t spy_write(io_stream* s, const void* buffer, uint64_t n) {
    spy_stream* p = as_spy(s);
    ++p->writes;
    if (p->write_limit >= 0)
        n = std::min<uint64_t>(n, static_cast<uint64_t>(p->write_limit));
    return io_stream_write(p->inner, buffer, n);
}

int64_t spy_tell(io_stream* s) { return io_stream_tell(as_spy(s)->inner); }
int64_t spy_seek(io_stream* s, int64_t offset, int whence) { return io_stream_seek(as_spy(s)->inner, offset, whence); }
int spy_close(io_stream* s) {
    as_spy(s)->closed = true;
    return as_spy(s)->close_result;
}

const io_stream_ops spy_ops{spy_read, spy_write, spy_tell, spy_seek, spy_close, nullptr};

struct spy {
    io_stream* inner;
    spy_stream s;
    explicit spy(const bytes& content) : inner(memory_with(content)), s{{&spy_ops}, inner} {}
    ~spy() { io_stream_close(inner); }
    io_stream* operator&() { return &s.base; }
};

const io_stream_ops no_slots{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class temp_dir : public testing::Test {
protected:
    std::string path(const char* name) { return dir_ + "/" + name; }
    void SetUp() override {
        char tmpl[] = "/tmp/corvane_streams_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

// ---------------------------------------------------------------------------

TEST(IoStream, DispatchOfNullAndEmptySlots) {
    io_stream empty{&no_slots};
    uint8_t b = 0;
    int64_t pos = 7;
    EXPECT_EQ(io_stream_read(&empty, &b, 1), -2);
    EXPECT_EQ(io_stream_write(&empty, &b, 1), -2);
    EXPECT_EQ(io_stream_tell(&empty), -2);
    EXPECT_EQ(io_stream_seek(&empty, 0, 0), -2);
    EXPECT_EQ(io_stream_close(&empty), 0);
    EXPECT_EQ(io_stream_size(&empty), -2);
    EXPECT_EQ(io_stream_sync(&empty), -2);

    EXPECT_EQ(io_stream_read(nullptr, &b, 1), -1);
    EXPECT_EQ(io_stream_close(nullptr), 0);
    EXPECT_EQ(io_stream_size(nullptr), -1);
    EXPECT_EQ(io_stream_sync(nullptr), -1);
    EXPECT_FALSE(io_stream_tell_into(nullptr, &pos));
    EXPECT_FALSE(io_stream_tell_into(&empty, nullptr));
    EXPECT_TRUE(io_stream_tell_into(&empty, &pos));
    EXPECT_EQ(pos, -2);
    EXPECT_FALSE(io_stream_seek_to(nullptr, &pos));
    EXPECT_FALSE(io_stream_seek_to(&empty, nullptr));
}

TEST(IoStream, TellIntoSeekToAndSize) {
    io_stream* m = memory_with(counting_bytes(10));
    int64_t pos = -1;
    const int64_t three = 3, far = 50;
    EXPECT_TRUE(io_stream_seek_to(m, &three));
    EXPECT_TRUE(io_stream_tell_into(m, &pos));
    EXPECT_EQ(pos, 3);
    EXPECT_FALSE(io_stream_seek_to(m, &far));  // beyond the memory's storage
    EXPECT_EQ(io_stream_size(m), 10);
    EXPECT_EQ(io_stream_tell(m), 3);
    io_stream_close(m);
}

TEST(IoStream, CopyReportsWhatHappened) {
    const bytes data = counting_bytes(10000);
    {
        spy src(data);
        io_stream* dst = memory_stream_new();
        EXPECT_EQ(io_stream_copy(&src, dst), 10000);
        EXPECT_EQ(memory_content(dst), data);
        EXPECT_EQ(src.s.largest_read, 4096u);
        io_stream_close(dst);
    }
    {
        // A short write stops the copy at once and fails it.
        io_stream* src = memory_with(data);
        spy dst({});
        dst.s.write_limit = 100;
        EXPECT_EQ(io_stream_copy(src, &dst), -1);
        EXPECT_EQ(dst.s.writes, 1);
        io_stream_close(src);
    }
    {
        // A destination without write fails too.
        io_stream* src = memory_with(data);
        io_stream none{&no_slots};
        EXPECT_EQ(io_stream_copy(src, &none), -1);
        io_stream_close(src);
    }
    {
        spy src(data);
        src.s.fail_reads = true;
        io_stream* dst = memory_stream_new();
        EXPECT_EQ(io_stream_copy(&src, dst), -1);
        EXPECT_EQ(io_stream_copy(nullptr, dst), -1);
        EXPECT_EQ(io_stream_copy(&src, nullptr), -1);
        io_stream_close(dst);
    }
}

// ---------------------------------------------------------------------------
// File stream

TEST_F(temp_dir, FileStreamModes) {
    const std::string a = path("a.bin");
    io_stream* w = file_stream_open(a.c_str(), 1);
    ASSERT_NE(w, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(io_stream_read(w, &b, 1), -2);
    EXPECT_EQ(io_stream_write(w, "hello world", 11), 11);
    EXPECT_EQ(io_stream_tell(w), 11);
    EXPECT_EQ(io_stream_close(w), 0);

    io_stream* r = file_stream_open(a.c_str(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(io_stream_write(r, "x", 1), -2);
    EXPECT_EQ(io_stream_size(r), 11);
    EXPECT_EQ(io_stream_seek(r, 6, 0), 6);
    char buf[16] = {};
    EXPECT_EQ(io_stream_read(r, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(io_stream_read(r, buf, sizeof buf), 0);
    EXPECT_EQ(io_stream_seek(r, -5, 2), 6);
    EXPECT_EQ(io_stream_seek(r, -1, 1), 5);
    EXPECT_EQ(io_stream_seek(r, 0, 3), -1);
    EXPECT_EQ(io_stream_seek(r, -100, 0), -1);
    EXPECT_EQ(io_stream_close(r), 0);

    EXPECT_EQ(file_stream_open(nullptr, 0), nullptr);
    EXPECT_EQ(file_stream_open(a.c_str(), 3), nullptr);
    EXPECT_EQ(file_stream_open(path("missing.bin").c_str(), 0), nullptr);
}

TEST_F(temp_dir, FileStreamReadWriteKeepsContentAndSwitchesDirection) {
    const std::string a = path("a.bin");
    io_stream* w = file_stream_open(a.c_str(), 1);
    io_stream_write(w, "hello world", 11);
    io_stream_close(w);

    io_stream* rw = file_stream_open(a.c_str(), 2);
    ASSERT_NE(rw, nullptr);
    char buf[16] = {};
    EXPECT_EQ(io_stream_read(rw, buf, 5), 5);
    EXPECT_EQ(io_stream_write(rw, "XX", 2), 2);  // straight after a read
    EXPECT_EQ(io_stream_read(rw, buf, 4), 4);  // straight after a write
    EXPECT_EQ(std::string(buf, 4), "orld");
    EXPECT_EQ(io_stream_seek(rw, 0, 0), 0);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(io_stream_read(rw, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "helloXXorld");
    EXPECT_EQ(io_stream_close(rw), 0);

    // A missing file is created.
    io_stream* fresh = file_stream_open(path("b.bin").c_str(), 2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(io_stream_write(fresh, "ab", 2), 2);
    EXPECT_EQ(io_stream_seek(fresh, 0, 0), 0);
    EXPECT_EQ(io_stream_read(fresh, buf, sizeof buf), 2);
    EXPECT_EQ(io_stream_close(fresh), 0);
}

// A stream over a descriptor owns it: the descriptor is closed with the
// stream, and also when no stream can be made of it.
TEST_F(temp_dir, FileStreamOverADescriptor) {
    const std::string a = path("a.bin");
    int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    io_stream* w = file_stream_adopt(fd, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(io_stream_read(w, nullptr, 0), -2);  // write-only
    EXPECT_EQ(io_stream_write(w, "hello", 5), 5);
    EXPECT_EQ(io_stream_close(w), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    int rd = ::open(a.c_str(), O_RDONLY);
    ASSERT_GE(rd, 0);
    io_stream* r = file_stream_adopt(rd, 0);
    ASSERT_NE(r, nullptr);
    char buf[8] = {};
    EXPECT_EQ(io_stream_read(r, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(io_stream_close(r), 0);

    int unknown = ::open(a.c_str(), O_RDONLY);
    ASSERT_GE(unknown, 0);
    EXPECT_EQ(file_stream_adopt(unknown, 3), nullptr);
    EXPECT_EQ(::fcntl(unknown, F_GETFD), -1);
    EXPECT_EQ(file_stream_adopt(-1, 1), nullptr);
}

// A written file collects its bytes before they go to the file, in pieces
// of 128 KiB, written by the stream or put into its buffer by the caller.
// Writes of many sizes cross that size several times: lines,
// one that fills the buffer exactly, ones larger than the buffer behind a
// full, a partly filled and an empty buffer, with tells, a seek back into
// bytes still buffered and an overwrite in between; the file read back holds
// exactly what was written. A stream open for reading too goes the same way.
TEST_F(temp_dir, FileStreamWritesAcrossItsBuffer) {
    constexpr size_t piece = size_t{1} << 17;
    const bytes source = counting_bytes(8 * piece);
    for (int mode : {file_stream_write, file_stream_update}) {
        SCOPED_TRACE(mode);
        const std::string a = path("a.bin");
        std::remove(a.c_str());
        io_stream* w = file_stream_open(a.c_str(), mode);
        ASSERT_NE(w, nullptr);
        bytes expected;
        size_t at = 0;
        // Every other write puts its bytes straight into the stream's buffer
        // where the stream has one (a file only written, a piece that fits).
        int writes = 0;
        auto write = [&](size_t n) {
            char* room = nullptr;
            const int got = writes++ % 2 ? file_stream_room(w, n, &room) : 0;
            if (writes % 2 == 0) {
                ASSERT_EQ(got, mode == file_stream_write && n <= piece ? 1 : 0) << n;
            }
            if (got == 1) {
                std::memcpy(room, source.data() + at, n);
                file_stream_commit(w, n);
            } else {
                ASSERT_EQ(io_stream_write(w, source.data() + at, n), static_cast<int64_t>(n));
            }
            expected.insert(expected.end(), source.begin() + at, source.begin() + at + n);
            at += n;
        };
        const size_t lines[] = {1, 190, 63, 4096, 7, 211};
        for (size_t i = 0; expected.size() < piece + 500; i++) {
            write(lines[i % std::size(lines)]);
            if (i % 97 == 0) {
                ASSERT_EQ(io_stream_tell(w), static_cast<int64_t>(expected.size()));
            }
        }
        for (size_t n :
             {2 * piece - expected.size(), piece + 3, size_t{7}, piece + 100, piece, size_t{5}, 2 * piece, size_t{11}})
            write(n);
        const size_t back = expected.size() - 10;
        ASSERT_EQ(io_stream_seek(w, static_cast<int64_t>(back), io_seek_start), static_cast<int64_t>(back));
        ASSERT_EQ(io_stream_write(w, "overwrite", 9), 9);
        std::memcpy(expected.data() + back, "overwrite", 9);
        ASSERT_EQ(io_stream_tell(w), static_cast<int64_t>(back + 9));
        ASSERT_EQ(io_stream_seek(w, 0, io_seek_end), static_cast<int64_t>(expected.size()));
        write(3);
        EXPECT_EQ(io_stream_close(w), 0);  // the last bytes go out here

        io_stream* r = file_stream_open(a.c_str(), file_stream_read);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(read_all(r, 8 * piece), expected);
        io_stream_close(r);
    }
}

// A sync hands the bytes the stream still holds to the file first, in
// every mode; over a file that takes no bytes it fails.
TEST_F(temp_dir, FileStreamSyncWritesWhatTheStreamHolds) {
    for (int mode : {file_stream_write, file_stream_update}) {
        SCOPED_TRACE(mode);
        const std::string a = path("a.bin");
        std::remove(a.c_str());
        io_stream* w = file_stream_open(a.c_str(), mode);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(io_stream_write(w, "synced", 6), 6);
        EXPECT_EQ(io_stream_sync(w), 0);
        io_stream* r = file_stream_open(a.c_str(), file_stream_read);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(read_all(r), (bytes{'s', 'y', 'n', 'c', 'e', 'd'}));
        io_stream_close(r);
        EXPECT_EQ(io_stream_close(w), 0);
    }
    if (access("/dev/full", W_OK) == 0) {
        io_stream* full = file_stream_open("/dev/full", file_stream_write);
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(io_stream_write(full, "lost", 4), 4);
        EXPECT_LT(io_stream_sync(full), 0);
        io_stream_close(full);
    }
}

// A file that takes no bytes: a write that fits the buffer succeeds, and the
// failure comes from the call that hands the bytes to the file: the write
// that fills the buffer, a write larger than the buffer, a seek, room that
// needs the buffer emptied, or close.
TEST(FileStream, WriteFailuresAreReported) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    constexpr size_t piece = size_t{1} << 17;
    const bytes source = counting_bytes(2 * piece);

    io_stream* s = file_stream_open("/dev/full", file_stream_write);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(io_stream_write(s, source.data(), 100), 100);
    EXPECT_NE(io_stream_close(s), 0);

    s = file_stream_open("/dev/full", file_stream_write);
    ASSERT_NE(s, nullptr);
    size_t written = 0;
    int64_t r = 0;
    while ((r = io_stream_write(s, source.data(), 1000)) == 1000)
        written += 1000;
    EXPECT_LT(r, 0);
    EXPECT_EQ(written, piece / 1000 * 1000);  // the write that filled the buffer failed
    EXPECT_EQ(io_stream_write(s, source.data(), 2 * piece), -1);  // straight to the file
    EXPECT_EQ(io_stream_write(s, source.data(), 10), 10);
    EXPECT_LT(io_stream_seek(s, 0, io_seek_start), 0);
    // Room that needs the buffer to go out first fails as the write would.
    char* room = nullptr;
    EXPECT_EQ(file_stream_room(s, 100, &room), 1);
    file_stream_commit(s, 100);
    EXPECT_EQ(file_stream_room(s, piece - 99, &room), -1);
    EXPECT_EQ(file_stream_room(s, piece, &room), 1);  // the failed buffer was dropped
    io_stream_close(s);

    // Only a file stream that is only written has room.
    io_stream* m = memory_stream_new();
    EXPECT_EQ(file_stream_room(m, 1, &room), 0);
    EXPECT_EQ(file_stream_room(nullptr, 1, &room), 0);
    io_stream_close(m);
}

// ---------------------------------------------------------------------------
// Memory stream

TEST(MemoryStream, ReadWriteSeek) {
    io_stream* m = memory_stream_new();
    ASSERT_NE(m, nullptr);
    uint8_t buf[16] = {};
    EXPECT_EQ(io_stream_read(m, buf, 4), 0);
    EXPECT_EQ(io_stream_write(m, "abcde", 5), 5);
    EXPECT_EQ(io_stream_tell(m), 5);
    EXPECT_EQ(io_stream_seek(m, 0, 0), 0);
    EXPECT_EQ(io_stream_read(m, buf, 10), 5);
    EXPECT_EQ(io_stream_seek(m, 2, 0), 2);
    EXPECT_EQ(io_stream_seek(m, -10, 1), -1);
    EXPECT_EQ(io_stream_tell(m), 2);
    EXPECT_EQ(io_stream_seek(m, 0, 3), -1);
    EXPECT_EQ(io_stream_seek(m, std::numeric_limits<int64_t>::max(), 1), -1);
    EXPECT_EQ(io_stream_seek(m, 1000, 0), -1);  // beyond the storage
    EXPECT_EQ(io_stream_seek(m, -2, 2), 3);
    EXPECT_EQ(io_stream_write(m, "XYZ", 3), 3);  // overwrites and extends
    EXPECT_EQ(memory_content(m), (bytes{'a', 'b', 'c', 'X', 'Y', 'Z'}));
    EXPECT_EQ(io_stream_close(m), 0);
}

TEST(MemoryStream, SeekPastEndFromEndAppendsZeros) {
    struct {
        const char* name;
        int64_t position_before;
        int64_t offset;
        bytes expected;
    } cases[] = {
        {"from the end position", 5, 3, {'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
        // The zeros go at the end, never over the bytes at the position.
        {"from an inner position", 1, 3, {'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
        {"large gap", 0, 2000,
         [] {
             bytes b{'a', 'b', 'c', 'd', 'e'};
             b.resize(2005, 0);
             return b;
         }()},
        {"within the size", 2, -1, {'a', 'b', 'c', 'd', 'e'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_stream* m = memory_with({'a', 'b', 'c', 'd', 'e'});
        io_stream_seek(m, c.position_before, 0);
        const int64_t target = 5 + c.offset;
        EXPECT_EQ(io_stream_seek(m, c.offset, 2), target);
        EXPECT_EQ(io_stream_tell(m), target);
        EXPECT_EQ(io_stream_size(m), static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(memory_content(m), c.expected);
        io_stream_close(m);
    }
}

TEST(MemoryStream, WriteAfterSeekBeyondSizeFillsGapWithZeros) {
    io_stream* m = memory_stream_new();
    // Leave stale bytes in the storage beyond what the size will say.
    const bytes junk(64, 0xAB);
    io_stream_write(m, junk.data(), junk.size());
    io_stream_close(m);

    m = memory_with({'a', 'b', 'c', 'd', 'e'});  // storage of 8 bytes
    uint8_t buf[4];
    EXPECT_EQ(io_stream_seek(m, 7, 0), 7);
    EXPECT_EQ(io_stream_read(m, buf, 4), 0);  // nothing beyond the size
    EXPECT_EQ(io_stream_size(m), 5);
    EXPECT_EQ(io_stream_write(m, "Z", 1), 1);
    EXPECT_EQ(memory_content(m), (bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 'Z'}));
    io_stream_close(m);
}

// ---------------------------------------------------------------------------
// Window stream

TEST(WindowStream, BoundedView) {
    const bytes data = counting_bytes(120);
    io_stream* src = memory_with(data);
    io_stream* w = window_stream_new(src, 28, 100);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(io_stream_tell(w), 0);

    bytes buf(200);
    EXPECT_EQ(io_stream_read(w, buf.data(), 4), 4);
    EXPECT_EQ(buf[0], 28);
    EXPECT_EQ(io_stream_tell(w), 4);

    struct {
        int64_t offset;
        int whence;
        int64_t result;
        int64_t readable;
    } seeks[] = {
        {0, 2, 72, 0},  // the end of the window
        {-5, 0, 0, 72},  // limited to the start
        {10, 0, 10, 62},  {200, 0, 72, 0},  // limited to the end
        {-10, 2, 62, 10}, {-2, 1, 70, 2},  // relative: the read above left the position at 72
        {0, 3, -1, -1},
    };
    int64_t expected_pos = 0;
    for (const auto& s : seeks) {
        SCOPED_TRACE(testing::Message() << s.offset << "," << s.whence);
        EXPECT_EQ(io_stream_seek(w, s.offset, s.whence), s.result);
        if (s.result < 0)
            continue;
        expected_pos = s.result;
        const int64_t n = io_stream_read(w, buf.data(), 100);
        EXPECT_EQ(n, s.readable);
        if (n > 0) {
            EXPECT_EQ(buf[0], 28 + expected_pos);
        }
    }
    // Writes are limited to the window as well.
    EXPECT_EQ(io_stream_seek(w, 70, 0), 70);
    EXPECT_EQ(io_stream_write(w, "abcd", 4), 2);
    io_stream_close(w);
    EXPECT_EQ(io_stream_seek(src, 98, 0), 98);
    EXPECT_EQ(read_all(src, 4), (bytes{'a', 'b', 100, 101}));
    io_stream_close(src);
}

TEST(WindowStream, OpenEndAndCreation) {
    io_stream* src = memory_with(counting_bytes(120));
    io_stream* w = window_stream_new(src, 28, -1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(read_all(w).size(), 92u);
    EXPECT_EQ(io_stream_seek(w, 0, 2), 92);
    EXPECT_EQ(io_stream_seek(w, 0, 0), 0);
    io_stream_close(w);

    EXPECT_EQ(window_stream_new(nullptr, 0, 10), nullptr);
    EXPECT_EQ(window_stream_new(src, -1, 10), nullptr);
    // The source cannot be positioned at the start: no window.
    EXPECT_EQ(window_stream_new(src, 100000, 0), nullptr);
    io_stream_close(src);
}

// ---------------------------------------------------------------------------
// Buffered stream

TEST(BufferedStream, ReadsAndSeeksThroughBuffer) {
    const bytes data = counting_bytes(100);
    spy src(data);
    io_stream* b = buffered_stream_new(&src, false, 16);
    ASSERT_NE(b, nullptr);
    bytes buf(64);
    EXPECT_EQ(io_stream_read(b, buf.data(), 20), 20);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 20, data.begin()));
    EXPECT_EQ(io_stream_tell(b), 20);
    EXPECT_EQ(src.s.largest_read, 16u);

    // Seeks inside the buffered bytes cost no source read.
    const int reads = src.s.reads;
    EXPECT_EQ(io_stream_seek(b, 17, 0), 17);
    EXPECT_EQ(io_stream_seek(b, 2, 1), 19);
    EXPECT_EQ(src.s.reads, reads);
    EXPECT_EQ(io_stream_read(b, buf.data(), 3), 3);
    EXPECT_EQ(buf[0], 19);

    EXPECT_EQ(io_stream_size(b), 100);
    EXPECT_EQ(io_stream_tell(b), 22);
    EXPECT_EQ(io_stream_read(b, buf.data(), 1), 1);
    EXPECT_EQ(buf[0], 22);

    EXPECT_EQ(io_stream_seek(b, 0, 2), 100);
    EXPECT_EQ(io_stream_read(b, buf.data(), 10), 0);
    EXPECT_EQ(io_stream_seek(b, 95, 0), 95);
    EXPECT_EQ(io_stream_read(b, buf.data(), 64), 5);
    EXPECT_EQ(buf[4], 99);
    EXPECT_EQ(io_stream_seek(b, 3, 0), 3);
    EXPECT_EQ(io_stream_read(b, buf.data(), 1), 1);
    EXPECT_EQ(buf[0], 3);

    EXPECT_EQ(io_stream_seek(b, -1, 0), -1);
    EXPECT_EQ(io_stream_seek(b, 0, 5), -1);
    EXPECT_EQ(io_stream_write(b, "x", 1), -2);
    EXPECT_EQ(io_stream_close(b), 0);
    EXPECT_FALSE(src.s.closed);
}

TEST(BufferedStream, Sizes) {
    struct {
        uint64_t size;
        bool caller_buffer;
        uint64_t expected_read;
    } cases[] = {
        {13, false, 16},
        {16, false, 16},
        {1, false, 8},
        {13, true, 13},
    };
    for (const auto& c : cases) {
        spy src(counting_bytes(100));
        bytes own(c.size);
        io_stream* b = c.caller_buffer ? buffered_stream_wrap(&src, false, own.data(), c.size)
                                       : buffered_stream_new(&src, false, c.size);
        ASSERT_NE(b, nullptr);
        uint8_t x;
        EXPECT_EQ(io_stream_read(b, &x, 1), 1);
        EXPECT_EQ(src.s.largest_read, c.expected_read) << c.size;
        io_stream_close(b);
    }
    spy src({});
    EXPECT_EQ(buffered_stream_new(&src, false, 0), nullptr);
    EXPECT_EQ(buffered_stream_new(nullptr, false, 16), nullptr);
    io_stream* b = buffered_stream_wrap(&src, false, nullptr, 5);  // behaves like new
    ASSERT_NE(b, nullptr);
    io_stream_close(b);
}

TEST(BufferedStream, SourceFailureIsNotTakenForTheEnd) {
    spy src(counting_bytes(100));
    io_stream* b = buffered_stream_new(&src, false, 16);
    bytes buf(32);
    EXPECT_EQ(io_stream_read(b, buf.data(), 10), 10);
    src.s.fail_reads = true;
    EXPECT_EQ(io_stream_read(b, buf.data(), 10), 6);  // what the buffer still held
    EXPECT_EQ(io_stream_read(b, buf.data(), 10), -1);
    io_stream_close(b);
}

TEST(BufferedStream, OwnedSourceIsClosed) {
    for (int result : {0, -1}) {
        spy src(counting_bytes(10));
        src.s.close_result = result;
        io_stream* b = buffered_stream_new(&src, true, 8);
        EXPECT_EQ(io_stream_close(b), result);
        EXPECT_TRUE(src.s.closed);
    }
}

// ---------------------------------------------------------------------------
// CRC stream

TEST(CrcStream, FollowsBytesReadAndWritten) {
    const bytes text{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    io_stream* src = memory_with(text);
    io_stream* c = crc_stream_new(src);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(crc_stream_value(c), 0xFFFFFFFFu);
    uint8_t buf[4];
    EXPECT_EQ(io_stream_read(c, buf, 4), 4);
    EXPECT_EQ(io_stream_read(c, buf, 4), 4);
    EXPECT_EQ(io_stream_read(c, buf, 4), 1);
    EXPECT_EQ(io_stream_read(c, buf, 4), 0);
    EXPECT_EQ(crc_stream_value(c), 0x340BC6D9u);
    EXPECT_EQ(~crc_stream_value(c), 0xCBF43926u);
    EXPECT_EQ(io_stream_tell(c), -2);
    EXPECT_EQ(io_stream_seek(c, 0, 0), -2);
    EXPECT_EQ(crc_stream_value(src), 0u);  // not a CRC stream
    EXPECT_EQ(io_stream_close(c), 0);

    io_stream* sink = memory_stream_new();
    c = crc_stream_new(sink);
    EXPECT_EQ(io_stream_write(c, text.data(), text.size()), 9);
    EXPECT_EQ(crc_stream_value(c), 0x340BC6D9u);
    io_stream_close(c);
    EXPECT_EQ(memory_content(sink), text);
    io_stream_close(sink);
    io_stream_close(src);
    EXPECT_EQ(crc_stream_new(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// A buffered stream over a whole file of the size of an input: the file's
// pages serve as its buffer.

// `size` bytes that differ from page to page and within each.
bytes file_pattern(size_t size) {
    bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    return data;
}

std::string write_file(const std::string& path, const bytes& data) {
    io_stream* w = file_stream_open(path.c_str(), 1);
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(io_stream_write(w, data.data(), data.size()), static_cast<int64_t>(data.size()));
    EXPECT_EQ(io_stream_close(w), 0);
    return path;
}

TEST_F(temp_dir, WholeFileBufferReadsAndSeeksAsAnyBuffer) {
    // Sizes around the page and on both sides of the buffer sizes that are
    // mapped; a buffer larger than the file's pages is read as usual.
    const size_t sizes[] = {(size_t{3} << 20) + 1234, size_t{4} << 20, (size_t{2} << 20) + 8};
    for (size_t size : sizes) {
        for (uint64_t extra : {uint64_t{0}, uint64_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, buffer " + std::to_string(size + extra));
            const bytes data = file_pattern(size);
            const std::string a = write_file(path("whole.bin"), data);
            io_stream* f = file_stream_open(a.c_str(), 0);
            io_stream* b = buffered_stream_new(f, true, size + extra);
            ASSERT_NE(b, nullptr);
            bytes got(size + 100);
            // All of it in pieces, across the end.
            size_t at = 0;
            for (size_t piece = 1000; at < size; piece = piece * 3 % 70001 + 1) {
                const int64_t n = io_stream_read(b, got.data() + at, piece);
                ASSERT_GT(n, 0);
                at += static_cast<size_t>(n);
            }
            EXPECT_EQ(at, size);
            got.resize(size);
            EXPECT_EQ(got, data);
            EXPECT_EQ(io_stream_read(b, got.data(), 10), 0);
            // Back, to the end, beyond it and back again.
            EXPECT_EQ(io_stream_seek(b, 4095, io_seek_start), 4095);
            uint8_t two[2];
            EXPECT_EQ(io_stream_read(b, two, 2), 2);
            EXPECT_EQ(two[0], data[4095]);
            EXPECT_EQ(two[1], data[4096]);
            EXPECT_EQ(io_stream_seek(b, 0, io_seek_end), static_cast<int64_t>(size));
            EXPECT_EQ(io_stream_seek(b, static_cast<int64_t>(size) + 50, io_seek_start),
                      static_cast<int64_t>(size) + 50);
            EXPECT_EQ(io_stream_read(b, two, 2), 0);
            EXPECT_EQ(io_stream_seek(b, 17, io_seek_start), 17);
            EXPECT_EQ(io_stream_read(b, two, 2), 2);
            EXPECT_EQ(two[0], data[17]);
            EXPECT_EQ(io_stream_close(b), 0);
        }
    }
}

TEST_F(temp_dir, WholeFileBufferReadsWhatTheFileGrewBy) {
    // Bytes appended while the file is read come from the file, as a
    // refill of the buffer would read them.
    const size_t size = size_t{3} << 20;
    bytes data = file_pattern(size);
    const std::string a = write_file(path("growing.bin"), data);
    io_stream* f = file_stream_open(a.c_str(), 0);
    io_stream* b = buffered_stream_new(f, true, size + 4096);
    ASSERT_NE(b, nullptr);
    uint8_t first[16];
    ASSERT_EQ(io_stream_read(b, first, sizeof first), 16);
    const bytes more = {1, 2, 3, 4, 5};
    const int appended = ::open(a.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appended, 0);
    ASSERT_EQ(::write(appended, more.data(), more.size()), 5);
    ::close(appended);
    data.insert(data.end(), more.begin(), more.end());

    EXPECT_EQ(io_stream_seek(b, static_cast<int64_t>(size) - 3, io_seek_start), static_cast<int64_t>(size) - 3);
    bytes got(100);
    EXPECT_EQ(io_stream_read(b, got.data(), got.size()), 8);  // across the old end
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8, data.end() - 8));
    EXPECT_EQ(io_stream_read(b, got.data(), got.size()), 0);
    EXPECT_EQ(io_stream_seek(b, 0, io_seek_end), static_cast<int64_t>(size) + 5);
    EXPECT_EQ(io_stream_close(b), 0);
}

TEST_F(temp_dir, WholeFileBufferFailsWhereTheFileShrankUnderIt) {
    // Another process cuts the file while it is read: its bytes beyond the
    // cut fail to read, those before it read as they were.
    const size_t size = size_t{3} << 20;
    const bytes data = file_pattern(size);
    const std::string a = write_file(path("shrinking.bin"), data);
    io_stream* f = file_stream_open(a.c_str(), 0);
    io_stream* b = buffered_stream_new(f, true, size);
    ASSERT_NE(b, nullptr);
    uint8_t first[16];
    ASSERT_EQ(io_stream_read(b, first, sizeof first), 16);
    ASSERT_EQ(::truncate(a.c_str(), 1 << 20), 0);

    bytes got(64 * 1024);
    EXPECT_EQ(io_stream_seek(b, 2 << 20, io_seek_start), 2 << 20);
    EXPECT_EQ(io_stream_read(b, got.data(), got.size()), -1);
    EXPECT_EQ(io_stream_seek(b, 4096, io_seek_start), 4096);
    ASSERT_EQ(io_stream_read(b, got.data(), got.size()), static_cast<int64_t>(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 4096));
    // A read that runs into the cut delivers the bytes before it.
    EXPECT_EQ(io_stream_seek(b, (1 << 20) - 10, io_seek_start), (1 << 20) - 10);
    EXPECT_EQ(io_stream_read(b, got.data(), 10), 10);
    EXPECT_EQ(io_stream_read(b, got.data(), 4096 * 2), -1);
    EXPECT_EQ(io_stream_close(b), 0);
}

// ---------------------------------------------------------------------------
// A buffered file beneath a window, a CRC and an LZSS stream, as the
// compressed container reads it.

TEST_F(temp_dir, ChainOverBufferedFile) {
    // "AAAAAA" as one literal and a self-overlapping copy, behind a header.
    const bytes file{'h', 'e', 'a', 'd', 0xA0, 0x80, 0x10, 'f', 'o', 'o', 't'};
    const std::string a = path("c.bin");
    io_stream* w = file_stream_open(a.c_str(), 1);
    io_stream_write(w, file.data(), file.size());
    io_stream_close(w);

    io_stream* f = file_stream_open(a.c_str(), 0);
    io_stream* b = buffered_stream_new(f, true, static_cast<uint64_t>(io_stream_size(f)));
    io_stream* win = window_stream_new(b, 4, 7);
    io_stream* crc = crc_stream_new(win);
    io_stream* z = lzss_stream_new(crc, 8, 4);
    ASSERT_TRUE(f && b && win && crc && z);
    io_stream* out = memory_stream_new();
    EXPECT_EQ(io_stream_copy(z, out), 6);
    EXPECT_EQ(memory_content(out), bytes(6, 'A'));
    EXPECT_EQ(crc_stream_value(crc), ~crc32_compute(file.data() + 4, 3));
    io_stream_close(z);
    io_stream_close(crc);
    io_stream_close(win);
    EXPECT_EQ(io_stream_close(b), 0);  // closes the file too
    io_stream_close(out);
}

}  // namespace

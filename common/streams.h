#pragma once
// Byte streams: every byte source and sink of the converter and the support
// library. A stream object's first member points to a constant table of six
// operations; a slot may be empty when the kind cannot do that operation.
// A new kind embeds `io_stream` as its first member and fills its own table.
//
// Seek origins ("whence") are the io_seek_* values below. Results: counts
// and positions are >= 0; -1 is a failure, -2 (from the dispatch helpers) an
// operation the kind does not support.
//
// Chains are closed from the outermost stream inwards; only the buffered
// stream may own (and close) the stream beneath it.

#include <cstddef>
#include <cstdint>

struct io_stream_ops;

// Seek origins ("whence"), the values of standard I/O's SEEK_SET, SEEK_CUR
// and SEEK_END.
enum : int {
    io_seek_start = 0,
    io_seek_current = 1,
    io_seek_end = 2,
};

struct io_stream {
    const io_stream_ops* ops;
};

struct io_stream_ops {
    // bytes read (0 at the end), negative on failure
    int64_t (*read)(io_stream* stream, void* buffer, uint64_t n);
    // bytes written, negative on failure
    int64_t (*write)(io_stream* stream, const void* buffer, uint64_t n);
    // position, negative on failure
    int64_t (*tell)(io_stream* stream);
    // the new position, negative on failure
    int64_t (*seek)(io_stream* stream, int64_t offset, int whence);
    // 0 on success; always releases the object and whatever it owns
    int (*close)(io_stream* stream);
    // Hands every byte written so far to the storage device (fsync), so that
    // it survives a power cut; 0 on success, negative on failure.
    int (*sync)(io_stream* stream);
};

// Dispatch: the slot's result, -2 for an empty slot, -1 for a null stream.
int64_t io_stream_read(io_stream* stream, void* buffer, uint64_t n);
int64_t io_stream_write(io_stream* stream, const void* buffer, uint64_t n);
int64_t io_stream_tell(io_stream* stream);
int64_t io_stream_seek(io_stream* stream, int64_t offset, int whence);
// 0 for a null stream or an empty slot; else the slot's result.
int io_stream_close(io_stream* stream);
// The slot's result, -2 for an empty slot (a kind that cannot sync), -1 for
// a null stream.
int io_stream_sync(io_stream* stream);

// Stores tell's result (whatever it is) in *position; false when either is null.
bool io_stream_tell_into(io_stream* stream, int64_t* position);
// True exactly when seeking to *position from the start lands there.
bool io_stream_seek_to(io_stream* stream, const int64_t* position);
// Size by seeking to the end; the position is restored. Negative when the
// stream cannot tell or seek (-1 for a null stream, -2 without tell).
int64_t io_stream_size(io_stream* stream);
// Copies source to destination in chunks of up to 4096 bytes until the
// source ends. Returns the bytes copied, or -1 when either stream is null,
// a read fails or a write moves fewer bytes than asked (the copy stops
// there). A truncated or corrupt decompressing source thus gives -1.
int64_t io_stream_copy(io_stream* source, io_stream* destination);

// Modes of a file stream.
enum : int {
    file_stream_read = 0,  // read-only ("rb")
    file_stream_write = 1,  // write-only, created or truncated
    file_stream_update = 2,  // reading and writing; an existing file is kept as it is, a missing one created
};

// File stream over standard I/O, binary mode, in one of the modes above.
// Null for a null path, an unknown mode, or a file that cannot be opened.
// Its sync hands the stream's buffers to the file and then syncs the file;
// a file system that cannot sync files (EINVAL) counts as synced.
io_stream* file_stream_open(const char* path, int mode);
// The same over a descriptor open in a matching way, for files that must be
// opened with flags standard I/O cannot ask for. The stream owns the
// descriptor; null (and the descriptor closed) for an unknown mode or when
// the stream cannot be made.
io_stream* file_stream_adopt(int descriptor, int mode);

// The descriptor of a stream from file_stream_open or file_stream_adopt
// (still the stream's own); -1 for any other stream.
int file_stream_descriptor(io_stream* stream);

// Room for up to `n` bytes in the own buffer of a stream from
// file_stream_open or file_stream_adopt in write-only mode, at its position,
// for a caller that puts its bytes straight there and then counts them as
// written with file_stream_commit; nothing is written until then. A buffer
// without that much room goes to the file first. Returns 1 with *room set,
// 0 for any other stream or a larger n (write with io_stream_write instead),
// and -1 when the buffer could not be handed to the file: the failure a
// write of those bytes would report.
int file_stream_room(io_stream* stream, uint64_t n, char** room);
// Counts the first `n` bytes put at the room as written; n is at most what
// the room was asked for, and no other call on the stream comes between.
void file_stream_commit(io_stream* stream, uint64_t n);

// Growable memory stream, empty at creation. Seeking past the end from the
// end appends zero bytes up to the target; a seek from the start or the
// current position may land beyond the size (within the storage already reserved), and a
// later write there fills the gap with zero bytes first.
io_stream* memory_stream_new();

// View of the source bytes from `start` up to `end` (absolute source
// positions; end <= 0: to the end of the source). Positions are relative to
// start. Seeks the source to start; null when the source is null, start is
// negative or that seek fails. Does not own the source.
io_stream* window_stream_new(io_stream* source, int64_t start, int64_t end);

// Read-only stream that serves reads and seeks from one buffer over the
// source. `buffered_stream_new` allocates a zero-filled buffer of `size`
// rounded up to a multiple of 8 together with the object;
// `buffered_stream_wrap` uses the caller's buffer of exactly `size` bytes
// (a null buffer behaves like `buffered_stream_new`). With `owns` set, close
// closes the source too. Null for a null source or a size of 0.
// A buffer of `buffered_stream_new` that would hold a whole regular file of
// big_memory_threshold bytes and more, read from a read-only file stream, is
// the file's own pages instead, mapped read-only at once (the same bytes,
// without clearing fresh memory and copying the file into it); should the
// file shrink while it is read, reads of its vanished bytes fail (-1). This
// installs a SIGBUS handler once, which passes other faults on.
io_stream* buffered_stream_new(io_stream* source, bool owns, uint64_t size);
io_stream* buffered_stream_wrap(io_stream* source, bool owns, void* buffer, uint64_t size);

// Pass-through stream whose register (starting at 0xFFFFFFFF) follows every
// byte read or written with crc32_step. No tell or seek. Does not own the
// source.
io_stream* crc_stream_new(io_stream* source);
// The register as it is (not complemented); 0 for anything but a CRC stream.
uint32_t crc_stream_value(io_stream* stream);

// Decompressing stream over an LZSS bit stream (see common/lzss.h). Only
// `read` works; write, tell and seek give -1. Null when the decoder rejects
// the parameters. `read` gives -1 when the source fails or when the bit
// stream turns out truncated or corrupt at its end (bytes decoded before
// that point are still delivered by earlier reads); the failure sticks.
// Does not own the source.
io_stream* lzss_stream_new(io_stream* source, uint8_t window_bits, uint8_t lookahead_bits);

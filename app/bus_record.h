#pragma once
// Bus records: one decoded bus event as it passes from the MDF input glue
// through the conversion driver to the record handler, the list of them that
// one input file yields, and the per-file information.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/big_memory.h"
#include "common/strings.h"

// What a record holds (the `kind` field).
typedef int32_t bus_record_kind;
enum : int32_t {
    bus_record_none = 0,  // a record that no channel group filled
    can_data_frame = 1,
    can_remote_frame = 2,
    can_error_frame = 3,
    lin_frame = 4,
    lin_checksum_error = 5,
    lin_receive_error = 6,
    lin_transmission_error = 7,
    lin_sync_error = 8,
};

// Storage for the data bytes of a file's records: blocks that never move,
// so that records can point into them, released all at once. A frame's
// bytes then cost no heap block of their own.
class bus_data_arena {
public:
    bus_data_arena() noexcept = default;
    // Storage in blocks of `block_size` bytes (2 MiB by default, mapped
    // with huge pages); a longer run of bytes gets a block of its own size.
    explicit bus_data_arena(size_t block_size) noexcept : block_size_(block_size) {}
    ~bus_data_arena() { release(); }
    bus_data_arena(const bus_data_arena&) = delete;
    bus_data_arena& operator=(const bus_data_arena&) = delete;
    bus_data_arena(bus_data_arena&& other) noexcept { take(other); }
    bus_data_arena& operator=(bus_data_arena&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    // Room for n bytes and a zero byte after them; null when memory runs
    // out or n is negative.
    char* allocate(int64_t n) {
        if (n >= 0 && static_cast<uint64_t>(n) < left_) {
            char* bytes = next_;
            next_ += n + 1;
            left_ -= static_cast<uint64_t>(n) + 1;
            return bytes;
        }
        return allocate_in_new_block(n);
    }
    // Releases every block.
    void release() noexcept;
    // Makes all the storage free again for new bytes: the last block of the
    // usual size is kept for them, the others are released. Records that
    // point into the storage must be gone.
    void recycle() noexcept;

private:
    // One block of storage; the blocks form a list through their heads.
    struct block_head {
        block_head* previous;
        size_t size;  // of the whole block, head included
    };
    char* allocate_in_new_block(int64_t n);
    void take(bus_data_arena& other) noexcept {
        block_size_ = other.block_size_;
        last_ = other.last_;
        next_ = other.next_;
        left_ = other.left_;
        other.last_ = nullptr;
        other.next_ = nullptr;
        other.left_ = 0;
    }

    size_t block_size_ = big_memory_threshold;
    block_head* last_ = nullptr;
    char* next_ = nullptr;
    uint64_t left_ = 0;
};

// One decoded bus event. The record owns its data bytes, or, when
// data_shared is set, points at bytes in storage that the records of a file
// share (a bus_data_arena), which outlives the record. The four leading
// flag bytes are read by kind: CAN frames (kinds 1, 2) use ide/dir/edl/esi,
// LIN frames and checksum errors (kinds 4, 5) use the lin_ names. CAN error
// frames (kind 3) carry their error type in a field of its own.
class cBusMsgHelper_t {
public:
    double time;  // seconds since 1970-01-01
    uint8_t channel;  // bus channel number
    uint32_t id;  // frame identifier; bit 31 marks an extended CAN identifier
    short_string data;  // payload bytes (binary)
    int32_t kind;  // bus_record_kind
    union {
        uint8_t ide;
        uint8_t lin_dir;
    };  // extended id / LIN direction (1 transmit)
    union {
        uint8_t dir;
        uint8_t lin_received_count;
    };  // CAN direction (1 transmit) / LIN bytes received
    union {
        uint8_t edl;
        uint8_t lin_checksum;
    };  // CAN FD frame / LIN checksum
    union {
        uint8_t esi;
        uint8_t lin_checksum_model;
    };  // error state indicator / LIN checksum model
    uint8_t brs;  // bit-rate switch
    uint8_t rtr;  // remote transmission request
    uint8_t dlc;  // data length code
    uint8_t data_shared;  // 1: `data` points into shared storage and is not released with the record
    int32_t error_type;  // CAN error frames: 0 to 5

    // All zero with empty data. The constructor, the moves and the
    // destructor are inline: a file's records are made, moved and released
    // by the million.
    cBusMsgHelper_t() noexcept
        : time(0.0),
          channel(0),
          id(0),
          data{},
          kind(bus_record_none),
          ide(0),
          dir(0),
          edl(0),
          esi(0),
          brs(0),
          rtr(0),
          dlc(0),
          data_shared(0),
          error_type(0) {}
    // Copies the data; throws std::bad_alloc when it cannot be stored.
    cBusMsgHelper_t(const cBusMsgHelper_t& other);
    cBusMsgHelper_t& operator=(const cBusMsgHelper_t& other);
    // Takes the other record's data over; the other keeps empty data.
    cBusMsgHelper_t(cBusMsgHelper_t&& other) noexcept : data(other.data), data_shared(other.data_shared) {
        copy_fields_from(other);
        other.data = short_string{};
        other.data_shared = 0;
    }
    cBusMsgHelper_t& operator=(cBusMsgHelper_t&& other) noexcept {
        if (this != &other) {
            drop_data();
            data = other.data;
            data_shared = other.data_shared;
            other.data = short_string{};
            other.data_shared = 0;
            copy_fields_from(other);
        }
        return *this;
    }
    // Every field but the data.
    void copy_fields_from(const cBusMsgHelper_t& other) noexcept {
        time = other.time;
        channel = other.channel;
        id = other.id;
        kind = other.kind;
        ide = other.ide;
        dir = other.dir;
        edl = other.edl;
        esi = other.esi;
        brs = other.brs;
        rtr = other.rtr;
        dlc = other.dlc;
        error_type = other.error_type;
    }
    ~cBusMsgHelper_t() { drop_data(); }
    // Leaves empty data, releasing owned bytes.
    void drop_data() noexcept {
        if (short_string_is_heap(&data) && !data_shared)
            short_string_drop(&data);
        data = short_string{};
        data_shared = 0;
    }
};

// All-zero record with empty data (over storage that holds no record yet).
void bus_record_init(cBusMsgHelper_t* record);
// Makes `to` (an initialised record) a copy of `from`, data included. False
// when the data could not be stored; `to` then keeps its own data.
bool bus_record_copy(cBusMsgHelper_t* to, const cBusMsgHelper_t* from);
// Makes `to` (an initialised record) take `from`'s fields and data over;
// `from` is left with empty data.
void bus_record_move(cBusMsgHelper_t* to, cBusMsgHelper_t* from);
// Releases the data; the record is left with empty data.
void bus_record_destroy(cBusMsgHelper_t* record);
// Makes the record's data the n bytes at `bytes` in shared storage, which
// must hold a zero byte after them and outlive the record; its own data are
// released.
void bus_record_share_data(cBusMsgHelper_t* record, char* bytes, int64_t n);
// Sets the record's data to the n bytes at `src`: up to 22 bytes inside the
// record, longer ones copied into the arena. False when memory runs out.
bool bus_record_set_data(cBusMsgHelper_t* record, bus_data_arena* arena, const void* src, int64_t n);
// Gives a record whose data are empty and inline (a new record) the n bytes
// at `src` followed by zero bytes up to `length` bytes (n <= length): inline
// up to 22 bytes, longer ones in the arena. False when memory runs out.
inline bool bus_record_fill_data(cBusMsgHelper_t* record, bus_data_arena* arena, const void* src, int64_t n,
                                 int64_t length) {
    if (n < 0 || length < n)
        return false;
    if (length <= SHORT_STRING_INLINE_CAPACITY) {
        // The inline bytes are all zero: the length byte and the text.
        if (n > 0)
            std::memcpy(record->data.bytes, src, static_cast<size_t>(n));
        record->data.bytes[23] = static_cast<unsigned char>(length);
        return true;
    }
    char* bytes = arena->allocate(length);
    if (!bytes)
        return false;
    if (n > 0)
        std::memcpy(bytes, src, static_cast<size_t>(n));
    std::memset(bytes + n, 0, static_cast<size_t>(length - n));
    bus_record_share_data(record, bytes, length);
    return true;
}
// Cuts the record's data to n bytes or pads them with zero bytes to n, the
// padded bytes in the arena when they do not fit inside the record. False
// when memory runs out.
bool bus_record_resize_data(cBusMsgHelper_t* record, bus_data_arena* arena, int64_t n);

// The records of one input file in the order they are handed out; a file's
// records take big memory.
using bus_record_array = std::vector<cBusMsgHelper_t, big_allocator<cBusMsgHelper_t>>;

// Time order of records: a time that is not a number goes last, so that
// the order stays a strict weak one whatever a file holds.
inline bool bus_time_earlier(double a, double b) { return !__builtin_isnan(a) && (__builtin_isnan(b) || a < b); }
inline bool bus_record_earlier(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) {
    return bus_time_earlier(a.time, b.time);
}

// Records a source hands out at once: from `first` up to `end`.
struct bus_record_run {
    const cBusMsgHelper_t* first = nullptr;
    const cBusMsgHelper_t* end = nullptr;
    [[nodiscard]] bool empty() const { return first == end; }
};

// What a list takes its records from: records in time order (by
// bus_record_earlier), handed out a run at a time. A source may make its
// records as they are asked for (reading a file piece by piece) or hold
// them all (an array).
class bus_record_source {
public:
    virtual ~bus_record_source() = default;
    // The next run of records; those of the run before it may be released
    // now. An empty run when no record is left, and on a failure (failed()
    // tells). Raises nothing.
    virtual bus_record_run next_run() noexcept = 0;
    // True once the source could not make all of its records.
    [[nodiscard]] virtual bool failed() const noexcept { return false; }
    // True once the source met a record earlier than the one before it: its
    // records are not in time order, and the list ends there (see
    // bus_record_list_out_of_order). Its runs are then empty.
    [[nodiscard]] virtual bool out_of_order() const noexcept { return false; }
    // Asked when next_run gave an empty run: true when the source has no
    // record now but has not ended, none of its records to come being
    // earlier than `*bound` (by bus_time_earlier). The list then keeps the
    // source and asks it again for a run when a record it would hand out
    // might not come before the source's next one.
    [[nodiscard]] virtual bool waiting(double* bound) const noexcept {
        (void)bound;
        return false;
    }
};

// The records of one input file: the records of its sources merged by
// time as they are handed out (the earliest head first; at equal times, or
// when times are not numbers, the source that comes first), then
// `empty_tail` empty records. With sources in file order, each in time
// order, this is the order that merging each source's records in turn into
// the records before it, stably, gives. A waiting source holds the records
// of the others back only while they might not come before its next one.
struct bus_record_list {
    std::vector<std::unique_ptr<bus_record_source>> sources;
    std::vector<bus_record_run> runs;  // per source, its records not yet handed out
    // Per source, 1 while it waits (bus_record_source::waiting), with the
    // bound it gave; how many wait, and the earliest of their bounds.
    std::vector<uint8_t> waiting;
    std::vector<double> bounds;
    size_t nof_waiting = 0;
    double earliest_bound = 0.0;
    size_t last = SIZE_MAX;  // the source of the record handed out last
    uint64_t empty_tail = 0;
    cBusMsgHelper_t empty;
    bool failed = false;
    bool out_of_order = false;  // a source met a record out of time order
    bus_data_arena data;  // shared data bytes of records the list holds
};

// Makes the list hand out the filled array's records (taken over; the
// array is left empty), in their order.
void bus_record_list_init(bus_record_list* list, bus_record_array* records);
// A heap list over the array and the arena of their shared data (both taken
// over; the arena may be null), or null when memory runs out. Release it
// with bus_record_list_free.
bus_record_list* bus_record_list_new(bus_record_array* records, bus_data_arena* data = nullptr);
// A heap list that hands out the records of the groups (taken over, each
// in time order by bus_record_earlier) merged by time, then `empty_tail`
// empty records; the arena of their shared data is taken over too (may be
// null). Null when memory runs out.
bus_record_list* bus_record_list_merging(std::vector<bus_record_array>* groups, uint64_t empty_tail,
                                         bus_data_arena* data);
// A heap list that merges the records of the sources (taken over, in file
// order), then hands out `empty_tail` empty records. The first run of every
// source is asked for at once: a source that fails there fails the list
// before any record is handed out (bus_record_list_failed). Null when
// memory runs out; the sources are then released.
bus_record_list* bus_record_list_of(std::vector<std::unique_ptr<bus_record_source>>* sources, uint64_t empty_tail);
// The next record, valid until the next call; null for a null list, when
// every record has been handed out, when the records could not all be made
// (bus_record_list_failed tells) and when a source's records are not in
// time order (bus_record_list_out_of_order tells). The list keeps
// ownership.
const cBusMsgHelper_t* bus_record_list_next(bus_record_list* list);
// True when the list could not make all of its records: the records handed
// out are then only a part of the file's. False for a null list.
bool bus_record_list_failed(const bus_record_list* list);
// True when the list ended because a source's records turned out not to be
// in time order: the records handed out are a part of the file's, in an
// order that merging its sources whole would not give. The file's records
// are then to be read whole (mdf_input_read_records_whole). False for a
// null list.
bool bus_record_list_out_of_order(const bus_record_list* list);
// Destroys every record and the list; null is allowed.
void bus_record_list_free(bus_record_list* list);

// What the record handler learns about one input file. The owner releases
// the three texts with mdf_file_info_destroy.
struct mdf_file_info {
    short_string input_path;  // input file, relative to the input file system
    short_string output_path;  // output base, relative to the output file system
    short_string serial;  // device serial number text
    double start_time;  // measurement start, seconds since 1970-01-01
    int32_t session;
    int32_t split;
};

// Releases the texts and zeroes every field.
void mdf_file_info_destroy(mdf_file_info* info);

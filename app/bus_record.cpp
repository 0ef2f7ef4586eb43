#include "app/bus_record.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

void bus_record_init(cBusMsgHelper_t* record) { new (record) cBusMsgHelper_t(); }

bool bus_record_copy(cBusMsgHelper_t* to, const cBusMsgHelper_t* from) {
    if (to == from)
        return true;
    // A copy owns its bytes: shared ones are copied into storage of its own.
    short_string copy{};
    if (!short_string_assign_bytes(&copy, short_string_data(&from->data), short_string_length(&from->data)))
        return false;
    to->drop_data();
    to->data = copy;
    to->copy_fields_from(*from);
    return true;
}

void bus_record_move(cBusMsgHelper_t* to, cBusMsgHelper_t* from) { *to = std::move(*from); }

void bus_record_destroy(cBusMsgHelper_t* record) { record->drop_data(); }

void bus_record_share_data(cBusMsgHelper_t* record, char* bytes, int64_t n) {
    record->drop_data();
    bytes[n] = 0;
    record->data.heap.data = bytes;
    record->data.heap.length = n;
    // The heap form's mark; the capacity is the bytes' own length.
    record->data.heap.capacity_complement = ~static_cast<uint64_t>(n);
    record->data_shared = 1;
}

bool bus_record_set_data(cBusMsgHelper_t* record, bus_data_arena* arena, const void* src, int64_t n) {
    if (n <= SHORT_STRING_INLINE_CAPACITY) {
        record->drop_data();
        return n <= 0 || short_string_assign_bytes(&record->data, src, n) != nullptr;
    }
    char* bytes = arena->allocate(n);
    if (!bytes)
        return false;
    std::memcpy(bytes, src, static_cast<size_t>(n));
    bus_record_share_data(record, bytes, n);
    return true;
}

bool bus_record_resize_data(cBusMsgHelper_t* record, bus_data_arena* arena, int64_t n) {
    const int64_t have = short_string_length(&record->data);
    if (n == have)
        return true;
    if (n < 0)
        return false;
    if (n < have) {
        if (record->data_shared) {
            record->data.heap.length = n;
            record->data.heap.data[n] = 0;
            return true;
        }
        return short_string_resize(&record->data, n, '\0') != nullptr || n == 0;
    }
    if (n <= SHORT_STRING_INLINE_CAPACITY && !short_string_is_heap(&record->data))
        return short_string_resize(&record->data, n, '\0') != nullptr;
    char* bytes = arena->allocate(n);
    if (!bytes)
        return false;
    std::memcpy(bytes, short_string_data(&record->data), static_cast<size_t>(have));
    std::memset(bytes + have, 0, static_cast<size_t>(n - have));
    bus_record_share_data(record, bytes, n);
    return true;
}

void bus_data_arena::release() noexcept {
    while (last_) {
        block_head* previous = last_->previous;
        big_memory_free(last_, last_->size);
        last_ = previous;
    }
    next_ = nullptr;
    left_ = 0;
}

void bus_data_arena::recycle() noexcept {
    block_head* kept = nullptr;
    while (last_) {
        block_head* previous = last_->previous;
        if (!kept && last_->size == block_size_) {
            kept = last_;
        } else {
            big_memory_free(last_, last_->size);
        }
        last_ = previous;
    }
    next_ = nullptr;
    left_ = 0;
    if (kept) {
        kept->previous = nullptr;
        last_ = kept;
        next_ = reinterpret_cast<char*>(kept) + sizeof(block_head);
        left_ = kept->size - sizeof(block_head);
    }
}

char* bus_data_arena::allocate_in_new_block(int64_t n) {
    if (n < 0)
        return nullptr;
    const size_t block_size = block_size_;
    const size_t head = sizeof(block_head);
    const uint64_t need = static_cast<uint64_t>(n) + 1;
    if (need > SIZE_MAX - head)
        return nullptr;
    const size_t size = need + head > block_size ? static_cast<size_t>(need + head) : block_size;
    auto* block = static_cast<block_head*>(big_memory_alloc(size));
    if (!block)
        return nullptr;
    block->previous = last_;
    block->size = size;
    last_ = block;
    char* bytes = reinterpret_cast<char*>(block) + head;
    next_ = bytes + need;
    left_ = size - head - need;
    return bytes;
}

cBusMsgHelper_t::cBusMsgHelper_t(const cBusMsgHelper_t& other) {
    bus_record_init(this);
    if (!bus_record_copy(this, &other))
        throw std::bad_alloc();
}

cBusMsgHelper_t& cBusMsgHelper_t::operator=(const cBusMsgHelper_t& other) {
    if (!bus_record_copy(this, &other))
        throw std::bad_alloc();
    return *this;
}

namespace {

// The records of an array, as one run.
class array_source final : public bus_record_source {
public:
    explicit array_source(bus_record_array* records) {
        if (records)
            records_.swap(*records);
    }
    bus_record_run next_run() noexcept override {
        if (given_)
            return {};
        given_ = true;
        return {records_.data(), records_.data() + records_.size()};
    }

private:
    bus_record_array records_;
    bool given_ = false;
};

// The first waiting source, or SIZE_MAX.
size_t first_waiting(const bus_record_list* list) {
    for (size_t w = 0; w < list->waiting.size(); w++)
        if (list->waiting[w])
            return w;
    return SIZE_MAX;
}

// Asks the source for its next run; a failed source fails the list. The
// run of a source that has ended is all null; one that waits is noted with
// its bound.
void refill(bus_record_list* list, size_t index) {
    bus_record_source& source = *list->sources[index];
    bus_record_run run = source.next_run();
    bool waits = false;
    if (run.empty()) {
        run = bus_record_run{};
        double bound = 0.0;
        waits = !source.failed() && !source.out_of_order() && source.waiting(&bound);
        if (waits)
            list->bounds[index] = bound;
    }
    list->runs[index] = run;
    if (waits || list->waiting[index]) {
        if (!waits)
            list->nof_waiting--;
        else if (!list->waiting[index])
            list->nof_waiting++;
        list->waiting[index] = waits ? 1 : 0;
        bool any = false;
        for (size_t w = 0; w < list->waiting.size(); w++)
            if (list->waiting[w] && (!any || bus_time_earlier(list->bounds[w], list->earliest_bound))) {
                list->earliest_bound = list->bounds[w];
                any = true;
            }
    }
    if (source.failed())
        list->failed = true;
    else if (source.out_of_order())
        list->out_of_order = true;
}

// The first waiting source whose next record might come before the record
// at the head of source `best`'s run, or SIZE_MAX when there is none: at
// equal times the source that comes first goes first.
size_t first_blocking(const bus_record_list* list, size_t best, double time) {
    for (size_t w = 0; w < list->waiting.size(); w++) {
        if (!list->waiting[w])
            continue;
        const double bound = list->bounds[w];
        if (best < w ? bus_time_earlier(bound, time) : !bus_time_earlier(time, bound))
            return w;
    }
    return SIZE_MAX;
}

// The run whose head is the earliest, the first of equal ones; null when
// every run is empty.
inline bus_record_run* earliest_run(bus_record_list* list) {
    bus_record_run* best = nullptr;
    for (bus_record_run& run : list->runs)
        if (!run.empty() && (!best || bus_record_earlier(*run.first, *best->first)))
            best = &run;
    return best;
}

// The run whose head goes next, `best` being the earliest, while sources
// wait: a waiting source reads on (each time at least a piece of its
// records, so that it gets a record, moves its bound on or ends) until no
// record of its own could come before the earliest head. The other runs
// stay where they are. Null when no record is left or the list failed or
// ended out of order.
[[gnu::noinline]] bus_record_run* unblocked_run(bus_record_list* list, bus_record_run* best) {
    for (;;) {
        const size_t w = best ? first_blocking(list, static_cast<size_t>(best - list->runs.data()), best->first->time)
                              : first_waiting(list);
        if (w == SIZE_MAX)
            return best;
        refill(list, w);
        if (list->failed || list->out_of_order)
            return nullptr;
        best = earliest_run(list);
    }
}

}  // namespace

void bus_record_list_init(bus_record_list* list, bus_record_array* records) {
    if (!list)
        return;
    list->sources.clear();
    list->runs.clear();
    list->sources.push_back(std::make_unique<array_source>(records));
    list->runs.push_back(list->sources.back()->next_run());
    list->waiting.assign(1, 0);
    list->bounds.assign(1, 0.0);
    list->nof_waiting = 0;
    list->empty_tail = 0;
    list->failed = false;
    list->out_of_order = false;
    list->last = SIZE_MAX;
}

bus_record_list* bus_record_list_new(bus_record_array* records, bus_data_arena* data) {
    auto* list = new (std::nothrow) bus_record_list{};
    if (!list)
        return nullptr;
    try {
        bus_record_list_init(list, records);
    } catch (...) {
        delete list;
        return nullptr;
    }
    if (data)
        list->data = std::move(*data);
    return list;
}

bus_record_list* bus_record_list_merging(std::vector<bus_record_array>* groups, uint64_t empty_tail,
                                         bus_data_arena* data) {
    std::vector<std::unique_ptr<bus_record_source>> sources;
    try {
        if (groups)
            for (bus_record_array& group : *groups)
                sources.push_back(std::make_unique<array_source>(&group));
    } catch (...) {
        return nullptr;
    }
    bus_record_list* list = bus_record_list_of(&sources, empty_tail);
    if (list && data)
        list->data = std::move(*data);
    return list;
}

bus_record_list* bus_record_list_of(std::vector<std::unique_ptr<bus_record_source>>* sources, uint64_t empty_tail) {
    auto* list = new (std::nothrow) bus_record_list{};
    if (!list) {
        if (sources)
            sources->clear();
        return nullptr;
    }
    try {
        if (sources)
            list->sources.swap(*sources);
        list->runs.resize(list->sources.size());
        list->waiting.resize(list->sources.size());
        list->bounds.resize(list->sources.size());
    } catch (...) {
        delete list;
        return nullptr;
    }
    list->empty_tail = empty_tail;
    for (size_t i = 0; i < list->sources.size() && !list->failed && !list->out_of_order; i++)
        refill(list, i);
    return list;
}

const cBusMsgHelper_t* bus_record_list_next(bus_record_list* list) {
    if (!list || list->failed || list->out_of_order)
        return nullptr;
    // The run of the record handed out last moves on now, not when that
    // record was handed out: it stays valid until this call.
    if (list->last < list->runs.size()) {
        const bus_record_run& last = list->runs[list->last];
        if (last.empty() && last.first) {
            refill(list, list->last);
            if (list->failed || list->out_of_order)
                return nullptr;
        }
    }
    bus_record_run* best = earliest_run(list);
    // A head earlier than every bound goes at once.
    if (list->nof_waiting != 0 && !(best && bus_time_earlier(best->first->time, list->earliest_bound))) {
        best = unblocked_run(list, best);
        if (list->failed || list->out_of_order)
            return nullptr;
    }
    if (best) {
        list->last = static_cast<size_t>(best - list->runs.data());
        return best->first++;
    }
    list->last = SIZE_MAX;
    if (list->empty_tail > 0) {
        list->empty_tail--;
        return &list->empty;
    }
    return nullptr;
}

bool bus_record_list_failed(const bus_record_list* list) { return list && list->failed; }

bool bus_record_list_out_of_order(const bus_record_list* list) { return list && list->out_of_order; }

void bus_record_list_free(bus_record_list* list) { delete list; }

void mdf_file_info_destroy(mdf_file_info* info) {
    if (!info)
        return;
    short_string_drop(&info->input_path);
    short_string_drop(&info->output_path);
    short_string_drop(&info->serial);
    *info = mdf_file_info{};
}

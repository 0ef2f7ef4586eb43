/*
 * Implements typed vectors, linear-probing hash tables and sorted maps: each operation is written
 * once as a template, and macros stamp out named functions for each element type. Per-type
 * behaviour (how an element is dropped, copied, compared, hashed and keyed) comes from
 * vector_traits and hash_traits, while sorted maps hand their work to aa_tree with a traits type
 * per map. Storage comes from malloc and realloc, and elements change place by their bytes, so
 * owned strings move without being copied. Only the copy paths allocate new strings, and each
 * undoes its partial work when an allocation fails. The _set_move and _insert_move functions
 * consume the strings they are given on every path.
 */
#include "common/containers.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Multiplier that spreads integer keys and double bit patterns, whose low byte then gives the tag
// and whose low 32 bits give the home bucket.
constexpr uint64_t hash_multiplier = 0xc6a4a7935bd1e99dULL;

// ---- Text helpers ----

// Sets up `out` as an independent copy of n bytes; false (out empty, owning
// nothing) when the storage cannot be had.
bool copy_bytes(short_string* out, const char* data, int64_t n) {
    *out = short_string{};
    // short_string_assign_bytes signals failure with null; that is the only case reported as
    // false.
    return short_string_assign_bytes(out, data, n) != nullptr;
}

bool copy_string(short_string* out, const short_string* in) {
    return copy_bytes(out, short_string_data(in), short_string_length(in));
}

// The text must be NUL-terminated; its bytes up to the terminator are copied.
bool copy_text(short_string* out, const char* text) {
    return copy_bytes(out, text, static_cast<int64_t>(std::strlen(text)));
}

// short_string_hash of a NUL-terminated text, through a read-only view of it.
uint64_t hash_text(const char* text) {
    const size_t n = std::strlen(text);
    // The view owns nothing and is never passed to short_string_drop, so pointing it at the
    // caller's text through const_cast only exposes the text to short_string_hash.
    short_string view{};
    // Texts up to SHORT_STRING_INLINE_CAPACITY bytes take the inline form, with the length written
    // to byte 23; longer ones use the heap fields, with length and complemented capacity both set
    // from n.
    if (n <= static_cast<size_t>(SHORT_STRING_INLINE_CAPACITY)) {
        std::memcpy(view.bytes, text, n);
        view.bytes[23] = static_cast<unsigned char>(n);
    } else {
        view.heap.data = const_cast<char*>(text);
        view.heap.length = static_cast<int64_t>(n);
        view.heap.capacity_complement = ~static_cast<uint64_t>(n);
    }
    return short_string_hash(&view);
}

// Reduces strcmp results to -1, 0 or 1; for example, a strcmp result of 7 becomes 1.
int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// ---- Vector element traits ----

template <class T>
struct vector_traits {
    using value_arg = T;
    // Plain element types: nothing to release, copying is assignment and cannot fail, and compare
    // needs only operator<.
    static void drop(T&) {}
    static bool copy(T& out, const T& in) {
        out = in;
        return true;
    }
    static int compare(const T& element, value_arg value) { return element < value ? -1 : value < element ? 1 : 0; }
};

// Strings are compared against C text by byte order, copied into fresh storage (which can fail),
// and dropped when removed.
template <>
struct vector_traits<short_string> {
    using value_arg = const char*;
    static void drop(short_string& s) { short_string_drop(&s); }
    static bool copy(short_string& out, const short_string& in) { return copy_string(&out, &in); }
    static int compare(const short_string& element, value_arg value) {
        return sign_of(std::strcmp(short_string_data(&element), value));
    }
};

// ---- Generic vector ----

namespace vec {

template <class T>
using pos = vector_pos<T>;

template <class T>
T* end_of(const vector_of<T>* v) {
    // Null for a vector that has never held storage, so callers can compare against it without
    // touching items.
    return v->items != nullptr ? v->items + v->count : nullptr;
}

template <class T>
void clear(vector_of<T>* v) {
    if (v->items == nullptr)
        return;
    // Drops in reverse order and keeps the storage and capacity for reuse.
    for (int64_t i = v->count; i > 0; --i)
        vector_traits<T>::drop(v->items[i - 1]);
    v->count = 0;
}

template <class T>
void destroy(vector_of<T>* v) {
    if (v->items == nullptr)
        return;
    // Drops the elements before freeing the array, then resets every field so the vector can be
    // used again.
    clear(v);
    std::free(v->items);
    *v = vector_of<T>{};
}

template <class T>
bool reserve(vector_of<T>* v, int64_t n) {
    // Returns early unless the capacity is too small or n equals a nonzero count; the second case
    // shrinks to fit, e.g. count 5 with capacity 8 and reserve(5) reallocates to 5. A request
    // below count (count 5, reserve(3)) does nothing.
    if (!(v->capacity < n || (n != 0 && n == v->count)))
        return true;
    // Keeps n * sizeof(T) within PTRDIFF_MAX so the byte count cannot wrap; a negative n never
    // gets here because capacity is at least 0.
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(T))
        return false;
    // realloc moves the existing elements by their bytes; on failure the old array and capacity
    // are left untouched.
    T* items = static_cast<T*>(std::realloc(static_cast<void*>(v->items), static_cast<size_t>(n) * sizeof(T)));
    if (items == nullptr)
        return false;
    v->items = items;
    v->capacity = n;
    return true;
}

// a + b, saturated at the largest int64 (reserve then fails).
int64_t add_saturated(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

template <class T>
T* push(vector_of<T>* v, const T& value) {
    // Grows to count * 1.5 + 4 when full: capacities go 0, 4, 10, 19, and so on.
    if (v->count == v->capacity && !reserve(v, add_saturated(v->count + v->count / 2, 4)))
        return nullptr;
    // The value is stored by assignment, not through vector_traits::copy.
    v->items[v->count] = value;
    return &v->items[v->count++];
}

template <class T>
pos<T> insert_gap(vector_of<T>* v, T* position, int64_t n) {
    // The index is taken before reserve, because realloc may move items and leave position
    // dangling; a null position means appending at the end.
    const int64_t index = position != nullptr ? position - v->items : v->count;
    // Rejects a negative n and any n that would push count past INT64_MAX, leaving the vector
    // unchanged.
    if (n < 0 || n > INT64_MAX - v->count)
        return {nullptr, end_of(v)};
    // For example, inserting 2 into a full vector of 3 reserves 2 + 3 + 1 = 6 slots.
    if (v->count + n > v->capacity && !reserve(v, add_saturated(n, v->count + v->count / 2)))
        return {nullptr, end_of(v)};
    const int64_t tail = v->count - index;
    // Shifts the tail right by n; the n slots opened at index hold stale bytes that the caller
    // must fill before anything drops them.
    if (n > 0 && tail > 0)
        std::memmove(static_cast<void*>(v->items + index + n), v->items + index, static_cast<size_t>(tail) * sizeof(T));
    v->count += n;
    // The position is null when there is still no storage, as with a zero-length gap in an empty
    // vector.
    return {v->items != nullptr ? v->items + index : nullptr, end_of(v)};
}

// Closes a gap of n elements at index again (after a failed fill).
template <class T>
void close_gap(vector_of<T>* v, int64_t index, int64_t n) {
    // Moves the tail left over the n slots without dropping them; the caller has already dropped
    // or never filled them.
    const int64_t tail = v->count - index - n;
    if (tail > 0)
        std::memmove(static_cast<void*>(v->items + index), v->items + index + n, static_cast<size_t>(tail) * sizeof(T));
    v->count -= n;
}

template <class T>
pos<T> insert_move(vector_of<T>* v, T* position, const T* first, const T* last) {
    const int64_t n = last - first;
    pos<T> gap = insert_gap(v, position, n);
    // Takes over the source elements by their bytes without vector_traits::copy, so for owning
    // types the vector now holds what the source range held.
    if (gap.position != nullptr && n > 0)
        std::memcpy(static_cast<void*>(gap.position), first, static_cast<size_t>(n) * sizeof(T));
    return gap;
}

template <class T>
pos<T> insert_copy(vector_of<T>* v, T* position, const T* first, const T* last) {
    const int64_t n = last - first;
    pos<T> gap = insert_gap(v, position, n);
    if (gap.position == nullptr)
        return gap;
    for (int64_t i = 0; i < n; ++i) {
        // On a failed copy the i copies already made are dropped and the gap is closed, leaving
        // the vector as it was apart from capacity; the failing slot owns nothing, so it is not
        // dropped.
        if (!vector_traits<T>::copy(gap.position[i], first[i])) {
            for (int64_t j = i; j > 0; --j)
                vector_traits<T>::drop(gap.position[j - 1]);
            close_gap(v, gap.position - v->items, n);
            return {nullptr, end_of(v)};
        }
    }
    return gap;
}

template <class T>
pos<T> erase(vector_of<T>* v, T* first, T* last) {
    // Erasing from a null position or from a vector with no storage changes nothing.
    if (first == nullptr || v->items == nullptr)
        return {nullptr, end_of(v)};
    // A null last means up to the end of the vector.
    if (last == nullptr)
        last = end_of(v);
    // A reversed range counts as empty.
    const int64_t n = last > first ? last - first : 0;
    for (int64_t i = n; i > 0; --i)
        vector_traits<T>::drop(first[i - 1]);
    close_gap(v, first - v->items, n);
    T* end = end_of(v);
    // The returned position is the element that followed the erased range, now at first, or null
    // when the range reached the end.
    return {first == end ? nullptr : first, end};
}

template <class T>
vector_of<T> from_array(const T* array, int64_t count) {
    vector_of<T> v{};
    if (array == nullptr || count <= 0)
        return v;
    // A failed copy leaves a zero-count vector that may still hold storage, so destroy frees it
    // and the result is empty.
    if (insert_copy(&v, static_cast<T*>(nullptr), array, array + count).position == nullptr)
        destroy(&v);
    return v;
}

template <class T>
bool resize(vector_of<T>* v, int64_t n, const T& fill_in) {
    if (n < 0)
        return false;
    // A copy of the fill value's bytes: the fill may be an element of v.
    const T fill = fill_in;
    // Shrinking drops the trailing elements, then reserve(n) trims capacity to n; at n == 0
    // reserve does nothing and the array is kept.
    if (n < v->count) {
        for (int64_t i = v->count; i > n; --i)
            vector_traits<T>::drop(v->items[i - 1]);
        v->count = n;
        return reserve(v, n);
    }
    // Growing reserves exactly n, not the geometric growth that push uses.
    if (!reserve(v, n))
        return false;
    for (int64_t i = v->count; i < n; ++i) {
        // On a failed copy the new elements are dropped and count stays at its old value, but the
        // larger capacity is kept.
        if (!vector_traits<T>::copy(v->items[i], fill)) {
            for (int64_t j = i; j > v->count; --j)
                vector_traits<T>::drop(v->items[j - 1]);
            return false;
        }
    }
    v->count = n;
    return true;
}

// The end of a range given by two positions.
template <class T>
T* range_stop(pos<T> first, pos<T> last) {
    // A null last position means the end of first's vector, except that a null first makes the
    // range empty.
    if (last.position != nullptr)
        return last.position;
    return first.position != nullptr ? last.end : nullptr;
}

template <class T>
pos<T> find(pos<T> first, pos<T> last, typename vector_traits<T>::value_arg value) {
    T* stop = range_stop(first, last);
    if (first.position != nullptr)
        for (T* p = first.position; p < stop; ++p)
            if (vector_traits<T>::compare(*p, value) == 0)
                return {p, first.end};
    // A miss returns a null position together with the vector end taken from last.
    return {nullptr, last.end};
}

// The range must be sorted ascending by vector_traits::compare. On a miss, out receives the
// insertion point: in [1,3,5], searching for 4 narrows low to index 2 (mid 1 holds 3 < 4, mid 2
// holds 5 > 4), so out is items + 2; searching for 6 ends at the end, so out is null.
template <class T>
pos<T> bsearch(pos<T> first, pos<T> last, typename vector_traits<T>::value_arg value, pos<T>* out) {
    T* low = first.position;
    T* high = range_stop(first, last);
    if (low != nullptr) {
        while (low < high) {
            T* mid = low + (high - low) / 2;
            const int c = vector_traits<T>::compare(*mid, value);
            if (c == 0) {
                if (out != nullptr)
                    *out = {mid, first.end};
                return {mid, first.end};
            }
            if (c > 0)
                high = mid;
            else
                low = mid + 1;
        }
    }
    if (out != nullptr)
        *out = {low == last.end ? nullptr : low, first.end};
    // A miss always returns a null position; only out carries the insertion point.
    return {nullptr, first.end};
}

}  // namespace vec

// ---- Hash-table entry traits ----

template <class Entry>
struct hash_traits;

template <>
struct hash_traits<string_set_entry> {
    using key_arg = const char*;
    // Keys are hashed from their C text, both on lookup and when reserve rehashes stored keys
    // through key_of.
    static uint64_t hash(key_arg key) { return hash_text(key); }
    static key_arg key_of(const string_set_entry& e) { return short_string_data(&e.key); }
    static bool equal(const string_set_entry& e, key_arg key) {
        return std::strcmp(short_string_data(&e.key), key) == 0;
    }
    static void drop(string_set_entry& e) { short_string_drop(&e.key); }
    // copy_string leaves out.key owning nothing on failure, so there is nothing to undo.
    static bool copy(string_set_entry& out, const string_set_entry& in) { return copy_string(&out.key, &in.key); }
};

template <>
struct hash_traits<string_map_entry> {
    using key_arg = const char*;
    static uint64_t hash(key_arg key) { return hash_text(key); }
    static key_arg key_of(const string_map_entry& e) { return short_string_data(&e.key); }
    static bool equal(const string_map_entry& e, key_arg key) {
        return std::strcmp(short_string_data(&e.key), key) == 0;
    }
    static void drop(string_map_entry& e) {
        short_string_drop(&e.key);
        short_string_drop(&e.value);
    }
    static bool copy(string_map_entry& out, const string_map_entry& in) {
        if (!copy_string(&out.key, &in.key))
            return false;
        // When the value copy fails, the key copied first is dropped so that out owns nothing, as
        // the other failure paths expect.
        if (!copy_string(&out.value, &in.value)) {
            short_string_drop(&out.key);
            return false;
        }
        return true;
    }
};

template <>
struct hash_traits<u64_set_entry> {
    using key_arg = uint64_t;
    // Multiplying spreads consecutive integers across the low bits that tag_of and home_of read.
    static uint64_t hash(key_arg key) { return key * hash_multiplier; }
    static key_arg key_of(const u64_set_entry& e) { return e.key; }
    static bool equal(const u64_set_entry& e, key_arg key) { return e.key == key; }
    static void drop(u64_set_entry&) {}
    static bool copy(u64_set_entry& out, const u64_set_entry& in) {
        out = in;
        return true;
    }
};

template <>
struct hash_traits<double_map_entry> {
    using key_arg = double;
    // The key is hashed by its bit pattern, so equal values with different bit patterns get
    // different hashes.
    static uint64_t hash(key_arg key) {
        uint64_t bits;
        std::memcpy(&bits, &key, sizeof bits);
        return bits * hash_multiplier;
    }
    static key_arg key_of(const double_map_entry& e) { return e.key; }
    // Ordered equality: a NaN key never matches.
    static bool equal(const double_map_entry& e, key_arg key) { return e.key == key; }
    static void drop(double_map_entry&) {}
    static bool copy(double_map_entry& out, const double_map_entry& in) {
        out = in;
        return true;
    }
};

// ---- Generic hash table ----

namespace hash {

// The top bit is forced on so a tag is never 0, which marks an empty bucket; a hash whose low byte
// is 0x12 gets tag 0x92.
uint8_t tag_of(uint64_t h) { return static_cast<uint8_t>((h & 0xFF) | 0x80); }

int32_t home_of(uint64_t h, int32_t bucket_count) {
    // Scales the low 32 bits into [0, bucket_count) without a division: with bucket_count 11, a
    // low half of 0x80000000 gives bucket 5.
    return static_cast<int32_t>(((h & 0xFFFFFFFFu) * static_cast<uint64_t>(bucket_count)) >> 32);
}

template <class E>
bool present(const hash_table<E>* t, hash_find_result f) {
    // Distinguishes a found key from the empty bucket that find returns on a miss; a table without
    // buckets holds nothing.
    return t->bucket_count > 0 && t->metadata[f.index] != 0;
}

// Returns the key's bucket, or else the first empty bucket on its linear probe, which is where
// insert places a new key; the tag is returned so insert need not hash again.
template <class E>
hash_find_result find(const hash_table<E>* t, typename hash_traits<E>::key_arg key) {
    const uint64_t h = hash_traits<E>::hash(key);
    const uint8_t tag = tag_of(h);
    const int32_t buckets = t->bucket_count;
    // An empty table reports index 0, which present rejects through bucket_count.
    if (buckets <= 0 || t->metadata == nullptr)
        return {0, tag};
    int32_t i = home_of(h, buckets);
    // At most bucket_count - 1 buckets are in use, so an empty one ends the probe.
    for (int32_t probes = 0; probes < buckets; ++probes) {
        const uint8_t m = t->metadata[i];
        if (m == 0)
            return {i, tag};
        if (m == tag && hash_traits<E>::equal(t->entries[i], key))
            return {i, tag};
        if (++i == buckets)
            i = 0;
    }
    // Reached only when every bucket was probed without an empty one or a match.
    return {i, tag};
}

template <class E>
void drop_entries(hash_table<E>* t) {
    // Only occupied buckets hold constructed entries; the rest are raw malloc bytes.
    for (int32_t i = 0; i < t->bucket_count; ++i)
        if (t->metadata[i] != 0)
            hash_traits<E>::drop(t->entries[i]);
}

template <class E>
void destroy(hash_table<E>* t) {
    // Frees both arrays and resets the table to its empty state, usable again.
    if (t->metadata != nullptr)
        drop_entries(t);
    std::free(t->entries);
    std::free(t->metadata);
    *t = hash_table<E>{};
}

template <class E>
void clear(hash_table<E>* t) {
    if (t->metadata == nullptr)
        return;
    drop_entries(t);
    // Clears only the bucket bytes, keeping the sentinel byte past the end and the allocation.
    std::memset(t->metadata, 0, static_cast<size_t>(t->bucket_count));
    t->count = 0;
}

template <class E>
bool reserve(hash_table<E>* t, int32_t n) {
    // Returns early when the buckets already reach n, unless n equals count; reserve(count)
    // therefore always rebuilds.
    if (t->bucket_count >= n && n != t->count)
        return true;
    // Sizes for a load of 85%: n = 10 gives 11.76, so (11 + 4) | 1 = 15 buckets; n = 100 gives
    // (117 + 4) | 1 = 121. The limit keeps the bucket count within int32.
    const float wanted = static_cast<float>(n) / 0.85f;
    if (!(wanted < 2147483000.0f))
        return false;
    const int32_t buckets = (static_cast<int32_t>(wanted) + 4) | 1;
    auto* entries = static_cast<E*>(std::malloc(static_cast<size_t>(buckets) * sizeof(E)));
    // calloc starts every bucket empty; the extra byte past the last bucket is set to 0xFF below.
    auto* metadata = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(buckets) + 1, 1));
    // When either allocation fails, the old table is left as it was.
    if (entries == nullptr || metadata == nullptr) {
        std::free(entries);
        std::free(metadata);
        return false;
    }
    metadata[buckets] = 0xFF;
    // Rehashes each occupied entry from its key and places it by linear probing in the new arrays.
    for (int32_t i = 0; i < t->bucket_count; ++i) {
        if (t->metadata[i] == 0)
            continue;
        const uint64_t h = hash_traits<E>::hash(hash_traits<E>::key_of(t->entries[i]));
        int32_t j = home_of(h, buckets);
        while (metadata[j] != 0)
            if (++j == buckets)
                j = 0;
        // The entry moves by its bytes, so its owned strings change place without being copied or
        // dropped.
        std::memcpy(static_cast<void*>(&entries[j]), &t->entries[i], sizeof(E));
        metadata[j] = tag_of(h);
    }
    // The old arrays are freed without dropping entries, because their contents now live in the
    // new arrays.
    std::free(t->entries);
    std::free(t->metadata);
    t->entries = entries;
    t->metadata = metadata;
    t->bucket_count = buckets;
    return true;
}

template <class E>
hash_table<E> make(int32_t n) {
    hash_table<E> t{};
    // If reserve fails, the result is simply an empty table with no buckets.
    reserve(&t, n);
    return t;
}

// Returns the existing entry with inserted false, or a fresh bucket with inserted true whose key
// and value are still unwritten: the caller must write the key before any call that rehashes,
// since reserve reads stored keys.
template <class E>
hash_insert_result<E> insert(hash_table<E>* t, typename hash_traits<E>::key_arg key) {
    // Grows once count + 1 reaches 85% of the buckets: at 5 buckets with count 4, 5 >= 4, so
    // reserve(6) makes 11 buckets. At count 3, reserve(4) is a no-op, and the check below guards
    // the last empty bucket.
    if (t->count + 1 >= static_cast<int32_t>(static_cast<float>(t->bucket_count) * 0.85f)) {
        const int64_t wanted = static_cast<int64_t>(t->count) * 3 / 2;
        if (wanted > INT32_MAX || !reserve(t, static_cast<int32_t>(wanted)))
            return {nullptr, false};
    }
    const hash_find_result f = find(t, key);
    // The key is already present, so nothing is inserted.
    if (t->metadata[f.index] != 0)
        return {&t->entries[f.index], false};
    if (t->count + 1 >= t->bucket_count)  // never fill the last empty bucket
        return {nullptr, false};
    // Marks the bucket occupied with the key's tag; the entry bytes are left for the caller.
    t->metadata[f.index] = f.tag;
    ++t->count;
    return {&t->entries[f.index], true};
}

// Removes an entry by backward shifting, with no tombstones, so probes keep ending at the first
// empty bucket. Pointers outside the entries array, or to empty buckets, are ignored.
template <class E>
void erase(hash_table<E>* t, E* entry) {
    if (entry == nullptr || t->entries == nullptr)
        return;
    const int32_t buckets = t->bucket_count;
    int32_t hole = static_cast<int32_t>(entry - t->entries);
    if (hole < 0 || hole >= buckets || t->metadata[hole] == 0)
        return;
    // The erased entry is dropped first; its bucket becomes the hole that later entries may move
    // into.
    hash_traits<E>::drop(t->entries[hole]);
    int32_t i = hole;
    for (;;) {
        if (++i == buckets)
            i = 0;
        if (t->metadata[i] == 0) {
            t->metadata[hole] = 0;
            --t->count;
            return;
        }
        // Each following occupied entry is tested against its home bucket until an empty bucket
        // ends the probe run.
        const int32_t home = home_of(hash_traits<E>::hash(hash_traits<E>::key_of(t->entries[i])), buckets);
        // Leave the entry when its home lies cyclically in (hole, i].
        const int32_t to_home = (home - hole + buckets) % buckets;
        const int32_t to_current = (i - hole + buckets) % buckets;
        // With 7 buckets and the hole at 2, an entry at 3 homed at 3 stays (to_home 1 <=
        // to_current 1); an entry at 4 homed at 2 or at 1 moves into the hole (to_home 0, or 6 >
        // 2).
        if (to_home != 0 && to_home <= to_current)
            continue;
        // Moving the entry and its tag leaves a new hole at i, which the loop continues to fill.
        std::memcpy(static_cast<void*>(&t->entries[hole]), &t->entries[i], sizeof(E));
        t->metadata[hole] = t->metadata[i];
        hole = i;
    }
}

template <class E>
hash_table<E> copy(const hash_table<E>* t) {
    hash_table<E> out{};
    if (t->entries == nullptr || t->metadata == nullptr || t->bucket_count <= 0)
        return out;
    const size_t buckets = static_cast<size_t>(t->bucket_count);
    out.entries = static_cast<E*>(std::malloc(buckets * sizeof(E)));
    out.metadata = static_cast<uint8_t*>(std::malloc(buckets + 1));
    if (out.entries == nullptr || out.metadata == nullptr) {
        std::free(out.entries);
        std::free(out.metadata);
        return hash_table<E>{};
    }
    // The copy keeps the same bucket layout and the sentinel byte, so each entry sits in the same
    // bucket and nothing needs rehashing.
    std::memcpy(out.metadata, t->metadata, buckets + 1);
    out.bucket_count = t->bucket_count;
    for (size_t i = 0; i < buckets; ++i) {
        if (t->metadata[i] == 0)
            continue;
        // Zeroing the buckets from i onward keeps destroy from dropping slots that were never
        // written; the failed copy itself owns nothing.
        if (!hash_traits<E>::copy(out.entries[i], t->entries[i])) {
            // Drop the copies made so far and give back an empty table.
            std::memset(out.metadata + i, 0, buckets - i);
            destroy(&out);
            return hash_table<E>{};
        }
    }
    out.count = t->count;
    return out;
}

}  // namespace hash

}  // namespace

// Copies key then value; when the value copy fails, the key copy is dropped so out owns nothing.
bool string_sorted_map_traits::copy(entry_type& out, const entry_type& in) {
    if (!copy_string(&out.key, &in.key))
        return false;
    if (!copy_string(&out.value, &in.value)) {
        short_string_drop(&out.key);
        return false;
    }
    return true;
}

// ======================================================================
// Vector instances
// ======================================================================

#define CORVANE_DEFINE_VECTOR_COMMON(X, T, FILL, FILL_VALUE, PUSH_ARG)                                     \
    void X##_init(X* v) { *v = X{}; }                                                                      \
    void X##_clear(X* v) { vec::clear(v); }                                                                \
    void X##_destroy(X* v) { vec::destroy(v); }                                                            \
    bool X##_reserve(X* v, int64_t n) { return vec::reserve(v, n); }                                       \
    bool X##_resize(X* v, int64_t n, FILL fill) { return vec::resize(v, n, FILL_VALUE); }                  \
    T* X##_push(X* v, PUSH_ARG value) { return vec::push(v, value); }                                      \
    vector_pos<T> X##_insert_gap(X* v, T* position, int64_t n) { return vec::insert_gap(v, position, n); } \
    vector_pos<T> X##_insert_move(X* v, T* position, const T* first, const T* last) {                      \
        return vec::insert_move(v, position, first, last);                                                 \
    }                                                                                                      \
    vector_pos<T> X##_insert_copy(X* v, T* position, const T* first, const T* last) {                      \
        return vec::insert_copy(v, position, first, last);                                                 \
    }                                                                                                      \
    vector_pos<T> X##_erase(X* v, T* first, T* last) { return vec::erase(v, first, last); }                \
    X X##_from_array(const T* array, int64_t count) { return vec::from_array(array, count); }              \
    vector_pos<T> X##_find(vector_pos<T> first, vector_pos<T> last, vector_traits<T>::value_arg value) {   \
        return vec::find(first, last, value);                                                              \
    }                                                                                                      \
    vector_pos<T> X##_bsearch(vector_pos<T> first, vector_pos<T> last, vector_traits<T>::value_arg value,  \
                              vector_pos<T>* out) {                                                        \
        return vec::bsearch(first, last, value, out);                                                      \
    }

// Number vectors take their fill and push values by value, and add a three-way compare of two
// elements that uses only operator<.
#define CORVANE_DEFINE_NUMBER_VECTOR(X, T)         \
    CORVANE_DEFINE_VECTOR_COMMON(X, T, T, fill, T) \
    int X##_compare(const T* a, const T* b) { return *a < *b ? -1 : *b < *a ? 1 : 0; }

// Each instance defines the vector functions named by the prefix for its element type.
CORVANE_DEFINE_NUMBER_VECTOR(byte_vector, uint8_t)
CORVANE_DEFINE_NUMBER_VECTOR(u16_vector, uint16_t)
CORVANE_DEFINE_NUMBER_VECTOR(u32_vector, uint32_t)
CORVANE_DEFINE_NUMBER_VECTOR(u64_vector, uint64_t)

CORVANE_DEFINE_VECTOR_COMMON(string_vector, short_string, const short_string*, fill != nullptr ? *fill : short_string{},
                             short_string)

int string_vector_compare(const short_string* a, const short_string* b) {
    // Orders strings by byte value, the same order as vector_traits<short_string>::compare, so it
    // fits vectors searched with string_vector_bsearch.
    return sign_of(std::strcmp(short_string_data(a), short_string_data(b)));
}

string_vector_pos string_vector_insert_cstrings(string_vector* v, short_string* position, const char* const* first,
                                                const char* const* last) {
    // Inserts new string copies of C texts, with the same rollback as insert_copy: on a failed
    // copy, those made are dropped and the gap is closed.
    const int64_t n = last - first;
    string_vector_pos gap = vec::insert_gap(v, position, n);
    if (gap.position == nullptr)
        return gap;
    for (int64_t i = 0; i < n; ++i) {
        if (!copy_text(&gap.position[i], first[i])) {
            for (int64_t j = i; j > 0; --j)
                short_string_drop(&gap.position[j - 1]);
            vec::close_gap(v, gap.position - v->items, n);
            return {nullptr, vec::end_of(v)};
        }
    }
    return gap;
}

// ======================================================================
// Hash-table instances
// ======================================================================

#define CORVANE_DEFINE_HASH_COMMON(X, KEY)                                        \
    void X##_destroy(X* t) { hash::destroy(t); }                                  \
    void X##_clear(X* t) { hash::clear(t); }                                      \
    hash_find_result X##_find(const X* t, KEY key) { return hash::find(t, key); } \
    X X##_copy(const X* t) { return hash::copy(t); }                              \
    bool X##_reserve(X* t, int32_t n) { return hash::reserve(t, n); }             \
    X X##_new(int32_t n) { return hash::make<X##_entry>(n); }                     \
    X##_insert_result X##_insert(X* t, KEY key) { return hash::insert(t, key); }  \
    void X##_erase(X* t, X##_entry* entry) { hash::erase(t, entry); }

// Each instance defines the hash functions named by its prefix over its entry type and key
// argument.
CORVANE_DEFINE_HASH_COMMON(string_set, const char*)
CORVANE_DEFINE_HASH_COMMON(u64_set, uint64_t)
CORVANE_DEFINE_HASH_COMMON(string_map, const char*)
CORVANE_DEFINE_HASH_COMMON(double_map, double)

string_map_insert_result string_map_set(string_map* t, const char* key, const short_string* value) {
    // The value is copied before anything else so that a failed copy leaves the map unchanged, and
    // so that a value pointing at the entry's own value is still readable before that value is
    // dropped.
    short_string copy{};
    if (!copy_string(&copy, value))
        return {nullptr, false};
    const hash_find_result f = hash::find(t, key);
    // When the key is present, only the value is replaced; the stored key is kept.
    if (hash::present(t, f)) {
        string_map_entry* e = &t->entries[f.index];
        short_string_drop(&e->value);
        e->value = copy;
        return {e, false};
    }
    short_string key_copy{};
    // The key is copied before insert, so a failed copy never leaves a bucket marked occupied with
    // no key written.
    if (!copy_text(&key_copy, key)) {
        short_string_drop(&copy);
        return {nullptr, false};
    }
    string_map_insert_result r = hash::insert(t, key);
    if (r.entry == nullptr) {
        short_string_drop(&key_copy);
        short_string_drop(&copy);
        return r;
    }
    r.entry->key = key_copy;
    r.entry->value = copy;
    return r;
}

// Consumes key and value on every path. The lookup key points into key's own text, which stays
// alive until the insert is done.
string_map_insert_result string_map_set_move(string_map* t, short_string key, short_string value) {
    string_map_insert_result r = hash::insert(t, short_string_data(&key));
    if (r.entry == nullptr) {
        short_string_drop(&key);
        short_string_drop(&value);
        return r;
    }
    if (r.inserted) {
        r.entry->key = key;
    } else {
        // When the key is present, the passed key is dropped, and the old value is dropped before
        // the new one takes its place.
        short_string_drop(&key);
        short_string_drop(&r.entry->value);
    }
    r.entry->value = value;
    return r;
}

double_map_insert_result double_map_set(double_map* t, double key, double value) {
    double_map_insert_result r = hash::insert(t, key);
    if (r.entry == nullptr)
        return r;
    // The key is written only into a fresh entry; the value is written either way, overwriting any
    // earlier one.
    if (r.inserted)
        r.entry->key = key;
    r.entry->value = value;
    return r;
}

// ======================================================================
// Sorted-map instances
// ======================================================================

#define CORVANE_DEFINE_SORTED_MAP_COMMON(X, KEY)                                                                 \
    bool X##_reserve(X* m, int32_t n) { return aa_tree::reserve<X##_traits>(m, n); }                             \
    X##_entry* X##_first(const X* m) { return aa_tree::first<X##_traits>(m); }                                   \
    X##_entry* X##_last(const X* m) { return aa_tree::last<X##_traits>(m); }                                     \
    X##_entry* X##_seek(const X* m, KEY key, X##_iterator* it) { return aa_tree::seek<X##_traits>(m, key, it); } \
    X##_iterator X##_lower_bound(const X* m, KEY key) { return aa_tree::lower_bound<X##_traits>(m, key); }       \
    X##_entry* X##_next(X##_iterator* it) { return aa_tree::next(it); }                                          \
    bool X##_erase(X* m, KEY key) { return aa_tree::erase<X##_traits>(m, key); }                                 \
    X##_iterator X##_erase_at(X* m, X##_iterator* it) { return aa_tree::erase_at<X##_traits>(m, it); }           \
    void X##_erase_range(X* m, X##_iterator* first, const X##_iterator* last) {                                  \
        aa_tree::erase_range<X##_traits>(m, first, last);                                                        \
    }                                                                                                            \
    X X##_copy(const X* m) { return aa_tree::copy<X##_traits>(m); }                                              \
    void X##_destroy(X* m) { aa_tree::destroy<X##_traits>(m); }                                                  \
    int32_t X##_skew(X##_node* nodes, int32_t t) { return aa_tree::skew(nodes, t); }                             \
    int32_t X##_split(X##_node* nodes, int32_t t) { return aa_tree::split(nodes, t); }

// Sorted maps delegate to aa_tree, using the traits type named after each map.
CORVANE_DEFINE_SORTED_MAP_COMMON(string_sorted_map, const char*)
CORVANE_DEFINE_SORTED_MAP_COMMON(double_sorted_map, double)

namespace {

// Links a node for the key and moves the prepared key and value into it.
// The strings are freed when the key is present or the map cannot grow.
string_sorted_map_insert_result sorted_insert_owned(string_sorted_map* m, const char* key, short_string* key_text,
                                                    short_string* value, bool overwrite) {
    // When the key text lives in key_text, as in the move variants, it stays valid through this
    // call and is moved or dropped only afterwards.
    string_sorted_map_insert_result r = aa_tree::insert<string_sorted_map_traits>(m, key);
    if (r.entry == nullptr) {
        short_string_drop(key_text);
        short_string_drop(value);
        return r;
    }
    if (r.inserted) {
        r.entry->key = *key_text;
        r.entry->value = *value;
        return r;
    }
    short_string_drop(key_text);
    if (overwrite) {
        short_string_drop(&r.entry->value);
        r.entry->value = *value;
    } else {
        short_string_drop(value);
    }
    return r;
}

}  // namespace

string_sorted_map_insert_result string_sorted_map_set(string_sorted_map* m, const char* key,
                                                      const short_string* value) {
    short_string value_copy{};
    if (!copy_string(&value_copy, value))
        return {nullptr, false};
    // A present key keeps its stored key string; only the value is replaced by the copy made
    // above.
    if (string_sorted_map_entry* e = aa_tree::lookup<string_sorted_map_traits>(m, key)) {
        short_string_drop(&e->value);
        e->value = value_copy;
        return {e, false};
    }
    short_string key_copy{};
    if (!copy_text(&key_copy, key)) {
        short_string_drop(&value_copy);
        return {nullptr, false};
    }
    return sorted_insert_owned(m, key, &key_copy, &value_copy, true);
}

string_sorted_map_insert_result string_sorted_map_insert(string_sorted_map* m, const char* key,
                                                         const short_string* value) {
    // A present key is returned unchanged, before any copies are made, so nothing is allocated in
    // that case.
    if (string_sorted_map_entry* e = aa_tree::lookup<string_sorted_map_traits>(m, key))
        return {e, false};
    short_string key_copy{};
    short_string value_copy{};
    if (!copy_text(&key_copy, key))
        return {nullptr, false};
    // When the value copy fails, the key copy made just before is dropped.
    if (!copy_string(&value_copy, value)) {
        short_string_drop(&key_copy);
        return {nullptr, false};
    }
    return sorted_insert_owned(m, key, &key_copy, &value_copy, false);
}

string_sorted_map_insert_result string_sorted_map_set_move(string_sorted_map* m, short_string key, short_string value) {
    // Overwrites the value of a present key; the passed strings are consumed either way.
    return sorted_insert_owned(m, short_string_data(&key), &key, &value, true);
}

string_sorted_map_insert_result string_sorted_map_insert_move(string_sorted_map* m, short_string key,
                                                              short_string value) {
    // Keeps the value of a present key; the passed key and value are dropped in that case.
    return sorted_insert_owned(m, short_string_data(&key), &key, &value, false);
}

double_sorted_map_insert_result double_sorted_map_set(double_sorted_map* m, double key, double value) {
    double_sorted_map_insert_result r = aa_tree::insert<double_sorted_map_traits>(m, key);
    if (r.entry == nullptr)
        return r;
    // The key is written only into a fresh node, while the value is written in both cases.
    if (r.inserted)
        r.entry->key = key;
    r.entry->value = value;
    return r;
}

double_sorted_map_insert_result double_sorted_map_insert(double_sorted_map* m, double key, double value) {
    double_sorted_map_insert_result r = aa_tree::insert<double_sorted_map_traits>(m, key);
    // Only a fresh entry gets the key and value; an existing entry keeps its value.
    if (r.inserted) {
        r.entry->key = key;
        r.entry->value = value;
    }
    return r;
}

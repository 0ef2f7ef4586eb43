/*
 * Tests the containers in common/containers.h: vectors of fixed-width values and of short_string,
 * open-addressing hash tables (sets and maps keyed by integers, doubles and strings), and AA-tree
 * sorted maps whose nodes live in one array with a chain of freed nodes. Results are compared with
 * hand-computed capacities or with a std container driven by the same random operations, and
 * helpers walk the raw fields to check the structure. Replacement malloc, calloc and realloc
 * consult the fault namespace before forwarding. The failure tests arm it with k = 0, 1, 2, ...
 * until the operation completes with no injected failure, and each time check that a failed
 * operation reported failure and left the container unchanged.
 */
#include "common/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// Allocation fault injection: in builds without AddressSanitizer the test
// program's malloc, calloc and realloc forward to the C library's and can be
// told to fail from the n-th call on.
// ---------------------------------------------------------------------------
namespace fault {
// Counts down one per allocation; once it reaches zero every later call fails and bumps injected,
// until disarm sets it back to -1.
long countdown = -1;  // allocations still allowed; -1: never fail
long injected = 0;

// Called first by each replaced allocation function, so a true result makes that call return null
// without touching the C library.
bool should_fail() {
    if (countdown < 0)
        return false;
    if (countdown == 0) {
        ++injected;
        return true;
    }
    --countdown;
    return false;
}
// Resets injected so that disarm reports only failures caused since this arming.
void arm(long allowed) {
    injected = 0;
    countdown = allowed;
}
// Ends injection; true when a failure was injected.
bool disarm() {
    countdown = -1;
    return injected != 0;
}
}  // namespace fault

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the allocation functions are not replaced, and the failure tests check
// this flag to skip themselves.
constexpr bool faults_available = false;
#else
constexpr bool faults_available = true;
extern "C" {
// The C library's own entry points, declared here so the replacements below can forward to them.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// Every allocation in the program passes through here, including those made by gtest and
// std::string, so arm and disarm must bracket only the operation under test.
void* malloc(size_t n) { return fault::should_fail() ? nullptr : __libc_malloc(n); }
void* calloc(size_t a, size_t b) { return fault::should_fail() ? nullptr : __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { return fault::should_fail() ? nullptr : __libc_realloc(p, n); }
}
#endif

namespace {

// ---- helpers ----

short_string make(const std::string& text) {
    // Starts from the zero-initialized state, which the tests also use as an empty string value.
    short_string s{};
    // The assign returns null when it cannot store the bytes; the expectation reports that instead
    // of letting a bad string flow on.
    EXPECT_NE(short_string_assign_bytes(&s, text.data(), static_cast<int64_t>(text.size())), nullptr);
    return s;
}

// Builds from the data pointer and the stored length, without relying on a terminator.
std::string str(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

// A text long enough to live on the heap.
std::string long_text(int i) { return "a rather long text that lives on the heap #" + std::to_string(i); }

// Copies every element's text out, so comparisons don't depend on how or where the short_string
// stores it.
std::vector<std::string> contents(const string_vector& v) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < v.count; ++i)
        out.push_back(str(v.items[i]));
    return out;
}

// Copies the live elements [items, items + count) into a std::vector for direct comparison.
template <class T>
std::vector<T> contents(const vector_of<T>& v) {
    return std::vector<T>(v.items, v.items + v.count);
}

// A vector_pos pairs a position with the end of its range; the beginning has the position at the
// first item.
template <class T>
vector_pos<T> begin_pos(vector_of<T>& v) {
    return {v.items, v.items + v.count};
}
// A null position stands for the end of the range while end still marks one past the last item;
// this is the form the library's find and bsearch take as the range end.
template <class T>
vector_pos<T> end_pos(vector_of<T>& v) {
    return {nullptr, v.items + v.count};
}

// Checks the AA-tree rules below t and returns the number of nodes.
template <class Node>
int64_t check_aa(const Node* nodes, int32_t t) {
    // Index 0 is the nil node; these checks rely on its level being 0, so an absent child reads as
    // level 0 and a leaf's level must be 1.
    if (t == 0)
        return 0;
    const Node& n = nodes[t];
    EXPECT_GE(n.level, 1);
    // Left links are never horizontal: the left child sits exactly one level lower.
    EXPECT_EQ(nodes[n.left].level + 1, n.level) << "left child one level down";
    // The right child is either at the same level (a horizontal link) or one level lower.
    EXPECT_TRUE(nodes[n.right].level == n.level || nodes[n.right].level + 1 == n.level);
    if (n.right != 0) {
        // The right grandchild must be strictly lower, which forbids two horizontal links in a
        // row.
        EXPECT_LT(nodes[nodes[n.right].right].level, n.level) << "no two horizontal links in a row";
    }
    if (n.left == 0 && n.right == 0) {
        EXPECT_EQ(n.level, 1) << "leaves are at level 1";
    }
    // Counts nodes so callers can compare the total against the map's count.
    return 1 + check_aa(nodes, n.left) + check_aa(nodes, n.right);
}

// Height in nodes, with nil as 0; a tree meeting the AA rules stays within twice the root's level.
template <class Entry>
int height(const sorted_map_node<Entry>* nodes, int32_t t) {
    return t == 0 ? 0 : 1 + std::max(height(nodes, nodes[t].left), height(nodes, nodes[t].right));
}

// Starts at lower_bound of the empty text, which no text sorts below, and follows next until the
// entry turns null, giving every entry in key order.
std::vector<std::pair<std::string, std::string>> walk(const string_sorted_map& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (string_sorted_map_iterator it = string_sorted_map_lower_bound(&m, ""); it.entry != nullptr;
         string_sorted_map_next(&it))
        out.emplace_back(str(it.entry->key), str(it.entry->value));
    return out;
}

// Starts below every finite key with -INFINITY, then walks in order.
std::vector<std::pair<double, double>> walk(const double_sorted_map& m) {
    std::vector<std::pair<double, double>> out;
    for (double_sorted_map_iterator it = double_sorted_map_lower_bound(&m, -INFINITY); it.entry != nullptr;
         double_sorted_map_next(&it))
        out.emplace_back(it.entry->key, it.entry->value);
    return out;
}

std::vector<std::pair<std::string, std::string>> as_pairs(const std::map<std::string, std::string>& m) {
    return {m.begin(), m.end()};
}

// Scans every bucket with nonzero metadata (an occupied one) and gathers the pairs into a
// std::map, so the comparison ignores bucket order.
std::map<std::string, std::string> entries_of(const string_map& t) {
    std::map<std::string, std::string> out;
    for (int32_t i = 0; i < t.bucket_count; ++i)
        if (t.metadata[i] != 0)
            out[str(t.entries[i].key)] = str(t.entries[i].value);
    return out;
}

// find returns a bucket index; the key is present only if that bucket is occupied. The
// bucket_count check comes first so a table without storage never reads its metadata.
bool contains(const string_map& t, const char* key) {
    hash_find_result f = string_map_find(&t, key);
    return t.bucket_count > 0 && t.metadata[f.index] != 0;
}

bool contains(const u64_set& t, uint64_t key) {
    hash_find_result f = u64_set_find(&t, key);
    return t.bucket_count > 0 && t.metadata[f.index] != 0;
}

// ======================================================================
// Vectors
// ======================================================================

TEST(Vector, PushGrowsByHalfPlusFour) {
    // Grows by the current capacity's half plus four.
    u32_vector v;
    u32_vector_init(&v);
    std::vector<int64_t> capacities;
    for (uint32_t i = 0; i < 20; ++i) {
        uint32_t* p = u32_vector_push(&v, i * 3);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, i * 3);
        EXPECT_EQ(p, v.items + i);
        capacities.push_back(v.capacity);
    }
    // The first push allocates 4; the fifth (index 4) grows to 4 + 4/2 + 4 = 10; the eleventh
    // (index 10) grows to 10 + 5 + 4 = 19.
    EXPECT_EQ(capacities[0], 4);
    EXPECT_EQ(capacities[3], 4);
    EXPECT_EQ(capacities[4], 10);
    EXPECT_EQ(capacities[10], 19);
    EXPECT_EQ(v.count, 20);
    u32_vector_destroy(&v);
    // Destroy frees the storage and leaves the vector in the zero state.
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.capacity, 0);
}

TEST(Vector, ReserveRules) {
    const struct {
        int64_t count, capacity, n, expected_capacity;
    } cases[] = {
        {3, 10, 20, 20},  // grows to exactly n
        {3, 10, 3, 3},  // n == count shrinks to fit
        {3, 10, 5, 10},  // smaller, different n: nothing
        {0, 10, 0, 10},  // n == count == 0: nothing
        {3, 10, -1, 10},
    };
    for (const auto& c : cases) {
        // The zero-initialized vector is a valid empty vector, so reserve can be called on it at
        // once.
        byte_vector v{};
        ASSERT_TRUE(byte_vector_reserve(&v, c.capacity));
        for (int64_t i = 0; i < c.count; ++i)
            byte_vector_push(&v, static_cast<uint8_t>(i + 1));
        // Every case here returns true, including n = -1; only the capacity outcome differs, as
        // the table lists.
        EXPECT_TRUE(byte_vector_reserve(&v, c.n));
        EXPECT_EQ(v.capacity, c.expected_capacity) << "n " << c.n;
        EXPECT_EQ(contents(v).size(), static_cast<size_t>(c.count));
        byte_vector_destroy(&v);
    }
}

TEST(Vector, ImpossibleReservationFails) {
    // A reservation no allocator can satisfy fails and leaves the vector alone.
    if (!faults_available)
        GTEST_SKIP() << "huge allocations abort under AddressSanitizer";
    byte_vector v{};
    byte_vector_push(&v, 7);
    // Both sizes must fail. The capacity stays at the 4 the first push allocated, and the single
    // element is kept.
    EXPECT_FALSE(byte_vector_reserve(&v, int64_t{1} << 62));
    EXPECT_FALSE(byte_vector_reserve(&v, INT64_MAX));
    EXPECT_EQ(v.capacity, 4);
    EXPECT_EQ(contents(v), std::vector<uint8_t>{7});
    byte_vector_destroy(&v);
}

TEST(Vector, InsertAndErasePositions) {
    u16_vector v{};
    for (uint16_t i = 0; i < 6; ++i)
        u16_vector_push(&v, i);  // 0 1 2 3 4 5

    // Gap at the end (null position) and at the front.
    u16_vector_pos gap = u16_vector_insert_gap(&v, nullptr, 2);
    // A null position means the end: the gap of 2 starts at index 6 and end is one past the new
    // last slot.
    ASSERT_NE(gap.position, nullptr);
    EXPECT_EQ(gap.position, v.items + 6);
    EXPECT_EQ(gap.end, v.items + 8);
    gap.position[0] = 6;
    gap.position[1] = 7;
    // A gap at the front shifts every element right by one; its slot is written straight after.
    gap = u16_vector_insert_gap(&v, v.items, 1);
    gap.position[0] = 99;
    EXPECT_EQ(contents(v), (std::vector<uint16_t>{99, 0, 1, 2, 3, 4, 5, 6, 7}));

    const uint16_t src[] = {50, 51, 52};
    // The three values go in at index 2 and the result points at the first of them.
    u16_vector_pos r = u16_vector_insert_move(&v, v.items + 2, src, src + 3);
    EXPECT_EQ(r.position, v.items + 2);
    // Copies only src[2] (52) to index 1, giving the sequence checked below.
    r = u16_vector_insert_copy(&v, v.items + 1, src + 2, src + 3);
    EXPECT_EQ(contents(v), (std::vector<uint16_t>{99, 52, 0, 50, 51, 52, 1, 2, 3, 4, 5, 6, 7}));

    // Middle range: the first erased position now holds the first follower.
    r = u16_vector_erase(&v, v.items + 1, v.items + 6);
    EXPECT_EQ(r.position, v.items + 1);
    EXPECT_EQ(*r.position, 1);
    EXPECT_EQ(r.end, v.items + v.count);
    // Erasing the tail returns a null position.
    r = u16_vector_erase(&v, v.items + 5, v.items + v.count);
    EXPECT_EQ(r.position, nullptr);
    EXPECT_EQ(r.end, v.items + 5);
    EXPECT_EQ(contents(v), (std::vector<uint16_t>{99, 1, 2, 3, 4}));
    u16_vector_destroy(&v);

    // Empty insertions into an empty vector allocate nothing.
    u16_vector e{};
    // An empty source range leaves the count at 0.
    r = u16_vector_insert_copy(&e, nullptr, src, src);
    EXPECT_EQ(e.count, 0);
    u16_vector_destroy(&e);
}

TEST(Vector, FindAndBinarySearch) {
    const uint32_t values[] = {10, 20, 30, 40};
    // Copies the four values into a new vector that owns its storage.
    u32_vector v = u32_vector_from_array(values, 4);
    ASSERT_EQ(contents(v), (std::vector<uint32_t>{10, 20, 30, 40}));
    uint32_t* end = v.items + 4;
    const struct {
        uint32_t value;
        int found;  // index or -1
        int insertion;  // index, or -1 for null
    } cases[] = {
        {30, 2, 2}, {10, 0, 0}, {40, 3, 3}, {25, -1, 2}, {5, -1, 0}, {50, -1, -1},
    };
    for (const auto& c : cases) {
        u32_vector_pos out{};
        // bsearch returns the match (or null) and writes the insertion point to out; its end is
        // always the end of the whole range.
        u32_vector_pos r = u32_vector_bsearch(begin_pos(v), end_pos(v), c.value, &out);
        EXPECT_EQ(r.position, c.found < 0 ? nullptr : v.items + c.found) << c.value;
        EXPECT_EQ(r.end, end);
        EXPECT_EQ(out.position, c.insertion < 0 ? nullptr : v.items + c.insertion) << c.value;
        u32_vector_pos f = u32_vector_find(begin_pos(v), end_pos(v), c.value);
        EXPECT_EQ(f.position, c.found < 0 ? nullptr : v.items + c.found);
    }
    // A sub-range ends at last's position.
    u32_vector_pos last = {v.items + 2, end};
    EXPECT_EQ(u32_vector_find(begin_pos(v), last, 30).position, nullptr);
    u32_vector_pos out{};
    EXPECT_EQ(u32_vector_bsearch(begin_pos(v), last, 35, &out).position, nullptr);
    EXPECT_EQ(out.position, v.items + 2);

    // compare is unsigned
    const uint64_t big = UINT64_MAX, one = 1;
    EXPECT_EQ(u64_vector_compare(&big, &one), 1);
    EXPECT_EQ(u64_vector_compare(&one, &big), -1);
    EXPECT_EQ(u64_vector_compare(&one, &one), 0);
    u32_vector_destroy(&v);

    // An empty vector: nothing found, insertion point null.
    u32_vector e{};
    // For an empty vector both positions of the range are null, and out comes back null too.
    EXPECT_EQ(u32_vector_bsearch(begin_pos(e), end_pos(e), 1, &out).position, nullptr);
    EXPECT_EQ(out.position, nullptr);
}

TEST(StringVector, OwnsItsTexts) {
    string_vector v{};
    const char* texts[] = {"delta", "alpha", "a text that is clearly longer than twenty-two bytes", "charlie"};
    // A null position appends; each C string is copied into a short_string owned by the vector.
    string_vector_pos r = string_vector_insert_cstrings(&v, nullptr, texts, texts + 4);
    ASSERT_NE(r.position, nullptr);
    ASSERT_NE(string_vector_push(&v, make(long_text(1))), nullptr);
    EXPECT_EQ(v.count, 5);

    // Copies are independent of their source.
    string_vector copy = string_vector_from_array(v.items, v.count);
    ASSERT_EQ(contents(copy), contents(v));
    EXPECT_NE(short_string_data(&copy.items[2]), short_string_data(&v.items[2]));
    // Copies v's fifth element, long_text(1), into the copy at index 1; the source keeps its own.
    string_vector_insert_copy(&copy, copy.items + 1, v.items + 4, v.items + 5);
    EXPECT_EQ(str(copy.items[1]), long_text(1));

    // Sorting with compare, then text searches.
    std::sort(copy.items, copy.items + copy.count,
              [](const short_string& a, const short_string& b) { return string_vector_compare(&a, &b) < 0; });
    std::vector<std::string> sorted = contents(copy);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    string_vector_pos out{};
    // After sorting, "b" is absent and its insertion point is the first text after it, "charlie".
    EXPECT_EQ(str(*string_vector_bsearch(begin_pos(copy), end_pos(copy), "charlie", &out).position), "charlie");
    EXPECT_EQ(string_vector_bsearch(begin_pos(copy), end_pos(copy), "b", &out).position, nullptr);
    EXPECT_EQ(str(*out.position), "charlie");
    EXPECT_EQ(str(*string_vector_find(begin_pos(v), end_pos(v), "alpha").position), "alpha");
    // find matches whole texts, so a prefix such as "alp" is not found.
    EXPECT_EQ(string_vector_find(begin_pos(v), end_pos(v), "alp").position, nullptr);

    // Erase frees; insert_move takes ownership without copying.
    string_vector_erase(&copy, copy.items, copy.items + 3);
    short_string moved[2] = {make(long_text(2)), make("short")};
    const char* moved_data = short_string_data(&moved[0]);
    string_vector_insert_move(&copy, copy.items, moved, moved + 2);
    // The same data pointer shows the vector took the moved text without copying, so moved must
    // not be dropped afterwards.
    EXPECT_EQ(short_string_data(&copy.items[0]), moved_data);
    EXPECT_EQ(copy.count, 5);

    // Clear drops the elements but keeps the storage, as the non-null items shows.
    string_vector_clear(&copy);
    EXPECT_EQ(copy.count, 0);
    EXPECT_NE(copy.items, nullptr);
    string_vector_destroy(&copy);
    string_vector_destroy(&v);
}

TEST(StringVector, ResizeGivesEachElementItsOwnText) {
    string_vector v{};
    string_vector_push(&v, make("keep"));
    short_string fill = make(long_text(7));
    // Each new slot gets its own copy of fill, and fill itself stays owned by the caller.
    ASSERT_TRUE(string_vector_resize(&v, 4, &fill));
    EXPECT_EQ(contents(v), (std::vector<std::string>{"keep", long_text(7), long_text(7), long_text(7)}));
    EXPECT_NE(short_string_data(&v.items[1]), short_string_data(&v.items[2]));
    EXPECT_NE(short_string_data(&v.items[1]), short_string_data(&fill));
    // The fill may be an element of the vector itself.
    ASSERT_TRUE(string_vector_resize(&v, 12, &v.items[1]));
    EXPECT_EQ(str(v.items[11]), long_text(7));
    ASSERT_TRUE(string_vector_resize(&v, 2, &fill));
    EXPECT_EQ(contents(v), (std::vector<std::string>{"keep", long_text(7)}));
    // A negative size is refused with false.
    EXPECT_FALSE(string_vector_resize(&v, -1, &fill));
    short_string_drop(&fill);
    string_vector_destroy(&v);
}

// Every allocation failure point of an operation either lets it succeed or
// leaves the container exactly as it was.
TEST(StringVector, AllocationFailuresLeaveTheVectorUnchanged) {
    if (!faults_available)
        GTEST_SKIP() << "fault injection needs the plain allocator";
    const std::vector<std::string> base = {long_text(1), "b", long_text(3)};
    const short_string extra[3] = {make(long_text(10)), make("x"), make(long_text(11))};
    const char* texts[3] = {"p", "a text that is clearly longer than twenty-two bytes", "q"};
    short_string fill = make(long_text(12));

    enum { push, copy, cstrings, resize, from_array, gap } ops[] = {push, copy, cstrings, resize, from_array, gap};
    for (auto op : ops) {
        int failures = 0;
        // arm(k) lets k allocations succeed and fails the rest; the loop ends at the first k where
        // nothing was injected, and 100 bounds it.
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 100);
            string_vector v{};
            for (const auto& t : base)
                string_vector_push(&v, make(t));
            // A reserve equal to the count shrinks to fit, so any insertion that follows must
            // allocate.
            ASSERT_TRUE(string_vector_reserve(&v, v.count));  // full: the next insertion must grow
            string_vector made{};
            // Made before arming, so its allocations don't use up the countdown.
            short_string pushed = make(long_text(20));
            bool ok = false;
            fault::arm(k);
            switch (op) {
            // On success the vector owns pushed; otherwise it is dropped after disarming.
            case push: ok = string_vector_push(&v, pushed) != nullptr; break;
            case copy: ok = string_vector_insert_copy(&v, v.items + 1, extra, extra + 3).position != nullptr; break;
            case cstrings: ok = string_vector_insert_cstrings(&v, v.items, texts, texts + 3).position != nullptr; break;
            case resize: ok = string_vector_resize(&v, 7, &fill); break;
            case from_array:
                made = string_vector_from_array(extra, 3);
                ok = made.count == 3;
                break;
            case gap:
                ok = string_vector_insert_gap(&v, v.items, 2).position != nullptr;
                if (ok) {
                    // The gap slots hold no strings yet, so they are filled before destroy runs
                    // over them.
                    v.items[0] = make("g0");
                    v.items[1] = make("g1");
                }
                break;
            }
            // Disarmed before any check or cleanup, so gtest and the helpers allocate normally.
            const bool hit = fault::disarm();
            if (!(ok && op == push))
                short_string_drop(&pushed);
            // With no failure injected the operation must have completed and added elements.
            if (!hit) {
                EXPECT_TRUE(ok);
                EXPECT_GT(v.count + made.count, 3);
                string_vector_destroy(&v);
                string_vector_destroy(&made);
                break;
            }
            ++failures;
            EXPECT_FALSE(ok) << "op " << op << " k " << k;
            // A failed operation must leave the vector with exactly its starting texts, and
            // from_array must produce nothing.
            EXPECT_EQ(contents(v), base) << "op " << op << " k " << k;
            EXPECT_EQ(made.count, 0);
            string_vector_destroy(&v);
            string_vector_destroy(&made);
        }
        // At least one failure proves the operation allocated, so the failure path really ran.
        EXPECT_GT(failures, 0) << "op " << op;
    }
    for (auto e : extra)
        short_string_drop(&e);
    short_string_drop(&fill);
}

// ======================================================================
// Hash tables
// ======================================================================

TEST(HashTable, GrowthSteps) {
    u64_set t{};
    const struct {
        uint64_t key;
        int32_t buckets_after;
    } steps[] = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 11}, {6, 11}, {7, 11}, {8, 11}, {9, 19}, {10, 19}};
    for (const auto& s : steps) {
        u64_set_insert_result r = u64_set_insert(&t, s.key);
        ASSERT_NE(r.entry, nullptr);
        ASSERT_TRUE(r.inserted);
        // Insert claims the slot only; the caller writes the key into the entry.
        r.entry->key = s.key;
        EXPECT_EQ(t.bucket_count, s.buckets_after) << "after key " << s.key;
        // The metadata array has one extra byte past the last bucket holding 0xFF, and it must be
        // rewritten after each growth.
        EXPECT_EQ(t.metadata[t.bucket_count], 0xFF) << "sentinel";
    }
    // Present keys are reported, not inserted again.
    u64_set_insert_result again = u64_set_insert(&t, 4);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.entry->key, 4u);
    EXPECT_EQ(t.count, 10);
    // Reserving the count rebuilds at the smallest size for the entries.
    ASSERT_TRUE(u64_set_reserve(&t, t.count));
    // For 10 entries: (int)(10 / 0.85f) = 11, plus 4 gives 15, and | 1 keeps it odd: 15 buckets.
    EXPECT_EQ(t.bucket_count, ((int)(10 / 0.85f) + 4) | 1);
    for (uint64_t k = 1; k <= 10; ++k)
        EXPECT_TRUE(contains(t, k)) << k;
    EXPECT_FALSE(contains(t, 11));

    // Clear empties the table but keeps the 15 buckets.
    u64_set_clear(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.bucket_count, 15);
    EXPECT_FALSE(contains(t, 3));
    u64_set_destroy(&t);

    // An all-zero table answers without buckets.
    u64_set empty{};
    EXPECT_FALSE(contains(empty, 1));
    // new(100) picks a bucket count whose 85 % still holds 100 entries.
    u64_set made = u64_set_new(100);
    EXPECT_GE(made.bucket_count * 0.85, 100);
    u64_set_destroy(&made);
}

TEST(HashTable, EraseAcrossTheWrapKeepsEveryKeyFindable) {
    // Pick keys whose home bucket is the last of 11, so their probes wrap.
    const int32_t buckets = 11;
    std::vector<uint64_t> wrapping, others;
    for (uint64_t k = 1; wrapping.size() < 3 || others.size() < 3; ++k) {
        // The test's own home-bucket formula: the key times a fixed multiplier, whose low 32 bits
        // are scaled into [0, buckets) by a multiply and a shift; the insert loop later confirms
        // that some key did wrap to bucket 0.
        const uint64_t h = k * 0xc6a4a7935bd1e99dULL;
        // For example, a low word of 0x80000000 with 11 buckets gives (2^31 * 11) >> 32 = 5.
        const int32_t home = static_cast<int32_t>(((h & 0xFFFFFFFF) * buckets) >> 32);
        if (home == buckets - 1 && wrapping.size() < 3)
            wrapping.push_back(k);
        else if (home <= 1 && others.size() < 3)
            others.push_back(k);
    }
    std::vector<uint64_t> keys = wrapping;
    keys.insert(keys.end(), others.begin(), others.end());
    // Try every erase order prefix of one key.
    for (size_t victim = 0; victim < keys.size(); ++victim) {
        // Asking for room for 6 gives the 11 buckets the key choice assumed.
        u64_set t = u64_set_new(6);
        ASSERT_EQ(t.bucket_count, buckets);
        for (uint64_t k : keys)
            u64_set_insert(&t, k).entry->key = k;
        EXPECT_EQ(t.metadata[0] != 0, true);  // something wrapped to bucket 0
        hash_find_result f = u64_set_find(&t, keys[victim]);
        // Erase takes the entry's address; every remaining key must still be found afterwards,
        // which fails if the removal leaves a gap in a probe chain that wraps.
        u64_set_erase(&t, &t.entries[f.index]);
        EXPECT_EQ(t.count, static_cast<int32_t>(keys.size()) - 1);
        for (uint64_t k : keys)
            EXPECT_EQ(contains(t, k), k != keys[victim]) << "victim " << victim << " key " << k;
        u64_set_destroy(&t);
    }
}

TEST(HashTable, RandomOperationsMatchStdContainers) {
    // A fixed seed makes the run repeatable. Keys come from two families (short "k" and long heap
    // texts) over 600 numbers each, so sets hit existing keys often.
    std::mt19937_64 rng(12345);
    string_map t{};
    std::unordered_map<std::string, std::string> model;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = (rng() % 2 ? "k" : long_text(0)) + std::to_string(rng() % 600);
        const int op = static_cast<int>(rng() % 10);
        if (op < 5) {
            short_string value = make("v" + std::to_string(step));
            // set copies the value, so the caller still drops its own.
            string_map_insert_result r = string_map_set(&t, key.c_str(), &value);
            ASSERT_NE(r.entry, nullptr);
            EXPECT_EQ(r.inserted, model.count(key) == 0);
            model[key] = str(value);
            short_string_drop(&value);
        } else if (op < 8) {
            hash_find_result f = string_map_find(&t, key.c_str());
            const bool present = t.bucket_count > 0 && t.metadata[f.index] != 0;
            ASSERT_EQ(present, model.count(key) == 1);
            if (present) {
                EXPECT_EQ(str(t.entries[f.index].value), model[key]);
                string_map_erase(&t, &t.entries[f.index]);
                model.erase(key);
            }
        } else {
            // set_move takes ownership of both the key and the value, so neither is dropped here.
            string_map_insert_result r = string_map_set_move(&t, make(key), make("m" + std::to_string(step)));
            ASSERT_NE(r.entry, nullptr);
            model[key] = "m" + std::to_string(step);
        }
        ASSERT_EQ(t.count, static_cast<int32_t>(model.size()));
        // The count always stays below the bucket count, leaving at least one empty bucket.
        ASSERT_TRUE(t.count == 0 || t.count < t.bucket_count);
    }
    const std::map<std::string, std::string> sorted_model(model.begin(), model.end());
    EXPECT_EQ(entries_of(t), sorted_model);

    // The copy keeps the same bucket count, so its entries sit at the same indexes.
    string_map copy = string_map_copy(&t);
    EXPECT_EQ(copy.bucket_count, t.bucket_count);
    EXPECT_EQ(entries_of(copy), entries_of(t));
    // Clearing the source must not touch the copy's texts.
    string_map_clear(&t);
    EXPECT_EQ(entries_of(copy).size(), model.size());
    string_map_destroy(&t);
    string_map_destroy(&copy);
}

TEST(HashTable, PasswordMapInsertIfAbsent) {
    password_map passwords{};
    const struct {
        const char* key;
        const char* password;
        bool inserted;
    } pairs[] = {{"0000BEEF", "first", true},
                 {"default", "fallback", true},
                 {"0000BEEF", "second", false},
                 {"", "empty key", true}};
    for (const auto& p : pairs) {
        short_string key = make(p.key), value = make(p.password);
        // insert is given only the key text. On insertion the caller fills the entry's key and
        // value; otherwise it drops its own strings.
        string_map_insert_result r = string_map_insert(&passwords, short_string_data(&key));
        ASSERT_NE(r.entry, nullptr);
        EXPECT_EQ(r.inserted, p.inserted) << p.key;
        if (r.inserted) {
            r.entry->key = key;
            r.entry->value = value;
        } else {
            short_string_drop(&key);
            short_string_drop(&value);
        }
    }
    EXPECT_EQ(entries_of(passwords),
              (std::map<std::string, std::string>{{"0000BEEF", "first"}, {"default", "fallback"}, {"", "empty key"}}));
    // Keys compare byte for byte, so a case change is a different key.
    EXPECT_FALSE(contains(passwords, "0000beef"));

    // set replaces only the value.
    short_string v = make(long_text(5));
    // set on a present key replaces the value and leaves the stored key as it was.
    string_map_insert_result r = string_map_set(&passwords, "default", &v);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(str(r.entry->key), "default");
    EXPECT_EQ(str(r.entry->value), long_text(5));
    short_string_drop(&v);
    string_map_destroy(&passwords);
}

TEST(HashTable, StringSetAndDoubleKeys) {
    string_set s{};
    for (const char* k : {"a", "b", "a", "long key that needs the heap storage", "b"}) {
        string_set_insert_result r = string_set_insert(&s, k);
        // The key is written only for a new entry; duplicates are just reported.
        if (r.inserted)
            r.entry->key = make(k);
    }
    EXPECT_EQ(s.count, 3);
    string_set c = string_set_copy(&s);
    EXPECT_EQ(c.count, 3);
    hash_find_result f = string_set_find(&c, "long key that needs the heap storage");
    ASSERT_NE(c.metadata[f.index], 0);
    string_set_erase(&c, &c.entries[f.index]);
    EXPECT_EQ(c.count, 2);
    string_set_destroy(&c);
    string_set_destroy(&s);

    double_map d{};
    EXPECT_TRUE(double_map_set(&d, 1.5, 10).inserted);
    EXPECT_FALSE(double_map_set(&d, 1.5, 11).inserted);
    EXPECT_TRUE(double_map_set(&d, NAN, 1).inserted);
    // NaN never equals itself, so each set adds an entry that find can never locate: 1.5 plus two
    // NaN entries gives 3.
    EXPECT_TRUE(double_map_set(&d, NAN, 2).inserted) << "a NaN key never matches";
    EXPECT_EQ(d.metadata[double_map_find(&d, NAN).index], 0);
    EXPECT_EQ(d.entries[double_map_find(&d, 1.5).index].value, 11);
    EXPECT_EQ(d.count, 3);
    double_map_destroy(&d);
}

TEST(HashTable, AllocationFailuresLeaveTheTableUnchanged) {
    if (!faults_available)
        GTEST_SKIP() << "fault injection needs the plain allocator";
    enum {
        set_new,
        set_existing,
        set_move,
        insert_grow,
        copy,
        reserve
    } ops[] = {set_new, set_existing, set_move, insert_grow, copy, reserve};
    short_string value = make(long_text(30));
    for (auto op : ops) {
        int failures = 0;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 100);
            string_map t{};
            for (int i = 0; i < 4; ++i) {  // 4 entries in 5 buckets: the next new key grows
                short_string v = make(long_text(i));
                // set copies the value, so each temporary is dropped right away.
                string_map_set(&t, long_text(100 + i).c_str(), &v);
                short_string_drop(&v);
            }
            const auto before = entries_of(t);
            // Kept so a failed operation can be shown not to have resized the table.
            const int32_t buckets = t.bucket_count;
            const std::string new_key = long_text(200), old_key = long_text(101);
            short_string move_key = make(long_text(201)), move_value = make(long_text(202));
            string_map made{};
            bool ok = false;
            fault::arm(k);
            switch (op) {
            case set_new: ok = string_map_set(&t, new_key.c_str(), &value).entry != nullptr; break;
            case set_existing: ok = string_map_set(&t, old_key.c_str(), &value).entry != nullptr; break;
            case set_move: ok = string_map_set_move(&t, move_key, move_value).entry != nullptr; break;
            case insert_grow: {
                string_map_insert_result r = string_map_insert(&t, "new");
                ok = r.entry != nullptr;
                if (ok) {
                    short_string small{};
                    short_string_assign_bytes(&small, "new", 3);  // inline: no allocation
                    r.entry->key = small;
                    r.entry->value = short_string{};
                }
                break;
            }
            case copy:
                made = string_map_copy(&t);
                ok = made.count == 4;
                break;
            case reserve: ok = string_map_reserve(&t, 50); break;
            }
            const bool hit = fault::disarm();
            // set_move takes the key and value whether or not it succeeds, so only the other
            // operations drop them here.
            if (op != set_move) {
                short_string_drop(&move_key);
                short_string_drop(&move_value);
            }
            if (!hit) {
                EXPECT_TRUE(ok);
                string_map_destroy(&t);
                string_map_destroy(&made);
                break;
            }
            ++failures;
            EXPECT_FALSE(ok) << "op " << op << " k " << k;
            EXPECT_EQ(entries_of(t), before) << "op " << op << " k " << k;
            EXPECT_EQ(t.bucket_count, buckets);
            // A copy that failed leaves no storage behind.
            EXPECT_EQ(made.entries, nullptr);
            string_map_destroy(&t);
        }
        EXPECT_GT(failures, 0) << "op " << op;
    }
    short_string_drop(&value);
}

// ======================================================================
// Sorted maps
// ======================================================================

TEST(SortedMap, AscendingInsertionsStayBalanced) {
    double_sorted_map m{};
    // Ascending keys are the worst order for an unbalanced tree; the skew and split rules must
    // keep it shallow.
    for (int i = 1; i <= 1000; ++i) {
        double_sorted_map_insert_result r = double_sorted_map_insert(&m, i, i * 2.0);
        ASSERT_TRUE(r.inserted);
        EXPECT_EQ(r.entry->key, i);
    }
    EXPECT_EQ(check_aa(m.nodes, m.root), 1000);
    // The height must stay within twice the root's level.
    EXPECT_LE(height(m.nodes, m.root), 2 * m.nodes[m.root].level);
    EXPECT_EQ(double_sorted_map_first(&m)->key, 1);
    EXPECT_EQ(double_sorted_map_last(&m)->key, 1000);
    // used counts the nodes handed out from the array so far.
    EXPECT_EQ(m.used, 1000);

    // Erase everything in random order; freed nodes are reused afterwards.
    std::vector<int> order(1000);
    for (int i = 0; i < 1000; ++i)
        order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(double_sorted_map_erase(&m, order[i]));
        // A key erases once; the second attempt reports false.
        ASSERT_FALSE(double_sorted_map_erase(&m, order[i]));
        if (i % 97 == 0) {
            // The full structural check runs only every 97 erasures to keep the test quick.
            ASSERT_EQ(check_aa(m.nodes, m.root), static_cast<int64_t>(order.size() - i - 1));
        }
    }
    EXPECT_EQ(m.root, 0);
    EXPECT_EQ(m.count, 0);
    // Reinserting 1000 keys must take every node from the chain of freed nodes, so neither used
    // nor capacity grows.
    const int32_t capacity = m.capacity;
    for (int i = 0; i < 1000; ++i)
        double_sorted_map_set(&m, -i, i);
    EXPECT_EQ(m.used, 1000) << "every node came from the freed chain";
    EXPECT_EQ(m.capacity, capacity);
    EXPECT_EQ(check_aa(m.nodes, m.root), 1000);
    const auto w = walk(m);
    ASSERT_EQ(w.size(), 1000u);
    // Keys 0 to -999 sort with -999 first, and its value is 999.
    EXPECT_EQ(w.front(), std::make_pair(-999.0, 999.0));
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
    double_sorted_map_destroy(&m);
}

TEST(SortedMap, RandomOperationsMatchStdMap) {
    std::mt19937 rng(99);
    string_sorted_map m{};
    std::map<std::string, std::string> model;
    auto key_of = [&](uint32_t r) {
        // Every third key gets the long prefix, so heap-stored keys are covered too.
        std::string k = std::to_string(r % 500);
        return r % 3 == 0 ? long_text(0) + k : k;
    };
    for (int step = 0; step < 20000; ++step) {
        const uint32_t r = rng();
        const std::string key = key_of(rng());
        const std::string value = (r % 5 == 0 ? long_text(step) : "v" + std::to_string(step));
        // r chooses both the operation and the value form; the key comes from a separate draw.
        switch (r % 8) {
        case 0: {
            short_string v = make(value);
            auto res = string_sorted_map_set(&m, key.c_str(), &v);
            ASSERT_NE(res.entry, nullptr);
            EXPECT_EQ(res.inserted, model.count(key) == 0);
            model[key] = value;
            short_string_drop(&v);
            break;
        }
        case 1: {
            short_string v = make(value);
            // insert copies the value only when the key is absent; otherwise it returns the
            // present entry, whose value must match the model's.
            auto res = string_sorted_map_insert(&m, key.c_str(), &v);
            EXPECT_EQ(res.inserted, model.emplace(key, value).second);
            EXPECT_EQ(str(res.entry->value), model[key]);
            short_string_drop(&v);
            break;
        }
        case 2: {
            auto res = string_sorted_map_set_move(&m, make(key), make(value));
            ASSERT_NE(res.entry, nullptr);
            model[key] = value;
            break;
        }
        case 3: {
            // The texts are not dropped afterwards, so insert_move takes them even when the key is
            // already present.
            auto res = string_sorted_map_insert_move(&m, make(key), make(value));
            EXPECT_EQ(res.inserted, model.emplace(key, value).second);
            break;
        }
        case 4:
        case 5: EXPECT_EQ(string_sorted_map_erase(&m, key.c_str()), model.erase(key) == 1); break;
        case 6: {
            // lower_bound, then erase_at: the iterator moves to the follower.
            string_sorted_map_iterator it = string_sorted_map_lower_bound(&m, key.c_str());
            auto mit = model.lower_bound(key);
            ASSERT_EQ(it.entry == nullptr, mit == model.end());
            if (it.entry == nullptr)
                break;
            EXPECT_EQ(str(it.entry->key), mit->first);
            // erase_at returns an iterator to the erased entry's follower, as std::map::erase
            // does.
            it = string_sorted_map_erase_at(&m, &it);
            mit = model.erase(mit);
            ASSERT_EQ(it.entry == nullptr, mit == model.end());
            if (it.entry != nullptr) {
                EXPECT_EQ(str(it.entry->key), mit->first);
            }
            break;
        }
        case 7: {
            string_sorted_map_iterator it;
            // seek returns the entry and also sets the iterator, so next moves on to the
            // successor.
            string_sorted_map_entry* e = string_sorted_map_seek(&m, key.c_str(), &it);
            ASSERT_EQ(e != nullptr, model.count(key) == 1);
            if (e != nullptr) {
                EXPECT_EQ(str(e->value), model[key]);
                string_sorted_map_next(&it);
                auto next = std::next(model.find(key));
                ASSERT_EQ(it.entry == nullptr, next == model.end());
                if (it.entry != nullptr) {
                    EXPECT_EQ(str(it.entry->key), next->first);
                }
            }
            break;
        }
        }
        ASSERT_EQ(m.count, static_cast<int32_t>(model.size()));
        if (step % 1000 == 0) {
            // The full structural check runs every 1000 steps.
            ASSERT_EQ(check_aa(m.nodes, m.root), m.count);
        }
    }
    EXPECT_EQ(walk(m), as_pairs(model));

    // A copy is compact, balanced and independent.
    string_sorted_map c = string_sorted_map_copy(&m);
    // A copy is compact: used equals count and there is no chain of freed nodes.
    EXPECT_EQ(c.used, c.count);
    EXPECT_EQ(c.free_head, 0);
    EXPECT_EQ(check_aa(c.nodes, c.root), c.count);
    EXPECT_EQ(walk(c), walk(m));
    string_sorted_map_destroy(&m);
    // Destroying the source leaves the copy whole.
    EXPECT_EQ(walk(c).size(), model.size());

    // erase_range from the second key up to the fifth from the end.
    ASSERT_GT(model.size(), 10u);
    // The range [first, last) runs from the second key up to the fifth from the end, leaving the
    // first key plus the last five: 6.
    string_sorted_map_iterator first = string_sorted_map_lower_bound(&c, std::next(model.begin())->first.c_str());
    string_sorted_map_iterator last = string_sorted_map_lower_bound(&c, std::prev(model.end(), 5)->first.c_str());
    string_sorted_map_erase_range(&c, &first, &last);
    model.erase(std::next(model.begin()), std::prev(model.end(), 5));
    EXPECT_EQ(walk(c), as_pairs(model));
    EXPECT_EQ(check_aa(c.nodes, c.root), 6);
    // ... and to the end.
    first = string_sorted_map_lower_bound(&c, "");
    // A zero iterator, with a null entry, stands for the end.
    string_sorted_map_iterator end{};
    string_sorted_map_erase_range(&c, &first, &end);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.root, 0);
    string_sorted_map_destroy(&c);
    // Destroy leaves the map in its zero state, with no node array.
    EXPECT_EQ(c.nodes, nullptr);
}

TEST(SortedMap, InsertAndSetSemantics) {
    string_sorted_map m{};
    short_string one = make("one"), two = make("two");
    // insert never replaces a present value; set does.
    EXPECT_TRUE(string_sorted_map_insert(&m, "k", &one).inserted);
    auto r = string_sorted_map_insert(&m, "k", &two);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(str(r.entry->value), "one") << "insert leaves a present key alone";
    r = string_sorted_map_set(&m, "k", &two);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(str(r.entry->value), "two");
    EXPECT_EQ(m.count, 1);
    short_string_drop(&one);
    short_string_drop(&two);

    // lower_bound between, before and after the keys
    for (const char* k : {"b", "d", "f"})
        string_sorted_map_set_move(&m, make(k), make(k));
    const struct {
        const char* key;
        const char* expected;  // null: at the end
    } cases[] = {{"a", "b"}, {"b", "b"}, {"c", "d"}, {"e", "f"}, {"f", "f"}, {"g", "k"}, {"z", nullptr}};
    for (const auto& c : cases) {
        string_sorted_map_iterator it = string_sorted_map_lower_bound(&m, c.key);
        if (c.expected == nullptr) {
            EXPECT_EQ(it.entry, nullptr);
        } else
            EXPECT_EQ(str(it.entry->key), c.expected) << c.key;
    }
    string_sorted_map_iterator it;
    // seek on a missing key returns null and sets the iterator to the end.
    EXPECT_EQ(string_sorted_map_seek(&m, "c", &it), nullptr);
    EXPECT_EQ(it.entry, nullptr);
    string_sorted_map_destroy(&m);

    // A NaN key equals the first key it is compared with.
    double_sorted_map d{};
    // Every ordered comparison with NaN is false, so NaN sorts neither before nor after a key and
    // counts as equal; later NaN and 5.0 therefore match the first entry.
    EXPECT_TRUE(double_sorted_map_insert(&d, NAN, 1).inserted) << "an empty map has nothing to compare";
    EXPECT_FALSE(double_sorted_map_insert(&d, NAN, 2).inserted);
    EXPECT_FALSE(double_sorted_map_insert(&d, 5.0, 2).inserted);
    EXPECT_EQ(d.count, 1);
    double_sorted_map_destroy(&d);

    // skew and split of the nil index give the nil index
    double_sorted_map_node nil[1] = {};
    // Both rotations return the nil index untouched when given it.
    EXPECT_EQ(double_sorted_map_skew(nil, 0), 0);
    EXPECT_EQ(double_sorted_map_split(nil, 0), 0);
    // reserve refuses 0 and any size below the current capacity, and keeps capacity at 10.
    EXPECT_FALSE(double_sorted_map_reserve(&d, 0));
    EXPECT_TRUE(double_sorted_map_reserve(&d, 10));
    EXPECT_FALSE(double_sorted_map_reserve(&d, 5));
    EXPECT_EQ(d.capacity, 10);
    double_sorted_map_destroy(&d);
}

TEST(SortedMap, AllocationFailuresLeaveTheMapUnchanged) {
    if (!faults_available)
        GTEST_SKIP() << "fault injection needs the plain allocator";
    enum {
        set_new,
        set_existing,
        insert_new,
        set_move,
        insert_move,
        copy
    } ops[] = {set_new, set_existing, insert_new, set_move, insert_move, copy};
    short_string value = make(long_text(40));
    for (auto op : ops) {
        int failures = 0;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 100);
            string_sorted_map m{};
            for (int i = 0; i < 4; ++i)  // 4 nodes in 4: the next node grows the array
                string_sorted_map_set_move(&m, make(long_text(100 + i)), make(long_text(i)));
            // The array is full, so the next new node forces it to grow.
            ASSERT_EQ(m.used, m.capacity);
            const auto before = walk(m);
            const std::string new_key = long_text(200), old_key = long_text(101);
            short_string move_key = make(long_text(201)), move_value = make(long_text(202));
            string_sorted_map made{};
            bool ok = false;
            fault::arm(k);
            switch (op) {
            case set_new: ok = string_sorted_map_set(&m, new_key.c_str(), &value).entry != nullptr; break;
            case set_existing: ok = string_sorted_map_set(&m, old_key.c_str(), &value).entry != nullptr; break;
            case insert_new: ok = string_sorted_map_insert(&m, new_key.c_str(), &value).entry != nullptr; break;
            case set_move: ok = string_sorted_map_set_move(&m, move_key, move_value).entry != nullptr; break;
            case insert_move: ok = string_sorted_map_insert_move(&m, move_key, move_value).entry != nullptr; break;
            case copy:
                made = string_sorted_map_copy(&m);
                ok = made.count == 4;
                break;
            }
            const bool hit = fault::disarm();
            // Both move operations take the key and value whatever the result, so only the others
            // drop them here.
            if (op != set_move && op != insert_move) {
                short_string_drop(&move_key);
                short_string_drop(&move_value);
            }
            if (!hit) {
                EXPECT_TRUE(ok);
                string_sorted_map_destroy(&m);
                string_sorted_map_destroy(&made);
                break;
            }
            ++failures;
            EXPECT_FALSE(ok) << "op " << op << " k " << k;
            EXPECT_EQ(walk(m), before) << "op " << op << " k " << k;
            // A failed operation must leave the tree still balanced, with its 4 nodes.
            EXPECT_EQ(check_aa(m.nodes, m.root), 4);
            EXPECT_EQ(made.nodes, nullptr);
            EXPECT_EQ(made.count, 0);
            string_sorted_map_destroy(&m);
        }
        EXPECT_GT(failures, 0) << "op " << op;
    }
    short_string_drop(&value);
}

}  // namespace

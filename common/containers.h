#pragma once
// Generic containers instantiated per element type:
//   - growable vectors (string_vector, byte_vector, u16_vector, u32_vector,
//     u64_vector),
//   - open-addressing hash sets and maps with one metadata byte per bucket
//     (string_set, u64_set, string_map = password_map, double_map),
//   - sorted maps kept as AA trees inside one node array (string_sorted_map,
//     double_sorted_map; other instances are built on the aa_tree templates
//     below).
// Every instance is a plain structure, all zero when empty, handled by free
// functions named after the instance and the operation. Text elements are
// short_strings owned by the container. Allocation failures are reported by
// the result (false or null) and leave the container as it was.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/strings.h"

// ======================================================================
// Vectors
// ======================================================================

template <class T>
struct vector_of {
    T* items;  // null until the first allocation
    int64_t count;  // elements in use
    int64_t capacity;  // elements allocated
};

// A position in a vector: an element, or null for the end; `end` is one past
// the last element when the pair was made.
template <class T>
struct vector_pos {
    T* position;
    T* end;
};

using string_vector = vector_of<short_string>;
using byte_vector = vector_of<uint8_t>;
using u16_vector = vector_of<uint16_t>;
using u32_vector = vector_of<uint32_t>;
using u64_vector = vector_of<uint64_t>;

using string_vector_pos = vector_pos<short_string>;
using byte_vector_pos = vector_pos<uint8_t>;
using u16_vector_pos = vector_pos<uint16_t>;
using u32_vector_pos = vector_pos<uint32_t>;
using u64_vector_pos = vector_pos<uint64_t>;

// Operations of every vector instance (X = byte, u16, u32, u64; T its element):
//   X_vector_init(v)                        all fields zero
//   X_vector_clear(v)                       count 0 (strings freed), storage kept
//   X_vector_destroy(v)                     clear, then free the storage
//   X_vector_reserve(v, n)                  grow to n; n == count shrinks to fit
//   X_vector_resize(v, n, fill)             count n, new elements copies of fill
//   X_vector_push(v, value)                 pointer to the new last element (value moved in)
//   X_vector_insert_gap(v, pos, n)          gap of n uninitialised elements
//   X_vector_insert_move(v, pos, a, b)      raw copies of [a, b) (strings: ownership taken)
//   X_vector_insert_copy(v, pos, a, b)      independent copies of [a, b)
//   X_vector_erase(v, a, b)                 removes [a, b); {a or null, new end}
//   X_vector_from_array(array, n)           new vector of copies
//   X_vector_find(first, last, value)       first equal element of the range
//   X_vector_bsearch(first, last, value, out)  binary search of a sorted range
//   X_vector_compare(a, b)                  -1, 0, 1
// Insertions return {position of the inserted elements, end}, or
// {null, end} when growing failed. Positions are not checked. The source of
// insert_move/insert_copy must not lie inside the destination vector.

#define CORVANE_DECLARE_NUMBER_VECTOR(X, T)                                                          \
    void X##_init(X* v);                                                                             \
    void X##_clear(X* v);                                                                            \
    void X##_destroy(X* v);                                                                          \
    bool X##_reserve(X* v, int64_t n);                                                               \
    bool X##_resize(X* v, int64_t n, T fill);                                                        \
    T* X##_push(X* v, T value);                                                                      \
    vector_pos<T> X##_insert_gap(X* v, T* position, int64_t n);                                      \
    vector_pos<T> X##_insert_move(X* v, T* position, const T* first, const T* last);                 \
    vector_pos<T> X##_insert_copy(X* v, T* position, const T* first, const T* last);                 \
    vector_pos<T> X##_erase(X* v, T* first, T* last);                                                \
    X X##_from_array(const T* array, int64_t count);                                                 \
    vector_pos<T> X##_find(vector_pos<T> first, vector_pos<T> last, T value);                        \
    vector_pos<T> X##_bsearch(vector_pos<T> first, vector_pos<T> last, T value, vector_pos<T>* out); \
    int X##_compare(const T* a, const T* b);

CORVANE_DECLARE_NUMBER_VECTOR(byte_vector, uint8_t)
CORVANE_DECLARE_NUMBER_VECTOR(u16_vector, uint16_t)
CORVANE_DECLARE_NUMBER_VECTOR(u32_vector, uint32_t)
CORVANE_DECLARE_NUMBER_VECTOR(u64_vector, uint64_t)
#undef CORVANE_DECLARE_NUMBER_VECTOR

// string_vector: elements own their text. find and bsearch compare with a
// NUL-terminated text (order and equality of strcmp).
void string_vector_init(string_vector* v);
void string_vector_clear(string_vector* v);
void string_vector_destroy(string_vector* v);
bool string_vector_reserve(string_vector* v, int64_t n);
// New elements each get their own copy of the fill text.
bool string_vector_resize(string_vector* v, int64_t n, const short_string* fill);
// The vector takes the value over; null (value still the caller's) on failure.
short_string* string_vector_push(string_vector* v, short_string value);
string_vector_pos string_vector_insert_gap(string_vector* v, short_string* position, int64_t n);
string_vector_pos string_vector_insert_move(string_vector* v, short_string* position, const short_string* first,
                                            const short_string* last);
string_vector_pos string_vector_insert_copy(string_vector* v, short_string* position, const short_string* first,
                                            const short_string* last);
string_vector_pos string_vector_insert_cstrings(string_vector* v, short_string* position, const char* const* first,
                                                const char* const* last);
string_vector_pos string_vector_erase(string_vector* v, short_string* first, short_string* last);
string_vector string_vector_from_array(const short_string* array, int64_t count);
string_vector_pos string_vector_find(string_vector_pos first, string_vector_pos last, const char* value);
string_vector_pos string_vector_bsearch(string_vector_pos first, string_vector_pos last, const char* value,
                                        string_vector_pos* out);
int string_vector_compare(const short_string* a, const short_string* b);

// ======================================================================
// Hash sets and maps (open addressing, linear probing, backward-shift erase)
// ======================================================================

template <class Entry>
struct hash_table {
    Entry* entries;  // one entry per bucket; null until the first reservation
    uint8_t* metadata;  // bucket_count + 1 bytes: 0 empty, else the key's tag; sentinel 0xFF
    int32_t count;
    int32_t bucket_count;  // odd once allocated
};

struct string_set_entry {
    short_string key;
};
struct u64_set_entry {
    uint64_t key;
};
struct string_map_entry {
    short_string key;
    short_string value;
};
struct double_map_entry {
    double key;
    double value;
};

using string_set = hash_table<string_set_entry>;
using u64_set = hash_table<u64_set_entry>;
using string_map = hash_table<string_map_entry>;
using double_map = hash_table<double_map_entry>;
// Device serial text ("%08X") or "default" -> password.
using password_map = string_map;

// Result of find: the bucket holding the key, or the empty bucket where it
// would go. The key is present when the table has buckets and
// metadata[index] != 0. A table without buckets answers {0, tag}.
struct hash_find_result {
    int32_t index;
    uint8_t tag;
};

// Result of insert and set: {entry, true} for a new key (insert: the caller
// fills the entry, key first), {entry, false} for a present key,
// {null, false} when the table could not grow.
template <class Entry>
struct hash_insert_result {
    Entry* entry;
    bool inserted;
};

using string_set_insert_result = hash_insert_result<string_set_entry>;
using u64_set_insert_result = hash_insert_result<u64_set_entry>;
using string_map_insert_result = hash_insert_result<string_map_entry>;
using double_map_insert_result = hash_insert_result<double_map_entry>;

void string_set_destroy(string_set* t);
void string_set_clear(string_set* t);
hash_find_result string_set_find(const string_set* t, const char* key);
string_set string_set_copy(const string_set* t);
bool string_set_reserve(string_set* t, int32_t n);
string_set string_set_new(int32_t n);
string_set_insert_result string_set_insert(string_set* t, const char* key);
void string_set_erase(string_set* t, string_set_entry* entry);

void u64_set_destroy(u64_set* t);
void u64_set_clear(u64_set* t);
hash_find_result u64_set_find(const u64_set* t, uint64_t key);
u64_set u64_set_copy(const u64_set* t);
bool u64_set_reserve(u64_set* t, int32_t n);
u64_set u64_set_new(int32_t n);
u64_set_insert_result u64_set_insert(u64_set* t, uint64_t key);
void u64_set_erase(u64_set* t, u64_set_entry* entry);

void string_map_destroy(string_map* t);
void string_map_clear(string_map* t);
hash_find_result string_map_find(const string_map* t, const char* key);
string_map string_map_copy(const string_map* t);
bool string_map_reserve(string_map* t, int32_t n);
string_map string_map_new(int32_t n);
string_map_insert_result string_map_insert(string_map* t, const char* key);
// A new entry gets a copy of the key; the value is copied in (an old value
// is freed).
string_map_insert_result string_map_set(string_map* t, const char* key, const short_string* value);
// As set, but key and value are taken over (also when the call fails); a key
// already present is freed.
string_map_insert_result string_map_set_move(string_map* t, short_string key, short_string value);
void string_map_erase(string_map* t, string_map_entry* entry);

void double_map_destroy(double_map* t);
void double_map_clear(double_map* t);
hash_find_result double_map_find(const double_map* t, double key);
double_map double_map_copy(const double_map* t);
bool double_map_reserve(double_map* t, int32_t n);
double_map double_map_new(int32_t n);
double_map_insert_result double_map_insert(double_map* t, double key);
double_map_insert_result double_map_set(double_map* t, double key, double value);
void double_map_erase(double_map* t, double_map_entry* entry);

// ======================================================================
// Sorted maps: AA trees in one node array addressed by 32-bit indices
// ======================================================================

template <class Entry>
struct sorted_map_node {
    int32_t left;
    int32_t right;
    uint8_t level;  // 1 for a new leaf, 0 only for the nil node
    Entry entry;
};

template <class Entry>
struct sorted_map {
    sorted_map_node<Entry>* nodes;  // node 0 is the nil node
    int32_t root;  // 0 when empty
    int32_t free_head;  // chain of freed nodes through their right link
    int32_t used;  // highest node index handed out
    int32_t count;  // entries
    int32_t capacity;  // nodes allocated, node 0 not counted
};

// In-order iterator. The stack holds the ancestors whose entries come after
// the current one; only a step to a left child pushes, and such a step goes
// down one level, so 36 entries cover any tree with 32-bit node indices.
constexpr int sorted_map_stack_size = 36;

template <class Entry>
struct sorted_map_iterator {
    Entry* entry;  // current entry (its key first), null at the end
    sorted_map_node<Entry>* nodes;
    int32_t depth;
    int32_t pending_right;  // right child of the current node, still to visit
    int32_t stack[sorted_map_stack_size];
};

template <class Entry>
struct sorted_map_insert_result {
    Entry* entry;
    bool inserted;
};

// The generic AA-tree code. An instance supplies a traits type:
//   using entry_type = ...;                      the node's entry, key first
//   using key_arg = ...;                         how keys are passed (e.g. const char*)
//   static key_arg key_of(const entry_type&);
//   static int compare(key_arg node_key, key_arg key);   <0, 0, >0
//   static void drop(entry_type&);               frees what the entry owns
//   static bool copy(entry_type& out, const entry_type& in);  independent copy; false leaves nothing owned
namespace aa_tree {

template <class Tr>
using map_t = sorted_map<typename Tr::entry_type>;
template <class Tr>
using node_t = sorted_map_node<typename Tr::entry_type>;
template <class Tr>
using iterator_t = sorted_map_iterator<typename Tr::entry_type>;
template <class Tr>
using insert_result_t = sorted_map_insert_result<typename Tr::entry_type>;

// Nodes on an insertion path; the height of a tree with 32-bit indices stays
// below this.
constexpr int path_size = 64;

template <class Node>
int32_t skew(Node* nodes, int32_t t) {
    if (t == 0)
        return 0;
    const int32_t l = nodes[t].left;
    if (l != 0 && nodes[l].level == nodes[t].level) {
        nodes[t].left = nodes[l].right;
        nodes[l].right = t;
        return l;
    }
    return t;
}

template <class Node>
int32_t split(Node* nodes, int32_t t) {
    if (t == 0)
        return 0;
    const int32_t r = nodes[t].right;
    if (r != 0 && nodes[r].right != 0 && nodes[nodes[r].right].level == nodes[t].level) {
        nodes[t].right = nodes[r].left;
        nodes[r].left = t;
        nodes[r].level = static_cast<uint8_t>(nodes[r].level + 1);
        return r;
    }
    return t;
}

// Grows the node array to n nodes plus the nil node. True only when it grew.
template <class Tr>
bool reserve(map_t<Tr>* m, int64_t n) {
    using Node = node_t<Tr>;
    if (n <= m->capacity || n > INT32_MAX - 1)
        return false;
    const uint64_t bytes = (static_cast<uint64_t>(n) + 1) * sizeof(Node);
    auto* nodes = static_cast<Node*>(std::realloc(static_cast<void*>(m->nodes), bytes));
    if (nodes == nullptr)
        return false;
    std::memset(static_cast<void*>(&nodes[0]), 0, sizeof(Node));
    m->nodes = nodes;
    m->capacity = static_cast<int32_t>(n);
    return true;
}

// A fresh node (links 0, level 1), from the freed chain or the array; 0 when
// the array cannot grow.
template <class Tr>
int32_t allocate_node(map_t<Tr>* m) {
    int32_t index;
    if (m->free_head != 0) {
        index = m->free_head;
        m->free_head = m->nodes[index].right;
    } else {
        if (m->used >= m->capacity && !reserve<Tr>(m, static_cast<int64_t>(m->used) * 3 / 2 + 4))
            return 0;
        index = ++m->used;
    }
    m->nodes[index].left = 0;
    m->nodes[index].right = 0;
    m->nodes[index].level = 1;
    return index;
}

template <class Tr>
typename Tr::entry_type* first(const map_t<Tr>* m) {
    int32_t t = m->root;
    if (t == 0)
        return nullptr;
    while (m->nodes[t].left != 0)
        t = m->nodes[t].left;
    return &m->nodes[t].entry;
}

template <class Tr>
typename Tr::entry_type* last(const map_t<Tr>* m) {
    int32_t t = m->root;
    if (t == 0)
        return nullptr;
    while (m->nodes[t].right != 0)
        t = m->nodes[t].right;
    return &m->nodes[t].entry;
}

// Looks a key up without changing anything.
template <class Tr>
typename Tr::entry_type* lookup(const map_t<Tr>* m, typename Tr::key_arg key) {
    int32_t t = m->root;
    while (t != 0) {
        const int c = Tr::compare(Tr::key_of(m->nodes[t].entry), key);
        if (c == 0)
            return &m->nodes[t].entry;
        t = c < 0 ? m->nodes[t].right : m->nodes[t].left;
    }
    return nullptr;
}

// Positions the iterator on the equal key, or at the end when it is absent.
template <class Tr>
typename Tr::entry_type* seek(const map_t<Tr>* m, typename Tr::key_arg key, iterator_t<Tr>* it) {
    it->nodes = m->nodes;
    it->depth = 0;
    it->pending_right = 0;
    it->entry = nullptr;
    int32_t t = m->root;
    while (t != 0) {
        const int c = Tr::compare(Tr::key_of(m->nodes[t].entry), key);
        if (c == 0) {
            it->entry = &m->nodes[t].entry;
            it->pending_right = m->nodes[t].right;
            return it->entry;
        }
        if (c > 0) {
            if (it->depth < sorted_map_stack_size)
                it->stack[it->depth++] = t;
            t = m->nodes[t].left;
        } else {
            t = m->nodes[t].right;
        }
    }
    return nullptr;
}

// Iterator on the first key not below the given key, or at the end.
template <class Tr>
iterator_t<Tr> lower_bound(const map_t<Tr>* m, typename Tr::key_arg key) {
    iterator_t<Tr> it;
    if (seek<Tr>(m, key, &it) == nullptr && it.depth > 0) {
        const int32_t t = it.stack[--it.depth];
        it.entry = &m->nodes[t].entry;
        it.pending_right = m->nodes[t].right;
    }
    return it;
}

// Iterator on the smallest key, or at the end of an empty map.
template <class Tr>
iterator_t<Tr> begin(const map_t<Tr>* m) {
    iterator_t<Tr> it;
    it.nodes = m->nodes;
    it.depth = 0;
    it.pending_right = 0;
    it.entry = nullptr;
    int32_t t = m->root;
    if (t == 0)
        return it;
    while (m->nodes[t].left != 0) {
        if (it.depth < sorted_map_stack_size)
            it.stack[it.depth++] = t;
        t = m->nodes[t].left;
    }
    it.entry = &m->nodes[t].entry;
    it.pending_right = m->nodes[t].right;
    return it;
}

// Moves to the following key in order; returns the new entry, null at the end.
template <class Entry>
Entry* next(sorted_map_iterator<Entry>* it) {
    sorted_map_node<Entry>* nodes = it->nodes;
    int32_t t;
    if (it->pending_right != 0) {
        t = it->pending_right;
        while (nodes[t].left != 0) {
            if (it->depth < sorted_map_stack_size)
                it->stack[it->depth++] = t;
            t = nodes[t].left;
        }
    } else if (it->depth > 0) {
        t = it->stack[--it->depth];
    } else {
        it->entry = nullptr;
        return nullptr;
    }
    it->entry = &nodes[t].entry;
    it->pending_right = nodes[t].right;
    return it->entry;
}

// Finds the key or links a new node for it. A new entry is left unfilled: the
// caller fills it (key first). {null, false} when the node array cannot grow;
// the map is then unchanged.
template <class Tr>
insert_result_t<Tr> insert(map_t<Tr>* m, typename Tr::key_arg key) {
    int32_t path[path_size];
    bool went_right[path_size];
    int depth = 0;
    for (int32_t t = m->root; t != 0;) {
        if (depth == path_size)
            return {nullptr, false};
        const int c = Tr::compare(Tr::key_of(m->nodes[t].entry), key);
        if (c == 0)
            return {&m->nodes[t].entry, false};
        path[depth] = t;
        went_right[depth] = c < 0;
        ++depth;
        t = c < 0 ? m->nodes[t].right : m->nodes[t].left;
    }
    const int32_t n = allocate_node<Tr>(m);
    if (n == 0)
        return {nullptr, false};
    auto* nodes = m->nodes;
    if (depth == 0) {
        m->root = n;
    } else {
        const int32_t parent = path[depth - 1];
        (went_right[depth - 1] ? nodes[parent].right : nodes[parent].left) = n;
        for (int i = depth - 1; i >= 1; --i) {
            const int32_t fixed = split(nodes, skew(nodes, path[i]));
            (went_right[i - 1] ? nodes[path[i - 1]].right : nodes[path[i - 1]].left) = fixed;
        }
        m->root = split(nodes, skew(nodes, m->root));
    }
    ++m->count;
    return {&nodes[n].entry, true};
}

template <class Tr>
int32_t erase_node(map_t<Tr>* m, int32_t t, typename Tr::key_arg key, int* removed) {
    if (t == 0)
        return 0;
    auto* nodes = m->nodes;
    const int c = Tr::compare(Tr::key_of(nodes[t].entry), key);
    if (c < 0) {
        nodes[t].right = erase_node<Tr>(m, nodes[t].right, key, removed);
    } else if (c > 0) {
        nodes[t].left = erase_node<Tr>(m, nodes[t].left, key, removed);
    } else {
        if (*removed == 0)
            Tr::drop(nodes[t].entry);
        ++*removed;
        if (nodes[t].left != 0 && nodes[t].right != 0) {
            int32_t p = nodes[t].left;
            while (nodes[p].right != 0)
                p = nodes[p].right;
            std::memcpy(static_cast<void*>(&nodes[t].entry), &nodes[p].entry, sizeof nodes[t].entry);
            nodes[t].left = erase_node<Tr>(m, nodes[t].left, Tr::key_of(nodes[t].entry), removed);
        } else {
            const int32_t child = nodes[t].left != 0 ? nodes[t].left : nodes[t].right;
            nodes[t].right = m->free_head;
            m->free_head = t;
            t = child;
        }
    }
    if (t == 0)
        return 0;
    // Restore the levels and horizontal links below t.
    const int level = nodes[t].level;
    if (nodes[nodes[t].left].level < level - 1 || nodes[nodes[t].right].level < level - 1) {
        nodes[t].level = static_cast<uint8_t>(level - 1);
        const int32_t r = nodes[t].right;
        if (r != 0 && nodes[r].level > nodes[t].level)
            nodes[r].level = nodes[t].level;
    }
    t = skew(nodes, t);
    if (nodes[t].right != 0) {
        nodes[t].right = skew(nodes, nodes[t].right);
        const int32_t r = nodes[t].right;
        if (nodes[r].right != 0)
            nodes[r].right = skew(nodes, nodes[r].right);
    }
    t = split(nodes, t);
    if (nodes[t].right != 0)
        nodes[t].right = split(nodes, nodes[t].right);
    return t;
}

// Removes the key; true when it was present (its entry's storage is freed).
template <class Tr>
bool erase(map_t<Tr>* m, typename Tr::key_arg key) {
    if (m->root == 0)
        return false;
    int removed = 0;
    const int32_t root = erase_node<Tr>(m, m->root, key, &removed);
    if (removed == 0)
        return false;
    m->root = root;
    --m->count;
    return true;
}

// Removes the iterator's entry and moves the iterator to the following one.
template <class Tr>
iterator_t<Tr> erase_at(map_t<Tr>* m, iterator_t<Tr>* it) {
    if (it->entry == nullptr)
        return *it;
    const typename Tr::key_arg current = Tr::key_of(*it->entry);
    typename Tr::entry_type* following = next(it);
    erase<Tr>(m, current);
    // The entry that followed keeps its node; only links changed, so seek it again.
    if (following != nullptr)
        seek<Tr>(m, Tr::key_of(*following), it);
    else
        it->nodes = m->nodes;
    return *it;
}

// Removes every entry from first up to, not including, last (to the end when
// last is at the end).
template <class Tr>
void erase_range(map_t<Tr>* m, iterator_t<Tr>* first, const iterator_t<Tr>* last) {
    while (first->entry != nullptr) {
        if (last->entry != nullptr && Tr::compare(Tr::key_of(*first->entry), Tr::key_of(*last->entry)) == 0)
            break;
        erase_at<Tr>(m, first);
    }
}

template <class Tr>
void drop_subtree(node_t<Tr>* nodes, int32_t t) {
    while (t != 0) {
        drop_subtree<Tr>(nodes, nodes[t].left);
        Tr::drop(nodes[t].entry);
        t = nodes[t].right;
    }
}

// Frees what every entry owns and the node array; the map becomes empty.
template <class Tr>
void destroy(map_t<Tr>* m) {
    if (m->capacity == 0 && m->nodes == nullptr)
        return;
    if (m->nodes != nullptr)
        drop_subtree<Tr>(m->nodes, m->root);
    std::free(m->nodes);
    *m = map_t<Tr>{};
}

template <class Tr>
int32_t copy_subtree(map_t<Tr>* out, const node_t<Tr>* from, int32_t t, bool* ok) {
    if (t == 0 || !*ok)
        return 0;
    if (out->used >= out->capacity) {
        *ok = false;
        return 0;
    }
    const int32_t n = ++out->used;
    auto& node = out->nodes[n];
    node.left = 0;
    node.right = 0;
    node.level = from[t].level;
    if (!Tr::copy(node.entry, from[t].entry)) {
        // The node stays outside the tree and owns nothing.
        *ok = false;
        return 0;
    }
    ++out->count;
    node.left = copy_subtree<Tr>(out, from, from[t].left, ok);
    out->nodes[n].right = copy_subtree<Tr>(out, from, from[t].right, ok);
    return n;
}

// A new map with copies of all entries, nodes numbered compactly in pre-order.
// An empty map when storage cannot be had.
template <class Tr>
map_t<Tr> copy(const map_t<Tr>* m) {
    map_t<Tr> out{};
    if (m->root == 0 || m->count == 0)
        return out;
    if (!reserve<Tr>(&out, m->count))
        return out;
    bool ok = true;
    // On failure the nodes copied so far are linked under the returned root.
    out.root = copy_subtree<Tr>(&out, m->nodes, m->root, &ok);
    if (!ok) {
        destroy<Tr>(&out);
        return map_t<Tr>{};
    }
    return out;
}

}  // namespace aa_tree

// ---- string_sorted_map and double_sorted_map ----

struct string_sorted_map_entry {
    short_string key;
    short_string value;
};
struct double_sorted_map_entry {
    double key;
    double value;
};

using string_sorted_map = sorted_map<string_sorted_map_entry>;
using double_sorted_map = sorted_map<double_sorted_map_entry>;
using string_sorted_map_node = sorted_map_node<string_sorted_map_entry>;
using double_sorted_map_node = sorted_map_node<double_sorted_map_entry>;
using string_sorted_map_iterator = sorted_map_iterator<string_sorted_map_entry>;
using double_sorted_map_iterator = sorted_map_iterator<double_sorted_map_entry>;
using string_sorted_map_insert_result = sorted_map_insert_result<string_sorted_map_entry>;
using double_sorted_map_insert_result = sorted_map_insert_result<double_sorted_map_entry>;

// Traits for building other string-keyed instances: keys compare with strcmp.
struct string_sorted_map_traits {
    using entry_type = string_sorted_map_entry;
    using key_arg = const char*;
    static key_arg key_of(const entry_type& e) { return short_string_data(&e.key); }
    static int compare(key_arg node_key, key_arg key) { return std::strcmp(node_key, key); }
    static void drop(entry_type& e) {
        short_string_drop(&e.key);
        short_string_drop(&e.value);
    }
    static bool copy(entry_type& out, const entry_type& in);
};

// Doubles: equal means neither is less, so a NaN key equals any key.
struct double_sorted_map_traits {
    using entry_type = double_sorted_map_entry;
    using key_arg = double;
    static key_arg key_of(const entry_type& e) { return e.key; }
    static int compare(key_arg node_key, key_arg key) { return node_key < key ? -1 : key < node_key ? 1 : 0; }
    static void drop(entry_type&) {}
    static bool copy(entry_type& out, const entry_type& in) {
        out = in;
        return true;
    }
};

bool string_sorted_map_reserve(string_sorted_map* m, int32_t n);
string_sorted_map_entry* string_sorted_map_first(const string_sorted_map* m);
string_sorted_map_entry* string_sorted_map_last(const string_sorted_map* m);
string_sorted_map_entry* string_sorted_map_seek(const string_sorted_map* m, const char* key,
                                                string_sorted_map_iterator* it);
string_sorted_map_iterator string_sorted_map_lower_bound(const string_sorted_map* m, const char* key);
string_sorted_map_entry* string_sorted_map_next(string_sorted_map_iterator* it);
// Copies of key and value; {null, false} when storage cannot be had.
string_sorted_map_insert_result string_sorted_map_set(string_sorted_map* m, const char* key, const short_string* value);
string_sorted_map_insert_result string_sorted_map_insert(string_sorted_map* m, const char* key,
                                                         const short_string* value);
// Key and value are taken over, also when the call fails or the key is present.
string_sorted_map_insert_result string_sorted_map_set_move(string_sorted_map* m, short_string key, short_string value);
string_sorted_map_insert_result string_sorted_map_insert_move(string_sorted_map* m, short_string key,
                                                              short_string value);
bool string_sorted_map_erase(string_sorted_map* m, const char* key);
string_sorted_map_iterator string_sorted_map_erase_at(string_sorted_map* m, string_sorted_map_iterator* it);
void string_sorted_map_erase_range(string_sorted_map* m, string_sorted_map_iterator* first,
                                   const string_sorted_map_iterator* last);
string_sorted_map string_sorted_map_copy(const string_sorted_map* m);
void string_sorted_map_destroy(string_sorted_map* m);
int32_t string_sorted_map_skew(string_sorted_map_node* nodes, int32_t t);
int32_t string_sorted_map_split(string_sorted_map_node* nodes, int32_t t);

bool double_sorted_map_reserve(double_sorted_map* m, int32_t n);
double_sorted_map_entry* double_sorted_map_first(const double_sorted_map* m);
double_sorted_map_entry* double_sorted_map_last(const double_sorted_map* m);
double_sorted_map_entry* double_sorted_map_seek(const double_sorted_map* m, double key, double_sorted_map_iterator* it);
double_sorted_map_iterator double_sorted_map_lower_bound(const double_sorted_map* m, double key);
double_sorted_map_entry* double_sorted_map_next(double_sorted_map_iterator* it);
double_sorted_map_insert_result double_sorted_map_set(double_sorted_map* m, double key, double value);
double_sorted_map_insert_result double_sorted_map_insert(double_sorted_map* m, double key, double value);
bool double_sorted_map_erase(double_sorted_map* m, double key);
double_sorted_map_iterator double_sorted_map_erase_at(double_sorted_map* m, double_sorted_map_iterator* it);
void double_sorted_map_erase_range(double_sorted_map* m, double_sorted_map_iterator* first,
                                   const double_sorted_map_iterator* last);
double_sorted_map double_sorted_map_copy(const double_sorted_map* m);
void double_sorted_map_destroy(double_sorted_map* m);
int32_t double_sorted_map_skew(double_sorted_map_node* nodes, int32_t t);
int32_t double_sorted_map_split(double_sorted_map_node* nodes, int32_t t);

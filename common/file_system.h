#pragma once
// File-system objects: a root folder plus a table of ten operations. Callers
// pass paths relative to the root; the wrappers join the root in front and
// dispatch through the table. Also the byte-range path helpers, the local
// file system over POSIX, and path normalisation for command-line paths.

#include <sys/types.h>

#include <cstdint>
#include <cstring>

#include "common/containers.h"
#include "common/streams.h"
#include "common/strings.h"

// What a path is.
typedef int32_t file_kind;
enum : int32_t {
    file_kind_other = 0,  // neither a regular file nor a folder
    file_kind_file = 1,  // regular file
    file_kind_folder = 2,
    file_kind_missing = 3,  // the path does not exist
};

struct file_stat {
    file_kind kind;
    int64_t size;  // bytes for a file, 0 for every other kind
};

// ---------------------------------------------------------------------------
// folder_listing: the entries of a folder (or of a tree), sorted by strcmp of
// their names, each name at most once. An all-zero listing is empty; the
// owner releases it with folder_listing_free.

struct folder_entry {
    short_string name;  // owned
    file_kind kind;
    int64_t size;
};

using folder_listing = sorted_map<folder_entry>;
using folder_listing_node = sorted_map_node<folder_entry>;
using folder_listing_iterator = sorted_map_iterator<folder_entry>;

// Entries compare by strcmp of their names.
struct folder_listing_traits {
    using entry_type = folder_entry;
    using key_arg = const char*;
    static key_arg key_of(const entry_type& e) { return short_string_data(&e.name); }
    static int compare(key_arg node_key, key_arg key) { return std::strcmp(node_key, key); }
    static void drop(entry_type& e) { short_string_drop(&e.name); }
    static bool copy(entry_type& out, const entry_type& in) {
        out = in;
        out.name = short_string{};
        return short_string_assign_bytes(&out.name, short_string_data(&in.name), short_string_length(&in.name)) !=
               nullptr;
    }
};

// Inserts a copy of `name` with `kind` and `size` unless the name is present
// already (then the old entry stays). False only when memory ran out.
bool folder_listing_insert(folder_listing* listing, const char* name, int64_t name_length, file_kind kind,
                           int64_t size);
// Iterator on the first entry in name order (at the end when empty).
folder_listing_iterator folder_listing_begin(const folder_listing* listing);
void folder_listing_next(folder_listing_iterator* it);
// Frees every entry name and the node array; the listing is empty again.
void folder_listing_free(folder_listing* listing);

// ---------------------------------------------------------------------------
// file_system

struct file_system;

// Every slot receives the full path (root included) as bytes and a length.
struct file_system_ops {
    void (*destroy)(file_system* fs);
    bool (*stat)(file_system* fs, const char* path, int64_t length, file_stat* out);
    void (*list)(file_system* fs, const char* path, int64_t length, folder_listing* listing);
    bool (*make_folder)(file_system* fs, const char* path, int64_t length);  // may be null
    bool (*remove)(file_system* fs, const char* path, int64_t length);  // may be null
    io_stream* (*open)(file_system* fs, const char* path, int64_t length, uint32_t flags);  // may be null
    // A new file for writing beside `path`, under a name of its own that
    // `created` receives (full path); never an existing file, never through
    // a link. May be null.
    io_stream* (*create_temporary)(file_system* fs, const char* path, int64_t length, short_string* created);
    // Moves `from` to `to`, replacing what is at `to` (a link there is
    // replaced itself, not followed). May be null.
    bool (*rename)(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length);
    // The status of the entry at `path` itself: a symbolic link is not
    // followed and counts as kind other. May be null.
    bool (*stat_entry)(file_system* fs, const char* path, int64_t length, file_stat* out);
    // Hands the folder's entries (names made, renamed or removed in it) to
    // the storage device, so that they survive a power cut. May be null.
    bool (*sync_folder)(file_system* fs, const char* path, int64_t length);
};

struct file_system {
    const file_system_ops* ops;
    short_string root;  // never empty, always ends with '/'
};

// Flags of file_system_open.
enum : uint32_t {
    file_open_read = 1,
    file_open_write = 2,
    // The content is taken as bytes, never as text; the local file system
    // makes no such difference and ignores the bit.
    file_open_binary = 4,
};

bool file_system_init(file_system* fs, const char* root, int64_t root_length);
file_system* file_system_new(const char* root, int64_t root_length);
// The local file system over POSIX; the root must be an existing folder.
file_system* local_fs_new(const char* root, int64_t root_length);
void file_system_destroy(file_system* fs);
void file_system_free(file_system* fs);

// Root-relative wrappers.
bool file_system_stat(file_system* fs, const char* path, int64_t length, file_stat* out);
void file_system_list(file_system* fs, const char* path, int64_t length, folder_listing* listing);
bool file_system_make_folder(file_system* fs, const char* path, int64_t length);
bool file_system_make_folders(file_system* fs, const char* path, int64_t length);
// As file_system_make_folders, and each folder the call made (not one that
// was there already) is appended to `made` (when not null), outermost
// first, as the path up to it ending in '/'. False also when memory ran out
// for a name.
bool file_system_make_folders_noting(file_system* fs, const char* path, int64_t length, string_vector* made);
bool file_system_remove(file_system* fs, const char* path, int64_t length);
io_stream* file_system_open(file_system* fs, const char* path, int64_t length, uint32_t flags);
// Creates a new file for writing in the folder of `path`, named
// "<path>.<six letters or digits>.tmp" (a last component longer than 200
// bytes is cut to 200 first), so that a later rename over `path`
// within one folder replaces it at once. `created` receives the new file's
// path relative to the root. Null when fs or created is null, the slot is
// empty, or no new file could be made.
io_stream* file_system_create_temporary(file_system* fs, const char* path, int64_t length, short_string* created);
bool file_system_rename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length);
// The entry's own status (a link is kind other); false when fs or out is
// null, the slot is empty or the status cannot be read.
bool file_system_stat_entry(file_system* fs, const char* path, int64_t length, file_stat* out);
// Syncs a folder (an empty path: the root); false when fs is null, the slot
// is empty or the sync failed.
bool file_system_sync_folder(file_system* fs, const char* path, int64_t length);
// Appends the root and then the path to `out`; nothing at all for "..".
// False only when memory ran out.
bool file_system_join_root(file_system* fs, const char* path, int64_t length, short_string* out);
// Every file and folder below a folder, keyed by paths relative to the root.
void file_system_list_recursive(file_system* fs, const char* path, int64_t length, folder_listing* out);

// The local operations (full paths).
void local_fs_destroy(file_system* fs);
bool local_fs_stat(file_system* fs, const char* path, int64_t length, file_stat* out);
void local_fs_list(file_system* fs, const char* path, int64_t length, folder_listing* listing);
bool local_fs_make_folder(file_system* fs, const char* path, int64_t length);
bool local_fs_remove(file_system* fs, const char* path, int64_t length);
io_stream* local_fs_open(file_system* fs, const char* path, int64_t length, uint32_t flags);
// Opened with O_CREAT | O_EXCL | O_NOFOLLOW and the usual file mode (0666
// less the umask); another name is tried while the chosen one exists.
io_stream* local_fs_create_temporary(file_system* fs, const char* path, int64_t length, short_string* created);
bool local_fs_rename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length);
// lstat: a missing path is kind missing (true), as with local_fs_stat.
bool local_fs_stat_entry(file_system* fs, const char* path, int64_t length, file_stat* out);
// fsync of the folder; a file system that cannot sync folders (EINVAL)
// counts as synced.
bool local_fs_sync_folder(file_system* fs, const char* path, int64_t length);
// Device and inode of a root-relative folder of a local file system (one whose
// status comes from local_fs_stat), so that a walk can tell a folder it is
// already inside; false for other file systems or when the status cannot be
// read.
bool local_fs_identity(file_system* fs, const char* path, int64_t length, dev_t* device, ino_t* inode);

// What file a path or an open file is and how it stands: the file itself
// (device and inode), its size, and its modification and change times to
// the nanosecond. A file written, appended to, truncated or replaced by
// another one between two looks at it shows another state (a rewrite that
// keeps the size within one tick of the file system's clock, which may be
// coarser than its nanoseconds, does not).
struct file_state {
    dev_t device;
    ino_t inode;
    int64_t size;
    int64_t modified_seconds, modified_nanoseconds;
    int64_t changed_seconds, changed_nanoseconds;
};

// The parts of two states that differ, as file_state_differs bits; 0 when
// they are the same.
enum : uint32_t {
    file_state_differs_device = 1,
    file_state_differs_inode = 2,
    file_state_differs_size = 4,
    file_state_differs_modified = 8,  // modification time
    file_state_differs_changed = 16,  // change time (status or content)
    file_state_differs_all = 31,  // every part
};
uint32_t file_state_compare(const file_state* a, const file_state* b);
// Whether the states are the same in every part, change time included.
bool file_state_same(const file_state* a, const file_state* b);
// The state of the file a file stream (file_stream_open, file_stream_adopt)
// is open on, from its descriptor; false for any other stream or when the
// status cannot be read.
bool file_stream_state(io_stream* stream, file_state* out);
// The state of the file at a root-relative path of a local file system (a
// link followed); false for other file systems, a missing path, or when the
// status cannot be read.
bool local_fs_file_state(file_system* fs, const char* path, int64_t length, file_state* out);

// ---------------------------------------------------------------------------
// Path helpers on byte ranges; results point into the given text, or at a
// constant empty text.

struct path_range {
    const char* data;
    int64_t length;
};

path_range path_last_component(const char* path, int64_t length);
path_range path_extension(const char* path, int64_t length);
path_range path_stem(const char* path, int64_t length);
path_range path_parent(const char* path, int64_t length);
bool path_is_absolute(const char* path, int64_t length);

// Rewrites a command-line path in place: '\' becomes '/', a relative path is
// made absolute against the current folder, "." and ".." components and
// repeated '/' are resolved lexically, an existing folder gets a trailing
// '/' and an existing file loses one.
void path_normalize(short_string* path);
// The current working folder, normalised, ending with '/'.
bool path_current_folder(short_string* out);

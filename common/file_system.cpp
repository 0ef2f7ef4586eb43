/*
 * Gives the program one interface over a folder tree rooted at a fixed path ending in '/'. A
 * file_system holds that root and a table of operations, and the file_system_* wrappers join each
 * root-relative path onto the root before calling the table's slot with the full path. The local
 * table maps the slots onto POSIX calls; the base table answers stat, list and make_folder with
 * failure or nothing and leaves the other slots null, so their wrappers fail. Listings are trees
 * of named entries built by folder_listing_insert, filled by the list slot and walked recursively
 * with a guard against symbolic-link cycles. The path helpers split and resolve byte ranges
 * without the disk, except path_normalize, which anchors relative paths at the current folder and
 * checks the result on disk.
 */
#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/log.h"

namespace {

// The data pointer of the empty ranges the path helpers return, so a returned range never carries
// null.
const char empty_text[1] = {0};

// A NUL-terminated copy of a byte range for the POSIX calls; paths are
// short, so the copy normally stays inline.
struct c_path {
    short_string text{};
    bool ok;
    // ok is false for a negative length or when the copy could not be made; get() is then not to
    // be used.
    c_path(const char* path, int64_t length) { ok = length >= 0 && short_string_assign_bytes(&text, path, length); }
    ~c_path() { short_string_drop(&text); }
    const char* get() const { return short_string_data(&text); }
    c_path(const c_path&) = delete;
    c_path& operator=(const c_path&) = delete;
};

// The base operations: stat and make_folder fail, list leaves the listing untouched and destroy
// has nothing to free.
void base_destroy(file_system*) {}
bool base_stat(file_system*, const char*, int64_t, file_stat*) { return false; }
void base_list(file_system*, const char*, int64_t, folder_listing*) {}
bool base_make_folder(file_system*, const char*, int64_t) { return false; }

// The last six slots are null, so the remove, open, create_temporary, rename, stat_entry and
// sync_folder wrappers fail at once for a base file system.
const file_system_ops base_ops = {base_destroy, base_stat, base_list, base_make_folder, nullptr,
                                  nullptr,      nullptr,   nullptr,   nullptr,          nullptr};

// Every slot is filled; local_fs_file_state recognises a local file system by its stat slot
// pointing at local_fs_stat.
const file_system_ops local_ops = {local_fs_destroy,          local_fs_stat,   local_fs_list,
                                   local_fs_make_folder,      local_fs_remove, local_fs_open,
                                   local_fs_create_temporary, local_fs_rename, local_fs_stat_entry,
                                   local_fs_sync_folder};

bool ends_with_slash(const short_string* s) {
    int64_t length = short_string_length(s);
    return length > 0 && short_string_data(s)[length - 1] == '/';
}

}  // namespace

// ---------------------------------------------------------------------------
// folder_listing

bool folder_listing_insert(folder_listing* listing, const char* name, int64_t name_length, file_kind kind,
                           int64_t size) {
    // The key is compared as a NUL-terminated text, so it must be one.
    short_string key{};
    // The name is copied first so the tree compares NUL-terminated text; if the copy fails nothing
    // is inserted.
    if (!short_string_assign_bytes(&key, name, name_length))
        return false;
    // result.entry is null when the tree could not grow, and inserted is false when the name was
    // already there.
    auto result = aa_tree::insert<folder_listing_traits>(listing, short_string_data(&key));
    if (!result.entry) {
        short_string_drop(&key);
        return false;
    }
    if (!result.inserted) {
        short_string_drop(&key);  // the first entry of a name stays
        return true;
    }
    // The key is not dropped on this path: its storage now belongs to the entry.
    result.entry->name = key;
    result.entry->kind = kind;
    result.entry->size = size;
    return true;
}

folder_listing_iterator folder_listing_begin(const folder_listing* listing) {
    return aa_tree::begin<folder_listing_traits>(listing);
}

void folder_listing_next(folder_listing_iterator* it) { aa_tree::next(it); }

// Frees the entries through the tree's traits and leaves an empty listing that can be filled
// again.
void folder_listing_free(folder_listing* listing) {
    if (!listing)
        return;
    aa_tree::destroy<folder_listing_traits>(listing);
    *listing = folder_listing{};
}

// ---------------------------------------------------------------------------
// Object lifetime

bool file_system_init(file_system* fs, const char* root, int64_t root_length) {
    // The root must be non-empty and end in '/', so joining a relative path onto it needs no
    // separator; e.g. "/var/log" is refused and "/var/log/" accepted.
    if (!fs || !root || root_length < 1 || root[root_length - 1] != '/')
        return false;
    // Starts with the base operations; a maker such as local_fs_new swaps in its own table
    // afterwards.
    fs->ops = &base_ops;
    fs->root = short_string{};
    // Returns false when the copy of the root fails; fs->ops is set either way.
    return short_string_assign_bytes(&fs->root, root, root_length) != nullptr;
}

file_system* file_system_new(const char* root, int64_t root_length) {
    auto* fs = static_cast<file_system*>(std::calloc(1, sizeof(file_system)));
    if (!fs)
        return nullptr;
    // On refusal the partly set up struct is released here and the caller gets null.
    if (!file_system_init(fs, root, root_length)) {
        short_string_drop(&fs->root);
        std::free(fs);
        return nullptr;
    }
    return fs;
}

file_system* local_fs_new(const char* root, int64_t root_length) {
    file_system* fs = file_system_new(root, root_length);
    if (!fs)
        return nullptr;
    // The local table goes in before the check below, so a failed check is torn down through
    // local_fs_destroy.
    fs->ops = &local_ops;
    file_stat st{};
    // The root is stat'd by its own full path, not through the wrapper, which would prepend the
    // root again; a missing root, a file, or a stat error refuses the object.
    if (!local_fs_stat(fs, root, root_length, &st) || st.kind != file_kind_folder) {
        file_system_free(fs);
        return nullptr;
    }
    return fs;
}

// Lets the operations release their own state first, then drops the root and resets it to empty;
// the struct itself is left to the caller.
void file_system_destroy(file_system* fs) {
    if (!fs)
        return;
    if (fs->ops && fs->ops->destroy)
        fs->ops->destroy(fs);
    short_string_drop(&fs->root);
    fs->root = short_string{};
}

void file_system_free(file_system* fs) {
    if (!fs)
        return;
    file_system_destroy(fs);
    std::free(fs);
}

// ---------------------------------------------------------------------------
// Root-relative wrappers

bool file_system_join_root(file_system* fs, const char* path, int64_t length, short_string* out) {
    if (!out || !fs)
        return true;
    // ".." succeeds with nothing appended, so the caller's string stays as it was; path_normalize
    // relies on this by spelling the parent "../" instead.
    if (length == 2 && path[0] == '.' && path[1] == '.')
        return true;
    // Appends rather than replaces: root "/srv/" and "logs/a" give "/srv/logs/a"; length 0 yields
    // the root itself.
    if (!short_string_append_bytes(out, short_string_data(&fs->root), short_string_length(&fs->root)))
        return false;
    if (length > 0 && !short_string_append_bytes(out, path, length))
        return false;
    return true;
}

namespace {

// root + path in `full` (empty for ".."); false when memory ran out.
bool full_path(file_system* fs, const char* path, int64_t length, short_string* full) {
    // A negative length, or a null path with bytes to read, is refused before anything is copied.
    if (length < 0 || (length > 0 && !path))
        return false;
    return file_system_join_root(fs, path, length, full);
}

}  // namespace

bool file_system_stat(file_system* fs, const char* path, int64_t length, file_stat* out) {
    if (!fs || !out)
        return false;
    short_string full{};
    // The stat slot is called without a null check; both tables in this file fill it.
    bool result = full_path(fs, path, length, &full) &&
                  fs->ops->stat(fs, short_string_data(&full), short_string_length(&full), out);
    short_string_drop(&full);
    return result;
}

void file_system_list(file_system* fs, const char* path, int64_t length, folder_listing* listing) {
    if (!fs || !listing)
        return;
    short_string full{};
    if (full_path(fs, path, length, &full))
        fs->ops->list(fs, short_string_data(&full), short_string_length(&full), listing);
    short_string_drop(&full);

    // File systems whose list slot yields full paths: make the names
    // relative to the root. Local entries are bare names and stay as they are.
    const char* root = short_string_data(&fs->root);
    int64_t root_length = short_string_length(&fs->root);
    for (folder_listing_iterator it = folder_listing_begin(listing); it.entry; folder_listing_next(&it)) {
        short_string* name = &it.entry->name;
        // Names that do not begin with the root bytes are left alone; e.g. root "/srv/" and name
        // "/srv/logs/a" become "logs/a".
        if (short_string_length(name) < root_length || std::memcmp(short_string_data(name), root, root_length) != 0)
            continue;
        short_string_erase(name, 0, root_length);
        if (short_string_length(name) > 0 && short_string_data(name)[0] == '/')
            short_string_erase(name, 0, 1);
    }
}

namespace {

// Makes the folder at `path` unless one is there; *made tells whether this
// call made it.
bool make_folder(file_system* fs, const char* path, int64_t length, bool* made) {
    *made = false;
    if (!fs)
        return false;
    file_stat st{};
    // A stat error fails the whole call; an absent path is not an error here.
    if (!file_system_stat(fs, path, length, &st))
        return false;
    // An existing folder counts as success with *made left false.
    if (st.kind == file_kind_folder)
        return true;
    // A file or other object already at the path, or a table without make_folder, fails.
    if (st.kind != file_kind_missing || !fs->ops->make_folder)
        return false;
    // The slot gets the full path, as every slot does; *made carries its result.
    short_string full{};
    *made = full_path(fs, path, length, &full) &&
            fs->ops->make_folder(fs, short_string_data(&full), short_string_length(&full));
    short_string_drop(&full);
    return *made;
}

}  // namespace

bool file_system_make_folder(file_system* fs, const char* path, int64_t length) {
    bool made = false;
    return make_folder(fs, path, length, &made);
}

bool file_system_make_folders(file_system* fs, const char* path, int64_t length) {
    return file_system_make_folders_noting(fs, path, length, nullptr);
}

// Makes each folder along path from the first component down; empty components from leading or
// repeated '/' are skipped. accumulated gets each component with a leading '/', so make_folder
// sees "/a", then "/a/b" for "a/b". Stops at the first failure, leaving folders made so far in
// place.
bool file_system_make_folders_noting(file_system* fs, const char* path, int64_t length, string_vector* made) {
    short_string accumulated{};
    bool result = true;
    int64_t start = 0;
    while (result && start < length) {
        int64_t end = start;
        while (end < length && path[end] != '/')
            end++;
        if (end > start) {
            bool made_here = false;
            result = short_string_append_literal(&accumulated, "/") &&
                     short_string_append_bytes(&accumulated, path + start, end - start) &&
                     make_folder(fs, short_string_data(&accumulated), short_string_length(&accumulated), &made_here);
            // Only folders this call created are noted, each as the given path prefix with a
            // trailing '/', e.g. "a/b/"; folders that already existed are not.
            if (result && made_here && made) {
                // The path as given up to here, with its last '/'.
                short_string noted{};
                // noted goes to the vector on success; only on failure is it dropped here.
                result = short_string_assign_bytes(&noted, path, end) && short_string_append_literal(&noted, "/") &&
                         string_vector_push(made, noted);
                if (!result)
                    short_string_drop(&noted);
            }
        }
        // Skips the '/' that ended the component; at the end of path this steps past length and
        // ends the loop.
        start = end + 1;
    }
    short_string_drop(&accumulated);
    return result;
}

bool file_system_remove(file_system* fs, const char* path, int64_t length) {
    // The remove slot may be null, as in the base table, so it is checked before any path is
    // built.
    if (!fs || !fs->ops->remove)
        return false;
    short_string full{};
    bool result =
        full_path(fs, path, length, &full) && fs->ops->remove(fs, short_string_data(&full), short_string_length(&full));
    short_string_drop(&full);
    return result;
}

io_stream* file_system_open(file_system* fs, const char* path, int64_t length, uint32_t flags) {
    if (!fs || !fs->ops->open)
        return nullptr;
    short_string full{};
    io_stream* result = nullptr;
    if (full_path(fs, path, length, &full))
        result = fs->ops->open(fs, short_string_data(&full), short_string_length(&full), flags);
    short_string_drop(&full);
    return result;
}

io_stream* file_system_create_temporary(file_system* fs, const char* path, int64_t length, short_string* created) {
    if (!fs || !created || !fs->ops->create_temporary)
        return nullptr;
    short_string full{}, made{};
    io_stream* result = nullptr;
    // The slot writes the full path of the file it created into made, e.g. "/srv/a.Xy12Zq.tmp".
    if (full_path(fs, path, length, &full))
        result = fs->ops->create_temporary(fs, short_string_data(&full), short_string_length(&full), &made);
    if (result) {
        // Back to a path relative to the root, as every wrapper takes it.
        int64_t root_length = short_string_length(&fs->root);
        // Strips the root when made begins with it: root "/srv/" and made "/srv/a.Xy12Zq.tmp" give
        // "a.Xy12Zq.tmp"; otherwise made is passed on whole.
        int64_t skip = short_string_length(&made) >= root_length &&
                               std::memcmp(short_string_data(&made), short_string_data(&fs->root),
                                           static_cast<size_t>(root_length)) == 0
                           ? root_length
                           : 0;
        // If the caller's copy cannot be made, the stream is closed and the file removed by its
        // full path, so no temporary is left that the caller cannot name.
        if (!short_string_assign_bytes(created, short_string_data(&made) + skip, short_string_length(&made) - skip)) {
            io_stream_close(result);
            if (fs->ops->remove)
                fs->ops->remove(fs, short_string_data(&made), short_string_length(&made));
            result = nullptr;
        }
    }
    short_string_drop(&made);
    short_string_drop(&full);
    return result;
}

bool file_system_rename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
    if (!fs || !fs->ops->rename)
        return false;
    short_string full_from{}, full_to{};
    // Both paths are joined before the slot runs; either join failing skips the rename.
    bool result = full_path(fs, from, from_length, &full_from) && full_path(fs, to, to_length, &full_to) &&
                  fs->ops->rename(fs, short_string_data(&full_from), short_string_length(&full_from),
                                  short_string_data(&full_to), short_string_length(&full_to));
    short_string_drop(&full_from);
    short_string_drop(&full_to);
    return result;
}

bool file_system_stat_entry(file_system* fs, const char* path, int64_t length, file_stat* out) {
    if (!fs || !out || !fs->ops->stat_entry)
        return false;
    short_string full{};
    bool result = full_path(fs, path, length, &full) &&
                  fs->ops->stat_entry(fs, short_string_data(&full), short_string_length(&full), out);
    short_string_drop(&full);
    return result;
}

bool file_system_sync_folder(file_system* fs, const char* path, int64_t length) {
    if (!fs || !fs->ops->sync_folder)
        return false;
    short_string full{};
    bool result = full_path(fs, path, length, &full) &&
                  fs->ops->sync_folder(fs, short_string_data(&full), short_string_length(&full));
    short_string_drop(&full);
    return result;
}

namespace {

// Deep enough for any real log tree; bounds the walk when symbolic links
// form cycles.
constexpr int max_list_depth = 64;

// The device and inode of a folder on the walk; known is false when its state could not be read,
// and such slots never match.
struct folder_identity {
    bool known;
    dev_t device;
    ino_t inode;
};

void list_recursive(file_system* fs, const char* path, int64_t length, folder_listing* out, folder_identity* ancestors,
                    int depth) {
    // A folder that is one of its own ancestors (reached again through a
    // symbolic link) is listed as an entry but not walked again.
    folder_identity self{};
    // The identity comes from stat, which follows links, so a link back to an ancestor shows the
    // ancestor's device and inode; on a file system that is not local it is never known and only
    // the depth limit bounds the walk.
    self.known = local_fs_identity(fs, path, length, &self.device, &self.inode);
    if (self.known) {
        // Only slots below depth are read; each was written by an outer call before it recursed.
        for (int i = 0; i < depth; i++) {
            if (ancestors[i].known && ancestors[i].device == self.device && ancestors[i].inode == self.inode)
                return;
        }
    }
    // Written before recursing, so deeper calls compare against this folder.
    ancestors[depth] = self;

    folder_listing listing{};
    file_system_list(fs, path, length, &listing);
    short_string child{};
    for (folder_listing_iterator it = folder_listing_begin(&listing); it.entry; folder_listing_next(&it)) {
        const folder_entry* entry = it.entry;
        if (entry->kind != file_kind_file && entry->kind != file_kind_folder)
            continue;
        // child is reused across entries, cleared to length 0 each time.
        short_string_resize(&child, 0, 0);
        // Child paths stay root-relative: path, a '/' unless path is empty, then the name; "logs"
        // and "a.txt" give "logs/a.txt", while "" and "logs" give "logs".
        bool ok = short_string_append_bytes(&child, path, length) &&
                  (length <= 0 || short_string_append_literal(&child, "/")) &&
                  short_string_append_bytes(&child, short_string_data(&entry->name), short_string_length(&entry->name));
        if (!ok)
            continue;
        // out receives each file and folder below the start, keyed by that root-relative path; a
        // duplicate keeps its first entry.
        folder_listing_insert(out, short_string_data(&child), short_string_length(&child), entry->kind, entry->size);
        // At depth 63 folders are still listed but not entered, so no call writes past the last
        // slot of ancestors.
        if (entry->kind == file_kind_folder && depth + 1 < max_list_depth)
            list_recursive(fs, short_string_data(&child), short_string_length(&child), out, ancestors, depth + 1);
    }
    short_string_drop(&child);
    folder_listing_free(&listing);
}

}  // namespace

void file_system_list_recursive(file_system* fs, const char* path, int64_t length, folder_listing* out) {
    if (!fs || !out || length < 0)
        return;
    // Left unset: list_recursive reads only slots it has already written.
    folder_identity ancestors[max_list_depth];
    list_recursive(fs, path, length, out, ancestors, 0);
}

bool local_fs_identity(file_system* fs, const char* path, int64_t length, dev_t* device, ino_t* inode) {
    file_state state{};
    // Works only for local file systems; otherwise false with the outputs untouched.
    if (!local_fs_file_state(fs, path, length, &state))
        return false;
    *device = state.device;
    *inode = state.inode;
    return true;
}

namespace {

// Copies the fields used to tell whether a file changed: identity, size, and the modification and
// status-change times to the nanosecond.
void state_from(const struct stat& st, file_state* out) {
    out->device = st.st_dev;
    out->inode = st.st_ino;
    out->size = static_cast<int64_t>(st.st_size);
    out->modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    out->modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    out->changed_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    out->changed_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
}

}  // namespace

// Returns a mask of file_state_differs_* bits, one per group of fields that differs; 0 means every
// field matches, and a null state differs in every way.
uint32_t file_state_compare(const file_state* a, const file_state* b) {
    if (!a || !b)
        return file_state_differs_all;
    uint32_t differs = 0;
    if (a->device != b->device)
        differs |= file_state_differs_device;
    if (a->inode != b->inode)
        differs |= file_state_differs_inode;
    if (a->size != b->size)
        differs |= file_state_differs_size;
    if (a->modified_seconds != b->modified_seconds || a->modified_nanoseconds != b->modified_nanoseconds)
        differs |= file_state_differs_modified;
    if (a->changed_seconds != b->changed_seconds || a->changed_nanoseconds != b->changed_nanoseconds)
        differs |= file_state_differs_changed;
    return differs;
}

// A null state is never the same as anything, including another null.
bool file_state_same(const file_state* a, const file_state* b) { return a && b && file_state_compare(a, b) == 0; }

bool file_stream_state(io_stream* stream, file_state* out) {
    const int descriptor = file_stream_descriptor(stream);
    struct stat st;
    // A stream without a descriptor (negative) or a failed fstat gives false with out untouched.
    if (descriptor < 0 || !out || ::fstat(descriptor, &st) != 0)
        return false;
    state_from(st, out);
    return true;
}

bool local_fs_file_state(file_system* fs, const char* path, int64_t length, file_state* out) {
    // The answer comes from the local disk, so only file systems whose stat slot is local_fs_stat
    // are accepted.
    if (!fs || !fs->ops || fs->ops->stat != local_fs_stat || !out)
        return false;
    short_string full{};
    bool ok = false;
    if (full_path(fs, path, length, &full)) {
        struct stat st;
        // stat follows symbolic links, so the state is that of the link's target.
        if (::stat(short_string_data(&full), &st) == 0) {
            state_from(st, out);
            ok = true;
        }
    }
    short_string_drop(&full);
    return ok;
}

// ---------------------------------------------------------------------------
// Local file system

void local_fs_destroy(file_system*) {}

namespace {

// The status of a path from stat or lstat (`follow` false) into `out`.
bool stat_path(const char* path, int64_t length, file_stat* out, bool follow) {
    // Copies the range to a NUL-terminated path first; a negative length fails here.
    c_path p(path, length);
    if (!p.ok || !out)
        return false;
    struct stat st;
    if ((follow ? ::stat(p.get(), &st) : ::lstat(p.get(), &st)) != 0) {
        // Only an absent path is a successful answer (kind missing, size 0); any other error, such
        // as permission denied, fails the call.
        if (errno != ENOENT)
            return false;
        out->kind = file_kind_missing;
        out->size = 0;
        return true;
    }
    // Only regular files report a size; folders and other objects report 0.
    if (S_ISREG(st.st_mode)) {
        out->kind = file_kind_file;
        out->size = static_cast<int64_t>(st.st_size);
    } else {
        out->kind = S_ISDIR(st.st_mode) ? file_kind_folder : file_kind_other;
        out->size = 0;
    }
    return true;
}

}  // namespace

// Follows symbolic links: a link to a folder reports a folder, a dangling link reports missing.
bool local_fs_stat(file_system*, const char* path, int64_t length, file_stat* out) {
    return stat_path(path, length, out, true);
}

// Does not follow links: a link reports as other, whatever it points at.
bool local_fs_stat_entry(file_system*, const char* path, int64_t length, file_stat* out) {
    return stat_path(path, length, out, false);
}

// Inserts each file or folder of the folder at the full path under its bare name. Every entry is
// stat'd by its full path, following links, so a link to a file is listed as a file with the
// target's size; entries that vanish, fail to stat or are of another kind are skipped. An
// unopenable folder leaves the listing as it was.
void local_fs_list(file_system* fs, const char* path, int64_t length, folder_listing* listing) {
    c_path p(path, length);
    if (!p.ok || !listing)
        return;
    DIR* dir = ::opendir(p.get());
    if (!dir)
        return;
    short_string entry_path{};
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        int64_t name_length = static_cast<int64_t>(std::strlen(name));
        // entry_path is reused, cleared to length 0 for each entry.
        short_string_resize(&entry_path, 0, 0);
        if (!short_string_append_bytes(&entry_path, path, length) || !short_string_append_literal(&entry_path, "/") ||
            !short_string_append_bytes(&entry_path, name, name_length))
            continue;
        file_stat st{};
        if (!local_fs_stat(fs, short_string_data(&entry_path), short_string_length(&entry_path), &st))
            continue;
        if (st.kind != file_kind_file && st.kind != file_kind_folder)
            continue;
        folder_listing_insert(listing, name, name_length, st.kind, st.size);
    }
    short_string_drop(&entry_path);
    ::closedir(dir);
}

// Makes one folder, for the owner only before the umask; a missing parent or an existing entry
// makes mkdir fail.
bool local_fs_make_folder(file_system*, const char* path, int64_t length) {
    c_path p(path, length);
    return p.ok && ::mkdir(p.get(), 0700) == 0;
}

bool local_fs_remove(file_system*, const char* path, int64_t length) {
    c_path p(path, length);
    // std::remove deletes a file or an empty folder.
    return p.ok && std::remove(p.get()) == 0;
}

io_stream* local_fs_open(file_system*, const char* path, int64_t length, uint32_t flags) {
    int mode;
    // Both flags open for update, one flag opens for that direction alone, and neither is refused
    // with null.
    if ((flags & file_open_read) && (flags & file_open_write))
        mode = file_stream_update;
    else if (flags & file_open_read)
        mode = file_stream_read;
    else if (flags & file_open_write)
        mode = file_stream_write;
    else
        return nullptr;
    c_path p(path, length);
    if (!p.ok)
        return nullptr;
    return file_stream_open(p.get(), mode);
}

namespace {

constexpr int temporary_suffix_length = 6;

// Six letters or digits for a temporary name: the clock, the process and a
// counter, mixed. The names need not be secret; O_EXCL keeps a file that is
// there already from being opened, and another name is tried.
void temporary_suffix(char out[temporary_suffix_length]) {
    // Shared by every call in the process, so two calls in the same nanosecond still differ.
    static uint64_t counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Clock time in nanoseconds, with the process id in the high bits and the counter added, so
    // processes and calls started together diverge.
    uint64_t x = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    x ^= static_cast<uint64_t>(::getpid()) << 40;
    x += ++counter * 0x9E3779B97F4A7C15u;
    // Mixes the bits so that close inputs give unrelated suffixes.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t letter_count = sizeof letters - 1;
    // Takes base-62 digits from the low end: each letter is x mod 62, then x is divided by 62.
    for (int i = 0; i < temporary_suffix_length; i++) {
        out[i] = letters[x % letter_count];
        x /= letter_count;
    }
}

// Names tried before giving up; only files left by earlier runs or made by
// someone else can take a name.
constexpr int temporary_attempts = 64;

// Bytes of the last path component kept in a temporary name, so that with
// ".<six>.tmp" it stays within the 255 bytes file systems allow a name.
constexpr int64_t max_temporary_base = 200;

}  // namespace

// Creates a new empty file named path + "." + six letters + ".tmp" and returns a write stream on
// it, with its full name in created.
io_stream* local_fs_create_temporary(file_system*, const char* path, int64_t length, short_string* created) {
    if (!created || length < 0 || (length > 0 && !path))
        return nullptr;
    // The eleven bytes added must not make the name too long where the name
    // itself still fits: a long last component is cut first.
    path_range name = path_last_component(path, length);
    // kept counts the bytes of path used: a last component of 250 bytes loses 50, leaving 200,
    // plus the 11 added gives 211.
    int64_t kept = length;
    if (name.length > max_temporary_base)
        kept = length - (name.length - max_temporary_base);
    for (int attempt = 0; attempt < temporary_attempts; attempt++) {
        char suffix[temporary_suffix_length];
        temporary_suffix(suffix);
        // created is rebuilt from scratch for each try.
        short_string_resize(created, 0, 0);
        if (!short_string_append_bytes(created, path, kept) || !short_string_append_literal(created, ".") ||
            !short_string_append_bytes(created, suffix, sizeof suffix) || !short_string_append_literal(created, ".tmp"))
            return nullptr;
        // O_EXCL fails with EEXIST when the name is taken, O_NOFOLLOW refuses a symbolic link in
        // the last component, and 0666 is narrowed by the umask.
        int descriptor = ::open(short_string_data(created), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            io_stream* stream = file_stream_adopt(descriptor, file_stream_write);
            // If the descriptor cannot be wrapped, the file just made is unlinked so it does not
            // outlive the failure.
            if (!stream)
                ::unlink(short_string_data(created));
            return stream;
        }
        // Only a taken name is retried; any other error ends the attempts with null, created
        // holding the last name tried.
        if (errno != EEXIST)
            return nullptr;
    }
    // Every name tried was taken.
    return nullptr;
}

bool local_fs_rename(file_system*, const char* from, int64_t from_length, const char* to, int64_t to_length) {
    c_path f(from, from_length), t(to, to_length);
    // On POSIX, rename replaces an existing target.
    return f.ok && t.ok && ::rename(f.get(), t.get()) == 0;
}

bool local_fs_sync_folder(file_system*, const char* path, int64_t length) {
    c_path p(path, length);
    if (!p.ok)
        return false;
    // A folder is opened read-only so it can be fsync'd, which makes entries just created or
    // renamed in it durable.
    int descriptor = ::open(p.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // EINVAL: the file system does not sync folders; nothing more can be done.
    bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
    // The caller reports the cause: the close must not replace it.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return synced;
}

// ---------------------------------------------------------------------------
// Path helpers

path_range path_last_component(const char* path, int64_t length) {
    // Returns the bytes after the last '/': "a/b.txt" gives "b.txt", "a/b/" gives an empty range,
    // and a path with no '/' is returned whole.
    if (!path || length <= 0)
        return {empty_text, 0};
    for (int64_t i = length - 1; i >= 0; i--) {
        if (path[i] == '/')
            return {path + i + 1, length - i - 1};
    }
    return {path, length};
}

path_range path_extension(const char* path, int64_t length) {
    path_range component = path_last_component(path, length);
    // Searches only the last component, so a dot in a folder name is not taken; "a.d/b.tar.gz"
    // gives "gz".
    for (int64_t i = component.length - 1; i >= 0; i--) {
        if (component.data[i] == '.')
            return {component.data + i + 1, component.length - i - 1};
    }
    return component;
}

path_range path_stem(const char* path, int64_t length) {
    path_range component = path_last_component(path, length);
    path_range extension = path_extension(path, length);
    if (extension.length == 0)
        return component;
    // For "b.tar.gz": 8 - 2 - 1 = 5, giving "b.tar"; the 1 is the dot.
    int64_t stem_length = component.length - extension.length - 1;
    if (stem_length < 0)
        stem_length = 0;
    return {component.data, stem_length};
}

path_range path_parent(const char* path, int64_t length) {
    if (!path || length <= 0)
        return {empty_text, 0};
    // Keeps the trailing '/': "a/b/c" gives "a/b/", "/c" gives "/", and a path without '/' has an
    // empty parent.
    for (int64_t i = length - 1; i >= 0; i--) {
        if (path[i] == '/')
            return {path, i + 1};
    }
    return {empty_text, 0};
}

bool path_is_absolute(const char* path, int64_t length) { return path && length >= 1 && path[0] == '/'; }

// ---------------------------------------------------------------------------
// Normalisation

namespace {

// Resolves "." and ".." components and collapses repeated '/' into `out`,
// without touching the disk. An absolute path never climbs above '/'; a
// relative one keeps the ".." that lead above its start. A path whose last
// component is "." or ".." names a folder and keeps a trailing '/'.
bool resolve_components(const char* text, int64_t length, short_string* out) {
    // E.g. "/a/./b/../c/" gives "/a/c/", "../x" gives "../x", and "a/.." gives "./".
    bool absolute = path_is_absolute(text, length);
    bool trailing_slash = length > 0 && text[length - 1] == '/';
    if (absolute && !short_string_append_literal(out, "/"))
        return false;
    int64_t floor = short_string_length(out);  // ".." never removes text before this
    int64_t in = 0;
    while (in < length) {
        while (in < length && text[in] == '/')
            in++;
        int64_t start = in;
        while (in < length && text[in] != '/')
            in++;
        int64_t size = in - start;
        // Only trailing '/' leave nothing to read, so the loop ends there.
        if (size == 0)
            break;
        bool is_dot = size == 1 && text[start] == '.';
        bool is_dot_dot = size == 2 && text[start] == '.' && text[start + 1] == '.';
        if (is_dot || is_dot_dot) {
            if (in >= length)
                trailing_slash = true;
            if (is_dot)
                continue;
            int64_t end = short_string_length(out);
            if (end > floor) {
                // Drop the last component written and the '/' after it.
                const char* written = short_string_data(out);
                // For "/a/b/" with floor 1: cut starts at 4 and walks back to 3, leaving "/a/".
                int64_t cut = end - 1;
                while (cut > floor && written[cut - 1] != '/')
                    cut--;
                short_string_resize(out, cut, 0);
            } else if (!absolute) {
                // A relative path already at its floor keeps the ".." and raises the floor past
                // it, so a later ".." cannot remove it.
                if (!short_string_append_literal(out, "../"))
                    return false;
                floor = short_string_length(out);
            }
            continue;
        }
        if (!short_string_append_bytes(out, text + start, size) || !short_string_append_literal(out, "/"))
            return false;
    }
    // Every component went in with a '/' after it.
    int64_t end = short_string_length(out);
    // The lone '/' of an absolute root is kept.
    if (!trailing_slash && end > (absolute ? 1 : 0))
        short_string_resize(out, end - 1, 0);
    if (short_string_length(out) == 0 && length > 0)
        return short_string_append_literal(out, "./") != nullptr;  // a relative path that resolved to nothing
    return true;
}

}  // namespace

// Makes a path absolute and resolved, with a trailing '/' that matches the disk. Backslashes
// become '/' in place; a relative path is joined onto the current folder through a temporary local
// file system; "." and ".." are resolved; then the path is stat'd, following links, and a file
// loses a trailing '/' while a folder gains one. Each step that fails leaves the path from the
// step before.
void path_normalize(short_string* path) {
    if (!path)
        return;
    int64_t length = short_string_length(path);
    // Edits the bytes in place through the string's own buffer; the length does not change.
    char* text = const_cast<char*>(short_string_data(path));
    for (int64_t i = 0; i < length; i++) {
        if (text[i] == '\\')
            text[i] = '/';
    }

    if (!path_is_absolute(text, length)) {
        short_string cwd{};
        if (path_current_folder(&cwd)) {
            // Also checks that the current folder exists as a folder; if not, fs is null and the
            // path stays relative.
            file_system* fs = local_fs_new(short_string_data(&cwd), short_string_length(&cwd));
            short_string joined{};
            // ".." names the parent of the current folder; spelled "../" so
            // that it is joined like any other relative path.
            bool parent_only = length == 2 && text[0] == '.' && text[1] == '.';
            // E.g. cwd "/home/u/" and "x/y" give "/home/u/x/y"; ".." gives "/home/u/../", which
            // resolving turns into "/home/".
            bool ok = fs && (parent_only ? file_system_join_root(fs, "../", 3, &joined)
                                         : file_system_join_root(fs, text, length, &joined));
            if (ok) {
                short_string_drop(path);
                *path = joined;
            } else {
                short_string_drop(&joined);
            }
            file_system_free(fs);
        }
        short_string_drop(&cwd);
    }

    short_string resolved{};
    if (resolve_components(short_string_data(path), short_string_length(path), &resolved)) {
        short_string_drop(path);
        *path = resolved;
    } else {
        short_string_drop(&resolved);
    }

    file_stat st{};
    // local_fs_stat ignores its file system, so null is passed; an absent path still succeeds with
    // kind missing and keeps its trailing '/' as resolved.
    if (!local_fs_stat(nullptr, short_string_data(path), short_string_length(path), &st)) {
        LOG(log_level_error, "Could not stat path %s", short_string_data(path));
        return;
    }
    if (st.kind == file_kind_file && ends_with_slash(path))
        short_string_resize(path, short_string_length(path) - 1, 0);
    else if (st.kind == file_kind_folder && !ends_with_slash(path))
        short_string_append_literal(path, "/");
}

bool path_current_folder(short_string* out) {
    if (!out)
        return false;
    short_string_resize(out, 0, 0);
    // getcwd writes into the string's own buffer, so room is reserved first; a longer current
    // folder makes getcwd fail and the call return false.
    if (!short_string_reserve(out, 2048))
        return false;
    int64_t capacity = short_string_capacity(out);
    char* buffer = const_cast<char*>(short_string_data(out));
    if (!::getcwd(buffer, static_cast<size_t>(capacity)))
        return false;
    // The length is taken from the text getcwd wrote, which ends at its NUL.
    short_string_set_length(out, static_cast<int64_t>(std::strlen(buffer)));
    // Only an absolute folder can anchor relative paths (normalising a
    // relative one would come back here).
    if (!path_is_absolute(short_string_data(out), short_string_length(out)))
        return false;
    if (!ends_with_slash(out) && !short_string_append_literal(out, "/"))
        return false;
    // The path is absolute here, so normalising resolves and checks it without calling back into
    // this function.
    path_normalize(out);
    return true;
}

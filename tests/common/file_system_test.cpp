/*
 * Exercises the path helpers, the file_system dispatch layer and its local-disk implementation
 * with GoogleTest. Pure path-range functions are checked against tables of expected texts. A base
 * table made by file_system_init shows which calls fail when no ops are set, and a fake_fs whose
 * ops read an in-memory map shows how folder making consults stat before the make slot. Real
 * scratch folders cover listing, opening, temporary files, renames, entry status, folder sync and
 * normalization. The helpers turn path_range and short_string into std::string so results compare
 * with EXPECT_EQ, and the two guard structs undo their disk and current-folder changes at scope
 * exit.
 */
#include "common/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A range need not end in a NUL, so only length bytes are copied from data.
std::string str(path_range r) { return std::string(r.data, static_cast<size_t>(r.length)); }
std::string str(const short_string& s) {
    return std::string(short_string_data(&s), static_cast<size_t>(short_string_length(&s)));
}

// Copies the bytes into a fresh short_string; each caller releases it with short_string_drop, as
// the tests below do.
short_string make(const std::string& text) {
    short_string s{};
    short_string_assign_bytes(&s, text.data(), static_cast<int64_t>(text.size()));
    return s;
}

// A scratch folder below the system's temporary folder, removed afterwards.
struct temp_folder {
    // Because of the trailing '/', a name is appended directly to form a full path.
    std::string path;  // absolute, ends with '/'
    temp_folder() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array
        // rather than a pointer to a literal.
        char pattern[] = "/tmp/corvane_fs_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = std::string(made ? made : "/tmp") + "/";
    }
    // Removes the whole tree, including the links and sockets tests leave behind; the path is
    // single-quoted for the shell.
    ~temp_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Writes content (by default the single byte "x", which is why a stat of such a file reports
    // size 1) and returns its full path; the temporary ofstream flushes and closes at the end of
    // the statement.
    std::string file(const std::string& name, const std::string& content = "x") const {
        std::ofstream(path + name) << content;
        return path + name;
    }
    // Folders are made with mode 0700, and the returned path carries a trailing '/', ready for
    // appending.
    std::string folder(const std::string& name) const {
        mkdir((path + name).c_str(), 0700);
        return path + name + "/";
    }
};

// Runs a test body with another current folder and restores it.
struct current_folder_guard {
    std::string saved;
    explicit current_folder_guard(const std::string& folder) {
        char buffer[4096];
        // If getcwd fails, the destructor changes back to "/" instead.
        saved = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~current_folder_guard() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

// Collects entries in iteration order, so a comparison with an expected vector also checks how the
// listing is sorted.
std::vector<std::pair<std::string, file_kind>> entries(folder_listing* listing) {
    std::vector<std::pair<std::string, file_kind>> result;
    for (folder_listing_iterator it = folder_listing_begin(listing); it.entry; folder_listing_next(&it))
        result.emplace_back(str(it.entry->name), it.entry->kind);
    return result;
}

// "/a/b/" -> "/a/"
std::string parent_of(const std::string& folder) {
    // Searching from size-2 skips the trailing slash. For "/a/b/" (size 5) the search starts at
    // index 3, finds '/' at 2, and substr(0, 3) gives "/a/". The folder must end with '/' and be
    // at least two characters long.
    size_t slash = folder.rfind('/', folder.size() - 2);
    return folder.substr(0, slash + 1);
}

}  // namespace

TEST(PathHelpers, Ranges) {
    struct row {
        const char* path;
        const char* last;
        const char* extension;
        const char* stem;
        const char* parent;
    };
    // Per the table, a last component without a dot is its own extension and has an empty stem, a
    // trailing dot gives an empty extension and a stem that keeps the dot, and a path ending in
    // '/' has an empty last component and is its own parent.
    const row rows[] = {
        {"a/b.c.d", "b.c.d", "d", "b.c", "a/"},
        {"name", "name", "name", "", ""},
        {"name.", "name.", "", "name.", ""},
        {".hidden", ".hidden", "hidden", "", ""},
        {"a/b/c", "c", "c", "", "a/b/"},
        {"a/b/", "", "", "", "a/b/"},
        {"/x", "x", "x", "", "/"},
        {"", "", "", "", ""},
        {"dir.d/file", "file", "file", "", "dir.d/"},
    };
    for (const row& r : rows) {
        int64_t n = static_cast<int64_t>(std::strlen(r.path));
        SCOPED_TRACE(r.path);
        EXPECT_EQ(str(path_last_component(r.path, n)), r.last);
        EXPECT_EQ(str(path_extension(r.path, n)), r.extension);
        EXPECT_EQ(str(path_stem(r.path, n)), r.stem);
        path_range parent = path_parent(r.path, n);
        EXPECT_EQ(str(parent), r.parent);
        // The parent followed by the last component gives back the path.
        if (n > 0 && parent.length > 0) {
            EXPECT_EQ(str(parent) + str(path_last_component(r.path, n)), r.path);
        }
    }
    // A negative length yields an empty parent rather than reading the text.
    EXPECT_EQ(path_parent("a/b", -1).length, 0);
    // An empty last component sits at the end of the text.
    const char* p = "a/b/";
    EXPECT_EQ(path_last_component(p, 4).data, p + 4);
    EXPECT_TRUE(path_is_absolute("/", 1));
    EXPECT_FALSE(path_is_absolute("a/", 2));
    // Only length bytes are examined, so "/" with length 0 is the empty path and not absolute.
    EXPECT_FALSE(path_is_absolute("/", 0));
}

TEST(FileSystem, InitAndLocalRoot) {
    file_system fs{};
    EXPECT_FALSE(file_system_init(nullptr, "data/", 5));
    // The root must be non-empty and end with '/', and a null file_system is rejected.
    EXPECT_FALSE(file_system_init(&fs, "data", 4));
    EXPECT_FALSE(file_system_init(&fs, "", 0));
    ASSERT_TRUE(file_system_init(&fs, "data/", 5));  // no disk access
    EXPECT_EQ(str(fs.root), "data/");
    file_stat st{};
    EXPECT_FALSE(file_system_stat(&fs, "x", 1, &st));  // the base table knows nothing
    EXPECT_FALSE(file_system_remove(&fs, "x", 1));
    // With only the base table, opening fails just as stat and remove do.
    EXPECT_EQ(file_system_open(&fs, "x", 1, file_open_read), nullptr);
    file_system_destroy(&fs);

    temp_folder tmp;
    std::string file = tmp.file("f");
    // local_fs_new refuses a root that names a regular file and a root folder that does not exist,
    // returning null for both.
    EXPECT_EQ(local_fs_new((file + "/").c_str(), static_cast<int64_t>(file.size() + 1)), nullptr);
    std::string missing = tmp.path + "missing/";
    EXPECT_EQ(local_fs_new(missing.c_str(), static_cast<int64_t>(missing.size())), nullptr);
    file_system* local = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(file_system_stat(local, "f", 1, &st));
    EXPECT_EQ(st.kind, file_kind_file);
    EXPECT_EQ(st.size, 1);
    // A path that is absent is a successful stat with kind missing, unlike the failure below.
    EXPECT_TRUE(file_system_stat(local, "nope", 4, &st));
    EXPECT_EQ(st.kind, file_kind_missing);
    EXPECT_FALSE(file_system_stat(local, "f/x", 3, &st));  // not-a-folder is a failure, not "missing"
    // ".." never reaches above the root: the slots get an empty path.
    EXPECT_TRUE(file_system_stat(local, "..", 2, &st));
    EXPECT_EQ(st.kind, file_kind_missing);
    EXPECT_TRUE(file_system_remove(local, "f", 1));
    // The second remove fails because the file is already gone.
    EXPECT_FALSE(file_system_remove(local, "f", 1));
    file_system_free(local);
    // Freeing null is accepted.
    file_system_free(nullptr);
}

TEST(FileSystem, JoinRoot) {
    file_system fs{};
    ASSERT_TRUE(file_system_init(&fs, "/r/", 3));
    struct row {
        const char* path;
        const char* joined;
    };
    // Joining appends root and path to the text already in out, so "a/b" gives "pre" + "/r/" +
    // "a/b". An exact ".." appends nothing and leaves "pre", while "../x" is appended as written.
    const row rows[] = {{"..", "pre"}, {"../x", "pre/r/../x"}, {"a/b", "pre/r/a/b"}, {"", "pre/r/"}};
    for (const row& r : rows) {
        short_string out = make("pre");
        file_system_join_root(&fs, r.path, static_cast<int64_t>(std::strlen(r.path)), &out);
        EXPECT_EQ(str(out), r.joined) << r.path;
        short_string_drop(&out);
    }
    // A null output is accepted without effect.
    file_system_join_root(&fs, "x", 1, nullptr);
    file_system_destroy(&fs);
}

namespace {

// A file system over an in-memory table of kinds that records the folders
// its make-folder slot is asked to make.
struct fake_fs {
    // base must stay the first member, because each fake op casts the file_system pointer it
    // receives back to fake_fs.
    file_system base;
    std::map<std::string, file_kind> kinds;
    std::vector<std::string> made;
    // This is what fake_make_folder reports; on success it also records the path as a folder, so
    // later stats in the same test see it.
    bool make_result = true;
};

// Keys are the joined paths the dispatch layer passes, such as "/r/dir". An unknown key reports
// missing, and the stat itself always succeeds.
bool fake_stat(file_system* fs, const char* path, int64_t length, file_stat* out) {
    auto* fake = reinterpret_cast<fake_fs*>(fs);
    auto it = fake->kinds.find(std::string(path, static_cast<size_t>(length)));
    out->kind = it == fake->kinds.end() ? file_kind_missing : it->second;
    out->size = 0;
    return true;
}
void fake_list(file_system*, const char*, int64_t, folder_listing*) {}
bool fake_make_folder(file_system* fs, const char* path, int64_t length) {
    auto* fake = reinterpret_cast<fake_fs*>(fs);
    std::string p(path, static_cast<size_t>(length));
    fake->made.push_back(p);
    if (fake->make_result)
        fake->kinds[p] = file_kind_folder;
    return fake->make_result;
}
void fake_destroy(file_system*) {}
// Slots after make_folder are left null, so operations that need them are unavailable on the fake.
const file_system_ops fake_ops = {fake_destroy, fake_stat, fake_list, fake_make_folder, nullptr,
                                  nullptr,      nullptr,   nullptr,   nullptr,          nullptr};

}  // namespace

TEST(FileSystem, MakeFolder) {
    fake_fs fake;
    ASSERT_TRUE(file_system_init(&fake.base, "/r/", 3));
    // The ops are swapped in after init, so the root "/r/" set by init stays while the fake's
    // slots serve the calls.
    fake.base.ops = &fake_ops;
    fake.kinds["/r/dir"] = file_kind_folder;
    fake.kinds["/r/file"] = file_kind_file;
    fake.kinds["/r/pipe"] = file_kind_other;

    // An existing folder succeeds, while a file or another kind fails. In all three cases the make
    // slot is never called, as the empty made list below confirms.
    EXPECT_TRUE(file_system_make_folder(&fake.base, "dir", 3));
    EXPECT_FALSE(file_system_make_folder(&fake.base, "file", 4));
    EXPECT_FALSE(file_system_make_folder(&fake.base, "pipe", 4));
    EXPECT_TRUE(fake.made.empty());
    EXPECT_TRUE(file_system_make_folder(&fake.base, "new", 3));
    fake.make_result = false;
    // A failing make slot is still called, so the attempt on "/r/other" is recorded.
    EXPECT_FALSE(file_system_make_folder(&fake.base, "other", 5));
    EXPECT_EQ(fake.made, (std::vector<std::string>{"/r/new", "/r/other"}));
    EXPECT_FALSE(file_system_make_folder(nullptr, "x", 1));

    fake.made.clear();
    fake.make_result = true;
    // Each prefix is made in turn, outermost first, in the "/r//" form shown. The doubled slash
    // inside "a//b/" and the trailing slash add no extra calls.
    EXPECT_TRUE(file_system_make_folders(&fake.base, "a//b/", 5));
    EXPECT_EQ(fake.made, (std::vector<std::string>{"/r//a", "/r//a/b"}));
    // An empty path has nothing to make and succeeds.
    EXPECT_TRUE(file_system_make_folders(&fake.base, "", 0));
    // A file in the way ends the walk.
    fake.kinds["/r//f"] = file_kind_file;
    fake.made.clear();
    // The walk stops at "f" because stat reports a file, so no make call happens.
    EXPECT_FALSE(file_system_make_folders(&fake.base, "f/g", 3));
    EXPECT_TRUE(fake.made.empty());
    file_system_destroy(&fake.base);
}

// The folders a call made are noted, outermost first, in the path's own
// text; one that was there already, or could not be made, is not.
TEST(FileSystem, MakeFoldersNotesTheFoldersItMade) {
    fake_fs fake;
    ASSERT_TRUE(file_system_init(&fake.base, "/r/", 3));
    fake.base.ops = &fake_ops;
    // Keys use the "/r//" form because that is what the folder walk passes to stat, as the
    // previous test shows.
    fake.kinds["/r//old"] = file_kind_folder;
    fake.kinds["/r//file"] = file_kind_file;
    struct row {
        const char* path;
        bool made_ok;  // what the make slot answers
        bool result;
        std::vector<std::string> noted;
    };
    // Rows run in order against one map, so folders made earlier count as already present. Row 1
    // makes "old/a" and "old/a/b", so row 2 notes only "old/a/b/c/". Noted texts keep the input's
    // own spelling, including "//", and end in '/'.
    const row rows[] = {
        {"old/a/b/", true, true, {"old/a/", "old/a/b/"}},
        {"old/a/b/c", true, true, {"old/a/b/c/"}},
        {"old//x", true, true, {"old//x/"}},
        {"old", true, true, {}},
        {"file/y", true, false, {}},
        {"old/z/w", false, false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        fake.make_result = r.made_ok;
        // Filled by the call, then destroyed after each row.
        string_vector noted{};
        EXPECT_EQ(
            file_system_make_folders_noting(&fake.base, r.path, static_cast<int64_t>(std::strlen(r.path)), &noted),
            r.result);
        std::vector<std::string> texts;
        for (int64_t i = 0; i < noted.count; i++)
            texts.push_back(str(noted.items[i]));
        EXPECT_EQ(texts, r.noted);
        string_vector_destroy(&noted);
    }
    file_system_destroy(&fake.base);
}

// The state of an open file and that of its path agree until the path names
// another file or the file is written to.
TEST(FileSystem, FileStateOfAStreamAndOfItsPath) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    struct row {
        const char* name;
        void (*change)(const std::string& folder);
        bool same;
    };
    const row rows[] = {
        {"unchanged", [](const std::string&) {}, true},
        {"read only", [](const std::string& folder) { std::ifstream(folder + "f").get(); }, true},
        {"appended", [](const std::string& folder) { std::ofstream(folder + "f", std::ios::app) << "more"; }, false},
        {"rewritten, same size", [](const std::string& folder) { std::ofstream(folder + "f") << "4567"; }, false},
        {"another file renamed over it",
         [](const std::string& folder) {
             std::ofstream(folder + "g") << "0123";
             ASSERT_EQ(std::rename((folder + "g").c_str(), (folder + "f").c_str()), 0);
         },
         false},
        {"removed", [](const std::string& folder) { ::unlink((folder + "f").c_str()); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rewrites f with four bytes every row, which also recreates it after the "removed" and
        // rename rows.
        std::ofstream(tmp.path + "f") << "0123";
        // Well before the change, as a file to convert is.
        const timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
        // With the times pushed far into the past, a rewrite of the same size still moves the
        // modification time, which is why that row expects a difference.
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path + "f").c_str(), earlier, 0), 0);
        // Opened before the change, so the first state comes from the open stream and the second
        // from the path.
        io_stream* stream = file_system_open(fs, "f", 1, file_open_read);
        ASSERT_NE(stream, nullptr);
        file_state opened{}, now{};
        ASSERT_TRUE(file_stream_state(stream, &opened));
        ASSERT_TRUE(local_fs_file_state(fs, "f", 1, &now));
        EXPECT_TRUE(file_state_same(&opened, &now));
        EXPECT_EQ(opened.size, 4);
        r.change(tmp.path);
        // If the path state cannot be read, as after removal, the states count as different.
        const bool there = local_fs_file_state(fs, "f", 1, &now);
        EXPECT_EQ(there && file_state_same(&opened, &now), r.same);
        io_stream_close(stream);
    }
    // Only a file stream has a descriptor to ask.
    io_stream* memory = memory_stream_new();
    file_state state{};
    EXPECT_FALSE(file_stream_state(memory, &state));
    EXPECT_FALSE(file_stream_state(nullptr, &state));
    io_stream_close(memory);
    file_system_free(fs);
}

TEST(FileSystem, MakeFoldersOnDisk) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(file_system_make_folders(fs, "a/b/c/", 6));
    struct stat st;
    ASSERT_EQ(stat((tmp.path + "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Each folder made on disk gets permission bits 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    file_system_free(fs);
}

TEST(FileSystem, ListSortedFilesAndFoldersOnly) {
    temp_folder tmp;
    tmp.file("b", "bb");
    tmp.file("a");
    tmp.folder("Z");
    // The dangling link and the socket must be left out of the listing, while the link to b is
    // followed and reported as a file.
    ASSERT_EQ(symlink((tmp.path + "nowhere").c_str(), (tmp.path + "dangling").c_str()), 0);
    ASSERT_EQ(symlink((tmp.path + "b").c_str(), (tmp.path + "link").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = tmp.path + "sock";
    std::strncpy(address.sun_path, sock_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    folder_listing listing{};
    file_system_list(fs, "", 0, &listing);
    using v = std::vector<std::pair<std::string, file_kind>>;
    // "Z" precedes "a", so the order is by byte value with uppercase first.
    EXPECT_EQ(entries(&listing),
              (v{{"Z", file_kind_folder}, {"a", file_kind_file}, {"b", file_kind_file}, {"link", file_kind_file}}));
    folder_listing_iterator it = folder_listing_begin(&listing);
    // Restarting and then stepping twice reaches the third entry, "b", whose size is 2 from "bb".
    it = folder_listing_begin(&listing);
    folder_listing_next(&it);
    folder_listing_next(&it);
    ASSERT_NE(it.entry, nullptr);
    EXPECT_EQ(it.entry->size, 2);
    folder_listing_free(&listing);

    // A folder that cannot be listed adds nothing.
    file_system_list(fs, "missing", 7, &listing);
    EXPECT_EQ(listing.count, 0);
    folder_listing_free(&listing);
    file_system_free(fs);
    close(sock);
}

TEST(FileSystem, ListRecursiveStopsAtLinkCycles) {
    temp_folder tmp;
    tmp.folder("top");
    tmp.folder("top/sub");
    tmp.file("top/sub/f.mf4");
    // Two links back up in every walk would explode without a cycle guard.
    ASSERT_EQ(symlink((tmp.path + "top").c_str(), (tmp.path + "top/sub/up1").c_str()), 0);
    ASSERT_EQ(symlink((tmp.path + "top").c_str(), (tmp.path + "top/sub/up2").c_str()), 0);
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    folder_listing out{};
    file_system_list_recursive(fs, "top", 3, &out);
    using v = std::vector<std::pair<std::string, file_kind>>;
    // Keys carry the given path as their prefix. Links to folders appear as folder entries, but
    // their contents are not listed again.
    EXPECT_EQ(entries(&out), (v{{"top/sub", file_kind_folder},
                                {"top/sub/f.mf4", file_kind_file},
                                {"top/sub/up1", file_kind_folder},
                                {"top/sub/up2", file_kind_folder}}));
    folder_listing_free(&out);

    // From the root itself (empty path) the keys carry no leading '/'.
    file_system_list_recursive(fs, "", 0, &out);
    ASSERT_GT(out.count, 0);
    // The first key is "top" itself, since "top" is the first entry of the root.
    EXPECT_EQ(entries(&out)[0].first, "top");
    folder_listing_free(&out);
    file_system_free(fs);
}

TEST(FileSystem, OpenFlags) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(file_system_open(fs, "x", 1, file_open_binary), nullptr);  // neither read nor write

    io_stream* out = file_system_open(fs, "x", 1, file_open_write | file_open_binary);  // the extra bit is ignored
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(io_stream_write(out, "hello", 5), 5);
    EXPECT_EQ(io_stream_read(out, nullptr, 0), -2);  // write-only
    EXPECT_EQ(io_stream_close(out), 0);

    // Reading and writing opens the existing file without truncating it. Five bytes are read, and
    // "!" is written at position 5, so the file becomes "hello!" and the later read returns 6.
    io_stream* both = file_system_open(fs, "x", 1, file_open_read | file_open_write | file_open_binary);
    ASSERT_NE(both, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(io_stream_read(both, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(io_stream_write(both, "!", 1), 1);
    EXPECT_EQ(io_stream_close(both), 0);

    io_stream* in = file_system_open(fs, "x", 1, file_open_read | file_open_binary);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(io_stream_read(in, buffer, 8), 6);
    EXPECT_EQ(io_stream_close(in), 0);
    // Opening a file that is not there for reading yields null.
    EXPECT_EQ(file_system_open(fs, "missing", 7, file_open_read), nullptr);
    file_system_free(fs);
}

// Temporary files are new files beside the path, made with the mode of any
// other output file, never through a link; a rename over a path replaces a
// link there instead of writing through it.
TEST(FileSystem, TemporaryFilesAndRename) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    tmp.folder("out");

    short_string first{}, second{};
    io_stream* a = file_system_create_temporary(fs, "out/log.asc", 11, &first);
    // A second temporary for the same path gets a different name while the first is still open.
    io_stream* b = file_system_create_temporary(fs, "out/log.asc", 11, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string name = str(first);
    EXPECT_NE(name, str(second));
    // "<path>.<six letters or digits>.tmp", relative to the root.
    ASSERT_EQ(name.size(), 22u) << name;
    // Worked size: "out/log.asc" is 11 characters, the dot is at index 11, the six random
    // characters take 12 to 17, and ".tmp" starts at 18, so 11 + 1 + 6 + 4 = 22.
    EXPECT_EQ(name.substr(0, 12), "out/log.asc.");
    EXPECT_EQ(name.substr(18), ".tmp");
    for (char c : name.substr(12, 6))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(io_stream_write(a, "new", 3), 3);
    EXPECT_EQ(io_stream_close(a), 0);
    EXPECT_EQ(io_stream_close(b), 0);

    // The same permissions as a file opened for writing.
    io_stream* plain = file_system_open(fs, "plain", 5, file_open_write);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(io_stream_close(plain), 0);
    struct stat made {
    }, usual{};
    ASSERT_EQ(::lstat((tmp.path + name).c_str(), &made), 0);
    ASSERT_EQ(::lstat((tmp.path + "plain").c_str(), &usual), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    // Every permission bit, special bits included, must match those of a plain file opened for
    // writing.
    EXPECT_EQ(made.st_mode & 07777, usual.st_mode & 07777);

    // A link at the destination is replaced; its target keeps its content.
    tmp.file("target", "keep");
    // The link target "../target" is relative to out/, so it points at the file just written in
    // the root.
    ASSERT_EQ(::symlink("../target", (tmp.path + "out/log.asc").c_str()), 0);
    EXPECT_TRUE(file_system_rename(fs, name.data(), static_cast<int64_t>(name.size()), "out/log.asc", 11));
    struct stat moved {};
    ASSERT_EQ(::lstat((tmp.path + "out/log.asc").c_str(), &moved), 0);
    EXPECT_TRUE(S_ISREG(moved.st_mode));
    std::ifstream target(tmp.path + "target"), log(tmp.path + "out/log.asc");
    std::string target_text, log_text;
    std::getline(target, target_text);
    std::getline(log, log_text);
    EXPECT_EQ(target_text, "keep");
    EXPECT_EQ(log_text, "new");
    // The source was moved by the first rename, so a second one fails.
    EXPECT_FALSE(file_system_rename(fs, name.data(), static_cast<int64_t>(name.size()), "out/log.asc", 11));

    // A rename does not put a file in place of a folder.
    tmp.folder("out/dir");
    const std::string other = str(second);
    // A rename onto an existing folder is refused.
    EXPECT_FALSE(file_system_rename(fs, other.data(), static_cast<int64_t>(other.size()), "out/dir", 7));

    // A name that fits stays possible: a long last component is cut.
    const std::string long_name = "out/" + std::string(240, 'n') + "_CAN.asc";
    short_string cut{};
    io_stream* c = file_system_create_temporary(fs, long_name.data(), static_cast<int64_t>(long_name.size()), &cut);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(io_stream_close(c), 0);
    EXPECT_EQ(str(cut).substr(0, 204), long_name.substr(0, 204));
    EXPECT_EQ(str(cut).size(), 4u + 200 + 11);
    short_string_drop(&cut);

    short_string none{};
    // A missing parent folder, a null output or a null file_system each give null.
    EXPECT_EQ(file_system_create_temporary(fs, "missing/log.asc", 15, &none), nullptr);
    EXPECT_EQ(file_system_create_temporary(fs, "out/log.asc", 11, nullptr), nullptr);
    EXPECT_EQ(file_system_create_temporary(nullptr, "out/log.asc", 11, &none), nullptr);
    EXPECT_FALSE(file_system_rename(nullptr, "a", 1, "b", 1));
    // The base table has neither operation.
    file_system* base = file_system_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(file_system_create_temporary(base, "out/log.asc", 11, &none), nullptr);
    EXPECT_FALSE(file_system_rename(base, other.data(), static_cast<int64_t>(other.size()), "out/x", 5));
    file_system_free(base);

    short_string_drop(&none);
    short_string_drop(&first);
    short_string_drop(&second);
    file_system_free(fs);
}

// The status of an entry itself: a link is neither its target's file nor
// folder (a rename replaces the link); and folders synced to disk.
TEST(FileSystem, EntryStatusAndFolderSync) {
    temp_folder tmp;
    file_system* fs = local_fs_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(fs, nullptr);
    tmp.file("file", "four");
    tmp.folder("folder");
    ASSERT_EQ(::symlink("folder", (tmp.path + "link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (tmp.path + "dangling").c_str()), 0);
    struct row {
        const char* path;
        file_kind entry;
        file_kind followed;
    };
    // Entry status does not follow links, so both links report other. A following stat gives the
    // target's kind, or missing for the dangling link.
    const row rows[] = {
        {"file", file_kind_file, file_kind_file},          {"folder", file_kind_folder, file_kind_folder},
        {"link", file_kind_other, file_kind_folder},       {"dangling", file_kind_other, file_kind_missing},
        {"missing", file_kind_missing, file_kind_missing},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const int64_t length = static_cast<int64_t>(std::strlen(r.path));
        file_stat entry{}, followed{};
        ASSERT_TRUE(file_system_stat_entry(fs, r.path, length, &entry));
        ASSERT_TRUE(file_system_stat(fs, r.path, length, &followed));
        EXPECT_EQ(entry.kind, r.entry);
        EXPECT_EQ(followed.kind, r.followed);
        // A size is reported only for a regular file entry: four bytes from "four".
        EXPECT_EQ(entry.size, r.entry == file_kind_file ? 4 : 0);
    }

    // An empty path syncs the root. Syncing fails for a missing path and for a regular file.
    EXPECT_TRUE(file_system_sync_folder(fs, "", 0));  // the root
    EXPECT_TRUE(file_system_sync_folder(fs, "folder/", 7));
    EXPECT_FALSE(file_system_sync_folder(fs, "missing", 7));
    EXPECT_FALSE(file_system_sync_folder(fs, "file", 4));

    file_stat st{};
    EXPECT_FALSE(file_system_stat_entry(nullptr, "file", 4, &st));
    EXPECT_FALSE(file_system_stat_entry(fs, "file", 4, nullptr));
    EXPECT_FALSE(file_system_sync_folder(nullptr, "", 0));
    // The base table has neither operation.
    file_system* base = file_system_new(tmp.path.c_str(), static_cast<int64_t>(tmp.path.size()));
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(file_system_stat_entry(base, "file", 4, &st));
    EXPECT_FALSE(file_system_sync_folder(base, "", 0));
    file_system_free(base);
    file_system_free(fs);
}

TEST(PathNormalize, Cases) {
    temp_folder tmp;
    tmp.folder("out");
    tmp.folder("data");
    tmp.folder("data/x");
    tmp.file("data/a.mf4");
    // Relative inputs resolve against data/; the guard restores the previous current folder when
    // the test ends.
    current_folder_guard cwd(tmp.path + "data");
    const std::string base = tmp.path;  // ends with '/'
    const std::string data = base + "data/";

    struct row {
        std::string in;
        std::string out;
    };
    // Results are absolute, and existing folders gain a trailing '/' while a file does not.
    // Backslashes become '/', so "C:\\data\\x.mf4" is treated as a relative path under data/. ".."
    // stops at "/", and a missing path keeps the slash it was given.
    const row rows[] = {
        {"a.mf4", data + "a.mf4"},
        {"x", data + "x/"},
        {"", data},
        {".", data},
        {"./", data},
        {"..", base},
        {"../out", base + "out/"},
        {"x/..", data},
        {"x/../a.mf4", data + "a.mf4"},
        {"..\\out\\", base + "out/"},
        {"C:\\data\\x.mf4", data + "C:/data/x.mf4"},
        {base + "data/x/..", data},  // no ".." survives
        {base + "data/x/../../..", parent_of(base)},
        {"/../..", "/"},
        {data + "//nope", data + "nope"},  // repeated '/' collapse
        {data + "a.mf4/", data + "a.mf4/"},  // stat fails (not a folder): left as resolved
        {"missing/", data + "missing/"},
    };
    for (const row& r : rows) {
        short_string s = make(r.in);
        path_normalize(&s);
        EXPECT_EQ(str(s), r.out) << "input: " << r.in;
        short_string_drop(&s);
    }
    // A null string is accepted without effect.
    path_normalize(nullptr);
}

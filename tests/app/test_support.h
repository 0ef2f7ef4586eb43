#pragma once
// Helpers of the converter tests: scratch folders, runs of the converter (in
// this process or as the built program), captured log lines, and a file
// system over the local one whose operations can be made to fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/streams.h"

// Defined in builds under AddressSanitizer, whose own allocator and shadow
// memory make allocation limits and peak memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif

namespace test_support {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A scratch folder, removed afterwards.
struct temp_folder {
    std::string path;  // absolute, ends with '/'
    temp_folder() {
        char pattern[] = "/tmp/corvane_app_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = std::string(made ? made : "/tmp/corvane_app_failed") + "/";
    }
    ~temp_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::string file(const std::string& name, const std::string& content) const {
        std::ofstream(path + name, std::ios::binary) << content;
        return path + name;
    }
    std::string folder(const std::string& name) const {
        ::mkdir((path + name).c_str(), 0700);
        return path + name + "/";
    }
    // Every file below the folder as "relative path" (folders end in '/').
    std::set<std::string> tree() const {
        std::set<std::string> result;
        walk("", result);
        return result;
    }

private:
    void walk(const std::string& relative, std::set<std::string>& out) const {
        file_system* fs = local_fs_new(path.c_str(), static_cast<int64_t>(path.size()));
        if (!fs)
            return;
        folder_listing listing{};
        file_system_list(fs, relative.c_str(), static_cast<int64_t>(relative.size()), &listing);
        std::vector<std::string> folders;
        for (folder_listing_iterator it = folder_listing_begin(&listing); it.entry; folder_listing_next(&it)) {
            std::string name = relative + short_string_data(&it.entry->name);
            struct stat st;
            bool link = ::lstat((path + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            if (it.entry->kind == file_kind_folder && !link) {
                out.insert(name + "/");
                folders.push_back(name + "/");
            } else {
                out.insert(name);
            }
        }
        folder_listing_free(&listing);
        file_system_free(fs);
        for (const std::string& f : folders)
            walk(f, out);
    }
};

// The arguments after the program name "corvane" as an argument vector:
// `args` gets the name put first, the result points into it and ends with a
// null pointer.
inline std::vector<char*> program_arguments(std::vector<std::string>& args) {
    args.insert(args.begin(), "corvane");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the converter's start-up in this process with the arguments.
inline int run(std::vector<std::string> args) {
    std::vector<char*> argv = program_arguments(args);
    return corvane_run(static_cast<int>(args.size()), argv.data());
}

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built converter (CORVANE_BINARY) with the arguments, capturing its
// exit code and both output streams.
inline run_result run_binary(const std::vector<std::string>& args) {
    run_result result;
    const char* binary = std::getenv("CORVANE_BINARY");
    if (!binary) {
        ADD_FAILURE() << "CORVANE_BINARY is not set";
        return result;
    }
    temp_folder tmp;
    std::string out_path = tmp.path + "out", err_path = tmp.path + "err";
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "could not start " << binary;
        return result;
    }
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Starts the built converter (CORVANE_BINARY) with the arguments in a child
// process whose output goes to /dev/null. `prepare` runs in the child before
// the program (limits, signals); when it returns false the child ends with
// 126. -1 when the child cannot start.
template <typename Prepare>
pid_t start_binary(const std::vector<std::string>& args, Prepare prepare) {
    const char* binary = std::getenv("CORVANE_BINARY");
    if (!binary) {
        ADD_FAILURE() << "CORVANE_BINARY is not set";
        return -1;
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "could not start " << binary;
        return -1;
    }
    if (pid == 0) {
        if (!prepare())
            ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    return pid;
}

// How a child process ended, and what it used.
struct child_result {
    int exit_code = -1;  // -1: ended by a signal, or never started
    int signal = 0;
    uint64_t max_resident = 0;  // bytes
    double cpu_seconds = 0;
};

// Waits for the child (a pid of -1 gives the result of a child that never
// started).
inline child_result wait_child(pid_t pid) {
    child_result result;
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.max_resident = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return result;
}

// Captures the message part of every log line while it lives, with the log
// level set to `level`.
struct log_capture {
    std::vector<std::string> messages;
    std::vector<int32_t> levels;

    explicit log_capture(int32_t level = log_level_verbose) {
        log_set_level(level);
        log_set_output(log_mask_message, this, capture);
    }
    ~log_capture() {
        log_set_output(log_mask_header | log_mask_tag | log_mask_source | log_mask_message, nullptr, log_output_stderr);
        log_set_level(log_level_none);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    bool has(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text)
                return true;
        return false;
    }
    // How many lines of the level read exactly `text`.
    int count(int32_t level, const std::string& text) const {
        int n = 0;
        for (size_t i = 0; i < messages.size(); i++)
            n += levels[i] == level && messages[i] == text;
        return n;
    }
    std::string all() const {
        std::string text;
        for (const std::string& m : messages)
            text += m + "\n";
        return text;
    }

private:
    static int64_t capture(log_line* line, void* user) {
        auto* self = static_cast<log_capture*>(user);
        const char* from = line->message ? line->message : line->start;
        self->messages.emplace_back(from, static_cast<const char*>(line->end));
        self->levels.push_back(line->level);
        return 0;
    }
};

// A file system over the local one whose operations fail for chosen paths
// (relative to the root). A temporary file made for a path takes the faults
// of that path (open, short write, close, sync), each leaving EIO in errno as
// the system's calls would; a rename fails for the path
// it goes to; a folder's sync fails for the folder's path ("" for the root,
// else ending in '/'); a removal fails for the path, or for any temporary file
// made for a path of `fail_remove_temporary`. A failed rename, removal or
// sync leaves EIO in errno too.
struct fault_fs {
    file_system base;  // first member: the operation table and the root
    std::set<std::string> fail_stat, fail_open, fail_remove, fail_close, fail_rename, fail_sync;
    std::set<std::string> fail_remove_temporary;
    std::map<std::string, int> short_write_at;  // path -> number (from 1) of the write that comes up short
    std::vector<std::string> removed;  // paths removed successfully
    std::vector<std::string> temporaries;  // paths of the temporary files made
    // Every sync, rename (by its destination) and removal that succeeded, in
    // order: "sync a_CAN.asc", "sync " (the root), "rename a_CAN.asc",
    // "remove a.mf4".
    std::vector<std::string> events;

    static fault_fs* create(const std::string& root) {
        auto* fs = new fault_fs();
        if (!file_system_init(&fs->base, root.c_str(), static_cast<int64_t>(root.size()))) {
            delete fs;
            return nullptr;
        }
        fs->base.ops = &ops_table;
        return fs;
    }
    static void destroy(fault_fs* fs) {
        if (!fs)
            return;
        file_system_destroy(&fs->base);
        delete fs;
    }
    file_system* get() { return &base; }

private:
    struct stream {
        io_stream base;
        io_stream* inner;
        fault_fs* fs;
        std::string path;  // the path whose faults it takes
        int writes;
        int short_at;  // 0: never
        bool fail_close;
        bool fail_sync;
    };

    static fault_fs* self(file_system* fs) { return reinterpret_cast<fault_fs*>(fs); }
    static std::string relative(file_system* fs, const char* path, int64_t length) {
        std::string full(path, static_cast<size_t>(length));
        std::string root = short_string_data(&fs->root);
        return full.compare(0, root.size(), root) == 0 ? full.substr(root.size()) : full;
    }

    static int64_t s_read(io_stream* s, void* buffer, uint64_t n) {
        return io_stream_read(reinterpret_cast<stream*>(s)->inner, buffer, n);
    }
    static int64_t s_write(io_stream* s, const void* buffer, uint64_t n) {
        auto* st = reinterpret_cast<stream*>(s);
        if (++st->writes == st->short_at) {
            errno = EIO;
            return n > 0 ? io_stream_write(st->inner, buffer, n / 2) : -1;
        }
        return io_stream_write(st->inner, buffer, n);
    }
    static int64_t s_tell(io_stream* s) { return io_stream_tell(reinterpret_cast<stream*>(s)->inner); }
    static int64_t s_seek(io_stream* s, int64_t offset, int whence) {
        return io_stream_seek(reinterpret_cast<stream*>(s)->inner, offset, whence);
    }
    static int s_close(io_stream* s) {
        auto* st = reinterpret_cast<stream*>(s);
        int result = io_stream_close(st->inner);
        bool fail = st->fail_close;
        delete st;
        if (fail)
            errno = EIO;
        return fail ? -1 : result;
    }
    static int s_sync(io_stream* s) {
        auto* st = reinterpret_cast<stream*>(s);
        if (st->fail_sync) {
            errno = EIO;
            return -1;
        }
        int result = io_stream_sync(st->inner);
        if (result == 0)
            st->fs->events.push_back("sync " + st->path);
        return result;
    }
    static constexpr io_stream_ops stream_ops = {s_read, s_write, s_tell, s_seek, s_close, s_sync};

    static void f_destroy(file_system*) {}
    static bool f_stat(file_system* fs, const char* path, int64_t length, file_stat* out) {
        if (self(fs)->fail_stat.count(relative(fs, path, length)))
            return false;
        return local_fs_stat(fs, path, length, out);
    }
    static void f_list(file_system* fs, const char* path, int64_t length, folder_listing* listing) {
        local_fs_list(fs, path, length, listing);
    }
    static bool f_make_folder(file_system* fs, const char* path, int64_t length) {
        return local_fs_make_folder(fs, path, length);
    }
    static bool f_remove(file_system* fs, const char* path, int64_t length) {
        std::string rel = relative(fs, path, length);
        // A temporary file is named "<path>.<six letters or digits>.tmp".
        const size_t suffix = sizeof ".XXXXXX.tmp" - 1;
        const bool temporary_fails = rel.size() > suffix && rel.compare(rel.size() - 4, 4, ".tmp") == 0 &&
                                     self(fs)->fail_remove_temporary.count(rel.substr(0, rel.size() - suffix));
        if (self(fs)->fail_remove.count(rel) || temporary_fails) {
            errno = EIO;
            return false;
        }
        bool ok = local_fs_remove(fs, path, length);
        if (ok) {
            self(fs)->removed.push_back(rel);
            self(fs)->events.push_back("remove " + rel);
        }
        return ok;
    }
    static io_stream* faulty(fault_fs* f, const std::string& rel, io_stream* inner) {
        if (!inner)
            return nullptr;
        auto* s =
            new stream{{&stream_ops}, inner, f, rel, 0, 0, f->fail_close.count(rel) > 0, f->fail_sync.count(rel) > 0};
        auto at = f->short_write_at.find(rel);
        if (at != f->short_write_at.end())
            s->short_at = at->second;
        return &s->base;
    }
    static io_stream* f_open(file_system* fs, const char* path, int64_t length, uint32_t flags) {
        std::string rel = relative(fs, path, length);
        if (self(fs)->fail_open.count(rel))
            return nullptr;
        return faulty(self(fs), rel, local_fs_open(fs, path, length, flags));
    }
    static io_stream* f_create_temporary(file_system* fs, const char* path, int64_t length, short_string* created) {
        std::string rel = relative(fs, path, length);
        if (self(fs)->fail_open.count(rel))
            return nullptr;
        io_stream* made = faulty(self(fs), rel, local_fs_create_temporary(fs, path, length, created));
        if (made)
            self(fs)->temporaries.push_back(relative(fs, short_string_data(created), short_string_length(created)));
        return made;
    }
    static bool f_rename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
        std::string rel = relative(fs, to, to_length);
        if (self(fs)->fail_rename.count(rel)) {
            errno = EIO;
            return false;
        }
        bool ok = local_fs_rename(fs, from, from_length, to, to_length);
        if (ok)
            self(fs)->events.push_back("rename " + rel);
        return ok;
    }
    static bool f_stat_entry(file_system* fs, const char* path, int64_t length, file_stat* out) {
        if (self(fs)->fail_stat.count(relative(fs, path, length)))
            return false;
        return local_fs_stat_entry(fs, path, length, out);
    }
    static bool f_sync_folder(file_system* fs, const char* path, int64_t length) {
        std::string rel = relative(fs, path, length);
        if (self(fs)->fail_sync.count(rel)) {
            errno = EIO;
            return false;
        }
        bool ok = local_fs_sync_folder(fs, path, length);
        if (ok)
            self(fs)->events.push_back("sync " + rel);
        return ok;
    }
    static constexpr file_system_ops ops_table = {
        f_destroy,          f_stat,   f_list,       f_make_folder, f_remove, f_open,
        f_create_temporary, f_rename, f_stat_entry, f_sync_folder};
};

}  // namespace test_support

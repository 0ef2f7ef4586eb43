// The whole conversion from end to end against its floors. Writes
// logger-style files with the MDF library's own writer into a scratch folder
// below /tmp, converts each with the converter's start-up (corvane_run, in a
// child process of its own so that its peak memory is its own), and prints per
// file: frames per second, input MB/s, peak resident memory, and two floors
// measured in the same run:
//   I/O floor         read the input file and write as many bytes as the ASC
//                     logs hold, as cat would;
//   formatting floor  the ASC writer alone writing the same frames.
// Every time is the best of several runs, taken in turns: conversion, I/O
// floor, formatting floor, then again.
//
//   bench_convert [--frames N] [--runs R] [--only NAME] [--keep]
//
// N frames (default 1000000) make the 1 M files; the large classic and
// real-shaped files hold 10 N. R runs (default 3) per measurement. --only runs one file by name;
// --keep leaves the scratch folder with the input files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/asc_writer.h"
#include "app/startup.h"
#include "common/file_system.h"
#include "logger_file.h"

namespace {

namespace fs = std::filesystem;
using logger_file::Bytes;
using logger_file::Event;
using logger_file::Kind;
using logger_file::Storage;

const char* const kPassword = "bench password";
// Zipped data blocks hold at most this many original bytes.
constexpr size_t kZipPiece = 64 * 1024;

// ---- Frames -----------------------------------------------------------------

// kRealShaped: the shape of the CAN FD logs users have today, written as
// common third-party writers write them: two buses, 35 % CAN FD frames with
// DLC 9 to 15 and the rest classic, one data group per channel group, 84-byte
// records with a 64-byte data field.
enum class Content { kClassic, kFd64, kMixed, kRealShaped };

void Fill(Bytes& data, size_t length, uint64_t counter) {
    data.resize(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(counter * 7 + i * 13);
}

// The `index`th of `count` frames of the content, one every 100 us.
void MakeFrame(Content content, uint64_t index, Event& event) {
    event.time_us = 1000 + index * 100;
    event.tx = index % 7 == 3;
    event.edl = event.brs = event.esi = false;
    event.channel = static_cast<uint8_t>(1 + index % 2);
    if (content == Content::kMixed && index % 4 == 3) {
        // LIN frames of 2 to 8 bytes between the CAN frames.
        event.kind = Kind::kLinFrame;
        event.id = static_cast<uint32_t>(0x10 + index % 0x30);
        event.extended = false;
        Fill(event.data, 2 + index % 7, index);
        return;
    }
    event.kind = Kind::kCanData;
    // Standard identifiers on channel 1, extended ones on channel 2.
    event.extended = event.channel == 2;
    event.id = event.extended ? 0x18FEF000u + static_cast<uint32_t>(index % 256) : 0x100u + index % 0x600;
    if (content == Content::kFd64) {
        event.edl = true;
        event.brs = index % 2 == 0;
        event.dlc = 15;
        Fill(event.data, 64, index);
    } else if (content == Content::kRealShaped && index * 7 % 20 < 7) {
        // 7 of every 20 frames.
        event.edl = true;
        event.brs = index % 3 != 0;
        event.dlc = static_cast<uint8_t>(9 + index % 7);
        Fill(event.data, logger_file::DlcLength(event.dlc), index);
    } else {
        event.dlc = 8;
        Fill(event.data, 8, index);
    }
}

// The same frame as the converter hands it to the ASC writer.
void ToRecord(const Event& event, cBusMsgHelper_t& record) {
    record.time = static_cast<double>(logger_file::kStartNs) / 1e9 + static_cast<double>(event.time_us) / 1e6;
    record.channel = event.channel;
    if (event.kind == Kind::kLinFrame) {
        record.kind = lin_frame;
        record.id = event.id;
        record.lin_dir = event.tx;
        record.lin_received_count = static_cast<uint8_t>(event.data.size());
    } else {
        record.kind = can_data_frame;
        record.id = event.id | (event.extended ? 0x80000000u : 0u);
        record.ide = event.extended;
        record.dir = event.tx;
        record.edl = event.edl;
        record.brs = event.brs;
        record.esi = event.esi;
        record.dlc = event.dlc;
    }
    short_string_assign_bytes(&record.data, event.data.data(), static_cast<int64_t>(event.data.size()));
}

// ---- Files ------------------------------------------------------------------

enum class Wrap { kNone, kCompressed, kEncrypted };

struct Input {
    std::string name;  // file name in the scratch folder
    Content content;
    uint64_t frames;
    Storage storage;
    Wrap wrap;
};

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// Writes the input's MDF file straight into `path`.
void WriteMdf(const Input& input, const std::string& path) {
    const bool real = input.content == Content::kRealShaped;
    logger_file::Writer writer(input.storage == Storage::kPlain ? 11 : 20,
                               input.content == Content::kFd64 || real ? 64 : 8,
                               real ? logger_file::Layout::kGroupPerDataGroup : logger_file::Layout::kLogger);
    Event event;
    for (uint64_t i = 0; i < input.frames; ++i) {
        MakeFrame(input.content, i, event);
        writer.Append(event);
    }
    std::filebuf out;
    if (!out.open(path, std::ios::out | std::ios::binary | std::ios::trunc))
        throw std::runtime_error("cannot write " + path);
    writer.Write(out, input.storage, kZipPiece);
    if (!out.close())
        throw std::runtime_error("cannot write " + path);
}

void Generate(const Input& input, const std::string& folder) {
    const std::string path = folder + input.name;
    if (input.wrap == Wrap::kNone) {
        WriteMdf(input, path);
        return;
    }
    WriteMdf(input, path + ".inner");
    const Bytes plain = ReadAll(path + ".inner");
    fs::remove(path + ".inner");
    WriteAll(path, input.wrap == Wrap::kCompressed ? logger_file::Compressed(plain)
                                                   : logger_file::Encrypted(plain, kPassword, 10000));
}

// ---- Measurements in child processes ----------------------------------------

struct Result {
    double seconds = 0;
    long peak_kb = 0;  // peak resident set of the child
    uint64_t bytes = 0;  // bytes written
    int status = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs `work` in a child process, which measures its own time and answers
// the bytes written; the peak memory is the child's own.
// `work` may move the start past its preparations.
Result InChild(const std::function<uint64_t(double& start)>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The converter's own messages are not part of the figures.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        Result result;
        try {
            double start = Now();
            result.bytes = work(start);
            result.seconds = Now() - start;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_convert: %s\n", error.what());
            result.status = 1;
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        result.peak_kb = usage.ru_maxrss;
        if (::write(pipe_fds[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
            ::_exit(3);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Result result;
    const bool got = ::read(pipe_fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.status = result.status != 0 ? result.status : 2;
    return result;
}

// Runs the measurements in turns, `runs` times, and keeps the best time of
// each: the conversion and its floors are taken side by side, so that a
// slow spell of the machine weighs on all of them alike. A measurement that
// fails is not run again.
std::vector<Result> BestInTurns(int runs, const std::vector<std::function<Result()>>& measures) {
    std::vector<Result> best(measures.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < measures.size(); ++i) {
            if (best[i].status != 0)
                continue;
            const Result result = measures[i]();
            if (result.status != 0 || run == 0 || result.seconds < best[i].seconds)
                best[i] = result;
        }
    }
    return best;
}

uint64_t FolderBytes(const std::string& folder) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// The converter from its command line; answers the bytes of the logs.
uint64_t Convert(const std::string& folder, const std::string& input, const std::string& out) {
    std::vector<std::string> args = {"corvane", "-p", folder + "passwords.json", "-O", out, folder + input};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int code = corvane_run(static_cast<int>(args.size()), argv.data());
    if (code != 0)
        throw std::runtime_error("the converter answered " + std::to_string(code) + " for " + input);
    return FolderBytes(out);
}

// Reads the input and writes `bytes` bytes, as cat would.
uint64_t CopyFloor(const std::string& input, const std::string& out, uint64_t bytes) {
    std::vector<char> buffer(1 << 17);
    const int in = ::open(input.c_str(), O_RDONLY);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || to < 0)
        throw std::runtime_error("cannot open the floor's files");
    ssize_t got = 0;
    uint64_t written = 0;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
        // Writes in step with the reading, as many bytes in total as the logs.
        uint64_t share = 0;
        if (written < bytes)
            share = std::min<uint64_t>(bytes - written, static_cast<uint64_t>(got));
        if (share > 0 && ::write(to, buffer.data(), share) != static_cast<ssize_t>(share))
            throw std::runtime_error("short write");
        written += share;
    }
    while (written < bytes) {
        const uint64_t share = std::min<uint64_t>(bytes - written, buffer.size());
        if (::write(to, buffer.data(), share) != static_cast<ssize_t>(share))
            throw std::runtime_error("short write");
        written += share;
    }
    ::close(in);
    ::close(to);
    return written;
}

// The ASC writer alone writing the input's frames, prepared beforehand in
// memory; answers the bytes of the logs.
uint64_t FormatFloor(const Input& input, const std::string& out, double& start) {
    std::vector<cBusMsgHelper_t> records(input.frames);
    Event event;
    for (uint64_t i = 0; i < input.frames; ++i) {
        MakeFrame(input.content, i, event);
        ToRecord(event, records[i]);
    }
    fs::remove_all(out);
    fs::create_directory(out);
    file_system* files = local_fs_new(out.c_str(), static_cast<int64_t>(out.size()));
    record_handler* writer = files != nullptr ? asc_writer_new(files) : nullptr;
    if (writer == nullptr)
        throw std::runtime_error("could not set up the ASC writer");
    mdf_file_info info{};
    short_string_assign_bytes(&info.output_path, "format", 6);
    short_string_assign_bytes(&info.serial, logger_file::kSerialText, 8);
    info.start_time = static_cast<double>(logger_file::kStartNs) / 1e9;

    start = Now();
    bool ok = writer->ops->on_new_file(writer, &info, false);
    for (const cBusMsgHelper_t& record : records) {
        if (!ok)
            break;
        ok = writer->ops->on_record(writer, &record);
    }
    ok = writer->ops->on_end_file(writer, ok ? record_end_complete : record_end_incomplete) && ok;
    asc_writer_free(writer);
    if (!ok)
        throw std::runtime_error("the ASC writer failed");
    const uint64_t bytes = FolderBytes(out);
    fs::remove_all(out);
    return bytes;
}

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames = 1000000;
    int runs = 3;
    std::string only;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc)
            frames = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "Usage: bench_convert [--frames N] [--runs R] [--only NAME] [--keep]\n");
            return 2;
        }
    }
    if (frames == 0 || runs < 1) {
        std::fprintf(stderr, "bench_convert: N and R must be positive\n");
        return 2;
    }

    char pattern[] = "/tmp/corvane_bench_XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(pattern) + "/";
    const std::vector<Input> inputs = {
        {"classic.mf4", Content::kClassic, frames, Storage::kPlain, Wrap::kNone},
        {"fd64.mf4", Content::kFd64, frames, Storage::kPlain, Wrap::kNone},
        {"mixed.mf4", Content::kMixed, frames, Storage::kPlain, Wrap::kNone},
        {"real_shaped.mf4", Content::kRealShaped, frames, Storage::kPlain, Wrap::kNone},
        {"classic_zipped.mf4", Content::kClassic, frames, Storage::kZipped, Wrap::kNone},
        {"classic_transposed.mf4", Content::kClassic, frames, Storage::kZippedTransposed, Wrap::kNone},
        {"classic.mfc", Content::kClassic, frames, Storage::kPlain, Wrap::kCompressed},
        {"classic.mfe", Content::kClassic, frames, Storage::kPlain, Wrap::kEncrypted},
        {"classic_x10.mf4", Content::kClassic, frames * 10, Storage::kPlain, Wrap::kNone},
        {"real_shaped_x10.mf4", Content::kRealShaped, frames * 10, Storage::kPlain, Wrap::kNone},
    };
    const std::string passwords = std::string("{\"") + logger_file::kSerialText + "\": \"" + kPassword + "\"}\n";
    WriteAll(folder + "passwords.json", Bytes(passwords.begin(), passwords.end()));

    utsname machine{};
    ::uname(&machine);
    std::printf("corvane end-to-end benchmark: %s %s, %ld cores, best of %d runs, one core per run\n", machine.sysname,
                machine.machine, ::sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::printf("%-24s %10s %8s %10s %8s %8s %9s %8s %9s %8s\n", "file", "frames", "MB", "frames/s", "MB/s", "peak MB",
                "I/O s", "x I/O", "format s", "x fmt");
    int failures = 0;
    for (const Input& input : inputs) {
        if (!only.empty() && input.name != only)
            continue;
        const Result made = InChild([&](double&) -> uint64_t {
            Generate(input, folder);
            return 0;
        });
        if (made.status != 0) {
            std::printf("%-24s could not be written\n", input.name.c_str());
            ++failures;
            continue;
        }
        const std::string path = folder + input.name;
        const double input_bytes = static_cast<double>(fs::file_size(path));
        const std::string out = folder + "out/";

        // The copy floor writes as many bytes as the logs of the conversion
        // before it hold.
        uint64_t log_bytes = 0;
        const std::vector<Result> results = BestInTurns(
            runs,
            {[&] {
                 fs::remove_all(out);
                 fs::create_directory(out);
                 const Result result = InChild([&](double&) { return Convert(folder, input.name, out); });
                 fs::remove_all(out);
                 log_bytes = result.bytes;
                 return result;
             },
             [&] {
                 const Result result =
                     InChild([&](double&) { return CopyFloor(path, folder + "copy.asc", log_bytes); });
                 fs::remove(folder + "copy.asc");
                 return result;
             },
             [&] { return InChild([&](double& start) { return FormatFloor(input, folder + "format/", start); }); }});
        const Result& convert = results[0];
        const Result& copy = results[1];
        const Result& format = results[2];
        if (convert.status != 0) {
            std::printf("%-24s conversion failed\n", input.name.c_str());
            ++failures;
            continue;
        }
        std::printf("%-24s %10llu %8s %10.0f %8.1f %8s %9.3f %8.2f %9.3f %8.2f%s\n", input.name.c_str(),
                    static_cast<unsigned long long>(input.frames), Megabytes(input_bytes).c_str(),
                    static_cast<double>(input.frames) / convert.seconds, input_bytes / 1e6 / convert.seconds,
                    Megabytes(static_cast<double>(convert.peak_kb) * 1024).c_str(), copy.seconds,
                    convert.seconds / copy.seconds, format.seconds, convert.seconds / format.seconds,
                    copy.status != 0 || format.status != 0 ? "  (a floor failed)" : "");
        std::printf("%-24s conversion %.3f s, logs %s MB\n", "", convert.seconds,
                    Megabytes(static_cast<double>(convert.bytes)).c_str());
        std::fflush(stdout);
        if (!keep)
            fs::remove(path);
    }
    if (!keep)
        fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}

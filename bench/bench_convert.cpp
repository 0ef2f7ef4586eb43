// The whole conversion from end to end against its floors. Writes
// logger-style files with the MDF library's own writer into a scratch folder
// below /tmp, converts each with the converter's start-up (corvane_run, in a
// child process of its own so that its peak memory is its own), once with the
// default input buffer (the whole file) and once with -b 0 (none), and prints
// per file and buffer: frames per second, the peak resident memory, and the
// conversion time against two floors measured in the same run:
//   I/O floor         read the input file and write as many bytes as the ASC
//                     logs hold, as cat would;
//   formatting floor  the ASC writer alone writing the same frames.
// Every time is the best of several runs, taken in turns: conversion,
// conversion with -b 0, I/O floor, formatting floor, then again. The frames in
// the logs of each conversion are counted against the frames the file holds,
// so that a file that converts to less fails the run.
//
//   bench_convert [--frames N] [--runs R] [--x10] [--only NAME]... [--keep]
//
// N frames (default 1000000) make each file; the 10 N variant of a file has
// "_x10" before its extension. By default the 10 N variants of the classic,
// real-shaped and real-shaped-with-error-frames files, and of the mixed
// files with one remote or error frame first, run too; --x10 runs the 10 N
// variant of every file. R runs (default 3) per measurement. --only runs
// the files so named (repeatable); --keep leaves the scratch folder with the
// input files.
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/asc_writer.h"
#include "app/startup.h"
#include "common/file_system.h"
#include "logger_file.h"

namespace {

namespace fs = std::filesystem;
using logger_file::Bytes;
using logger_file::DataBytesPlace;
using logger_file::Event;
using logger_file::Kind;
using logger_file::Layout;
using logger_file::Shape;
using logger_file::Storage;

const char* const kPassword = "bench password";
// Listed and zipped data blocks hold at most this many original bytes.
constexpr size_t kPiece = 64 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

// ---- Frames -----------------------------------------------------------------

// The events of a file, one every 100 us:
//   kClassic     classic CAN frames with 8 data bytes, standard identifiers
//                on channel 1, extended ones on channel 2;
//   kFd64        CAN FD frames with 64 data bytes;
//   kMixed       classic frames, every fourth event a LIN frame of 2 to 8
//                bytes;
//   kRealShaped  the CAN FD logs users have today: two buses, 35 % CAN FD
//                frames with DLC 9 to 15 and the rest classic;
//   kRealError   the same, 1 % of the events CAN error frames;
//   kLogger      the same, and 2 % remote frames, 20 % LIN frames and 0.5 %
//                LIN receive errors: every kind of event the logger writes;
//   kCanLin      kRealError, every fourth event a LIN frame and 0.5 % LIN
//                receive errors.
enum class Content { kClassic, kFd64, kMixed, kRealShaped, kRealError, kLogger, kCanLin };

void Fill(Bytes& data, size_t length, uint64_t counter) {
    data.resize(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(counter * 7 + i * 13);
}

// The `index`th event of the content.
void MakeFrame(Content content, uint64_t index, Event& event) {
    event.time_us = 1000 + index * 100;
    event.tx = index % 7 == 3;
    event.edl = event.brs = event.esi = false;
    event.error_type = 0;
    event.channel = static_cast<uint8_t>(1 + index % 2);
    const bool lin_errors = content == Content::kLogger || content == Content::kCanLin;
    if (lin_errors && index % 200 == 123) {
        event.kind = Kind::kLinReceiveError;
        event.id = static_cast<uint32_t>(0x10 + index % 0x30);
        event.extended = false;
        event.data.clear();
        return;
    }
    const bool lin = ((content == Content::kMixed || content == Content::kCanLin) && index % 4 == 3) ||
                     (content == Content::kLogger && index % 5 == 3);
    if (lin) {
        // LIN frames of 2 to 8 bytes between the CAN frames.
        event.kind = Kind::kLinFrame;
        event.id = static_cast<uint32_t>(0x10 + index % 0x30);
        event.extended = false;
        Fill(event.data, 2 + index % 7, index);
        return;
    }
    // Standard identifiers on channel 1, extended ones on channel 2.
    event.extended = event.channel == 2;
    event.id = event.extended ? 0x18FEF000u + static_cast<uint32_t>(index % 256) : 0x100u + index % 0x600;
    if (content == Content::kLogger && index % 50 == 11) {
        event.kind = Kind::kCanRemote;
        event.dlc = static_cast<uint8_t>(index % 9);
        event.data.clear();
        return;
    }
    const bool errors = content == Content::kRealError || content == Content::kLogger || content == Content::kCanLin;
    if (errors && index % 100 == 57) {
        event.kind = Kind::kCanError;
        event.error_type = static_cast<uint8_t>(index % 6);
        event.dlc = static_cast<uint8_t>(index % 9);
        Fill(event.data, event.dlc, index);
        return;
    }
    event.kind = Kind::kCanData;
    const bool real = content != Content::kClassic && content != Content::kFd64 && content != Content::kMixed;
    if (content == Content::kFd64) {
        event.edl = true;
        event.brs = index % 2 == 0;
        event.dlc = 15;
        Fill(event.data, 64, index);
    } else if (real && index * 7 % 20 < 7) {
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

// One event of a rare kind in a file of another content: none, or at the
// start only, at the end only, or one every 100,000 events.
enum class Rare { kNone, kRemoteFirst, kErrorFirst, kLinErrorFirst, kRemoteLast, kErrorLast, kErrorEvery };

// The `index`th of `frames` events of the content with its rare event.
void MakeEvent(Content content, Rare rare, uint64_t index, uint64_t frames, Event& event) {
    MakeFrame(content, index, event);
    bool here = false;
    switch (rare) {
    case Rare::kNone: return;
    case Rare::kRemoteFirst:
    case Rare::kErrorFirst:
    case Rare::kLinErrorFirst: here = index == 0; break;
    case Rare::kRemoteLast:
    case Rare::kErrorLast: here = index + 1 == frames; break;
    case Rare::kErrorEvery: here = index % 100000 == 50000; break;
    }
    if (!here)
        return;
    if (rare == Rare::kLinErrorFirst) {
        event.kind = Kind::kLinReceiveError;
        event.id = 0x21;
        event.extended = false;
        event.data.clear();
        return;
    }
    event.extended = event.channel == 2;
    event.id = event.extended ? 0x18FEF000u : 0x100u;
    event.edl = event.brs = event.esi = false;
    event.dlc = 8;
    if (rare == Rare::kRemoteFirst || rare == Rare::kRemoteLast) {
        event.kind = Kind::kCanRemote;
        event.data.clear();
    } else {
        event.kind = Kind::kCanError;
        event.error_type = 2;
        Fill(event.data, 8, index);
    }
}

// Whether the event gives a line of the logs (error events give none).
bool Logged(const Event& event) {
    return event.kind == Kind::kCanData || event.kind == Kind::kCanRemote || event.kind == Kind::kLinFrame;
}

// The same event as the converter hands it to the ASC writer.
void ToRecord(const Event& event, cBusMsgHelper_t& record) {
    record.time = static_cast<double>(logger_file::kStartNs) / 1e9 + static_cast<double>(event.time_us) / 1e6;
    record.channel = event.channel;
    switch (event.kind) {
    case Kind::kLinFrame:
        record.kind = lin_frame;
        record.id = event.id;
        record.lin_dir = event.tx;
        record.lin_received_count = static_cast<uint8_t>(event.data.size());
        short_string_assign_bytes(&record.data, event.data.data(), static_cast<int64_t>(event.data.size()));
        return;
    case Kind::kLinReceiveError:
        record.kind = lin_receive_error;
        record.id = event.id;
        return;
    case Kind::kCanData:
    case Kind::kCanRemote:
    case Kind::kCanError: break;
    }
    record.id = event.id | (event.extended ? 0x80000000u : 0u);
    record.ide = event.extended;
    record.dir = event.tx;
    record.edl = event.edl;
    record.brs = event.brs;
    record.esi = event.esi;
    record.dlc = event.dlc;
    if (event.kind == Kind::kCanError) {
        record.kind = can_error_frame;
        record.error_type = event.error_type;
    } else if (event.kind == Kind::kCanRemote) {
        // A remote frame's data: as many zero bytes as its DLC says.
        record.kind = can_remote_frame;
        record.rtr = 1;
        short_string_resize(&record.data, static_cast<int64_t>(logger_file::DlcLength(event.dlc)), 0);
    } else {
        record.kind = can_data_frame;
        short_string_assign_bytes(&record.data, event.data.data(), static_cast<int64_t>(event.data.size()));
    }
}

// ---- Files ------------------------------------------------------------------

enum class Wrap { kNone, kCompressed, kEncrypted };

// One file of the benchmark.
struct Input {
    std::string name;  // file name in the scratch folder
    Content content;
    uint64_t frames;
    Storage storage;
    Wrap wrap;
    Shape shape;
    // The streaming goals apply (peak memory at most the input plus 32 MiB,
    // and at most 32 MiB with -b 0).
    bool goal;
    Rare rare;
};

// A file of the benchmark, written at N frames and, as its "_x10" variant,
// at 10 N.
struct FileSpec {
    const char* stem;
    const char* extension;
    Content content;
    Storage storage;
    Wrap wrap;
    Shape shape;
    bool goal;
    bool x10_by_default;  // the 10 N variant runs without --x10
    Rare rare = Rare::kNone;
};

// The logger's layout (one CAN and one LIN data group with record ids),
// classic 8-byte data fields unless `fd`.
Shape LoggerShape(Storage storage, bool fd) {
    Shape shape;
    shape.minor_version = storage == Storage::kPlain ? 11 : 20;
    shape.can_data_bytes = fd ? 64 : 8;
    return shape;
}

// As third-party writers lay out CAN FD logs: a data group per channel
// group, 84-byte records with a 64-byte data field; with an error-frame group
// that holds the fields of a data frame unless `logger_errors`.
Shape ThirdPartyShape(Storage storage, bool logger_errors = false) {
    Shape shape;
    shape.minor_version = storage == Storage::kPlain || storage == Storage::kListed ? 11 : 20;
    shape.can_data_bytes = 64;
    shape.layout = Layout::kGroupPerDataGroup;
    shape.full_error_frames = !logger_errors;
    return shape;
}

std::vector<FileSpec> Layouts() {
    Shape unmapped = ThirdPartyShape(Storage::kPlain);
    unmapped.unmapped_channels = true;
    Shape signal_data = ThirdPartyShape(Storage::kPlain);
    signal_data.data_bytes = DataBytesPlace::kSignalData;
    Shape vlsd_group = ThirdPartyShape(Storage::kPlain);
    vlsd_group.data_bytes = DataBytesPlace::kVlsdGroup;
    const Storage plain = Storage::kPlain;
    const Storage zipped = Storage::kZipped;
    const Shape mixed = LoggerShape(plain, false);
    return {
        {"classic", ".mf4", Content::kClassic, plain, Wrap::kNone, LoggerShape(plain, false), false, true},
        {"fd64", ".mf4", Content::kFd64, plain, Wrap::kNone, LoggerShape(plain, true), false, false},
        {"mixed", ".mf4", Content::kMixed, plain, Wrap::kNone, LoggerShape(plain, false), true, false},
        {"real_shaped", ".mf4", Content::kRealShaped, plain, Wrap::kNone, ThirdPartyShape(plain, true), false, true},
        {"classic_zipped", ".mf4", Content::kClassic, zipped, Wrap::kNone, LoggerShape(zipped, false), false, false},
        {"classic_transposed", ".mf4", Content::kClassic, Storage::kZippedTransposed, Wrap::kNone,
         LoggerShape(Storage::kZippedTransposed, false), false, false},
        {"classic", ".mfc", Content::kClassic, plain, Wrap::kCompressed, LoggerShape(plain, false), false, false},
        {"classic", ".mfe", Content::kClassic, plain, Wrap::kEncrypted, LoggerShape(plain, false), false, false},
        {"real_error", ".mf4", Content::kRealError, plain, Wrap::kNone, ThirdPartyShape(plain), true, true},
        {"real_unmapped", ".mf4", Content::kRealError, plain, Wrap::kNone, unmapped, true, false},
        {"logger", ".mf4", Content::kLogger, plain, Wrap::kNone, LoggerShape(plain, true), true, false},
        {"real_sd", ".mf4", Content::kRealError, plain, Wrap::kNone, signal_data, true, false},
        {"real_vlsd", ".mf4", Content::kRealError, plain, Wrap::kNone, vlsd_group, true, false},
        {"real_zipped", ".mf4", Content::kRealError, zipped, Wrap::kNone, ThirdPartyShape(zipped), true, false},
        {"real_listed", ".mf4", Content::kRealError, Storage::kListed, Wrap::kNone, ThirdPartyShape(Storage::kListed),
         true, false},
        {"can_lin", ".mf4", Content::kCanLin, plain, Wrap::kNone, ThirdPartyShape(plain), true, false},
        {"mixed_remote_first", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, true, Rare::kRemoteFirst},
        {"mixed_error_first", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, true, Rare::kErrorFirst},
        {"mixed_lin_error_first", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, false,
         Rare::kLinErrorFirst},
        {"mixed_remote_last", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, false, Rare::kRemoteLast},
        {"mixed_error_last", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, false, Rare::kErrorLast},
        {"mixed_error_every", ".mf4", Content::kMixed, plain, Wrap::kNone, mixed, true, false, Rare::kErrorEvery},
    };
}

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

// Writes the input's MDF file straight into `path`; answers the frames its
// logs must hold.
uint64_t WriteMdf(const Input& input, const std::string& path) {
    logger_file::Writer writer(input.shape);
    Event event;
    uint64_t logged = 0;
    for (uint64_t i = 0; i < input.frames; ++i) {
        MakeEvent(input.content, input.rare, i, input.frames, event);
        writer.Append(event);
        logged += Logged(event) ? 1 : 0;
    }
    std::filebuf out;
    if (!out.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc))
        throw std::runtime_error("cannot write " + path);
    writer.Write(out, input.storage, kPiece);
    if (!out.close())
        throw std::runtime_error("cannot write " + path);
    return logged;
}

uint64_t Generate(const Input& input, const std::string& folder) {
    const std::string path = folder + input.name;
    if (input.wrap == Wrap::kNone)
        return WriteMdf(input, path);
    const uint64_t logged = WriteMdf(input, path + ".inner");
    const Bytes plain = ReadAll(path + ".inner");
    fs::remove(path + ".inner");
    WriteAll(path, input.wrap == Wrap::kCompressed ? logger_file::Compressed(plain)
                                                   : logger_file::Encrypted(plain, kPassword, 10000));
    return logged;
}

// ---- Measurements in child processes ----------------------------------------

struct Result {
    double seconds = 0;
    long peak_kb = 0;  // peak resident set of the child
    uint64_t bytes = 0;  // what the work answers: bytes written, frames
    int status = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs `work` in a child process, which measures its own time and answers
// the bytes written; the peak memory is the child's own. Its standard output
// goes nowhere and its standard error to `log` (the converter's messages are
// not part of the figures); after a failure the log is shown.
// `work` may move the start past its preparations.
Result InChild(const std::function<uint64_t(double& start)>& work, const std::string& log) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log_fd >= 0)
            ::dup2(log_fd, STDERR_FILENO);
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
    if (result.status != 0) {
        const Bytes text = ReadAll(log);
        const size_t shown = std::min<size_t>(text.size(), 4000);
        std::fprintf(stderr, "%.*s", static_cast<int>(shown), reinterpret_cast<const char*>(text.data()));
    }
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

// The frames in the ASC logs of a folder: their lines but the three of each
// log's header and the one of its footer.
uint64_t LoggedFrames(const std::string& folder) {
    uint64_t frames = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY);
        if (fd < 0)
            throw std::runtime_error("cannot read " + entry.path().string());
        uint64_t lines = 0;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
            lines += static_cast<uint64_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
        ::close(fd);
        frames += lines >= 4 ? lines - 4 : 0;
    }
    return frames;
}

// The converter from its command line, with the default input buffer or
// none (-b 0); answers the bytes of the logs.
uint64_t Convert(const std::string& folder, const std::string& input, const std::string& out, bool buffered) {
    std::vector<std::string> args = {"corvane", "-p", folder + "passwords.json", "-O", out};
    if (!buffered) {
        args.emplace_back("-b");
        args.emplace_back("0");
    }
    args.push_back(folder + input);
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
        MakeEvent(input.content, input.rare, i, input.frames, event);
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

std::string LoadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

double Mebibytes(double bytes) { return bytes / kMiB; }

// One conversion's line of the table: frames per second, the ratios to the
// floors, the peak and, with the whole-file buffer, the peak beyond the input.
// The file's name, frames and size begin the first line of a file.
void PrintConversion(const std::string& name, const Input& input, double input_bytes, bool buffered,
                     const Result& convert, const Result& copy, const Result& format) {
    const double peak = Mebibytes(static_cast<double>(convert.peak_kb) * 1024);
    char frames[24] = "";
    char size[24] = "";
    char beyond[24] = "";
    if (buffered) {
        std::snprintf(frames, sizeof frames, "%llu", static_cast<unsigned long long>(input.frames));
        std::snprintf(size, sizeof size, "%.1f", Mebibytes(input_bytes));
        std::snprintf(beyond, sizeof beyond, " %9.1f", peak - Mebibytes(input_bytes));
    }
    std::printf("%-28s %9s %8s %7s %10.0f %7.2f %7.2f %9.1f%s\n", buffered ? name.c_str() : "", frames, size,
                buffered ? "default" : "0", static_cast<double>(input.frames) / convert.seconds,
                convert.seconds / copy.seconds, convert.seconds / format.seconds, peak, beyond);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames = 1000000;
    int runs = 3;
    std::vector<std::string> only;
    bool keep = false;
    bool x10 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc)
            frames = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (arg == "--only" && i + 1 < argc)
            only.emplace_back(argv[++i]);
        else if (arg == "--x10")
            x10 = true;
        else if (arg == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "Usage: bench_convert [--frames N] [--runs R] [--x10] [--only NAME]... [--keep]\n");
            return 2;
        }
    }
    if (frames == 0 || runs < 1 || frames > std::numeric_limits<uint64_t>::max() / 10) {
        std::fprintf(stderr, "bench_convert: N and R must be positive\n");
        return 2;
    }

    // Every file at N frames, then the 10 N variants.
    const std::vector<FileSpec> layouts = Layouts();
    std::vector<Input> inputs;
    for (const FileSpec& layout : layouts)
        inputs.push_back({std::string(layout.stem) + layout.extension, layout.content, frames, layout.storage,
                          layout.wrap, layout.shape, layout.goal, layout.rare});
    for (const FileSpec& layout : layouts)
        if (x10 || layout.x10_by_default ||
            std::find(only.begin(), only.end(), std::string(layout.stem) + "_x10" + layout.extension) != only.end())
            inputs.push_back({std::string(layout.stem) + "_x10" + layout.extension, layout.content, frames * 10,
                              layout.storage, layout.wrap, layout.shape, layout.goal, layout.rare});
    for (const std::string& name : only) {
        if (std::none_of(inputs.begin(), inputs.end(), [&](const Input& input) { return input.name == name; })) {
            std::fprintf(stderr, "bench_convert: no file is named %s\n", name.c_str());
            return 2;
        }
    }

    char pattern[] = "/tmp/corvane_bench_XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(pattern) + "/";
    const std::string passwords = std::string("{\"") + logger_file::kSerialText + "\": \"" + kPassword + "\"}\n";
    WriteAll(folder + "passwords.json", Bytes(passwords.begin(), passwords.end()));
    const std::string log = folder + "child.log";

    utsname machine{};
    ::uname(&machine);
    std::printf("corvane end-to-end benchmark: %s %s, %ld cores, best of %d runs in turns, one core per run\n",
                machine.sysname, machine.machine, ::sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::printf("%s, load average %s (1, 5, 15 minutes)\n", UtcNow().c_str(), LoadAverage().c_str());
    std::printf("input and peak in MiB; -b: the converter's input buffer, the whole file (default) or none (0)\n");
    std::printf("*: the streaming goals apply (peak at most the input + 32 MiB by default, 32 MiB with -b 0)\n\n");
    std::printf("%-28s %9s %8s %7s %10s %7s %7s %9s %9s\n", "file", "frames", "input", "-b", "frames/s", "x I/O",
                "x fmt", "peak", "- input");
    int failures = 0;
    for (const Input& input : inputs) {
        if (!only.empty() && std::find(only.begin(), only.end(), input.name) == only.end())
            continue;
        const std::string name = input.name + (input.goal ? " *" : "");
        const Result made = InChild([&](double&) -> uint64_t { return Generate(input, folder); }, log);
        if (made.status != 0) {
            std::printf("%-28s could not be written\n", name.c_str());
            ++failures;
            continue;
        }
        const uint64_t expected = made.bytes;
        const std::string path = folder + input.name;
        const double input_bytes = static_cast<double>(fs::file_size(path));
        const std::string out = folder + "out/";

        // The copy floor writes as many bytes as the logs of the conversion
        // before it hold. The frames of the logs are counted once per buffer.
        uint64_t log_bytes = 0;
        uint64_t logged[2] = {0, 0};
        bool counted[2] = {false, false};
        const auto conversion = [&](bool buffered) {
            return [&, buffered] {
                fs::remove_all(out);
                fs::create_directory(out);
                const Result result = InChild([&](double&) { return Convert(folder, input.name, out, buffered); }, log);
                if (result.status == 0 && !counted[buffered ? 0 : 1]) {
                    logged[buffered ? 0 : 1] = LoggedFrames(out);
                    counted[buffered ? 0 : 1] = true;
                }
                fs::remove_all(out);
                if (buffered)
                    log_bytes = result.bytes;
                return result;
            };
        };
        const std::vector<Result> results = BestInTurns(
            runs, {conversion(true), conversion(false),
                   [&] {
                       const Result result =
                           InChild([&](double&) { return CopyFloor(path, folder + "copy.asc", log_bytes); }, log);
                       fs::remove(folder + "copy.asc");
                       return result;
                   },
                   [&] {
                       return InChild([&](double& start) { return FormatFloor(input, folder + "format/", start); },
                                      log);
                   }});
        const Result& copy = results[2];
        const Result& format = results[3];
        for (int b = 0; b < 2; ++b) {
            if (results[b].status == 0) {
                PrintConversion(name, input, input_bytes, b == 0, results[b], copy, format);
            } else {
                std::printf("%-28s %9s %8s %7s conversion failed\n", b == 0 ? name.c_str() : "", "", "",
                            b == 0 ? "default" : "0");
                ++failures;
            }
        }
        std::printf("%-28s conversion %.3f s, with -b 0 %.3f s; floors: I/O %.3f s, formatting %.3f s%s\n", "",
                    results[0].seconds, results[1].seconds, copy.seconds, format.seconds,
                    copy.status != 0 || format.status != 0 ? " (a floor failed)" : "");
        std::printf("%-28s logs %.1f MB, %llu frames of %llu events\n", "", static_cast<double>(log_bytes) / 1e6,
                    static_cast<unsigned long long>(expected), static_cast<unsigned long long>(input.frames));
        for (int b = 0; b < 2; ++b) {
            if (results[b].status == 0 && logged[b] != expected) {
                std::printf("%-28s the logs%s hold %llu frames, the file %llu\n", "", b == 0 ? "" : " with -b 0",
                            static_cast<unsigned long long>(logged[b]), static_cast<unsigned long long>(expected));
                ++failures;
            }
        }
        if (results[0].status == 0 && results[1].status == 0 && results[1].bytes != results[0].bytes) {
            std::printf("%-28s the logs with -b 0 hold %llu bytes, by default %llu\n", "",
                        static_cast<unsigned long long>(results[1].bytes),
                        static_cast<unsigned long long>(results[0].bytes));
            ++failures;
        }
        std::fflush(stdout);
        if (!keep)
            fs::remove(path);
    }
    std::printf("\n%s, load average %s at the end\n", UtcNow().c_str(), LoadAverage().c_str());
    if (!keep)
        fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}

// Writes the example input files of the converter with the MDF library's own
// writer: a three-second bus log laid out as the data logger lays out its
// files, on two CAN and two LIN channels, with deterministic content.
//
//   make_example OUTPUT_FOLDER [MILLISECONDS]
//
// writes into the folder (MILLISECONDS, 3000 by default, shortens the log):
//   example_plain.mf4       MDF 4.11, one plain data block per data group
//   example_zipped.mf4      MDF 4.20, each data group's data in zipped blocks
//                           behind a header list
//   example_compressed.mfc  example_plain.mf4 in a compressed container
//   example_encrypted.mfe   example_zipped.mf4 in an encrypted container
//                           (password in passwords.json)
//   passwords.json          the password file for the encrypted example
//   expected_frames.json    every frame the converter writes to the ASC logs
//
// The files are byte-identical on every run, so the committed examples can be
// checked against a fresh run.
//
// The files are laid out as the logger lays out its files (logger_file.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "logger_file.h"

namespace {

using logger_file::Bytes;
using logger_file::DlcLength;
using logger_file::Event;
using logger_file::Kind;
using logger_file::kSerialText;
using logger_file::kSession;
using logger_file::kSplit;
using logger_file::kStartNs;
using logger_file::Storage;

// ---- Content ----------------------------------------------------------------

const char* const kPassword = "example password";
// Length of the log; the command line may shorten it (small fuzzing seeds).
uint64_t duration_us = 3000000;

Bytes Payload(size_t length, uint32_t seed, uint32_t counter) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i == 0 ? counter : seed * 31 + counter * 7 + i * 13);
    return data;
}

// Adds `count` events of one stream: first at `first_us`, then every
// `period_us`, each made by `make` from its index.
template <typename Make>
void AddStream(std::vector<Event>& events, uint64_t first_us, uint64_t period_us, Make make) {
    uint32_t index = 0;
    for (uint64_t t = first_us; t < duration_us; t += period_us, ++index) {
        Event event = make(index);
        event.time_us = t;
        events.push_back(event);
    }
}

Event CanFrame(uint8_t channel, uint32_t id, bool extended, uint8_t dlc, uint32_t counter) {
    Event event;
    event.channel = channel;
    event.id = id;
    event.extended = extended;
    event.dlc = dlc;
    event.data = Payload(DlcLength(dlc), id, counter);
    return event;
}

// Every bus event of the example in time order. The streams start at odd
// microseconds, so no two events share a time and the order of the logs is
// the order of this list.
std::vector<Event> MakeEvents() {
    std::vector<Event> events;
    // Classic CAN: a standard identifier every 20 ms, an extended one every
    // 50 ms, and a transmitted frame whose DLC runs through 1 to 8.
    AddStream(events, 1000, 20000, [](uint32_t i) { return CanFrame(1, 0x123, false, 8, i); });
    AddStream(events, 3017, 50000, [](uint32_t i) { return CanFrame(2, 0x18FEF100, true, 8, i); });
    AddStream(events, 7003, 40000, [](uint32_t i) {
        Event event = CanFrame(1, 0x1A0, false, static_cast<uint8_t>(1 + i % 8), i);
        event.tx = true;
        return event;
    });
    // CAN FD: DLC 5 to 15, bit rate switch on every other frame, the error
    // state indicator on every fifth; and one long frame every 250 ms.
    AddStream(events, 11009, 100000, [](uint32_t i) {
        Event event = CanFrame(2, 0x0CF00400, true, static_cast<uint8_t>(5 + i % 11), i);
        event.edl = true;
        event.brs = i % 2 == 0;
        event.esi = i % 5 == 4;
        return event;
    });
    AddStream(events, 13011, 250000, [](uint32_t i) {
        Event event = CanFrame(1, 0x7E0, false, 15, i);
        event.edl = true;
        event.brs = true;
        event.tx = i % 3 == 1;
        return event;
    });
    // Remote frames, standard and extended.
    AddStream(events, 17021, 500000, [](uint32_t) {
        Event event = CanFrame(1, 0x321, false, 0, 0);
        event.kind = Kind::kCanRemote;
        return event;
    });
    AddStream(events, 19031, 750000, [](uint32_t) {
        Event event = CanFrame(2, 0x00ABCDEF, true, 0, 0);
        event.kind = Kind::kCanRemote;
        event.tx = true;
        return event;
    });
    // Error frames: in the file, never in the logs.
    AddStream(events, 1234567, 1000000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kCanError;
        event.channel = static_cast<uint8_t>(1 + i % 2);
        event.error_type = static_cast<uint8_t>(1 + 2 * i);
        return event;
    });
    // LIN: a two-byte frame every 50 ms and a transmitted eight-byte frame
    // every 100 ms on channel 1, a four-byte frame every 100 ms on channel 2.
    AddStream(events, 2003, 50000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 1;
        event.id = 0x10;
        event.data = Payload(2, 0x10, i);
        return event;
    });
    AddStream(events, 5009, 100000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 1;
        event.id = 0x21;
        event.tx = true;
        event.data = Payload(8, 0x21, i);
        return event;
    });
    AddStream(events, 9013, 100000, [](uint32_t i) {
        Event event;
        event.kind = Kind::kLinFrame;
        event.channel = 2;
        event.id = 0x3C;
        event.data = Payload(4, 0x3C, i);
        return event;
    });
    // LIN receive errors: in the file, never in the logs.
    AddStream(events, 1500001, 1000000, [](uint32_t) {
        Event event;
        event.kind = Kind::kLinReceiveError;
        event.channel = 2;
        event.id = 0x15;
        return event;
    });

    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.time_us < b.time_us; });
    std::set<uint64_t> times;
    for (const Event& event : events) {
        if (!times.insert(event.time_us).second)
            throw std::logic_error("two events share a time");
    }
    return events;
}

// ---- Files ------------------------------------------------------------------

// The example as an MDF file, all of it in memory.
Bytes WriteMdf(const std::vector<Event>& events, int minor_version, Storage storage) {
    logger_file::Writer writer(minor_version);
    for (const Event& event : events)
        writer.Append(event);
    std::stringbuf buffer(std::ios::in | std::ios::out | std::ios::binary);
    writer.Write(buffer, storage);
    const std::string image = buffer.str();
    return Bytes(image.begin(), image.end());
}

// ---- Expected frames --------------------------------------------------------

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The frames the converter writes, one JSON object per line, in log order.
std::string ExpectedFrames(const std::vector<Event>& events) {
    std::string json = "{\n  \"start_ns\": " + std::to_string(kStartNs) + ",\n  \"serial\": \"" + kSerialText +
                       "\",\n  \"session\": " + std::to_string(kSession) + ",\n  \"split\": " + std::to_string(kSplit) +
                       ",\n  \"frames\": [\n";
    bool first = true;
    for (const Event& event : events) {
        const bool can = event.kind == Kind::kCanData || event.kind == Kind::kCanRemote;
        if (!can && event.kind != Kind::kLinFrame)
            continue;
        char line[512];
        if (can) {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"CAN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"extended\": %s, "
                          "\"remote\": %s, \"fd\": %s, \"brs\": %s, \"esi\": %s, \"tx\": %s, \"dlc\": %u, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(event.time_us), event.channel, event.id,
                          event.extended ? "true" : "false", event.kind == Kind::kCanRemote ? "true" : "false",
                          event.edl ? "true" : "false", event.brs ? "true" : "false", event.esi ? "true" : "false",
                          event.tx ? "true" : "false", event.dlc, Hex(event.data).c_str());
        } else {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"LIN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"tx\": %s, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(event.time_us), event.channel, event.id,
                          event.tx ? "true" : "false", Hex(event.data).c_str());
        }
        json += first ? "" : ",\n";
        json += line;
        first = false;
    }
    return json + "\n  ]\n}\n";
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: make_example OUTPUT_FOLDER [MILLISECONDS]\n");
        return 2;
    }
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || ms == 0 || ms > 3600000) {
            std::fprintf(stderr, "make_example: MILLISECONDS must be 1 to 3600000\n");
            return 2;
        }
        duration_us = ms * 1000;
    }
    const std::string folder = std::string(argv[1]) + "/";
    try {
        const std::vector<Event> events = MakeEvents();
        const Bytes plain = WriteMdf(events, 11, Storage::kPlain);
        const Bytes zipped = WriteMdf(events, 20, Storage::kZipped);

        WriteFile(folder + "example_plain.mf4", plain);
        WriteFile(folder + "example_zipped.mf4", zipped);
        WriteFile(folder + "example_compressed.mfc", logger_file::Compressed(plain));
        WriteFile(folder + "example_encrypted.mfe", logger_file::Encrypted(zipped, kPassword, 10000));
        WriteText(folder + "passwords.json", std::string("{\n  \"") + kSerialText + "\": \"" + kPassword + "\"\n}\n");
        WriteText(folder + "expected_frames.json", ExpectedFrames(events));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_example: %s\n", error.what());
        return 1;
    }
    return 0;
}

// Writes a logger-style MDF file laid out byte by byte (tests/app/
// logger_image.h, not the library's writer) and the frames the converter
// must write for it, for the interoperability test:
//
//   write_fixture OUTPUT_FOLDER
//
// gives fixture.mf4 and fixture_frames.json (the layout of
// examples/expected_frames.json). The frames take the extreme values of each
// field: identifiers 0, 0x7FF and 0x1FFFFFFF, every CAN FD length code with
// each combination of bit rate switch and error state indicator, channels up
// to 16, empty and full LIN frames, spread over three data groups (plain
// data with record ids, zipped data, a list of two blocks).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/logger_image.h"

namespace li = logger_image;

namespace {

constexpr uint64_t start_ns = 1700000000500000000ull;
constexpr size_t dlc_length[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

struct frame {
    bool lin = false;
    bool remote = false;
    uint64_t time_us = 0;
    uint8_t channel = 1;
    uint32_t id = 0;
    bool extended = false;
    bool tx = false;
    bool fd = false;
    bool brs = false;
    bool esi = false;
    uint8_t dlc = 0;
    std::string data;
};

std::string pattern(size_t length, unsigned seed) {
    std::string bytes;
    for (size_t i = 0; i < length; i++)
        bytes.push_back(static_cast<char>(seed * 37 + i * 11));
    return bytes;
}

frame can(uint64_t time_us, uint8_t channel, uint32_t id, bool extended, uint8_t dlc) {
    frame f;
    f.time_us = time_us;
    f.channel = channel;
    f.id = id;
    f.extended = extended;
    f.dlc = dlc;
    f.data = pattern(dlc_length[dlc], static_cast<unsigned>(time_us));
    return f;
}

li::can_frame as_can(const frame& f) {
    li::can_frame c;
    c.time = static_cast<double>(f.time_us) / 1e6;
    c.channel = f.channel;
    c.id = f.id;
    c.ide = f.extended;
    c.dlc = f.dlc;
    c.data = f.data;
    c.dir = f.tx;
    c.edl = f.fd;
    c.brs = f.brs;
    c.esi = f.esi;
    return c;
}

li::lin_frame as_lin(const frame& f) {
    return {static_cast<double>(f.time_us) / 1e6, f.channel, static_cast<uint8_t>(f.id), f.tx,
            static_cast<uint8_t>(f.data.size()),  f.data};
}

std::string hex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(byte));
        text += digits;
    }
    return text;
}

const char* flag(bool value) { return value ? "true" : "false"; }

std::string json(std::vector<frame> frames) {
    std::stable_sort(frames.begin(), frames.end(),
                     [](const frame& a, const frame& b) { return a.time_us < b.time_us; });
    std::string text = "{\n  \"start_ns\": " + std::to_string(start_ns) + ",\n  \"frames\": [\n";
    for (size_t i = 0; i < frames.size(); i++) {
        const frame& f = frames[i];
        char line[512];
        if (f.lin) {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"LIN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"tx\": %s, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(f.time_us), f.channel, f.id, flag(f.tx), hex(f.data).c_str());
        } else {
            std::snprintf(line, sizeof line,
                          "    {\"bus\": \"CAN\", \"time_us\": %llu, \"channel\": %u, \"id\": %u, \"extended\": %s, "
                          "\"remote\": %s, \"fd\": %s, \"brs\": %s, \"esi\": %s, \"tx\": %s, \"dlc\": %u, "
                          "\"data\": \"%s\"}",
                          static_cast<unsigned long long>(f.time_us), f.channel, f.id, flag(f.extended), flag(f.remote),
                          flag(f.fd), flag(f.brs), flag(f.esi), flag(f.tx), f.dlc, f.remote ? "" : hex(f.data).c_str());
        }
        text += line;
        text += i + 1 < frames.size() ? ",\n" : "\n";
    }
    return text + "  ]\n}\n";
}

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: write_fixture OUTPUT_FOLDER\n");
        return 2;
    }
    std::vector<frame> expected;

    // Plain data with record ids: classic frames at the identifier limits,
    // remote frames, an error frame (no line) and LIN frames.
    li::data_group mixed;
    mixed.record_id_size = 1;
    mixed.groups = {li::can_data_group(1), li::lin_frame_group(2), li::can_error_group(3), li::can_remote_group(4)};
    {
        frame std_max = can(100, 1, 0x7FF, false, 8);
        frame ext_max = can(250, 2, 0x1FFFFFFF, true, 1);
        ext_max.tx = true;
        frame ext_zero = can(420, 16, 0, true, 3);
        frame remote_std = can(530, 1, 0, false, 0);
        remote_std.remote = true;
        frame remote_ext = can(640, 4, 0x1FFFFFFF, true, 0);
        remote_ext.remote = remote_ext.tx = true;
        frame lin_full;
        lin_full.lin = true;
        lin_full.time_us = 860;
        lin_full.id = 0x3F;
        lin_full.data = pattern(8, 1);
        frame lin_one = lin_full;
        lin_one.time_us = 970;
        lin_one.channel = 2;
        lin_one.id = 0;
        lin_one.tx = true;
        lin_one.data = pattern(1, 2);
        mixed.records = {{0, li::can_data_record(as_can(std_max))},      {0, li::can_data_record(as_can(ext_max))},
                         {0, li::can_data_record(as_can(ext_zero))},     {3, li::can_remote_record(as_can(remote_std))},
                         {3, li::can_remote_record(as_can(remote_ext))}, {2, li::can_error_record(0.000750, 1, 5)},
                         {1, li::lin_record(as_lin(lin_full))},          {1, li::lin_record(as_lin(lin_one))}};
        expected.insert(expected.end(), {std_max, ext_max, ext_zero, remote_std, remote_ext, lin_full, lin_one});
    }

    // Zipped data: classic frames of every length 1 to 8 on an eight-byte
    // data field, between the frames of the other groups.
    li::data_group zipped;
    zipped.groups = {li::can_data_group(0, 8)};
    zipped.layout = li::storage::zipped;
    for (uint8_t dlc = 1; dlc <= 8; dlc++) {
        frame f = can(1000 + 333 * dlc, static_cast<uint8_t>(1 + dlc % 2), 0x100 + dlc, dlc % 3 == 0, dlc);
        zipped.records.push_back({0, li::can_data_record(as_can(f), 8)});
        expected.push_back(f);
    }

    // A list of two data blocks: CAN FD with every length code 9 to 15 and
    // each combination of bit rate switch and error state indicator.
    li::data_group listed;
    listed.groups = {li::can_data_group(0)};
    listed.layout = li::storage::listed;
    for (uint8_t dlc = 9; dlc <= 15; dlc++) {
        for (unsigned combination = 0; combination < 4; combination++) {
            frame f = can(2000 + 1000 * dlc + 101 * combination, 3, 0x18DA00F1 + dlc, combination != 1, dlc);
            f.fd = true;
            f.brs = (combination & 1) != 0;
            f.esi = (combination & 2) != 0;
            listed.records.push_back({0, li::can_data_record(as_can(f))});
            expected.push_back(f);
        }
    }

    li::file file = li::logger_file();
    file.start_ns = start_ns;
    file.data_groups = {mixed, zipped, listed};
    const std::string folder = std::string(argv[1]) + "/";
    if (!write(folder + "fixture.mf4", li::build(file)) || !write(folder + "fixture_frames.json", json(expected))) {
        std::fprintf(stderr, "write_fixture: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

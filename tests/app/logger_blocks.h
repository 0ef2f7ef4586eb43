#pragma once
// The blocks of a logger file built by logger_image.h, found again in its
// bytes so that a test can change a field or a link in place: the MDF 4
// blocks follow each other from position 64, each at a multiple of 8.
// Also the conversion of one file through the real MDF input glue,
// in-process, counted in frames.
#include <cstdint>
#include <string>
#include <vector>

#include "app/mdf_input.h"
#include "common/streams.h"

namespace logger_blocks {

struct block {
    int64_t at;
    std::string id;  // "##CN"
    uint64_t length;
    uint64_t links;
    // The first byte behind the links.
    [[nodiscard]] int64_t data() const { return at + 24 + 8 * static_cast<int64_t>(links); }
    [[nodiscard]] int64_t link(uint64_t index) const { return at + 24 + 8 * static_cast<int64_t>(index); }
};

inline uint64_t get(const std::string& bytes, int64_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i > 0; i--)
        value = (value << 8) | static_cast<uint8_t>(bytes.at(static_cast<size_t>(at) + i - 1));
    return value;
}

inline void put(std::string& bytes, int64_t at, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; i++)
        bytes.at(static_cast<size_t>(at) + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Every block of the file, in file order.
inline std::vector<block> blocks_of(const std::string& bytes) {
    std::vector<block> blocks;
    int64_t at = 64;
    while (static_cast<size_t>(at) + 24 <= bytes.size() && bytes.compare(static_cast<size_t>(at), 2, "##") == 0) {
        const block b{at, bytes.substr(static_cast<size_t>(at), 4), get(bytes, at + 8, 8), get(bytes, at + 16, 8)};
        blocks.push_back(b);
        at += static_cast<int64_t>(b.length);
        at += (8 - at % 8) % 8;
    }
    return blocks;
}

// The text of the "##TX" block at `at`.
inline std::string text_at(const std::string& bytes, int64_t at) {
    if (at <= 0)
        return {};
    const uint64_t length = get(bytes, at + 8, 8);
    std::string text = bytes.substr(static_cast<size_t>(at) + 24, length - 24);
    return text.substr(0, text.find('\0'));
}

// The channel block named `name`.
inline block channel_named(const std::string& bytes, const std::string& name) {
    for (const block& b : blocks_of(bytes))
        if (b.id == "##CN" && text_at(bytes, static_cast<int64_t>(get(bytes, b.link(2), 8))) == name)
            return b;
    return {0, "", 0, 0};
}

// The first block of type `id`.
inline block first_block(const std::string& bytes, const std::string& id) {
    for (const block& b : blocks_of(bytes))
        if (b.id == id)
            return b;
    return {0, "", 0, 0};
}

// One conversion through the glue: whether the file opened and its records
// were read whole, and how many frames (records of a known kind) it gave.
struct outcome {
    bool converted = false;
    uint64_t frames = 0;
};

inline outcome convert(const std::string& bytes) {
    outcome result;
    io_stream* stream = memory_stream_new();
    io_stream_write(stream, bytes.data(), bytes.size());
    io_stream_seek(stream, 0, 0);
    cMdfReader_t* handle = mdf_input_open(stream);
    if (handle) {
        bus_record_list* list = mdf_input_read_records(handle);
        for (int round = 0; list; round++) {
            result.frames = 0;
            while (const cBusMsgHelper_t* record = bus_record_list_next(list))
                result.frames += record->kind != 0;
            result.converted = !bus_record_list_failed(list);
            // A list that ends out of order is followed, as the driver
            // follows it, by the records taken anew.
            const bool again = round < 2 && bus_record_list_out_of_order(list);
            bus_record_list_free(list);
            list = again ? mdf_input_read_records_anew(handle) : nullptr;
            result.converted = result.converted && !again;
        }
    }
    mdf_input_close(handle);
    io_stream_close(stream);
    return result;
}

}  // namespace logger_blocks

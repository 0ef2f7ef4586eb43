/*
 * Stands in for the MDF input glue. mdf_input_open reads the whole input stream as a line script
 * and builds a cMdfReader_t holding the file information and records, and the read functions hand
 * out copies of those records as bus_record_list values. A process-wide counters object, cleared
 * by reset, tallies bridge installs, opened and closed readers and whole reads, so tests can check
 * that every open is matched by a close. A failed records read stores its out-of-memory flag for
 * mdf_input_take_out_of_memory to take once.
 */
#include "fake_mdf_input.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/mdf_input.h"

// Parsed script for one input; serial, session and split stay empty or 0 when there is no info
// line.
class cMdfReader_t {
public:
    std::string serial;
    int session = 0;
    int split = 0;
    bool fail_records = false;
    bool out_of_memory = false;  // when the records fail
    // The streamed list ends out of order after this many records (-1:
    // never); the whole read then gives them all.
    int64_t out_of_order_after = -1;
    bus_record_array records;
};

namespace {

// A source that hands out its records, then ends out of order.
class out_of_order_source final : public bus_record_source {
public:
    explicit out_of_order_source(bus_record_array records) : records_(std::move(records)) {}
    // The first call returns every record as one run. Each later call returns an empty run and
    // sets out_of_order_, so the flag turns true only once the list has been drained.
    bus_record_run next_run() noexcept override {
        if (handed_) {
            out_of_order_ = true;
            return {};
        }
        handed_ = true;
        return {records_.data(), records_.data() + records_.size()};
    }
    [[nodiscard]] bool out_of_order() const noexcept override { return out_of_order_; }

private:
    bus_record_array records_;
    bool handed_ = false;
    bool out_of_order_ = false;
};

}  // namespace

namespace fake_mdf_input {

counters& state() {
    // A function-local static, so the counters exist from first use and carry across tests until
    // reset is called.
    static counters c;
    return c;
}

void reset() { state() = counters{}; }

}  // namespace fake_mdf_input

namespace {

std::string read_all(io_stream* input) {
    std::string text;
    char buffer[4096];
    // Seeks to offset 0 first, so the script is read whole whatever position the stream was left
    // at.
    io_stream_seek(input, 0, 0);
    for (;;) {
        int64_t n = io_stream_read(input, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

void set_data(cBusMsgHelper_t* r, const std::string& hex) {
    std::string bytes;
    // '-' means no data. Otherwise each two hex digits give one byte, so 'AABB' gives two bytes,
    // and a trailing odd digit is dropped.
    if (hex != "-")
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    short_string_assign_bytes(&r->data, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A time as strtod reads it, so that "nan" and "inf" give those values.
double time_value(std::istringstream& in) {
    std::string word;
    in >> word;
    return std::strtod(word.c_str(), nullptr);
}

unsigned flag(std::istringstream& in) {
    // A missing or unreadable value leaves 0.
    unsigned v = 0;
    in >> v;
    return v;
}

}  // namespace

void mdf_install_log_bridge() { fake_mdf_input::state().bridge_installs++; }

cMdfReader_t* mdf_input_open(io_stream* input, const char* /*name*/) {
    if (!input)
        return nullptr;
    auto* reader = new cMdfReader_t();
    std::istringstream script(read_all(input));
    std::string line;
    // Lines are handled in order, so a later info line replaces an earlier one and records keep
    // the script's order.
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string word, hex;
        in >> word;
        // A fresh record for each line, so fields a statement does not set keep their defaults.
        cBusMsgHelper_t r;
        if (word == "fail-open") {
            // The reader is deleted and null returned before opens is counted, which keeps opens
            // and closes balanced.
            delete reader;
            return nullptr;
        } else if (word == "fail-records") {
            reader->fail_records = true;
        } else if (word == "fail-records-memory") {
            reader->fail_records = reader->out_of_memory = true;
        } else if (word == "out-of-order-after") {
            in >> reader->out_of_order_after;
        } else if (word == "info") {
            in >> reader->serial >> reader->session >> reader->split;
        } else if (word == "can") {
            r.time = time_value(in);
            r.channel = static_cast<uint8_t>(flag(in));
            in >> std::hex >> r.id >> std::dec;
            r.ide = flag(in), r.dir = flag(in), r.edl = flag(in), r.esi = flag(in);
            r.brs = flag(in), r.rtr = flag(in), r.dlc = flag(in);
            in >> hex;
            set_data(&r, hex);
            r.kind = can_data_frame;
            reader->records.push_back(std::move(r));
        } else if (word == "remote") {
            r.time = time_value(in);
            r.channel = static_cast<uint8_t>(flag(in));
            in >> std::hex >> r.id >> std::dec;
            r.ide = flag(in), r.dir = flag(in), r.dlc = flag(in);
            r.rtr = 1;
            r.kind = can_remote_frame;
            reader->records.push_back(std::move(r));
        } else if (word == "lin") {
            r.time = time_value(in);
            r.channel = static_cast<uint8_t>(flag(in));
            in >> std::hex >> r.id >> std::dec;
            r.lin_dir = flag(in);
            in >> hex;
            set_data(&r, hex);
            r.kind = lin_frame;
            reader->records.push_back(std::move(r));
        } else if (word == "kind") {
            in >> r.kind;
            r.time = time_value(in);
            reader->records.push_back(std::move(r));
        }
    }
    // Counted only for readers handed out; mdf_input_close counts the matching close.
    fake_mdf_input::state().opens++;
    return reader;
}

void mdf_input_file_info(cMdfReader_t* reader, mdf_file_info* info) {
    if (!reader || !info)
        return;
    short_string_assign_bytes(&info->serial, reader->serial.data(), static_cast<int64_t>(reader->serial.size()));
    info->session = reader->session;
    info->split = reader->split;
    // Every file gets the same start time.
    info->start_time = 1700000000.0;
}

namespace {
// Set by the last failed records read and cleared when taken.
bool memory_ran_out = false;
}  // namespace

bus_record_list* mdf_input_read_records(cMdfReader_t* reader) {
    if (reader && reader->fail_records)
        memory_ran_out = reader->out_of_memory;
    if (!reader || reader->fail_records)
        return nullptr;
    bus_record_array copy = reader->records;
    if (reader->out_of_order_after >= 0) {
        // Keeps the first n records. With two records and n = 1, the list hands out one record and
        // then reports out of order, and a whole read gives both.
        copy.resize(std::min(copy.size(), static_cast<size_t>(reader->out_of_order_after)));
        std::vector<std::unique_ptr<bus_record_source>> sources;
        sources.push_back(std::make_unique<out_of_order_source>(std::move(copy)));
        return bus_record_list_of(&sources, 0);
    }
    return bus_record_list_new(&copy);
}

bus_record_list* mdf_input_read_records_whole(cMdfReader_t* reader) {
    if (!reader || reader->fail_records)
        return nullptr;
    fake_mdf_input::state().whole_reads++;
    bus_record_array copy = reader->records;
    return bus_record_list_new(&copy);
}

// Goes through mdf_input_read_records_whole, so it also counts in whole_reads.
bus_record_list* mdf_input_read_records_anew(cMdfReader_t* reader) { return mdf_input_read_records_whole(reader); }

bool mdf_input_records_passed_over(cMdfReader_t*) { return false; }

// Returns the flag and clears it, so a second call gives false.
bool mdf_input_take_out_of_memory() { return std::exchange(memory_ran_out, false); }

void mdf_input_close(cMdfReader_t* reader) {
    // Null is ignored and not counted as a close.
    if (!reader)
        return;
    fake_mdf_input::state().closes++;
    delete reader;
}

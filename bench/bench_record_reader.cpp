// Throughput of the record reader: a data group of CAN-frame-like records
// (time stamp, bus channel, identifier, flags, DLC, 8 or 64 data bytes),
// written by the library in four forms (one plain DT block, a DL list of DT
// blocks, an HL list of DZ blocks without and with transposition), read back
// from memory through Dg4Block::ReadData into one channel observer per
// channel. Prints records per second per form, the time zlib alone needs to
// inflate the zipped blocks' bytes, and the peak memory of the process.
// The same reads with only a counting observer show the reader's own cost.
//   bench_record_reader [records] [data bytes: 8 or 64] [rounds] [form]
//                       [observers]
//   (defaults 1000000, 8, 3, all, both; form: plain, list, zip,
//   zip-transposed; observers: channel, count, both)
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/ichannel.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using mdf::detail::Dl4Block;
using mdf::detail::Dt4Block;
using mdf::detail::Dz4Block;
using mdf::detail::Hl4Block;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Each DT block of the DL form holds 262,144 bytes, which is not a multiple of the 23- or 79-byte
// record, so records straddle block boundaries. A run of 1,000,000 records of 23 bytes (23,000,000
// bytes) gives 88 DT blocks.
constexpr size_t kDtBlockSize = 256 * 1024;
// Each DZ block of the HL forms holds up to 4,000,000 bytes, and ZlibInflateSeconds splits the
// records the same way. For 23,000,000 bytes that gives five full blocks and a last one of
// 3,000,000.
constexpr size_t kDzBlockSize = 4'000'000;

// The four layouts WriteFile can produce; main pairs each one with the key accepted on the command
// line.
enum class Form { kPlain, kList, kZip, kZipTransposed };

// The label printed in front of each result line.
const char* FormName(Form form) {
    switch (form) {
    case Form::kPlain: return "plain DT";
    case Form::kList: return "DL of DT";
    case Form::kZip: return "HL of DZ (zip type 0)";
    case Form::kZipTransposed: return "HL of DZ (zip type 1)";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// A 64-bit xorshift with shifts 13, 7 and 17 that updates the state in place. A zero state would
// stay zero, so callers seed it with a fixed non-zero constant, which also makes every run produce
// the same records.
uint64_t NextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

/// Records of a CAN logger: a growing time stamp, a bus channel from a
/// small set, identifiers from a small set, flags, DLC and payload bytes of
/// which some count, some stay constant and some are noise.
Bytes MakeRecords(size_t count, size_t data_bytes) {
    // Twelve identifiers; `random % 12` and `counters[12]` both depend on this count.
    static const uint32_t kIds[] = {0x100, 0x101,      0x1A0,      0x200,      0x2F1, 0x310,
                                    0x7DF, 0x18FEF100, 0x18FEF200, 0x0CF00400, 0x123, 0x456};
    // The 15 fixed bytes are time (8), bus channel (1), identifier (4), flags (1) and DLC (1), so
    // a record is 23 or 79 bytes.
    const size_t record_size = 15 + data_bytes;
    Bytes records(count * record_size);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint64_t time = 1'000'000;
    // One running counter per identifier; it feeds data byte 0 of the records with that
    // identifier.
    uint8_t counters[12] = {};
    for (size_t index = 0; index < count; ++index) {
        uint8_t* record = records.data() + index * record_size;
        const uint64_t random = NextRandom(state);
        const size_t which = random % 12;
        // Time grows by 100 to 999 per record, so time stamps are strictly increasing.
        time += 100 + (random >> 8) % 900;
        std::memcpy(record, &time, 8);
        // Bus channel is 1 or 2.
        record[8] = static_cast<uint8_t>(1 + (random >> 20) % 2);
        std::memcpy(record + 9, &kIds[which], 4);
        // The flags byte is 1 for identifier indices 7 to 11 and 0 for the rest.
        record[13] = which > 6 ? 1 : 0;
        // A DLC of 15 is the CAN FD code for a 64-byte frame; classic 8-byte frames store 8.
        record[14] = data_bytes == 8 ? 8 : 15;
        uint8_t* data = record + 15;
        for (size_t byte = 0; byte < data_bytes; ++byte) {
            // Byte 0 is the per-identifier counter, bytes with index 1 mod 3 take bits of the
            // random value shifted by `byte % 56`, and the others are constant per identifier. For
            // example, byte 2 of identifier index 3 is 3*17+2 = 53.
            data[byte] = byte == 0       ? counters[which]++
                         : byte % 3 == 1 ? static_cast<uint8_t>(random >> (byte % 56))
                                         : static_cast<uint8_t>(which * 17 + byte);
        }
    }
    return records;
}

// Channels are appended in call order, and that order fixes their byte positions in the record.
// WriteFile must therefore add them in the same order as MakeRecords lays out the fields.
void AddChannel(Cg4Block& group, const char* name, ChannelType type, ChannelDataType data_type, uint32_t bits) {
    auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
    channel->Name(name);
    channel->Type(type);
    channel->DataType(data_type);
    channel->BitCount(bits);
}

/// The data group written by the library in `form`; answers its position.
int64_t WriteFile(std::stringbuf& file, Form form, const Bytes& records, size_t count, size_t data_bytes) {
    Dg4Block dg;
    auto* group = dynamic_cast<Cg4Block*>(dg.CreateChannelGroup());
    group->Name("CAN_DataFrame");
    AddChannel(*group, "Timestamp", ChannelType::Master, ChannelDataType::UnsignedIntegerLe, 64);
    AddChannel(*group, "CAN_DataFrame.BusChannel", ChannelType::FixedLength, ChannelDataType::UnsignedIntegerLe, 8);
    AddChannel(*group, "CAN_DataFrame.ID", ChannelType::FixedLength, ChannelDataType::UnsignedIntegerLe, 32);
    AddChannel(*group, "CAN_DataFrame.Flags", ChannelType::FixedLength, ChannelDataType::UnsignedIntegerLe, 8);
    AddChannel(*group, "CAN_DataFrame.DLC", ChannelType::FixedLength, ChannelDataType::UnsignedIntegerLe, 8);
    AddChannel(*group, "CAN_DataFrame.DataBytes", ChannelType::FixedLength, ChannelDataType::ByteArray,
               static_cast<uint32_t>(data_bytes * 8));
    // Computes the record layout from the channels added above. The check below confirms the
    // channels are packed back to back exactly as MakeRecords writes them.
    group->PrepareForWriting();
    const size_t record_size = 15 + data_bytes;
    if (group->NofDataBytes() != record_size) {
        throw std::runtime_error("unexpected record layout");
    }
    // The sample count must equal the number of records in the data blocks, since CountOnce and
    // ReadOnce compare against it.
    group->NofSamples(count);

    // Copies the byte range [from, from + size) of the records into a new vector for one block.
    const auto piece = [&records](size_t from, size_t size) {
        return Bytes(records.begin() + static_cast<std::ptrdiff_t>(from),
                     records.begin() + static_cast<std::ptrdiff_t>(from + size));
    };
    if (form == Form::kPlain) {
        auto dt = std::make_unique<Dt4Block>();
        // The plain form puts every record into a single DT block.
        dt->AssignData(records);
        dg.Blocks().push_back(std::move(dt));
    } else {
        auto dl = std::make_unique<Dl4Block>();
        const bool zip = form != Form::kList;
        const size_t block_size = zip ? kDzBlockSize : kDtBlockSize;
        for (size_t from = 0; from < records.size(); from += block_size) {
            // The last block takes whatever remains, so it may be shorter than the block size.
            const size_t size = std::min(block_size, records.size() - from);
            // Records each block's byte offset in the joined data stream, keyed by the index the
            // block is about to take. That index is the current size of the list, so this call
            // must come before the push_back.
            dl->SetBlockOffset(dl->Blocks().size(), from);
            if (zip) {
                auto dz = std::make_unique<Dz4Block>();
                dz->OrigBlockType("DT");
                if (form == Form::kZipTransposed) {
                    // Zip type 1 transposes before deflating, with the record size as parameter.
                    // Byte k of every record is then stored together, which groups time stamps,
                    // identifiers and constant bytes.
                    dz->ZipType(Dz4Block::kTransposeDeflate);
                    dz->ZipParameter(static_cast<uint32_t>(record_size));
                }
                dz->AssignData(piece(from, size));
                dl->Blocks().push_back(std::move(dz));
            } else {
                auto dt = std::make_unique<Dt4Block>();
                dt->AssignData(piece(from, size));
                dl->Blocks().push_back(std::move(dt));
            }
        }
        if (zip) {
            auto hl = std::make_unique<Hl4Block>();
            // The HL block's zip type matches that of the DZ blocks it lists.
            hl->ZipType(form == Form::kZipTransposed ? 1 : 0);
            hl->Blocks().push_back(std::move(dl));
            dg.Blocks().push_back(std::move(hl));
        } else {
            dg.Blocks().push_back(std::move(dl));
        }
    }
    // Writes the whole block tree into the string buffer. The returned position is where ReadTree
    // later seeks to read the data group.
    dg.Write(file);
    return dg.FilePosition();
}

// One typed observer per channel, indexed in the order AddChannel created them: time, bus, id,
// flags, DLC and data bytes. ReadOnce constructs them before ReadData and queries them afterwards.
struct Observers {
    explicit Observers(Dg4Block& dg) {
        const Cg4Block& group = *dg.Cg4List().front();
        const auto& channels = group.Cn4List();
        time = std::make_unique<mdf::detail::ChannelObserver<uint64_t>>(dg, group, *channels[0]);
        bus = std::make_unique<mdf::detail::ChannelObserver<uint8_t>>(dg, group, *channels[1]);
        id = std::make_unique<mdf::detail::ChannelObserver<uint32_t>>(dg, group, *channels[2]);
        flags = std::make_unique<mdf::detail::ChannelObserver<uint8_t>>(dg, group, *channels[3]);
        dlc = std::make_unique<mdf::detail::ChannelObserver<uint8_t>>(dg, group, *channels[4]);
        data = std::make_unique<mdf::detail::ChannelObserver<std::vector<uint8_t>>>(dg, group, *channels[5]);
    }
    std::unique_ptr<mdf::detail::ChannelObserver<uint64_t>> time;
    std::unique_ptr<mdf::detail::ChannelObserver<uint8_t>> bus;
    std::unique_ptr<mdf::detail::ChannelObserver<uint32_t>> id;
    std::unique_ptr<mdf::detail::ChannelObserver<uint8_t>> flags;
    std::unique_ptr<mdf::detail::ChannelObserver<uint8_t>> dlc;
    std::unique_ptr<mdf::detail::ChannelObserver<std::vector<uint8_t>>> data;
};

/// Counts the records and sums a byte of each: what is left is the cost of
/// the reader itself.
class CountingObserver : public mdf::ISampleObserver {
public:
    explicit CountingObserver(mdf::IDataGroup& data_group) : ISampleObserver(data_group) {}
    // Returns true for every record. The sum reads byte 8, the bus channel, so each record's bytes
    // are actually touched.
    bool OnSample(uint64_t /*sample*/, uint64_t /*record_id*/, const std::vector<uint8_t>& record) override {
        ++records;
        sum += record[8];
        return true;
    }
    uint64_t records = 0;
    uint64_t sum = 0;
};

/// A data group read from `file` at `position` with its channels.
std::unique_ptr<Dg4Block> ReadTree(std::stringbuf& file, int64_t position) {
    auto dg = std::make_unique<Dg4Block>();
    // The group and channel lists can only be read after the data group block itself, so these
    // steps run in this order.
    mdf::detail::SeekTo(file, position);
    dg->Read(file);
    dg->ReadCgList(file);
    for (const auto& group : dg->Cg4List()) {
        group->ReadCnList(file);
    }
    return dg;
}

/// The seconds ReadData takes with only a counting observer attached.
double CountOnce(const std::string& image, int64_t position, size_t count) {
    // Each run parses a fresh read-only buffer over the same image, so runs do not share stream
    // state.
    std::stringbuf file(image, std::ios_base::in | std::ios_base::binary);
    auto dg = ReadTree(file, position);
    CountingObserver observer(*dg);
    // Only ReadData is timed; parsing the block tree is left out.
    const auto start = Clock::now();
    const bool ok = dg->ReadData(file);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A failed read, or a record count different from the samples written, aborts the benchmark
    // instead of reporting a time.
    if (!ok || observer.records != count) {
        throw std::runtime_error("the read failed");
    }
    return seconds;
}

/// Reads the data group at `position` and answers the seconds ReadData
/// took; checks a few values against the records.
double ReadOnce(const std::string& image, int64_t position, const Bytes& records, size_t count, size_t data_bytes) {
    std::stringbuf file(image, std::ios_base::in | std::ios_base::binary);
    auto dg = ReadTree(file, position);
    Observers observers(*dg);
    const auto start = Clock::now();
    const bool ok = dg->ReadData(file);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || observers.time->NofSamples() != count) {
        throw std::runtime_error("the read failed");
    }
    const size_t record_size = 15 + data_bytes;
    // Checks the first, middle and last samples; for 1,000,000 records these are 0, 500,000 and
    // 999,999.
    for (const size_t sample : {size_t{0}, count / 2, count - 1}) {
        const uint8_t* record = records.data() + sample * record_size;
        uint64_t time = 0;
        uint64_t id = 0;
        std::vector<uint8_t> payload;
        observers.time->SampleUnsigned(sample, time, 0);
        observers.id->SampleUnsigned(sample, id, 0);
        observers.data->SampleBytes(sample, payload);
        uint64_t want_time = 0;
        uint32_t want_id = 0;
        // Expected values come straight from the record bytes: time at offset 0, identifier at
        // offset 9 and data from offset 15.
        std::memcpy(&want_time, record, 8);
        std::memcpy(&want_id, record + 9, 4);
        if (time != want_time || id != want_id || payload.size() != data_bytes ||
            std::memcmp(payload.data(), record + 15, data_bytes) != 0) {
            throw std::runtime_error("a value differs from the records");
        }
    }
    return seconds;
}

/// Seconds zlib's own uncompress takes for the DZ payloads of the records
/// (deflated here the way the DZ blocks are, zip type 0).
double ZlibInflateSeconds(const Bytes& records) {
    std::vector<Bytes> compressed;
    for (size_t from = 0; from < records.size(); from += kDzBlockSize) {
        const size_t size = std::min(kDzBlockSize, records.size() - from);
        // compressBound gives enough room for the worst case; the vector is then cut to the length
        // compress reports.
        uLongf room = compressBound(static_cast<uLong>(size));
        Bytes out(room);
        compress(out.data(), &room, records.data() + from, static_cast<uLong>(size));
        out.resize(room);
        compressed.push_back(std::move(out));
    }
    // One output buffer sized for the largest block is reused for every block, so allocation stays
    // outside the timed loop.
    Bytes plain(kDzBlockSize);
    const auto start = Clock::now();
    size_t from = 0;
    for (const Bytes& block : compressed) {
        // Passes in the block's expected plain length; uncompress replaces it with the length
        // produced, and `from` advances by that amount.
        uLongf size = static_cast<uLongf>(std::min(kDzBlockSize, records.size() - from));
        if (uncompress(plain.data(), &size, block.data(), static_cast<uLong>(block.size())) != Z_OK) {
            throw std::runtime_error("uncompress failed");
        }
        from += size;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ru_maxrss is the maximum resident set so far, in KiB on Linux. It can only grow, so later forms
// report at least the earlier peaks.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const size_t data_bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string only = argc > 4 ? argv[4] : "all";
    const std::string observers = argc > 5 ? argv[5] : "both";
    const bool channel_observers = observers != "count";
    const bool counting_observer = observers != "channel";
    // Zero records, a data size other than 8 or 64, or fewer than one round prints usage and exits
    // with status 2.
    if (count == 0 || (data_bytes != 8 && data_bytes != 64) || rounds < 1) {
        std::fprintf(stderr,
                     "usage: bench_record_reader [records] [8|64] [rounds] "
                     "[plain|list|zip|zip-transposed|all] [channel|count|both]\n");
        return 2;
    }
    try {
        const Bytes records = MakeRecords(count, data_bytes);
        std::printf("%zu records of %zu bytes (%.1f MiB), best of %d rounds\n", count, 15 + data_bytes,
                    static_cast<double>(records.size()) / (1024.0 * 1024.0), rounds);
        double plain_seconds = 0.0;
        double plain_reader = 0.0;
        const struct {
            Form form;
            const char* key;
        } forms[] = {{Form::kPlain, "plain"},
                     {Form::kList, "list"},
                     {Form::kZip, "zip"},
                     {Form::kZipTransposed, "zip-transposed"}};
        for (const auto& [form, key] : forms) {
            if (only != "all" && only != key) {
                continue;
            }
            // The buffer starts with 64 zero bytes, and the put position is moved past them. The
            // data group is therefore written at offset 64 rather than 0.
            std::stringbuf file(std::string(64, '\0'), std::ios_base::in | std::ios_base::out | std::ios_base::binary);
            file.pubseekoff(0, std::ios_base::end);
            const int64_t position = WriteFile(file, form, records, count, data_bytes);
            const std::string image = file.str();
            double best = 0.0;
            double reader = 0.0;
            for (int round = 0; round < rounds; ++round) {
                if (channel_observers) {
                    const double seconds = ReadOnce(image, position, records, count, data_bytes);
                    // Keeps the fastest round; round 0 sets the starting value.
                    best = round == 0 ? seconds : std::min(best, seconds);
                }
                if (counting_observer) {
                    const double seconds = CountOnce(image, position, count);
                    reader = round == 0 ? seconds : std::min(reader, seconds);
                }
            }
            // The plain timings are kept for the zlib comparison line, which is printed only when
            // all forms run, plain included.
            if (form == Form::kPlain) {
                plain_seconds = best;
                plain_reader = reader;
            }
            std::printf("%-22s %5.1f MiB file", FormName(form), static_cast<double>(image.size()) / (1024.0 * 1024.0));
            if (channel_observers) {
                std::printf(" | observers %6.3f s %6.2f M rec/s", best, static_cast<double>(count) / best / 1e6);
            }
            if (counting_observer) {
                std::printf(" | reader alone %6.3f s %6.2f M rec/s", reader, static_cast<double>(count) / reader / 1e6);
            }
            // Converts the KiB from PeakKiB to MiB by integer division, so anything under 1 MiB is
            // dropped.
            std::printf(" | peak %ld MiB\n", PeakKiB() / 1024);
        }
        if (only == "all") {
            // Estimates what the zipped forms would cost if inflating came first and the plain
            // read followed it.
            const double inflate = ZlibInflateSeconds(records);
            std::printf("zlib uncompress alone %6.3f s; + plain read:", inflate);
            if (channel_observers) {
                std::printf(" observers %6.3f s", inflate + plain_seconds);
            }
            if (counting_observer) {
                std::printf(" reader alone %6.3f s", inflate + plain_reader);
            }
            std::printf("\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_record_reader: %s\n", error.what());
        return 1;
    }
    return 0;
}

// Writes a few million CAN and LIN records through the ASC writer into a
// scratch folder below /tmp and prints the records per second.
//   bench_asc_writer [records]   (default 4000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/asc_writer.h"
#include "common/file_system.h"

int main(int argc, char** argv) {
    long long count = argc > 1 ? std::atoll(argv[1]) : 4000000;
    // mkdtemp replaces the Xs in place, so pattern then names the created folder, which the final
    // rmdir removes once the two logs are gone.
    char pattern[] = "/tmp/corvane_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = std::string(pattern) + "/";
    // The writer's file system is rooted at that folder, and the log names passed to stat and
    // remove below are relative to it.
    file_system* fs = local_fs_new(root.c_str(), static_cast<int64_t>(root.size()));
    record_handler* writer = fs ? asc_writer_new(fs) : nullptr;
    if (!writer) {
        std::fprintf(stderr, "could not set up the writer\n");
        return 1;
    }

    // A mix like a logger's: classic CAN with 8 bytes, CAN FD with 64 bytes,
    // extended identifiers, and LIN frames.
    std::vector<cBusMsgHelper_t> records(16);
    for (size_t i = 0; i < records.size(); i++) {
        cBusMsgHelper_t& r = records[i];
        unsigned char payload[64];
        for (int b = 0; b < 64; b++)
            payload[b] = static_cast<unsigned char>(i * 7 + b);
        // Of the 16 records, 7 and 15 are LIN. Of the CAN ones, 3 and 11 are CAN FD, and odd ones
        // get extended identifiers with the top bit set, so record 3 has id 0x80000103, DLC 15 and
        // 64 bytes.
        if (i % 8 == 7) {
            r.kind = lin_frame;
            r.id = 0x20 + static_cast<uint32_t>(i);
            short_string_assign_bytes(&r.data, payload, 8);
        } else {
            r.kind = can_data_frame;
            bool fd = i % 4 == 3;
            r.ide = i % 2;
            r.id = (r.ide ? 0x80000000u : 0u) | (0x100 + static_cast<uint32_t>(i));
            r.edl = r.brs = fd;
            r.dlc = fd ? 15 : 8;
            short_string_assign_bytes(&r.data, payload, fd ? 64 : 8);
        }
        r.channel = static_cast<uint8_t>(1 + i % 3);
        // Every fifth record, starting with the first, has dir set.
        r.dir = i % 5 == 0;
    }

    mdf_file_info info{};
    short_string_assign_bytes(&info.output_path, "bench", 5);
    auto start = std::chrono::steady_clock::now();
    bool ok = writer->ops->on_new_file(writer, &info, false);
    // Each record gets a time 125 us later than the one before, so times keep rising while the 16
    // records are reused.
    double time = 1700000000.0;
    for (long long n = 0; ok && n < count; n++) {
        cBusMsgHelper_t& r = records[static_cast<size_t>(n) % records.size()];
        time += 0.000125;
        r.time = time;
        ok = writer->ops->on_record(writer, &r);
    }
    // The file is ended even after a failed record, then as incomplete, and any failure makes the
    // run fail.
    ok = writer->ops->on_end_file(writer, ok ? record_end_complete : record_end_incomplete) && ok;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    file_stat can{}, lin{};
    file_system_stat(fs, "bench_CAN.asc", 13, &can);
    file_system_stat(fs, "bench_LIN.asc", 13, &lin);
    std::printf("%lld records in %.3f s: %.0f records/s, %.1f MB written%s\n", count, seconds, count / seconds,
                static_cast<double>(can.size + lin.size) / 1e6, ok ? "" : " (FAILED)");

    short_string_drop(&info.output_path);
    asc_writer_free(writer);
    file_system_remove(fs, "bench_CAN.asc", 13);
    file_system_remove(fs, "bench_LIN.asc", 13);
    file_system_free(fs);
    ::rmdir(pattern);
    return ok ? 0 : 1;
}

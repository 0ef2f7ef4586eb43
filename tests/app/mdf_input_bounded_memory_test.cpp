// Small hostile files that state far more than they hold, each converted by
// the real converter in a child process under an address-space limit and a
// CPU-time limit. A file may fail, but within the bound every file keeps:
// peak memory at most 64 MiB plus twice its size plus a little per frame, and
// time linear in its size. Each shape is scaled so that reading what the
// file states would need gigabytes or minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "logger_image.h"
#include "mdf/data_image.h"
#include "mdf/mdf3_file_image.h"
#include "test_support.h"

namespace {

using logger_image::detail::writer;
using mdf::test::BlockBuilder;
using test_support::child_result;
using test_support::start_binary;
using test_support::temp_folder;
using test_support::wait_child;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// ---- A logger file with hooks for the hostile parts ----

// One CAN data group of `frames` frames; `extra` adds blocks to the image and
// may change the group's channels and data link before they are linked.
struct shape_file {
    writer w;
    int64_t hd = 0;
    int64_t dg = 0;
    int64_t cg = 0;
    int64_t first_cn = 0;
    int64_t last_cn = 0;  // the last channel of the group's chain, once known
    int64_t data = 0;
    std::vector<int64_t> frame_records;
};

std::string frames_data(size_t frames) {
    std::string data;
    for (size_t i = 0; i < frames; i++) {
        logger_image::can_frame f;
        f.time = 0.001 * static_cast<double>(i);
        f.id = 0x100 + static_cast<uint32_t>(i % 64);
        f.dlc = 8;
        f.data = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
        data += logger_image::can_data_record(f, 8);
    }
    return data;
}

// Builds HD, one DG, the CAN group (8 data bytes) and its data as one DT;
// the hook may then add channels behind the group's last channel, relink
// the data or add blocks anywhere.
std::string build_shape(size_t frames, const std::function<void(shape_file&)>& hook) {
    shape_file s;
    writer& w = s.w;
    BlockBuilder hd;
    hd.Header4("##HD", 24 + 6 * 8 + 32, std::vector<int64_t>(6, 0))
        .U64(1700000000000000000ull)
        .U16(0)
        .U16(0)
        .U8(0)
        .U8(0)
        .U8(0)
        .U8(0)
        .Zeros(16);
    s.hd = w.add(hd);
    w.link(s.hd, 5, w.text(logger_image::header_xml("0000ABCD", "5", "1"), "##MD"));
    BlockBuilder fh;
    fh.Header4("##FH", 24 + 2 * 8 + 16, {0, 0}).U64(1700000000000000000ull).U16(0).U16(0).U8(0).Zeros(3);
    const int64_t fh_at = w.add(fh);
    w.link(fh_at, 1, w.text(logger_image::history_xml(), "##MD"));
    w.link(s.hd, 1, fh_at);

    BlockBuilder dg;
    dg.Header4("##DG", 64, {0, 0, 0, 0}).U8(0).Zeros(7);
    s.dg = w.add(dg);
    w.link(s.hd, 0, s.dg);
    logger_image::group g = logger_image::can_data_group(0, 8);
    s.cg = w.group_block(g, frames);
    w.link(s.dg, 1, s.cg);
    s.data = w.add(mdf::test::DataImage("##DT", frames_data(frames)));
    w.link(s.dg, 2, s.data);
    // The group's chain: master, then the frame channel.
    s.first_cn = 0;
    hook(s);
    BlockBuilder id;
    id.Text("MDF     ", 8).Text("4.20    ", 8).Text("CV", 8).U16(0).U16(0).U16(420).U16(0).Zeros(28).U16(0).U16(0);
    return id.Str() + w.image.Str().substr(64);
}

// Reads link `index` of the block at `at` back from the image.
int64_t link_of(const writer& w, int64_t at, size_t index) {
    const std::string& bytes = w.image.Str();
    int64_t value = 0;
    for (size_t b = 0; b < 8; b++)
        value |= static_cast<int64_t>(static_cast<uint8_t>(bytes.at(static_cast<size_t>(at) + 24 + index * 8 + b)))
                 << (8 * b);
    return value;
}

// Appends channel `cn` behind the last channel of the group's top chain.
void append_channel(shape_file& s, int64_t cn) {
    if (s.last_cn == 0) {
        s.last_cn = link_of(s.w, s.cg, 1);
        while (link_of(s.w, s.last_cn, 0) != 0)
            s.last_cn = link_of(s.w, s.last_cn, 0);
    }
    s.w.link(s.last_cn, 0, cn);
    s.last_cn = cn;
}

// A channel block with eight links (next, composition, name, source,
// conversion, data, unit, comment).
int64_t channel(writer& w, const std::string& name, uint8_t type, uint8_t data_type, uint32_t byte_offset,
                uint32_t bit_count) {
    BlockBuilder block;
    block.Header4("##CN", 24 + 8 * 8 + 72, std::vector<int64_t>(8, 0))
        .U8(type)
        .U8(0)
        .U8(data_type)
        .U8(0)
        .U32(byte_offset)
        .U32(bit_count)
        .U32(0)
        .U32(0)
        .U8(0)
        .U8(0)
        .U16(0)
        .Zeros(48);
    const int64_t at = w.add(block);
    w.link(at, 2, w.text(name));
    return at;
}

// A zipped block whose stated original length is the most its compressed
// bytes could give, `compressed` bytes of junk that do not inflate.
BlockBuilder claiming_dz(const std::string& orig_type, size_t compressed) {
    mdf::test::DzFields dz;
    dz.orig_type = orig_type;
    dz.orig_length = uint64_t{compressed} * 1032;
    dz.compressed = "\x78\x9c";
    dz.compressed.resize(compressed, '\xA5');
    return mdf::test::DzImage(dz);
}

// A zipped block of 256 MiB of zero bytes: a real deflate stream of about
// 256 KiB (deflated once).
BlockBuilder zero_bomb(const std::string& orig_type) {
    // Shrunk: the deflated string keeps the capacity of its worst case,
    // which the forked children would count as their own.
    static const std::string compressed = [] {
        std::string bytes = mdf::test::Deflated(std::string(static_cast<size_t>(256 * kMiB), '\0'));
        bytes.shrink_to_fit();
        return bytes;
    }();
    mdf::test::DzFields dz;
    dz.orig_type = orig_type;
    dz.orig_length = 256 * kMiB;
    dz.compressed = compressed;
    return mdf::test::DzImage(dz);
}

// An MDF 3 file whose 400 channels share one text-range conversion with
// 250 ranges that all link one text of 65,000 bytes: each read of the
// conversion holds 16 MB of texts, under the limit of one conversion, and
// 400 reads would hold 6.5 GB. The converter refuses MDF 3, but
// only after the file was read.
std::string mdf3_shared_text_range() {
    using mdf::test::mdf3_image::Bits;
    using mdf::test::mdf3_image::Image3;
    namespace mdf3 = mdf::test::mdf3_image;
    Image3 image(false);
    mdf3::HdFields hd;
    hd.nof_dg = 1;
    const int64_t hd_at = image.Add(hd.Build(false));
    const int64_t text = image.Text(std::string(65'000, 'T'));
    constexpr uint16_t kRanges = 250;
    mdf3::CcFields cc;
    cc.type = 12;
    cc.count = kRanges + 1;
    cc.params = [&](BlockBuilder& block) {
        block.U64(Bits(0)).U64(Bits(0)).U32(static_cast<uint32_t>(text));
        for (uint16_t i = 0; i < kRanges; i++)
            block.U64(Bits(i)).U64(Bits(i + 0.5)).U32(static_cast<uint32_t>(text));
    };
    const int64_t cc_at = image.Add(cc.Build(false));
    // The channels are added last to first, so each knows its next.
    uint32_t next = 0;
    for (int i = 399; i >= 0; i--) {
        mdf3::CnFields cn;
        cn.links = {next, static_cast<uint32_t>(cc_at), 0, 0, 0};
        cn.short_name = "Shared" + std::to_string(i);
        cn.nof_bits = 8;
        cn.start_offset = 0;
        next = static_cast<uint32_t>(image.Add(cn.Build(false)));
    }
    const int64_t cg = image.Add(mdf3::CgImage(false, {0, next, 0}, 0, 400, 1, 0));
    const int64_t dg = image.Add(mdf3::DgImage(false, {0, static_cast<uint32_t>(cg), 0, 0}, 1, 0));
    std::string bytes = image.Str();
    bytes.replace(0, 64, mdf3::Id3Image(false).Str());
    // The header's first link (after its type and size) leads to the group.
    for (size_t b = 0; b < 4; b++)
        bytes[static_cast<size_t>(hd_at) + 4 + b] = static_cast<char>((static_cast<uint64_t>(dg) >> (8 * b)) & 0xFF);
    return bytes;
}

// The group's records as the values of one DV block listed by an LD (column
// storage) with, when `invalid` is not 0, the DI block at `invalid`; the
// group states `invalid_bytes` invalidation bytes per record.
void as_columns(shape_file& s, size_t frames, uint32_t invalid_bytes, int64_t invalid) {
    const int64_t dv = s.w.add(mdf::test::DataImage("##DV", frames_data(frames)));
    std::vector<int64_t> links{0, dv};
    if (invalid != 0)
        links.push_back(invalid);
    BlockBuilder ld;
    ld.Header4("##LD", 24 + 8 * links.size() + 16, links).U32(invalid != 0 ? 0x80000000u : 0).U32(1).U64(0);
    s.w.link(s.dg, 2, s.w.add(ld));
    // The data bytes (23) and the invalidation bytes lie where a tenth
    // link would: 96 bytes into the block.
    s.w.link(s.cg, 9, static_cast<int64_t>((uint64_t{invalid_bytes} << 32) | 23));
}

// ---- The shapes ----

struct shape {
    const char* name;
    std::function<std::string()> build;
    int exit_code;  // the converter's documented exit code for the file
};

std::vector<shape> shapes() {
    return {
        // A channel of no bits with an array of 2^27 values: the group's
        // record cannot hold the array.
        {"zero_bit_array",
         [] {
             return build_shape(16, [](shape_file& s) {
                 const int64_t cn = channel(s.w, "Hostile", 0, 0, 0, 0);
                 BlockBuilder ca;
                 ca.Header4("##CA", 24 + 8 + 16 + 8, {0})
                     .U8(0)
                     .U8(0)
                     .U16(1)
                     .U32(0)
                     .U32(0)
                     .U32(0)
                     .U64(uint64_t{1} << 27);
                 s.w.link(cn, 1, s.w.add(ca));
                 append_channel(s, cn);
             });
         },
         8},
        // The group's records in a zipped block of 1 MiB junk that states
        // 1032 MiB, a group that states 2^40 records, and a channel the
        // converter does not know (so that every channel gets an observer).
        {"zipped_records_claim",
         [] {
             return build_shape(16, [](shape_file& s) {
                 s.w.link(s.dg, 2, s.w.add(claiming_dz("DT", 1 << 20)));
                 // The cycle count lies where a ninth link would: 80 bytes
                 // into the block.
                 s.w.link(s.cg, 7, int64_t{1} << 40);
                 append_channel(s, channel(s.w, "Hostile", 0, 0, 0, 8));
             });
         },
         8},
        // One record of 1 GiB (the group's data bytes) in a zipped block of
        // 1 MiB junk that states 1032 MiB: the record reader may take the
        // stated length for bytes present, but not allocate the record
        // before its bytes arrive.
        {"zipped_record_length",
         [] {
             return build_shape(16, [](shape_file& s) {
                 s.w.link(s.dg, 2, s.w.add(claiming_dz("DT", 1 << 20)));
                 // The data bytes (and, above them, no invalidation bytes)
                 // lie where a tenth link would: 96 bytes into the block.
                 s.w.link(s.cg, 9, int64_t{1} << 30);
                 append_channel(s, channel(s.w, "Hostile", 0, 0, 0, 8));
             });
         },
         8},
        // 2,000 zipped blocks, each inside the compressed bytes of the one
        // before, listed by one data list: each states 1032 times the bytes
        // to the end of the nest, so their stated lengths grow with the
        // square of the file.
        {"overlapping_zipped_blocks",
         [] {
             return build_shape(16, [](shape_file& s) {
                 constexpr size_t kBlocks = 2000;
                 constexpr uint64_t kFields = 48;  // header and fields of a zipped block
                 std::string nest(32 * 1024, '\xA5');
                 std::vector<uint64_t> lengths;
                 for (size_t i = 0; i < kBlocks; i++) {
                     mdf::test::DzFields dz;
                     dz.orig_length = uint64_t{nest.size()} * 1032;
                     dz.compressed = nest;
                     lengths.push_back(dz.orig_length);
                     nest = mdf::test::DzImage(dz).Str();
                 }
                 const int64_t first = s.w.add(BlockBuilder().Raw(nest));
                 std::vector<int64_t> links{0};
                 for (size_t i = 0; i < kBlocks; i++)
                     links.push_back(first + static_cast<int64_t>(i * kFields));
                 BlockBuilder dl;
                 dl.Header4("##DL", 24 + 8 * (1 + kBlocks) + 8 + 8 * kBlocks, links).U8(0).Zeros(3).U32(kBlocks);
                 uint64_t offset = 0;
                 for (size_t i = 0; i < kBlocks; i++) {
                     dl.U64(offset);
                     offset += lengths[kBlocks - 1 - i];
                 }
                 s.w.link(s.dg, 2, s.w.add(dl));
                 s.w.link(s.cg, 7, int64_t{1} << 40);  // the cycle count, as above
                 append_channel(s, channel(s.w, "Hostile", 0, 0, 0, 8));
             });
         },
         8},
        // Column storage without invalidation blocks whose group states
        // 0xFFFFFFFF invalidation bytes per record: no bit marks a value
        // invalid, and the stated bytes must cost nothing.
        {"columns_invalid_bytes_claim",
         [] { return build_shape(16, [](shape_file& s) { as_columns(s, 16, 0xFFFFFFFFu, 0); }); }, 0},
        // Column storage whose invalidation bytes, 1 GiB per record, come
        // from a zipped DI block of 1 MiB junk that states 1032 MiB.
        {"columns_zipped_invalid_claim",
         [] {
             return build_shape(
                 16, [](shape_file& s) { as_columns(s, 16, uint32_t{1} << 30, s.w.add(claiming_dz("DI", 1 << 20))); });
         },
         8},
        // A variable-length channel whose signal data are a zipped block of
        // 1 MiB junk that states 1032 MiB. The converter maps no such
        // channel and reads none of its values, as it reads no sample
        // reductions: the file converts.
        {"zipped_signal_data_claim",
         [] {
             return build_shape(16, [](shape_file& s) {
                 const int64_t cn = channel(s.w, "Hostile", 1, 6, 0, 32);
                 s.w.link(cn, 5, s.w.add(claiming_dz("SD", 1 << 20)));
                 append_channel(s, cn);
             });
         },
         0},
        // Sample reductions of the group in a zipped block of 1 MiB junk
        // that states 1032 MiB: the converter never needs them.
        {"zipped_reduction_claim",
         [] {
             return build_shape(16, [](shape_file& s) {
                 BlockBuilder sr;
                 sr.Header4("##SR", 24 + 2 * 8 + 24, {0, 0}).U64(4).F64(1.0).U8(1).U8(0).Zeros(6);
                 const int64_t sr_at = s.w.add(sr);
                 s.w.link(sr_at, 1, s.w.add(claiming_dz("RD", 1 << 20)));
                 s.w.link(s.cg, 4, sr_at);
             });
         },
         0},
        // Four sample reductions of 256 MiB of zeros each, real deflate
        // streams of about 256 KiB.
        {"reduction_bombs",
         [] {
             return build_shape(16, [](shape_file& s) {
                 int64_t previous = 0;
                 for (int i = 0; i < 4; i++) {
                     BlockBuilder sr;
                     sr.Header4("##SR", 24 + 2 * 8 + 24, {0, 0}).U64(4).F64(1.0).U8(1).U8(0).Zeros(6);
                     const int64_t sr_at = s.w.add(sr);
                     s.w.link(sr_at, 1, s.w.add(zero_bomb("RD")));
                     s.w.link(previous ? previous : s.cg, previous ? 0 : 4, sr_at);
                     previous = sr_at;
                 }
             });
         },
         0},
        // 41 channels share one value-to-text conversion whose 63
        // references all link one text of 1 MiB.
        {"shared_conversion_text",
         [] {
             return build_shape(16, [](shape_file& s) {
                 const int64_t text = s.w.text(std::string(kMiB, 'T'));
                 constexpr size_t kValues = 62;
                 BlockBuilder cc;
                 cc.Header4("##CC", 24 + 8 * (4 + kValues + 1) + 24 + 8 * kValues,
                            std::vector<int64_t>(4 + kValues + 1, 0))
                     .U8(7)
                     .U8(0)
                     .U16(0)
                     .U16(kValues + 1)
                     .U16(kValues)
                     .F64(0)
                     .F64(0);
                 for (size_t i = 0; i < kValues; i++)
                     cc.F64(static_cast<double>(i));
                 const int64_t cc_at = s.w.add(cc);
                 for (size_t i = 0; i <= kValues; i++)
                     s.w.link(cc_at, 4 + i, text);
                 for (int i = 0; i < 41; i++) {
                     const int64_t cn = channel(s.w, "Shared" + std::to_string(i), 0, 0, 0, 8);
                     s.w.link(cn, 4, cc_at);
                     append_channel(s, cn);
                 }
             });
         },
         8},
        // 20,000 channels and one hierarchy whose 20,000 elements each
        // name the data group, the channel group and one of them.
        {"hierarchy_elements",
         [] {
             return build_shape(16, [](shape_file& s) {
                 constexpr size_t kChannels = 20000;
                 std::vector<int64_t> channels;
                 for (size_t i = 0; i < kChannels; i++) {
                     const int64_t cn = channel(s.w, "C" + std::to_string(i), 0, 0, 0, 8);
                     append_channel(s, cn);
                     channels.push_back(cn);
                 }
                 BlockBuilder ch;
                 ch.Header4("##CH", 24 + 8 * (4 + 3 * kChannels) + 8, std::vector<int64_t>(4 + 3 * kChannels, 0))
                     .U32(kChannels)
                     .U8(0)
                     .Zeros(3);
                 const int64_t ch_at = s.w.add(ch);
                 for (size_t i = 0; i < kChannels; i++) {
                     s.w.link(ch_at, 4 + 3 * i, s.dg);
                     s.w.link(ch_at, 5 + 3 * i, s.cg);
                     s.w.link(ch_at, 6 + 3 * i, channels[i]);
                 }
                 s.w.link(s.hd, 2, ch_at);
             });
         },
         0},
        // 100 events whose comments link one metadata block of 4 MiB.
        {"shared_event_comment",
         [] {
             return build_shape(16, [](shape_file& s) {
                 const int64_t md =
                     s.w.text("<EVcomment><TX>" + std::string(4 * kMiB, 'e') + "</TX></EVcomment>", "##MD");
                 int64_t previous = 0;
                 for (int i = 0; i < 100; i++) {
                     BlockBuilder ev;
                     ev.Header4("##EV", 24 + 5 * 8 + 32, std::vector<int64_t>(5, 0))
                         .U8(0)
                         .U8(1)
                         .U8(0)
                         .U8(0)
                         .U8(0)
                         .Zeros(3)
                         .U32(0)
                         .U16(0)
                         .U16(0)
                         .I64(i)
                         .F64(1.0);
                     const int64_t ev_at = s.w.add(ev);
                     s.w.link(ev_at, 4, md);
                     s.w.link(previous ? previous : s.hd, previous ? 0 : 4, ev_at);
                     previous = ev_at;
                 }
             });
         },
         8},
        // 200 channels whose comments link one metadata block of 1 MiB.
        {"shared_comment",
         [] {
             return build_shape(16, [](shape_file& s) {
                 const int64_t md = s.w.text("<CNcomment><TX>" + std::string(kMiB, 'c') + "</TX></CNcomment>", "##MD");
                 for (int i = 0; i < 200; i++) {
                     const int64_t cn = channel(s.w, "Commented" + std::to_string(i), 0, 0, 0, 8);
                     s.w.link(cn, 7, md);
                     append_channel(s, cn);
                 }
             });
         },
         8},
        {"mdf3_shared_text_range", mdf3_shared_text_range, 8},
        // 20,000 channels, each with an array of one value whose output
        // quantity names the data group, the channel group and the channel:
        // 60,000 references into the tree.
        {"array_references",
         [] {
             return build_shape(16, [](shape_file& s) {
                 for (size_t i = 0; i < 20000; i++) {
                     const int64_t cn = channel(s.w, "A" + std::to_string(i), 0, 0, 0, 8);
                     BlockBuilder ca;
                     ca.Header4("##CA", 24 + 4 * 8 + 16 + 8, {0, s.dg, s.cg, cn})
                         .U8(0)
                         .U8(0)
                         .U16(1)
                         .U32(0x04)  // an output quantity
                         .U32(0)
                         .U32(0)
                         .U64(1);
                     s.w.link(cn, 1, s.w.add(ca));
                     append_channel(s, cn);
                 }
             });
         },
         0},
        // 20,000 variable-length channels, each with a small signal data
        // block of its own.
        {"vlsd_data_links",
         [] {
             return build_shape(16, [](shape_file& s) {
                 for (size_t i = 0; i < 20000; i++) {
                     const int64_t cn = channel(s.w, "V" + std::to_string(i), 1, 6, 0, 32);
                     s.w.link(cn, 5, s.w.add(mdf::test::DataImage("##SD", std::string(16, '\0'))));
                     append_channel(s, cn);
                 }
             });
         },
         0},
    };
}

// ---- The child process ----

struct limits {
    uint64_t address_space;  // 0: not limited (the sanitizer reserves more)
    uint64_t resident;  // peak resident bytes allowed
    rlim_t cpu_seconds;
};

limits limits_for(uint64_t input_size) {
    const uint64_t bound = 64 * kMiB + 2 * input_size;
#ifdef CORVANE_ASAN
    // The sanitizer reserves terabytes of address space and keeps freed
    // memory in quarantine: only the resident peak is measured, with room
    // for the shadow and the quarantine.
    return {0, 2 * bound + 320 * kMiB, 40};
#else
    // The address space holds the binary, its libraries and stacks beside
    // what the conversion allocates.
    return {bound + 64 * kMiB, bound, 5};
#endif
}

child_result convert_limited(const std::string& input, const std::string& out_dir, const limits& lim) {
    return wait_child(start_binary({"--output-directory=" + out_dir, input}, [&lim] {
        if (lim.address_space != 0) {
            const rlimit as{lim.address_space, lim.address_space};
            if (::setrlimit(RLIMIT_AS, &as) != 0)
                return false;
        }
        const rlimit cpu{lim.cpu_seconds, lim.cpu_seconds + 1};
        return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
    }));
}

// This process's resident size (VmRSS), 0 when it cannot be read.
uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

TEST(BoundedMemory, HostileShapesConvertWithinTheBound) {
    for (const shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        temp_folder tmp;
        const std::string bytes = s.build();
        const std::string input = tmp.file(std::string(s.name) + ".mf4", bytes);
        // CORVANE_KEEP_SHAPES names a folder that receives the shapes (for
        // measurements with other builds, and seeds for the fuzz targets).
        if (const char* keep = std::getenv("CORVANE_KEEP_SHAPES"); keep)
            std::ofstream(std::string(keep) + "/" + s.name, std::ios::binary) << bytes;
        const limits lim = limits_for(bytes.size());
        // The child's peak counts the pages it shared with this process
        // between fork and exec: a peak up to this process's own size says
        // nothing about the converter (it matters under the sanitizer, whose
        // quarantine keeps this process large).
        const uint64_t own = resident_bytes();
        const child_result got = convert_limited(input, tmp.path, lim);
        EXPECT_EQ(got.signal, 0) << "ended by a signal (a limit was hit)";
        EXPECT_EQ(got.exit_code, s.exit_code);
        EXPECT_LE(got.max_resident, std::max(lim.resident, own + 16 * kMiB))
            << "input " << bytes.size() << " bytes, this process " << own << " bytes";
        EXPECT_LT(got.cpu_seconds, static_cast<double>(lim.cpu_seconds));
        std::printf("%-26s input %9zu B, exit %3d, peak %7.1f MiB, cpu %.2f s\n", s.name, bytes.size(), got.exit_code,
                    static_cast<double>(got.max_resident) / static_cast<double>(kMiB), got.cpu_seconds);
    }
}

}  // namespace

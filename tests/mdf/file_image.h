#pragma once
// Whole MDF 4 files laid out byte by byte for the file object and reader
// tests: the identification block, a header with its comment, file
// histories, an attachment, one data group with a channel group of two
// channels and its records, a two-level channel hierarchy and two events.
#include <cstdint>
#include <string>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "data_image.h"

namespace mdf::test::file_image {

/// The fields of the 64-byte identification block.
struct IdSpec {
  std::string file_id = "MDF     ";
  std::string version = "4.20";
  uint16_t version_number = 420;
  std::string program = "Logger";
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
};

inline BlockBuilder IdImage(const IdSpec& id) {
  BlockBuilder block;
  block.Text(id.file_id, 8)
      .Text(id.version, 8)
      .Text(id.program, 8)
      .U16(0)  // byte order
      .U16(0)  // floating-point format
      .U16(id.version_number)
      .U16(0)  // code page
      .Zeros(28)
      .U16(id.standard_flags)
      .U16(id.custom_flags);
  return block;
}

/// `image` with the identification block in its first 64 bytes.
inline std::string WithId(const Image& image, const IdSpec& id) {
  std::string bytes = image.Str();
  bytes.replace(0, 64, IdImage(id).Str());
  return bytes;
}

/// A "##HD" block with six links.
inline BlockBuilder HdImage(uint64_t start_ns, int16_t tz_min, int16_t dst_min,
                            uint8_t time_flags, uint8_t time_class) {
  BlockBuilder block;
  block.Header4("##HD", 104, {0, 0, 0, 0, 0, 0})
      .U64(start_ns)
      .U16(static_cast<uint16_t>(tz_min))
      .U16(static_cast<uint16_t>(dst_min))
      .U8(time_flags)
      .U8(time_class)
      .U8(0)  // flags
      .U8(0)
      .U64(0)   // start angle
      .U64(0);  // start distance
  return block;
}

/// A "##FH" block with its two links.
inline BlockBuilder FhImage(uint64_t time_ns, int16_t tz_min, int16_t dst_min,
                            uint8_t time_flags) {
  BlockBuilder block;
  block.Header4("##FH", 56, {0, 0})
      .U64(time_ns)
      .U16(static_cast<uint16_t>(tz_min))
      .U16(static_cast<uint16_t>(dst_min))
      .U8(time_flags)
      .Zeros(3);
  return block;
}

/// An embedded, uncompressed "##AT" block holding `data`; without data an
/// external one.
inline BlockBuilder AtImage(const std::string& data) {
  BlockBuilder block;
  block.Header4("##AT", 24 + 32 + 40 + data.size(), {0, 0, 0, 0})
      .U16(data.empty() ? 0x0000 : 0x0001)  // embedded
      .U16(0)
      .Zeros(4)
      .Zeros(16)  // MD5, not flagged valid
      .U64(data.size())
      .U64(data.size())
      .Raw(data);
  return block;
}

/// A "##CH" block with `elements` (data group, channel group, channel
/// links per element).
inline BlockBuilder ChImage(const std::vector<int64_t>& elements,
                            uint8_t type) {
  std::vector<int64_t> links = {0, 0, 0, 0};
  links.insert(links.end(), elements.begin(), elements.end());
  BlockBuilder block;
  block.Header4("##CH", 24 + 8 * links.size() + 8, links)
      .U32(static_cast<uint32_t>(elements.size() / 3))
      .U8(type)
      .Zeros(3);
  return block;
}

/// An "##EV" block with five links, then the scope and attachment links.
inline BlockBuilder EvImage(const std::vector<int64_t>& scopes,
                            const std::vector<int64_t>& attachments,
                            uint8_t type) {
  std::vector<int64_t> links = {0, 0, 0, 0, 0};
  links.insert(links.end(), scopes.begin(), scopes.end());
  links.insert(links.end(), attachments.begin(), attachments.end());
  BlockBuilder block;
  block.Header4("##EV", 24 + 8 * links.size() + 32, links)
      .U8(type)
      .U8(1)  // sync type: time
      .U8(0)  // range type: point
      .U8(0)  // cause
      .U8(0)  // flags
      .Zeros(3)
      .U32(static_cast<uint32_t>(scopes.size()))
      .U16(static_cast<uint16_t>(attachments.size()))
      .U16(0)
      .I64(1000)
      .U64(channel_image::DoubleBits(0.001));
  return block;
}

// Header link indexes.
constexpr size_t kHdDg = 0;
constexpr size_t kHdFh = 1;
constexpr size_t kHdCh = 2;
constexpr size_t kHdAt = 3;
constexpr size_t kHdEv = 4;
constexpr size_t kHdMd = 5;

constexpr uint64_t kStartNs = 1'700'000'000'000'000'000ULL;
constexpr uint64_t kFirstHistoryNs = 1'700'000'001'000'000'000ULL;
constexpr uint64_t kSecondHistoryNs = 1'700'000'002'000'000'000ULL;

/// The two channels of the bus group: "Speed" (uint16 at byte 0) and
/// "Count" (uint8 at byte 2); three bytes per record.
inline std::string Record(uint16_t speed, uint8_t count) {
  std::string bytes;
  bytes.push_back(static_cast<char>(speed & 0xFF));
  bytes.push_back(static_cast<char>(speed >> 8));
  bytes.push_back(static_cast<char>(count));
  return bytes;
}

/// The records of the complete file: (258, 7), (772, 8), (1286, 9).
inline std::string ThreeRecords() {
  return Record(0x0102, 7) + Record(0x0304, 8) + Record(0x0506, 9);
}

/// What the mini file holds beside its fixed parts.
struct FileSpec {
  IdSpec id;
  int nof_histories = 1;
  uint64_t cycle_count = 3;
  uint8_t record_id_size = 0;
  uint32_t data_bytes = 3;
  /// The payload of the one "##DT" block.
  std::string records = ThreeRecords();
  /// Stored "##DT" block length; 24 + the payload when negative.
  int64_t dt_length = -1;
  /// The attachment's file name; embedded "abc" unless `external`.
  std::string attachment_name = "notes.txt";
  bool external = false;
};

/// Positions of the blocks in the image, for the tests to compare.
struct Layout {
  int64_t hd = 0;
  int64_t dg = 0;
  int64_t cg = 0;
  int64_t speed = 0;
  int64_t count = 0;
  int64_t dt = 0;
  int64_t at = 0;
  int64_t ev_start = 0;
  int64_t ev_stop = 0;
};

/// Builds the mini file. The "##DT" block comes last, so an unfinished
/// file's data run to the end of the file.
inline std::string BuildFile(const FileSpec& spec, Layout* layout = nullptr) {
  channel_image::Image image;
  Layout at;
  at.hd = image.Add(HdImage(kStartNs, 60, 0, 0x02, 0));
  const int64_t hd_md = image.Text(
      "<HDcomment><TX>Test drive</TX><common_properties>"
      "<e name=\"serial\">00A1B2C3</e><e name=\"session\">7</e>"
      "</common_properties></HDcomment>",
      "##MD");
  image.SetLink(at.hd, kHdMd, hd_md);

  int64_t previous_fh = 0;
  for (int index = 0; index < spec.nof_histories; ++index) {
    const bool first = index == 0;
    const int64_t fh =
        image.Add(FhImage(first ? kFirstHistoryNs : kSecondHistoryNs,
                          first ? 60 : 0, first ? 60 : 0, first ? 0x02 : 0x00));
    const int64_t md = image.Text(
        first ? "<FHcomment><TX>Recorded</TX><tool_id>CL</tool_id>"
                "<tool_vendor></tool_vendor><tool_version>1.2.3</tool_version>"
                "</FHcomment>"
              : "<FHcomment><TX>Converted</TX><tool_id>XC</tool_id>"
                "<tool_vendor>Other Inc</tool_vendor>"
                "<tool_version>9</tool_version></FHcomment>",
        "##MD");
    image.SetLink(fh, 1, md);
    image.SetLink(previous_fh == 0 ? at.hd : previous_fh,
                  previous_fh == 0 ? kHdFh : 0, fh);
    previous_fh = fh;
  }

  at.at = image.Add(AtImage(spec.external ? "" : "abc"));
  image.SetLink(at.at, 1, image.Text(spec.attachment_name));
  image.SetLink(at.hd, kHdAt, at.at);

  at.dg = image.Add(BlockBuilder()
                        .Header4("##DG", 64, {0, 0, 0, 0})
                        .U8(spec.record_id_size)
                        .Zeros(7));
  image.SetLink(at.hd, kHdDg, at.dg);
  channel_image::CgLayout cg;
  cg.record_id = spec.record_id_size == 0 ? 0 : 1;
  cg.cycle_count = spec.cycle_count;
  cg.data_bytes = spec.data_bytes;
  at.cg = image.Add(channel_image::CgBlock(cg));
  image.SetLink(at.dg, 1, at.cg);
  image.SetLink(at.cg, 2, image.Text("Bus"));

  channel_image::CnLayout speed;
  speed.bit_count = 16;
  at.speed = image.Add(channel_image::CnBlock(speed));
  image.SetLink(at.speed, 2, image.Text("Speed"));
  channel_image::CnLayout count;
  count.byte_offset = 2;
  count.bit_count = 8;
  at.count = image.Add(channel_image::CnBlock(count));
  image.SetLink(at.count, 2, image.Text("Count"));
  image.SetLink(at.cg, 1, at.speed);
  image.SetLink(at.speed, 0, at.count);

  // Channel hierarchy: "Root" with one child "Signals" that names Speed.
  const int64_t root = image.Add(ChImage({}, 0));
  image.SetLink(root, 2, image.Text("Root"));
  const int64_t child = image.Add(ChImage({at.dg, at.cg, at.speed}, 5));
  image.SetLink(child, 2, image.Text("Signals"));
  image.SetLink(root, 1, child);
  image.SetLink(at.hd, kHdCh, root);

  // Events: "Start" scoped to the channel group; "Stop" with Start as its
  // parent and the attachment.
  at.ev_start = image.Add(EvImage({at.cg}, {}, 6));
  image.SetLink(at.ev_start, 3, image.Text("Start"));
  at.ev_stop = image.Add(EvImage({}, {at.at}, 7));
  image.SetLink(at.ev_stop, 3, image.Text("Stop"));
  image.SetLink(at.ev_stop, 1, at.ev_start);
  image.SetLink(at.ev_start, 0, at.ev_stop);
  image.SetLink(at.hd, kHdEv, at.ev_start);

  BlockBuilder dt;
  dt.Header4("##DT",
             spec.dt_length >= 0 ? static_cast<uint64_t>(spec.dt_length)
                                 : 24 + spec.records.size(),
             {})
      .Raw(spec.records);
  at.dt = image.Add(dt);
  image.SetLink(at.dg, 2, at.dt);

  if (layout != nullptr) {
    *layout = at;
  }
  return WithId(image, spec.id);
}

}  // namespace mdf::test::file_image

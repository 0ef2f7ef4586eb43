#pragma once
// Byte images of whole MDF 3 files: the identification block and the
// header, data group, channel group and sample reduction blocks, laid out
// field by field in either byte order.
#include <cstdint>
#include <string>
#include <vector>

#include "block_builder.h"
#include "mdf3_block_image.h"

namespace mdf::test::mdf3_image {

/// The 64-byte identification block of an MDF 3 file.
inline BlockBuilder Id3Image(bool big_endian,
                             const std::string& version = "3.30",
                             uint16_t version_number = 330) {
  BlockBuilder block(big_endian);
  block.Text("MDF     ", 8)
      .Text(version, 8)
      .Text("Tester", 8)
      .U16(big_endian ? 1 : 0)  // byte order
      .U16(0)                   // floating-point format
      .U16(version_number)
      .U16(0)  // code page
      .Zeros(32);
  return block;
}

/// The fields of an "HD" block. The data fields are laid out as far as
/// `size` reaches (a field that begins inside it is laid out whole); bytes
/// beyond them up to `size` are 0xAA.
struct HdFields {
  std::vector<uint32_t> links = {0, 0, 0};
  uint16_t nof_dg = 0;
  std::string date = "24:12:2025";
  std::string time = "18:30:05";
  std::string author = "Ada";
  std::string organization = "Org";
  std::string project = "Proj";
  std::string subject = "Subj";
  uint64_t time_ns = 1'766'601'005'000'000'000ULL;
  int16_t utc_offset = 1;
  uint16_t time_quality = 10;
  std::string timer_id = "Timer";
  uint16_t size = 208;

  [[nodiscard]] BlockBuilder Build(bool big_endian) const {
    BlockBuilder block(big_endian);
    block.Header3("HD", size, links);
    const auto more = [&] { return block.Size() < size; };
    if (more()) block.U16(nof_dg);
    if (more()) block.Text(date, 10);
    if (more()) block.Text(time, 8);
    if (more()) block.Text(author, 32);
    if (more()) block.Text(organization, 32);
    if (more()) block.Text(project, 32);
    if (more()) block.Text(subject, 32);
    if (more()) block.U64(time_ns);
    if (more()) block.U16(static_cast<uint16_t>(utc_offset));
    if (more()) block.U16(time_quality);
    if (more()) block.Text(timer_id, 32);
    while (more()) {
      block.U8(0xAA);
    }
    return block;
  }
};

/// A "DG" block: next, first CG, trigger, data; counts; 4 reserved bytes.
inline BlockBuilder DgImage(bool big_endian, const std::vector<uint32_t>& links,
                            uint16_t nof_groups, uint16_t nof_record_ids) {
  BlockBuilder block(big_endian);
  block.Header3("DG", 28, links).U16(nof_groups).U16(nof_record_ids).Zeros(4);
  return block;
}

/// A "CG" block in its 30-byte form: next, first CN, comment; record id,
/// number of channels, record size, number of records, first SR.
inline BlockBuilder CgImage(bool big_endian, const std::vector<uint32_t>& links,
                            uint16_t record_id, uint16_t nof_channels,
                            uint16_t record_size, uint32_t nof_records,
                            uint32_t first_sr = 0) {
  BlockBuilder block(big_endian);
  block.Header3("CG", 30, links)
      .U16(record_id)
      .U16(nof_channels)
      .U16(record_size)
      .U32(nof_records)
      .U32(first_sr);
  return block;
}

/// An "SR" block: next, data; number of reduced samples, interval.
inline BlockBuilder SrImage(bool big_endian, uint32_t next, uint32_t data,
                            uint32_t nof_samples, double interval) {
  BlockBuilder block(big_endian);
  block.Header3("SR", 24, {next, data}).U32(nof_samples).F64(interval);
  return block;
}

}  // namespace mdf::test::mdf3_image

#pragma once
// A small MDF 4 file laid out byte by byte: an identification block, a
// header and one data group with channel groups of plain or array channels.
// The data link is left to the test, which adds its own data blocks (a
// "##DT", a data list of column blocks ...) and sets it.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "block_builder.h"
#include "channel_image.h"
#include "file_image.h"

namespace mdf::test::mini4 {

/// One channel: a plain value, or an array of `dimensions` (one "##CA"
/// block in the channel template storage) whose elements follow each other
/// in the record, `bit_count` bits each.
struct ChannelSpec {
  std::string name;
  uint8_t data_type = 0;
  uint32_t byte_offset = 0;
  uint32_t bit_count = 8;
  uint32_t flags = 0;
  uint32_t invalid_bit = 0;
  std::vector<uint64_t> dimensions;
  uint8_t type = 0;  // 1: variable length, its data link set by the test
};

struct GroupSpec {
  uint64_t record_id = 0;
  uint64_t cycle_count = 0;
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
  uint16_t flags = 0;
  std::vector<ChannelSpec> channels;
};

/// A "##CA" block of the channel template storage with `links` (the
/// composition first) and `sizes`.
inline BlockBuilder CaBlock(const std::vector<int64_t>& links,
                            const std::vector<uint64_t>& sizes,
                            uint32_t element_bytes, uint32_t flags = 0,
                            uint8_t type = 0) {
  BlockBuilder block;
  block.Header4("##CA", 24 + 8 * links.size() + 16 + 8 * sizes.size(), links)
      .U8(type)
      .U8(0)  // storage: channel template
      .U16(static_cast<uint16_t>(sizes.size()))
      .U32(flags)
      .U32(element_bytes)  // byte offset base
      .U32(0);             // invalidation bit base
  for (const uint64_t size : sizes) {
    block.U64(size);
  }
  return block;
}

/// The file under construction; `Bytes` gives it with its identification.
class File {
 public:
  File(const std::vector<GroupSpec>& groups, uint8_t record_id_size = 0) {
    hd = image.Add(file_image::HdImage(0, 0, 0, 0, 0));
    dg = image.Add(BlockBuilder()
                       .Header4("##DG", 64, {0, 0, 0, 0})
                       .U8(record_id_size)
                       .Zeros(7));
    image.SetLink(hd, file_image::kHdDg, dg);
    int64_t previous_cg = 0;
    for (const GroupSpec& group : groups) {
      channel_image::CgLayout layout;
      layout.record_id = group.record_id;
      layout.cycle_count = group.cycle_count;
      layout.data_bytes = group.data_bytes;
      layout.invalid_bytes = group.invalid_bytes;
      layout.flags = group.flags;
      const int64_t cg_at = image.Add(channel_image::CgBlock(layout));
      image.SetLink(previous_cg == 0 ? dg : previous_cg,
                    previous_cg == 0 ? 1 : 0, cg_at);
      previous_cg = cg_at;
      cg.push_back(cg_at);
      cn.emplace_back();
      int64_t previous_cn = 0;
      for (const ChannelSpec& channel : group.channels) {
        channel_image::CnLayout layout_cn;
        layout_cn.data_type = channel.data_type;
        layout_cn.type = channel.type;
        layout_cn.byte_offset = channel.byte_offset;
        layout_cn.bit_count = channel.bit_count;
        layout_cn.flags = channel.flags;
        layout_cn.invalid_bit = channel.invalid_bit;
        const int64_t cn_at = image.Add(channel_image::CnBlock(layout_cn));
        image.SetLink(cn_at, 2, image.Text(channel.name));
        if (!channel.dimensions.empty()) {
          const int64_t ca = image.Add(
              CaBlock({0}, channel.dimensions, (channel.bit_count + 7) / 8));
          image.SetLink(cn_at, 1, ca);
        }
        image.SetLink(previous_cn == 0 ? cg_at : previous_cn,
                      previous_cn == 0 ? 1 : 0, cn_at);
        previous_cn = cn_at;
        cn.back().push_back(cn_at);
      }
    }
  }

  /// Sets the data group's data link.
  void SetData(int64_t link) { image.SetLink(dg, 2, link); }

  [[nodiscard]] std::string Bytes(const std::string& version = "4.20",
                                  uint16_t number = 420) const {
    file_image::IdSpec id;
    id.version = version;
    id.version_number = number;
    return file_image::WithId(image, id);
  }

  channel_image::Image image;
  int64_t hd = 0;
  int64_t dg = 0;
  std::vector<int64_t> cg;
  std::vector<std::vector<int64_t>> cn;
};

inline std::shared_ptr<std::streambuf> StreamOf(const std::string& bytes) {
  return std::make_shared<std::stringbuf>(bytes, kInOut);
}

}  // namespace mdf::test::mini4

#pragma once
// Byte images of MDF 3 channel group and sample reduction blocks, laid out
// field by field in either byte order, and a small data group that owns
// channel groups, for the channel group and sample reduction tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <vector>

#include "block_builder.h"
#include "mdf/idatagroup.h"
#include "mdf3/cg3block.h"
#include "mdfblock.h"

namespace mdf::test::mdf3_image {

/// The fields of a "CG" block. The first sample reduction link is laid out
/// when it is set; the size word is the bytes laid out unless given, and
/// `trailing` bytes of 0xAA follow the fields.
struct CgFields {
  uint32_t next = 0;
  uint32_t first_cn = 0;
  uint32_t comment = 0;
  uint16_t record_id = 0;
  uint16_t nof_channels = 0;
  uint16_t record_size = 0;
  uint32_t nof_records = 0;
  std::optional<uint32_t> first_sr;
  std::optional<uint16_t> size;
  size_t trailing = 0;

  [[nodiscard]] BlockBuilder Build(bool big_endian) const {
    BlockBuilder body(big_endian);
    body.U16(record_id).U16(nof_channels).U16(record_size).U32(nof_records);
    if (first_sr) {
      body.U32(*first_sr);
    }
    for (size_t index = 0; index < trailing; ++index) {
      body.U8(0xAA);
    }
    BlockBuilder block(big_endian);
    block.Header3("CG", size.value_or(static_cast<uint16_t>(16 + body.Size())),
                  {next, first_cn, comment});
    return block.Raw(body.Str());
  }
};

/// The fields of an "SR" block.
struct SrFields {
  uint32_t next = 0;
  uint32_t data = 0;
  uint32_t nof_samples = 0;
  double interval = 0.0;
  uint16_t size = 24;

  [[nodiscard]] BlockBuilder Build(bool big_endian) const {
    BlockBuilder block(big_endian);
    block.Header3("SR", size, {next, data}).U32(nof_samples).F64(interval);
    return block;
  }
};

/// A data group that owns MDF 3 channel groups (as their parent), so that
/// records can be handed to observers without the data group block.
class GroupOwner : public detail::PublicMetaBlock<IDataGroup> {
 public:
  explicit GroupOwner(bool big_endian = false) {
    block_type_ = "DG";
    byte_order_ = big_endian ? 1 : 0;
  }
  size_t Read(std::streambuf& /*buffer*/) override { return 0; }

  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override {
    std::vector<IChannelGroup*> list;
    for (const auto& group : groups) {
      list.push_back(group.get());
    }
    return list;
  }
  using IDataGroup::CreateChannelGroup;
  IChannelGroup* CreateChannelGroup() override {
    groups.push_back(std::make_unique<detail::Cg3Block>());
    groups.back()->SetParent(this);
    return groups.back().get();
  }
  void ClearData() override { ResetSample(); }
  [[nodiscard]] IChannelGroup* FindParentChannelGroup(
      const IChannel& /*channel*/) const override {
    return nullptr;
  }

  /// A new group with the given record id and number of records whose
  /// records hold one channel per entry of `channel_bytes` (unsigned
  /// integers), laid out one after the other.
  detail::Cg3Block& AddGroup(uint16_t record_id, uint32_t nof_records,
                             const std::vector<uint64_t>& channel_bytes) {
    CreateChannelGroup();
    detail::Cg3Block& group = *groups.back();
    group.RecordId(record_id);
    group.NofSamples(nof_records);
    for (const uint64_t bytes : channel_bytes) {
      IChannel* channel = group.CreateChannel();
      channel->DataType(byte_order_ != 0 ? ChannelDataType::UnsignedIntegerBe
                                         : ChannelDataType::UnsignedIntegerLe);
      channel->DataBytes(bytes);
    }
    group.PrepareForWriting();
    return group;
  }

  std::vector<std::unique_ptr<detail::Cg3Block>> groups;
};

}  // namespace mdf::test::mdf3_image

#pragma once
// MDF 4 channel array block ("##CA").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
#include "mdfblock.h"

namespace mdf::detail {

/// A channel array: read with the channel whose composition it is, or
/// created by a channel for writing. It owns the blocks of its own
/// composition (a nested array, or a chain of channels); its references,
/// axis conversions and parent channel are views into the block tree.
///
/// References are resolved at the end of `Read` through the tree's header
/// block (the nearest "HD" up the parent chain), where blocks not yet read
/// resolve to null, and again by the header once the whole tree is there,
/// through its index of the tree's blocks by position.
class Ca4Block : public PublicBlock<IChannelArray> {
 public:
  Ca4Block();
  ~Ca4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The composition's blocks, then this block and its comment.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the block, its composition and its references. Sizes, counts
  /// and links that do not fit the block raise a read failure before
  /// anything is sized from them.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the composition and then the block, once: a block already in
  /// the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  void SetType(ArrayType type) override { type_ = type; }
  [[nodiscard]] ArrayType Type() const override { return type_; }

  void SetStorage(ArrayStorage storage) override { storage_ = storage; }
  [[nodiscard]] ArrayStorage Storage() const override { return storage_; }

  void SetFlags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }

  [[nodiscard]] uint16_t Dimensions() const override {
    return static_cast<uint16_t>(dimension_sizes_.size());
  }
  void SetDimensionSizes(const std::vector<uint64_t>& sizes) override;
  [[nodiscard]] const std::vector<uint64_t>& DimensionSizes() const override {
    return dimension_sizes_;
  }
  [[nodiscard]] uint64_t DimensionSize(size_t index) const override;

  [[nodiscard]] uint64_t SumOfArray() const override;
  [[nodiscard]] uint64_t ProductOfArray() const override;

  [[nodiscard]] const std::vector<double>& AxisValues() const override {
    return axis_values_;
  }
  std::vector<double>& AxisValues() override;

  [[nodiscard]] const std::vector<uint64_t>& CycleCounts() const override {
    return cycle_counts_;
  }
  std::vector<uint64_t>& CycleCounts() override;

  /// Byte offset of the elements' stride base and invalidation bit base.
  [[nodiscard]] int32_t ByteOffsetBase() const { return byte_offset_base_; }
  [[nodiscard]] uint32_t InvalidBitPositionBase() const {
    return invalid_bit_pos_base_;
  }

  /// The channel that created the array for writing (not owned).
  void SetParentChannel(const IChannel* channel) { parent_channel_ = channel; }
  [[nodiscard]] const IChannel* ParentChannel() const {
    return parent_channel_;
  }
  /// Before a write: the byte offset base becomes the parent channel's
  /// size in whole bytes, the invalidation bit base 0. Nothing without a
  /// parent channel.
  void ResetForWriting();

  /// The composition: a nested array, or a chain of channels, in file order.
  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& Compositions()
      const {
    return composition_list_;
  }
  /// Appends a block to the composition; it is written, and linked, with
  /// this block. A null block is ignored.
  void AddComposition(std::unique_ptr<MdfBlock> block);

  /// Turns the links into the interface's references through `finder`'s
  /// block search: data links, size, input, output and comparison channels,
  /// axis conversions and axis channels. A link that finds nothing, or a
  /// block of another kind, gives null.
  void ResolveReferences(const MdfBlock& finder);
  /// The same through the header's block search, or through the header's
  /// position index while the header reads its tree; without a header
  /// every reference is null. The stream is not used.
  void ResolveReferences(std::streambuf& buffer);

  [[nodiscard]] std::string TypeText() const { return ArrayTypeText(type_); }
  /// "CN Template", "CG Template", "DG Template"; "Unknown" for others.
  [[nodiscard]] std::string StorageText() const;
  /// "Array", "Scaling Axis", "Look-Up", "Interval Axis",
  /// "Classification Result"; "Unknown" for other values.
  [[nodiscard]] static std::string ArrayTypeText(ArrayType type);
  /// What a link row shows of the block a link leads to; empty for null.
  [[nodiscard]] static std::string LinkTargetDescription(const MdfBlock* block);

 protected:
  /// A new, empty block for one channel of a composition chain. Channel
  /// compositions are read only when this answers a block.
  [[nodiscard]] virtual std::unique_ptr<MdfBlock> CreateCompositionChannel()
      const;
  /// A new, empty array for an array nested in this one: of this array's
  /// own kind, so that it reads a composition of channels as this one does.
  [[nodiscard]] virtual std::unique_ptr<Ca4Block> CreateNestedArray() const;

 private:
  /// The number of links the storage, flags and dimensions ask for; nothing
  /// when it does not fit 64 bits.
  [[nodiscard]] std::optional<uint64_t> RequiredLinks() const;
  /// Data section bytes after the fixed fields: sizes, axis values and
  /// cycle counts; nothing when it does not fit 64 bits.
  [[nodiscard]] std::optional<uint64_t> ElementBytes() const;
  /// The block at `link` in the whole tree, or null.
  [[nodiscard]] const MdfBlock* FindLinkTarget(int64_t link) const;
  /// What resolves the references from the header: its position index
  /// while it reads its tree, else the header; null without a header.
  [[nodiscard]] const MdfBlock* LinkFinder() const;
  void Resolve(const MdfBlock* finder);
  [[nodiscard]] ChannelReference ReadReference(const MdfBlock* finder,
                                               size_t index) const;
  void WriteReference(std::streambuf& buffer, const ChannelReference& ref,
                      size_t index);
  size_t WriteReferenceList(std::streambuf& buffer,
                            const std::vector<ChannelReference>& list,
                            size_t count, size_t index);
  void ReadComposition(std::streambuf& buffer);

  ArrayType type_ = ArrayType::Array;
  ArrayStorage storage_ = ArrayStorage::CnTemplate;
  uint32_t flags_ = 0;
  int32_t byte_offset_base_ = 0;
  uint32_t invalid_bit_pos_base_ = 0;
  const IChannel* parent_channel_ = nullptr;
  std::vector<std::unique_ptr<MdfBlock>> composition_list_;
  std::vector<uint64_t> dimension_sizes_;
  std::vector<double> axis_values_;
  std::vector<uint64_t> cycle_counts_;
};

}  // namespace mdf::detail

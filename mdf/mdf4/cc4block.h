#pragma once
// MDF 4 conversion block ("##CC"): a channel's conversion with its name,
// unit, comment, inverse conversion and references (texts and nested
// conversions).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdf4/md4block.h"
#include "mdfblock.h"

namespace mdf::detail {

class Cc4Block : public PublicMetaBlock<IChannelConversion> {
 public:
  /// At most this many blocks and block bytes are read below one
  /// conversion (its references, inverse, nested conversions and their
  /// texts). References may share blocks, so a small file could otherwise
  /// make the reader build the same subtree again and again.
  static constexpr uint64_t kMaxTreeBlocks = uint64_t{1} << 18;
  static constexpr uint64_t kMaxTreeBytes = uint64_t{64} << 20;

  Cc4Block();
  ~Cc4Block() override;

  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  void ListProperties(std::vector<PropertyRow>& dest) const override;
  size_t Read(std::streambuf& buffer) override;
  /// Writes the block and its children once; a block that is already in
  /// the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }

  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;

  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;

  void Type(ConversionType type) override {
    type_ = static_cast<uint8_t>(type);
  }
  [[nodiscard]] ConversionType Type() const override {
    return static_cast<ConversionType>(type_);
  }

  /// Stores the precision and marks it valid.
  void Decimals(uint8_t decimals) override;
  /// The precision when it is valid, else 17.
  [[nodiscard]] uint8_t Decimals() const override;

  [[nodiscard]] bool IsUnitValid() const override;
  [[nodiscard]] bool IsDecimalUsed() const override;

  /// Always a new inverse; a previous one is destroyed.
  IChannelConversion* CreateInverse() override;
  [[nodiscard]] IChannelConversion* Inverse() const override;

  /// Stores both bounds; the range becomes valid only when min < max.
  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;

  void Flags(uint16_t flags) override { flags_ = flags; }
  [[nodiscard]] uint16_t Flags() const override { return flags_; }

  /// The reference count as stored in the file (or set by the last write).
  [[nodiscard]] uint16_t NofReferences() const override {
    return nof_references_;
  }
  /// Sets the text of reference `index`, adding empty texts up to it.
  void Reference(uint16_t index, const std::string& text) override;
  /// The text of a text reference; "Not TX" or "Invalid" otherwise.
  [[nodiscard]] std::string Reference(uint16_t index) const override;

  /// The formula is held in text reference 0.
  void Formula(const std::string& formula) override;
  [[nodiscard]] const std::string& Formula() const override;

  bool ValueToText(double channel_value, std::string& eng_value) const override;
  bool RangeToText(double channel_value, std::string& eng_value) const override;
  bool TextToValue(const std::string& channel_value,
                   double& eng_value) const override;
  bool TextToText(const std::string& channel_value,
                  std::string& eng_value) const override;

  /// The references in link order: text blocks, nested conversions, or
  /// null for a link of 0 or to another kind of block.
  [[nodiscard]] const std::vector<std::unique_ptr<MdfBlock>>& References()
      const {
    return ref_list_;
  }

 private:
  /// The text of reference `index` when it is a text block of type "TX".
  [[nodiscard]] const Tx4Block* TextReference(size_t index) const;
  /// The block that entry `index` of the value or range scan selects: the
  /// entry itself, or the default (last) reference. Answers the text.
  bool ReferenceToText(size_t index, double channel_value,
                       std::string& eng_value) const;

  /// Reads `child` at `link` as a shared child (texts and conversions may
  /// be linked from several places; loops are refused by the read guard)
  /// and charges it to the budget of the conversion tree.
  void ReadTreeChild(std::streambuf& buffer, int64_t link,
                     MdfBlock& child) const;
  void ChargeTree(const MdfBlock& block) const;
  void ReadReferences(std::streambuf& buffer);

  uint8_t type_ = 0;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;

  std::string name_;
  std::unique_ptr<Cc4Block> inverse_;
  std::unique_ptr<Md4Block> unit_;
  std::vector<std::unique_ptr<MdfBlock>> ref_list_;

  // Blocks and bytes read below the outermost conversion of a read; kept
  // there and reset when that conversion's read starts.
  mutable uint64_t tree_blocks_ = 0;
  mutable uint64_t tree_bytes_ = 0;
};

}  // namespace mdf::detail

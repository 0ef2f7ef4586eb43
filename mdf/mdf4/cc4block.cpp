/*
 * Reads, writes and evaluates an MDF 4 channel conversion block ("##CC"). Read takes the fixed
 * fields and the value list, and checks the reference and value counts against the block. It then
 * reads the name, unit, comment, inverse and references (texts or nested conversions), charging
 * every child to the topmost conversion so that a conversion tree stays within kMaxTreeBlocks and
 * kMaxTreeBytes. The lookup methods select a reference or value by key and fall back to the last
 * entry as the default. Write appends all children first, links each one as it lands, and then
 * writes the block itself once.
 */
#include "mdf4/cc4block.h"

#include <array>
#include <ios>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "mdf/imetadata.h"
#include "mdf4/tx4block.h"

namespace mdf::detail {

namespace {

// Type, precision, flags, reference count, value count, range minimum and
// range maximum.
constexpr uint64_t kFixedBytes = 24;
// Name, unit, comment and inverse come before the references.
constexpr size_t kFirstReferenceLink = 4;
// Decimals reported when the block states no precision.
constexpr uint8_t kNoPrecisionDecimals = 17;
// Precision that the property list leaves out.
constexpr uint8_t kUnsetPrecision = 255;

// The table is indexed directly by the type byte, and TypeText answers "Unknown" past its 12
// entries.
constexpr std::array<const char*, 12> kTypeTexts = {
    "1:1",
    "Linear",
    "Rational",
    "Algebraic",
    "Value to Value, Interpolation",
    "Value to Value",
    "Value Range to Value",
    "Value to Text",
    "Value Range to Text",
    "Text to Value",
    "Text to Text",
    "Bitfield to Text",
};

std::string TypeText(uint8_t type) {
  return type < kTypeTexts.size() ? kTypeTexts[type] : "Unknown";
}

// Links are printed as the hexadecimal of their unsigned value.
std::string LinkText(int64_t link) {
  return ToHexString(static_cast<uint64_t>(link));
}

// A new text for a reference made in memory. It carries its block type
// from the start (as the text block writer will choose it), so that the
// reference reads as a text before it has been written.
std::unique_ptr<MdfBlock> NewText(const MdfBlock& owner,
                                  const std::string& text) {
  auto block = std::make_unique<Md4Block>(text);
  block->SetParent(&owner);
  return block;
}

}  // namespace

Cc4Block::Cc4Block() { block_type_ = "##CC"; }

Cc4Block::~Cc4Block() = default;

// The owned children are searched before this block's own links and comment: inverse, unit, then
// each non-null reference.
const MdfBlock* Cc4Block::FindBlock(int64_t file_position) const {
  if (inverse_) {
    if (const auto* found = inverse_->FindBlock(file_position)) {
      return found;
    }
  }
  if (unit_) {
    if (const auto* found = unit_->FindBlock(file_position)) {
      return found;
    }
  }
  for (const auto& reference : ref_list_) {
    if (!reference) {
      continue;
    }
    if (const auto* found = reference->FindBlock(file_position)) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

// This replaces any unit read from the file. The link stays as it is until Write, so IsUnitValid
// does not change here.
void Cc4Block::Unit(const std::string& unit) {
  unit_ = std::make_unique<Md4Block>(unit);
  unit_->SetParent(this);
}

std::string Cc4Block::Unit() const {
  if (!unit_) {
    return {};
  }
  // A TX unit gives its text; any other unit block gives its short text.
  return unit_->IsTxBlock() ? unit_->Text() : unit_->ShortText();
}

void Cc4Block::Description(const std::string& description) {
  // The description is stored in the comment metadata, which is why Description() reads Comment().
  CreateMetaData()->SetStringProperty("TX", description);
}

std::string Cc4Block::Description() const { return Comment(); }

void Cc4Block::Decimals(uint8_t decimals) {
  // Setting decimals also marks the precision as valid, so Decimals() answers it from then on.
  flags_ |= CcFlag::PrecisionValid;
  precision_ = decimals;
}

uint8_t Cc4Block::Decimals() const {
  // Without the precision flag, 17 decimals are reported whatever precision_ holds.
  return IsDecimalUsed() ? precision_ : kNoPrecisionDecimals;
}

// This depends on the unit link, which Read and Write set, not on the unit held in memory.
bool Cc4Block::IsUnitValid() const { return Link(1) != 0; }

bool Cc4Block::IsDecimalUsed() const {
  return (flags_ & CcFlag::PrecisionValid) != 0;
}

IChannelConversion* Cc4Block::CreateInverse() {
  // Any earlier inverse is replaced and destroyed.
  inverse_ = std::make_unique<Cc4Block>();
  inverse_->SetParent(this);
  return inverse_.get();
}

IChannelConversion* Cc4Block::Inverse() const { return inverse_.get(); }

void Cc4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  // Only an ordered range sets the flag. min >= max stores the values but leaves the flag as it
  // was, so an earlier valid range still reports.
  if (min < max) {
    flags_ |= CcFlag::RangeValid;
  }
}

std::optional<std::pair<double, double>> Cc4Block::Range() const {
  if ((flags_ & CcFlag::RangeValid) == 0) {
    return std::nullopt;
  }
  return std::make_pair(range_min_, range_max_);
}

void Cc4Block::Reference(uint16_t index, const std::string& text) {
  // Missing entries up to index are padded with empty texts. An existing entry is replaced only
  // when it is a Tx4Block, so a null entry or a nested conversion stays.
  while (ref_list_.size() <= index) {
    ref_list_.push_back(NewText(*this, {}));
  }
  auto& reference = ref_list_[index];
  if (dynamic_cast<const Tx4Block*>(reference.get()) != nullptr) {
    reference = NewText(*this, text);
  }
}

std::string Cc4Block::Reference(uint16_t index) const {
  // Out-of-range, null and non-TX entries all read "Not TX"; "Invalid" appears only when a block
  // names itself TX but is no Tx4Block.
  if (index >= ref_list_.size() || !ref_list_[index] ||
      ref_list_[index]->BlockType() != "TX") {
    return "Not TX";
  }
  const auto* text = dynamic_cast<const Tx4Block*>(ref_list_[index].get());
  return text != nullptr ? text->Text() : "Invalid";
}

void Cc4Block::Formula(const std::string& formula) {
  // Entry 0 holds the formula text. formula_ keeps the string even when entry 0 is a nested
  // conversion left in place.
  if (ref_list_.empty()) {
    ref_list_.push_back(NewText(*this, {}));
  }
  if (dynamic_cast<const Tx4Block*>(ref_list_[0].get()) != nullptr) {
    ref_list_[0] = NewText(*this, formula);
  }
  formula_ = formula;
}

const std::string& Cc4Block::Formula() const {
  // The cache is refreshed from entry 0 on each call, so the returned reference holds until the
  // next call, and it is empty when no text is there.
  const auto* text = ref_list_.empty()
                         ? nullptr
                         : dynamic_cast<const Tx4Block*>(ref_list_[0].get());
  if (text != nullptr) {
    formula_ = text->Text();
  } else {
    formula_.clear();
  }
  return formula_;
}

const Tx4Block* Cc4Block::TextReference(size_t index) const {
  // The block must name itself TX and be a Tx4Block; anything else gives null.
  if (index >= ref_list_.size() || !ref_list_[index] ||
      ref_list_[index]->BlockType() != "TX") {
    return nullptr;
  }
  return dynamic_cast<const Tx4Block*>(ref_list_[index].get());
}

bool Cc4Block::ReferenceToText(size_t index, double channel_value,
                               std::string& eng_value) const {
  if (index >= ref_list_.size()) {
    return false;
  }
  // A null entry, from a link of 0 or an unknown block type, converts to an empty text and counts
  // as success.
  const auto& reference = ref_list_[index];
  if (!reference) {
    eng_value.clear();
    return true;
  }
  const std::string type = reference->BlockType();
  if (type == "TX") {
    const auto* text = dynamic_cast<const Tx4Block*>(reference.get());
    if (text == nullptr) {
      return false;
    }
    eng_value = text->Text();
    return true;
  }
  if (type == "CC") {
    const auto* nested = dynamic_cast<const Cc4Block*>(reference.get());
    // A nested conversion converts the same channel value itself, so trees of conversions chain
    // through here.
    return nested != nullptr && nested->ConvertToText(channel_value, eng_value);
  }
  return false;
}

bool Cc4Block::ValueToText(double channel_value, std::string& eng_value) const {
  if (ref_list_.empty()) {
    return false;
  }
  size_t selected = ref_list_.size() - 1;  // the default
  // Keys are compared for exact equality, and the loop stops at the first key without a parameter.
  // Example: values {0, 1} with references {"Off", "On", "Unknown"} make 1 select "On" and 5 fall
  // back to "Unknown".
  for (size_t key = 0; key < nof_values_ && HasParameter(key); ++key) {
    if (ParameterAt(key) == channel_value) {
      selected = key;
      break;
    }
  }
  return ReferenceToText(selected, channel_value, eng_value);
}

bool Cc4Block::RangeToText(double channel_value, std::string& eng_value) const {
  if (ref_list_.empty()) {
    return false;
  }
  const double x = channel_value;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  size_t selected = ref_list_.size() - 1;  // the default
  // The values come in lower and upper pairs. Integer channels match closed ranges and floating
  // channels half-open ones. Example: values {0, 10, 10, 20} with x = 10 put an integer channel in
  // range 0 and a float channel in range 1. A channel of neither kind matches no range and takes
  // the default.
  for (size_t range = 0; range < nof_values_ && HasParameter(2 * range + 1);
       ++range) {
    const double lower = ParameterAt(2 * range);
    const double upper = ParameterAt(2 * range + 1);
    if ((integer && lower <= x && x <= upper) ||
        (floating && lower <= x && x < upper)) {
      selected = range;
      break;
    }
  }
  return ReferenceToText(selected, channel_value, eng_value);
}

bool Cc4Block::TextToValue(const std::string& channel_value,
                           double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  size_t selected = value_list_.size() - 1;  // the default value
  // A key entry that is not a text makes the whole lookup fail. The default is the value after the
  // keys, the last one.
  for (size_t key = 0; key < nof_values_ && key < ref_list_.size(); ++key) {
    const auto* text = TextReference(key);
    if (text == nullptr) {
      return false;
    }
    if (text->Text() == channel_value) {
      selected = key;
      break;
    }
  }
  // The selected index must have a parameter, or the lookup fails.
  if (!HasParameter(selected)) {
    return false;
  }
  eng_value = ParameterAt(selected);
  return true;
}

bool Cc4Block::TextToText(const std::string& channel_value,
                          std::string& eng_value) const {
  if (ref_list_.empty()) {
    return false;
  }
  size_t selected = ref_list_.size() - 1;  // the default text
  // The references pair a key text with its result text, and the odd last entry is the default.
  // Example: {"a", "A", "b", "B", "?"} turns "b" into "B" and "z" into "?".
  for (size_t key = 0; key + 1 < ref_list_.size(); key += 2) {
    const auto* text = TextReference(key);
    if (text == nullptr) {
      return false;
    }
    if (text->Text() == channel_value) {
      selected = key + 1;
      break;
    }
  }
  const auto* result = TextReference(selected);
  if (result == nullptr) {
    return false;
  }
  eng_value = result->Text();
  return true;
}

void Cc4Block::ChargeTree(const MdfBlock& block) const {
  // Counts are kept on the topmost conversion of the parent chain, so nested inverses and
  // references share one budget.
  const Cc4Block* root = this;
  while (const auto* up = dynamic_cast<const Cc4Block*>(root->Parent())) {
    root = up;
  }
  ++root->tree_blocks_;
  root->tree_bytes_ += block.BlockLength();
  // Exceeding either limit aborts the read with the root's file position.
  if (root->tree_blocks_ > kMaxTreeBlocks ||
      root->tree_bytes_ > kMaxTreeBytes) {
    throw std::runtime_error(
        "Conversion links to more blocks than a conversion can hold. "
        "Position: " +
        std::to_string(root->FilePosition()));
  }
}

void Cc4Block::ReadTreeChild(std::streambuf& buffer, int64_t link,
                             MdfBlock& child) const {
  // Every child of a conversion is read through here, so it counts against the tree's budget.
  ReadChild(buffer, link, child, LinkKind::kShared);
  ChargeTree(child);
}

void Cc4Block::ReadReferences(std::streambuf& buffer) {
  // References are gathered in a local list that replaces ref_list_ only after all are read, so a
  // failure part way leaves the old list.
  std::vector<std::unique_ptr<MdfBlock>> references;
  references.reserve(nof_references_);
  for (size_t index = 0; index < nof_references_; ++index) {
    const int64_t link = Link(kFirstReferenceLink + index);
    // A link of 0 or less, and a block of any type other than TX or CC, keeps its slot as null so
    // that the indexes still match the key order.
    if (link <= 0) {
      references.emplace_back();
      continue;
    }
    SeekTo(buffer, link);
    const std::string type = ReadBlockType(buffer);
    if (type == "TX") {
      auto text = std::make_unique<Tx4Block>();
      ReadTreeChild(buffer, link, *text);
      references.push_back(std::move(text));
    } else if (type == "CC") {
      auto nested = std::make_unique<Cc4Block>();
      // The nested conversion gets this one's channel data type before it is read.
      nested->SetChannelDataType(channel_data_type_);
      ReadTreeChild(buffer, link, *nested);
      references.push_back(std::move(nested));
    } else {
      references.emplace_back();
    }
  }
  ref_list_ = std::move(references);
}

size_t Cc4Block::Read(std::streambuf& buffer) {
  // Only a conversion not owned by another conversion starts a tree, so the counters reset there
  // and accumulate through nested reads.
  if (dynamic_cast<const Cc4Block*>(parent_) == nullptr) {
    tree_blocks_ = 0;
    tree_bytes_ = 0;
  }
  size_t bytes = ReadHeader4(buffer, {"##CC"});
  RequireLength(HeaderBytes() + kFixedBytes);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, precision_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, nof_references_);
  bytes += ReadNumber(buffer, nof_values_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);

  // Both counts must describe what the block holds before anything is
  // sized from them: one link per reference after the four fixed links,
  // 8 bytes per value after the fixed fields.
  if (nof_references_ > 0 &&
      (link_count_ < kFirstReferenceLink ||
       nof_references_ > link_count_ - kFirstReferenceLink)) {
    // Example: 6 links and 3 references give 3 > 6 - 4, so the block is refused. The first test
    // keeps the subtraction from wrapping when there are fewer than 4 links.
    throw std::ios_base::failure(
        "Conversion block has fewer links than references. Position: " +
            std::to_string(file_position_) +
            ", Links: " + std::to_string(link_count_) +
            ", References: " + std::to_string(nof_references_),
        std::make_error_code(std::io_errc::stream));
  }
  // At most 65535 values of 8 bytes each.
  RequireLength(HeaderBytes() + kFixedBytes + 8 * uint64_t{nof_values_});

  value_list_.clear();
  value_list_.reserve(nof_values_);
  // Bitfield-to-text values are bit masks read as unsigned integers, and all other types read
  // doubles; both take 8 bytes.
  const bool bit_masks = Type() == ConversionType::BitfieldToText;
  for (size_t index = 0; index < nof_values_; ++index) {
    if (bit_masks) {
      uint64_t mask = 0;
      bytes += ReadNumber(buffer, mask);
      value_list_.emplace_back(mask);
    } else {
      double value = 0.0;
      bytes += ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
  }

  name_.clear();
  if (Link(0) > 0) {
    // Only the name's text is kept; the temporary block is dropped after it is charged to the
    // tree.
    Tx4Block name;
    ReadTreeChild(buffer, Link(0), name);
    name_ = name.Text();
  }
  if (Link(1) > 0) {
    auto unit = std::make_unique<Md4Block>();
    ReadTreeChild(buffer, Link(1), *unit);
    unit_ = std::move(unit);
  }
  // A comment already present is not read again, and neither are references already present below.
  if (!md_comment_) {
    ReadMetaDataLink(buffer, 2);
    if (md_comment_) {
      ChargeTree(*md_comment_);
    }
  }
  if (Link(3) > 0) {
    auto inverse = std::make_unique<Cc4Block>();
    ReadTreeChild(buffer, Link(3), *inverse);
    inverse_ = std::move(inverse);
  }
  if (ref_list_.empty()) {
    ReadReferences(buffer);
  }
  return bytes;
}

size_t Cc4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  // The counts are written in 16 bits, so larger lists are refused before anything is written.
  constexpr size_t kMaxCount = std::numeric_limits<uint16_t>::max();
  if (ref_list_.size() > kMaxCount || value_list_.size() > kMaxCount) {
    throw std::runtime_error(
        "Invalid number of bytes written. A conversion block holds at most " +
        std::to_string(kMaxCount) + " references and values");
  }
  nof_references_ = static_cast<uint16_t>(ref_list_.size());
  nof_values_ = static_cast<uint16_t>(value_list_.size());
  block_type_ = "##CC";
  // The fixed part is 80 bytes of header, four fixed links and fixed fields, plus 8 per reference
  // link and per value. Example: 3 references and 2 values give 8 x 15 = 120.
  block_length_ = 8 * (uint64_t{nof_references_} + nof_values_ + 10);
  link_list_.resize(kFirstReferenceLink + ref_list_.size(), 0);

  // Children first, each linked from here as soon as it is in the file.
  WriteTx4Link(buffer, 0, name_);
  // Children already in the file are not written again, and their links are left as they are.
  if (unit_ && unit_->FilePosition() <= 0) {
    unit_->Write(buffer);
    UpdateLink(buffer, 1, unit_->FilePosition());
  }
  WriteMetaDataLink(buffer, 2);
  if (inverse_ && inverse_->FilePosition() <= 0) {
    inverse_->Write(buffer);
    UpdateLink(buffer, 3, inverse_->FilePosition());
  }
  // Null references keep link 0.
  for (size_t index = 0; index < ref_list_.size(); ++index) {
    auto& reference = ref_list_[index];
    if (reference && reference->FilePosition() <= 0) {
      reference->Write(buffer);
      UpdateLink(buffer, kFirstReferenceLink + index,
                 reference->FilePosition());
    }
  }

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, nof_references_);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  // Each value is written as its stored alternative, a mask or a double, 8 bytes either way.
  for (const auto& parameter : value_list_) {
    bytes += std::visit(
        [this, &buffer](const auto& value) {
          return WriteNumber(buffer, value);
        },
        parameter);
  }
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

void Cc4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);

  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Name TX", LinkText(Link(0)), name_,
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Unit TX/MD", LinkText(Link(1)),
                    unit_ ? Unit() : "<Invalid>", PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Comment MD", LinkText(Link(2)), Comment(),
                    PropertyRowType::LinkRow);
  AppendPropertyRow(dest, "Inverse CC", LinkText(Link(3)),
                    "Link to inverse formula", PropertyRowType::LinkRow);
  // Null references, and entries of types other than TX and CC, get no row.
  for (const auto& reference : ref_list_) {
    if (!reference) {
      continue;
    }
    const std::string type = reference->BlockType();
    const std::string position = LinkText(reference->FilePosition());
    if (type == "TX") {
      const auto* text = dynamic_cast<const Tx4Block*>(reference.get());
      AppendPropertyRow(dest, "Reference Link TX", position,
                        text != nullptr ? text->Text() : std::string(),
                        PropertyRowType::LinkRow);
    } else if (type == "CC") {
      const auto* nested = dynamic_cast<const Cc4Block*>(reference.get());
      AppendPropertyRow(dest, "Reference Link CC", position,
                        nested != nullptr ? nested->Name() : std::string(),
                        PropertyRowType::LinkRow);
    }
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  if (Link(0) > 0) {
    AppendPropertyRow(dest, "Name", name_);
  }
  if (Link(1) > 0) {
    AppendPropertyRow(dest, "Unit", Unit());
  }
  // A precision of 255 marks no precision and is left out of the list.
  if (precision_ != kUnsetPrecision) {
    AppendPropertyRow(dest, "Nof Decimals", std::to_string(precision_));
  }
  AppendPropertyRow(dest, "Conversion Type", TypeText(type_));
  AppendPropertyRow(dest, "Flags",
                    FlagsText(flags_, {{CcFlag::PrecisionValid, "Decimal"},
                                       {CcFlag::RangeValid, "Range"},
                                       {CcFlag::StatusString, "Status"}}));
  AppendPropertyRow(dest, "Nof References", std::to_string(nof_references_));
  AppendPropertyRow(dest, "Nof Values", std::to_string(nof_values_));
  AppendPropertyRow(dest, "Min Range", DoubleToText(range_min_));
  AppendPropertyRow(dest, "Max Range", DoubleToText(range_max_));
  for (size_t index = 0; index < value_list_.size(); ++index) {
    AppendPropertyRow(dest, "Value " + std::to_string(index),
                      DoubleToText(ParameterAt(index)));
  }
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
}

}  // namespace mdf::detail

/*
 * Reads, validates, resolves and writes an MDF 4 channel array block. Read takes the fixed fields
 * and the dimension sizes, and checks every count from the file against the block's length and
 * link count. It then loads the axis values and cycle counts, reads the composition (a nested
 * array or a chain of channels) and turns the links after it into references through the tree's
 * header. Write lays the links out in the order that RequiredLinks counts them and Resolve reads
 * them: composition, data links, dynamic sizes, inputs, output, comparison, axis conversions, axis
 * channels. It appends the composition before the block itself, and ListProperties walks the same
 * order to label each link.
 */
#include "mdf4/ca4block.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf4/hd4block.h"
#include "mdf4/linkindex.h"

namespace mdf::detail {

namespace {

// Saturated result of SumOfArray and ProductOfArray when the sizes overflow, and the bound for the
// overflow checks in AddProduct.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// Write adds these header bytes to kFixedBytes, the data section and 8 bytes per link to get the
// block length.
constexpr uint64_t kHeaderBytes = 24;
// Type, storage, dimension count, flags, byte offset base and invalidation
// bit position base.
constexpr uint64_t kFixedBytes = 16;
// The values of an array stored in the channel's record lie within the data
// bytes of one record, which a channel group counts in 32 bits.
constexpr uint64_t kMaxRecordBytes = std::numeric_limits<uint32_t>::max();

// Each read check in this file fails through here, as a std::ios_base::failure with the stream
// error code, its message ending with the block's file position.
[[noreturn]] void ThrowInvalid(const std::string& text, int64_t position) {
  throw std::ios_base::failure("Invalid channel array. " + text +
                                   ", Position: " + std::to_string(position),
                               std::make_error_code(std::io_errc::stream));
}

// These storages carry one cycle count per array element after the sizes; only the DG template
// also adds one data link per element.
bool IsTemplateStorage(ArrayStorage storage) {
  return storage == ArrayStorage::CgTemplate ||
         storage == ArrayStorage::DgTemplate;
}

// Axis channels are linked only when the axis flag is set without the fixed-axis flag. Example:
// Axis alone gives 3 links per dimension, while Axis plus FixedAxis gives none, because the axis
// values then sit in the block's data section.
bool HasAxisReferences(uint32_t flags) {
  return (flags & CaFlag::Axis) != 0 && (flags & CaFlag::FixedAxis) == 0;
}

/// a + b x c, or nothing when it does not fit 64 bits.
std::optional<uint64_t> AddProduct(std::optional<uint64_t> a, uint64_t b,
                                   uint64_t c) {
  // b x c is checked against the maximum by division before multiplying, so the product itself
  // never wraps. A missing a passes straight through, which lets calls chain so that one overflow
  // empties the whole result. Example: b = 8 and c = 2^61 give b > max / c, so nothing is
  // answered.
  if (!a || (c != 0 && b > kMaxU64 / c)) {
    return std::nullopt;
  }
  const uint64_t product = b * c;
  // The sum is checked as the headroom left above a.
  if (product > kMaxU64 - *a) {
    return std::nullopt;
  }
  return *a + product;
}

// The blocks of the tree are owned as modifiable objects; the tree search
// only answers const views of them.
template <typename T>
T* ViewOf(const MdfBlock* block) {
  // A block of another type gives null from dynamic_cast, so a link to the wrong kind of block
  // resolves to a null reference rather than a wrong one.
  return const_cast<T*>(dynamic_cast<const T*>(block));
}

int64_t PositionOf(const IBlock* block) {
  // A null reference is written as link 0.
  return block != nullptr ? block->FilePosition() : 0;
}

/// Name, else description, else the block's comment.
template <typename T>
std::string NameText(const T& view, const MdfBlock& block) {
  std::string text = view.Name();
  if (text.empty()) {
    text = view.Description();
  }
  return text.empty() ? block.Comment() : text;
}

}  // namespace

Ca4Block::Ca4Block() { block_type_ = "##CA"; }

Ca4Block::~Ca4Block() = default;

// Too many sizes are refused before any are replaced, so a failed call keeps the old sizes;
// Dimensions() reports the count in 16 bits.
void Ca4Block::SetDimensionSizes(const std::vector<uint64_t>& sizes) {
  if (sizes.size() > kMaxDimensions) {
    throw std::length_error("A channel array holds at most " +
                            std::to_string(kMaxDimensions) + " dimensions");
  }
  dimension_sizes_ = sizes;
}

uint64_t Ca4Block::DimensionSize(size_t index) const {
  // An index past the last dimension answers 0 instead of throwing.
  return index < dimension_sizes_.size() ? dimension_sizes_[index] : 0;
}

uint64_t Ca4Block::SumOfArray() const {
  // An overflowing sum saturates at the maximum of uint64_t instead of wrapping.
  return CheckedSum(dimension_sizes_).value_or(kMaxU64);
}

uint64_t Ca4Block::ProductOfArray() const {
  return CheckedProduct(dimension_sizes_).value_or(kMaxU64);
}

std::vector<double>& Ca4Block::AxisValues() {
  // With fixed axes the list grows, padded with 0.0, to the sum of the sizes, giving one value per
  // index of each dimension. It never shrinks, and a sum of 0 leaves it as it is. Example: sizes
  // {3, 4} give 7 axis values.
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    const uint64_t sum = SumOfArray();
    if (sum != 0 && axis_values_.size() < sum) {
      axis_values_.resize(sum, 0.0);
    }
  }
  return axis_values_;
}

std::vector<uint64_t>& Ca4Block::CycleCounts() {
  // Template storages grow the list, padded with 0, to one count per element, which is the product
  // of the sizes. Example: sizes {3, 4} give 12 counts. The list never shrinks here.
  if (IsTemplateStorage(storage_)) {
    const uint64_t product = ProductOfArray();
    if (cycle_counts_.size() < product) {
      cycle_counts_.resize(product, 0);
    }
  }
  return cycle_counts_;
}

void Ca4Block::ResetForWriting() {
  if (parent_channel_ == nullptr) {
    return;
  }
  const uint32_t bits = parent_channel_->BitCount();
  // The parent's bit count is rounded up to whole bytes: 12 bits give 12 / 8 + 1 = 2, and 16 bits
  // give exactly 2.
  byte_offset_base_ = static_cast<int32_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
  invalid_bit_pos_base_ = 0;
}

void Ca4Block::AddComposition(std::unique_ptr<MdfBlock> block) {
  if (block) {
    block->SetParent(this);
    composition_list_.push_back(std::move(block));
  }
}

std::string Ca4Block::StorageText() const {
  switch (storage_) {
    case ArrayStorage::CnTemplate:
      return "CN Template";
    case ArrayStorage::CgTemplate:
      return "CG Template";
    case ArrayStorage::DgTemplate:
      return "DG Template";
  }
  return "Unknown";
}

std::string Ca4Block::ArrayTypeText(ArrayType type) {
  switch (type) {
    case ArrayType::Array:
      return "Array";
    case ArrayType::ScalingAxis:
      return "Scaling Axis";
    case ArrayType::LookUp:
      return "Look-Up";
    case ArrayType::IntervalAxis:
      return "Interval Axis";
    case ArrayType::ClassificationResult:
      return "Classification Result";
  }
  return "Unknown";
}

std::optional<uint64_t> Ca4Block::RequiredLinks() const {
  // The count runs in the order Write fills the links and Resolve reads them: link 0 for the
  // composition, then one per element for DG templates. Dynamic sizes and inputs take three (DG,
  // CG, CN) per dimension, output and comparison take three each, axis conversions one per
  // dimension, and axis channels three per dimension. Example: sizes {2, 3}, a DG template and the
  // Axis flag alone give 1 + 6 + 2 + 6 = 15.
  const uint64_t dimensions = Dimensions();
  std::optional<uint64_t> links = 1;  // the composition
  if (storage_ == ArrayStorage::DgTemplate) {
    // ProductOfArray saturates on overflow, and adding that to 1 then fails in AddProduct, so an
    // oversized array yields no count at all.
    links = AddProduct(links, ProductOfArray(), 1);
  }
  if ((flags_ & CaFlag::DynamicSize) != 0) {
    links = AddProduct(links, 3, dimensions);
  }
  if ((flags_ & CaFlag::InputQuantity) != 0) {
    links = AddProduct(links, 3, dimensions);
  }
  if ((flags_ & CaFlag::OutputQuantity) != 0) {
    links = AddProduct(links, 3, 1);
  }
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) {
    links = AddProduct(links, 3, 1);
  }
  if ((flags_ & CaFlag::Axis) != 0) {
    links = AddProduct(links, 1, dimensions);
  }
  if (HasAxisReferences(flags_)) {
    links = AddProduct(links, 3, dimensions);
  }
  return links;
}

std::optional<uint64_t> Ca4Block::ElementBytes() const {
  // Both must fit 64 bits. The sizes take 8 bytes each, fixed axes 8 bytes per summed size, and
  // template storage 8 bytes per element. Example: sizes {2, 3} with fixed axes and a CG template
  // give 16 + 40 + 48 = 104 bytes.
  const auto sum = CheckedSum(dimension_sizes_);
  const auto product = CheckedProduct(dimension_sizes_);
  if (!sum || !product) {
    return std::nullopt;
  }
  std::optional<uint64_t> bytes = AddProduct(0, 8, Dimensions());
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    bytes = AddProduct(bytes, 8, *sum);
  }
  if (IsTemplateStorage(storage_)) {
    bytes = AddProduct(bytes, 8, *product);
  }
  return bytes;
}

size_t Ca4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##CA"});
  // All 16 fixed bytes must lie in the block before any are read: 1 type, 1 storage, 2 dimension
  // count, 4 flags, 4 byte offset base and 4 invalidation bit base.
  RequireLength(header_bytes + kFixedBytes);
  uint8_t type = 0;
  uint8_t storage = 0;
  uint16_t dimensions = 0;
  ReadNumber(buffer, type);
  ReadNumber(buffer, storage);
  ReadNumber(buffer, dimensions);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, byte_offset_base_);
  ReadNumber(buffer, invalid_bit_pos_base_);
  // Any byte value is kept as read; ArrayTypeText and StorageText answer "Unknown" for values they
  // do not name.
  type_ = static_cast<ArrayType>(type);
  storage_ = static_cast<ArrayStorage>(storage);

  // Every count below comes from the file: each is checked against the
  // block before anything is sized from it.
  const uint64_t data_start = header_bytes + kFixedBytes;
  // At most 65535 sizes of 8 bytes each are checked against the block before the vector is sized
  // from the 16-bit count.
  RequireLength(data_start + 8 * uint64_t{dimensions});
  dimension_sizes_.assign(dimensions, 0);
  for (auto& size : dimension_sizes_) {
    ReadNumber(buffer, size);
  }
  // The sum sizes the axis values, and the product sizes the cycle counts and data links, so both
  // must fit 64 bits before either is used.
  const auto sum = CheckedSum(dimension_sizes_);
  const auto product = CheckedProduct(dimension_sizes_);
  if (!sum || !product) {
    ThrowInvalid("The dimension sizes overflow", file_position_);
  }
  const auto element_bytes = ElementBytes();
  // The axis values and cycle counts must fit in the bytes after the fixed fields, so a huge sum
  // or product is refused before resize allocates for it.
  if (!element_bytes || *element_bytes > block_length_ - data_start) {
    ThrowInvalid("Axis values and cycle counts exceed the block length",
                 file_position_);
  }
  const auto links = RequiredLinks();
  // A link count short of what the flags and sizes ask for is refused here, so every link Resolve
  // reads afterwards lies within the block's link count.
  if (!links || *links > link_count_) {
    ThrowInvalid("The block has fewer links than its array needs",
                 file_position_);
  }
  if (!IsTemplateStorage(storage_)) {
    // The values lie in the owning channel's record.
    const auto* channel = dynamic_cast<const IChannel*>(parent_);
    // Each element takes the channel's own value size, at least 1 byte so that the division below
    // is never by zero, and 1 byte without a channel parent. Example: 8-byte values allow at most
    // 4294967295 / 8 = 536870911 elements, so a product of 600000000 is refused.
    const uint64_t value_bytes =
        channel != nullptr ? std::max<uint64_t>(channel->DataBytes(), 1) : 1;
    if (*product > kMaxRecordBytes / value_bytes) {
      ThrowInvalid("The array values exceed a record", file_position_);
    }
  }

  // Both lists are cleared and refilled only for the flags and storage just read, so a block read
  // again holds no stale values.
  axis_values_.clear();
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    axis_values_.resize(*sum);
    for (auto& value : axis_values_) {
      ReadNumber(buffer, value);
    }
  }
  cycle_counts_.clear();
  if (IsTemplateStorage(storage_)) {
    cycle_counts_.resize(*product);
    for (auto& count : cycle_counts_) {
      ReadNumber(buffer, count);
    }
  }

  ReadComposition(buffer);
  ResolveReferences(buffer);
  // The size read counts the header, the fixed fields and the data section. Example: 2 sizes, no
  // fixed axes and a CN template give data_start + 16.
  return static_cast<size_t>(data_start + *element_bytes);
}

std::unique_ptr<MdfBlock> Ca4Block::CreateCompositionChannel() const {
  // The base array cannot hold channels, and ReadComposition refuses a chain of channels when this
  // answers nothing.
  return {};
}

std::unique_ptr<Ca4Block> Ca4Block::CreateNestedArray() const {
  return std::make_unique<Ca4Block>();
}

void Ca4Block::ReadComposition(std::streambuf& buffer) {
  const int64_t link = Link(0);
  // A link of 0 or less means no composition. An array that already holds its composition does not
  // read it again, so a repeated read adds no duplicates.
  if (link <= 0 || !composition_list_.empty()) {
    return;
  }
  SeekTo(buffer, link);
  const std::string type = ReadBlockType(buffer);
  // A nested array is a single block, while channels form a chain followed below.
  if (type == "CA") {
    auto nested = CreateNestedArray();
    ReadChild(buffer, link, *nested);
    composition_list_.push_back(std::move(nested));
    return;
  }
  if (type != "CN") {
    ThrowInvalid("The composition is a " + type + " block", file_position_);
  }
  // This call only learns whether channels can be held; the block it creates is dropped at once.
  if (!CreateCompositionChannel()) {
    // Passing the chain over would lose its channels and every link to
    // them while the read reports success.
    ThrowInvalid("The array cannot hold a composition of channels",
                 file_position_);
  }
  // The chain's channels stay claimed until the chain is read, so a next
  // link back to one of them is refused.
  const auto scope = GuardScope();
  // Each channel's link 0 leads to the next channel of the chain, and a link of 0 or less ends it.
  // The channels are stored in chain order, which FindBlock and Write follow.
  for (int64_t next = link; next > 0;) {
    auto channel = CreateCompositionChannel();
    ReadChild(buffer, next, *channel);
    next = channel->Link(0);
    composition_list_.push_back(std::move(channel));
  }
}

const MdfBlock* Ca4Block::FindLinkTarget(int64_t link) const {
  // A link of 0 or less leads nowhere. Search errors are turned into null, so listing properties
  // never throws from here.
  if (link <= 0) {
    return nullptr;
  }
  const MdfBlock* header = FindHeaderBlock();
  if (header == nullptr) {
    return nullptr;
  }
  try {
    return header->FindBlock(link);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const MdfBlock* Ca4Block::LinkFinder() const {
  const MdfBlock* header = FindHeaderBlock();
  // While the header reads its tree, its position index answers the links
  // without a walk over the tree for each of them.
  if (const auto* mdf4_header = dynamic_cast<const Hd4Block*>(header);
      mdf4_header != nullptr && mdf4_header->ReadingIndex() != nullptr) {
    return mdf4_header->ReadingIndex();
  }
  return header;
}

ChannelReference Ca4Block::ReadReference(const MdfBlock* finder,
                                         size_t index) const {
  ChannelReference reference;
  // Three consecutive links make one reference: data group, channel group, channel.
  reference.data_group =
      ViewOf<IDataGroup>(FindBlockQuietly(finder, Link(index)));
  reference.channel_group =
      ViewOf<IChannelGroup>(FindBlockQuietly(finder, Link(index + 1)));
  reference.channel =
      ViewOf<IChannel>(FindBlockQuietly(finder, Link(index + 2)));
  return reference;
}

void Ca4Block::ResolveReferences(std::streambuf& /*buffer*/) {
  Resolve(LinkFinder());
}

void Ca4Block::ResolveReferences(const MdfBlock& finder) { Resolve(&finder); }

void Ca4Block::Resolve(const MdfBlock* finder) {
  const uint64_t dimensions = Dimensions();
  // Link 0 is the composition, and the references start at 1 in the order of RequiredLinks and
  // Write, so changing one order means changing all three. Example: 2 dimensions with DynamicSize
  // and OutputQuantity put the sizes in links 1 to 6 and the output in links 7 to 9.
  size_t link = 1;
  if (storage_ == ArrayStorage::DgTemplate) {
    const uint64_t product = ProductOfArray();
    // DG data links are kept as raw file positions, not resolved to blocks.
    data_links_.resize(product);
    for (uint64_t element = 0; element < product; ++element) {
      data_links_[element] = Link(link++);
    }
  }
  // Each list gets exactly one reference per dimension, three links each, advancing the shared
  // link counter.
  const auto read_list = [&](std::vector<ChannelReference>& list) {
    list.resize(dimensions);
    for (auto& reference : list) {
      reference = ReadReference(finder, link);
      link += 3;
    }
  };
  if ((flags_ & CaFlag::DynamicSize) != 0) {
    read_list(dynamic_size_list_);
  }
  if ((flags_ & CaFlag::InputQuantity) != 0) {
    read_list(input_quantity_list_);
  }
  if ((flags_ & CaFlag::OutputQuantity) != 0) {
    output_quantity_ = ReadReference(finder, link);
    link += 3;
  }
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) {
    comparison_quantity_ = ReadReference(finder, link);
    link += 3;
  }
  if ((flags_ & CaFlag::Axis) != 0) {
    // Axis conversions take one link each; a link that finds no conversion block leaves null.
    axis_conversion_list_.resize(dimensions);
    for (auto& conversion : axis_conversion_list_) {
      conversion =
          ViewOf<IChannelConversion>(FindBlockQuietly(finder, Link(link++)));
    }
  }
  if (HasAxisReferences(flags_)) {
    read_list(axis_reference_list_);
  }
}

const MdfBlock* Ca4Block::FindBlock(int64_t file_position) const {
  for (const auto& block : composition_list_) {
    if (const auto* found = block->FindBlock(file_position); found != nullptr) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

void Ca4Block::WriteReference(std::streambuf& buffer,
                              const ChannelReference& ref, size_t index) {
  UpdateLink(buffer, index, PositionOf(ref.data_group));
  UpdateLink(buffer, index + 1, PositionOf(ref.channel_group));
  UpdateLink(buffer, index + 2, PositionOf(ref.channel));
}

size_t Ca4Block::WriteReferenceList(std::streambuf& buffer,
                                    const std::vector<ChannelReference>& list,
                                    size_t count, size_t index) {
  // Entries missing from a short list are written as null references of three zero links each, so
  // the link layout keeps its size.
  for (size_t entry = 0; entry < count; ++entry) {
    WriteReference(buffer,
                   entry < list.size() ? list[entry] : ChannelReference{},
                   index + 3 * entry);
  }
  return 3 * count;
}

size_t Ca4Block::Write(std::streambuf& buffer) {
  // A block with a file position is already in the file, so its stored length is answered and
  // nothing is appended.
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  const auto links = RequiredLinks();
  const auto element_bytes = ElementBytes();
  // The block length is the element bytes plus 40 for the header and fixed fields, plus 8 per
  // link. Example: one dimension, a CN template and no flags give 8 + 40 + 8 = 56. A missing link
  // count makes the product overflow, so the length is empty too.
  const auto length =
      AddProduct(AddProduct(element_bytes, 1, kHeaderBytes + kFixedBytes), 8,
                 links.value_or(kMaxU64));
  if (!links || !length) {
    throw std::runtime_error(
        "Invalid number of bytes written. The channel array is too large");
  }
  block_type_ = "##CA";
  block_length_ = *length;
  // The link list is sized first so that every UpdateLink below has a slot; unfilled slots stay 0.
  link_list_.resize(*links, 0);

  // The composition is appended first; link 0 leads to its first block.
  WriteBlockChain(*this, buffer, composition_list_, 0, 0);

  const uint64_t dimensions = Dimensions();
  size_t link = 1;
  if (storage_ == ArrayStorage::DgTemplate) {
    // One link per element, whatever length the data link list has.
    const uint64_t product = ProductOfArray();
    for (uint64_t element = 0; element < product; ++element) {
      UpdateLink(buffer, link++,
                 element < data_links_.size() ? data_links_[element] : 0);
    }
  }
  if ((flags_ & CaFlag::DynamicSize) != 0) {
    link += WriteReferenceList(buffer, dynamic_size_list_, dimensions, link);
  }
  if ((flags_ & CaFlag::InputQuantity) != 0) {
    link += WriteReferenceList(buffer, input_quantity_list_, dimensions, link);
  }
  if ((flags_ & CaFlag::OutputQuantity) != 0) {
    WriteReference(buffer, output_quantity_, link);
    link += 3;
  }
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) {
    WriteReference(buffer, comparison_quantity_, link);
    link += 3;
  }
  if ((flags_ & CaFlag::Axis) != 0) {
    for (uint64_t axis = 0; axis < dimensions; ++axis) {
      // A missing conversion is written as link 0.
      const IChannelConversion* conversion = axis < axis_conversion_list_.size()
                                                 ? axis_conversion_list_[axis]
                                                 : nullptr;
      UpdateLink(buffer, link++, PositionOf(conversion));
    }
  }
  if (HasAxisReferences(flags_)) {
    link += WriteReferenceList(buffer, axis_reference_list_, dimensions, link);
  }

  // The fields go out in the order Read takes them, and the data section is padded to the sizes,
  // with 0.0 for missing axis values and 0 for missing cycle counts, so the length computed above
  // holds.
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, static_cast<uint8_t>(type_));
  bytes += WriteNumber(buffer, static_cast<uint8_t>(storage_));
  bytes += WriteNumber(buffer, Dimensions());
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, byte_offset_base_);
  bytes += WriteNumber(buffer, invalid_bit_pos_base_);
  for (const uint64_t size : dimension_sizes_) {
    bytes += WriteNumber(buffer, size);
  }
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    const uint64_t sum = SumOfArray();
    for (uint64_t index = 0; index < sum; ++index) {
      const double value =
          index < axis_values_.size() ? axis_values_[index] : 0.0;
      bytes += WriteNumber(buffer, value);
    }
  }
  if (IsTemplateStorage(storage_)) {
    const uint64_t product = ProductOfArray();
    for (uint64_t index = 0; index < product; ++index) {
      const uint64_t count =
          index < cycle_counts_.size() ? cycle_counts_[index] : 0;
      bytes += WriteNumber(buffer, count);
    }
  }
  // The length is rewritten from the bytes actually written.
  UpdateBlockLength(buffer, bytes);
  return bytes;
}

// Each branch casts to the interface its type names. A block that names one type but is another
// shows "Invalid link", except a CC that is no conversion, which shows 1:1, and any exception
// while reading names or comments becomes the row text.
std::string Ca4Block::LinkTargetDescription(const MdfBlock* block) {
  if (block == nullptr) {
    return {};
  }
  try {
    const std::string type = block->BlockType();
    if (type == "DG") {
      const auto* group = dynamic_cast<const IDataGroup*>(block);
      if (group == nullptr) {
        return "DG: Invalid link";
      }
      const std::string text = group->Description();
      return "DG: " + (text.empty() ? block->Comment() : text);
    }
    if (type == "CG") {
      const auto* group = dynamic_cast<const IChannelGroup*>(block);
      return group != nullptr ? "CG: " + NameText(*group, *block)
                              : "CG: Invalid link";
    }
    if (type == "CN") {
      const auto* channel = dynamic_cast<const IChannel*>(block);
      return channel != nullptr ? "CN: " + NameText(*channel, *block)
                                : "CN: Invalid link";
    }
    if (type == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
      return conversion != nullptr ? "CC: " + NameText(*conversion, *block)
                                   : "CC: 1:1";
    }
    if (type == "CA") {
      const auto* array = dynamic_cast<const IChannelArray*>(block);
      return array != nullptr ? "CA: " + ArrayTypeText(array->Type())
                              : "CA: Invalid link";
    }
    return type + ": " + block->Comment();
  } catch (const std::exception& err) {
    return std::string("Link error. Error: ") + err.what();
  }
}

void Ca4Block::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Links", "", "", PropertyRowType::HeaderRow);

  // Link rows appear only with a header in reach, since the targets are found through it.
  if (!link_list_.empty() && FindHeaderBlock() != nullptr) {
    const uint64_t dimensions = Dimensions();
    struct LinkRange {
      const char* label;
      uint64_t count;
      bool axis_conversion;
    };
    // The ranges follow the link layout of Write, except that DG template data links are counted
    // by the cycle counts held. The loops stop at the end of the link list even when the ranges
    // ask for more.
    const LinkRange ranges[] = {
        {"Composition Block", 1, false},
        {"Data Block",
         storage_ == ArrayStorage::DgTemplate ? cycle_counts_.size() : 0,
         false},
        {"Dynamic Size Block ",
         (flags_ & CaFlag::DynamicSize) != 0 ? 3 * dimensions : 0, false},
        {"InputQuantity Block ",
         (flags_ & CaFlag::InputQuantity) != 0 ? 3 * dimensions : 0, false},
        {"Output Quantity Block ",
         (flags_ & CaFlag::OutputQuantity) != 0 ? 3U : 0U, false},
        {"Comparison Quantity Block ",
         (flags_ & CaFlag::ComparisonQuantity) != 0 ? 3U : 0U, false},
        {"Axis Conversion Block ",
         (flags_ & CaFlag::Axis) != 0 ? dimensions : 0, true},
        {"Axis Block ", HasAxisReferences(flags_) ? 3 * dimensions : 0, false},
    };
    size_t index = 0;
    for (const auto& range : ranges) {
      for (uint64_t entry = 0; entry < range.count && index < link_list_.size();
           ++entry) {
        const int64_t link = link_list_[index++];
        const std::string description =
            range.axis_conversion && link == 0
                ? "1:1"
                : LinkTargetDescription(FindLinkTarget(link));
        AppendPropertyRow(dest, range.label,
                          ToHexString(static_cast<uint64_t>(link)), description,
                          PropertyRowType::LinkRow);
      }
    }
  }
  AppendPropertyRow(dest, "", "", "", PropertyRowType::BlankRow);

  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "Array Type", ArrayTypeText(type_));
  AppendPropertyRow(dest, "Storage Type", StorageText());
  AppendPropertyRow(dest, "Nof Dimensions", std::to_string(Dimensions()));
  static const char* const kFlagTexts[] = {"Dynamic",    "Input",    "Output",
                                           "Comparison", "Axis",     "Fixed",
                                           "Inverse",    "Left-Open"};
  AppendPropertyRow(dest, "Flags", BitNamesText(flags_, kFlagTexts));
  AppendPropertyRow(dest, "Byte Offset", std::to_string(byte_offset_base_));
  AppendPropertyRow(dest, "Invalid Bit Position",
                    std::to_string(invalid_bit_pos_base_));
  if (md_comment_) {
    md_comment_->ListProperties(dest);
  }
  for (size_t index = 0; index < dimension_sizes_.size(); ++index) {
    AppendPropertyRow(dest, "Dimension " + std::to_string(index) + " Size:",
                      std::to_string(dimension_sizes_[index]));
  }
  for (size_t index = 0; index < axis_values_.size(); ++index) {
    char text[512];
    // %f prints six decimals.
    std::snprintf(text, sizeof(text), "%f", axis_values_[index]);
    AppendPropertyRow(dest, "Axis " + std::to_string(index) + ":", text);
  }
  for (size_t index = 0; index < cycle_counts_.size(); ++index) {
    AppendPropertyRow(dest, "Cycle Count " + std::to_string(index) + ":",
                      std::to_string(cycle_counts_[index]));
  }
}

}  // namespace mdf::detail

// MDF 4 channel array blocks: reading every field of the storage types and
// flag combinations, references resolved through the header's block search,
// compositions, property rows, writing once, and damaged or hostile blocks
// that must fail fast without allocating from their counts.
#include "mdf4/ca4block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "block_builder.h"
#include "fake_channel.h"
#include "mdf4/dg4block.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/imetadata.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::ToBytes;

namespace mdf::detail {
namespace {

// 2^32 squared overflows 64 bits, and 2^40 is a count far larger than any block below holds; both
// feed the hostile cases at the end.
constexpr uint64_t k2Pow32 = uint64_t{1} << 32;
constexpr uint64_t k2Pow40 = uint64_t{1} << 40;

// ---- Blocks of the tree that a channel array refers to -----------------

// A block at a fixed position, found by the fake header's search.
template <typename Interface>
class Target : public PublicBlock<Interface> {
 public:
  // Sets the position and id directly, so the header's search can find the block at that position
  // without reading it from a stream. Read handles only the MDF 4 header.
  Target(int64_t position, const char* type) {
    this->file_position_ = position;
    this->block_type_ = type;
  }
  size_t Read(std::streambuf& buffer) override {
    return this->ReadHeader4(buffer);
  }
};

// A channel that carries only a name and fills the channel slot of a reference triple.
class ChannelTarget : public Target<test::FakeChannel> {
 public:
  ChannelTarget(int64_t position, const std::string& name)
      : Target(position, "##CN") {
    Name(name);
  }
};

// A channel group with a name and a description; every other member is an empty stub returning
// zero or null.
class GroupTarget : public Target<IChannelGroup> {
 public:
  GroupTarget(int64_t position, std::string name, std::string description)
      : Target(position, "##CG"),
        name_(std::move(name)),
        description_(std::move(description)) {}
  void RecordId(uint64_t) override {}
  uint64_t RecordId() const override { return 0; }
  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override {
    // The name "throw" makes Name throw, so the tests can check that the link description catches
    // the error and reports its message.
    if (name_ == "throw") {
      throw std::runtime_error("no name");
    }
    return name_;
  }
  void Description(const std::string&) override {}
  std::string Description() const override { return description_; }
  uint64_t NofSamples() const override { return 0; }
  void NofSamples(uint64_t) override {}
  std::vector<IChannel*> Channels() const override { return {}; }
  using IChannelGroup::CreateChannel;
  IChannel* CreateChannel() override { return nullptr; }
  const IChannel* XChannel(const IChannel&) const override { return nullptr; }
  IDataGroup* DataGroup() const override { return nullptr; }

 private:
  std::string name_;
  std::string description_;
};

class ConversionTarget : public Target<IChannelConversion> {
 public:
  // A conversion that reports only a name; its type is always linear and it has no unit.
  ConversionTarget(int64_t position, const std::string& name)
      : Target(position, "##CC") {
    name_ = name;
  }
  std::string Name() const override { return name_; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }
  bool IsUnitValid() const override { return false; }
  void Type(ConversionType) override {}
  ConversionType Type() const override { return ConversionType::Linear; }
  bool IsDecimalUsed() const override { return false; }
  uint8_t Decimals() const override { return 0; }

 private:
  std::string name_;
};

// A block of some type that answers no interface.
class PlainTarget : public Target<IBlock> {
 public:
  // A block with any id that answers none of the channel, group or conversion interfaces, so a
  // link to it is a link of the wrong kind. An empty comment leaves the block without one.
  PlainTarget(int64_t position, const char* type, const std::string& comment)
      : Target(position, type) {
    if (!comment.empty()) {
      SetMd4Comment(comment);
    }
  }
};

// The root of the tree: its search asks the blocks it holds.
class FakeHeader : public MdfBlock {
 public:
  FakeHeader() { block_type_ = "##HD"; }
  size_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
  // Asks each held block in the order added and returns the first match. searches counts the
  // calls, which is why it is mutable in this const method.
  const MdfBlock* FindBlock(int64_t file_position) const override {
    ++searches;
    for (const auto& block : blocks) {
      if (const auto* found = block->FindBlock(file_position)) {
        return found;
      }
    }
    return nullptr;
  }
  template <typename T>
  T* Add(std::unique_ptr<T> block) {
    // The header keeps ownership and hands back a raw view. The parent is set so the added block
    // sits below the header in the tree.
    T* view = block.get();
    view->SetParent(this);
    blocks.push_back(std::move(block));
    return view;
  }
  std::vector<std::unique_ptr<MdfBlock>> blocks;
  mutable int searches = 0;
};

// ---- Byte layout of a "##CA" block -------------------------------------

struct CaLayout {
  // The first link is always the composition; the default holds only that link, set to 0.
  std::vector<int64_t> links = {0};
  uint8_t type = 0;
  uint8_t storage = 0;
  uint32_t flags = 0;
  int32_t byte_offset = 0;
  uint32_t invalid_base = 0;
  std::vector<uint64_t> sizes{};
  std::vector<double> axis_values{};
  std::vector<uint64_t> cycle_counts{};
  std::optional<uint16_t> dimensions{};  // else the number of sizes
  std::optional<uint64_t> length{};      // else the bytes laid out

  // Block length is 24 header bytes, 8 per link, 16 bytes of fixed fields, then 8 per dimension
  // size, axis value and cycle count. The DG template case below has 7 links, 2 sizes and 6 cycle
  // counts: 24 + 56 + 16 + 16 + 48 = 160.
  [[nodiscard]] uint64_t Bytes() const {
    return 24 + 8 * links.size() + 16 + 8 * sizes.size() +
           8 * axis_values.size() + 8 * cycle_counts.size();
  }
};

BlockBuilder& AppendCa(BlockBuilder& bytes, const CaLayout& ca) {
  // The 16 fixed bytes are type and storage at 1 byte each, the dimension count at 2, then flags,
  // byte offset and invalid bit base at 4 each. The byte offset goes out as its 32-bit two's
  // complement pattern, so -4 becomes 0xFFFFFFFC.
  bytes.Header4("##CA", ca.length.value_or(ca.Bytes()), ca.links)
      .U8(ca.type)
      .U8(ca.storage)
      .U16(ca.dimensions.value_or(static_cast<uint16_t>(ca.sizes.size())))
      .U32(ca.flags)
      .U32(static_cast<uint32_t>(ca.byte_offset))
      .U32(ca.invalid_base);
  for (const uint64_t size : ca.sizes) {
    bytes.U64(size);
  }
  // Axis values go out as the raw IEEE bits of each double, after the sizes and before the cycle
  // counts.
  for (const double value : ca.axis_values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    bytes.U64(bits);
  }
  for (const uint64_t count : ca.cycle_counts) {
    bytes.U64(count);
  }
  return bytes;
}

// 64 bytes of file start, then the array.
std::string CaFile(const CaLayout& ca) {
  // The 64 leading zero bytes put the array at position 64, where ReadCa seeks by default, and
  // keep position 0 free for links of 0, which resolve to nothing.
  BlockBuilder bytes;
  bytes.Zeros(64);
  return AppendCa(bytes, ca).Str();
}

// Reads the array at `position`, below `parent` when given.
std::unique_ptr<Ca4Block> ReadCa(const std::string& bytes,
                                 const MdfBlock* parent = nullptr,
                                 int64_t position = 64) {
  // The parent is set before Read, so references can be looked up through the parent's tree while
  // the block is read.
  std::stringbuf buffer(bytes, kInOut);
  auto block = std::make_unique<Ca4Block>();
  block->SetParent(parent);
  SeekTo(buffer, position);
  block->Read(buffer);
  return block;
}

// Compares every read field with the block that was written; the name labels the failing case.
void ExpectSameFields(const Ca4Block& actual, const Ca4Block& expected,
                      const std::string& name) {
  EXPECT_EQ(actual.Type(), expected.Type()) << name;
  EXPECT_EQ(actual.Storage(), expected.Storage()) << name;
  EXPECT_EQ(actual.Flags(), expected.Flags()) << name;
  EXPECT_EQ(actual.ByteOffsetBase(), expected.ByteOffsetBase()) << name;
  EXPECT_EQ(actual.InvalidBitPositionBase(), expected.InvalidBitPositionBase())
      << name;
  EXPECT_EQ(actual.DimensionSizes(), expected.DimensionSizes()) << name;
  EXPECT_EQ(actual.AxisValues(), expected.AxisValues()) << name;
  EXPECT_EQ(actual.CycleCounts(), expected.CycleCounts()) << name;
  EXPECT_EQ(actual.DataLinks(), expected.DataLinks()) << name;
}

// ---- Reading -------------------------------------------------------------

TEST(Ca4BlockTest, NewBlockDefaults) {
  // A block built in code, not read: position 0, version 420, CN template storage, no dimensions
  // and no compositions.
  const Ca4Block block;
  const IChannelArray& view = block;
  EXPECT_EQ(view.BlockType(), "CA");
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_EQ(block.Version(), 420);
  EXPECT_EQ(view.Type(), ArrayType::Array);
  EXPECT_EQ(view.Storage(), ArrayStorage::CnTemplate);
  EXPECT_EQ(view.Dimensions(), 0);
  EXPECT_EQ(view.Flags(), 0u);
  EXPECT_EQ(block.ByteOffsetBase(), 0);
  EXPECT_EQ(block.InvalidBitPositionBase(), 0u);
  EXPECT_EQ(block.ParentChannel(), nullptr);
  EXPECT_TRUE(block.Compositions().empty());
}

TEST(Ca4BlockTest, ReadsTheFieldsOfEveryStorage) {
  struct Case {
    const char* name;
    CaLayout layout;
  };
  CaLayout cn;  // 1 link, 16 + 16 data bytes: 64 in all
  cn.type = 2;
  cn.flags = 0xABCD0040;  // bits without meaning are kept
  cn.byte_offset = -4;
  cn.invalid_base = 17;
  cn.sizes = {2, 3};
  CaLayout cg;
  cg.storage = 1;
  cg.type = 4;
  // With sizes 3 and 0, the three cycle counts laid out are read.
  cg.sizes = {3, 0};
  cg.cycle_counts = {10, 11, 12};
  CaLayout dg;
  dg.storage = 2;
  dg.sizes = {2, 3};
  // Six data links and six cycle counts go with the 2 x 3 = 6 array elements.
  dg.links = {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600};
  dg.cycle_counts = {1, 2, 3, 4, 5, 6};
  CaLayout fixed;
  fixed.flags = CaFlag::Axis | CaFlag::FixedAxis;
  fixed.sizes = {2, 3};
  fixed.links = {0, 0, 0};  // two axis conversions, no axis channels
  fixed.axis_values = {0.5, 1.5, -1.0, 0.0, 1e300};
  CaLayout unknown;  // storage 3 and up acts as a CN template
  unknown.storage = 77;
  unknown.type = 200;
  unknown.sizes = {4};
  const Case cases[] = {
      {"CN template", cn},   {"CG template", cg},          {"DG template", dg},
      {"fixed axis", fixed}, {"unknown storage", unknown},
  };
  for (const auto& test : cases) {
    const CaLayout& ca = test.layout;
    std::stringbuf buffer(CaFile(ca), kInOut);
    SeekTo(buffer, 64);
    Ca4Block block;
    // Read reports the bytes it consumed, which must equal the laid-out block length.
    EXPECT_EQ(block.Read(buffer), ca.Bytes()) << test.name;
    EXPECT_EQ(block.FilePosition(), 64) << test.name;
    EXPECT_EQ(block.BlockLength(), ca.Bytes()) << test.name;
    EXPECT_EQ(static_cast<int>(block.Type()), ca.type) << test.name;
    EXPECT_EQ(static_cast<int>(block.Storage()), ca.storage) << test.name;
    EXPECT_EQ(block.Flags(), ca.flags) << test.name;
    EXPECT_EQ(block.ByteOffsetBase(), ca.byte_offset) << test.name;
    EXPECT_EQ(block.InvalidBitPositionBase(), ca.invalid_base) << test.name;
    EXPECT_EQ(block.DimensionSizes(), ca.sizes) << test.name;
    EXPECT_EQ(block.AxisValues(), ca.axis_values) << test.name;
    EXPECT_EQ(block.CycleCounts(), ca.cycle_counts) << test.name;
    // Data links are the links after the composition. Only a DG template (storage 2) reports them;
    // every other storage reports none, even when links are laid out.
    const std::vector<int64_t> data_links(ca.links.begin() + 1, ca.links.end());
    const auto& view = static_cast<const IChannelArray&>(block);
    EXPECT_EQ(view.DataLinks(),
              ca.storage == 2 ? data_links : std::vector<int64_t>{})
        << test.name;
  }
  // The CN template array of 2 x 3 holds six values per sample.
  EXPECT_EQ(ReadCa(CaFile(cn))->NofArrayValues(), 6u);
}

// Every reference flag with two dimensions: 1 + 6 + 6 + 3 + 3 + 2 + 6 = 27
// links in the order composition, size channels, input channels, output,
// comparison, axis conversions, axis channels.
CaLayout AllReferencesLayout() {
  // Links come in triples of data group, channel group and channel. 0x1000 is the group and 0x1100
  // to 0x1700 are the channels of ReferenceTree; 0x9999 is at no block.
  CaLayout ca;
  ca.flags = CaFlag::DynamicSize | CaFlag::InputQuantity |
             CaFlag::OutputQuantity | CaFlag::ComparisonQuantity | CaFlag::Axis;
  ca.sizes = {2, 3};
  ca.links = {0,                        // composition
              0,      0x1000, 0x1100,   // size channel, dimension 0
              0,      0x1000, 0x1200,   // size channel, dimension 1
              0,      0x1000, 0x1300,   // input channel, dimension 0
              0,      0,      0,        // input channel, dimension 1
              0,      0x1000, 0x1400,   // output
              0,      0,      0x1500,   // comparison
              0x2000, 0,                // axis conversions
              0,      0x1000, 0x1600,   // axis channel, dimension 0
              0,      0x9999, 0x1700};  // axis channel, dimension 1
  return ca;
}

struct ReferenceTree {
  FakeHeader header;
  GroupTarget* group = nullptr;
  std::vector<ChannelTarget*> channels;  // 0x1100 ... 0x1700
  ConversionTarget* conversion = nullptr;

  // The channels sit at 0x1100 to 0x1700, so channels[0] is 0x1100 and channels[6] is 0x1700; the
  // conversion sits at 0x2000.
  ReferenceTree() {
    group = header.Add(std::make_unique<GroupTarget>(0x1000, "group", ""));
    for (int64_t index = 1; index <= 7; ++index) {
      channels.push_back(header.Add(std::make_unique<ChannelTarget>(
          0x1000 + 0x100 * index, "ch" + std::to_string(index))));
    }
    conversion =
        header.Add(std::make_unique<ConversionTarget>(0x2000, "scale"));
  }
};

// Checks only the group and channel of a reference; tests that set a data group check it
// separately.
void ExpectReference(const ChannelReference& reference,
                     const IChannelGroup* group, const IChannel* channel,
                     const char* name) {
  EXPECT_EQ(reference.channel_group, group) << name;
  EXPECT_EQ(reference.channel, channel) << name;
}

TEST(Ca4BlockTest, ResolvesReferencesInLinkOrder) {
  ReferenceTree tree;
  const auto block = ReadCa(CaFile(AllReferencesLayout()), &tree.header);
  EXPECT_EQ(block->LinkCount(), 27u);
  const IChannelArray& array = *block;
  const auto& ch = tree.channels;
  ASSERT_EQ(array.DynamicSizeList().size(), 2u);
  ExpectReference(array.DynamicSizeList()[0], tree.group, ch[0], "size 0");
  ExpectReference(array.DynamicSizeList()[1], tree.group, ch[1], "size 1");
  ASSERT_EQ(array.InputQuantityList().size(), 2u);
  ExpectReference(array.InputQuantityList()[0], tree.group, ch[2], "input 0");
  // The second input triple is all zeros, so both views are null.
  ExpectReference(array.InputQuantityList()[1], nullptr, nullptr, "input 1");
  ExpectReference(array.OutputQuantity(), tree.group, ch[3], "output");
  // The comparison triple is (0, 0, 0x1500): no group, and channels[4].
  ExpectReference(array.ComparisonQuantity(), nullptr, ch[4], "comparison");
  ASSERT_EQ(array.AxisConversionList().size(), 2u);
  EXPECT_EQ(array.AxisConversionList()[0], tree.conversion);
  // The second axis conversion link is 0.
  EXPECT_EQ(array.AxisConversionList()[1], nullptr);
  ASSERT_EQ(array.AxisReferenceList().size(), 2u);
  ExpectReference(array.AxisReferenceList()[0], tree.group, ch[5], "axis 0");
  // A link that finds nothing gives null; the rest of the triple is kept.
  ExpectReference(array.AxisReferenceList()[1], nullptr, ch[6], "axis 1");
}

TEST(Ca4BlockTest, LinksToBlocksOfAnotherKindResolveToNull) {
  FakeHeader header;
  header.Add(std::make_unique<PlainTarget>(0x1000, "##CN", ""));
  header.Add(std::make_unique<ChannelTarget>(0x1100, "ch"));
  CaLayout ca;
  ca.flags = CaFlag::OutputQuantity | CaFlag::Axis;
  ca.sizes = {1};
  // Output: a channel where a group belongs, a plain "CN" block where a
  // channel belongs; the axis conversion link leads to a channel. The axis
  // channel links are 0.
  ca.links = {0, 0, 0x1100, 0x1000, 0x1100, 0, 0, 0};
  const auto block = ReadCa(CaFile(ca), &header);
  // The group link leads to a channel and the channel link leads to a block with no channel
  // interface, so both give null.
  ExpectReference(block->OutputQuantity(), nullptr, nullptr, "output");
  ASSERT_EQ(block->AxisConversionList().size(), 1u);
  EXPECT_EQ(block->AxisConversionList()[0], nullptr);
}

TEST(Ca4BlockTest, ReferencesReadLaterAreFilledWhenResolvedAgain) {
  CaLayout ca;
  ca.flags = CaFlag::OutputQuantity;
  ca.links = {0, 0, 0x1000, 0x1100};
  FakeHeader header;
  // The referenced group is not in the tree yet while the array is read.
  auto block = ReadCa(CaFile(ca), &header);
  ExpectReference(block->OutputQuantity(), nullptr, nullptr, "while read");

  auto* group = header.Add(std::make_unique<GroupTarget>(0x1000, "g", ""));
  auto* channel = header.Add(std::make_unique<ChannelTarget>(0x1100, "c"));
  std::stringbuf unused;
  // After the targets join the tree, ResolveReferences looks the links up again; an empty stream
  // is passed.
  block->ResolveReferences(unused);
  ExpectReference(block->OutputQuantity(), group, channel, "resolved");

  // Without a header block nothing is found.
  auto orphan = ReadCa(CaFile(ca));
  ExpectReference(orphan->OutputQuantity(), nullptr, nullptr, "no header");
}

TEST(Ca4BlockTest, DataGroupReferencesResolveAndAreWritten) {
  // Two data groups at 0x800 and 0x840, laid out byte by byte and read.
  BlockBuilder bytes;
  // Each data group is 64 bytes: a 24-byte header, 4 links of 8 bytes and 8 bytes of fields, so
  // the second group starts at 0x840.
  bytes.Zeros(0x800);
  for (int k = 0; k < 2; ++k) {
    bytes.Header4("##DG", 64, {0, 0, 0, 0}).U8(0).Zeros(7);
  }
  const std::string groups = bytes.Str();
  FakeHeader header;
  std::vector<Dg4Block*> dg;
  for (const int64_t position : {0x800, 0x840}) {
    // Each group reads from its own copy of the bytes, seeking first to its position.
    std::stringbuf buffer(groups, kInOut);
    SeekTo(buffer, position);
    auto block = std::make_unique<Dg4Block>();
    block->Read(buffer);
    dg.push_back(header.Add(std::move(block)));
  }
  auto* group = header.Add(std::make_unique<GroupTarget>(0x1000, "g", ""));
  auto* channel = header.Add(std::make_unique<ChannelTarget>(0x1100, "c"));

  // Output: a whole triple. Comparison: the data group link leads to a
  // channel group, which is no data group.
  CaLayout ca;
  ca.flags = CaFlag::OutputQuantity | CaFlag::ComparisonQuantity;
  // Links are the composition, the output triple (0x840, 0x1000, 0x1100) and the comparison triple
  // (0x1000, 0, 0x1100).
  ca.links = {0, 0x840, 0x1000, 0x1100, 0x1000, 0, 0x1100};
  const auto block = ReadCa(CaFile(ca), &header);
  EXPECT_EQ(block->OutputQuantity().data_group, dg[1]);
  ExpectReference(block->OutputQuantity(), group, channel, "output");
  EXPECT_EQ(block->ComparisonQuantity().data_group, nullptr);
  ExpectReference(block->ComparisonQuantity(), nullptr, channel, "comparison");
  // The link rows describe the data group as one.
  std::vector<PropertyRow> rows;
  block->ListProperties(rows);
  // The data group link row is found by its label and position; its description has nothing after
  // "DG: ".
  const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
    return r.label == "Output Quantity Block " && r.value == "0x840";
  });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->description, "DG: ");

  // A new array writes the positions the data groups hold, and they read
  // back as the same views.
  Ca4Block written;
  written.SetFlags(CaFlag::DynamicSize | CaFlag::OutputQuantity);
  written.SetDimensionSizes({2});
  // ResizeArrays sizes the reference lists from the flags and the dimension count, so the indices
  // assigned next exist.
  written.ResizeArrays();
  written.DynamicSizeList()[0] = {dg[0], group, channel};
  written.OutputQuantity() = {dg[1], nullptr, nullptr};
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  written.Write(buffer);
  CaLayout expected;
  expected.flags = CaFlag::DynamicSize | CaFlag::OutputQuantity;
  expected.sizes = {2};
  // With one dimension, the links are the composition, one size triple (0x800, 0x1000, 0x1100) and
  // the output triple, whose null group and channel are written as 0.
  expected.links = {0, 0x800, 0x1000, 0x1100, 0x840, 0, 0};
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(CaFile(expected)));
  const auto read = ReadCa(buffer.str(), &header);
  ASSERT_EQ(read->DynamicSizeList().size(), 1u);
  EXPECT_EQ(read->DynamicSizeList()[0].data_group, dg[0]);
  EXPECT_EQ(read->OutputQuantity().data_group, dg[1]);
}

// A channel array whose composition chains are read with a test channel
// class.
class ChainChannel : public MdfBlock {
 public:
  // Reads only an MDF 4 header and refuses any id but "##CN"; its first link is the next channel
  // of the chain.
  size_t Read(std::streambuf& buffer) override {
    return ReadHeader4(buffer, {"##CN"});
  }
};

class ChannelArray : public Ca4Block {
 protected:
  // Composition links that are not arrays are read with ChainChannel, so the chain test needs no
  // real channel class.
  std::unique_ptr<MdfBlock> CreateCompositionChannel() const override {
    return std::make_unique<ChainChannel>();
  }
};

TEST(Ca4BlockTest, ReadsACompositionChainOfChannels) {
  // Array at 64, channels at 128, 160 and 192, chained
  // 128 -> 192 -> 160.
  CaLayout ca;
  // The order comes from the links, not from the file: 128 links to 192, 192 links to 160, and 160
  // ends the chain with 0.
  ca.links = {128};
  BlockBuilder bytes;
  bytes.Zeros(64);
  AppendCa(bytes, ca).PadTo(128);
  bytes.Header4("##CN", 32, {192}).PadTo(160);
  bytes.Header4("##CN", 32, {0}).PadTo(192);
  bytes.Header4("##CN", 32, {160});
  std::stringbuf buffer(bytes.Str(), kInOut);
  SeekTo(buffer, 64);
  ChannelArray block;
  block.Read(buffer);
  ASSERT_EQ(block.Compositions().size(), 3u);
  EXPECT_EQ(block.Compositions()[0]->FilePosition(), 128);
  EXPECT_EQ(block.Compositions()[1]->FilePosition(), 192);
  EXPECT_EQ(block.Compositions()[2]->FilePosition(), 160);
  // Each channel of the chain has the array as its parent, not the channel before it.
  EXPECT_EQ(block.Compositions()[1]->Parent(), &block);
  EXPECT_EQ(block.FindBlock(160), block.Compositions()[2].get());
  EXPECT_EQ(block.FindBlock(64), &block);
  // The search matches block starts only: 96 lies inside the array's bytes but starts no block.
  EXPECT_EQ(block.FindBlock(96), nullptr);
}

TEST(Ca4BlockTest, ReadsANestedArray) {
  // Outer array at 64 nests the array at 128, which nests the one at 192.
  CaLayout outer;
  outer.links = {128};
  outer.sizes = {2};
  CaLayout middle;
  middle.links = {192};
  middle.type = 1;
  middle.sizes = {5};
  CaLayout inner;
  inner.type = 3;
  BlockBuilder bytes;
  bytes.Zeros(64);
  AppendCa(bytes, outer).PadTo(128);
  AppendCa(bytes, middle).PadTo(192);
  AppendCa(bytes, inner);
  // A composition that is an array is read as a Ca4Block without any override.
  const auto block = ReadCa(bytes.Str());
  ASSERT_EQ(block->Compositions().size(), 1u);
  const auto* nested =
      dynamic_cast<const Ca4Block*>(block->Compositions()[0].get());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->Type(), ArrayType::ScalingAxis);
  EXPECT_EQ(nested->DimensionSizes(), std::vector<uint64_t>{5});
  // The nested array's own composition belongs to it.
  ASSERT_EQ(nested->Compositions().size(), 1u);
  // The search from the outer array reaches the innermost block through the nested array; that
  // array's type 3 describes as an interval axis.
  EXPECT_EQ(block->FindBlock(192), nested->Compositions()[0].get());
  EXPECT_EQ(Ca4Block::LinkTargetDescription(block->FindBlock(192)),
            "CA: Interval Axis");
}

// ---- Property rows and link descriptions --------------------------------

TEST(Ca4BlockTest, LinkTargetDescriptions) {
  Dg4Block data_group;
  data_group.Description("the group");
  Dg4Block plain_data_group;
  plain_data_group.SetMd4Comment("plain text");
  PlainTarget not_a_data_group(2, "##DG", "plain text");
  GroupTarget named(3, "CAN", "bus");
  GroupTarget described(4, "", "bus");
  GroupTarget commented(5, "", "");
  commented.SetMd4Comment("group comment");
  GroupTarget failing(6, "throw", "");
  ChannelTarget channel(7, "Speed");
  ConversionTarget conversion(8, "");
  conversion.SetMd4Comment("scaled");
  PlainTarget not_a_conversion(9, "##CC", "");
  Ca4Block array;
  array.SetType(ArrayType::LookUp);
  PlainTarget not_an_array(10, "##CA", "");
  PlainTarget not_a_channel(11, "##CN", "");
  PlainTarget not_a_group(12, "##CG", "");
  PlainTarget other(13, "##TX", "note");
  struct Case {
    const MdfBlock* block;
    std::string expected;
  };
  // A description is the target's id without "##", a colon and a text. A data group gives its
  // description, else its comment. A group gives its name, then its description, then its comment.
  // A conversion gives its comment when it has no name. A target with the right id but the wrong
  // interface reads "Invalid link", except a conversion, which reads "1:1". A thrown error becomes
  // "Link error. Error: " plus its message, and a null target gives an empty string.
  const Case cases[] = {
      {nullptr, ""},
      {&data_group, "DG: the group"},
      {&plain_data_group, "DG: plain text"},
      {&not_a_data_group, "DG: Invalid link"},
      {&named, "CG: CAN"},
      {&described, "CG: bus"},
      {&commented, "CG: group comment"},
      {&failing, "Link error. Error: no name"},
      {&not_a_group, "CG: Invalid link"},
      {&channel, "CN: Speed"},
      {&not_a_channel, "CN: Invalid link"},
      {&conversion, "CC: scaled"},
      {&not_a_conversion, "CC: 1:1"},
      {&array, "CA: Look-Up"},
      {&not_an_array, "CA: Invalid link"},
      {&other, "TX: note"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Ca4Block::LinkTargetDescription(test.block), test.expected);
  }
}

// A copy of a property row's fields, so expected rows can be brace lists whose type defaults to a
// value row.
struct Row {
  std::string label{};
  std::string value{};
  std::string description{};
  PropertyRowType type = PropertyRowType::ValueRow;
};

// The rows after the block base's rows.
std::vector<Row> OwnRows(const Ca4Block& block) {
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  // Ca4Block's rows come after the rows of its MdfBlock base, so the base's own list gives the
  // count to skip.
  std::vector<PropertyRow> base;
  block.MdfBlock::ListProperties(base);
  std::vector<Row> own;
  for (size_t index = base.size(); index < rows.size(); ++index) {
    own.push_back({rows[index].label, rows[index].value,
                   rows[index].description, rows[index].type});
  }
  return own;
}

void ExpectRows(const std::vector<Row>& actual,
                const std::vector<Row>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(actual[index].label, expected[index].label) << index;
    EXPECT_EQ(actual[index].value, expected[index].value) << index;
    EXPECT_EQ(actual[index].description, expected[index].description) << index;
    EXPECT_EQ(actual[index].type, expected[index].type) << index;
  }
}

constexpr auto kLink = PropertyRowType::LinkRow;
constexpr auto kHeader = PropertyRowType::HeaderRow;
constexpr auto kBlank = PropertyRowType::BlankRow;

TEST(Ca4BlockTest, ListsLinksByTheirPlace) {
  ReferenceTree tree;
  const auto block = ReadCa(CaFile(AllReferencesLayout()), &tree.header);
  std::vector<Row> expected = {{"Links", "", "", kHeader},
                               {"Composition Block", "0x0", "", kLink}};
  // The labels end in a space, as the block writes them.
  const char* const labels[] = {"Dynamic Size Block ", "InputQuantity Block ",
                                "Output Quantity Block ",
                                "Comparison Quantity Block "};
  const auto& links = block->Links();
  size_t link = 1;
  // Each call adds the three rows of one triple and advances link by 3. Descriptions come from the
  // same search the block uses, so only the order, labels and values are under test.
  const auto triple = [&](const char* label) {
    for (int k = 0; k < 3; ++k, ++link) {
      const MdfBlock* target = tree.header.FindBlock(links[link]);
      expected.push_back({label,
                          ToHexString(static_cast<uint64_t>(links[link])),
                          Ca4Block::LinkTargetDescription(target), kLink});
    }
  };
  triple(labels[0]);
  triple(labels[0]);
  triple(labels[1]);
  triple(labels[1]);
  triple(labels[2]);
  triple(labels[3]);
  expected.push_back({"Axis Conversion Block ", "0x2000", "CC: scale", kLink});
  // A missing axis conversion reads "1:1" with no "CC: " prefix.
  expected.push_back({"Axis Conversion Block ", "0x0", "1:1", kLink});
  // The two axis conversion rows were added by hand above, so the walk skips their two links.
  link += 2;
  triple("Axis Block ");
  triple("Axis Block ");
  expected.push_back({"", "", "", kBlank});
  expected.push_back({"Information", "", "", kHeader});
  expected.push_back({"Array Type", "Array"});
  expected.push_back({"Storage Type", "CN Template"});
  expected.push_back({"Nof Dimensions", "2"});
  expected.push_back({"Flags", "Dynamic,Input,Output,Comparison,Axis"});
  expected.push_back({"Byte Offset", "0"});
  expected.push_back({"Invalid Bit Position", "0"});
  expected.push_back({"Dimension 0 Size:", "2"});
  expected.push_back({"Dimension 1 Size:", "3"});
  ExpectRows(OwnRows(*block), expected);
  // Spot checks of the descriptions the search gave.
  EXPECT_EQ(expected[3].description, "CG: group");
  EXPECT_EQ(expected[4].description, "CN: ch1");
}

TEST(Ca4BlockTest, ListsDataBlocksAxisValuesAndCycleCounts) {
  FakeHeader header;
  header.Add(std::make_unique<PlainTarget>(0x100, "##DT", ""));
  CaLayout ca;
  // Type 9 has no name and lists as "Unknown". Flag bit 0x100 has no name and is left out of the
  // flag list.
  ca.type = 9;
  ca.storage = 2;
  ca.flags = CaFlag::FixedAxis | CaFlag::InverseLayout |
             CaFlag::LeftOpenInterval | 0x100;
  ca.byte_offset = -8;
  ca.invalid_base = 3;
  ca.sizes = {2};
  // One dimension of size 2 needs two data links; the third link, 0x555, is not listed.
  ca.links = {0, 0x100, 0, 0x555};  // one link more than the array needs
  // With only FixedAxis set there are no axis conversion links, yet both axis values are listed
  // with six decimals.
  ca.axis_values = {1.25, -2.0};
  ca.cycle_counts = {7, 8};
  const auto block = ReadCa(CaFile(ca), &header);
  ExpectRows(OwnRows(*block), {{"Links", "", "", kHeader},
                               {"Composition Block", "0x0", "", kLink},
                               {"Data Block", "0x100", "DT: ", kLink},
                               {"Data Block", "0x0", "", kLink},
                               {"", "", "", kBlank},
                               {"Information", "", "", kHeader},
                               {"Array Type", "Unknown"},
                               {"Storage Type", "DG Template"},
                               {"Nof Dimensions", "1"},
                               {"Flags", "Fixed,Inverse,Left-Open"},
                               {"Byte Offset", "-8"},
                               {"Invalid Bit Position", "3"},
                               {"Dimension 0 Size:", "2"},
                               {"Axis 0:", "1.250000"},
                               {"Axis 1:", "-2.000000"},
                               {"Cycle Count 0:", "7"},
                               {"Cycle Count 1:", "8"}});

  // Without a header block no link rows are listed.
  const auto orphan = ReadCa(CaFile(ca));
  // Without a header there is nothing to search, so the blank row comes straight after the Links
  // header.
  const auto rows = OwnRows(*orphan);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].type, kBlank);
}

// ---- Writing ---------------------------------------------------------------

TEST(Ca4BlockTest, WritesEveryStorageAndReadsItBack) {
  struct Case {
    const char* name;
    CaLayout layout;
  };
  CaLayout cn;
  cn.type = 2;
  cn.flags = 0x12340040;
  cn.sizes = {2, 3};
  CaLayout cg;
  cg.storage = 1;
  cg.sizes = {3};
  cg.cycle_counts = {4, 5, 6};
  CaLayout dg;
  dg.storage = 2;
  // Sizes 2 and 0 go with two data links and two cycle counts.
  dg.sizes = {2, 0};
  dg.links = {0, 0x700, 0x800};
  dg.cycle_counts = {9, 10};
  CaLayout fixed;
  fixed.flags = CaFlag::Axis | CaFlag::FixedAxis;
  fixed.sizes = {2, 3};
  fixed.links = {0, 0, 0};
  fixed.axis_values = {0.5, 1.5, -1.0, 0.0, 2.5};
  const Case cases[] = {
      {"CN template", cn},
      {"CG template", cg},
      {"DG template", dg},
      {"fixed axis", fixed},
  };
  for (const auto& test : cases) {
    const CaLayout& ca = test.layout;
    Ca4Block written;
    // Flags and sizes are set before ResizeArrays; axis values, cycle counts and data links are
    // filled after it.
    written.SetType(static_cast<ArrayType>(ca.type));
    written.SetStorage(static_cast<ArrayStorage>(ca.storage));
    written.SetFlags(ca.flags);
    written.SetDimensionSizes(ca.sizes);
    written.ResizeArrays();
    written.AxisValues() = ca.axis_values;
    written.CycleCounts() = ca.cycle_counts;
    if (written.Storage() == ArrayStorage::DgTemplate) {
      written.DataLinks().assign(ca.links.begin() + 1, ca.links.end());
    }
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    // Write appends after the 64 zero bytes, so the block lands at position 64 and its bytes must
    // equal the layout exactly.
    EXPECT_EQ(written.Write(buffer), ca.Bytes()) << test.name;
    EXPECT_EQ(ToBytes(buffer.str()), ToBytes(CaFile(ca))) << test.name;
    EXPECT_EQ(written.FilePosition(), 64) << test.name;
    EXPECT_EQ(written.BlockLength(), ca.Bytes()) << test.name;

    // Read back without a parent, every field matches the written block.
    const auto read = ReadCa(buffer.str());
    ExpectSameFields(*read, written, test.name);

    // Written once: a second write adds nothing.
    EXPECT_EQ(written.Write(buffer), ca.Bytes()) << test.name;
    EXPECT_EQ(buffer.str().size(), 64 + ca.Bytes()) << test.name;
  }
}

// Only the references that were set are written. Unset entries, such as the second input triple
// and the second axis conversion, go out as 0.
TEST(Ca4BlockTest, WritesReferencesAndReadsThemBack) {
  ReferenceTree tree;
  Ca4Block written;
  written.SetFlags(AllReferencesLayout().flags);
  written.SetDimensionSizes({2, 3});
  written.ResizeArrays();
  const auto& ch = tree.channels;
  written.DynamicSizeList()[0] = {nullptr, tree.group, ch[0]};
  written.DynamicSizeList()[1] = {nullptr, tree.group, ch[1]};
  written.InputQuantityList()[0] = {nullptr, tree.group, ch[2]};
  written.OutputQuantity() = {nullptr, tree.group, ch[3]};
  written.ComparisonQuantity() = {nullptr, nullptr, ch[4]};
  written.AxisConversionList()[0] = tree.conversion;  // [1] stays missing
  written.AxisReferenceList()[0] = {nullptr, tree.group, ch[5]};
  written.AxisReferenceList()[1] = {nullptr, nullptr, ch[6]};

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  written.Write(buffer);
  CaLayout expected = AllReferencesLayout();
  // Link 25 is the group of the second axis triple. It held 0x9999 in the layout but is null in
  // the written list.
  expected.links[25] = 0;  // the written list held no group there
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(CaFile(expected)));

  const auto read = ReadCa(buffer.str(), &tree.header);
  ExpectReference(read->DynamicSizeList()[1], tree.group, ch[1], "size 1");
  ExpectReference(read->OutputQuantity(), tree.group, ch[3], "output");
  ExpectReference(read->AxisReferenceList()[1], nullptr, ch[6], "axis 1");
  EXPECT_EQ(read->AxisConversionList(),
            (std::vector<IChannelConversion*>{tree.conversion, nullptr}));
}

// The nested array is written before the outer one, so the outer composition link can hold its
// position 64; the outer block follows at 64 + 56 = 120. The null composition leaves no bytes, and
// only one composition reads back.
TEST(Ca4BlockTest, WritesTheCompositionFirst) {
  Ca4Block outer;
  outer.SetDimensionSizes({4});
  auto nested = std::make_unique<Ca4Block>();
  nested->SetType(ArrayType::ClassificationResult);
  nested->SetDimensionSizes({2});
  outer.AddComposition(std::move(nested));
  outer.AddComposition(nullptr);

  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  outer.Write(buffer);
  CaLayout inner_layout;
  inner_layout.type = 4;
  inner_layout.sizes = {2};
  CaLayout outer_layout;
  outer_layout.links = {64};
  outer_layout.sizes = {4};
  BlockBuilder expected;
  expected.Zeros(64);
  AppendCa(expected, inner_layout);
  AppendCa(expected, outer_layout);
  EXPECT_EQ(ToBytes(buffer.str()), ToBytes(expected.Str()));

  // Write set the outer block's position, and ReadCa seeks there.
  const auto read = ReadCa(buffer.str(), nullptr, outer.FilePosition());
  ASSERT_EQ(read->Compositions().size(), 1u);
  const auto* inner =
      dynamic_cast<const Ca4Block*>(read->Compositions()[0].get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Type(), ArrayType::ClassificationResult);
  EXPECT_EQ(inner->DimensionSizes(), std::vector<uint64_t>{2});
}

TEST(Ca4BlockTest, ResetForWritingTakesTheChannelSize) {
  struct Case {
    uint32_t bits;
    int32_t byte_offset;
  };
  // The byte offset becomes the parent channel's bit count rounded up to whole bytes, 12 bits to 2
  // and 65 to 9. The invalid bit base goes to 0.
  const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {12, 2}, {64, 8}, {65, 9}};
  for (const auto& test : cases) {
    ChannelTarget channel(0, "c");
    channel.BitCount(test.bits);
    // The source array holds byte offset 77 and invalid base 5, values the reset must replace.
    std::stringbuf source(
        CaFile(CaLayout{.byte_offset = 77, .invalid_base = 5}), kInOut);
    SeekTo(source, 64);
    Ca4Block block;
    block.Read(source);
    // The parent channel is set after Read and before ResetForWriting, which takes the bit count
    // from it.
    block.SetParentChannel(&channel);
    block.ResetForWriting();
    EXPECT_EQ(block.ByteOffsetBase(), test.byte_offset) << test.bits;
    EXPECT_EQ(block.InvalidBitPositionBase(), 0u) << test.bits;
  }
  // Without a parent channel nothing changes.
  auto block = ReadCa(CaFile(CaLayout{.byte_offset = 77, .invalid_base = 5}));
  block->ResetForWriting();
  EXPECT_EQ(block->ByteOffsetBase(), 77);
  EXPECT_EQ(block->InvalidBitPositionBase(), 5u);
}

// ---- Damaged and hostile blocks -----------------------------------------

// "failed" for a read failure or a refused structure; an allocation failure
// or any other exception means the read sized something from the file
// before checking it.
std::string ReadError(std::streambuf& buffer, const MdfBlock* parent,
                      bool chains = false) {
  try {
    SeekTo(buffer, 64);
    // chains picks ChannelArray, so composition channels are followed as a chain.
    std::unique_ptr<Ca4Block> block = chains ? std::make_unique<ChannelArray>()
                                             : std::make_unique<Ca4Block>();
    block->SetParent(parent);
    block->Read(buffer);
  } catch (const std::runtime_error&) {
    return "failed";
  } catch (const std::exception& err) {
    return std::string("unexpected: ") + err.what();
  }
  return "ok";
}

std::string ReadError(const std::string& bytes, const MdfBlock* parent,
                      bool chains = false) {
  // Wraps the bytes in a fresh stream for one read.
  std::stringbuf buffer(bytes, kInOut);
  return ReadError(buffer, parent, chains);
}

TEST(Ca4BlockTest, DamagedAndHostileArraysFailFast) {
  struct Case {
    const char* name;
    std::string bytes;
    bool chains = false;
    bool below_channel = false;
  };
  // Starts from a valid array with one dimension of size 2 and applies a single change, so each
  // case breaks one rule.
  const auto with = [](auto change) {
    CaLayout ca;
    ca.sizes = {2};
    change(ca);
    return CaFile(ca);
  };
  // Arrays nested 80 deep, each in the next block of 64 bytes.
  BlockBuilder deep;
  deep.Zeros(64);
  for (int64_t level = 1; level <= 80; ++level) {
    CaLayout ca;
    // Level k sits at 64 * k and links to 64 * (k + 1); level 80 links to 0.
    ca.links = {level < 80 ? 64 * (level + 1) : 0};
    AppendCa(deep, ca).PadTo(static_cast<size_t>(64 * (level + 1)));
  }
  // A chain of channels that comes back to its first channel.
  BlockBuilder loop;
  loop.Zeros(64);
  // The array's composition is the channel at 128, which links to 160, which links back to 128.
  AppendCa(loop, CaLayout{.links = {128}});
  loop.PadTo(128).Header4("##CN", 32, {160}).PadTo(160);
  loop.Header4("##CN", 32, {128});
  // A composition that is a text block.
  BlockBuilder text;
  text.Zeros(64);
  AppendCa(text, CaLayout{.links = {128}});
  text.PadTo(128).TextBlock("##TX", "not an array");

  const Case cases[] = {
      {"another block type",
       BlockBuilder().Zeros(64).Header4("##CN", 64, {0}).Zeros(32).Str()},
      {"too short for the fixed fields",
       with([](CaLayout& ca) { ca.length = 24 + 8 + 12; })},
      {"dimension sizes past the block",
       with([](CaLayout& ca) { ca.dimensions = 3; })},
      {"65535 dimensions in a small block",
       with([](CaLayout& ca) { ca.dimensions = 65535; })},
      {"dimension product overflowing 64 bits", with([](CaLayout& ca) {
         // 2^32 * 2^32 = 2^64, which wraps to 0 in 64 bits.
         ca.sizes = {k2Pow32, k2Pow32};
       })},
      {"dimension sum overflowing 64 bits", with([](CaLayout& ca) {
         ca.flags = CaFlag::FixedAxis;
         // The sizes are summed here, and (2^64 - 1) + 1 wraps to 0.
         ca.sizes = {~uint64_t{0}, 1};
       })},
      {"cycle counts for a size of 2^40", with([](CaLayout& ca) {
         ca.storage = 1;
         // A size of 2^40 asks for 2^40 cycle counts where two are laid out.
         ca.sizes = {k2Pow40};
         ca.cycle_counts = {1, 2};
       })},
      {"axis values for a size of 2^40", with([](CaLayout& ca) {
         ca.flags = CaFlag::Axis | CaFlag::FixedAxis;
         ca.sizes = {k2Pow40};
         ca.links = {0, 0};
         ca.axis_values = {1.0};
       })},
      {"data links for a size of 2^40", with([](CaLayout& ca) {
         ca.storage = 2;
         ca.sizes = {k2Pow40};
         ca.links = {0, 0, 0};
         ca.cycle_counts = {1};
       })},
      {"only part of the cycle counts", with([](CaLayout& ca) {
         ca.storage = 1;
         // Size 3 needs three cycle counts; two are present.
         ca.sizes = {3};
         ca.cycle_counts = {1, 2};
       })},
      {"DG template with fewer data links", with([](CaLayout& ca) {
         ca.storage = 2;
         // Storage 2 with size 2 needs two data links; one is present.
         ca.links = {0, 0x100};
         ca.cycle_counts = {1, 2};
       })},
      {"axis without its links", with([](CaLayout& ca) {
         ca.flags = CaFlag::Axis;
         ca.links = {0, 0, 0, 0};  // needs 1 + 1 + 3
       })},
      {"size channels without their links",
       with([](CaLayout& ca) { ca.flags = CaFlag::DynamicSize; })},
      {"CN template values past a record",
       with([](CaLayout& ca) { ca.sizes = {k2Pow32}; })},
      {"CN template values of a wide channel past a record",
       with([](CaLayout& ca) { ca.sizes = {uint64_t{1} << 30}; }), false, true},
      {"composition links to the array itself",
       with([](CaLayout& ca) { ca.links = {64}; })},
      {"composition past the end of the file",
       with([](CaLayout& ca) { ca.links = {1 << 20}; })},
      {"composition is a text block", text.Str()},
      {"arrays nested 80 deep", deep.Str()},
      {"channel chain in a circle", loop.Str(), true},
  };
  FakeHeader header;
  auto* channel = header.Add(std::make_unique<ChannelTarget>(0x1000, "wide"));
  // The wide channel has 8 data bytes and is the parent only for the case marked below_channel.
  channel->DataBytes(8);
  // The stream goes on past the blocks laid out, so a read sized from a
  // count the block does not hold runs into these bytes instead of ending
  // at the end of the stream. A failing read reads each block laid out after
  // the 64 bytes of file start once at most, and the id of one block it
  // then refuses to follow; a read that went round a cycle or ran past a
  // block would read more. The budget ends a read that would never stop.
  const std::string tail(4096, '\0');
  for (const auto& test : cases) {
    const MdfBlock* parent =
        test.below_channel ? static_cast<const MdfBlock*>(channel) : &header;
    // The budget is twice the whole stream, so only a read that rereads or circles can exhaust it.
    work_meter::CountingBuffer buffer(test.bytes + tail,
                                      2 * (test.bytes.size() + tail.size()));
    EXPECT_EQ(ReadError(buffer, parent, test.chains), "failed") << test.name;
    EXPECT_FALSE(buffer.Exhausted()) << test.name;
    // The bound is the bytes laid out after the 64-byte start, plus 4 for one refused block id.
    EXPECT_LE(buffer.BytesRead(), test.bytes.size() - 64 + 4) << test.name;
  }
  // The same values that fit are read: a byte-wide channel's 2^30 values.
  EXPECT_EQ(
      ReadError(with([](CaLayout& ca) { ca.sizes = {uint64_t{1} << 30}; }),
                &header),
      "ok");
}

}  // namespace
}  // namespace mdf::detail

// Data lists: reading the blocks behind data links (single blocks, DL and
// LD chains, HL), the flattened block list, sizes and copies, the DL, HL
// and LD fields and rows, the writers, and hostile lists (loops, counts
// larger than their block), which must fail fast.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data_image.h"
#include "datablock.h"
#include "datalistblock.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"

using mdf::test::BlockBuilder;
using mdf::test::Counting;
using mdf::test::DataImage;
using mdf::test::DzOf;
using mdf::test::Image;
using mdf::test::kInOut;
using mdf::test::Vec;

namespace mdf::detail {
namespace {

/// The owner of a data link, as a data group or channel is.
class Owner : public DataListBlock {
 public:
  // Makes the given vector the link list and keeps link_count_ equal to its size, so the list
  // readers see every entry; the owner also gets a block type of its own.
  explicit Owner(std::vector<int64_t> links) {
    block_type_ = "##OW";
    link_list_ = std::move(links);
    link_count_ = link_list_.size();
  }
  // Reads nothing and reports 0 bytes: the owner's links come only from the constructor, and the
  // tests call ReadBlockList or ReadLinkList on it directly.
  size_t Read(std::streambuf& /*buffer*/) override { return 0; }
};

/// A "##DL" block listing `data` (link 0, the next list, is 0); `count`
/// is the number of data links unless given.
BlockBuilder DlImage(const std::vector<int64_t>& data, uint8_t flags,
                     uint64_t equal_length,
                     const std::vector<uint64_t>& offsets,
                     std::optional<uint32_t> count = {}) {
  // Link 0 is the next DL and stays 0 here; tests that build a chain set it afterwards with
  // SetLink.
  std::vector<int64_t> links{0};
  links.insert(links.end(), data.begin(), data.end());
  const bool equal = (flags & 1) != 0;
  // The body after the links is 8 bytes of flags, padding and count, then either one 64-bit equal
  // length when flag bit 0 is set or one 64-bit offset per entry of offsets. For DlOffsets({a, b},
  // {0, 2}) that is 3 links and a body of 8 + 16 bytes, a block of 24 + 24 + 24 = 72 bytes.
  const size_t fields = 8 + (equal ? 8 : 8 * offsets.size());
  BlockBuilder block;
  // The length comes from the links and fields computed above, not from count, so a count given by
  // a test can claim more entries than the block has room for.
  block.Header4("##DL", 24 + 8 * links.size() + fields, links)
      .U8(flags)
      .Zeros(3)
      .U32(count.value_or(static_cast<uint32_t>(data.size())));
  // Only the tail that matches the flags byte is written; with the equal flag set, any offsets
  // passed in are dropped.
  if (equal) {
    block.U64(equal_length);
  } else {
    for (const uint64_t offset : offsets) {
      block.U64(offset);
    }
  }
  return block;
}

// A DL with the equal-length flag clear, whose body carries the given offsets.
BlockBuilder DlOffsets(const std::vector<int64_t>& data,
                       const std::vector<uint64_t>& offsets) {
  return DlImage(data, 0, 0, offsets);
}

// A DL with flag bit 0 set, whose body carries the single equal length and no offsets.
BlockBuilder DlEqual(const std::vector<int64_t>& data, uint64_t length) {
  return DlImage(data, 1, length, {});
}

// A 40-byte HL: the 24-byte header with its one link to the first DL, then 16-bit flags, an 8-bit
// zip type and 5 bytes of padding, 24 + 8 + 2 + 1 + 5 = 40.
BlockBuilder HlImage(int64_t first_dl, uint16_t flags, uint8_t zip_type) {
  BlockBuilder block;
  block.Header4("##HL", 40, {first_dl}).U16(flags).U8(zip_type).Zeros(5);
  return block;
}

// File positions of the given blocks in their order, so a flattened list can be compared with the
// positions Image::Add returned.
std::vector<int64_t> Positions(const std::vector<const DataBlock*>& blocks) {
  std::vector<int64_t> positions;
  for (const auto* block : blocks) {
    positions.push_back(block->FilePosition());
  }
  return positions;
}

// Block types of the list's direct children only; a nested list shows as its own type, such as
// "DL", not as the blocks it holds.
std::vector<std::string> Types(const DataListBlock& list) {
  std::vector<std::string> types;
  for (const auto& block : list.Blocks()) {
    types.push_back(block->BlockType());
  }
  return types;
}

// Sizes the target by DataSize, copies every block into it and checks that the offset ended
// exactly at that size, so a copy that writes too little or more than announced fails the calling
// test.
std::vector<uint8_t> CopyAll(const DataListBlock& list,
                             std::streambuf& buffer) {
  std::vector<uint8_t> data(list.DataSize());
  uint64_t offset = 0;
  list.CopyDataToBuffer(buffer, data, offset);
  EXPECT_EQ(offset, data.size());
  return data;
}

/// The rows of `block` from the first header or link row labelled `from`
/// on, as "label=value".
std::vector<std::string> RowsFrom(const MdfBlock& block,
                                  const std::string& from) {
  // A row starts the output only when it carries the label and is a header or link row; a value
  // row with the same label does not.
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  std::vector<std::string> texts;
  bool on = false;
  for (const auto& row : rows) {
    // Once set, on stays true, so every row after the first match is kept, including rows with
    // other labels and separator rows.
    on = on || (row.label == from && row.type != PropertyRowType::ValueRow);
    if (on) {
      texts.push_back(row.label + "=" + row.value);
    }
  }
  return texts;
}

TEST(DataListTest, ReadBlockListTakesDataBlocksInLinkOrder) {
  Image image;
  const int64_t dt1 = image.Add(DataImage("##DT", "first"));
  const int64_t other = image.Add(DataImage("##XX", "skip me"));
  const int64_t dt2 = image.Add(DataImage("##DT", "second"));
  const int64_t dz = image.Add(DzOf("third"));
  auto buffer = image.Buffer();

  // Reading starts at index 1, and the zero and negative links at indices 3 and 4 are passed over
  // rather than refused, so the list yields three blocks.
  Owner owner({0, dt1, dt2, 0, -8, dz});
  owner.ReadBlockList(buffer, 1, 1000);  // a count beyond the links
  EXPECT_EQ(Types(owner), (std::vector<std::string>{"DT", "DT", "DZ"}));
  for (const auto& block : owner.Blocks()) {
    // Each block read from the list has the owner as its parent.
    EXPECT_EQ(block->Parent(), &owner);
  }
  // The DZ block contributes the bytes it was made from, so the copy joins the three payloads.
  EXPECT_EQ(Vec("firstsecondthird"), CopyAll(owner, buffer));

  // A list is read once.
  owner.ReadBlockList(buffer, 1, 6);
  // ReadLinkList on the same list adds nothing either.
  owner.ReadLinkList(buffer, 1);
  EXPECT_EQ(owner.Blocks().size(), 3u);

  // Starting at index 2 with a count of 1 takes only dt2, so the copy holds its bytes alone.
  Owner partial({0, dt1, dt2, dz});
  partial.ReadBlockList(buffer, 2, 1);
  EXPECT_EQ(Vec("second"), CopyAll(partial, buffer));
  // A start index of 5 lies beyond the two links, which leaves the list empty without throwing.
  Owner beyond({0, dt1});
  beyond.ReadBlockList(buffer, 5, 3);
  EXPECT_TRUE(beyond.Blocks().empty());

  // An entry that is no data block would leave a gap in the data, so the
  // records after it would be read out of step: the list is refused.
  Owner damaged({0, dt1, other, dt2});
  // Unlike a zero or negative link, a link to a block that holds no data makes ReadBlockList
  // throw.
  EXPECT_THROW(damaged.ReadBlockList(buffer, 1, 3), std::runtime_error);
}

TEST(DataListTest, ReadLinkListPassesOverWhatHoldsNoData) {
  Image image;
  const int64_t dt = image.Add(DataImage("##DT", "data"));
  const int64_t cg = image.Add(DataImage("##CG", std::string(40, '\0')));
  auto buffer = image.Buffer();
  struct Case {
    const char* name;
    std::vector<int64_t> links;
    uint64_t index;
  };
  // Each case names one link or index that ReadLinkList must pass over without throwing, leaving
  // no blocks and a data size of 0; a CG here is passed over, whereas ReadBlockList refused the
  // unknown block.
  const Case cases[] = {
      {"link 0", {0, 0}, 1},
      {"negative link", {0, -dt}, 1},
      {"index beyond the links", {0, dt}, 2},
      {"a channel group", {cg}, 0},
  };
  for (const auto& test : cases) {
    Owner owner(test.links);
    owner.ReadLinkList(buffer, test.index);
    EXPECT_TRUE(owner.Blocks().empty()) << test.name;
    EXPECT_EQ(owner.DataSize(), 0u);
  }
  // Index 2 picks the third link, so the zero links before it do not matter.
  Owner single({0, 0, dt});
  single.ReadLinkList(buffer, 2);
  EXPECT_EQ(Types(single), std::vector<std::string>{"DT"});
}

TEST(DataListTest, DlChainMembersAreDirectChildrenInChainOrder) {
  Image image;
  const int64_t a = image.Add(DataImage("##DT", "aa"));
  const int64_t b = image.Add(DzOf("bbb"));
  const int64_t c = image.Add(DataImage("##DT", "cccc"));
  const int64_t d = image.Add(DataImage("##SD", "d"));
  const int64_t e = image.Add(DzOf("eeeeeeee", 3));
  // dl1 and dl2 give offsets 0, 2 and 5, the running starts of aa, bbb and cccc.
  const int64_t dl1 = image.Add(DlOffsets({a, b}, {0, 2}));
  const int64_t dl2 = image.Add(DlOffsets({c}, {5}));
  // The last list of the chain has no links at all: that ends the chain.
  BlockBuilder last;
  // A DL of 32 bytes: the 24-byte header with no links, then 8 bytes of flags, padding and a count
  // of 0.
  last.Header4("##DL", 32, {}).U8(0).Zeros(3).U32(0);
  const int64_t dl3 = image.Add(last);
  // Linking after the blocks are added lets each DL point at one placed after it: dl1 to dl2 to
  // dl3.
  image.SetLink(dl1, 0, dl2);
  image.SetLink(dl2, 0, dl3);
  // A second chain that shares nothing with the first.
  const int64_t dl4 = image.Add(DlOffsets({d, e}, {0, 1}));
  auto buffer = image.Buffer();

  // The chain is reached through index 2 of the owner; its three DLs become direct children of the
  // owner rather than nesting inside one another.
  Owner owner({0, 0, dl1});
  owner.ReadLinkList(buffer, 2);
  EXPECT_EQ(Types(owner), (std::vector<std::string>{"DL", "DL", "DL"}));
  std::vector<const DataBlock*> blocks;
  // Flattening walks the DLs in chain order and yields only their data blocks, 2 + 3 + 4 = 9 bytes
  // in all.
  owner.DataBlockList(blocks);
  EXPECT_EQ(Positions(blocks), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(owner.DataSize(), 9u);
  EXPECT_EQ(CopyAll(owner, buffer), Vec("aabbbcccc"));

  // The search reaches the blocks of nested lists, then the owner itself.
  ASSERT_NE(owner.FindBlock(c), nullptr);
  EXPECT_EQ(owner.FindBlock(c)->FilePosition(), c);
  // The position of a list finds the DL object itself, the owner's second child.
  EXPECT_EQ(owner.FindBlock(dl2), owner.Blocks()[1].get());
  // Position 0 matches the owner, and d, which lies in a chain the owner does not reach, is not
  // found.
  EXPECT_EQ(owner.FindBlock(0), &owner);
  EXPECT_EQ(owner.FindBlock(d), nullptr);

  // An SD block and a DZ block listed in a DL are both read as data, 1 + 8 bytes.
  Owner second({dl4});
  second.ReadLinkList(buffer, 0);
  EXPECT_EQ(CopyAll(second, buffer), Vec("deeeeeeee"));
}

TEST(DataListTest, EmptyBlocksInsideAListAreSkippedNotTheEnd) {
  Image image;
  const int64_t a = image.Add(DataImage("##DT", Counting(10)));
  const int64_t empty = image.Add(DataImage("##DT", ""));
  const int64_t empty_dz = image.Add(DzOf(""));
  const int64_t b = image.Add(DataImage("##DT", Counting(20, 10)));
  // The offsets run 0, 10, 10, 10 because the two empty blocks add no bytes before b.
  const int64_t dl =
      image.Add(DlOffsets({a, empty, empty_dz, b}, {0, 10, 10, 10}));
  auto buffer = image.Buffer();
  Owner owner({dl});
  owner.ReadLinkList(buffer, 0);
  std::vector<const DataBlock*> blocks;
  owner.DataBlockList(blocks);
  // The empty DT and DZ are left out of the flattened list, yet b after them is still reached.
  EXPECT_EQ(Positions(blocks), (std::vector<int64_t>{a, b}));
  // The copy is the 10 bytes of a followed directly by the 20 of b, with no gap for the empty
  // blocks.
  EXPECT_EQ(CopyAll(owner, buffer), Vec(Counting(30)));
}

TEST(DataListTest, CopyStopsAtTheFirstBlockWithoutRoom) {
  Image image;
  const int64_t a = image.Add(DataImage("##DT", Counting(10)));
  const int64_t b = image.Add(DzOf(Counting(20, 10)));
  const int64_t c = image.Add(DataImage("##DT", Counting(30, 30)));
  // The equal length of 30 does not decide the sizes: the blocks hold 10, 20 and 30 bytes, and
  // DataSize is their sum, 60.
  const int64_t dl = image.Add(DlEqual({a, b, c}, 30));
  auto buffer = image.Buffer();
  Owner owner({dl});
  owner.ReadLinkList(buffer, 0);
  EXPECT_EQ(owner.DataSize(), 60u);
  EXPECT_EQ(CopyAll(owner, buffer), Vec(Counting(60)));

  // With 59 bytes, a and b fit in 30, leaving 29 for c, which needs 30.
  std::vector<uint8_t> short_buffer(59);
  uint64_t offset = 0;
  // The copy throws when it reaches c.
  EXPECT_THROW(owner.CopyDataToBuffer(buffer, short_buffer, offset),
               std::runtime_error);
  EXPECT_EQ(offset, 30u);  // the first two blocks were copied
  // The bytes already copied stay in the target.
  EXPECT_EQ(
      std::vector<uint8_t>(short_buffer.begin(), short_buffer.begin() + 30),
      Vec(Counting(30)));
}

TEST(DataListTest, HostileListsFailFast) {
  struct Case {
    const char* name;
    std::string image;
    int64_t link;
  };
  std::vector<Case> cases;
  {
    Image image;
    const int64_t dt = image.Add(DataImage("##DT", "x"));
    const int64_t dl1 = image.Add(DlOffsets({dt}, {0}));
    // dl2 is an empty DL; pointing each at the other closes a loop that never reaches a chain end.
    const int64_t dl2 = image.Add(DlOffsets({}, {}));
    image.SetLink(dl1, 0, dl2);
    image.SetLink(dl2, 0, dl1);
    cases.push_back({"cyclic DL chain", image.Str(), dl1});
  }
  {
    Image image;
    const int64_t dl = image.Add(DlOffsets({}, {}));
    // The single DL names its own position as next.
    image.SetLink(dl, 0, dl);
    cases.push_back({"DL that names itself next", image.Str(), dl});
  }
  {
    Image image;
    const int64_t hl = image.Add(HlImage(0, 0, 0));
    // The HL's first DL link is the HL itself.
    image.SetLink(hl, 0, hl);
    cases.push_back({"HL that names itself", image.Str(), hl});
  }
  {
    Image image;
    const int64_t dt = image.Add(DataImage("##DT", "x"));
    // The same DT appears as both entries of one DL.
    const int64_t dl = image.Add(DlOffsets({dt, dt}, {0, 1}));
    cases.push_back({"one block listed twice", image.Str(), dl});
  }
  // Each count claims far more entries than the one link and one offset or equal length the block
  // holds, tried with flag bit 0 both clear and set.
  for (const uint32_t count : {1'000'000'000u, 0xFFFFFFFFu}) {
    for (const uint8_t flags : {0, 1}) {
      Image image;
      const int64_t dt = image.Add(DataImage("##DT", "x"));
      const int64_t dl = image.Add(DlImage({dt}, flags, 1, {0}, count));
      cases.push_back({"DL entry count beyond its block", image.Str(), dl});
    }
  }
  {
    Image image;
    // An LD with one link and 32 body bytes whose count field claims 0x10000000 entries.
    const int64_t ld = image.Add(BlockBuilder()
                                     .Header4("##LD", 24 + 8 + 16 + 16, {0})
                                     .U32(0x02)
                                     .U32(0x10000000)
                                     .Zeros(16)
                                     .Zeros(16));
    cases.push_back({"LD entry count beyond its block", image.Str(), ld});
  }
  {
    Image image;
    const int64_t dt = image.Add(DataImage("##DT", "xy"));
    // Offsets 5 then 4: the second block would start before the first.
    const int64_t dl = image.Add(DlOffsets({dt, dt}, {5, 4}));
    cases.push_back({"DL offsets going back", image.Str(), dl});
  }
  {
    Image image;
    const int64_t dv = image.Add(DataImage("##DV", "xy"));
    // An LD with flags 0 and two entries whose sample offsets fall from 9 to 3.
    const int64_t ld =
        image.Add(BlockBuilder()
                      .Header4("##LD", 24 + 24 + 8 + 16, {0, dv, dv})
                      .U32(0)
                      .U32(2)
                      .U64(9)
                      .U64(3));
    cases.push_back({"LD sample offsets going back", image.Str(), ld});
  }
  {
    Image image;
    const int64_t dt = image.Add(DataImage("##DT", "xy"));
    // Half the 64-bit range plus one is 2^63; two blocks of that length total 2^64, which a 64-bit
    // size cannot hold.
    const int64_t dl = image.Add(
        DlEqual({dt, dt}, std::numeric_limits<uint64_t>::max() / 2 + 1));
    cases.push_back({"DL equal length beyond 64 bits", image.Str(), dl});
  }
  // Each image is read through a fresh buffer by an owner holding only its link, and the read
  // itself must throw, before any copy.
  for (const auto& test : cases) {
    std::stringbuf buffer(test.image, kInOut);
    Owner owner({test.link});
    EXPECT_THROW(owner.ReadLinkList(buffer, 0), std::runtime_error)
        << test.name;
  }
}

TEST(DataListTest, DlFieldsAndRows) {
  Image image;
  const int64_t a = image.Add(DataImage("##DT", "a"));
  const int64_t b = image.Add(DataImage("##DT", "b"));
  const int64_t c = image.Add(DataImage("##DT", "c"));
  // An equal length of 4,000,000 is kept as stored even though each block holds one byte.
  const int64_t equal = image.Add(DlEqual({a, b, c}, 4'000'000));
  const int64_t offsets = image.Add(DlOffsets({a, b}, {0, 1}));
  // Time values announced: they are not read, the blocks are.
  const int64_t timed = image.Add(DlImage({a, b}, 2, 0, {0, 1}));
  // Three blocks counted, two linked.
  const int64_t missing = image.Add(DlImage({a, b}, 0, 0, {0, 1, 2}, 3));
  auto buffer = image.Buffer();
  // Reads a Dl4Block at the given position and checks the byte count Read reports against the
  // block layout.
  auto read = [&](int64_t at, size_t expected_bytes) {
    auto dl = std::make_unique<Dl4Block>();
    SeekTo(buffer, at);
    EXPECT_EQ(dl->Read(buffer), expected_bytes);
    return dl;
  };

  // 24 header bytes, 4 links of 8 and 16 body bytes: flags, padding, count and the equal length.
  const auto dl_equal = read(equal, 24 + 32 + 16);
  EXPECT_EQ(dl_equal->Blocks().size(), 3u);
  EXPECT_EQ(dl_equal->EqualLength(), 4'000'000u);
  // After the links comes a separator row with empty label and value, then the information rows;
  // flag bit 0 is shown as Equal.
  EXPECT_EQ(RowsFrom(*dl_equal, "Links"),
            (std::vector<std::string>{
                "Links=", "Next DL=0x0", "Data=" + ToHexString(a),
                "Data=" + ToHexString(b), "Data=" + ToHexString(c), "=",
                "Information=", "Flags=Equal", "Nof Data Blocks=3",
                "Equal Length=4000000"}));

  // 24 header bytes, 3 links and a body of 8 bytes plus two offsets.
  const auto dl_offsets = read(offsets, 24 + 24 + 24);
  EXPECT_EQ(dl_offsets->BlockOffset(1), 1u);
  // An index past the stored offsets reads as 0 rather than failing.
  EXPECT_EQ(dl_offsets->BlockOffset(2), 0u);
  EXPECT_EQ(
      RowsFrom(*dl_offsets, "Information"),
      (std::vector<std::string>{"Information=", "Flags=", "Nof Data Blocks=2",
                                "Equal Length=0", "Offset=0", "Offset=1"}));

  // The time flag is set but the block holds no time values, so TimeValue reads 0 while both
  // blocks are still read.
  const auto dl_timed = read(timed, 24 + 24 + 24);
  EXPECT_EQ(dl_timed->Blocks().size(), 2u);
  EXPECT_EQ(dl_timed->TimeValue(0), 0u);

  // Three offsets make the body 32 bytes, though only two data links exist.
  const auto dl_missing = read(missing, 24 + 24 + 32);
  EXPECT_EQ(dl_missing->Blocks().size(), 2u);
  const auto rows = RowsFrom(*dl_missing, "Links");
  // The rows cover all three counted blocks: after Links, Next DL and the two real data links, the
  // third entry has no link and shows as 0x0.
  EXPECT_EQ(rows[4], "Data=0x0");
}

TEST(DataListTest, DlSettersAndWriter) {
  Dl4Block dl;
  // An equal length of 0 leaves flag bit 0 clear.
  dl.SetEqualLength(0);
  EXPECT_EQ(dl.Flags(), 0);
  // Setting index 3 grows the offset list, and the earlier entries read 0.
  dl.SetBlockOffset(3, 7);
  EXPECT_EQ(dl.BlockOffset(0), 0u);
  EXPECT_EQ(dl.BlockOffset(3), 7u);
  // A non-zero equal length sets the equal flag, and setting an offset afterwards clears it again.
  dl.SetEqualLength(100);
  EXPECT_EQ(dl.Flags(), 1);
  dl.SetBlockOffset(0, 0);
  EXPECT_EQ(dl.Flags(), 0);
  // Setting a time value gives flags 2, with the equal flag still clear.
  dl.SetTimeValue(1, 42);
  EXPECT_EQ(dl.Flags(), 2);

  // A new list of two blocks, offsets as stored (none for the second).
  for (const bool equal : {false, true}) {
    Dl4Block list;
    // Only the first offset is stored; the writer still emits one offset per block.
    list.SetBlockOffset(0, 0);
    if (equal) {
      list.SetEqualLength(100);
    }
    for (const char* payload : {"first", "second"}) {
      auto dt = std::make_unique<Dt4Block>();
      dt->AssignData(Vec(payload));
      list.Blocks().push_back(std::move(dt));
    }
    // The buffer starts with 64 zero bytes, so the DL is appended at 64 and its blocks after it.
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    const size_t written = list.Write(buffer);
    // 24 header bytes and 3 links make 48; the equal form adds 8 body bytes and one length (64),
    // the offset form 8 body bytes and two offsets (72).
    EXPECT_EQ(written, equal ? 64u : 72u);
    EXPECT_EQ(list.BlockLength(), written);
    const int64_t first = list.Blocks()[0]->FilePosition();
    const int64_t second = list.Blocks()[1]->FilePosition();
    // The first DT is written directly after the DL, at 64 plus the DL's length.
    EXPECT_EQ(first, 64 + static_cast<int64_t>(written));
    const std::string expected = equal
                                     ? DlEqual({first, second}, 100).Str()
                                     : DlOffsets({first, second}, {0, 0}).Str();
    EXPECT_EQ(buffer.str().substr(64, written), expected);

    // Reading the written DL back through a data link gives the two payloads in order.
    Owner owner({64});
    owner.ReadLinkList(buffer, 0);
    EXPECT_EQ(CopyAll(owner, buffer), Vec("firstsecond"));

    // Written again: only a block that is new is appended and linked.
    const size_t size = buffer.str().size();
    // A second Write reports the same length, and the stream does not grow.
    EXPECT_EQ(list.Write(buffer), written);
    EXPECT_EQ(buffer.str().size(), size);
  }
}

TEST(DataListTest, HlHoldsItsDlChain) {
  Image image;
  const int64_t a = image.Add(DzOf(Counting(40), 4));
  const int64_t b = image.Add(DzOf(Counting(40, 40)));
  const int64_t c = image.Add(DzOf(Counting(7, 80)));
  // dl1 holds a and b, dl2 holds c; link 0 of dl1 joins them into one chain that the HL names as
  // its first DL.
  const int64_t dl1 = image.Add(DlEqual({a, b}, 40));
  const int64_t dl2 = image.Add(DlEqual({c}, 40));
  image.SetLink(dl1, 0, dl2);
  // HL flags 1 and zip type 7, a zip type the rows show as Unknown.
  const int64_t hl = image.Add(HlImage(dl1, 1, 7));
  auto buffer = image.Buffer();

  Owner owner({0, hl});
  owner.ReadLinkList(buffer, 1);
  ASSERT_EQ(Types(owner), std::vector<std::string>{"HL"});
  const auto& hl_block = dynamic_cast<const Hl4Block&>(*owner.Blocks()[0]);
  EXPECT_EQ(hl_block.Flags(), 1);
  EXPECT_EQ(hl_block.ZipType(), 7);
  // The HL's children are the two DLs of the chain, not their data blocks.
  EXPECT_EQ(Types(hl_block), (std::vector<std::string>{"DL", "DL"}));
  // The copy descends through the HL and both DLs: 40 + 40 + 7 = 87 bytes.
  EXPECT_EQ(CopyAll(owner, buffer), Vec(Counting(87)));
  EXPECT_EQ(RowsFrom(hl_block, "Links"),
            (std::vector<std::string>{"Links=", "First DL=" + ToHexString(dl1),
                                      "=", "Information=", "Flags=Equal",
                                      "Zip Type=Unknown"}));
}

TEST(DataListTest, HlWritesItsChainAndReadsBack) {
  // As signal data beyond one chunk are stored: an HL over one DL of equal
  // length whose blocks are DZ blocks of original type SD.
  const std::string data = Counting(2500, 1);
  Hl4Block hl;
  hl.Flags(1);
  hl.ZipType(0);
  auto dl = std::make_unique<Dl4Block>();
  dl->SetEqualLength(1000);
  // 2500 bytes taken in steps of 1000 give three DZ blocks of 1000, 1000 and 500 bytes.
  for (size_t start = 0; start < data.size(); start += 1000) {
    auto dz = std::make_unique<Dz4Block>();
    dz->OrigBlockType("SD");
    dz->AssignData(Vec(data.substr(start, 1000)));
    dl->Blocks().push_back(std::move(dz));
  }
  hl.Blocks().push_back(std::move(dl));
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  // Write reports only the HL's own 40 bytes; the DL and its DZ blocks are written too, as the
  // read back below shows.
  EXPECT_EQ(hl.Write(buffer), 40u);
  EXPECT_EQ(hl.BlockLength(), 40u);
  EXPECT_EQ(hl.Links().size(), 1u);
  // The HL's single link is set to where its DL was written.
  EXPECT_EQ(hl.Link(0), hl.Blocks()[0]->FilePosition());
  EXPECT_EQ(buffer.str().substr(64, 40), HlImage(hl.Link(0), 1, 0).Str());

  Owner owner({64});
  owner.ReadLinkList(buffer, 0);
  EXPECT_EQ(CopyAll(owner, buffer), Vec(data));
  // The DZ blocks keep SD as their original type, so the owner does not report RD data.
  EXPECT_FALSE(owner.IsRdBlock());
}

TEST(DataListTest, LdReadsValueBlocksButNotInvalidationBlocks) {
  Image image;
  const int64_t dv1 = image.Add(DataImage("##DV", "v1"));
  const int64_t dv2 = image.Add(DataImage("##DV", "v2"));
  const int64_t di1 = image.Add(DataImage("##DI", "i1"));
  const int64_t di2 = image.Add(DataImage("##DI", "i2"));
  // The LD carries next, two DV links and two DI links (40 bytes), flags and count (8), an equal
  // sample count (8) and two time values (16).
  const int64_t ld = image.Add(
      BlockBuilder()
          .Header4("##LD", 24 + 40 + 8 + 8 + 16, {0, dv1, dv2, di1, di2})
          .U32(0x80000003)
          .U32(2)
          .U64(500)
          .U64(11)
          .U64(22));
  // An LD with only a next link, flags 0 and a count of 0, chained after the first.
  const int64_t empty =
      image.Add(BlockBuilder().Header4("##LD", 24 + 8 + 8, {0}).U32(0).U32(0));
  image.SetLink(ld, 0, empty);
  auto buffer = image.Buffer();

  Ld4Block block;
  SeekTo(buffer, ld);
  // Read reports every byte of the block, the invalidation links and time values included.
  EXPECT_EQ(block.Read(buffer), 24u + 40 + 8 + 8 + 16);
  EXPECT_EQ(block.EqualSampleCount(), 500u);
  EXPECT_EQ(block.TimeValues(), (std::vector<uint64_t>{11, 22}));
  // With the equal flag set, no sample offsets are read.
  EXPECT_TRUE(block.SampleOffsets().empty());
  // Only the DV blocks become children; the DI links appear only as rows.
  EXPECT_EQ(Types(block), (std::vector<std::string>{"DV", "DV"}));
  EXPECT_EQ(RowsFrom(block, "Invalid Block"),
            (std::vector<std::string>{
                "Invalid Block=" + ToHexString(di1),
                "Invalid Block=" + ToHexString(di2), "=",
                "Information=", "Flags=Equal,Time,Invalid", "Nof Data Blocks=2",
                "Equal Sample Count=500"}));

  // Through a data link: the chain of both LDs, the value blocks only.
  Owner owner({ld});
  owner.ReadLinkList(buffer, 0);
  EXPECT_EQ(Types(owner), (std::vector<std::string>{"LD", "LD"}));
  // The copy takes v1 and v2 from the first LD; the empty LD adds nothing.
  EXPECT_EQ(CopyAll(owner, buffer), Vec("v1v2"));
  EXPECT_EQ(
      RowsFrom(*owner.Blocks()[1], "Links"),
      (std::vector<std::string>{"Links=", "Next LD=0x0", "=",
                                "Information=", "Flags=", "Nof Data Blocks=0",
                                "Equal Sample Count=0"}));
}

TEST(DataListTest, IsRdBlockLooksThroughNestedLists) {
  Image image;
  const int64_t dt = image.Add(DataImage("##DT", "dt"));
  const int64_t rd = image.Add(DataImage("##RD", "rd"));
  // A DZ whose original type is RD.
  const int64_t dz_rd = image.Add(DzOf("rd data", 0, "RD"));
  const int64_t dl_dt = image.Add(DlOffsets({dt}, {0}));
  const int64_t dl_dz = image.Add(DlOffsets({dz_rd}, {0}));
  const int64_t hl_dz = image.Add(HlImage(dl_dz, 0, 0));
  auto buffer = image.Buffer();
  // An RD reached directly or through HL, DL and DZ makes IsRdBlock true; a DT, direct or inside a
  // DL, makes it false.
  const std::pair<int64_t, bool> cases[] = {
      {dt, false}, {rd, true}, {dl_dt, false}, {hl_dz, true}};
  for (const auto& [link, expected] : cases) {
    Owner owner({link});
    owner.ReadLinkList(buffer, 0);
    EXPECT_EQ(owner.IsRdBlock(), expected) << link;
  }
}

TEST(DataListTest, ClearDataEmptiesEveryLoadedBlock) {
  Image image;
  const int64_t a = image.Add(DataImage("##DT", "aa"));
  const int64_t b = image.Add(DataImage("##DT", "bb"));
  const int64_t dl = image.Add(DlOffsets({a, b}, {0, 2}));
  auto buffer = image.Buffer();
  Owner owner({dl});
  owner.ReadLinkList(buffer, 0);
  std::vector<const DataBlock*> blocks;
  owner.DataBlockList(blocks);
  for (const auto* block : blocks) {
    // DataBlockList hands out const pointers; the cast lets the test load each block's bytes into
    // memory.
    const_cast<DataBlock*>(block)->LoadData(buffer);
    EXPECT_EQ(block->Data().size(), 2u);
  }
  // ClearData on the owner reaches the blocks nested in the DL, not only its direct children.
  owner.ClearData();
  for (const auto* block : blocks) {
    EXPECT_TRUE(block->Data().empty());
  }
}

}  // namespace
}  // namespace mdf::detail

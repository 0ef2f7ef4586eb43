// MDF 4 channel hierarchy blocks: trees read from bytes laid out field by
// field, element references resolved through the header's block search,
// block search and property rows, writing once (and later only new
// children), and damaged or hostile blocks that must fail fast.
#include "mdf4/ch4block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "block_builder.h"
#include "channel_image.h"
#include "fake_datagroup.h"
#include "mdf/imetadata.h"
#include "mdf4/md4block.h"
#include "support/work_meter.h"

using mdf::test::BlockBuilder;
using mdf::test::kInOut;
using mdf::test::channel_image::BytesAt;
using mdf::test::channel_image::Image;
using mdf::test::channel_image::PlainBlock;
using mdf::test::channel_image::ReadBlockAt;
using mdf::test::channel_image::TestHeader;

namespace mdf::detail {
namespace {

// ---- Blocks of the measurement tree that elements refer to ---------------

// A fake data group, channel group or channel at a fixed position, found by
// the test header's search.
template <typename Interface>
class Target : public PublicBlock<Interface> {
 public:
  Target(int64_t position, const char* type) {
    this->file_position_ = position;
    this->block_type_ = type;
  }
  size_t Read(std::streambuf& buffer) override {
    return this->ReadHeader4(buffer);
  }
  /// As if the block had been written at `position`.
  void Place(int64_t position) { this->file_position_ = position; }
};

using DgTarget = Target<test::FakeDataGroup>;
using CgTarget = Target<test::FakeChannelGroup>;
using CnTarget = Target<test::FakeChannel>;

// Positions far beyond the images, so they never meet a block of the tree.
constexpr int64_t kDg = 0x10000;
constexpr int64_t kCg = 0x10100;
constexpr int64_t kCn = 0x10200;
constexpr int64_t kCn2 = 0x10300;
constexpr int64_t kOther = 0x10400;  // a block of no element kind

// A header that finds one data group, channel group, two channels and a
// block of another kind.
struct Tree {
  Tree() {
    dg = Add<DgTarget>(kDg, "##DG");
    cg = Add<CgTarget>(kCg, "##CG");
    cn = Add<CnTarget>(kCn, "##CN");
    cn2 = Add<CnTarget>(kCn2, "##CN");
    header.blocks.push_back(std::make_unique<PlainBlock>(kOther, "##SI"));
  }
  template <typename T>
  T* Add(int64_t position, const char* type) {
    auto block = std::make_unique<T>(position, type);
    T* view = block.get();
    header.blocks.push_back(std::move(block));
    return view;
  }
  TestHeader header;
  DgTarget* dg = nullptr;
  CgTarget* cg = nullptr;
  CnTarget* cn = nullptr;
  CnTarget* cn2 = nullptr;
};

// ---- Byte layout of a "##CH" block ----------------------------------------

struct ChLayout {
  int64_t next = 0;
  int64_t child = 0;
  int64_t name = 0;
  int64_t comment = 0;
  std::vector<int64_t> elements{};  // three links per element
  std::optional<uint32_t> count{};  // else elements / 3
  uint8_t type = 0;
  std::optional<uint64_t> length{};  // else 24 + 8 x links + 8
  const char* id = "##CH";
};

BlockBuilder ChBlock(const ChLayout& ch) {
  std::vector<int64_t> links = {ch.next, ch.child, ch.name, ch.comment};
  links.insert(links.end(), ch.elements.begin(), ch.elements.end());
  BlockBuilder block;
  block.Header4(ch.id, ch.length.value_or(24 + 8 * links.size() + 8), links)
      .U32(ch.count.value_or(static_cast<uint32_t>(ch.elements.size() / 3)))
      .U8(ch.type)
      .Bytes({0xAA, 0xBB, 0xCC});  // reserved, skipped
  return block;
}

std::vector<PropertyRow> Rows(const Ch4Block& block) {
  std::vector<PropertyRow> rows;
  block.ListProperties(rows);
  return rows;
}

void ExpectSameReferences(const std::vector<ChannelReference>& actual,
                          const std::vector<ChannelReference>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t index = 0; index < actual.size(); ++index) {
    EXPECT_EQ(actual[index].data_group, expected[index].data_group) << index;
    EXPECT_EQ(actual[index].channel_group, expected[index].channel_group)
        << index;
    EXPECT_EQ(actual[index].channel, expected[index].channel) << index;
  }
}

// ---- In memory --------------------------------------------------------------

TEST(Ch4BlockTest, NewNodeAndInterface) {
  Ch4Block block;
  IChannelHierarchy& view = block;
  EXPECT_EQ(view.BlockType(), "CH");
  EXPECT_EQ(view.FilePosition(), 0);
  EXPECT_EQ(view.Name(), "");
  EXPECT_EQ(view.Type(), 0);
  EXPECT_EQ(view.Description(), "");
  EXPECT_EQ(view.MetaData(), nullptr);
  EXPECT_TRUE(view.ChannelReferences().empty());
  EXPECT_TRUE(view.ChannelHierarchies().empty());

  view.Name("Engine");
  view.Type(5);
  Tree tree;
  view.AddChannelReference({tree.dg, nullptr, tree.cn});
  view.AddChannelReference({tree.dg, nullptr, tree.cn});  // duplicates kept
  IChannelHierarchy* child = view.CreateChannelHierarchy();
  IChannelHierarchy* second = view.CreateChannelHierarchy();
  child->Name("Child");
  EXPECT_EQ(block.Name(), "Engine");
  EXPECT_EQ(block.Type(), 5);
  ExpectSameReferences(view.ChannelReferences(), {{tree.dg, nullptr, tree.cn},
                                                  {tree.dg, nullptr, tree.cn}});
  EXPECT_EQ(view.ChannelHierarchies(),
            (std::vector<IChannelHierarchy*>{child, second}));
  EXPECT_EQ(block.Children()[0]->Parent(), &block);
  EXPECT_EQ(child->Name(), "Child");
}

TEST(Ch4BlockTest, DescriptionPicksTheCommentKind) {
  Ch4Block block;
  IChannelHierarchy& view = block;
  view.Description("plain words");
  ASSERT_NE(block.Md4Comment(), nullptr);
  EXPECT_EQ(block.Md4Comment()->BlockType(), "TX");
  EXPECT_EQ(view.Description(), "plain words");

  view.Description("<CHcomment><TX>from xml</TX></CHcomment>");
  EXPECT_EQ(block.Md4Comment()->BlockType(), "MD");
  EXPECT_EQ(view.Description(), "from xml");
  ASSERT_NE(view.MetaData(), nullptr);
  EXPECT_EQ(view.MetaData()->StringProperty("TX"), "from xml");

  IMetaData* md = view.CreateMetaData();  // already XML: kept
  EXPECT_EQ(md, view.MetaData());
}

// ---- Reading ----------------------------------------------------------------

// root (name, MD comment, two elements)
//   child A (TX comment, one element) -> grandchild
//   child B
struct ReadTree {
  ReadTree() {
    Image image;
    name_tx = image.Text("Powertrain");
    comment_md = image.Text(
        "<CHcomment><TX>The whole powertrain</TX></CHcomment>", "##MD");
    comment_tx = image.Text("child comment");
    grandchild = image.Add(ChBlock({.elements = {0, 0, kCn2}, .type = 2}));
    // B lies before A in the file but follows it in the chain.
    child_b = image.Add(ChBlock({.type = 7}));
    child_a = image.Add(ChBlock({.next = child_b,
                                 .child = grandchild,
                                 .comment = comment_tx,
                                 .elements = {kDg, kCg, kCn},
                                 .type = 1}));
    root = image.Add(ChBlock({.child = child_a,
                              .name = name_tx,
                              .comment = comment_md,
                              .elements = {kDg, kCg, kCn,  //
                                           kCn, kOther, 0},
                              .type = 3}));
    bytes = image.Str();
  }
  std::string bytes;
  int64_t name_tx = 0, comment_md = 0, comment_tx = 0, grandchild = 0,
          child_b = 0, child_a = 0, root = 0;
};

TEST(Ch4BlockTest, ReadsEveryFieldOfATree) {
  const ReadTree file;
  Tree tree;
  std::stringbuf buffer(file.bytes, kInOut);
  auto root = ReadBlockAt<Ch4Block>(buffer, file.root, &tree.header);

  EXPECT_EQ(root->FilePosition(), file.root);
  EXPECT_EQ(root->Name(), "Powertrain");
  EXPECT_EQ(root->Type(), 3);
  EXPECT_EQ(root->NofElements(), 2U);
  EXPECT_EQ(root->BlockLength(), 64U + 2 * 24);
  EXPECT_EQ(root->Description(), "The whole powertrain");
  EXPECT_NE(root->MetaData(), nullptr);
  // Element links wait for the resolver.
  EXPECT_TRUE(root->ChannelReferences().empty());
  EXPECT_EQ(root->Link(4), kDg);

  const auto children = root->ChannelHierarchies();
  ASSERT_EQ(children.size(), 2U);
  const auto& a = *root->Children()[0];
  const auto& b = *root->Children()[1];
  EXPECT_EQ(a.FilePosition(), file.child_a);
  EXPECT_EQ(a.Name(), "");
  EXPECT_EQ(a.Type(), 1);
  EXPECT_EQ(a.Description(), "child comment");
  EXPECT_EQ(a.Parent(), root.get());
  EXPECT_EQ(b.FilePosition(), file.child_b);
  EXPECT_EQ(b.Type(), 7);
  EXPECT_TRUE(b.Children().empty());
  ASSERT_EQ(a.Children().size(), 1U);
  const auto& grandchild = *a.Children()[0];
  EXPECT_EQ(grandchild.FilePosition(), file.grandchild);
  EXPECT_EQ(grandchild.Type(), 2);

  // Resolving fills the whole tree; a second run gives one list, not two.
  // The second element holds a channel in the data group place (null), a
  // block of no element kind (null) and no channel.
  for (int run = 0; run < 2; ++run) {
    root->ResolveReferences(tree.header);
    ExpectSameReferences(root->ChannelReferences(),
                         {{tree.dg, tree.cg, tree.cn}, {}});
    ExpectSameReferences(a.ChannelReferences(), {{tree.dg, tree.cg, tree.cn}});
    ExpectSameReferences(grandchild.ChannelReferences(),
                         {{nullptr, nullptr, tree.cn2}});
    EXPECT_TRUE(b.ChannelReferences().empty());
  }
}

TEST(Ch4BlockTest, ResolvesThroughTheTreeHeader) {
  const ReadTree file;
  Tree tree;
  std::stringbuf buffer(file.bytes, kInOut);
  auto root = ReadBlockAt<Ch4Block>(buffer, file.root, &tree.header);
  root->ResolveReferences();
  ExpectSameReferences(root->ChannelReferences(),
                       {{tree.dg, tree.cg, tree.cn}, {}});
  ExpectSameReferences(root->Children()[0]->Children()[0]->ChannelReferences(),
                       {{nullptr, nullptr, tree.cn2}});

  // Without a header nothing is found, but every element keeps its place.
  std::stringbuf alone(file.bytes, kInOut);
  auto orphan = ReadBlockAt<Ch4Block>(alone, file.root);
  orphan->ResolveReferences();
  ExpectSameReferences(orphan->ChannelReferences(), {{}, {}});
}

TEST(Ch4BlockTest, FindBlockSearchesTheSubtree) {
  const ReadTree file;
  std::stringbuf buffer(file.bytes, kInOut);
  auto root = ReadBlockAt<Ch4Block>(buffer, file.root);
  const auto& a = *root->Children()[0];
  EXPECT_EQ(root->FindBlock(file.grandchild), a.Children()[0].get());
  EXPECT_EQ(root->FindBlock(file.child_b), root->Children()[1].get());
  EXPECT_EQ(root->FindBlock(file.root), root.get());
  EXPECT_EQ(root->FindBlock(file.comment_md), root->Md4Comment());
  EXPECT_EQ(root->FindBlock(file.comment_tx), a.Md4Comment());
  EXPECT_EQ(root->FindBlock(file.name_tx), nullptr);
  EXPECT_EQ(root->FindBlock(kDg), nullptr);
}

TEST(Ch4BlockTest, PropertyRows) {
  const ReadTree file;
  std::stringbuf buffer(file.bytes, kInOut);
  auto root = ReadBlockAt<Ch4Block>(buffer, file.root);
  const auto rows = Rows(*root);

  const auto hex = [](int64_t link) {
    return ToHexString(static_cast<uint64_t>(link));
  };
  using T = PropertyRowType;
  const std::vector<PropertyRow> expected = {
      {"Header", "", "", T::HeaderRow},
      {"Address", hex(file.root), "", T::LinkRow},
      {"Type", "CH"},
      {"Length", "112"},
      {"Links", "10"},
      {"", "", "", T::BlankRow},
      {"Links", "", "", T::HeaderRow},
      {"Next CH", "0x0", "", T::LinkRow},
      {"First CH", hex(file.child_a), "", T::LinkRow},
      {"Name TX", hex(file.name_tx), "Powertrain", T::LinkRow},
      {"Comment MD", hex(file.comment_md), "The whole powertrain", T::LinkRow},
      {"Reference DG", hex(kDg), "", T::LinkRow},
      {"Reference CG", hex(kCg), "", T::LinkRow},
      {"Reference CN", hex(kCn), "", T::LinkRow},
      {"Reference DG", hex(kCn), "", T::LinkRow},
      {"Reference CG", hex(kOther), "", T::LinkRow},
      {"Reference CN", "0x0", "", T::LinkRow},
      {"", "", "", T::BlankRow},
      {"Information", "", "", T::HeaderRow},
      {"Nof Elements", "2"},
      {"Type", "3"},
  };
  ASSERT_GT(rows.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(rows[index].label, expected[index].label) << index;
    EXPECT_EQ(rows[index].value, expected[index].value) << index;
    EXPECT_EQ(rows[index].description, expected[index].description) << index;
    EXPECT_EQ(rows[index].type, expected[index].type) << index;
  }
  // The comment block's own listing ends the list.
  std::vector<PropertyRow> comment_rows;
  root->Md4Comment()->ListProperties(comment_rows);
  ASSERT_EQ(rows.size(), expected.size() + comment_rows.size());
  for (size_t index = 0; index < comment_rows.size(); ++index) {
    EXPECT_EQ(rows[expected.size() + index].label, comment_rows[index].label);
    EXPECT_EQ(rows[expected.size() + index].value, comment_rows[index].value);
  }

  // A node without comment ends with its "Type" row.
  const auto child_rows = Rows(*root->Children()[1]);
  EXPECT_EQ(child_rows.back().label, "Type");
  EXPECT_EQ(child_rows.back().value, "7");
}

// ---- Writing ----------------------------------------------------------------

TEST(Ch4BlockTest, NewNodeWritesItsLayout) {
  struct Case {
    const char* name;
    std::vector<ChannelReference> references;
    std::vector<int64_t> links;
  };
  Tree tree;
  const std::vector<Case> cases = {
      {"no elements", {}, {}},
      {"full triple", {{tree.dg, tree.cg, tree.cn}}, {kDg, kCg, kCn}},
      {"null members",
       {{nullptr, tree.cg, tree.cn}, {tree.dg, nullptr, nullptr}},
       {0, kCg, kCn, kDg, 0, 0}},
  };
  for (const auto& test : cases) {
    std::stringbuf buffer(std::string(64, '\0'), kInOut);
    Ch4Block block;
    block.Type(9);
    for (const auto& reference : test.references) {
      block.AddChannelReference(reference);
    }
    const size_t bytes = block.Write(buffer);
    EXPECT_EQ(block.FilePosition(), 64) << test.name;
    EXPECT_EQ(bytes, 64 + 24 * test.references.size()) << test.name;
    EXPECT_EQ(block.NofElements(), test.references.size()) << test.name;
    const auto expected = ChBlock({.elements = test.links, .type = 9}).Str();
    std::string written = buffer.str().substr(64);
    // The reserved bytes are written as zeros.
    std::string want = expected;
    want.replace(want.size() - 3, 3, std::string(3, '\0'));
    EXPECT_EQ(test::ToBytes(written), test::ToBytes(want)) << test.name;
  }
}

TEST(Ch4BlockTest, WriteThenReadGivesTheSameTree) {
  Tree tree;
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Ch4Block root;
  root.Name("Vehicle");
  root.Description("<CHcomment><TX>all of it</TX></CHcomment>");
  root.Type(1);
  root.AddChannelReference({tree.dg, tree.cg, tree.cn});
  root.AddChannelReference({nullptr, nullptr, tree.cn2});
  IChannelHierarchy* a = root.CreateChannelHierarchy();
  a->Name("A");
  a->Description("plain");
  a->AddChannelReference({tree.dg, tree.cg, nullptr});
  a->CreateChannelHierarchy()->Name("A.1");
  root.CreateChannelHierarchy()->Type(4);
  root.Write(buffer);
  const std::string written = buffer.str();

  // A node follows its name, its comment and its whole subtree.
  for (const auto* child : root.ChannelHierarchies()) {
    EXPECT_GT(child->FilePosition(), 0);
    EXPECT_LT(child->FilePosition(), root.FilePosition());
  }
  EXPECT_EQ(root.Link(1), root.Children()[0]->FilePosition());
  EXPECT_EQ(root.Children()[0]->Link(0), root.Children()[1]->FilePosition());
  EXPECT_EQ(root.Children()[1]->Link(0), 0);

  std::stringbuf again(written, kInOut);
  auto read = ReadBlockAt<Ch4Block>(again, root.FilePosition(), &tree.header);
  read->ResolveReferences(tree.header);
  EXPECT_EQ(read->Name(), "Vehicle");
  EXPECT_EQ(read->Description(), "all of it");
  EXPECT_EQ(read->Type(), 1);
  ExpectSameReferences(read->ChannelReferences(), root.ChannelReferences());
  ASSERT_EQ(read->Children().size(), 2U);
  const auto& read_a = *read->Children()[0];
  EXPECT_EQ(read_a.Name(), "A");
  EXPECT_EQ(read_a.Description(), "plain");
  ExpectSameReferences(read_a.ChannelReferences(), a->ChannelReferences());
  ASSERT_EQ(read_a.Children().size(), 1U);
  EXPECT_EQ(read_a.Children()[0]->Name(), "A.1");
  EXPECT_EQ(read->Children()[1]->Type(), 4);
  for (const uint64_t link : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    EXPECT_EQ(read->Link(link), root.Link(link)) << link;
  }

  // Written again, a tree already in the file adds nothing.
  read->Write(again);
  root.Write(buffer);
  EXPECT_EQ(again.str(), written);
  EXPECT_EQ(buffer.str(), written);
}

// A tree read from the file is never written again; nodes added anywhere in
// it are appended and linked in place, also below a child that is not the
// last one.
TEST(Ch4BlockTest, NodeInTheFileWritesOnlyNewNodes) {
  const ReadTree file;
  std::stringbuf buffer(file.bytes, kInOut);
  auto root = ReadBlockAt<Ch4Block>(buffer, file.root);
  const auto children = root->ChannelHierarchies();
  children[0]->ChannelHierarchies()[0]->CreateChannelHierarchy()->Name(
      "new under A.1");
  children[1]->CreateChannelHierarchy()->Name("new under B");
  root->CreateChannelHierarchy()->Name("new last");
  root->Write(buffer);

  const std::string& bytes = buffer.str();
  ASSERT_GT(bytes.size(), file.bytes.size());
  // Root and child A keep every byte; the grandchild and B only gain their
  // first child link, B also its next link.
  const auto old_bytes = [&](int64_t position, size_t size) {
    return test::ToBytes(file.bytes.substr(position, size));
  };
  EXPECT_EQ(BytesAt(buffer, file.root, 112), old_bytes(file.root, 112));
  EXPECT_EQ(BytesAt(buffer, file.child_a, 88), old_bytes(file.child_a, 88));
  EXPECT_EQ(BytesAt(buffer, file.grandchild, 32),
            old_bytes(file.grandchild, 32));

  std::stringbuf reread(bytes, kInOut);
  auto read = ReadBlockAt<Ch4Block>(reread, file.root);
  ASSERT_EQ(read->Children().size(), 3U);
  EXPECT_EQ(read->Children()[2]->Name(), "new last");
  ASSERT_EQ(read->Children()[1]->Children().size(), 1U);
  EXPECT_EQ(read->Children()[1]->Children()[0]->Name(), "new under B");
  const auto& grandchild = *read->Children()[0]->Children()[0];
  ASSERT_EQ(grandchild.Children().size(), 1U);
  EXPECT_EQ(grandchild.Children()[0]->Name(), "new under A.1");
  EXPECT_EQ(grandchild.Type(), 2);

  // A second write finds nothing new.
  root->Write(buffer);
  EXPECT_EQ(buffer.str(), bytes);
}

// Blocks written after the tree get their element links patched in place,
// in every node; links without a block, and references added after the
// write, stay as they are.
TEST(Ch4BlockTest, ReferenceLinksArePatchedOnceTheTargetsAreWritten) {
  DgTarget dg(0, "##DG");
  CgTarget cg(0, "##CG");
  CnTarget cn(0, "##CN");
  CnTarget unwritten(0, "##CN");
  std::stringbuf buffer(std::string(64, '\0'), kInOut);
  Ch4Block root;
  root.AddChannelReference({&dg, &cg, &unwritten});
  root.CreateChannelHierarchy()->AddChannelReference({nullptr, &cg, &cn});
  root.UpdateReferenceLinks(buffer);  // not in the file yet: nothing to do
  EXPECT_EQ(buffer.str().size(), 64U);
  root.Write(buffer);
  EXPECT_EQ(root.Link(4), 0);

  dg.Place(kDg);
  cg.Place(kCg);
  cn.Place(kCn);
  root.AddChannelReference({&dg, &cg, &cn});  // has no links
  root.UpdateReferenceLinks(buffer);
  const std::string written = buffer.str();

  std::stringbuf again(written, kInOut);
  const auto read = ReadBlockAt<Ch4Block>(again, root.FilePosition());
  ASSERT_EQ(read->NofElements(), 1U);
  EXPECT_EQ(read->Links(), root.Links());
  EXPECT_EQ(read->Link(4), kDg);
  EXPECT_EQ(read->Link(5), kCg);
  EXPECT_EQ(read->Link(6), 0);
  const auto& child = *read->Children().at(0);
  EXPECT_EQ(child.Link(4), 0);
  EXPECT_EQ(child.Link(5), kCg);
  EXPECT_EQ(child.Link(6), kCn);

  // A tree read and resolved keeps the links its references do not name.
  const ReadTree file;
  Tree tree;
  std::stringbuf read_buffer(file.bytes, kInOut);
  auto read_root = ReadBlockAt<Ch4Block>(read_buffer, file.root, &tree.header);
  read_root->ResolveReferences(tree.header);
  read_root->UpdateReferenceLinks(read_buffer);
  EXPECT_EQ(read_buffer.str(), file.bytes);
}

// ---- Damaged and hostile blocks ---------------------------------------------

TEST(Ch4BlockTest, DamagedBlocksFail) {
  struct Case {
    const char* name;
    ChLayout layout;
  };
  const std::vector<Case> cases = {
      {"another block id", {.id = "##CN"}},
      {"no room for the data", {.length = 56}},
      {"length beyond the file", {.length = 4096}},
      {"count without its links", {.elements = {kDg, kCg}, .count = 1}},
      {"count one too many", {.elements = {kDg, kCg, kCn}, .count = 2}},
      {"largest count", {.count = 0xFFFFFFFF}},
  };
  for (const auto& test : cases) {
    BlockBuilder bytes;
    bytes.Zeros(64).Raw(ChBlock(test.layout).Str());
    std::stringbuf buffer(bytes.Str(), kInOut);
    Ch4Block block;
    SeekTo(buffer, 64);
    EXPECT_THROW(block.Read(buffer), std::runtime_error) << test.name;
    // What a failed read leaves behind still lists within its links.
    std::vector<PropertyRow> rows;
    block.ListProperties(rows);
    EXPECT_LT(rows.size(), 64u) << test.name;
  }
}

// Hierarchies whose links lead back, or nest without end: each must be
// refused at once by the read guard.
TEST(Ch4BlockTest, LoopsAndDeepNestingFailFast) {
  // Blocks of four links are 64 bytes long, so block i lies at 64 + 64 i.
  const auto at = [](int64_t index) { return 64 + 64 * index; };
  struct Case {
    const char* name;
    std::vector<ChLayout> blocks;
    const char* message;
  };
  std::vector<ChLayout> deep;
  for (int64_t index = 0; index < 1000; ++index) {
    deep.push_back({.child = at(index + 1)});
  }
  deep.push_back({});
  const std::vector<Case> cases = {
      {"child is the node itself", {{.child = at(0)}}, "loop"},
      {"grandchild's child is the root",
       {{.child = at(1)}, {.child = at(2)}, {.child = at(0)}},
       "loop"},
      {"next chain in a circle",
       {{.child = at(1)}, {.next = at(2)}, {.next = at(1)}},
       "loop"},
      {"next chain back to the parent",
       {{.child = at(1)}, {.next = at(0)}},
       "loop"},
      {"deep nesting", deep, "deeper"},
  };
  for (const auto& test : cases) {
    BlockBuilder bytes;
    bytes.Zeros(64);
    for (const auto& block : test.blocks) {
      bytes.Raw(ChBlock(block).Str());
    }
    work_meter::CountingBuffer buffer(bytes.Str(), 2 * bytes.Size());
    try {
      ReadBlockAt<Ch4Block>(buffer, 64);
      ADD_FAILURE() << test.name << ": read without failure";
    } catch (const std::runtime_error& err) {
      EXPECT_NE(std::string(err.what()).find(test.message), std::string::npos)
          << test.name << ": " << err.what();
    }
    // Each block is read once at most, and no more of them than the read
    // guard lets nest: a read that went round a loop, or on down a nesting
    // past that depth, would read more. The budget ends a read that would
    // never stop.
    const uint64_t bound = std::min<uint64_t>(
        bytes.Size() - 64, (ReadGuard::kMaxDepth + 1) * uint64_t{64});
    EXPECT_FALSE(buffer.Exhausted()) << test.name;
    EXPECT_LE(buffer.BytesRead(), bound) << test.name;
  }
}

}  // namespace
}  // namespace mdf::detail

// Loops and deep nestings in block structures are refused, legal sharing is
// not.
#include "readguard.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "block_builder.h"
#include "mdfblock.h"

using mdf::test::BlockBuilder;

namespace mdf::detail {
namespace {

// Every test block has three links: 0 next in the chain, 1 first nested
// child, 2 a block that several blocks may share. Children are followed
// only through the block base's ReadChild and ReadChain.
class NodeBlock : public MdfBlock {
 public:
  size_t Read(std::streambuf& buffer) override {
    const size_t bytes = ReadHeader4(buffer, {"##NB"});
    ReadChain(buffer, Link(1), children_);
    shared_ = ReadChild<SharedBlock>(buffer, Link(2), LinkKind::kShared);
    return bytes;
  }

  class SharedBlock : public MdfBlock {
   public:
    size_t Read(std::streambuf& buffer) override {
      const size_t bytes = ReadHeader4(buffer);
      // A shared block may link on (an inverse conversion).
      next_ = ReadChild<SharedBlock>(buffer, Link(0), LinkKind::kShared);
      return bytes;
    }
    std::unique_ptr<SharedBlock> next_;
  };

  std::vector<std::unique_ptr<NodeBlock>> children_;
  std::unique_ptr<SharedBlock> shared_;
};

// Block k lies at 64 * k; links name block numbers (0 = none).
std::string Layout(const std::map<int, std::vector<int>>& blocks) {
  BlockBuilder bytes;
  const int last = blocks.rbegin()->first;
  for (int k = 0; k <= last; ++k) {
    bytes.PadTo(static_cast<size_t>(64 * k));
    const auto itr = blocks.find(k);
    if (itr == blocks.end()) {
      continue;
    }
    std::vector<int64_t> links;
    for (const int target : itr->second) {
      links.push_back(64 * target);
    }
    bytes.Header4("##NB", 24 + 8 * links.size(), links);
  }
  return bytes.Str();
}

// Reads the tree whose root is block 1.
std::string ReadTree(const std::string& bytes, NodeBlock& root) {
  std::stringbuf buffer(bytes, std::ios_base::in | std::ios_base::out);
  try {
    SeekTo(buffer, 64);
    root.Read(buffer);
  } catch (const std::exception& err) {
    return err.what();
  }
  return "ok";
}

TEST(ReadGuardTest, LegalTreesAreRead) {
  // 1 has children 2 -> 3 -> 4; 2 and 3 share 5, which links on to 6.
  const auto bytes = Layout({{1, {0, 2, 0}},
                             {2, {3, 0, 5}},
                             {3, {4, 0, 5}},
                             {4, {0, 0, 0}},
                             {5, {6, 0, 0}},
                             {6, {0, 0, 0}}});
  NodeBlock root;
  EXPECT_EQ(ReadTree(bytes, root), "ok");
  ASSERT_EQ(root.children_.size(), 3u);
  EXPECT_NE(root.children_[1]->shared_, nullptr);
  EXPECT_EQ(root.FileGuard().Depth(), 0u);
  // The same tree read again by new objects is a new session.
  NodeBlock again;
  EXPECT_EQ(ReadTree(bytes, again), "ok");
}

TEST(ReadGuardTest, LoopsAndDeepNestingsAreRefused) {
  struct Case {
    const char* name;
    std::map<int, std::vector<int>> blocks;
    const char* error;
  };
  std::map<int, std::vector<int>> deep;
  for (int k = 1; k < 100; ++k) {
    deep[k] = {0, k + 1, 0};
  }
  deep[100] = {0, 0, 0};
  const Case cases[] = {
      {"chain back to itself", {{1, {0, 2, 0}}, {2, {2, 0, 0}}}, "loop"},
      {"chain back to an earlier element",
       {{1, {0, 2, 0}}, {2, {3, 0, 0}}, {3, {4, 0, 0}}, {4, {2, 0, 0}}},
       "loop"},
      {"child links to its ancestor", {{1, {0, 2, 0}}, {2, {0, 1, 0}}}, "loop"},
      {"block is its own child", {{1, {0, 1, 0}}}, "loop"},
      {"grandchild chains back to its parent's sibling",
       {{1, {0, 2, 0}}, {2, {3, 4, 0}}, {3, {0, 0, 0}}, {4, {3, 0, 0}}},
       "loop"},
      {"child of a chain element links to the chain",
       {{1, {0, 2, 0}}, {2, {0, 3, 0}}, {3, {0, 2, 0}}},
       "loop"},
      {"shared block links to itself",
       {{1, {0, 0, 2}}, {2, {2, 0, 0}}},
       "loop"},
      {"shared blocks link in a circle",
       {{1, {0, 0, 2}}, {2, {3, 0, 0}}, {3, {2, 0, 0}}},
       "loop"},
      {"nesting 100 levels deep", deep, "deeper than 64"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    NodeBlock root;
    const std::string result = ReadTree(Layout(test.blocks), root);
    EXPECT_NE(result.find(test.error), std::string::npos) << result;
    EXPECT_EQ(root.FileGuard().Depth(), 0u);  // every scope was left
  }
}

TEST(ReadGuardTest, SameObjectMayEnterAgain) {
  ReadGuard guard;
  const int owner = 0;
  const int other = 0;
  auto outer = guard.Enter(64, &owner);
  { auto inner = guard.Enter(64, &owner); }
  EXPECT_THROW((void)guard.Enter(64, &other), std::runtime_error);
  EXPECT_EQ(guard.Depth(), 1u);
  outer = ReadGuard::Scope();
  EXPECT_EQ(guard.Depth(), 0u);
  // A new session forgets the old claims.
  auto next = guard.Enter(64, &other);
  EXPECT_EQ(guard.NofClaims(), 1u);
}

}  // namespace
}  // namespace mdf::detail

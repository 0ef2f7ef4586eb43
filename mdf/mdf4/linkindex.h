#pragma once
// The blocks of an MDF 4 block tree by file position, for the links that
// refer across the tree: channel data links, channel array references,
// hierarchy elements and event scopes.
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <unordered_map>

#include "mdfblock.h"

namespace mdf::detail {

class Cc4Block;
class Cg4Block;
class Cn4Block;

/// Answers a position with one look-up instead of a walk over the tree, so
/// that resolving every link of a file takes time linear in the file.
/// Positions are unique in a tree that was read whole (the read guard
/// refuses a second read of a position and every block checks its id);
/// only shared blocks (conversions) can be read at one position more than
/// once, and of those the first one added is kept: the one a depth-first
/// search of the tree in list order finds first, when the blocks are added
/// in that order.
///
/// It holds the blocks a reference can lead to: data groups, channel
/// groups, channels (with the channels composed into them, directly or
/// through arrays), their conversions (with inverses and the conversions
/// they refer to), events and attachments. The index is a block only so
/// that it can stand for the tree's search (`FindBlock`); it holds views
/// and must not outlive the tree.
class LinkIndex final : public MdfBlock {
 public:
  size_t Read(std::streambuf& /*buffer*/) override { return 0; }
  /// The block added for `file_position`; null for none.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;

  /// Adds one block at its position (null, or a block without a position,
  /// is passed over).
  void Add(const MdfBlock* block);
  /// Adds every block of a list of owned blocks.
  template <typename List>
  void AddList(const List& list) {
    for (const auto& block : list) {
      Add(block.get());
    }
  }
  /// Adds a channel, its conversion tree and its compositions (channels and
  /// arrays, recursively); an array adds the channels of its composition.
  /// Another kind of block is passed over.
  void AddChannelTree(const MdfBlock* block);
  /// Adds the channels of a channel group (not the group itself).
  void AddGroupChannels(const Cg4Block& group);

 private:
  void AddConversion(const Cc4Block* conversion);

  std::unordered_map<int64_t, const MdfBlock*> targets_;
};

}  // namespace mdf::detail

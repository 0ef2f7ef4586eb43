#pragma once
// MDF 4 channel hierarchy block ("##CH").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelhierarchy.h"
#include "mdfblock.h"

namespace mdf::detail {

/// One node of a channel hierarchy. The header owns the top-level chain;
/// each node owns its children. The channel references are views into the
/// measurement tree: a node read from a file keeps its element links until
/// `ResolveReferences` turns them into references, once the whole tree has
/// been read.
class Ch4Block : public PublicMetaBlock<IChannelHierarchy> {
 public:
  Ch4Block();
  ~Ch4Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The children's subtrees first, then this block and its comment. The
  /// name text is not held as a block and is never found.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the block, its name, its comment and its child chain. An element
  /// count whose links the block does not hold raises a read failure.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the name, the comment, the children and then the block, once;
  /// a block already in the file only writes and links its new children.
  size_t Write(std::streambuf& buffer) override;

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_; }

  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }

  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;

  void AddChannelReference(const ChannelReference& reference) override;
  [[nodiscard]] const std::vector<ChannelReference>& ChannelReferences()
      const override {
    return reference_list_;
  }

  IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies()
      const override;

  /// The number of elements as last read or written.
  [[nodiscard]] uint32_t NofElements() const { return nof_elements_; }
  [[nodiscard]] const std::vector<std::unique_ptr<Ch4Block>>& Children() const {
    return child_list_;
  }

  /// Replaces the references by those the element links name, found
  /// through `finder`'s block search (the header, which searches the whole
  /// tree), then does the same in every child, depth first. A link that
  /// finds nothing, or a block of another kind, gives a null member. Never
  /// fails.
  void ResolveReferences(const MdfBlock& finder);
  /// The same through the tree's header block (the nearest "HD" up the
  /// parent chain); without one every member is null.
  void ResolveReferences();
  /// For a node in the file, and then for every node below it: rewrites in
  /// place each element link whose referenced block now has a position
  /// other than the link (a block written after the node). References
  /// without a block, or to a block not in the file, leave their links.
  void UpdateReferenceLinks(std::streambuf& buffer);

 private:
  void ResolveWith(const MdfBlock* finder);

  uint32_t nof_elements_ = 0;
  uint8_t type_ = 0;
  std::string name_;
  std::vector<std::unique_ptr<Ch4Block>> child_list_;
  std::vector<ChannelReference> reference_list_;
};

}  // namespace mdf::detail

#pragma once
// Public view of a channel hierarchy node: a named node of a tree that
// arranges channels, with a type code, a comment, a list of channel
// references and any number of child nodes.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/ichannelarray.h"

namespace mdf {

class IMetaData;

/// The references are views into the measurement tree; a hierarchy never
/// owns them. Child nodes are owned by their parent node.
class IChannelHierarchy : public IBlock {
 public:
  ~IChannelHierarchy() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;

  /// The hierarchy type code, kept as the number it is.
  virtual void Type(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t Type() const = 0;

  /// Replaces the comment: an XML comment when the text starts with '<',
  /// else a plain text comment.
  virtual void Description(const std::string& description) = 0;
  /// A plain comment's whole text, an XML comment's short text (its "TX"
  /// element, at most 40 bytes); empty without a comment.
  [[nodiscard]] virtual std::string Description() const = 0;

  /// The XML comment, created when the node has none (owned by the node).
  virtual IMetaData* CreateMetaData() = 0;
  /// The comment block, or null.
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;

  /// Appends a copy of `reference` (null members and duplicates allowed).
  virtual void AddChannelReference(const ChannelReference& reference) = 0;
  [[nodiscard]] virtual const std::vector<ChannelReference>& ChannelReferences()
      const = 0;

  /// Appends a new, empty child node and answers it.
  virtual IChannelHierarchy* CreateChannelHierarchy() = 0;
  /// The child nodes in order (a new list of views each call).
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies()
      const = 0;
};

}  // namespace mdf

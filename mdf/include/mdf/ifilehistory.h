#pragma once
// Public view of a file history entry: when a tool created or changed the
// file, and the tool's details ("tool_id", "tool_vendor", "tool_version",
// "user_name" ...) in its XML comment.
#include <cstdint>

#include "mdf/iblock.h"
#include "mdf/imdftimestamp.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IMetaData;

/// Handed out by the header, which owns the block.
class IFileHistory : public IBlock {
 public:
  ~IFileHistory() override = default;

  /// A UTC time: both offsets 0.
  virtual void SetTime(uint64_t ns) = 0;
  /// Takes over the time and its kind; another class of value raises
  /// "Unknown timestamp type".
  virtual void SetTime(const ITimestamp& timestamp) = 0;
  /// The stored nanoseconds, unconverted.
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  /// The stored time stamp; never null.
  [[nodiscard]] virtual const IMdfTimestamp* Timestamp() const = 0;

  /// The comment as metadata, made an XML comment ("FHcomment") first when
  /// it is missing or plain text.
  virtual IMetaData* CreateMetaData() = 0;
  /// The XML comment, or null.
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

#pragma once
// Public view of an event of a measurement: a trigger, a marker, the start
// or stop of a recording, an interruption, or the begin or end of a range of
// any of them, with its position in a synchronisation domain and the blocks
// it concerns.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IMetaData;

/// Kind of event. Every byte value is kept; values from 7 up have no
/// meaning.
namespace EvType {
constexpr std::uint8_t Recording = 0;
constexpr std::uint8_t RecordingInterrupt = 1;
constexpr std::uint8_t AcquisitionInterrupt = 2;
constexpr std::uint8_t StartRecording = 3;
constexpr std::uint8_t StopRecording = 4;
constexpr std::uint8_t Trigger = 5;
constexpr std::uint8_t Marker = 6;
}  // namespace EvType

/// Domain of the event's position.
namespace EvSyncType {
constexpr std::uint8_t Time = 1;
constexpr std::uint8_t Angle = 2;
constexpr std::uint8_t Distance = 3;
constexpr std::uint8_t Index = 4;
}  // namespace EvSyncType

/// Role of the event in a range.
namespace EvRangeType {
constexpr std::uint8_t Point = 0;
constexpr std::uint8_t Begin = 1;
constexpr std::uint8_t End = 2;
}  // namespace EvRangeType

/// What caused the event.
namespace EvCause {
constexpr std::uint8_t Other = 0;
constexpr std::uint8_t Error = 1;
constexpr std::uint8_t Tool = 2;
constexpr std::uint8_t Script = 3;
constexpr std::uint8_t User = 4;
}  // namespace EvCause

/// Bits of the event flags.
namespace EvFlag {
constexpr std::uint8_t PostProcessing = 0x01;  ///< listed as "Post"
constexpr std::uint8_t GroupName = 0x02;       ///< the event has a group name
}  // namespace EvFlag

/// The setters change the object in memory only; nothing checks the values.
/// Referenced events, scope blocks and attachments belong to the file's
/// block tree; an event never owns them.
class IEvent : public IBlock {
 public:
  ~IEvent() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;

  virtual void GroupName(const std::string& group_name) = 0;
  [[nodiscard]] virtual const std::string& GroupName() const = 0;

  /// EvType code.
  virtual void Type(std::uint8_t type) = 0;
  [[nodiscard]] virtual std::uint8_t Type() const = 0;

  /// EvSyncType code.
  virtual void SyncType(std::uint8_t type) = 0;
  [[nodiscard]] virtual std::uint8_t SyncType() const = 0;

  /// EvRangeType code.
  virtual void RangeType(std::uint8_t type) = 0;
  [[nodiscard]] virtual std::uint8_t RangeType() const = 0;

  /// EvCause code.
  virtual void Cause(std::uint8_t cause) = 0;
  [[nodiscard]] virtual std::uint8_t Cause() const = 0;

  /// A number the event keeps for its creator; it has no other meaning.
  virtual void CreatorIndex(std::uint16_t index) = 0;
  [[nodiscard]] virtual std::uint16_t CreatorIndex() const = 0;

  /// Base value of the event's position in its synchronisation domain.
  virtual void SyncValue(std::int64_t value) = 0;
  [[nodiscard]] virtual std::int64_t SyncValue() const = 0;

  /// Factor that belongs to the base value.
  virtual void SyncFactor(double factor) = 0;
  [[nodiscard]] virtual double SyncFactor() const = 0;

  /// The parent event, or null.
  virtual void ParentEvent(const IEvent* parent) = 0;
  [[nodiscard]] virtual const IEvent* ParentEvent() const = 0;

  /// For the end of a range, the event that begins it; else null.
  virtual void RangeEvent(const IEvent* range_event) = 0;
  [[nodiscard]] virtual const IEvent* RangeEvent() const = 0;

  /// Appends a channel group or channel the event concerns; null is
  /// ignored. A block the file search did not find is a null entry.
  virtual void AddScope(const IBlock* scope) = 0;
  [[nodiscard]] virtual const std::vector<const IBlock*>& Scopes() const = 0;

  /// Appends an attachment; null is ignored. A link that finds no
  /// attachment is a null entry.
  virtual void AddAttachment(const IAttachment* attachment) = 0;
  [[nodiscard]] virtual const std::vector<const IAttachment*>& Attachments()
      const = 0;

  /// The XML comment block, created when the block has none (owned by the
  /// block).
  virtual IMetaData* CreateMetaData() = 0;
  /// The XML comment block, or null.
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

#pragma once
// Public view of a file's header: the descriptive texts of the measurement,
// its start time, angle and distance, the header metadata, and the lists of
// data groups, file histories, events, attachments and channel hierarchies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdf/iblock.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/imdftimestamp.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IMetaData;

/// Handed out by the file object, which owns the header; every pointer the
/// header hands out is a non-owning view that lives as long as the header.
/// The operations with bodies here are what a header that cannot store a
/// thing (an MDF 3 header) answers.
class IHeader : public IBlock {
 public:
  ~IHeader() override = default;

  virtual void Author(const std::string& author) = 0;
  [[nodiscard]] virtual std::string Author() const = 0;
  virtual void Department(const std::string& department) = 0;
  [[nodiscard]] virtual std::string Department() const = 0;
  virtual void Project(const std::string& project) = 0;
  [[nodiscard]] virtual std::string Project() const = 0;
  virtual void Subject(const std::string& subject) = 0;
  [[nodiscard]] virtual std::string Subject() const = 0;
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  /// Nothing by default.
  virtual void MeasurementUuid(const std::string& uuid);
  /// Empty by default.
  [[nodiscard]] virtual std::string MeasurementUuid() const;
  virtual void RecorderUuid(const std::string& uuid);
  [[nodiscard]] virtual std::string RecorderUuid() const;
  virtual void RecorderFileIndex(int64_t index);
  /// 0 by default.
  [[nodiscard]] virtual int64_t RecorderFileIndex() const;

  /// A UTC start time: both offsets 0.
  virtual void SetStartTime(uint64_t ns_since_1970) = 0;
  /// Takes over the time and its kind; another class of value raises
  /// "Unknown timestamp type".
  virtual void SetStartTime(const ITimestamp& timestamp) = 0;
  /// The stored nanoseconds, unconverted.
  [[nodiscard]] virtual uint64_t StartTime() const = 0;
  /// The header's own time stamp (null where a header has none).
  [[nodiscard]] virtual const IMdfTimestamp* StartTimestamp() const = 0;

  /// Null by default.
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  /// Null by default.
  virtual IAttachment* CreateAttachment();
  /// Empty by default.
  [[nodiscard]] virtual std::vector<IAttachment*> Attachments() const;
  virtual IFileHistory* CreateFileHistory();
  [[nodiscard]] virtual std::vector<IFileHistory*> FileHistories() const;
  virtual IEvent* CreateEvent();
  [[nodiscard]] virtual std::vector<IEvent*> Events() const;
  virtual IChannelHierarchy* CreateChannelHierarchy();
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies()
      const;

  virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual std::vector<IDataGroup*> DataGroups() const = 0;
  /// The last data group of the list, or null.
  [[nodiscard]] virtual IDataGroup* LastDataGroup() const = 0;

  /// Nothing by default.
  virtual void StartAngle(double angle_rad);
  /// Empty while not set (and by default).
  [[nodiscard]] virtual std::optional<double> StartAngle() const;
  virtual void StartDistance(double distance_m);
  [[nodiscard]] virtual std::optional<double> StartDistance() const;
};

}  // namespace mdf

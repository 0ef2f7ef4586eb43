// What a header answers for the things its format cannot store.
#include "mdf/iheader.h"

namespace mdf {

// The setters drop their value and the getters give empty text or zero, so a format without UUIDs
// or a file index reports nothing.
void IHeader::MeasurementUuid(const std::string& /*uuid*/) {}
std::string IHeader::MeasurementUuid() const { return {}; }
void IHeader::RecorderUuid(const std::string& /*uuid*/) {}
std::string IHeader::RecorderUuid() const { return {}; }
void IHeader::RecorderFileIndex(int64_t /*index*/) {}
int64_t IHeader::RecorderFileIndex() const { return 0; }

// No metadata here; callers must handle null.
IMetaData* IHeader::CreateMetaData() { return nullptr; }
IMetaData* IHeader::MetaData() const { return nullptr; }

// The creators return null and the lists stay empty when the format has no such blocks.
IAttachment* IHeader::CreateAttachment() { return nullptr; }
std::vector<IAttachment*> IHeader::Attachments() const { return {}; }
IFileHistory* IHeader::CreateFileHistory() { return nullptr; }
std::vector<IFileHistory*> IHeader::FileHistories() const { return {}; }
IEvent* IHeader::CreateEvent() { return nullptr; }
std::vector<IEvent*> IHeader::Events() const { return {}; }
IChannelHierarchy* IHeader::CreateChannelHierarchy() { return nullptr; }
std::vector<IChannelHierarchy*> IHeader::ChannelHierarchies() const {
  return {};
}

void IHeader::StartAngle(double /*angle_rad*/) {}
// nullopt tells "not stored" apart from a start angle or distance of zero.
std::optional<double> IHeader::StartAngle() const { return std::nullopt; }
void IHeader::StartDistance(double /*distance_m*/) {}
std::optional<double> IHeader::StartDistance() const { return std::nullopt; }

}  // namespace mdf

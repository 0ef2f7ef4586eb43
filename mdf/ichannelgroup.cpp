/*
 * Default bodies of IChannelGroup for what a format may not store, plus name-based channel lookup
 * and creation, a message text naming a group, and a snapshot of a group's current record buffer.
 */
#include "mdf/ichannelgroup.h"

#include "mdf/ichannel.h"
#include "mdf/mdfhelper.h"

namespace mdf {
namespace {

/// The text up to its first zero character.
std::string_view UpToZero(std::string_view text) {
  // With no zero, find gives npos and substr keeps the whole text; "ab\0c" gives "ab".
  return text.substr(0, text.find('\0'));
}

}  // namespace

uint16_t IChannelGroup::Flags() const { return 0; }
void IChannelGroup::Flags(uint16_t) {}

uint16_t IChannelGroup::PathSeparator() const { return u'/'; }
void IChannelGroup::PathSeparator(uint16_t) {}

ISourceInformation* IChannelGroup::CreateSourceInformation() { return nullptr; }
ISourceInformation* IChannelGroup::SourceInformation() const { return nullptr; }

void IChannelGroup::ResetSample() { sample_ = 0; }

IMetaData* IChannelGroup::CreateMetaData() { return nullptr; }
IMetaData* IChannelGroup::MetaData() const { return nullptr; }

// Reuses the first channel whose name, cut at its first zero, equals the wanted name, so calling
// twice with one name yields one channel; only otherwise does the unnamed CreateChannel add and
// name one.
IChannel* IChannelGroup::CreateChannel(std::string_view name) {
  const std::string_view wanted = UpToZero(name);
  for (IChannel* channel : Channels()) {
    if (channel == nullptr) {
      continue;
    }
    const std::string channel_name = channel->Name();
    if (UpToZero(channel_name) == wanted) {
      return channel;
    }
  }
  IChannel* channel = CreateChannel();
  if (channel != nullptr) {
    channel->Name(std::string(wanted));
  }
  return channel;
}

IChannel* IChannelGroup::GetChannel(std::string_view name) const {
  for (IChannel* channel : Channels()) {
    // A substring match: "Speed" finds "VehicleSpeed", and an empty name matches the first
    // non-null channel, since find("") is 0.
    if (channel != nullptr && channel->Name().find(name) != std::string::npos) {
      return channel;
    }
  }
  return nullptr;
}

std::string ChannelGroupText(const IChannelGroup& group) {
  const std::string name = group.Name();
  if (!name.empty()) {
    return "the channel group \"" + name + "\"";
  }
  // Without a name, the record ID and file position tell the group apart.
  return "the channel group of record ID " + std::to_string(group.RecordId()) +
         " at " + std::to_string(group.FilePosition());
}

// The timestamp is taken when the snapshot is built, not when the sample was read.
SampleSnapshot::SampleSnapshot(const IChannelGroup& group)
    : timestamp(NowNs()),
      record_id(group.RecordId()),
      record_buffer(group.SampleBuffer()) {}

}  // namespace mdf

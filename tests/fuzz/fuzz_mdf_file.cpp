// Reads arbitrary bytes as a whole MDF file through the reader front, the
// way the converter reads its inputs: the reader over a stream buffer (its
// constructor raises on a stream too short for the identification block),
// everything but the data, then for every data group one observer per
// channel and the group's records, every observed value read back (a valid
// value must be one that was read, and a variable-length value must come
// out of the forward cursor alike), the records read again in pieces (which
// must succeed or fail alike) and as copies and in place (which must be the
// same records), each channel group's records read by a cursor of its own,
// and the embedded attachments exported into a buffer. Every
// step either succeeds or answers false; anything else (a crash, a leak, a
// hang, a huge allocation or an exception out of a read step) is a fault of the
// library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "mdf/recordpiecereader.h"
#include "mdf/vlsdcursor.h"

namespace {

// Inputs above this size are passed over: the work per input stays bounded
// (observer storage is sized from the counts, which the data bound).
constexpr size_t kMaxInput = size_t{1} << 20;
// Samples read back per observer.
constexpr uint64_t kMaxReadBack = 64;

const bool kVerbose = std::getenv("FUZZ_VERBOSE") != nullptr;

// The only observer of a data group: a digest of every record it is handed
// (sample, record id and bytes), taken as copies or in place.
class RecordDigest final : public mdf::ISampleObserver {
 public:
  struct Result {
    bool ok = false;
    uint64_t count = 0;
    uint64_t digest = 0;
    bool operator==(const Result&) const = default;
  };

  static Result Read(mdf::MdfReader& reader, mdf::IDataGroup& group,
                     bool in_place) {
    RecordDigest observer(group, in_place);
    Result result;
    result.ok = reader.ReadData(group);
    result.count = observer.count_;
    result.digest = observer.digest_;
    return result;
  }

  bool OnSample(uint64_t sample, uint64_t record_id,
                const std::vector<uint8_t>& record) override {
    Add(sample, record_id, record.data(), record.size());
    return true;
  }
  bool OnRecords(const Records& records, uint64_t& handed) override {
    if (!in_place_) {
      return ISampleObserver::OnRecords(records, handed);
    }
    for (handed = 0; handed < records.Count(); ++handed) {
      Add(records.Sample() + handed, records.RecordId(), records.Record(handed),
          records.Size());
    }
    return true;
  }

 private:
  RecordDigest(mdf::IDataGroup& group, bool in_place)
      : mdf::ISampleObserver(group), in_place_(in_place) {}
  ~RecordDigest() override { DetachObserver(); }

  void Mix(uint64_t value) { digest_ = (digest_ ^ value) * 1099511628211ULL; }
  void Add(uint64_t sample, uint64_t record_id, const uint8_t* record,
           uint64_t size) {
    ++count_;
    Mix(sample);
    Mix(record_id);
    Mix(size);
    for (uint64_t i = 0; i < size; ++i) {
      Mix(record[i]);
    }
  }

  bool in_place_;
  uint64_t count_ = 0;
  uint64_t digest_ = 14695981039346656037ULL;
};

// The values of a variable-length byte-array channel read again through the
// forward cursor, by the offsets the observer kept (or by index, for values
// in a channel group): every value the observer read must come out alike.
void CheckCursor(mdf::MdfReader& reader, mdf::IDataGroup& group,
                 const mdf::IChannelObserver& observer) {
  const mdf::IChannel& channel = observer.Channel();
  const auto data_type = static_cast<int>(channel.DataType());
  if (channel.Type() != mdf::ChannelType::VariableLength || data_type < 10 ||
      data_type > 12 || observer.IsArray()) {
    return;
  }
  try {
    mdf::VlsdCursor cursor(reader, group, channel);
    const std::vector<uint64_t>& offsets = observer.VlsdOffsets();
    const uint64_t samples = std::min(observer.NofSamples(), kMaxReadBack);
    for (uint64_t sample = 0; sample < samples; ++sample) {
      std::vector<uint8_t> stored;
      observer.SampleBytes(sample, stored);
      std::vector<uint8_t> head;
      uint64_t length = 0;
      bool found = false;
      if (cursor.InSignalData()) {
        if (sample >= offsets.size()) {
          break;
        }
        found = cursor.ValueAt(offsets[sample], ~uint64_t{0}, head, length);
      } else {
        found = cursor.ValueOf(sample, ~uint64_t{0}, head, length);
      }
      if (observer.IsSampleRead(sample) && (!found || head != stored)) {
        std::fprintf(stderr, "sample %llu: the cursor gives another value\n",
                     static_cast<unsigned long long>(sample));
        std::abort();
      }
    }
    cursor.Finish();
  } catch (const std::exception& error) {
    // Data the cursor cannot read: it raises, as any read of them does.
    if (kVerbose) std::fprintf(stderr, "cursor: %s\n", error.what());
  }
}

// Keeps results from being optimised away.
void Use(uint64_t value) {
  static volatile uint64_t sink = 0;
  sink = sink + value;
}

// The records of every channel group of a data group with record ids read
// again by a cursor of its own, taking every other record and stepping over
// the rest: each cursor comes to the end of the data or raises.
void CheckRecordCursors(mdf::MdfReader& reader, mdf::IDataGroup& group) {
  for (const mdf::IChannelGroup* channel_group : group.ChannelGroups()) {
    if (channel_group == nullptr) {
      continue;
    }
    try {
      mdf::RecordCursor cursor(reader, group, channel_group->RecordId());
      std::vector<uint8_t> record;
      bool take = true;
      while (take ? cursor.Next(record) : cursor.Skip()) {
        Use(record.size());
        take = !take;
      }
    } catch (const std::exception&) {
      // A data group no cursor reads, or damaged data: refused.
    }
  }
}

void ReadBack(const mdf::IChannelObserver& observer) {
  const uint64_t samples = std::min(observer.NofSamples(), kMaxReadBack);
  for (uint64_t sample = 0; sample < samples; ++sample) {
    double value = 0;
    std::string text;
    Use(observer.SampleValue(sample, value) + (value > 0 ? 1 : 0));
    Use(observer.EngSampleValue(sample, value) + (value > 0 ? 1 : 0));
    const bool valid = observer.SampleValueText(sample, text, 0);
    Use(valid + text.size());
    Use(observer.EngSampleValueString(sample).size());
    // A valid value is one that was read.
    if (valid && !observer.IsSampleRead(sample)) {
      std::fprintf(stderr, "sample %llu valid but not read\n",
                   static_cast<unsigned long long>(sample));
      std::abort();
    }
  }
  // No value as read comes from a value that was not read.
  std::vector<double> values;
  const std::vector<bool> read = observer.EngSampleValuesAsRead(values);
  for (uint64_t sample = 0; sample < std::min<uint64_t>(read.size(), samples);
       ++sample) {
    if (read[sample] && !observer.IsSampleRead(sample)) {
      std::fprintf(stderr, "sample %llu given as read but not read\n",
                   static_cast<unsigned long long>(sample));
      std::abort();
    }
  }
}

void ReadFile(const uint8_t* data, size_t size) {
  auto buffer = std::make_shared<std::stringbuf>(
      std::string(reinterpret_cast<const char*>(data), size),
      std::ios_base::in | std::ios_base::binary);
  std::unique_ptr<mdf::MdfReader> reader;
  try {
    reader = std::make_unique<mdf::MdfReader>(buffer);
  } catch (const std::ios_base::failure& err) {
    // The identification block could not be read.
    if (kVerbose) std::fprintf(stderr, "no reader: %s\n", err.what());
    return;
  }
  if (reader->GetFile() == nullptr) {
    if (kVerbose) std::fprintf(stderr, "not accepted\n");
    return;
  }
  const bool structure = reader->ReadEverythingButData();
  const mdf::MdfFile* file = reader->GetFile();
  Use(file->MainVersion() + file->MinorVersion() + file->ProgramId().size());
  const mdf::IHeader* header = reader->GetHeader();
  if (kVerbose) {
    std::fprintf(stderr, "structure read: %d\n", structure ? 1 : 0);
  }
  if (header == nullptr) {
    return;
  }
  Use(header->StartTime() + header->FileHistories().size() +
      header->Events().size() + header->ChannelHierarchies().size());

  for (mdf::IDataGroup* group : header->DataGroups()) {
    if (group == nullptr) {
      continue;
    }
    mdf::ChannelObserverList observers;
    try {
      mdf::MakeDataGroupObservers(*group, observers);
    } catch (const std::length_error&) {
      // Storage the observer cannot size is refused, not allocated.
      continue;
    }
    const bool data = reader->ReadData(*group);
    if (kVerbose) {
      std::fprintf(
          stderr, "data read: %d, observers: %zu, samples: %llu\n",
          data ? 1 : 0, observers.size(),
          observers.empty() || !observers[0]
              ? 0ULL
              : static_cast<unsigned long long>(observers[0]->NofSamples()));
    }
    for (const auto& observer : observers) {
      if (observer) {
        ReadBack(*observer);
        if (data) {
          CheckCursor(*reader, *group, *observer);
        }
      }
    }
    // The same records read again, in small pieces into the same
    // observers, succeed or fail as the whole read did.
    mdf::RecordPieceReader pieces(*reader, *group);
    mdf::RecordPieceReader::State state = mdf::RecordPieceReader::State::kMore;
    while (state == mdf::RecordPieceReader::State::kMore) {
      state = pieces.ReadPiece(7);
    }
    if ((state == mdf::RecordPieceReader::State::kEnd) != data) {
      std::fprintf(stderr, "whole read %d, read in pieces %d\n", data ? 1 : 0,
                   state == mdf::RecordPieceReader::State::kEnd ? 1 : 0);
      std::abort();
    }
    CheckRecordCursors(*reader, *group);
    // The records once more to one observer of copies and once to one that
    // reads them in place (in runs where the data allow): both reads end
    // alike and see the same records.
    observers.clear();
    const RecordDigest::Result copies =
        RecordDigest::Read(*reader, *group, false);
    const RecordDigest::Result in_place =
        RecordDigest::Read(*reader, *group, true);
    if (!(copies == in_place)) {
      std::fprintf(
          stderr, "copies: %d %llu, in place: %d %llu\n", copies.ok ? 1 : 0,
          static_cast<unsigned long long>(copies.count), in_place.ok ? 1 : 0,
          static_cast<unsigned long long>(in_place.count));
      std::abort();
    }
  }

  for (const mdf::IAttachment* attachment : header->Attachments()) {
    if (attachment == nullptr || !attachment->IsEmbedded()) {
      continue;  // external files are not the input's to read
    }
    std::vector<uint8_t> content;
    const bool exported = reader->ExportAttachmentData(*attachment, content);
    Use(content.size() + (exported ? 1 : 0));
    if (kVerbose) {
      std::fprintf(stderr, "attachment exported: %d, bytes: %zu\n",
                   exported ? 1 : 0, content.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) {
    return 0;
  }
  ReadFile(data, size);
  return 0;
}

/*
 * Opens an MDF file from a path or from a caller's stream buffer and checks its identification
 * block. It then creates a version 3 or version 4 file object behind MdfFile. On request it reads
 * header, measurement information, data, VLSD data, attachments and sample reductions. Each read
 * step runs through RunStep, which checks that the file object and stream exist, opens the stream
 * only when needed, closes what it opened, and turns standard exceptions into a logged false.
 * Concrete block types are reached by dynamic_cast from the public interfaces, so an object of the
 * wrong type fails the step instead of being misread. The free functions build typed channel
 * observers and test a file's identifier without a reader.
 */
#include "mdf/mdfreader.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "idblock.h"
#include "channelobserver.h"
#include "mdf/channelvaluetype.h"
#include "mdf/ichannelarray.h"
#include "mdf/mdflogstream.h"
#include "mdf3/dg3block.h"
#include "mdf3/mdf3file.h"
#include "mdf3/sr3block.h"
#include "mdf4/at4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/mdf4file.h"
#include "mdf4/sr4block.h"
#include "mdfblock.h"
#include "platform.h"
#include "mdf4/readcache.h"

namespace mdf {

namespace {

// Message prefixes; the file name or the exception text is appended where each one is used.
constexpr const char* kNoInstance = "No instance created. File: ";
constexpr const char* kFileNotOpen = "File is not open. File: ";
constexpr const char* kOpenFailed = "Failed to open file. File: ";
constexpr const char* kInfoFailed =
    "Failed to read the file information blocks. Error: ";
constexpr const char* kNoMdf3 =
    "Function not support for version MDF version 3.";

/// A failure message located in the reader step `function`.
void LogError(const char* function, int line, const std::string& text) {
  // The temporary MdfLogStream hands its text to the log hooks when it is destroyed at the end of
  // this statement.
  MdfLogStream(MdfLocation{line, 0, MdfSourceName(__FILE__), function},
               MdfLogSeverity::kError)
      << text;
}

/// The identifier test: "MDF" or "UnFinMF" at the start, case ignored.
bool IsMdfIdentifier(const std::string& file_id) {
  const auto starts_with = [&file_id](std::string_view id) {
    return CompareNoCaseN(file_id.c_str(), id.data(), id.size()) == 0;
  };
  // "MDF" matches a regular file, and "UnFinMF" is accepted as well, so unfinished files also
  // pass.
  return starts_with("MDF") || starts_with("UnFinMF");
}

/// The messages and location of one read step.
struct Step {
  // The function name and line go into the log location of every message the step writes.
  const char* function;
  int line;
  // Logged with the file name when the stream can't be opened.
  const char* not_open;
  // Logged in front of the text of a caught exception.
  const char* failure;
};

/// The frame every read step runs in: the file object and the stream must
/// exist, the stream is opened when it is not (and closed again), and every
/// standard exception of `operation` is logged and answered false.
/// `operation` answers false itself, after logging, for a failure it
/// detects without an exception.
template <typename Operation>
bool RunStep(MdfReader& reader, std::streambuf* buffer, MdfFile* file,
             const Step& step, Operation operation) {
  if (file == nullptr || buffer == nullptr) {
    LogError(step.function, step.line, kNoInstance + reader.FileName());
    return false;
  }
  // Set only when this step opened the stream, so a stream that was already open stays open
  // afterwards.
  bool opened_here = false;
  if (!reader.IsOpen()) {
    opened_here = reader.Open();
  }
  // Checked again because Open may fail, which leaves the step nothing to read.
  if (!reader.IsOpen()) {
    LogError(step.function, step.line, step.not_open + reader.FileName());
    return false;
  }
  bool result = false;
  try {
    result = operation(*buffer, *file);
  } catch (const std::exception& err) {
    // A std::bad_alloc is recorded for TakeOutOfMemory before the message is logged.
    NoteOutOfMemory(err);
    LogError(step.function, step.line, step.failure + std::string(err.what()));
    result = false;
  }
  if (opened_here) {
    reader.Close();
  }
  return result;
}

/// Appends everything written to it to a byte vector.
class VectorSink : public std::streambuf {
 public:
  explicit VectorSink(std::vector<uint8_t>& dest) : dest_(dest) {}

 protected:
  // No put area is set up, so every write arrives here or in overflow. A block of bytes is
  // appended at once and its full count reported.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count > 0) {
      dest_.insert(dest_.end(), data, data + count);
    }
    return count;
  }
  // Single characters land here. eof is not stored, and not_eof keeps the stream from seeing a
  // failure.
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      dest_.push_back(static_cast<uint8_t>(traits_type::to_char_type(ch)));
    }
    return traits_type::not_eof(ch);
  }

 private:
  std::vector<uint8_t>& dest_;
};

/// The folder of the MDF file, against which external attachment names are
/// resolved; empty when the file was given as a stream.
std::string FolderOf(const std::string& filename) {
  if (filename.empty()) {
    return {};
  }
  try {
    // For example, "/data/run.mf4" gives "/data", and a bare "run.mf4" gives "".
    return std::filesystem::path(filename).parent_path().string();
  } catch (const std::exception&) {
    return {};
  }
}

template <typename T>
ChannelObserverPtr NewObserver(IDataGroup& data_group,
                               const IChannelGroup& group,
                               const IChannel& channel) {
  // Wraps the observer for value type T; MakeChannelObserver picks T from the channel.
  return std::make_unique<detail::ChannelObserver<T>>(data_group, group,
                                                      channel);
}

}  // namespace

MdfReader::MdfReader(std::shared_ptr<std::streambuf> buffer,
                     std::string filename)
    : file_(std::move(buffer)), filename_(std::move(filename)) {
  // The stream is checked at once. On success, instance_ holds the file object and the stream
  // stays open, so later steps don't reopen it.
  VerifyMdfFile();
}

MdfReader::MdfReader(const std::string& filename) : filename_(filename) {
  try {
    // filesystem::exists may throw, hence the try. Either failure leaves file_ and instance_
    // empty, so every later step logs kNoInstance and answers false.
    if (!std::filesystem::exists(filename_)) {
      MDF_ERROR() << "The file doesn't exist. Filename: " << filename_;
      return;
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "File I/O error. Filename: " << filename_
                << ", Error: " << err.what();
    return;
  }
  // An unopened filebuf, which VerifyMdfFile opens by name.
  file_ = std::make_shared<std::filebuf>();
  VerifyMdfFile();
}

MdfReader::~MdfReader() {
  try {
    Close();
  } catch (...) {
    // A caller's buffer that fails to synchronise must not end the program.
  }
  // The file object is released before the stream it was read from.
  instance_.reset();
  file_.reset();
}

bool MdfReader::IsOpen() const {
  if (!file_) {
    return false;
  }
  // A filebuf reports its real state; any other buffer counts as always open.
  if (const auto* file = dynamic_cast<const std::filebuf*>(file_.get())) {
    return file->is_open();
  }
  return true;
}

bool MdfReader::Open() {
  if (!file_) {
    MDF_ERROR()
        << "No stream buffer has been assigned. Invalid use of the function";
    return false;
  }
  return detail::OpenMdfFile(*file_, filename_,
                             std::ios_base::in | std::ios_base::binary);
}

void MdfReader::Close() {
  if (!file_) {
    return;
  }
  try {
    // An open filebuf with a name is closed; any other buffer is only synchronised, so a caller's
    // stream stays usable.
    if (!filename_.empty()) {
      if (auto* file = dynamic_cast<std::filebuf*>(file_.get());
          file != nullptr && file->is_open()) {
        file->close();
        return;
      }
    }
    file_->pubsync();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Dynamic cast of pointer failed. Error: " << err.what();
  }
}

void MdfReader::VerifyMdfFile() {
  if (!file_) {
    MDF_ERROR() << "No stream attached. Invalid use of function";
    return;
  }
  if (!Open()) {
    MDF_ERROR() << "The file couldn't be opened for reading (locked?). "
                   "Filename: "
                << filename_;
    return;
  }
  // A stream too short for the block raises; the caller gets the exception.
  auto id_block = std::make_unique<detail::IdBlock>();
  id_block->Read(*file_);

  if (!IsMdfIdentifier(id_block->FileIdentifier())) {
    MDF_ERROR() << "This is not and MDF file. File: " << filename_;
    // On a wrong identifier the stream is closed and instance_ stays empty.
    Close();
    return;
  }
  // A version number above 399 means MDF 4; e.g. 410 gives Mdf4File and 330 gives Mdf3File. The ID
  // block moves into the new file object.
  if (id_block->Version() > 399) {
    instance_ = std::make_unique<detail::Mdf4File>(std::move(id_block));
  } else {
    instance_ = std::make_unique<detail::Mdf3File>(std::move(id_block));
  }
  // Passes the path so the file object can take its name from the stem when it has none.
  instance_->FileName(filename_);
}

bool MdfReader::ReadHeader() {
  return RunStep(
      *this, file_.get(), instance_.get(),
      {"ReadHeader", __LINE__, kFileNotOpen, "Initialization failed. Error: "},
      [](std::streambuf& buffer, MdfFile& file) {
        // Answers true because any failure here arrives as an exception, which RunStep logs.
        file.ReadHeader(buffer);
        return true;
      });
}

bool MdfReader::ReadMeasurementInfo() {
  return RunStep(*this, file_.get(), instance_.get(),
                 {"ReadMeasurementInfo", __LINE__, kFileNotOpen,
                  "Failed to read the DG/CG blocks. Error: "},
                 [](std::streambuf& buffer, MdfFile& file) {
                   file.ReadMeasurementInfo(buffer);
                   return true;
                 });
}

bool MdfReader::ReadEverythingButData() {
  return RunStep(*this, file_.get(), instance_.get(),
                 {"ReadEverythingButData", __LINE__, kFileNotOpen, kInfoFailed},
                 [](std::streambuf& buffer, MdfFile& file) {
                   file.ReadEverythingButData(buffer);
                   // An unfinished MDF 4 file is read only when its repair
                   // was done; the repair has logged why it was not.
                   uint16_t standard_flags = 0;
                   uint16_t custom_flags = 0;
                   // An MDF 3 file always counts as read here. An MDF 4 file must be finalised or
                   // report IsFinalizeDone, otherwise the step answers false. The flag outputs are
                   // not used.
                   return !file.IsMdf4() ||
                          file.IsFinalized(standard_flags, custom_flags) ||
                          file.IsFinalizeDone();
                 });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment,
                                     const std::string& dest_file) {
  // Computed before the step so that external attachment names resolve against the MDF file's
  // folder.
  const std::string folder = FolderOf(filename_);
  return RunStep(*this, file_.get(), instance_.get(),
                 {"ExportAttachmentData", __LINE__, kOpenFailed, kInfoFailed},
                 [&](std::streambuf& buffer, MdfFile& /*file*/) {
                   // A reference dynamic_cast throws std::bad_cast when the attachment is not an
                   // MDF 4 block; RunStep logs that and answers false.
                   const auto& block =
                       dynamic_cast<const detail::At4Block&>(attachment);
                   block.ExportToFile(buffer, dest_file, folder);
                   return true;
                 });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment,
                                     std::vector<uint8_t>& dest) {
  const std::string folder = FolderOf(filename_);
  return RunStep(*this, file_.get(), instance_.get(),
                 {"ExportAttachmentData", __LINE__, kOpenFailed, kInfoFailed},
                 [&](std::streambuf& buffer, MdfFile& /*file*/) {
                   const auto& block =
                       dynamic_cast<const detail::At4Block&>(attachment);
                   // Filled aside, so a failed export leaves the caller's bytes
                   // alone.
                   std::vector<uint8_t> bytes;
                   // VectorSink appends every byte the export writes to bytes.
                   VectorSink sink(bytes);
                   block.ExportToBuffer(buffer, sink, folder);
                   // Moved only after the export returned, so dest is either replaced whole or
                   // left untouched.
                   dest = std::move(bytes);
                   return true;
                 });
}

bool MdfReader::ReadData(IDataGroup& data_group) {
  return RunStep(
      *this, file_.get(), instance_.get(),
      {"ReadData", __LINE__, kOpenFailed, kInfoFailed},
      [&](std::streambuf& buffer, MdfFile& file) {
        // The file version decides which block type the data group must be; a mismatch throws
        // bad_cast and the step fails.
        const bool read =
            file.IsMdf4()
                ? dynamic_cast<detail::Dg4Block&>(data_group).ReadData(buffer)
                : dynamic_cast<detail::Dg3Block&>(data_group).ReadData(buffer);
        if (!read) {
          LogError("ReadData", __LINE__,
                   "Failed to read the data. File: " + filename_);
          return false;
        }
        return true;
      });
}

bool MdfReader::ReadPartialData(IDataGroup& data_group, uint64_t min_sample,
                                uint64_t max_sample) {
  // A reversed range is not refused: max_sample is raised to min_sample, e.g. 10 and 5 become 10
  // and 10.
  if (max_sample < min_sample) {
    max_sample = min_sample;
  }
  return RunStep(
      *this, file_.get(), instance_.get(),
      {"ReadPartialData", __LINE__, kOpenFailed, kInfoFailed},
      [&](std::streambuf& buffer, MdfFile& file) {
        // The filter is built from the data group and the sample bounds, and lives only for this
        // call.
        detail::PartialReadFilter filter(data_group, min_sample, max_sample);
        const bool read = file.IsMdf4()
                              ? dynamic_cast<detail::Dg4Block&>(data_group)
                                    .ReadRangeData(buffer, filter)
                              : dynamic_cast<detail::Dg3Block&>(data_group)
                                    .ReadRangeData(buffer, filter);
        if (!read) {
          LogError("ReadPartialData", __LINE__,
                   "Failed to read the data. File: " + filename_);
          return false;
        }
        return true;
      });
}

bool MdfReader::ReadSrData(ISampleReduction& sample_reduction) {
  return RunStep(*this, file_.get(), instance_.get(),
                 {"ReadSrData", __LINE__, kOpenFailed, kInfoFailed},
                 [&](std::streambuf& buffer, MdfFile& file) {
                   // As in ReadData, the file version picks the reduction block type.
                   if (file.IsMdf4()) {
                     dynamic_cast<detail::Sr4Block&>(sample_reduction)
                         .LoadReductionData(buffer);
                   } else {
                     dynamic_cast<detail::Sr3Block&>(sample_reduction)
                         .LoadReductionData(buffer);
                   }
                   return true;
                 });
}

bool MdfReader::ReadVlsdData(
    IDataGroup& data_group, IChannel& vlsd_channel,
    const std::vector<uint64_t>& offset_list,
    const std::function<void(uint64_t, const std::vector<uint8_t>&)>&
        callback) {
  // Both channel checks run before the stream is touched, so a wrong channel costs no file access.
  if (vlsd_channel.DataType() != ChannelDataType::MimeSample) {
    MDF_ERROR() << "The channels data type is not a mime sample.";
    return false;
  }
  if (vlsd_channel.Type() != ChannelType::VariableLength) {
    MDF_ERROR() << "The channels type is not variable length type.";
    return false;
  }
  return RunStep(
      *this, file_.get(), instance_.get(),
      {"ReadVlsdData", __LINE__, kOpenFailed, kInfoFailed},
      [&](std::streambuf& buffer, MdfFile& file) {
        // MDF 3 files have no VLSD read here; the step logs kNoMdf3 and answers false.
        if (!file.IsMdf4()) {
          LogError("ReadVlsdData", __LINE__, kNoMdf3);
          return false;
        }
        auto& group = dynamic_cast<detail::Dg4Block&>(data_group);
        auto& channel = dynamic_cast<detail::Cn4Block&>(vlsd_channel);
        if (!group.ReadVlsdData(buffer, channel, offset_list, callback)) {
          LogError("ReadVlsdData", __LINE__,
                   "Failed to read the data. File: " + filename_);
          return false;
        }
        return true;
      });
}

IHeader* MdfReader::GetHeader() const {
  return instance_ ? instance_->Header() : nullptr;
}

IDataGroup* MdfReader::GetDataGroup(size_t index) const {
  if (!instance_) {
    return nullptr;
  }
  // The list is rebuilt on every call, so an index follows CollectDataGroups' order; an index past
  // the end gives nullptr.
  std::vector<IDataGroup*> list;
  instance_->CollectDataGroups(list);
  return index < list.size() ? list[index] : nullptr;
}

bool MdfReader::IsFinalized() const {
  if (!instance_) {
    return false;
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  // Either a finalised file or a completed IsFinalizeDone counts; the flag values themselves are
  // ignored.
  if (instance_->IsFinalized(standard_flags, custom_flags)) {
    return true;
  }
  return instance_->IsFinalizeDone();
}

std::string MdfReader::FileStem() const {
  try {
    // Stem of the stored path, e.g. "/data/run1.mf4" gives "run1"; an exception gives empty text.
    return std::filesystem::path(filename_).stem().string();
  } catch (const std::exception&) {
    return {};
  }
}

ChannelObserverPtr MakeChannelObserver(IDataGroup& data_group,
                                       const IChannelGroup& group,
                                       const IChannel& channel) {
  // Each value type maps to one observer type; kNone, and any value not listed, gives an empty
  // pointer.
  switch (ChannelValueTypeOf(channel)) {
    case ChannelValueType::kUnsigned8:
      return NewObserver<uint8_t>(data_group, group, channel);
    case ChannelValueType::kUnsigned16:
      return NewObserver<uint16_t>(data_group, group, channel);
    case ChannelValueType::kUnsigned32:
      return NewObserver<uint32_t>(data_group, group, channel);
    case ChannelValueType::kUnsigned64:
      return NewObserver<uint64_t>(data_group, group, channel);
    case ChannelValueType::kSigned8:
      return NewObserver<int8_t>(data_group, group, channel);
    case ChannelValueType::kSigned16:
      return NewObserver<int16_t>(data_group, group, channel);
    case ChannelValueType::kSigned32:
      return NewObserver<int32_t>(data_group, group, channel);
    case ChannelValueType::kSigned64:
      return NewObserver<int64_t>(data_group, group, channel);
    case ChannelValueType::kFloat:
      return NewObserver<float>(data_group, group, channel);
    case ChannelValueType::kDouble:
      return NewObserver<double>(data_group, group, channel);
    case ChannelValueType::kText:
      return NewObserver<std::string>(data_group, group, channel);
    case ChannelValueType::kBytes:
      return NewObserver<std::vector<uint8_t>>(data_group, group, channel);
    case ChannelValueType::kNone:
      break;
  }
  return {};
}

ChannelObserverPtr MakeChannelObserverByName(IDataGroup& data_group,
                                             const std::string& channel_name) {
  // Best match so far; both stay null until some channel name matches.
  const IChannelGroup* best_group = nullptr;
  const IChannel* best_channel = nullptr;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) {
      continue;
    }
    for (const IChannel* channel : group->Channels()) {
      // Null channels are skipped, and the whole name is compared with CompareNoCase.
      if (channel == nullptr ||
          CompareNoCase(channel->Name().c_str(), channel_name.c_str()) != 0) {
        continue;
      }
      // The group with the most samples wins; among equals the later one.
      if (best_group == nullptr ||
          group->NofSamples() >= best_group->NofSamples()) {
        // For example, with matches in groups of 100, 250 and 250 samples, the third group is
        // kept.
        best_group = group;
        best_channel = channel;
      }
    }
  }
  // No matching channel in any group gives an empty pointer.
  if (best_channel == nullptr) {
    return {};
  }
  return MakeChannelObserver(data_group, *best_group, *best_channel);
}

void MakeGroupObservers(IDataGroup& data_group, const IChannelGroup& group,
                        ChannelObserverList& observer_list) {
  for (const IChannel* channel : group.Channels()) {
    if (channel != nullptr) {
      // Every non-null channel adds an entry, so a channel of type kNone adds an empty pointer to
      // the list.
      observer_list.push_back(MakeChannelObserver(data_group, group, *channel));
    }
  }
}

void MakeDataGroupObservers(IDataGroup& data_group,
                            ChannelObserverList& observer_list) {
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    // Groups without samples get no observers.
    if (group != nullptr && group->NofSamples() != 0) {
      MakeGroupObservers(data_group, *group, observer_list);
    }
  }
}

bool CheckMdfFileId(std::streambuf& buffer) {
  try {
    detail::IdBlock id_block;
    // The block read must report 64 and the identifier must match. Any exception, e.g. from a
    // stream too short for the block, answers false.
    return id_block.Read(buffer) == 64 &&
           IsMdfIdentifier(id_block.FileIdentifier());
  } catch (const std::exception&) {
    return false;
  }
}

bool CheckMdfFileId(const std::string& filename) {
  std::filebuf file;
  // A file that can't be opened answers false without logging anything.
  if (file.open(filename, std::ios_base::in | std::ios_base::binary) ==
      nullptr) {
    return false;
  }
  const bool result = CheckMdfFileId(file);
  file.close();
  return result;
}

}  // namespace mdf

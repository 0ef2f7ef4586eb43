#pragma once
// Entry point for reading an MDF file: checks that a stream buffer or a
// named file holds an MDF file, creates the file object of its version and
// runs the read steps on request. Every read step catches the library's
// failures, logs them and answers false. The free functions make the
// channel observers that collect a channel's samples while a data group is
// read.
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdffile.h"

namespace mdf {

using ChannelObserverPtr = std::unique_ptr<IChannelObserver>;
using ChannelObserverList = std::vector<ChannelObserverPtr>;

class MdfReader {
 public:
  /// Reads the identification block from `buffer` (shared with the caller)
  /// and creates the file object. A buffer too short for the
  /// identification block raises. `filename` names the input the buffer
  /// reads, in log messages and as the file object's name; a file stream
  /// buffer is then opened and closed by that name, as on the file-name
  /// road, any other buffer is read as it is.
  explicit MdfReader(std::shared_ptr<std::streambuf> buffer,
                     std::string filename = {});
  /// Opens the named file; a file that does not exist is logged and leaves
  /// the reader without file object.
  explicit MdfReader(const std::string& filename);
  virtual ~MdfReader();
  MdfReader(const MdfReader&) = delete;
  MdfReader& operator=(const MdfReader&) = delete;

  [[nodiscard]] bool IsOpen() const;
  bool Open();
  void Close();

  bool ReadHeader();
  bool ReadMeasurementInfo();
  /// False also for an unfinished MDF 4 file whose repair was not made.
  bool ReadEverythingButData();
  /// Copies the attachment's content into a file or a byte vector (which is
  /// replaced only on success). External files named in the MDF file are
  /// looked for beside it.
  bool ExportAttachmentData(const IAttachment& attachment,
                            const std::string& dest_file);
  bool ExportAttachmentData(const IAttachment& attachment,
                            std::vector<uint8_t>& dest);
  /// Reads the data group's records into its attached observers; false, with
  /// the failure logged, when the data could not be read to its end (the
  /// records read before stay with the observers).
  bool ReadData(IDataGroup& data_group);
  /// As ReadData for the samples from `min_sample` to `max_sample` (a last
  /// index below the first is taken as the first).
  bool ReadPartialData(IDataGroup& data_group, uint64_t min_sample,
                       uint64_t max_sample);
  bool ReadSrData(ISampleReduction& sample_reduction);
  /// Hands the values of a variable-length MIME-sample channel at the
  /// wanted offsets (all for an empty list) to `callback`; false when they
  /// could not all be read.
  bool ReadVlsdData(
      IDataGroup& data_group, IChannel& vlsd_channel,
      const std::vector<uint64_t>& offset_list,
      const std::function<void(uint64_t, const std::vector<uint8_t>&)>&
          callback);

  [[nodiscard]] MdfFile* GetFile() const { return instance_.get(); }
  [[nodiscard]] IHeader* GetHeader() const;
  [[nodiscard]] IDataGroup* GetDataGroup(size_t index) const;
  /// Finished, or unfinished and repaired by the read.
  [[nodiscard]] bool IsFinalized() const;
  [[nodiscard]] std::string FileStem() const;
  [[nodiscard]] const std::string& FileName() const { return filename_; }

 private:
  /// Reads records in pieces through the reader's stream.
  friend class RecordPieceReader;
  /// Reads the records of one channel group through it.
  friend class RecordCursor;
  /// Reads the values of a variable-length channel through it.
  friend class VlsdCursor;
  /// Reads the identification block and creates the file object.
  void VerifyMdfFile();

  std::shared_ptr<std::streambuf> file_;
  std::string filename_;
  std::unique_ptr<MdfFile> instance_;
};

/// An observer that collects `channel`'s values while `data_group` is
/// read; null for a data type no observer handles. The observer sizes its
/// storage when it is made: a size that does not fit 64 bits raises
/// std::length_error, one that cannot be allocated std::bad_alloc; nothing
/// stays attached to the data group then.
ChannelObserverPtr MakeChannelObserver(IDataGroup& data_group,
                                       const IChannelGroup& group,
                                       const IChannel& channel);
/// The observer of the channel named `channel_name` (case ignored) in the
/// channel group with the most samples; null without a match.
ChannelObserverPtr MakeChannelObserverByName(IDataGroup& data_group,
                                             const std::string& channel_name);
/// One observer per channel of the group, null results included. When an
/// observer cannot be made (see MakeChannelObserver) the exception passes
/// on; the observers appended before it stay in the list, owned by it.
void MakeGroupObservers(IDataGroup& data_group, const IChannelGroup& group,
                        ChannelObserverList& observer_list);
/// One observer per channel of every channel group that has samples; an
/// observer that cannot be made raises as in MakeGroupObservers.
void MakeDataGroupObservers(IDataGroup& data_group,
                            ChannelObserverList& observer_list);

/// True when the buffer (or the named file) starts with an MDF
/// identification block.
bool CheckMdfFileId(std::streambuf& buffer);
bool CheckMdfFileId(const std::string& filename);

}  // namespace mdf

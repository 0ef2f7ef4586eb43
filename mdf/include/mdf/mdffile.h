#pragma once
// Root of one opened (or newly built) MDF file: version queries, program
// identifier, the header with its data groups and attachments, the three
// read steps, writing and the finalized state. One class per file format
// implements it; the reader front creates the right one.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"

namespace mdf {

class MdfFile {
 public:
  MdfFile() = default;
  virtual ~MdfFile() = default;
  MdfFile(const MdfFile&) = delete;
  MdfFile& operator=(const MdfFile&) = delete;

  /// Appends the attachments of the header, in its order.
  virtual void CollectAttachments(std::vector<IAttachment*>& dest) const = 0;
  /// Appends the data groups of the header, in file order.
  virtual void CollectDataGroups(std::vector<IDataGroup*>& dest) const = 0;
  /// The identification block's version text, such as "4.20".
  [[nodiscard]] virtual std::string VersionText() const = 0;
  virtual void SetMinorVersion(int minor) = 0;
  virtual void SetProgramId(const std::string& program_id) = 0;
  [[nodiscard]] virtual std::string ProgramId() const = 0;
  /// The header, or null before it exists.
  [[nodiscard]] virtual IHeader* Header() const = 0;
  /// Null unless the format keeps attachments.
  virtual IAttachment* CreateAttachment();
  virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual bool IsMdf4() const = 0;

  // The read steps, each loading more of the block tree. They raise on
  // read failures and on damaged structures; the reader front catches.
  virtual void ReadHeader(std::streambuf& buffer) = 0;
  virtual void ReadMeasurementInfo(std::streambuf& buffer) = 0;
  virtual void ReadEverythingButData(std::streambuf& buffer) = 0;

  /// Writes the identification block, the header and everything below it
  /// that is not yet in the file; false (and a log line) on any failure.
  virtual bool Write(std::streambuf& buffer) = 0;

  virtual void SetFinalized(bool finalized, std::streambuf& buffer,
                            uint16_t standard_flags, uint16_t custom_flags) = 0;
  /// True when the file is finished; the unfinished flag words are
  /// returned either way.
  virtual bool IsFinalized(uint16_t& standard_flags,
                           uint16_t& custom_flags) const = 0;
  /// True when the read repaired an unfinished file in memory.
  [[nodiscard]] virtual bool IsFinalizeDone() const;

  /// The data group whose tree holds `channel`, or null.
  [[nodiscard]] virtual IDataGroup* FindParentDataGroup(
      const IChannel& channel) const = 0;

  /// The digits before the point of the version text ("4.11" gives 4); 0
  /// with a logged failure when there are none.
  [[nodiscard]] int MainVersion() const;
  /// The digits from the third character of the version text ("4.11" gives
  /// 11); 0 with a logged failure when there are none.
  [[nodiscard]] int MinorVersion() const;

  /// Keeps the full file name and, while none is set, its stem as the
  /// short name.
  void FileName(const std::string& filename);
  [[nodiscard]] const std::string& FileName() const { return filename_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 protected:
  std::string name_;
  std::string filename_;
};

}  // namespace mdf

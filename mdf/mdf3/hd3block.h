#pragma once
// MDF 3 header block ("HD"): the root of an MDF 3 file's block tree at file
// offset 64. It holds the descriptive texts of the recording (author,
// organization, project, subject), its start time, the file comment and
// the program block, and owns the chain of data groups. Through the header
// interface it answers what the MDF 4 header answers; what MDF 3 cannot
// store keeps the interface's default answers.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iheader.h"
#include "mdf3/mdf3timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Dg3Block;
class Pr3Block;

class Hd3Block : public PublicBlock<IHeader> {
 public:
  using DgList = std::vector<std::unique_ptr<Dg3Block>>;

  /// The size of a written block, with every field of the format.
  static constexpr uint16_t kBlockSize = 208;

  /// A new header: no links, no data groups, start time now.
  Hd3Block();
  ~Hd3Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The program block, the data groups with their subtrees, then the
  /// header itself.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the fields the stored size word covers (a field that begins
  /// inside it is read whole), the file comment and the program block. The
  /// data groups are read by `ReadDataGroupList`. Answers the bytes of the
  /// HD block itself.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block on its first write; later writes rewrite its fields
  /// in place, and only those that lie wholly inside its stored size word,
  /// so a shorter header read from a file never overwrites what follows it.
  /// Then the comment and program block when they are not yet linked, and
  /// the data groups not yet in the file (the last one on every call).
  size_t Write(std::streambuf& buffer) override;
  /// The file comment.
  [[nodiscard]] std::string Comment() const override { return comment_; }

  // ---- Read steps ----------------------------------------------------------

  /// Reads the data group chain (each group with its channel groups) under
  /// the file's read guard. Once read whole, the list is not read again, so
  /// data groups handed out stay valid; a walk that failed is read anew.
  void ReadDataGroupList(std::streambuf& buffer);
  /// Reads every channel group's channels and sample reductions. After a
  /// read that failed part of the way, every later call raises as well:
  /// the lists it left are not whole, and reading them again would keep
  /// what is there.
  void ReadChannelLists(std::streambuf& buffer);

  // ---- Lists ---------------------------------------------------------------

  /// Takes ownership, sets the header as parent and appends; null is
  /// ignored.
  void AddDataGroup(std::unique_ptr<Dg3Block> data_group);
  [[nodiscard]] const DgList& Dg3List() const { return dg_list_; }

  /// Replaces the program block (null removes it).
  void SetProgramBlock(std::unique_ptr<Pr3Block> program);
  [[nodiscard]] const Pr3Block* ProgramBlock() const { return program_.get(); }

  /// The number of data groups as stored in the file.
  [[nodiscard]] uint16_t NofDataGroups() const { return nof_dg_; }
  [[nodiscard]] const Mdf3Timestamp& Timestamp() const { return timestamp_; }

  // ---- Header interface ----------------------------------------------------

  void Author(const std::string& author) override { author_ = author; }
  [[nodiscard]] std::string Author() const override { return author_; }
  /// The organization.
  void Department(const std::string& department) override {
    organization_ = department;
  }
  [[nodiscard]] std::string Department() const override {
    return organization_;
  }
  void Project(const std::string& project) override { project_ = project; }
  [[nodiscard]] std::string Project() const override { return project_; }
  void Subject(const std::string& subject) override { subject_ = subject; }
  [[nodiscard]] std::string Subject() const override { return subject_; }
  /// The file comment.
  void Description(const std::string& description) override {
    comment_ = description;
  }
  [[nodiscard]] std::string Description() const override { return comment_; }

  void SetStartTime(uint64_t ns_since_1970) override;
  void SetStartTime(const ITimestamp& timestamp) override;
  /// Local standard time, not UTC.
  [[nodiscard]] uint64_t StartTime() const override;
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override;

  // The metadata operations keep the header interface's answers (none).
  IMetaData* CreateMetaData() override { return IHeader::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override {
    return IHeader::MetaData();
  }

  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;

  /// Per-file cache of the data groups' record readers: the sorted
  /// positions of every block of the file and every position they link to
  /// (each data area ends where the next of them begins), collected once
  /// for the data groups the file had then instead of once per read.
  struct PositionCache {
    std::vector<int64_t> positions;
    size_t nof_data_groups = 0;
    bool filled = false;
  };
  [[nodiscard]] PositionCache& Positions() const { return position_cache_; }

 private:
  mutable PositionCache position_cache_;
  uint16_t nof_dg_ = 0;
  Mdf3Timestamp timestamp_;
  std::string author_;
  std::string organization_;
  std::string project_;
  std::string subject_;
  std::unique_ptr<Pr3Block> program_;
  DgList dg_list_;
  std::string comment_;
  /// True once the data group chain has been read to its end.
  bool dg_list_read_ = false;
  bool dg_list_broken_ = false;
  /// True once a channel list read has failed part of the way.
  bool channel_lists_broken_ = false;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 header block ("##HD"): the root of a file's block tree. It holds
// the measurement's start time, its time source, start angle and distance,
// the comment with the descriptive texts, and owns the chains of data
// groups, file histories, channel hierarchies, attachments and events. The
// tree is loaded in three steps of growing depth: `Read` (the header, its
// file histories and comment), `ReadMeasurementInfo` (data groups, their
// channel groups, attachments) and `ReadEverythingButData` (channels,
// sample reductions, resolved data links, hierarchies and events).
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iheader.h"
#include "mdf4/mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf {
class IXmlFile;
}

namespace mdf::detail {

class At4Block;
class Ch4Block;
class Dg4Block;
class Ev4Block;
class Fh4Block;
class LinkIndex;

class Hd4Block : public PublicMetaBlock<IHeader> {
 public:
  using DgList = std::vector<std::unique_ptr<Dg4Block>>;
  using FhList = std::vector<std::unique_ptr<Fh4Block>>;
  using ChList = std::vector<std::unique_ptr<Ch4Block>>;
  using AtList = std::vector<std::unique_ptr<At4Block>>;
  using EvList = std::vector<std::unique_ptr<Ev4Block>>;

  /// A new header: version 4.20, start time now (UTC), time class 0, no
  /// flags, every list empty.
  Hd4Block();
  ~Hd4Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Searches the data groups (with their whole subtrees), file histories,
  /// channel hierarchies, attachments and events, then the header and its
  /// comment; null for a position below 1 or one no block holds.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// The header step: the fields, the file history chain and the comment.
  /// Returns the bytes of the header block itself.
  size_t Read(std::streambuf& buffer) override;
  /// Writes the header once (later writes rewrite its fields in place), then
  /// the children not yet written, linking each new block behind the last
  /// one in the file. References of hierarchies and events to blocks written
  /// after them are patched in once those have positions. A child that could
  /// not be written raises after the others were written and linked.
  size_t Write(std::streambuf& buffer) override;

  // ---- Read steps ----------------------------------------------------------

  /// Data groups, each data group's channel groups, and attachments. A list
  /// that is not empty is not read again.
  void ReadMeasurementInfo(std::streambuf& buffer);
  /// Channels and sample reductions of every channel group, the channels'
  /// data links into the tree (VLSD record ids, referenced channels), the
  /// channel hierarchies and events, and the references of hierarchies,
  /// events and channel arrays, all through one index of the tree's
  /// blocks by position.
  void ReadEverythingButData(std::streambuf& buffer);

  // ---- Repair of an unfinished file -----------------------------------------

  /// Repairs the last DT block of the file: the last data block of the data
  /// group whose data lie last in the file, given the nearest block the
  /// tree knows behind it (Dg4Block::FinalizeDtBlocks). True without data.
  bool FinalizeDtBlocks(std::streambuf& buffer);
  /// Recounts the records of every data group (Dg4Block::
  /// FinalizeCgAndVlsdBlocks); false when one cannot be counted or holds
  /// fewer records of a group than the group declares.
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg,
                               bool update_vlsd);

  // ---- Lists ---------------------------------------------------------------

  /// Take ownership, set the header as parent and append; null is ignored.
  void AddDataGroup(std::unique_ptr<Dg4Block> data_group);
  void AddAttachment(std::unique_ptr<At4Block> attachment);
  void AddFileHistory(std::unique_ptr<Fh4Block> file_history);

  [[nodiscard]] const DgList& Dg4List() const { return dg_list_; }
  [[nodiscard]] const FhList& Fh4List() const { return fh_list_; }
  [[nodiscard]] const ChList& Ch4List() const { return ch_list_; }
  [[nodiscard]] const AtList& At4List() const { return at_list_; }
  [[nodiscard]] const EvList& Ev4List() const { return ev_list_; }
  /// The attachment at `file_position` in the attachment list, by an index
  /// of their positions built once per list (channels and events ask for
  /// each of their attachment links); null when none lies there.
  [[nodiscard]] const At4Block* FindAttachment(int64_t file_position) const;
  /// The position index of the tree while `ReadEverythingButData` runs
  /// (it holds what has been read so far), else null: blocks read in that
  /// step resolve their references through it instead of a walk over the
  /// tree for each link.
  [[nodiscard]] const LinkIndex* ReadingIndex() const { return reading_index_; }

  // ---- Header interface ----------------------------------------------------

  void Author(const std::string& author) override;
  [[nodiscard]] std::string Author() const override;
  void Department(const std::string& department) override;
  [[nodiscard]] std::string Department() const override;
  void Project(const std::string& project) override;
  [[nodiscard]] std::string Project() const override;
  void Subject(const std::string& subject) override;
  [[nodiscard]] std::string Subject() const override;
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  void MeasurementUuid(const std::string& uuid) override;
  [[nodiscard]] std::string MeasurementUuid() const override;
  void RecorderUuid(const std::string& uuid) override;
  [[nodiscard]] std::string RecorderUuid() const override;
  void RecorderFileIndex(int64_t index) override;
  [[nodiscard]] int64_t RecorderFileIndex() const override;

  void SetStartTime(uint64_t ns_since_1970) override;
  void SetStartTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t StartTime() const override;
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override;

  IAttachment* CreateAttachment() override;
  [[nodiscard]] std::vector<IAttachment*> Attachments() const override;
  IFileHistory* CreateFileHistory() override;
  [[nodiscard]] std::vector<IFileHistory*> FileHistories() const override;
  IEvent* CreateEvent() override;
  [[nodiscard]] std::vector<IEvent*> Events() const override;
  IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies()
      const override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;

  void StartAngle(double angle_rad) override;
  [[nodiscard]] std::optional<double> StartAngle() const override;
  void StartDistance(double distance_m) override;
  [[nodiscard]] std::optional<double> StartDistance() const override;

  // ---- Header comment properties -------------------------------------------

  /// The trimmed text of the "e" element named `key` inside the XML
  /// comment's "common_properties"; empty when any part is missing.
  [[nodiscard]] std::string CommonProperty(const std::string& key) const;
  /// Sets the "e" element named `key` (type attribute `type`, text `value`)
  /// and replaces the comment with the new XML text. Every other element of
  /// an XML comment stays; a plain text comment becomes the "TX" element.
  void SetCommonProperty(const std::string& key, const std::string& value,
                         const std::string& type);

  [[nodiscard]] uint8_t TimeClass() const { return time_class_; }
  void TimeClass(uint8_t time_class) { time_class_ = time_class; }
  [[nodiscard]] uint8_t Flags() const { return flags_; }

 private:
  /// The comment as an XML document with the root "HDcomment" and its "TX"
  /// element: the parsed XML comment, or a new document whose "TX" element
  /// holds the text of a comment that is not XML.
  [[nodiscard]] std::unique_ptr<IXmlFile> CommentDocument() const;
  /// Replaces the comment by a metadata block holding the document.
  void StoreCommentDocument(const IXmlFile& xml);

  Mdf4Timestamp timestamp_;
  uint8_t time_class_ = 0;
  uint8_t flags_ = 0;
  double start_angle_ = 0.0;
  double start_distance_ = 0.0;
  DgList dg_list_;
  FhList fh_list_;
  ChList ch_list_;
  AtList at_list_;
  EvList ev_list_;
  /// Attachments by position, for FindAttachment; built for the list as it
  /// was when `at_index_size_` was taken.
  mutable std::unordered_map<int64_t, const At4Block*> at_index_;
  mutable size_t at_index_size_ = 0;
  const LinkIndex* reading_index_ = nullptr;
  /// Set while a read step runs and left set when it fails.
  bool info_broken_ = false;
  bool tree_broken_ = false;
};

}  // namespace mdf::detail

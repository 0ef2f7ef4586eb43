#pragma once
// MDF 3 data group block ("DG"): the channel groups whose records lie one
// after the other at the group's data link, an optional trigger block and
// the data block. Besides the block it reads the group's records, all of
// them or a window, straight from the stream into the attached sample
// observers.
//
// A record is: one record-id byte when the group stores 1 or 2 record ids,
// the record-size bytes of the channel group that the id names, and one
// more id byte when it stores 2. A data group with a single channel group
// uses that group whatever the id.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "datalistblock.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

class Cg3Block;
class PartialReadFilter;
class Tr3Block;

class Dg3Block : public PublicBlock<IDataGroup, DataListBlock> {
 public:
  using CgList = std::vector<std::unique_ptr<Cg3Block>>;

  /// The size of a DG block.
  static constexpr uint16_t kBlockSize = 28;
  /// One-byte record ids tell at most this many channel groups apart.
  static constexpr size_t kMaxChannelGroups = 255;

  Dg3Block();
  ~Dg3Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The trigger block, then the channel groups (with their channels), then
  /// the data block, this block and its comment.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the block at the stream position, its trigger block, its data
  /// block and its channel group chain, each under the file's read guard.
  /// Lists that already hold blocks are kept (a second read hands out the
  /// same objects). A number of record ids above 2 is refused. Answers the
  /// bytes of the DG block read (24).
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block the first time (its record-id count taken from the
  /// number of groups), later rewrites the counts in place (a block read
  /// from a file keeps its stored record-id count, which its records carry);
  /// then the trigger block, the channel groups and the data block.
  size_t Write(std::streambuf& buffer) override;

  // ---- IDataGroup ----------------------------------------------------------

  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  using IDataGroup::CreateChannelGroup;
  /// A new group appended through AddChannelGroup; raises as that does.
  IChannelGroup* CreateChannelGroup() override;
  /// Drops cached data bytes, resets every group's sample counter and its
  /// loaded reduction data.
  void ClearData() override;
  [[nodiscard]] IChannelGroup* FindParentChannelGroup(
      const IChannel& channel) const override;
  /// The data bytes that the stream holds at the data link (at most the
  /// data size) divided by the bytes of one record of the group; 0 for a
  /// group of another data group or whose records would have no bytes.
  [[nodiscard]] uint64_t MaxNofSamples(
      const IChannelGroup& group) const override;

  // ---- Own operations ------------------------------------------------------

  /// Takes the group, makes this block its parent and renumbers the record
  /// ids (0 for a single group, else 1, 2, ... in list order); the counts
  /// follow the list. A 256th group cannot get a record id of its own:
  /// std::out_of_range, and nothing changes.
  void AddChannelGroup(std::unique_ptr<Cg3Block> group);
  /// The only group whatever the id, else the first group with that id;
  /// null when none has it.
  [[nodiscard]] Cg3Block* FindChannelGroupByRecordId(uint64_t record_id) const;
  /// One record-id byte; a short read raises "Invalid number of bytes read".
  uint8_t ReadRecordId(std::streambuf& buffer) const;

  /// Reads every record into the attached observers, then loads the
  /// reduction data of every group. A record that the file does not hold
  /// whole (the stream ends, or a known block or another data area begins
  /// inside it) raises "Invalid number of bytes read" before any of its
  /// bytes are handed out; the records before it stay with the observers.
  /// False, logged, when the data cannot be read as records (a record id
  /// without a channel group, a record of no bytes). True at the end of the
  /// data and when an observer asked to stop.
  bool ReadData(std::streambuf& buffer);
  /// As ReadData for the samples inside the filter's window; the reduction
  /// data of the wanted groups are loaded first.
  bool ReadRangeData(std::streambuf& buffer, PartialReadFilter& filter);
  /// The record loops over `data_size` bytes at the stream position; each
  /// starts from sample 0 of every group. Answers as ReadData.
  bool ReadRecords(std::streambuf& buffer, uint64_t data_size);
  bool ReadRangeRecords(std::streambuf& buffer, uint64_t data_size,
                        PartialReadFilter& filter);

  /// Stored counts (the record-id count is 0, 1 or 2).
  [[nodiscard]] uint16_t NofChannelGroups() const {
    return nof_channel_groups_;
  }
  [[nodiscard]] uint16_t NofRecordIds() const { return nof_record_ids_; }
  /// The record-id bytes around each record: the stored count when it is 1
  /// or 2, else 0.
  [[nodiscard]] uint16_t RecordIdBytes() const;

  [[nodiscard]] const CgList& Cg3List() const { return cg_list_; }
  [[nodiscard]] const Tr3Block* Trigger() const { return trigger_.get(); }

 private:
  /// The record loop shared by the whole and the window read; `read_one`
  /// reads or skips one record of the group and answers its bytes (0 =
  /// stop).
  template <typename ReadOne>
  bool RecordLoop(std::streambuf& buffer, uint64_t data_size,
                  const char* function, ReadOne read_one,
                  PartialReadFilter* filter);
  /// Moves the stream to the data link (position 0 without one).
  void SeekToData(std::streambuf& buffer) const;
  /// Appends the positions of the blocks of this subtree and the
  /// positions they link to.
  void CollectPositions(std::vector<int64_t>& positions) const;
  /// The bytes from the stream position up to the end of the stream or to
  /// the first known block or data area of the file behind it.
  [[nodiscard]] uint64_t DataBytesInFile(std::streambuf& buffer) const;

  uint16_t nof_channel_groups_ = 0;
  uint16_t nof_record_ids_ = 0;
  std::unique_ptr<Tr3Block> trigger_;
  CgList cg_list_;
};

}  // namespace mdf::detail

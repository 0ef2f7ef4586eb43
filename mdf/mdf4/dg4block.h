#pragma once
// MDF 4 data group block ("##DG"): the channel groups whose records share
// one data stream, and the data blocks (a DT, DZ, DL or HL tree) that hold
// that stream. Besides the block it reads the group's records into the
// attached sample observers, reads the values of one variable-length
// channel, and repairs the last data block and the record counts of a file
// whose writer did not finish it.
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "datalistblock.h"
#include "mdf/idatagroup.h"
#include "mdf4/readcache.h"

namespace mdf::detail {

class Cg4Block;
class Cn4Block;
class Dt4Block;

class Dg4Block : public PublicMetaBlock<IDataGroup, DataListBlock> {
 public:
  using CgList = std::vector<std::unique_ptr<Cg4Block>>;
  /// Receives one variable-length value: (offset, value bytes).
  using ValueCallback = ReadCache::ValueCallback;

  Dg4Block();
  ~Dg4Block() override;

  // ---- Block operations ----------------------------------------------------

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// The channel groups (with everything below them) first, then the data
  /// blocks, this block and its comment.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;
  /// Reads the fields, the comment and the data blocks at link 2 (their
  /// headers only). The channel groups are read by ReadCgList.
  size_t Read(std::streambuf& buffer) override;
  /// First write: the channel groups, the comment, then the block, and each
  /// variable-length group is linked from the channel that takes its
  /// values. Later writes rewrite the groups in place. Both end with the
  /// data blocks.
  size_t Write(std::streambuf& buffer) override;

  // ---- IDataGroup ----------------------------------------------------------

  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  void RecordIdSize(uint8_t id_size) override { record_id_size_ = id_size; }
  [[nodiscard]] uint8_t RecordIdSize() const override {
    return record_id_size_;
  }
  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  using IDataGroup::CreateChannelGroup;
  IChannelGroup* CreateChannelGroup() override;
  /// Drops the cached bytes of the data blocks, resets the sample counters
  /// and drops the loaded reduction and signal data.
  void ClearData() override;
  [[nodiscard]] IChannelGroup* FindParentChannelGroup(
      const IChannel& channel) const override;
  /// The data size divided by the smallest size a record of the group can
  /// have (its record id and data bytes + invalid bytes, or its record id
  /// and a length field for a variable-length group); 0 for a group whose
  /// records would have no bytes, or that the data group does not hold.
  [[nodiscard]] uint64_t MaxNofSamples(
      const IChannelGroup& group) const override;
  [[nodiscard]] uint64_t NofRecordsPassedOver() const override {
    return passed_over_;
  }

  // ---- Own operations ------------------------------------------------------

  /// Reads the chain of channel groups at link 1, unless groups are there.
  void ReadCgList(std::streambuf& buffer);
  /// Appends a group, recomputes the record id size from the number of
  /// groups and renumbers the record ids (1, 2, ... with more than one
  /// group, 0 for a single one).
  void AddChannelGroup(std::unique_ptr<Cg4Block> group);
  /// The only group whatever the id, else the first group with that id;
  /// null when none has it.
  [[nodiscard]] Cg4Block* FindChannelGroupByRecordId(uint64_t record_id) const;
  /// Reads one record id of the group's size at the stream position; a
  /// size other than 1, 2, 4 or 8 reads nothing and gives id 0. Answers the
  /// bytes read.
  size_t ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const;
  /// A direct record loop over `nof_bytes` at the stream position through
  /// the channel groups' own record reader; ends at an unknown record id, a
  /// record of no bytes or an observer that asks to stop.
  void ReadRecords(std::streambuf& buffer, uint64_t nof_bytes);

  /// Reads every record into the attached observers (the reduction data
  /// and the wanted signal data first). False, with the failure logged,
  /// when the records could not all be read (damaged or truncated data, an
  /// unknown record id, data that hold no records); the records read
  /// before the failure stay with the observers. True at the end of the
  /// data and when an observer asked to stop. Read failures outside the
  /// records (the signal data of a channel) raise.
  bool ReadData(std::streambuf& buffer);
  /// As ReadData for the samples inside the filter's window.
  bool ReadRangeData(std::streambuf& buffer, PartialReadFilter& filter);
  /// Sets up a read of the records that the caller drives record by record
  /// (ParseRecord, then VerifyRecordCounts at the end), as ReadData sets up
  /// its own: the observer map, the signal data of the subscribed
  /// variable-length channels, the sample counters. Null when the group has
  /// no data blocks: `ok` then tells whether that is right (no group
  /// declares records). The caller ends the read with EndRecordRead, also
  /// when it fails.
  std::unique_ptr<ReadCache> BeginRecordRead(std::streambuf& buffer, bool& ok);
  /// Drops the signal data that BeginRecordRead loaded.
  void EndRecordRead();
  /// Reads the values of a variable-length channel, each whose offset is
  /// in `offsets` (every value when it is empty), into `callback`. Raises
  /// "Missing referenced data block in channel." and "The channel is not a
  /// VLSD type."; false when the values could not all be read.
  bool ReadVlsdData(std::streambuf& buffer, Cn4Block& channel,
                    const std::vector<uint64_t>& offsets,
                    const ValueCallback& callback);

  /// The last block of the data: the last entry of the block list, and of
  /// each list below it in turn; null without data blocks.
  [[nodiscard]] const MdfBlock* LastDataBlock() const;
  /// Repairs the last DT block of a file whose writer did not finish it.
  /// Its data run to the end of the stream. With a block of the file behind
  /// it (`next_block`, the position of the nearest one; 0 for none) its
  /// stored length holds, but only when the bytes between the stored end
  /// and that block are zero padding. Then the block ends at the last whole
  /// record before the zero bytes that end its data: a cut record, or whole
  /// records made only of zero bytes at the end, are dropped with a warning.
  /// True without data blocks; false when the last data block is not a DT
  /// block, when its data cannot be reached (a block behind it that its
  /// stored length leaves bytes before, or runs into) or cannot be read as
  /// records.
  bool FinalizeDtBlocks(std::streambuf& buffer, int64_t next_block = 0);
  /// Counts the records of the whole data (DT and DZ blocks, below DL and
  /// HL lists) per channel group and sets each group's cycle count, and each
  /// variable-length group's size, to what was counted. False, with nothing
  /// changed, when the data cannot be counted (an unknown record id, a cut
  /// record, records of no bytes, data that are not records) or hold fewer
  /// records of a group than its cycle count declares.
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cycle_counts,
                               bool update_vlsd_sizes);

  /// The channel groups in chain order.
  [[nodiscard]] const CgList& Cg4List() const { return cg_list_; }

  /// True the first time it is asked, false after: the records that a read
  /// passes over behind the groups' cycle counts are the file's, so they
  /// are reported once, however often the group's data are read.
  [[nodiscard]] bool FirstPassedOverReport() const {
    return !std::exchange(passed_over_reported_, true);
  }
  /// Notes the records a whole read passed over behind the groups' cycle
  /// counts (NofRecordsPassedOver).
  void NotePassedOver(uint64_t records) const { passed_over_ = records; }

 private:
  /// Reads the records through `parse` after loading the reduction and
  /// signal data; `function` names the caller in log lines.
  template <typename Parse>
  bool ReadRecordData(std::streambuf& buffer, const char* function,
                      const PartialReadFilter* filter, Parse parse);
  /// The block a channel's data link leads to when it is the channel's own
  /// data (the first block the channel read from its link) or a channel
  /// group of this data group: found without a search of the tree. Null
  /// otherwise.
  [[nodiscard]] const MdfBlock* FindOwnDataOrGroup(const Cn4Block& channel,
                                                   int64_t link) const;
  /// Loads what the records' readers need beside the records: the
  /// reduction data of every group (a failure is logged and passed over)
  /// and the signal data of each subscribed variable-length channel.
  void LoadGroupData(std::streambuf& buffer, const char* function,
                     const PartialReadFilter* filter);
  /// LastDataBlock for the repair, which changes the block it finds.
  [[nodiscard]] MdfBlock* LastBlock() const;
  /// The last data block as a DT block (null without data blocks); false,
  /// logged, when the last data block is another block.
  bool LastDtBlock(const char* function, Dt4Block*& dt) const;

  uint8_t record_id_size_ = 0;
  CgList cg_list_;
  mutable bool passed_over_reported_ = false;
  mutable uint64_t passed_over_ = 0;
};

}  // namespace mdf::detail

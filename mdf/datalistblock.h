#pragma once
// Base of the blocks that own an ordered list of child blocks: the data
// lists DL, HL and LD, the sample reduction block, and the data group and
// channel classes, which keep the data blocks behind their data link in the
// same list. Every reader of data sees the data parts of the data blocks
// below such a block one after the other, depth first in link order.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class DataBlock;

/// A new, unread data block ("DT", "DZ" ...) or data list ("DL", "LD",
/// "HL", "SR") for the block id found in the file; null for an id that
/// names neither. The lists read MDF 4 data only; the MDF 4 block factory
/// (mdf4/block4factory.cpp) defines it, so that this base needs to know no
/// block class of a format.
std::unique_ptr<MdfBlock> CreateDataListEntry(const std::string& id);

class DataListBlock : public MdfBlock {
 public:
  using BlockList = std::vector<std::unique_ptr<MdfBlock>>;

  ~DataListBlock() override;

  /// The block at `file_position` among the children (each asked with its
  /// own search), else this block or its comment, else null.
  [[nodiscard]] const MdfBlock* FindBlock(int64_t file_position) const override;

  /// Sum of the data sizes below the list (zipped blocks count their
  /// original size).
  [[nodiscard]] virtual uint64_t DataSize() const;
  /// Drops the cached bytes of every data block below the list.
  virtual void ClearData();

  /// Reads the data blocks behind links `first` to `first + count - 1` as
  /// children, in link order, unless the list already holds blocks. Links of
  /// 0, links beyond the stored ones and blocks of other types are passed
  /// over.
  void ReadBlockList(std::streambuf& buffer, uint64_t first, uint32_t count);
  /// Reads what link `index` points to, unless the list already holds
  /// blocks: one data block, every DL or LD of a chain (each a direct child,
  /// in chain order) or one HL with its chain. Other blocks are not read.
  void ReadLinkList(std::streambuf& buffer, uint64_t index);

  /// Appends the data blocks below the list, depth first in list order, to
  /// `dest`. Blocks without data bytes are left out, so that a reader
  /// walking the list never meets an empty block.
  void DataBlockList(std::vector<const DataBlock*>& dest) const;
  /// Copies the data of every data block below the list into `dest` at the
  /// running `offset` (see DataBlock::CopyDataToBuffer).
  void CopyDataToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                        uint64_t& offset) const;
  /// Appends the data of every data block below the list to the end of
  /// `dest` (see DataBlock::AppendDataToBuffer); answers the bytes added.
  uint64_t AppendDataToBuffer(std::streambuf& buffer,
                              std::vector<uint8_t>& dest) const;
  /// True when a block below the list holds reduction records: an RD block,
  /// or a DZ block whose original block is one.
  [[nodiscard]] bool IsRdBlock() const;
  /// True when the first data block below the list holds column values: a
  /// DV block, or a DZ block whose original block is one.
  [[nodiscard]] bool HoldsColumnValues() const;
  /// Writes every child not yet in the file and points link `first + i` of
  /// this block at child i.
  void WriteBlockList(std::streambuf& buffer, uint64_t first);

  [[nodiscard]] BlockList& Blocks() { return block_list_; }
  [[nodiscard]] const BlockList& Blocks() const { return block_list_; }

 protected:
  /// Reads `count` unsigned 64-bit numbers with one read. The caller has
  /// checked that the block holds them.
  void ReadNumberList(std::streambuf& buffer, uint64_t count,
                      std::vector<uint64_t>& dest) const;
  /// Raises a read failure when the block holds fewer than `bytes` bytes
  /// behind the first `used` ones; 64-bit safe.
  void RequireBytesAfter(uint64_t used, uint64_t bytes) const;
  /// Raises a read failure when a value of `list` (offsets of data that
  /// follow each other) lies below the one before it.
  void RequireAscending(const std::vector<uint64_t>& list) const;

  BlockList block_list_;

 private:
  /// Reads the chain of `id` blocks that starts at `link` through each
  /// block's link 0; every block becomes a direct child.
  void ReadListChain(std::streambuf& buffer, int64_t link,
                     const std::string& id);
};

}  // namespace mdf::detail

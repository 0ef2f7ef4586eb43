#pragma once
// Base of the blocks whose body is raw data: the MDF 4 blocks DT, SD, RD,
// DV, DI, RV, RI and DZ, and the MDF 3 data block. A block knows where its
// data lie in the file; the bytes are taken from the file only when they are
// copied or loaded.
#include <cstdint>
#include <streambuf>
#include <string_view>
#include <vector>

#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class DataBlock : public MdfBlock {
 public:
  ~DataBlock() override;

  /// Number of data bytes the block holds (a zipped block: before
  /// compression).
  [[nodiscard]] virtual uint64_t DataSize() const = 0;

  /// Streams the data into `sink` in chunks of 10,000 bytes and returns the
  /// bytes the sink accepted; a sink that takes less than a chunk ends the
  /// copy. Data missing from the file raise a read failure.
  virtual uint64_t CopyDataToSink(std::streambuf& buffer,
                                  std::streambuf& sink) const;

  /// Places the data into `dest` at `offset` and advances `offset` by the
  /// bytes placed, which it returns. Data that do not fit behind the offset
  /// raise "Buffer overflow detected." before anything is copied; data
  /// missing from the file raise a read failure. A block without data in
  /// the file places nothing.
  virtual uint64_t CopyDataToBuffer(std::streambuf& buffer,
                                    std::vector<uint8_t>& dest,
                                    uint64_t& offset) const;

  /// Appends the data to the end of `dest`, which grows only by the bytes
  /// the file holds (a zipped block: by the bytes its stream yields), and
  /// answers their number. Data missing from the file raise a read failure
  /// before `dest` grows.
  virtual uint64_t AppendDataToBuffer(std::streambuf& buffer,
                                      std::vector<uint8_t>& dest) const;

  /// The type of block the data are laid out as: the block type ("DT",
  /// "RD" ...); a zipped block answers the type of its original block.
  [[nodiscard]] virtual std::string ContentType() const { return BlockType(); }

  virtual void SetDataGroup(IDataGroup* data_group);

  /// Reads the data into the block's own buffer; 0 when the file holds no
  /// data for the block yet.
  virtual uint64_t LoadData(std::streambuf& buffer);

  /// The block's own data become a copy of `data` (for writing).
  virtual bool AssignData(const std::vector<uint8_t>& data);

  /// Empties the block's own buffer (the memory may stay reserved).
  void ClearData() { data_.clear(); }

  /// File position of the first data byte; below 1 while the file holds no
  /// data for the block.
  [[nodiscard]] int64_t DataPosition() const { return data_position_; }
  [[nodiscard]] IDataGroup* DataGroup() const { return data_group_; }
  [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }

 protected:
  /// Reads an MDF 4 header of type `id` ("##DT") with its links; the data
  /// start right behind them. Returns the header and link bytes.
  size_t ReadMdf4Header(std::streambuf& buffer, std::string_view id);
  /// Data bytes of an MDF 4 block: the length less the header and links, 0
  /// for a length that does not even cover those.
  [[nodiscard]] uint64_t Mdf4DataBytes() const;
  /// The "Information" section with the data size.
  void ListDataSize(std::vector<PropertyRow>& dest) const;

  int64_t data_position_ = 0;
  IDataGroup* data_group_ = nullptr;
  std::vector<uint8_t> data_;
};

}  // namespace mdf::detail

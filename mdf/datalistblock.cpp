#include "datalistblock.h"

#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string>

#include "datablock.h"

namespace mdf::detail {

namespace {

/// A new, unread data block for the block id found in the file ("DT"), or
/// null for an id that names no data block (a data list among them).
std::unique_ptr<MdfBlock> CreateDataBlock(const std::string& id) {
  auto block = CreateDataListEntry(id);
  if (dynamic_cast<DataBlock*>(block.get()) == nullptr) {
    return {};
  }
  return block;
}

/// The id of the block at `link` ("DT", "DL" ...); the stream is left at
/// the link.
std::string BlockIdAt(std::streambuf& buffer, int64_t link) {
  SeekTo(buffer, link);
  std::string id = ReadBlockType(buffer);
  SeekTo(buffer, link);
  return id;
}

/// Calls `visit` with every data block below `list`, depth first in list
/// order: the one walk of the tree behind listing, copying and appending
/// the data.
template <typename Visit>
void ForEachDataBlock(const DataListBlock& list, const Visit& visit) {
  for (const auto& block : list.Blocks()) {
    if (const auto* inner = dynamic_cast<const DataListBlock*>(block.get());
        inner != nullptr) {
      ForEachDataBlock(*inner, visit);
    } else if (const auto* data = dynamic_cast<const DataBlock*>(block.get());
               data != nullptr) {
      visit(*data);
    }
  }
}

uint64_t SaturatedSum(uint64_t sum, uint64_t add) {
  return add > std::numeric_limits<uint64_t>::max() - sum
             ? std::numeric_limits<uint64_t>::max()
             : sum + add;
}

}  // namespace

DataListBlock::~DataListBlock() = default;

const MdfBlock* DataListBlock::FindBlock(int64_t file_position) const {
  for (const auto& block : block_list_) {
    if (!block) {
      continue;
    }
    if (const MdfBlock* found = block->FindBlock(file_position);
        found != nullptr) {
      return found;
    }
  }
  return MdfBlock::FindBlock(file_position);
}

uint64_t DataListBlock::DataSize() const {
  uint64_t size = 0;
  for (const auto& block : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get());
        list != nullptr) {
      size = SaturatedSum(size, list->DataSize());
    } else if (const auto* data = dynamic_cast<const DataBlock*>(block.get());
               data != nullptr) {
      size = SaturatedSum(size, data->DataSize());
    }
  }
  return size;
}

void DataListBlock::ClearData() {
  for (auto& block : block_list_) {
    if (auto* list = dynamic_cast<DataListBlock*>(block.get());
        list != nullptr) {
      list->ClearData();
    } else if (auto* data = dynamic_cast<DataBlock*>(block.get());
               data != nullptr) {
      data->ClearData();
    }
  }
}

void DataListBlock::ReadBlockList(std::streambuf& buffer, uint64_t first,
                                  uint32_t count) {
  if (!block_list_.empty() || first >= link_list_.size()) {
    return;
  }
  // The blocks of the list stay claimed for the whole walk, so two links to
  // one block are refused.
  const auto scope = GuardScope();
  const uint64_t last = std::min<uint64_t>(
      link_list_.size(), first + static_cast<uint64_t>(count));
  for (uint64_t index = first; index < last; ++index) {
    const int64_t link = link_list_[static_cast<size_t>(index)];
    if (link <= 0) {
      continue;
    }
    // An entry that is no data block (a list listing itself or another
    // list) would leave a gap in the data stream, and the records after it
    // would be read out of step: the list is damaged.
    const std::string id = BlockIdAt(buffer, link);
    auto block = CreateDataBlock(id);
    if (!block) {
      throw std::runtime_error("Data list entry " + std::to_string(index) +
                               " at " + std::to_string(link) +
                               " is no data block: '" + id + "'");
    }
    ReadChild(buffer, link, *block);
    block_list_.push_back(std::move(block));
  }
}

void DataListBlock::ReadListChain(std::streambuf& buffer, int64_t link,
                                  const std::string& id) {
  // The chain's blocks stay claimed until the scope ends, so a next link
  // back to one of them is refused instead of read again.
  const auto scope = GuardScope();
  for (int64_t next = link; next > 0;) {
    auto block = CreateDataListEntry(id);
    ReadChild(buffer, next, *block);
    next = block->Link(0);
    block_list_.push_back(std::move(block));
  }
}

void DataListBlock::ReadLinkList(std::streambuf& buffer, uint64_t index) {
  if (!block_list_.empty() || index >= link_list_.size()) {
    return;
  }
  const int64_t link = link_list_[static_cast<size_t>(index)];
  if (link <= 0) {
    return;
  }
  const std::string id = BlockIdAt(buffer, link);
  if (auto block = CreateDataBlock(id); block) {
    ReadChild(buffer, link, *block);
    block_list_.push_back(std::move(block));
  } else if (id == "DL" || id == "LD" || id == "SR") {
    ReadListChain(buffer, link, id);
  } else if (id == "HL") {
    auto list = CreateDataListEntry(id);
    ReadChild(buffer, link, *list);
    block_list_.push_back(std::move(list));
  }
}

void DataListBlock::DataBlockList(std::vector<const DataBlock*>& dest) const {
  ForEachDataBlock(*this, [&dest](const DataBlock& data) {
    if (data.DataSize() > 0) {
      dest.push_back(&data);
    }
  });
}

void DataListBlock::CopyDataToBuffer(std::streambuf& buffer,
                                     std::vector<uint8_t>& dest,
                                     uint64_t& offset) const {
  ForEachDataBlock(*this, [&](const DataBlock& data) {
    data.CopyDataToBuffer(buffer, dest, offset);
  });
}

uint64_t DataListBlock::AppendDataToBuffer(std::streambuf& buffer,
                                           std::vector<uint8_t>& dest) const {
  uint64_t added = 0;
  ForEachDataBlock(*this, [&](const DataBlock& data) {
    added += data.AppendDataToBuffer(buffer, dest);
  });
  return added;
}

bool DataListBlock::HoldsColumnValues() const {
  std::vector<const DataBlock*> blocks;
  DataBlockList(blocks);
  if (blocks.empty()) {
    return false;
  }
  return blocks.front()->ContentType() == "DV";
}

bool DataListBlock::IsRdBlock() const {
  for (const auto& block : block_list_) {
    if (!block) {
      continue;
    }
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get());
        list != nullptr && list->IsRdBlock()) {
      return true;
    }
    if (const auto* data = dynamic_cast<const DataBlock*>(block.get());
        data != nullptr && data->ContentType() == "RD") {
      return true;
    }
  }
  return false;
}

void DataListBlock::WriteBlockList(std::streambuf& buffer, uint64_t first) {
  for (size_t entry = 0; entry < block_list_.size(); ++entry) {
    auto& block = block_list_[entry];
    if (!block || block->FilePosition() > 0) {
      continue;
    }
    block->Write(buffer);
    UpdateLink(buffer, static_cast<size_t>(first + entry),
               block->FilePosition());
  }
}

void DataListBlock::ReadNumberList(std::streambuf& buffer, uint64_t count,
                                   std::vector<uint64_t>& dest) const {
  dest.clear();
  if (count == 0) {
    return;
  }
  std::vector<uint8_t> bytes;
  ReadBytes(buffer, bytes, count * 8);
  dest.resize(static_cast<size_t>(count));
  for (size_t index = 0; index < dest.size(); ++index) {
    uint8_t* number = bytes.data() + index * 8;
    if (IsBigEndian()) {
      number_detail::SwapBytes(number, 8);
    }
    std::memcpy(&dest[index], number, 8);
  }
}

void DataListBlock::RequireBytesAfter(uint64_t used, uint64_t bytes) const {
  if (used > block_length_ || bytes > block_length_ - used) {
    throw std::ios_base::failure(
        "Block too short for its entries. Type: " + block_type_ +
            ", Position: " + std::to_string(file_position_) +
            ", Length: " + std::to_string(block_length_) +
            ", Needed: " + std::to_string(used) + " + " + std::to_string(bytes),
        std::make_error_code(std::io_errc::stream));
  }
}

void DataListBlock::RequireAscending(const std::vector<uint64_t>& list) const {
  for (size_t index = 1; index < list.size(); ++index) {
    if (list[index] < list[index - 1]) {
      throw std::ios_base::failure(
          "Offset " + std::to_string(index) +
              " lies before the one it follows. Type: " + block_type_ +
              ", Position: " + std::to_string(file_position_),
          std::make_error_code(std::io_errc::stream));
    }
  }
}

}  // namespace mdf::detail

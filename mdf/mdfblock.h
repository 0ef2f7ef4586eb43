#pragma once
// Base of every MDF 3 and MDF 4 block class: file position, type, byte
// order, version, length, links and the comment block, plus the readers and
// writers of headers, links, numbers and texts on a stream buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/propertyrow.h"
#include "readguard.h"

namespace mdf {
class IMetaData;
}

namespace mdf::detail {

class Md4Block;

// ---- Free functions on a stream buffer ------------------------------------
// Every failure raises std::ios_base::failure with the stream error code.

/// Current position.
int64_t StreamPosition(std::streambuf& buffer);
/// Moves to the end and returns the end position.
int64_t StreamEndPosition(std::streambuf& buffer);
/// Moves to an absolute position and returns it.
int64_t SeekTo(std::streambuf& buffer, int64_t position);
/// Moves to position 0.
void SeekToStart(std::streambuf& buffer);
/// Moves `nof_skip` bytes forward; returns `nof_skip`.
int64_t SkipBytes(std::streambuf& buffer, int64_t nof_skip);
/// Bytes between the current position and the end of the stream; the
/// position is left unchanged.
uint64_t RemainingBytes(std::streambuf& buffer);

/// Reads a text field of `nof_bytes` bytes: the text ends at the first NUL
/// byte, the rest of the field is skipped, the result is trimmed. A stream
/// that ends inside the field raises "End of stream reached (EOF).".
size_t ReadFixedText(std::streambuf& buffer, std::string& text,
                     uint64_t nof_bytes);
/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points beyond U+10FFFF).
bool IsUtf8(std::string_view text);
/// A text of an MDF 3 file as UTF-8: MDF 3 names no code page (0 means
/// unknown), so valid UTF-8 is kept and anything else is taken as Latin-1.
std::string Mdf3Text(std::string text);
/// ReadFixedText for the texts of MDF 3 blocks, handed out as Mdf3Text.
size_t ReadMdf3Text(std::streambuf& buffer, std::string& text,
                    uint64_t nof_bytes);
/// The number of bytes of `text` to keep when it must fit `limit` bytes: at
/// most `limit`, and never inside a UTF-8 sequence (a sequence cut by the
/// limit is left out whole). Bytes that are not UTF-8 are cut at the limit.
size_t Utf8CutPoint(std::string_view text, size_t limit);
/// Writes exactly `size` bytes: the text cut at `size` (at a character
/// boundary, see Utf8CutPoint), then NUL bytes.
size_t WriteFixedText(std::streambuf& buffer, const std::string& text,
                      size_t size);
/// Resizes `dest` to `size` bytes and fills it from the buffer. Nothing is
/// allocated for more bytes than the stream still holds.
size_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest,
                 uint64_t size);
size_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source);
size_t WriteZeros(std::streambuf& buffer, uint64_t size);
/// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(const std::vector<uint8_t>& bytes);

/// Reads the type of the block at the current position without its "##"
/// ("CN", "DL", "TX" ...). The caller moves back before reading the block.
std::string ReadBlockType(std::streambuf& buffer);

/// Opens `buffer` on a file when it is a file stream buffer, retrying for
/// about 6 seconds while the file exists but cannot be opened. An empty file
/// name or a buffer of another kind gives true (the buffer is used as it is).
bool OpenMdfFile(std::streambuf& buffer, const std::string& filename,
                 std::ios_base::openmode mode);

// ---- Block base -------------------------------------------------------------

class MdfBlock {
 public:
  MdfBlock() = default;
  virtual ~MdfBlock();
  MdfBlock(const MdfBlock&) = delete;
  MdfBlock& operator=(const MdfBlock&) = delete;

  [[nodiscard]] virtual int64_t FilePosition() const;
  /// "##CN" gives "CN"; any type not of four characters is returned as is.
  [[nodiscard]] virtual std::string BlockType() const;
  virtual void ListProperties(std::vector<PropertyRow>& dest) const;
  [[nodiscard]] virtual const MdfBlock* FindBlock(int64_t file_position) const;
  virtual void SetParent(const MdfBlock* parent);
  virtual size_t Read(std::streambuf& buffer) = 0;
  /// Appends the common header and the links at the end of the stream.
  virtual size_t Write(std::streambuf& buffer);
  [[nodiscard]] virtual std::string Comment() const;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  // Header and links. With `expected` ids given ("##CN"; "CN" for MDF 3),
  // a block of another type raises a read failure before its links are
  // taken, so a link to the wrong kind of block is never read as this one.
  // The block must lie inside the stream, unless `may_pass_end` is set (the
  // last data block of a file whose writer did not finish it).
  size_t ReadHeader4(std::streambuf& buffer,
                     std::initializer_list<std::string_view> expected = {},
                     bool may_pass_end = false);
  size_t ReadHeader3(std::streambuf& buffer,
                     std::initializer_list<std::string_view> expected = {});
  size_t ReadLinks3(std::streambuf& buffer, size_t nof_links);
  size_t SkipHeaderAndLinks(std::streambuf& buffer) const;
  [[nodiscard]] bool IsMdf4Block() const;
  [[nodiscard]] bool IsBigEndian() const { return byte_order_ != 0; }

  // Writing.
  void PrepareAppend(std::streambuf& buffer) const;
  void UpdateLink(std::streambuf& buffer, size_t index, int64_t link);
  void UpdateBlockLength(std::streambuf& buffer, uint64_t block_length);
  void WriteMetaDataLink(std::streambuf& buffer, size_t index);
  void WriteTx4Link(std::streambuf& buffer, size_t index,
                    const std::string& text);

  // Comments.
  void ReadMetaDataLink(std::streambuf& buffer, size_t index);
  std::string ReadTx4Text(std::streambuf& buffer, size_t index) const;
  std::string ReadTx3Text(std::streambuf& buffer, size_t index) const;
  [[nodiscard]] Md4Block* Md4Comment() const;
  void SetMd4Comment(const std::string& text);
  [[nodiscard]] std::string DescriptionText() const;

  // Related blocks.
  [[nodiscard]] const MdfBlock* FindHeaderBlock() const;
  [[nodiscard]] const MdfBlock* FindDataGroup() const;
  [[nodiscard]] const MdfBlock* FindChannelGroup() const;

  // Numbers in the block's byte order.
  template <typename T>
  size_t ReadNumber(std::streambuf& buffer, T& value) const;
  template <typename T>
  size_t WriteNumber(std::streambuf& buffer, const T& value) const;
  size_t ReadBool(std::streambuf& buffer, bool& value) const;
  size_t WriteBool(std::streambuf& buffer, bool value) const;

  // Following links. Every block reads the blocks it links to through these,
  // so each child is read with its parent set and under the file's read
  // guard (see ReadGuard): a link back to a block of the current read, a
  // chain that runs in a circle or a nesting deeper than the guard allows
  // raises instead of recursing.

  /// How a child is entered in the read guard.
  enum class LinkKind {
    kOwned,   ///< one object per block position (chains, child lists)
    kShared,  ///< the block may be linked from several places (texts,
              ///< conversions, sources); only loops and depth are checked
  };
  /// Reads `child` from the block at `link` (above 0) as a child of this
  /// block: parent set, guard entered, buffer moved to the link, `Read`.
  void ReadChild(std::streambuf& buffer, int64_t link, MdfBlock& child,
                 LinkKind kind = LinkKind::kOwned) const;
  /// A new `T` read from the block at `link`; null when the link is 0 or
  /// negative (no block).
  template <typename T>
  std::unique_ptr<T> ReadChild(std::streambuf& buffer, int64_t link,
                               LinkKind kind = LinkKind::kOwned) const;
  /// Reads the chain that starts at `link` and goes on through each
  /// block's link `next_index`, appending the blocks to `list`. A chain
  /// that comes back to one of its blocks raises.
  template <typename T>
  void ReadChain(std::streambuf& buffer, int64_t link,
                 std::vector<std::unique_ptr<T>>& list,
                 size_t next_index = 0) const;

  /// The guard of the block tree this block belongs to (owned by the root).
  [[nodiscard]] ReadGuard& FileGuard() const;
  /// Enters this (already read) block again, for operations that read more
  /// of its subtree later; starts a read session when none is open.
  [[nodiscard]] ReadGuard::Scope GuardScope() const;

  /// Raises a read failure when the block, as its header describes it, is
  /// shorter than `bytes` (counted from the block's start): the header, the
  /// links and the fixed fields a reader is about to take.
  void RequireLength(uint64_t bytes) const;
  /// Raises a read failure when the block holds fewer than `count` links:
  /// the links its type defines. With fewer, the fields behind them would
  /// be read from the links and the missing links taken as 0.
  void RequireLinks(uint64_t count) const;
  /// Bytes of the header and the links as read or written.
  [[nodiscard]] uint64_t HeaderBytes() const;

  // Field access.
  [[nodiscard]] uint16_t ByteOrder() const { return byte_order_; }
  void ByteOrder(uint16_t byte_order) { byte_order_ = byte_order; }
  [[nodiscard]] uint16_t Version() const { return version_; }
  void Version(uint16_t version) { version_ = version; }
  [[nodiscard]] uint16_t BlockSize() const { return block_size_; }
  [[nodiscard]] uint64_t BlockLength() const { return block_length_; }
  [[nodiscard]] uint64_t LinkCount() const { return link_count_; }
  [[nodiscard]] const std::vector<int64_t>& Links() const { return link_list_; }
  /// Link `index`, or 0 when the block has fewer links.
  [[nodiscard]] int64_t Link(size_t index) const {
    return index < link_list_.size() ? link_list_[index] : 0;
  }
  [[nodiscard]] const MdfBlock* Parent() const { return parent_; }
  [[nodiscard]] const std::string& StoredBlockType() const {
    return block_type_;
  }

 protected:
  int64_t file_position_ = 0;
  std::string block_type_;
  uint16_t byte_order_ = 0;
  uint16_t version_ = 420;
  uint16_t block_size_ = 0;
  uint64_t block_length_ = 0;
  uint64_t link_count_ = 0;
  std::vector<int64_t> link_list_;
  std::unique_ptr<MdfBlock> md_comment_;
  const MdfBlock* parent_ = nullptr;

 private:
  /// Bytes from `position` to the end of the stream.
  uint64_t RemainingFrom(std::streambuf& buffer, int64_t position) const;

  /// Created on demand in the root block of a tree only.
  mutable std::unique_ptr<ReadGuard> guard_;
};

/// The block at `link` in `finder`'s tree: null for no link, without a
/// finder, or when the search raises (a damaged tree is searched quietly).
const MdfBlock* FindBlockQuietly(const MdfBlock* finder, int64_t link);

// ---- Text and comment blocks of each format ------------------------------

// The block base reads and writes the text and comment blocks of both
// formats without knowing their classes: each format's block factory
// (mdf4/block4factory.cpp, mdf3/block3factory.cpp) makes them and answers their
// texts.

/// A new MDF 4 text block (Tx4Block) holding `text`; an empty one is read
/// from a file.
std::unique_ptr<MdfBlock> CreateTx4Block(const std::string& text);
/// A new, empty MDF 4 metadata block (Md4Block, "##MD"), read from a file
/// or filled through its IMetaData interface.
std::unique_ptr<MdfBlock> CreateMd4Block();
/// A new MDF 4 comment block (Md4Block) holding `text`: "##MD" when the
/// text starts with '<', else "##TX".
std::unique_ptr<MdfBlock> CreateMd4Block(const std::string& text);
/// `block` as an MDF 4 metadata block; null for any other block.
Md4Block* AsMd4Block(MdfBlock* block);
/// The text of an MDF 4 text or metadata block, trimmed (Tx4Block::Text);
/// empty for any other block.
std::string Tx4Text(const MdfBlock& block);
/// The text of an MDF 4 text or metadata block as a short comment
/// (Tx4Block::ShortText; for XML its "TX" element); empty for any other
/// block.
std::string Tx4ShortText(const MdfBlock& block);
/// A new, empty MDF 3 text block (Tx3Block), read from a file.
std::unique_ptr<MdfBlock> CreateTx3Block();
/// The text of an MDF 3 text block, trimmed; empty for any other block.
std::string Tx3Text(const MdfBlock& block);

/// A block class that also implements a public block interface (an
/// `IBlock`): the interface declares `FilePosition` and `BlockType` again,
/// and these forward both to the block base, once for every such class.
/// `Base` is `MdfBlock` or a block class derived from it.
template <typename Interface, typename Base = MdfBlock>
class PublicBlock : public Base, public Interface {
 public:
  using Base::Base;
  [[nodiscard]] int64_t FilePosition() const override {
    return Base::FilePosition();
  }
  [[nodiscard]] std::string BlockType() const override {
    return Base::BlockType();
  }
};

/// The same for interfaces that also declare the comment metadata
/// accessors, which then reach the block base's bodies.
template <typename Interface, typename Base = MdfBlock>
class PublicMetaBlock : public PublicBlock<Interface, Base> {
 public:
  using PublicBlock<Interface, Base>::PublicBlock;
  IMetaData* CreateMetaData() override { return Base::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override {
    return Base::MetaData();
  }
};

/// Writes an owned chain of blocks and links them: the owner's link `index`
/// to the first block in the file, each block's link 0 to the next one.
/// mode 0: only blocks not yet written; 1: those and the last block;
/// 2: every block. A block whose write leaves it without a file position
/// (it could not be written) is passed over, and the next block is linked
/// from the last one that is in the file, so the chain stays whole. Returns
/// false when such a block was met.
template <typename T>
bool WriteBlockChain(MdfBlock& owner, std::streambuf& buffer,
                     std::vector<std::unique_ptr<T>>& list, size_t index,
                     int mode) {
  bool all_written = true;
  MdfBlock* previous = nullptr;  // the last block of the list in the file
  for (size_t entry = 0; entry < list.size(); ++entry) {
    T* block = list[entry].get();
    if (block == nullptr) {
      continue;
    }
    const bool last = entry + 1 == list.size();
    if (block->FilePosition() < 1 || mode == 2 || (mode == 1 && last)) {
      block->Write(buffer);
      if (block->FilePosition() < 1) {
        all_written = false;
        continue;
      }
      if (previous == nullptr) {
        owner.UpdateLink(buffer, index, block->FilePosition());
      } else {
        previous->UpdateLink(buffer, 0, block->FilePosition());
      }
    }
    if (block->FilePosition() > 0) {
      previous = block;
    }
  }
  return all_written;
}

/// The interface views of an owned list of blocks, in list order: one per
/// entry, a null entry giving a null view.
template <typename Interface, typename List>
std::vector<Interface*> ViewsOf(const List& list) {
  std::vector<Interface*> views;
  views.reserve(list.size());
  for (const auto& block : list) {
    views.push_back(block.get());
  }
  return views;
}

/// The same without the null entries.
template <typename Interface, typename List>
std::vector<Interface*> NonNullViewsOf(const List& list) {
  std::vector<Interface*> views;
  views.reserve(list.size());
  for (const auto& block : list) {
    if (block) {
      views.push_back(block.get());
    }
  }
  return views;
}

template <typename T>
std::unique_ptr<T> MdfBlock::ReadChild(std::streambuf& buffer, int64_t link,
                                       LinkKind kind) const {
  if (link <= 0) {
    return {};
  }
  auto block = std::make_unique<T>();
  ReadChild(buffer, link, *block, kind);
  return block;
}

template <typename T>
void MdfBlock::ReadChain(std::streambuf& buffer, int64_t link,
                         std::vector<std::unique_ptr<T>>& list,
                         size_t next_index) const {
  // The chain's blocks stay claimed until this scope's session ends, so a
  // next link back to any of them is refused.
  const auto scope = GuardScope();
  for (int64_t next = link; next > 0;) {
    auto block = ReadChild<T>(buffer, next);
    next = block->Link(next_index);
    list.push_back(std::move(block));
  }
}

// ---- Number readers and writers ---------------------------------------------

namespace number_detail {
template <typename T>
constexpr bool kIsNumber =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
    std::is_same_v<T, double> || std::is_same_v<T, float>;

inline void SwapBytes(uint8_t* bytes, size_t size) {
  std::reverse(bytes, bytes + size);
}
}  // namespace number_detail

template <typename T>
size_t MdfBlock::ReadNumber(std::streambuf& buffer, T& value) const {
  static_assert(number_detail::kIsNumber<T>, "numbers only");
  uint8_t bytes[sizeof(T)];
  const auto count = buffer.sgetn(reinterpret_cast<char*>(bytes), sizeof(T));
  if (count != static_cast<std::streamsize>(sizeof(T))) {
    throw std::ios_base::failure("Invalid number of bytes read",
                                 std::make_error_code(std::io_errc::stream));
  }
  if (IsBigEndian()) {
    number_detail::SwapBytes(bytes, sizeof(T));
  }
  std::memcpy(&value, bytes, sizeof(T));
  return sizeof(T);
}

template <typename T>
size_t MdfBlock::WriteNumber(std::streambuf& buffer, const T& value) const {
  static_assert(number_detail::kIsNumber<T>, "numbers only");
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (IsBigEndian()) {
    number_detail::SwapBytes(bytes, sizeof(T));
  }
  const auto count =
      buffer.sputn(reinterpret_cast<const char*>(bytes), sizeof(T));
  if (count != static_cast<std::streamsize>(sizeof(T))) {
    throw std::runtime_error("Invalid number of bytes written");
  }
  return sizeof(T);
}

}  // namespace mdf::detail

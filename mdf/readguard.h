#pragma once
// Guard against damaged or hostile block structures: chains that lead back
// to a block already read and nestings that go too deep.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace mdf::detail {

/// One guard serves one block tree (one file): the root block of the tree
/// owns it and every block reaches it through its parent chain
/// (`MdfBlock::FileGuard`).
///
/// A read session starts when the outermost guarded read begins and ends
/// when it returns. Within a session:
/// - a block position is claimed by at most one block object (`Enter`): a
///   chain whose next link leads back to an earlier element, or a child that
///   links to one of its ancestors, is refused instead of being read again
///   and again;
/// - scopes nest at most `kMaxDepth` levels deep, so no recursion can
///   overflow the stack.
/// Blocks that may legitimately be linked from several places (conversions,
/// source information) use `EnterShared`: they take part in the depth limit
/// and must not lie on the path of open scopes, but claim nothing.
/// Leaf blocks that follow no links (texts, data blocks) need no guard.
///
/// Over the whole life of the tree the guard also keeps the byte range of
/// every data block read (`ClaimRange`) and the position of every block
/// entered: a data block whose bytes overlap another data block or hold
/// another block is refused, so no byte is read as records twice and no
/// block passes for data.
///
/// Every refusal throws std::runtime_error; the file-level read steps catch
/// it, log it and answer false.
class ReadGuard {
 public:
  static constexpr size_t kMaxDepth = 64;

  /// RAII nesting level; leaves the level when destroyed.
  class Scope {
   public:
    Scope() = default;
    ~Scope();
    Scope(Scope&& other) noexcept;
    Scope& operator=(Scope&& other) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class ReadGuard;
    explicit Scope(ReadGuard* guard) : guard_(guard) {}
    ReadGuard* guard_ = nullptr;
  };

  ReadGuard() = default;
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

  /// Enters the block `owner` at `position`. Throws when another object has
  /// already claimed the position in this session or the nesting is too
  /// deep. The same object may enter its own position again (a block that
  /// reads more of its subtree later).
  [[nodiscard]] Scope Enter(int64_t position, const void* owner);

  /// Enters a block that may be shared by several links: only the depth and
  /// the path of open scopes are checked.
  [[nodiscard]] Scope EnterShared(int64_t position);

  [[nodiscard]] size_t Depth() const { return path_.size(); }

  /// Records the bytes [`begin`, `begin` + `length`) of a data block. Throws
  /// when they overlap the bytes of another data block (the same range
  /// again is the same block read again) or hold the position of another
  /// block entered before.
  void ClaimRange(int64_t begin, uint64_t length);

  /// The end position of `stream` remembered in this read session, or -1.
  /// The stream does not change while a file is read, so the block readers
  /// ask for its end once per session instead of once per block.
  [[nodiscard]] int64_t KnownEnd(const void* stream) const {
    return stream == end_stream_ ? end_ : -1;
  }
  /// Remembers the end of `stream` until the session ends (nothing outside
  /// a session).
  void RememberEnd(const void* stream, int64_t end) {
    if (!path_.empty()) {
      end_stream_ = stream;
      end_ = end;
    }
  }
  [[nodiscard]] size_t NofClaims() const { return claims_.size(); }

  /// Counts `bytes` of a block read through a shared link against the
  /// file's budget for such reads: 32 MiB plus the file's size
  /// `file_end`, for as long as the guard (the file) lives. A block many
  /// links share is read once per link, so without the budget a small
  /// file could make the reader hold its bytes thousands of times. Throws
  /// when the budget is spent.
  void ChargeShared(uint64_t bytes, int64_t file_end);
  [[nodiscard]] uint64_t SharedBytes() const { return shared_bytes_; }

 private:
  void Push(int64_t position);
  void Leave();
  /// Throws when `position` lies inside a data block's bytes (its start is
  /// the data block itself).
  void CheckOutsideRanges(int64_t position) const;

  std::unordered_map<int64_t, const void*> claims_;
  std::vector<int64_t> path_;
  /// Data block ranges, begin -> end, and every position entered; both
  /// outlive the read sessions.
  std::map<int64_t, int64_t> ranges_;
  std::set<int64_t> positions_;
  const void* end_stream_ = nullptr;
  int64_t end_ = -1;
  uint64_t shared_bytes_ = 0;
};

}  // namespace mdf::detail

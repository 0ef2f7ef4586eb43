/*
 * Implements the guard's checks. Enter and EnterShared both funnel into Push, which enforces the
 * depth limit, resets per-session state when no scope is open, and records the position. The
 * returned Scope calls Leave when destroyed, popping that level. ClaimRange and CheckOutsideRanges
 * compare data block ranges with entered positions for the guard's whole life, and ChargeShared
 * adds up bytes against a budget.
 */
#include "readguard.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace mdf::detail {

namespace {
std::string PositionText(int64_t position) { return std::to_string(position); }
}  // namespace

ReadGuard::Scope::~Scope() {
  if (guard_ != nullptr) {
    guard_->Leave();
  }
}

// The moved-from scope loses its guard, so each Push is matched by exactly one Leave.
ReadGuard::Scope::Scope(Scope&& other) noexcept : guard_(other.guard_) {
  other.guard_ = nullptr;
}

ReadGuard::Scope& ReadGuard::Scope::operator=(Scope&& other) noexcept {
  if (this != &other) {
    // Assigning over a live scope first leaves the level it held.
    if (guard_ != nullptr) {
      guard_->Leave();
    }
    guard_ = other.guard_;
    other.guard_ = nullptr;
  }
  return *this;
}

void ReadGuard::Push(int64_t position) {
  // Checked before any change: with 64 open levels the next push throws and the path stays as it
  // was.
  if (path_.size() >= kMaxDepth) {
    throw std::runtime_error("Block nesting is deeper than " +
                             std::to_string(kMaxDepth) +
                             " levels. Position: " + PositionText(position));
  }
  if (path_.empty()) {
    // A new read session starts: claims of earlier sessions do not count.
    claims_.clear();
    end_stream_ = nullptr;
    end_ = -1;
    path_.reserve(kMaxDepth);
  }
  CheckOutsideRanges(position);
  positions_.insert(position);
  path_.push_back(position);
}

void ReadGuard::CheckOutsideRanges(int64_t position) const {
  // upper_bound then one step back finds the range with the greatest begin not above position.
  // With range 100→200, position 150 throws, while 100 (the block itself) and 200 (end, exclusive)
  // pass.
  auto range = ranges_.upper_bound(position);
  if (range == ranges_.begin()) {
    return;
  }
  --range;
  if (position > range->first && position < range->second) {
    throw std::runtime_error("Block at " + PositionText(position) +
                             " lies inside the data block at " +
                             PositionText(range->first));
  }
}

void ReadGuard::ClaimRange(int64_t begin, uint64_t length) {
  if (begin < 0) {
    return;
  }
  // Clamps the end so begin + length cannot overflow: begin = max − 10 with length 100 gives end =
  // max.
  const uint64_t room =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - begin);
  const int64_t end = begin + static_cast<int64_t>(std::min(length, room));
  const auto next = ranges_.lower_bound(begin);
  if (next != ranges_.end() && next->first == begin && next->second == end) {
    return;  // the same block read again
  }
  const auto overlap = [&](int64_t other) {
    throw std::runtime_error("The data block at " + PositionText(begin) +
                             " overlaps the data block at " +
                             PositionText(other));
  };
  if (next != ranges_.end() && next->first < end) {
    overlap(next->first);
  }
  if (next != ranges_.begin()) {
    const auto previous = std::prev(next);
    if (previous->second > begin) {
      overlap(previous->first);
    }
  }
  // upper_bound skips a position equal to begin, so the data block's own start, if entered before,
  // does not count as another block.
  const auto inside = positions_.upper_bound(begin);
  if (inside != positions_.end() && *inside < end) {
    throw std::runtime_error("Block at " + PositionText(*inside) +
                             " lies inside the data block at " +
                             PositionText(begin));
  }
  CheckOutsideRanges(begin);
  ranges_.emplace(begin, end);
  positions_.insert(begin);
}

void ReadGuard::Leave() {
  if (!path_.empty()) {
    path_.pop_back();
  }
}

ReadGuard::Scope ReadGuard::Enter(int64_t position, const void* owner) {
  // With no open scope the stored claims belong to an earlier session and Push is about to clear
  // them, so they are not checked.
  if (!path_.empty()) {
    const auto itr = claims_.find(position);
    if (itr != claims_.end() && itr->second != owner) {
      throw std::runtime_error(
          "Block is linked more than once (loop in the block structure). "
          "Position: " +
          PositionText(position));
    }
  }
  Push(position);
  // emplace keeps the first owner; the same owner entering again already passed the check above.
  claims_.emplace(position, owner);
  return Scope(this);
}

void ReadGuard::ChargeShared(uint64_t bytes, int64_t file_end) {
  constexpr uint64_t kBase = uint64_t{32} << 20;
  const uint64_t size = file_end > 0 ? static_cast<uint64_t>(file_end) : 0;
  // The budget saturates instead of wrapping: file_end of 1 MiB gives 33 MiB, and a non-positive
  // end gives just 32 MiB.
  const uint64_t budget = size > UINT64_MAX - kBase ? UINT64_MAX : kBase + size;
  // The remaining room never underflows, a charge equal to it still passes, and a refused charge
  // leaves the total unchanged.
  if (bytes > budget - std::min(budget, shared_bytes_)) {
    throw std::runtime_error(
        "Blocks shared by several links are read more often than the file "
        "can justify (" +
        std::to_string(shared_bytes_) + " bytes read, " +
        std::to_string(bytes) + " more).");
  }
  shared_bytes_ += bytes;
}

ReadGuard::Scope ReadGuard::EnterShared(int64_t position) {
  if (std::find(path_.begin(), path_.end(), position) != path_.end()) {
    throw std::runtime_error(
        "Block links back to itself (loop in the block structure). "
        "Position: " +
        PositionText(position));
  }
  Push(position);
  return Scope(this);
}

}  // namespace mdf::detail

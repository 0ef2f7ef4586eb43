/*
 * Reads and writes an MDF 3 trigger block. Read takes the header, one comment link, the 16-bit
 * event count and as many 24-byte events as the size word allows, then follows link 0 for the
 * comment text. Write appends the comment TX block first, so its position can fill link 0. It then
 * appends the TR block, whose count and size come from the events held.
 */
#include "mdf3/tr3block.h"

#include <stdexcept>

#include "mdf3/tx3block.h"

namespace mdf::detail {

namespace {
// Header, comment link and event count.
constexpr uint64_t kFixedSize = 10;
constexpr uint64_t kEventSize = 24;
}  // namespace

size_t Tr3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"TR"});
  bytes += ReadLinks3(buffer, 1);
  RequireLength(kFixedSize);
  bytes += ReadNumber(buffer, nof_triggers_);
  events_.clear();
  // The size word is at most 65,535, so at most 2,730 events are read
  // whatever the count says.
  for (uint16_t index = 0; index < nof_triggers_; ++index) {
    // Example: size word 34 and count 2. After the 10 fixed bytes, event one ends at 34, and 34 +
    // 8 > 34 stops the loop with a single event.
    if (bytes + 8 > block_size_) {
      break;
    }
    TriggerEvent event;
    bytes += ReadNumber(buffer, event.trigger_time);
    bytes += ReadNumber(buffer, event.pre_trigger_time);
    bytes += ReadNumber(buffer, event.post_trigger_time);
    events_.push_back(event);
  }
  comment_ = ReadTx3Text(buffer, 0);
  return bytes;
}

size_t Tr3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_size_;
  }
  if (events_.size() > kMaxEvents) {
    throw std::runtime_error(
        "A TR block cannot hold " + std::to_string(events_.size()) +
        " trigger events. Maximum: " + std::to_string(kMaxEvents));
  }
  nof_triggers_ = static_cast<uint16_t>(events_.size());
  block_type_ = "TR";
  // Two events give 24 x 2 + 10 = 58. The kMaxEvents check above keeps this product inside 16
  // bits.
  block_size_ = static_cast<uint16_t>(kEventSize * nof_triggers_ + kFixedSize);
  block_length_ = block_size_;
  link_list_.resize(1, 0);
  if (!comment_.empty()) {
    Tx3Block tx(comment_);
    tx.SetParent(this);
    tx.Write(buffer);
    // The TX block is written before the TR block, so its position is already known when link 0
    // goes out.
    link_list_[0] = tx.FilePosition();
  }
  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_triggers_);
  for (const auto& event : events_) {
    bytes += WriteNumber(buffer, event.trigger_time);
    bytes += WriteNumber(buffer, event.pre_trigger_time);
    bytes += WriteNumber(buffer, event.post_trigger_time);
  }
  return bytes;
}

}  // namespace mdf::detail

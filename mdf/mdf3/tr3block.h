#pragma once
// MDF 3 trigger block ("TR"): the trigger events of a data group and a
// comment.
#include <cstdint>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// One trigger event, times in seconds.
struct TriggerEvent {
  double trigger_time = 0.0;
  double pre_trigger_time = 0.0;
  double post_trigger_time = 0.0;
};

class Tr3Block : public MdfBlock {
 public:
  Tr3Block() = default;
  ~Tr3Block() override = default;

  /// Reads the header, the comment link, the event count and the events.
  /// An event is read whole as soon as its first 8 bytes lie inside the
  /// size word, so a short block yields fewer events than its count says.
  /// The comment TX block is read through the file's read guard. Returns
  /// the bytes of this block read (the comment's are not counted).
  size_t Read(std::streambuf& buffer) override;
  /// A block already in the file is not written again (returns its size
  /// word). Otherwise the comment (when not empty) is appended as a TX
  /// block, then the TR block with its count recomputed from the events.
  /// More events than the 16-bit size word can describe are refused before
  /// anything is written.
  size_t Write(std::streambuf& buffer) override;

  /// The comment text.
  [[nodiscard]] std::string Comment() const override { return comment_; }
  void Comment(const std::string& comment) { comment_ = comment; }

  /// The count as read from the file (recomputed when written).
  [[nodiscard]] uint16_t NofTriggers() const { return nof_triggers_; }
  [[nodiscard]] const std::vector<TriggerEvent>& Events() const {
    return events_;
  }
  void AddEvent(const TriggerEvent& event) { events_.push_back(event); }

  /// Most events a TR block can hold ((65,535 - 10) / 24).
  static constexpr size_t kMaxEvents = 2'730;

 private:
  uint16_t nof_triggers_ = 0;
  std::vector<TriggerEvent> events_;
  std::string comment_;
};

}  // namespace mdf::detail

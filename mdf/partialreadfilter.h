#pragma once
// The window of a partial read: which channel groups of a data group are
// still wanted while records of sample numbers first..last are read. Both
// formats' record readers use it.
#include <cstdint>
#include <map>

namespace mdf {
class IChannelGroup;
class IDataGroup;
}  // namespace mdf

namespace mdf::detail {

/// Narrows a read to a window of sample numbers (a sample's number is its
/// index + 1): per record id the channel group and whether it is still
/// wanted. Lives for one window read.
class PartialReadFilter {
 public:
  struct Entry {
    IChannelGroup* channel_group = nullptr;
    bool wanted = false;
  };

  /// One entry per channel group of `data_group` (the first group keeps an
  /// id that two groups share): wanted when an observer subscribes to the
  /// group and, unless it is a variable-length group, it declares at least
  /// `first` samples.
  PartialReadFilter(const IDataGroup& data_group, uint64_t first,
                    uint64_t last);

  /// The entry's wanted flag; false for an id without an entry.
  [[nodiscard]] bool IsWanted(uint64_t record_id) const;
  /// The entry of `record_id`, or null.
  [[nodiscard]] Entry* FindEntry(uint64_t record_id);
  /// True when no entry is wanted any more (also without entries).
  [[nodiscard]] bool IsDone() const;

  [[nodiscard]] uint64_t First() const { return first_; }
  [[nodiscard]] uint64_t Last() const { return last_; }
  [[nodiscard]] const IDataGroup& DataGroup() const { return data_group_; }

 private:
  const IDataGroup& data_group_;
  uint64_t first_ = 0;
  uint64_t last_ = 0;
  std::map<uint64_t, Entry> entries_;
};

}  // namespace mdf::detail

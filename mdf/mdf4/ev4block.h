#pragma once
// MDF 4 event block ("##EV"): one event of the header's event chain, with
// its name, group name, codes, synchronisation value and the links to its
// parent and range events, its scope blocks and its attachments.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ievent.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Owned by the header, which sets itself as parent before the block is
/// read or written. The links to other blocks are kept as read until
/// ResolveReferences turns them into pointers.
class Ev4Block : public PublicMetaBlock<IEvent> {
 public:
  Ev4Block();
  ~Ev4Block() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the fields, the name and group name texts and the comment. The
  /// scope and attachment counts must be covered by the links, and an event
  /// cannot be its own parent or range begin.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the texts, the comment and then the block, once, with the
  /// positions the referenced blocks hold now (0 while not written; see
  /// UpdateReferenceLinks).
  size_t Write(std::streambuf& buffer) override;
  /// For an event in the file: rewrites in place each parent, range, scope
  /// and attachment link whose referenced block now has a position other
  /// than the link (a block written after the event). References without
  /// a block, or to a block not in the file, leave their links.
  void UpdateReferenceLinks(std::streambuf& buffer);

  /// Turns the parent, range, scope and attachment links into pointers
  /// through `finder`'s block search: a link that finds nothing, or a block
  /// of the wrong kind, gives null. Every call replaces the lists.
  void ResolveReferences(const MdfBlock& finder);
  /// The same through the search of the header above this block; nothing
  /// changes without a header.
  void ResolveReferences();

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_; }
  void GroupName(const std::string& group_name) override {
    group_name_ = group_name;
  }
  [[nodiscard]] const std::string& GroupName() const override {
    return group_name_;
  }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  void SyncType(uint8_t type) override { sync_type_ = type; }
  [[nodiscard]] uint8_t SyncType() const override { return sync_type_; }
  void RangeType(uint8_t type) override { range_type_ = type; }
  [[nodiscard]] uint8_t RangeType() const override { return range_type_; }
  void Cause(uint8_t cause) override { cause_ = cause; }
  [[nodiscard]] uint8_t Cause() const override { return cause_; }
  void CreatorIndex(uint16_t index) override { creator_index_ = index; }
  [[nodiscard]] uint16_t CreatorIndex() const override {
    return creator_index_;
  }
  void SyncValue(int64_t value) override { sync_value_ = value; }
  [[nodiscard]] int64_t SyncValue() const override { return sync_value_; }
  void SyncFactor(double factor) override { sync_factor_ = factor; }
  [[nodiscard]] double SyncFactor() const override { return sync_factor_; }
  void ParentEvent(const IEvent* parent) override { parent_event_ = parent; }
  [[nodiscard]] const IEvent* ParentEvent() const override {
    return parent_event_;
  }
  void RangeEvent(const IEvent* range_event) override {
    range_event_ = range_event;
  }
  [[nodiscard]] const IEvent* RangeEvent() const override {
    return range_event_;
  }
  void AddScope(const IBlock* scope) override;
  [[nodiscard]] const std::vector<const IBlock*>& Scopes() const override {
    return scope_list_;
  }
  void AddAttachment(const IAttachment* attachment) override;
  [[nodiscard]] const std::vector<const IAttachment*>& Attachments()
      const override {
    return attachment_list_;
  }

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  void Flags(uint8_t flags) { flags_ = flags; }
  /// The counts as last read or written.
  [[nodiscard]] uint32_t NofScopes() const { return nof_scopes_; }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }

 private:
  uint8_t type_ = EvType::Marker;
  uint8_t sync_type_ = EvSyncType::Time;
  uint8_t range_type_ = EvRangeType::Point;
  uint8_t cause_ = EvCause::Other;
  uint8_t flags_ = 0;
  uint32_t nof_scopes_ = 0;
  uint16_t nof_attachments_ = 0;
  uint16_t creator_index_ = 0;
  int64_t sync_value_ = 0;
  double sync_factor_ = 1.0;
  const IEvent* parent_event_ = nullptr;
  const IEvent* range_event_ = nullptr;
  std::vector<const IBlock*> scope_list_;
  std::vector<const IAttachment*> attachment_list_;
  std::string name_;
  std::string group_name_;
};

/// The texts of the codes, "Unknown" for codes without meaning.
[[nodiscard]] std::string EventTypeText(uint8_t type);
[[nodiscard]] std::string EventSyncTypeText(uint8_t type);
[[nodiscard]] std::string EventRangeTypeText(uint8_t type);
[[nodiscard]] std::string EventCauseText(uint8_t cause);

}  // namespace mdf::detail

#pragma once
// MDF 4 file history block ("##FH"): the time a tool created or changed the
// file and an XML comment with the tool's details.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ifilehistory.h"
#include "mdf4/mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Owned by the header, which reads the chain through link 0 and writes it.
class Fh4Block : public PublicMetaBlock<IFileHistory> {
 public:
  /// A new entry holds the current UTC time.
  Fh4Block();
  ~Fh4Block() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the links, the time stamp after the last link and the comment
  /// (link 1); returns the bytes of the block without the comment.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the block with two links, then the comment, once: a block
  /// already in the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  void SetTime(uint64_t ns) override { timestamp_.SetTime(ns); }
  void SetTime(const ITimestamp& timestamp) override {
    timestamp_.SetTime(timestamp);
  }
  [[nodiscard]] uint64_t TimeNs() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* Timestamp() const override {
    return &timestamp_;
  }

 private:
  Mdf4Timestamp timestamp_;
};

}  // namespace mdf::detail

#pragma once
// MDF 4 source information block ("##SI").
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/isourceinformation.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Owned by a channel group or a channel, which sets itself as parent before
/// the block is read or written.
class Si4Block : public PublicMetaBlock<ISourceInformation> {
 public:
  Si4Block();
  ~Si4Block() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the fixed fields, the name and path texts and the comment.
  size_t Read(std::streambuf& buffer) override;
  /// Appends the name and path texts, the comment and then the block, once:
  /// a block already in the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }

  void Path(const std::string& path) override { path_ = path; }
  [[nodiscard]] std::string Path() const override { return path_; }

  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;

  void Type(SourceType type) override { type_ = type; }
  [[nodiscard]] SourceType Type() const override { return type_; }

  void Bus(BusType type) override { bus_type_ = type; }
  [[nodiscard]] BusType Bus() const override { return bus_type_; }

  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }

 private:
  SourceType type_ = SourceType::Other;
  BusType bus_type_ = BusType::None;
  uint8_t flags_ = 0;
  std::string name_;
  std::string path_;
};

/// "Other", "ECU", "Bus", "I/O", "Tool", "User"; "Unknown" for other values.
[[nodiscard]] std::string SourceTypeText(SourceType type);
/// Empty for none, then "Other", "CAN", "LIN", "MOST", "FlexRay", "K-Line",
/// "Ethernet", "USB"; "Unknown" for other values.
[[nodiscard]] std::string BusTypeText(BusType type);

}  // namespace mdf::detail

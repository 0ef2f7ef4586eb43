#pragma once
// MDF 3 channel extension block ("CE"): where a channel's signal comes from,
// a DIM module or a CAN message.
#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Ce3Block : public MdfBlock {
 public:
  static constexpr uint16_t kDimType = 2;
  static constexpr uint16_t kCanType = 19;

  Ce3Block() = default;
  ~Ce3Block() override = default;

  /// Reads the extension type and the fields of a DIM (2) or CAN (19)
  /// extension; another type has no fields. The fields must lie inside the
  /// block's size word.
  size_t Read(std::streambuf& buffer) override;
  /// Extension blocks are only read from a file: a block already in the
  /// file is not written again, any other write is refused.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t ExtensionType() const { return type_; }
  // DIM fields.
  [[nodiscard]] uint16_t ModuleNumber() const { return module_number_; }
  [[nodiscard]] uint32_t Address() const { return address_; }
  [[nodiscard]] const std::string& Description() const { return description_; }
  [[nodiscard]] const std::string& EcuId() const { return ecu_id_; }
  // CAN fields.
  [[nodiscard]] uint32_t MessageId() const { return message_id_; }
  [[nodiscard]] uint32_t CanChannelIndex() const { return can_index_; }
  [[nodiscard]] const std::string& MessageName() const { return message_name_; }
  [[nodiscard]] const std::string& SenderName() const { return sender_name_; }

 private:
  uint16_t type_ = 0;
  uint16_t module_number_ = 0;
  uint32_t address_ = 0;
  std::string description_;
  std::string ecu_id_;
  uint32_t message_id_ = 0;
  uint32_t can_index_ = 0;
  std::string message_name_;
  std::string sender_name_;
};

}  // namespace mdf::detail

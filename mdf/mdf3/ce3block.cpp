/*
 * Parses an MDF 3 CE block. After the header and the type word, it reads the DIM or CAN fields
 * that the type selects, checking each layout's length first. Writing only answers the size of a
 * block already in the file.
 */
#include "mdf3/ce3block.h"

#include <stdexcept>

namespace mdf::detail {

namespace {
constexpr uint64_t kFixedSize = 6;
// 6 fixed bytes plus module number (2), address (4), description (80) and ECU id (32) make 124.
constexpr uint64_t kDimSize = 124;
// 6 fixed bytes plus message id (4), CAN index (4) and two 36-byte names make 86.
constexpr uint64_t kCanSize = 86;
constexpr uint64_t kDescriptionSize = 80;
constexpr uint64_t kEcuIdSize = 32;
constexpr uint64_t kNameSize = 36;
}  // namespace

size_t Ce3Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadHeader3(buffer, {"CE"});
  RequireLength(kFixedSize);
  bytes += ReadNumber(buffer, type_);
  switch (type_) {
    case kDimType:
      RequireLength(kDimSize);
      bytes += ReadNumber(buffer, module_number_);
      bytes += ReadNumber(buffer, address_);
      bytes += ReadMdf3Text(buffer, description_, kDescriptionSize);
      bytes += ReadMdf3Text(buffer, ecu_id_, kEcuIdSize);
      break;
    case kCanType:
      RequireLength(kCanSize);
      bytes += ReadNumber(buffer, message_id_);
      bytes += ReadNumber(buffer, can_index_);
      bytes += ReadMdf3Text(buffer, message_name_, kNameSize);
      bytes += ReadMdf3Text(buffer, sender_name_, kNameSize);
      break;
    default:
      break;
  }
  return bytes;
}

size_t Ce3Block::Write(std::streambuf& /* buffer */) {
  if (file_position_ > 0) {
    return block_size_;
  }
  throw std::runtime_error(
      "A CE block is only read from a file and cannot be written");
}

}  // namespace mdf::detail

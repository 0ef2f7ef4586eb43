/*
 * Reads and writes the 64-byte identification block at file offset 0. It holds three 8-byte texts,
 * four numbers (byte order, float format, version, code page), 28 reserved bytes, then the
 * standard and custom flags at byte 60. The check at byte 60 implies the four numbers take two
 * bytes each. file_position_ is -1 until the block is read or written and 0 afterwards. Write
 * therefore writes once, and SetFinalized patches the file in place. It also sets the version from
 * a minor number and lists the block's properties.
 */
#include "idblock.h"

#include <array>
#include <stdexcept>

#include "mdf/mdfhelper.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kIdBlockSize = 64;
// 24 text bytes + 8 number bytes + 28 reserved bytes put the flags at byte 60.
constexpr int64_t kFlagsPosition = 60;

// Labels for standard flag bits 0 to 6, in bit order.
constexpr std::array<const char*, 7> kStandardFlagLabels = {
    "Update CG count",
    "Update SR Count",
    "Update length of last DT Block",
    "Update length of last RD Block",
    "Update length of last DL Block",
    "Update length of data VLSD Block",
    "Update length of offset VLSD Block",
};

std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

}  // namespace

IdBlock::IdBlock() {
  // -1 marks a block not yet in the file, so the first Write writes it.
  file_position_ = -1;
  block_type_ = "ID";
  block_length_ = kIdBlockSize;
  block_size_ = static_cast<uint16_t>(kIdBlockSize);
}

size_t IdBlock::Read(std::streambuf& buffer) {
  block_type_ = "ID";
  block_length_ = kIdBlockSize;
  SeekToStart(buffer);
  file_position_ = StreamPosition(buffer);
  // Texts are kept untrimmed; the getters trim them.
  size_t bytes = ReadFixedText(buffer, file_identifier_, 8);
  bytes += ReadFixedText(buffer, format_identifier_, 8);
  bytes += ReadFixedText(buffer, program_identifier_, 8);
  bytes += ReadNumber(buffer, byte_order_);
  bytes += ReadNumber(buffer, floating_point_format_);
  bytes += ReadNumber(buffer, version_);
  bytes += ReadNumber(buffer, code_page_);
  std::vector<uint8_t> reserved;
  // The reserved bytes are read and dropped.
  bytes += ReadBytes(buffer, reserved, 28);
  bytes += ReadNumber(buffer, standard_flags_);
  bytes += ReadNumber(buffer, custom_flags_);
  return bytes;
}

size_t IdBlock::Write(std::streambuf& buffer) {
  if (file_position_ == 0) {
    // Already in the file: nothing is written, but the full size is reported.
    return kIdBlockSize;
  }
  SeekToStart(buffer);
  file_position_ = 0;
  size_t bytes = WriteFixedText(buffer, file_identifier_, 8);
  bytes += WriteFixedText(buffer, format_identifier_, 8);
  bytes += WriteFixedText(buffer, program_identifier_, 8);
  bytes += WriteNumber(buffer, byte_order_);
  bytes += WriteNumber(buffer, floating_point_format_);
  bytes += WriteNumber(buffer, version_);
  bytes += WriteNumber(buffer, code_page_);
  bytes += WriteZeros(buffer, 28);
  // Checks the layout before the flags go out; wrong field widths throw instead of misplacing the
  // flags.
  if (bytes != kFlagsPosition) {
    throw std::runtime_error("ID block not 64 bytes");
  }
  bytes += WriteNumber(buffer, standard_flags_);
  bytes += WriteNumber(buffer, custom_flags_);
  return bytes;
}

std::string IdBlock::FileIdentifier() const {
  return Trimmed(file_identifier_);
}

std::string IdBlock::FormatIdentifier() const {
  return Trimmed(format_identifier_);
}

std::string IdBlock::ProgramIdentifier() const {
  return Trimmed(program_identifier_);
}

void IdBlock::SetMdf3Defaults() {
  file_identifier_ = "MDF     ";
  format_identifier_ = "3.30";
  program_identifier_ = "MdfWrite";
  byte_order_ = 0;
  version_ = 330;
  floating_point_format_ = 0;
  code_page_ = 65001;
  standard_flags_ = 0;
  custom_flags_ = 0;
}

void IdBlock::SetMinorVersion(int minor) {
  // Major from the first character: "4.20" gives 4, empty gives 4.
  const int major = format_identifier_.empty()
                        ? 4
                        : std::stoi(format_identifier_.substr(0, 1));
  // E.g. 2 becomes 20 ("4.20", 420); 105 becomes 5 ("4.05", 405); 0 or less becomes "4.00", 400;
  // 11 stays ("4.11", 411).
  if (minor < 1) {
    minor = 0;
  } else if (minor < 10) {
    minor *= 10;
  } else if (minor > 99) {
    minor %= 100;
  }
  // Two minor digits keep the text and the number in step (4.05 is 405).
  format_identifier_ = std::to_string(major) + "." + (minor < 10 ? "0" : "") +
                       std::to_string(minor);
  version_ = static_cast<uint16_t>(major * 100 + minor);
}

void IdBlock::SetFinalized(bool finalized, std::streambuf& buffer,
                           uint16_t standard_flags, uint16_t custom_flags) {
  // A finished file carries no flags.
  if (finalized) {
    file_identifier_ = "MDF     ";
    standard_flags_ = 0;
    custom_flags_ = 0;
  } else {
    file_identifier_ = "UnFinMF ";
    standard_flags_ = standard_flags;
    custom_flags_ = custom_flags;
  }
  // Only a block already in the file is patched; otherwise the values wait for Write.
  if (file_position_ == 0) {
    SeekToStart(buffer);
    WriteFixedText(buffer, file_identifier_, 8);
    SeekTo(buffer, kFlagsPosition);
    WriteNumber(buffer, standard_flags_);
    WriteNumber(buffer, custom_flags_);
  }
}

bool IdBlock::IsFinalized(uint16_t& standard_flags,
                          uint16_t& custom_flags) const {
  standard_flags = standard_flags_;
  custom_flags = custom_flags_;
  // An empty identifier counts as finished.
  return file_identifier_.empty() || file_identifier_[0] != 'U';
}

void IdBlock::ListProperties(std::vector<PropertyRow>& dest) const {
  MdfBlock::ListProperties(dest);
  AppendPropertyRow(dest, "Information", "", "", PropertyRowType::HeaderRow);
  AppendPropertyRow(dest, "File ID", FileIdentifier());
  AppendPropertyRow(dest, "Version", FormatIdentifier());
  AppendPropertyRow(dest, "Program", ProgramIdentifier());
  // Byte order, float format and code page are listed only below version 400.
  if (version_ < 400) {
    AppendPropertyRow(
        dest, "Byte Order", IsBigEndian() ? "Big Endian" : "Little Endian",
        IsBigEndian() ? "Motorola byte order" : "Intel byte order");
    AppendPropertyRow(dest, "Floating-Point Format",
                      std::to_string(floating_point_format_));
    AppendPropertyRow(dest, "Code Page", std::to_string(code_page_));
  }
  AppendPropertyRow(dest, "Version Number", std::to_string(version_));
  for (size_t bit = 0; bit < kStandardFlagLabels.size(); ++bit) {
    // Each set bit n adds label n; flags 5 lists the first and third labels. Bits above 6 are not
    // listed.
    if ((standard_flags_ & (1U << bit)) != 0) {
      AppendPropertyRow(dest, kStandardFlagLabels[bit], "True");
    }
  }
  // Custom flags are shown as one decimal number.
  if (custom_flags_ != 0) {
    AppendPropertyRow(dest, "Custom Flags", std::to_string(custom_flags_));
  }
}

}  // namespace mdf::detail

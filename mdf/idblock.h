#pragma once
// The 64-byte identification block at offset 0 of every MDF file.
#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class IdBlock : public MdfBlock {
 public:
  IdBlock();
  ~IdBlock() override = default;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the 64 bytes at offset 0; the byte order word decides how the
  /// numbers after it are read.
  size_t Read(std::streambuf& buffer) override;
  /// Writes the 64 bytes at offset 0 once; a block read from or already
  /// written to the file is not written again.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] std::string FileIdentifier() const;
  [[nodiscard]] std::string FormatIdentifier() const;
  [[nodiscard]] std::string ProgramIdentifier() const;
  /// Stored unchanged; writing cuts it to 8 bytes.
  void ProgramIdentifier(const std::string& program) {
    program_identifier_ = program;
  }
  [[nodiscard]] uint16_t FloatingPointFormat() const {
    return floating_point_format_;
  }
  [[nodiscard]] uint16_t CodePage() const { return code_page_; }

  /// The values a new MDF 3.30 file starts with.
  void SetMdf3Defaults();
  /// Sets the format identifier and the version number for a minor version
  /// (2 means 20, 11 stays 11). A format identifier that does not start with
  /// a digit raises std::invalid_argument.
  void SetMinorVersion(int minor);

  /// Marks the file finished ("MDF     ", no flags) or unfinished
  /// ("UnFinMF " with the flags); a block that is in the file is also
  /// rewritten in place (bytes 0 to 7 and 60 to 63).
  void SetFinalized(bool finalized, std::streambuf& buffer,
                    uint16_t standard_flags, uint16_t custom_flags);
  /// True unless the file identifier starts with 'U'.
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const;

 private:
  std::string file_identifier_ = "MDF     ";
  std::string format_identifier_ = "4.20";
  std::string program_identifier_ = "MdfWrite";
  uint16_t floating_point_format_ = 0;
  uint16_t code_page_ = 0;
  uint16_t standard_flags_ = 0;
  uint16_t custom_flags_ = 0;
};

}  // namespace mdf::detail

#pragma once
// MDF 3 conversion block ("CC"): the rule that turns a channel's raw values
// into physical values or texts. The MDF 3 conversion type is mapped onto the
// library's ConversionType, so the numeric formulas of the conversion
// interface evaluate it from the parameter list; the text table and the text
// range table are looked up here.
#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Cc3Block : public PublicBlock<IChannelConversion> {
 public:
  /// MDF 3 conversion type codes with a meaning of their own.
  static constexpr uint16_t kLinear = 0;
  static constexpr uint16_t kTabularInterpolation = 1;
  static constexpr uint16_t kTabular = 2;
  static constexpr uint16_t kPolynomial = 6;
  static constexpr uint16_t kExponential = 7;
  static constexpr uint16_t kLogarithmic = 8;
  static constexpr uint16_t kRational = 9;
  static constexpr uint16_t kFormula = 10;
  static constexpr uint16_t kTextTable = 11;
  static constexpr uint16_t kTextRangeTable = 12;
  static constexpr uint16_t kDate = 132;
  static constexpr uint16_t kTime = 133;
  static constexpr uint16_t kOneToOne = 65535;

  Cc3Block();
  ~Cc3Block() override;

  void ListProperties(std::vector<PropertyRow>& dest) const override;
  /// Reads the fixed fields, the value count (when the block is longer than
  /// 44 bytes) and the parameters of the conversion type, then the texts of
  /// the text range entries. The parameters must lie inside the block's
  /// size word. Answers the bytes of the CC block itself.
  size_t Read(std::streambuf& buffer) override;
  /// Writes the texts of the text range entries, then the block, once: a
  /// block already in the file is not written again. A conversion whose
  /// parameters the 16-bit size word cannot describe is refused before
  /// anything is written.
  size_t Write(std::streambuf& buffer) override;

  // ---- IChannelConversion ---------------------------------------------------

  /// Kept whole in memory; cut to 20 bytes when written.
  void Unit(const std::string& unit) override { unit_ = unit; }
  [[nodiscard]] std::string Unit() const override { return unit_; }

  /// Stores the MDF 3 code of the type; a type MDF 3 has no code for
  /// becomes 1:1 (65535).
  void Type(ConversionType type) override;
  [[nodiscard]] ConversionType Type() const override;

  [[nodiscard]] bool IsUnitValid() const override { return true; }
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  using IChannelConversion::Decimals;
  [[nodiscard]] uint8_t Decimals() const override { return 17; }

  /// The text of the first text-table entry whose value equals the raw
  /// value exactly; false, with the output untouched, when none does.
  bool ValueToText(double channel_value, std::string& eng_value) const override;
  /// The text of the first range entry after the default (entry 0) that
  /// holds the value: lower <= value <= upper on an integer channel,
  /// lower <= value < upper on a float channel, never on another channel;
  /// else the default text. False only for an empty table.
  bool RangeToText(double channel_value, std::string& eng_value) const override;

  // ---- Own fields -----------------------------------------------------------

  [[nodiscard]] uint16_t Mdf3Type() const { return conversion_type_; }

  void ValueRange(bool valid, double min, double max) {
    range_valid_ = valid;
    min_ = min;
    max_ = max;
  }
  [[nodiscard]] bool IsRangeValid() const { return range_valid_; }
  [[nodiscard]] double RangeMin() const { return min_; }
  [[nodiscard]] double RangeMax() const { return max_; }

  /// Appends a text-table entry (conversion type 11).
  void AddTextValue(double value, const std::string& text);
  /// Appends a text range entry (conversion type 12); the first entry is
  /// the default, whose range is not used.
  void AddTextRange(double lower, double upper, const std::string& text);

  [[nodiscard]] const std::vector<std::pair<double, std::string>>& TextTable()
      const {
    return text_conversion_list_;
  }
  [[nodiscard]] const std::vector<
      std::tuple<double, double, uint32_t, std::string>>&
  TextRangeTable() const {
    return text_range_conversion_list_;
  }
  /// The parameters as doubles, in file order.
  [[nodiscard]] std::vector<double> Parameters() const;

 private:
  /// Bytes the parameters of the current type take on file.
  [[nodiscard]] uint64_t ParameterBytes() const;
  void ReadParameters(std::streambuf& buffer);
  void ReadRangeTexts(std::streambuf& buffer);
  size_t WriteParameters(std::streambuf& buffer);

  bool range_valid_ = false;
  double min_ = 0.0;
  double max_ = 0.0;
  std::string unit_;
  uint16_t conversion_type_ = kOneToOne;
};

}  // namespace mdf::detail

#pragma once
// Public view of a source information block: where the signals of a channel
// group or of a single channel come from.
#include <cstdint>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

/// Kind of source. Every byte value is kept as it is; values from 6 up have
/// no meaning.
enum class SourceType : std::uint8_t {
  Other = 0,
  Ecu = 1,
  Bus = 2,
  IoDevice = 3,
  Tool = 4,
  User = 5,
};

/// Kind of bus. Every byte value is kept as it is; values from 9 up have no
/// meaning.
enum class BusType : std::uint8_t {
  None = 0,
  Other = 1,
  Can = 2,
  Lin = 3,
  Most = 4,
  FlexRay = 5,
  KLine = 6,
  Ethernet = 7,
  Usb = 8,
};

/// Bits of the source flags.
namespace SiFlag {
constexpr std::uint8_t Simulated = 0x01;  ///< the source is simulated
}

/// The setters change the object in memory only; nothing checks the values.
class ISourceInformation : public IBlock {
 public:
  ~ISourceInformation() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void Path(const std::string& path) = 0;
  [[nodiscard]] virtual std::string Path() const = 0;

  /// The description is the "TX" element of the block's XML comment:
  /// setting it makes the comment an XML block when it is not one yet.
  virtual void Description(const std::string& description) = 0;
  /// Empty without an XML comment or without its "TX" element.
  [[nodiscard]] virtual std::string Description() const = 0;

  virtual void Type(SourceType type) = 0;
  [[nodiscard]] virtual SourceType Type() const = 0;

  virtual void Bus(BusType type) = 0;
  [[nodiscard]] virtual BusType Bus() const = 0;

  /// SiFlag bits.
  virtual void Flags(std::uint8_t flags) = 0;
  [[nodiscard]] virtual std::uint8_t Flags() const = 0;

  /// The XML comment block, created when the block has none (owned by the
  /// block).
  virtual IMetaData* CreateMetaData() = 0;
  /// The XML comment block, or null.
  [[nodiscard]] virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

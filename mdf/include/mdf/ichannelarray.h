#pragma once
// Public view of a channel array: how one channel's value in a record becomes
// an array of values with one or more dimensions, and the channels, axes and
// data blocks its elements refer to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelConversion;
class IChannelGroup;
class IDataGroup;

/// What the array describes. Every byte value is kept as it is.
enum class ArrayType : std::uint8_t {
  Array = 0,
  ScalingAxis = 1,
  LookUp = 2,
  IntervalAxis = 3,
  ClassificationResult = 4,
};

/// Where the array's elements are stored. Values from 3 up act as
/// `CnTemplate`.
enum class ArrayStorage : std::uint8_t {
  CnTemplate = 0,  ///< all elements in the channel's record
  CgTemplate = 1,  ///< one cycle count per element
  DgTemplate = 2,  ///< one cycle count and one data block per element
};

/// Bits of the array flags. Bits 8 to 31 have no meaning and are kept.
namespace CaFlag {
constexpr std::uint32_t DynamicSize = 0x01;  ///< a size channel per dimension
constexpr std::uint32_t InputQuantity =
    0x02;  ///< an input channel per dimension
constexpr std::uint32_t OutputQuantity = 0x04;      ///< one output channel
constexpr std::uint32_t ComparisonQuantity = 0x08;  ///< one comparison channel
constexpr std::uint32_t Axis = 0x10;  ///< a conversion (and channel) per axis
constexpr std::uint32_t FixedAxis = 0x20;  ///< axis values kept in the array
constexpr std::uint32_t InverseLayout = 0x40;
constexpr std::uint32_t LeftOpenInterval = 0x80;
}  // namespace CaFlag

/// One channel named by its data group, channel group and channel; any of
/// them may be null. The pointers are views into the block tree.
struct ChannelReference {
  IDataGroup* data_group = nullptr;
  IChannelGroup* channel_group = nullptr;
  IChannel* channel = nullptr;
};

/// The interface holds the array's references itself. Its lists follow the
/// dimensions, flags and storage only when `ResizeArrays` or a growing
/// accessor sizes them; a writer therefore sets type, storage, flags and
/// dimension sizes first, then calls `ResizeArrays`, then fills the lists.
/// Reading a block fills everything.
///
/// Counts used below: D = `Dimensions`, SUM = `SumOfArray` (sum of the
/// sizes), PRODUCT = `ProductOfArray` (product of the sizes, a size of 0
/// counted as 1).
class IChannelArray : public IBlock {
 public:
  /// The largest number of dimensions an array can hold (a 16-bit field).
  static constexpr std::size_t kMaxDimensions = 0xFFFF;

  ~IChannelArray() override = default;

  virtual void SetType(ArrayType type) = 0;
  [[nodiscard]] virtual ArrayType Type() const = 0;

  virtual void SetStorage(ArrayStorage storage) = 0;
  [[nodiscard]] virtual ArrayStorage Storage() const = 0;

  /// CaFlag bits; all 32 bits are kept.
  virtual void SetFlags(std::uint32_t flags) = 0;
  [[nodiscard]] virtual std::uint32_t Flags() const = 0;

  /// D.
  [[nodiscard]] virtual std::uint16_t Dimensions() const = 0;
  /// Replaces the sizes by a copy of `sizes`; D becomes its length. More
  /// than kMaxDimensions sizes raise std::length_error and change nothing.
  virtual void SetDimensionSizes(const std::vector<std::uint64_t>& sizes) = 0;
  [[nodiscard]] virtual const std::vector<std::uint64_t>& DimensionSizes()
      const = 0;
  /// The size of dimension `index`; 0 when there is no such dimension.
  [[nodiscard]] virtual std::uint64_t DimensionSize(
      std::size_t index) const = 0;

  [[nodiscard]] virtual const std::vector<double>& AxisValues() const = 0;
  /// With `FixedAxis` set, first grows the list with zeros to SUM values.
  virtual std::vector<double>& AxisValues() = 0;

  [[nodiscard]] virtual const std::vector<std::uint64_t>& CycleCounts()
      const = 0;
  /// With `CgTemplate` or `DgTemplate` storage, first grows the list with
  /// zeros to PRODUCT counts.
  virtual std::vector<std::uint64_t>& CycleCounts() = 0;

  /// Brings every list that the storage and flags ask for to exactly the
  /// length they ask for (growing or shortening it); lists whose condition
  /// does not hold, the axis conversions and the single references are left
  /// as they are.
  virtual void ResizeArrays();

  /// SUM; the largest 64-bit number when the sum does not fit.
  [[nodiscard]] virtual std::uint64_t SumOfArray() const = 0;
  /// PRODUCT; the largest 64-bit number when the product does not fit, so a
  /// list sized from it fails to allocate instead of coming out small.
  [[nodiscard]] virtual std::uint64_t ProductOfArray() const = 0;

  /// Values one sample of the channel holds: PRODUCT, never 0.
  [[nodiscard]] std::uint64_t NofArrayValues() const;
  /// "N" and each size in brackets: sizes 2 and 3 give "N[2][3]".
  [[nodiscard]] std::string DimensionText() const;

  // References. The growing accessors first grow their list (never shrink
  // it) to the length the storage and flags ask for; the const ones return
  // the list as it is.

  /// One data block position per element (`DgTemplate`): PRODUCT entries.
  std::vector<std::int64_t>& DataLinks();
  [[nodiscard]] const std::vector<std::int64_t>& DataLinks() const {
    return data_links_;
  }
  /// One size channel per dimension (`DynamicSize`).
  std::vector<ChannelReference>& DynamicSizeList();
  [[nodiscard]] const std::vector<ChannelReference>& DynamicSizeList() const {
    return dynamic_size_list_;
  }
  /// One input channel per dimension (`InputQuantity`).
  std::vector<ChannelReference>& InputQuantityList();
  [[nodiscard]] const std::vector<ChannelReference>& InputQuantityList() const {
    return input_quantity_list_;
  }
  /// The output channel (`OutputQuantity`).
  ChannelReference& OutputQuantity() { return output_quantity_; }
  [[nodiscard]] const ChannelReference& OutputQuantity() const {
    return output_quantity_;
  }
  /// The comparison channel (`ComparisonQuantity`).
  ChannelReference& ComparisonQuantity() { return comparison_quantity_; }
  [[nodiscard]] const ChannelReference& ComparisonQuantity() const {
    return comparison_quantity_;
  }
  /// One conversion per axis (`Axis`); null is the identity.
  std::vector<IChannelConversion*>& AxisConversionList();
  [[nodiscard]] const std::vector<IChannelConversion*>& AxisConversionList()
      const {
    return axis_conversion_list_;
  }
  /// One axis channel per dimension (`Axis` without `FixedAxis`).
  std::vector<ChannelReference>& AxisReferenceList();
  [[nodiscard]] const std::vector<ChannelReference>& AxisReferenceList() const {
    return axis_reference_list_;
  }

  /// The sum of `sizes`, or nothing when it does not fit 64 bits.
  [[nodiscard]] static std::optional<std::uint64_t> CheckedSum(
      const std::vector<std::uint64_t>& sizes);
  /// The product of `sizes` with 0 counted as 1, or nothing when it does
  /// not fit 64 bits.
  [[nodiscard]] static std::optional<std::uint64_t> CheckedProduct(
      const std::vector<std::uint64_t>& sizes);

 protected:
  std::vector<std::int64_t> data_links_;
  std::vector<ChannelReference> dynamic_size_list_;
  std::vector<ChannelReference> input_quantity_list_;
  ChannelReference output_quantity_;
  ChannelReference comparison_quantity_;
  std::vector<IChannelConversion*> axis_conversion_list_;
  std::vector<ChannelReference> axis_reference_list_;
};

}  // namespace mdf

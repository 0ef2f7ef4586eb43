/*
 * Sizes the per-dimension and per-element lists of a channel array from its dimension count, the
 * sum and product of its dimension sizes, its storage kind and its flags. ResizeArrays sets every
 * list its flags or storage call for to its exact length in one pass, while each list accessor
 * grows only the list it returns and never shrinks it. CheckedSum and CheckedProduct give totals
 * that return no value instead of wrapping past the uint64 range.
 */
#include "mdf/ichannelarray.h"

#include <limits>

namespace mdf {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

bool IsTemplateStorage(ArrayStorage storage) {
  return storage == ArrayStorage::CgTemplate ||
         storage == ArrayStorage::DgTemplate;
}

/// Grows `list` to `size` entries, never shrinks it.
template <typename T>
void GrowTo(std::vector<T>& list, uint64_t size, const T& value = T{}) {
  if (list.size() < size) {
    list.resize(size, value);
  }
}

}  // namespace

std::optional<uint64_t> IChannelArray::CheckedSum(
    const std::vector<uint64_t>& sizes) {
  uint64_t sum = 0;
  for (const uint64_t size : sizes) {
    // Compare against the room left rather than adding first, so the test itself cannot wrap; sum
    // = max - 1 and size 2 give 2 > 1 and no value.
    if (size > kMaxU64 - sum) {
      return std::nullopt;
    }
    sum += size;
  }
  return sum;
}

std::optional<uint64_t> IChannelArray::CheckedProduct(
    const std::vector<uint64_t>& sizes) {
  uint64_t product = 1;
  for (const uint64_t size : sizes) {
    // A zero size counts as 1, so an empty dimension leaves the product unchanged; sizes {3, 0, 4}
    // give 12, not 0.
    const uint64_t factor = size == 0 ? 1 : size;
    // product * factor exceeds the maximum exactly when product exceeds the maximum divided by
    // factor with integer division.
    if (product > kMaxU64 / factor) {
      return std::nullopt;
    }
    product *= factor;
  }
  return product;
}

uint64_t IChannelArray::NofArrayValues() const { return ProductOfArray(); }

std::string IChannelArray::DimensionText() const {
  std::string text = "N";
  // Sizes {2, 3} give "N[2][3]".
  for (const uint64_t size : DimensionSizes()) {
    // Appended piece by piece: g++ 12 at -O3 takes the temporary
    // concatenation for an overlapping copy (a false -Wrestrict).
    text += '[';
    text += std::to_string(size);
    text += ']';
  }
  return text;
}

void IChannelArray::ResizeArrays() {
  const uint64_t dimensions = Dimensions();
  const uint64_t sum = SumOfArray();
  const uint64_t product = ProductOfArray();
  const ArrayStorage storage = Storage();
  const uint32_t flags = Flags();

  // Unlike the accessors, resize here can also shrink a list that had grown longer.
  if (storage == ArrayStorage::DgTemplate) {
    data_links_.resize(product, 0);
  }
  if ((flags & CaFlag::DynamicSize) != 0) {
    dynamic_size_list_.resize(dimensions);
  }
  if ((flags & CaFlag::InputQuantity) != 0) {
    input_quantity_list_.resize(dimensions);
  }
  // Axis references apply only when the axis is not fixed; a fixed axis stores one value per
  // element of every dimension instead, hence the sum.
  if ((flags & CaFlag::Axis) != 0 && (flags & CaFlag::FixedAxis) == 0) {
    axis_reference_list_.resize(dimensions);
  }
  auto& axis_values = AxisValues();
  if ((flags & CaFlag::FixedAxis) != 0) {
    axis_values.resize(sum, 0.0);
  }
  auto& cycle_counts = CycleCounts();
  // Both template storages keep one cycle count per array element, which is the product of the
  // sizes.
  if (IsTemplateStorage(storage)) {
    cycle_counts.resize(product, 0);
  }
}

std::vector<int64_t>& IChannelArray::DataLinks() {
  if (Storage() == ArrayStorage::DgTemplate) {
    // GrowTo never shrinks, so entries past the product that were set earlier stay in place.
    GrowTo(data_links_, ProductOfArray());
  }
  return data_links_;
}

std::vector<ChannelReference>& IChannelArray::DynamicSizeList() {
  if ((Flags() & CaFlag::DynamicSize) != 0) {
    GrowTo(dynamic_size_list_, Dimensions());
  }
  return dynamic_size_list_;
}

std::vector<ChannelReference>& IChannelArray::InputQuantityList() {
  if ((Flags() & CaFlag::InputQuantity) != 0) {
    GrowTo(input_quantity_list_, Dimensions());
  }
  return input_quantity_list_;
}

std::vector<IChannelConversion*>& IChannelArray::AxisConversionList() {
  if ((Flags() & CaFlag::Axis) != 0) {
    // New slots are filled with nullptr, so unset axis conversions read as null.
    GrowTo<IChannelConversion*>(axis_conversion_list_, Dimensions(), nullptr);
  }
  return axis_conversion_list_;
}

std::vector<ChannelReference>& IChannelArray::AxisReferenceList() {
  const uint32_t flags = Flags();
  if ((flags & CaFlag::Axis) != 0 && (flags & CaFlag::FixedAxis) == 0) {
    GrowTo(axis_reference_list_, Dimensions());
  }
  return axis_reference_list_;
}

}  // namespace mdf

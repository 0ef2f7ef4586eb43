// The channel array interface's own code: counts, sums and products that
// never wrap, the dimension text, and how ResizeArrays and the growing
// accessors size the reference, axis and cycle count lists.
#include "mdf/ichannelarray.h"

#include <gtest/gtest.h>

#include <limits>

#include "mdf4/ca4block.h"

namespace mdf {
namespace {

using detail::Ca4Block;

// Saturation value: the array sums and products answer it when the true result does not fit in 64
// bits.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// This is 2^32. Its square is exactly 2^64, the first product that wraps to 0. 2^32 x (2^32 - 1) =
// 2^64 - 2^32 = kMax - (2^32 - 1) still fits.
constexpr uint64_t k2Pow32 = uint64_t{1} << 32;

TEST(IChannelArrayTest, CountsSumsAndProducts) {
  struct Case {
    std::vector<uint64_t> sizes;
    uint64_t sum;
    uint64_t product;
    std::string text;
  };
  // Zero sizes are left out of the product rather than multiplied in, so {3, 0, 4} gives 12 and
  // {0} gives the empty product 1. The sum adds every size. The text appends one bracketed size
  // per dimension to N.
  const Case cases[] = {
      {{}, 0, 1, "N"},
      {{3, 0, 4}, 7, 12, "N[3][0][4]"},
      {{2, 3}, 5, 6, "N[2][3]"},
      {{0}, 0, 1, "N[0]"},
      // The largest values that still fit are not refused.
      {{k2Pow32, k2Pow32 - 1},
       2 * k2Pow32 - 1,
       kMax - (k2Pow32 - 1),
       "N[4294967296][4294967295]"},
      {{kMax, 0}, kMax, kMax, "N[18446744073709551615][0]"},
      // Overflow answers the largest number, never a wrapped small one.
      {{k2Pow32, k2Pow32}, 2 * k2Pow32, kMax, "N[4294967296][4294967296]"},
      {{kMax, 1, 2}, kMax, kMax, "N[18446744073709551615][1][2]"},
  };
  for (const auto& test : cases) {
    Ca4Block block;
    block.SetDimensionSizes(test.sizes);
    const IChannelArray& array = block;
    EXPECT_EQ(array.Dimensions(), test.sizes.size()) << test.text;
    EXPECT_EQ(array.SumOfArray(), test.sum) << test.text;
    EXPECT_EQ(array.ProductOfArray(), test.product) << test.text;
    EXPECT_EQ(array.NofArrayValues(), test.product) << test.text;
    EXPECT_EQ(array.DimensionText(), test.text);
    // An index one past the last dimension answers 0 rather than failing.
    EXPECT_EQ(array.DimensionSize(test.sizes.size()), 0u) << test.text;
  }
  // The checked forms report overflow as nullopt where the plain ones saturate. kMax - 1 + 1 lands
  // exactly on kMax, so it is accepted.
  EXPECT_EQ(IChannelArray::CheckedProduct({k2Pow32, k2Pow32}), std::nullopt);
  EXPECT_EQ(IChannelArray::CheckedProduct({3, 0, 4}), 12u);
  EXPECT_EQ(IChannelArray::CheckedSum({kMax, 1}), std::nullopt);
  EXPECT_EQ(IChannelArray::CheckedSum({kMax - 1, 1}), kMax);
}

// The dimension count must fit in 16 bits, so 65535 sizes are the most a block accepts.
TEST(IChannelArrayTest, DimensionCountIsSixteenBits) {
  Ca4Block block;
  block.SetDimensionSizes(std::vector<uint64_t>(65535, 1));
  EXPECT_EQ(block.Dimensions(), 65535);
  // One more would not fit the count: refused, the sizes stay as they were.
  EXPECT_THROW(block.SetDimensionSizes(std::vector<uint64_t>(65536, 1)),
               std::length_error);
  // The failed call left the earlier 65535 sizes in place.
  EXPECT_EQ(block.DimensionSizes().size(), 65535u);
}

// With FixedAxis set, non-const AxisValues grows to the sum of the sizes (2 + 3 = 5). For CG and
// DG templates, non-const CycleCounts grows to the product (2 x 3 = 6, and in {2, 0, 3} the zero
// is skipped). A required length below the current one, such as sum 0, leaves the list as it was,
// and other storages and flags grow nothing.
TEST(IChannelArrayTest, WritableAxisValuesAndCycleCountsGrow) {
  struct Case {
    const char* name;
    ArrayStorage storage;
    uint32_t flags;
    std::vector<uint64_t> sizes;
    size_t axis_values;
    size_t cycle_counts;
  };
  // Each list held one entry before.
  const Case cases[] = {
      {"fixed axis", ArrayStorage::CnTemplate, CaFlag::FixedAxis, {2, 3}, 5, 1},
      {"fixed axis, sum 0",
       ArrayStorage::CnTemplate,
       CaFlag::FixedAxis,
       {0},
       1,
       1},
      {"no fixed axis", ArrayStorage::CnTemplate, CaFlag::Axis, {2, 3}, 1, 1},
      {"CG template", ArrayStorage::CgTemplate, 0, {2, 3}, 1, 6},
      {"DG template", ArrayStorage::DgTemplate, 0, {2, 0, 3}, 1, 6},
      {"unknown storage", static_cast<ArrayStorage>(9), 0, {2, 3}, 1, 1},
  };
  for (const auto& test : cases) {
    // One entry exists before: lists are grown, never emptied.
    Ca4Block block;
    block.AxisValues().push_back(7.5);
    block.CycleCounts().push_back(9);
    // Storage, flags and sizes are all set before any growing accessor runs, since the length each
    // list needs follows from them.
    block.SetStorage(test.storage);
    block.SetFlags(test.flags);
    block.SetDimensionSizes(test.sizes);
    // The const accessors never grow.
    const IChannelArray& view = block;
    EXPECT_EQ(view.AxisValues().size(), 1u) << test.name;
    EXPECT_EQ(view.CycleCounts().size(), 1u) << test.name;

    IChannelArray& array = block;
    EXPECT_EQ(array.AxisValues().size(), test.axis_values) << test.name;
    EXPECT_EQ(array.CycleCounts().size(), test.cycle_counts) << test.name;
    // Growth appends, so the entry pushed before is still first.
    EXPECT_EQ(array.AxisValues()[0], 7.5) << test.name;
    EXPECT_EQ(array.CycleCounts()[0], 9u) << test.name;
  }
}

// One length per list, in the order the case tables below give them.
struct ListSizes {
  size_t data_links;
  size_t dynamic;
  size_t input;
  size_t axis_references;
  size_t axis_values;
  size_t cycle_counts;
  size_t axis_conversions;
};

// The lengths as the lists hold them (the const accessors do not grow).
ListSizes SizesOf(const IChannelArray& array) {
  // The lists are read through a const reference, so measuring a list never grows it.
  return {array.DataLinks().size(),         array.DynamicSizeList().size(),
          array.InputQuantityList().size(), array.AxisReferenceList().size(),
          array.AxisValues().size(),        array.CycleCounts().size(),
          array.AxisConversionList().size()};
}

void ExpectSizes(const ListSizes& actual, const ListSizes& expected,
                 const char* name) {
  EXPECT_EQ(actual.data_links, expected.data_links) << name;
  EXPECT_EQ(actual.dynamic, expected.dynamic) << name;
  EXPECT_EQ(actual.input, expected.input) << name;
  EXPECT_EQ(actual.axis_references, expected.axis_references) << name;
  EXPECT_EQ(actual.axis_values, expected.axis_values) << name;
  EXPECT_EQ(actual.cycle_counts, expected.cycle_counts) << name;
  EXPECT_EQ(actual.axis_conversions, expected.axis_conversions) << name;
}

// Gives every list of the array `count` entries.
void FillLists(IChannelArray& array, size_t count) {
  // Every list is reached through its growing accessor, and assign replaces whatever growth
  // happened, so each list ends with exactly count entries.
  array.DataLinks().assign(count, 1);
  array.DynamicSizeList().assign(count, {});
  array.InputQuantityList().assign(count, {});
  array.AxisReferenceList().assign(count, {});
  array.AxisConversionList().assign(count, nullptr);
  array.CycleCounts().assign(count, 2);
  array.AxisValues().assign(count, 3.0);
}

// ResizeArrays sets each list it sizes to exactly its length, shrinking a longer one (10 to 6),
// and leaves every other list at 0 or 10. DG templates size data links and cycle counts to the
// product 6, and CG templates size only cycle counts. A fixed axis sizes the axis values to the
// sum 5. The reference flags size the dynamic, input and axis reference lists to the dimension
// count 2.
TEST(IChannelArrayTest, ResizeArraysBringsListsToTheirLength) {
  struct Case {
    const char* name;
    ArrayStorage storage;
    uint32_t flags;
    std::vector<uint64_t> sizes;
    ListSizes from_empty;
    ListSizes from_ten;  // every list held 10 entries before
  };
  // Five reference flags together. The expectations show only three lists sized from them, not the
  // axis values or the axis conversions.
  const uint32_t all_references = CaFlag::DynamicSize | CaFlag::InputQuantity |
                                  CaFlag::OutputQuantity |
                                  CaFlag::ComparisonQuantity | CaFlag::Axis;
  const Case cases[] = {
      {"nothing asked",
       ArrayStorage::CnTemplate,
       0,
       {2, 3},
       {0, 0, 0, 0, 0, 0, 0},
       {10, 10, 10, 10, 10, 10, 10}},
      {"DG template",
       ArrayStorage::DgTemplate,
       0,
       {2, 3},
       {6, 0, 0, 0, 0, 6, 0},
       {6, 10, 10, 10, 10, 6, 10}},
      {"CG template",
       ArrayStorage::CgTemplate,
       0,
       {2, 3},
       {0, 0, 0, 0, 0, 6, 0},
       {10, 10, 10, 10, 10, 6, 10}},
      {"fixed axis",
       ArrayStorage::CnTemplate,
       CaFlag::Axis | CaFlag::FixedAxis,
       {2, 3},
       {0, 0, 0, 0, 5, 0, 0},
       {10, 10, 10, 10, 5, 10, 10}},
      {"references",
       ArrayStorage::CnTemplate,
       all_references,
       {2, 3},
       {0, 2, 2, 2, 0, 0, 0},
       {10, 2, 2, 2, 10, 10, 10}},
  };
  for (const auto& test : cases) {
    Ca4Block empty;
    empty.SetStorage(test.storage);
    empty.SetFlags(test.flags);
    empty.SetDimensionSizes(test.sizes);
    // ResizeArrays runs last, after the storage, flags and sizes that decide the lengths.
    empty.ResizeArrays();
    ExpectSizes(SizesOf(empty), test.from_empty, test.name);

    Ca4Block full;
    full.SetStorage(test.storage);
    full.SetFlags(test.flags);
    full.SetDimensionSizes(test.sizes);
    FillLists(full, 10);
    full.ResizeArrays();
    ExpectSizes(SizesOf(full), test.from_ten, test.name);
  }
}

// Each growing accessor raises only its own list to the length it needs. Under the Axis flag the
// conversions list follows the dimension count 2, and without FixedAxis the axis values stay at 0.
TEST(IChannelArrayTest, GrowingAccessorsNeverShrink) {
  Ca4Block block;
  block.SetStorage(ArrayStorage::DgTemplate);
  block.SetFlags(CaFlag::DynamicSize | CaFlag::InputQuantity | CaFlag::Axis);
  block.SetDimensionSizes({2, 3});
  ExpectSizes({block.DataLinks().size(), block.DynamicSizeList().size(),
               block.InputQuantityList().size(),
               block.AxisReferenceList().size(), block.AxisValues().size(),
               block.CycleCounts().size(), block.AxisConversionList().size()},
              {6, 2, 2, 2, 0, 6, 2}, "grown");
  // Lists already longer than needed keep all 10 entries.
  FillLists(block, 10);
  ExpectSizes({block.DataLinks().size(), block.DynamicSizeList().size(),
               block.InputQuantityList().size(),
               block.AxisReferenceList().size(), block.AxisValues().size(),
               block.CycleCounts().size(), block.AxisConversionList().size()},
              {10, 10, 10, 10, 10, 10, 10}, "kept");
  // A fixed axis grows the axis values to the sum of the sizes.
  block.SetFlags(CaFlag::FixedAxis);
  // Shrinking through the returned reference does not last: the next call raises the list back to
  // 2 + 3 = 5.
  block.AxisValues().resize(2);
  EXPECT_EQ(block.AxisValues().size(), 5u);
  // The tenth data link written by FillLists is still there.
  EXPECT_EQ(block.DataLinks()[9], 1);
}

TEST(IChannelArrayTest, OverflowingSizesNeverGiveSmallLists) {
  // 2^32 x 2^32 wraps to 0 in 64 bits; the product saturates instead, so
  // sizing a list from it fails rather than making a short list.
  for (const auto storage :
       {ArrayStorage::CgTemplate, ArrayStorage::DgTemplate}) {
    Ca4Block block;
    block.SetStorage(storage);
    block.SetDimensionSizes({k2Pow32, k2Pow32});
    // 2^32 x 2^32 saturates to kMax, so both ResizeArrays and the growing CycleCounts throw
    // instead of sizing a list of the wrapped length 0. Which exception is thrown is left open
    // here.
    EXPECT_ANY_THROW(block.ResizeArrays());
    EXPECT_ANY_THROW(block.CycleCounts());
  }
  Ca4Block axis;
  axis.SetFlags(CaFlag::FixedAxis);
  // kMax + 2 overflows the sum, so growing the fixed axis values throws as well.
  axis.SetDimensionSizes({kMax, 2});
  EXPECT_ANY_THROW(axis.AxisValues());
}

}  // namespace
}  // namespace mdf

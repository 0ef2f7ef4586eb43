/*
 * Tests an allocator that takes the block size on every call and has a size threshold,
 * big_memory_threshold. Blocks below, at and above the threshold must come back zero-filled and
 * writable. A resize must keep the common prefix and zero the bytes it adds, and big_allocator
 * must carry a growing std::vector. Each block is freed with the size it was last allocated or
 * resized to, since big_memory_free is given that size along with the pointer.
 */
#include "common/big_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Checks the half-open byte range [from, to), so an empty range (from >= to) counts as all zero.
bool all_zero(const void* block, size_t from, size_t to) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = from; i < to; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Writes seed + i truncated to a byte, so the pattern wraps every 256 bytes: seed 7 gives 7, 8,
// ..., 255, 0, 1, ...
void fill(void* block, size_t size, uint8_t seed) {
    auto* bytes = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(seed + i);
}

// Recomputes the same formula as fill, so a copy that is shifted, truncated or partly zeroed fails
// the check.
bool filled(const void* block, size_t size, uint8_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != static_cast<uint8_t>(seed + i))
            return false;
    return true;
}

constexpr size_t big = big_memory_threshold;

TEST(BigMemoryTest, BlocksOfEitherFormAreZeroFilledAndWritable) {
    // The sizes straddle the threshold (one below, at, one above) and include a multiple of it
    // plus an odd tail, so both forms of block and their edges are covered.
    for (size_t size : {size_t{1}, size_t{4096}, big - 1, big, big + 1, 3 * big + 12345}) {
        void* block = big_memory_alloc(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_TRUE(all_zero(block, 0, size)) << size;
        fill(block, size, 7);
        EXPECT_TRUE(filled(block, size, 7)) << size;
        big_memory_free(block, size);
    }
    // A zero size yields null, and freeing null with a nonzero size must be accepted without
    // effect.
    EXPECT_EQ(big_memory_alloc(0), nullptr);
    big_memory_free(nullptr, big);
}

// Every way through the resize: small to small, across the threshold both
// ways, big within the same pages (shrink, then grow back) and big to big.
TEST(BigMemoryTest, ResizeKeepsTheContentAndZeroFillsTheRest) {
    struct step {
        size_t from, to;
    };
    const step steps[] = {{100, 5000},    {5000, 100},           {1000, big + 10},    {big + 10, 1000},
                          {big, big - 1}, {big + 100, big + 50}, {big + 50, 3 * big}, {3 * big, big + 7}};
    for (const step& s : steps) {
        void* block = big_memory_alloc(s.from);
        ASSERT_NE(block, nullptr);
        fill(block, s.from, 3);
        void* resized = big_memory_resize(block, s.from, s.to);
        ASSERT_NE(resized, nullptr) << s.from << " -> " << s.to;
        // kept is the smaller of the two sizes, the prefix that must survive the resize in either
        // direction.
        const size_t kept = s.from < s.to ? s.from : s.to;
        EXPECT_TRUE(filled(resized, kept, 3)) << s.from << " -> " << s.to;
        EXPECT_TRUE(all_zero(resized, kept, s.to)) << s.from << " -> " << s.to;
        // Grown back to the first size, the bytes past the smaller size read zero.
        void* back = big_memory_resize(resized, s.to, s.from);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(filled(back, kept, 3));
        EXPECT_TRUE(all_zero(back, kept, s.from)) << s.from << " -> " << s.to << " -> " << s.from;
        big_memory_free(back, s.from);
    }
    // Resizing null from size 0 acts as a fresh allocation of the new size.
    void* fresh = big_memory_resize(nullptr, 0, big);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(all_zero(fresh, 0, big));
    big_memory_free(fresh, big);
}

TEST(BigMemoryTest, AllocatorServesAGrowingVector) {
    std::vector<uint64_t, big_allocator<uint64_t>> values;
    // 3 * big / 8 elements take the vector's storage past the threshold while it grows, so its
    // reallocations run through the allocator on both sides of it.
    for (uint64_t i = 0; i < 3 * big / sizeof(uint64_t); i++)
        values.push_back(i * 3);
    bool same = true;
    for (uint64_t i = 0; i < values.size(); i++)
        same = same && values[i] == i * 3;
    EXPECT_TRUE(same);
    // A request for max_size elements must throw std::bad_alloc rather than hand back a null
    // pointer.
    EXPECT_THROW(values.reserve(values.max_size()), std::bad_alloc);
}

}  // namespace

#include "common/big_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t huge_page = size_t{2} << 20;

std::atomic<bool> shortage{false};

void* noting_shortage(void* block) {
    if (!block)
        shortage.store(true, std::memory_order_relaxed);
    return block;
}

// The mapped length of a big block: whole huge pages.
size_t mapped_length(size_t size) { return (size + huge_page - 1) & ~(huge_page - 1); }

void* map_block(size_t size) {
    if (size > SIZE_MAX - 2 * huge_page)
        return nullptr;
    const size_t length = mapped_length(size);
    // Mapped one huge page longer, then trimmed to a 2 MiB boundary at both
    // ends, so that the kernel can back the block with huge pages.
    void* mapped = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + huge_page - 1) & ~(uintptr_t{huge_page} - 1);
    const size_t head = aligned - start;
    if (head > 0)
        ::munmap(mapped, head);
    ::munmap(reinterpret_cast<void*>(aligned + length), huge_page - head);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only: no huge pages is fine
#endif
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* big_memory_alloc(size_t size) {
    if (size == 0)
        return nullptr;
    if (size < big_memory_threshold)
        return noting_shortage(std::calloc(1, size));
    return noting_shortage(map_block(size));
}

bool big_memory_take_shortage() { return shortage.exchange(false, std::memory_order_relaxed); }

void big_memory_free(void* block, size_t size) {
    if (!block)
        return;
    if (size < big_memory_threshold)
        std::free(block);
    else
        ::munmap(block, mapped_length(size));
}

void* big_memory_resize(void* block, size_t old_size, size_t new_size) {
    if (new_size == 0)
        return nullptr;
    if (!block || old_size == 0)
        return big_memory_alloc(new_size);
    if (old_size < big_memory_threshold && new_size < big_memory_threshold) {
        void* grown = noting_shortage(std::realloc(block, new_size));
        if (grown && new_size > old_size)
            std::memset(static_cast<char*>(grown) + old_size, 0, new_size - old_size);
        return grown;
    }
    if (old_size >= big_memory_threshold && new_size >= big_memory_threshold &&
        mapped_length(old_size) == mapped_length(new_size)) {
        // The same pages: bytes past a shrunk size are zeroed again, so that
        // growing back shows zeros as promised.
        if (new_size < old_size)
            std::memset(static_cast<char*>(block) + new_size, 0, old_size - new_size);
        return block;
    }
    void* moved = big_memory_alloc(new_size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    big_memory_free(block, old_size);
    return moved;
}

#pragma once
// Memory for the few large buffers of a conversion: the buffered input file,
// the decoded content of a container and the bus records of a file.
//
// Blocks of big_memory_threshold bytes and more are mapped on their own,
// aligned to 2 MiB and marked for transparent huge pages, so that touching
// them for the first time costs one page fault per 2 MiB instead of one per
// 4 KiB (on virtual machines a page fault costs several microseconds; for a
// file of a million frames the faults took more time than the decoding).
// Smaller blocks come from malloc. The memory is zero-filled either way.
// Every call takes the block's size, which selects the form; a block is
// released or resized with the size it was made with.

#include <cstddef>
#include <new>

// Size from which a block is mapped on its own.
constexpr size_t big_memory_threshold = size_t{2} << 20;

// A zero-filled block of `size` bytes, or null when it cannot be had (also
// for size 0).
void* big_memory_alloc(size_t size);
// Releases a block of `size` bytes; null is allowed.
void big_memory_free(void* block, size_t size);
// Resizes a block of `old_size` bytes to `new_size` (> 0), keeping the first
// min(old_size, new_size) bytes; bytes beyond old_size are zero. Null when
// the memory cannot be had; the old block is then kept.
void* big_memory_resize(void* block, size_t old_size, size_t new_size);

// Whether a block could not be had since the last call (memory ran out):
// a caller whose step failed can tell that cause from the others. The
// answer is taken: the next call answers false until another block fails.
bool big_memory_take_shortage();

// A standard allocator over big_memory, for containers that can grow large.
template <class T>
struct big_allocator {
    using value_type = T;

    big_allocator() noexcept = default;
    template <class U>
    big_allocator(const big_allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = big_memory_alloc(n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) noexcept { big_memory_free(block, n * sizeof(T)); }

    template <class U>
    bool operator==(const big_allocator<U>&) const noexcept {
        return true;
    }
};

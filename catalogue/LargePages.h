#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dishmere {

// A price list's blocks and arrays run to tens of megabytes, and the first touch of each page
// of fresh memory is a fault of its own, which on a virtual machine costs ten times as much as
// filling the page. Blocks of several megabytes are therefore placed on 2 MiB boundaries and
// the system is asked to back them with large pages, where it can (a request only; nothing
// changes where it is refused). All of them come from malloc and are freed with std::free.
// (Measured on the machine of bench/README.md: the first touch of 37 MB takes 36 ms in small
// pages and 4 ms in large ones.)
inline constexpr std::size_t kLargePage = std::size_t{1} << 21;

inline bool IsLargeBlock(std::size_t size) { return size >= 2 * kLargePage; }

inline void AskForLargePages(void* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block == nullptr || !IsLargeBlock(size)) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// `size` bytes (at least one), or null.
inline void* AllocateBlock(std::size_t size) {
#if defined(__linux__)
    if (IsLargeBlock(size)) {
        void* block = std::aligned_alloc(kLargePage, (size + kLargePage - 1) & ~(kLargePage - 1));
        AskForLargePages(block, size);
        return block;
    }
#endif
    return std::malloc(size == 0 ? 1 : size);
}

// The block resized to `size` bytes, or null (the block then stays as it was). realloc moves
// the pages of a large block instead of copying them, so that a growing array is never held
// twice; the large pages are asked for again where it lies now.
inline void* ResizeBlock(void* block, std::size_t size) {
    void* resized = std::realloc(block, size == 0 ? 1 : size);
    AskForLargePages(resized, size);
    return resized;
}

}  // namespace dishmere

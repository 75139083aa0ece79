// Heap the price list reader needs: the peak during ReadPriceListFile and what the result
// (table and brand sequence) still holds afterwards, both against the file's size. Counts
// every operator new of the program, by the allocator's usable size of each block.
//
//   price_list_memory PATH
//
// Prints one JSON object.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <variant>

#include "catalogue/PriceList.h"

namespace {

std::size_t g_inUse = 0;
std::size_t g_peak = 0;
std::size_t g_blocks = 0;

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    g_inUse += malloc_usable_size(block);
    ++g_blocks;
    if (g_inUse > g_peak) g_peak = g_inUse;
    return block;
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    g_inUse -= malloc_usable_size(block);
    --g_blocks;
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: price_list_memory PATH\n");
        return 2;
    }
    const auto fileBytes = std::filesystem::file_size(argv[1]);
    const std::size_t before = g_inUse;
    const std::size_t blocksBefore = g_blocks;
    g_peak = g_inUse;
    dishmere::PriceListResult result = dishmere::ReadPriceListFile(argv[1]);
    const auto* list = std::get_if<dishmere::PriceList>(&result);
    if (list == nullptr) {
        std::fprintf(stderr, "price_list_memory: %s cannot be read\n", argv[1]);
        return 1;
    }
    const std::size_t held = g_inUse - before;
    const std::size_t peak = g_peak - before;
    std::printf(
        "{\"file_bytes\": %ju, \"records\": %zu, \"brands\": %zu, \"held_bytes\": %zu, "
        "\"held_blocks\": %zu, \"peak_bytes\": %zu, \"held_per_file_byte\": %.3f, "
        "\"peak_per_file_byte\": %.3f}\n",
        static_cast<std::uintmax_t>(fileBytes), list->prices.size(), list->brands.size(), held,
        g_blocks - blocksBefore, peak, static_cast<double>(held) / static_cast<double>(fileBytes),
        static_cast<double>(peak) / static_cast<double>(fileBytes));
    return 0;
}

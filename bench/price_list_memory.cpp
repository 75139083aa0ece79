// Memory the price list reader needs on one file: the peak of the resident set while
// ReadPriceListFile runs and what stays resident with the result, both against the file's
// size (the figures the issue of bounded memory is about), and the heap taken through
// operator new and malloc (glibc's own count, mallinfo2) at its peak and after. Reads the file
// once, in this fresh process, as the program does at start-up.
//
//   price_list_memory PATH
//
// Prints one JSON object.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "catalogue/PriceList.h"

namespace {

// A figure of /proc/self/status, in bytes ("VmRSS", "VmHWM").
std::size_t StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
        }
    }
    return 0;
}

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: price_list_memory PATH\n");
        return 2;
    }
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(argv[1]));
    const std::size_t heapBefore = HeapInUse();
    // Resets the peak of the resident set to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t rssBefore = StatusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    dishmere::PriceListResult result = dishmere::ReadPriceListFile(argv[1]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t peakRss = StatusBytes("VmHWM") - rssBefore;
    const std::size_t heldRss = StatusBytes("VmRSS") - rssBefore;
    const std::size_t heldHeap = HeapInUse() - heapBefore;
    std::size_t records = 0, brands = 0;
    std::string failure;
    if (const auto* list = std::get_if<dishmere::PriceList>(&result)) {
        records = list->prices.size();
        brands = list->brands.size();
    } else {
        failure = std::get<dishmere::PriceListError>(result).explanation;
        for (char& c : failure) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '\'';
        }
    }
    std::printf(
        "{\"file_bytes\": %.0f, \"records\": %zu, \"brands\": %zu, \"seconds\": %.6f, "
        "\"peak_rss_bytes\": %zu, \"held_rss_bytes\": %zu, \"held_heap_bytes\": %zu, "
        "\"peak_rss_per_file_byte\": %.3f, \"held_rss_per_file_byte\": %.3f, "
        "\"held_heap_per_file_byte\": %.3f, \"failure\": \"%s\"}\n",
        fileBytes, records, brands, seconds, peakRss, heldRss, heldHeap,
        static_cast<double>(peakRss) / fileBytes, static_cast<double>(heldRss) / fileBytes,
        static_cast<double>(heldHeap) / fileBytes, failure.c_str());
    return 0;
}

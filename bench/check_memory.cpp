// Peak memory of the price list checker, or of the program's reader, on one file: the
// process's peak resident set less what it held before reading.
//
//   check_memory checker|reader PATH
//
// Prints one JSON object. The checker is given pictures that all load, so that only the list
// is measured.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>

#include "catalogue/PriceList.h"
#include "tools/PriceListCheck.h"

namespace {

// A figure of /proc/self/status in KiB: VmHWM, the peak resident set, or VmRSS, the present
// one. (getrusage's peak would count what the process held before its exec.)
long StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) {
            kib = std::strtol(line + std::strlen(field), nullptr, 10);
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "checker") != 0 && std::strcmp(argv[1], "reader") != 0)) {
        std::fprintf(stderr, "usage: check_memory checker|reader PATH\n");
        return 2;
    }
    const std::string path = argv[2];
    const auto fileBytes = std::filesystem::file_size(path);
    const long before = StatusKiB("VmRSS:");
    std::size_t records = 0;
    bool ok = false;
    if (std::strcmp(argv[1], "checker") == 0) {
        const dishmere::PriceListReport report = dishmere::CheckPriceList(
            path, std::filesystem::path(path).parent_path().string(),
            [](const std::string&) { return dishmere::PictureOutcome::Kind::Loads; });
        records = report.records;
        ok = report.complete;
    } else {
        const dishmere::PriceListResult result = dishmere::ReadPriceListFile(path);
        if (const auto* list = std::get_if<dishmere::PriceList>(&result)) {
            records = list->prices.size();
            ok = true;
        }
    }
    const long peak = StatusKiB("VmHWM:");
    std::printf(
        "{\"file_bytes\": %ju, \"records\": %zu, \"completed\": %s, \"rss_before_kib\": %ld, "
        "\"rss_peak_kib\": %ld, \"growth_per_file_byte\": %.3f}\n",
        static_cast<std::uintmax_t>(fileBytes), records, ok ? "true" : "false", before, peak,
        static_cast<double>(peak - before) * 1024.0 / static_cast<double>(fileBytes));
    return 0;
}

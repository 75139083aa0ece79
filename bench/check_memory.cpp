// Time and peak memory of the price list checker, or of the program's reader, on one file: the
// time the check or the read takes, the process's peak resident set less what it held before,
// and the same of its address space (which a limit such as `ulimit -v` bounds).
//
//   check_memory checker|reader PATH
//
// Prints one JSON object; "outcome" is "read" when the list was read (or checked to its end),
// "general" when the reader gave its general failure (the program's "Unexpected error" box),
// "missing" for a missing file, and for the checker "incomplete" when it could not go on to
// the end; "message" is the reader's explanation, or the checker's problem that says why it
// stopped. The checker is given pictures that all load, so that only the list is measured.

#include <chrono>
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

// A figure of /proc/self/status in KiB: VmHWM, the peak resident set, VmRSS, the present one,
// VmPeak and VmSize the same of the address space. (getrusage's peak would count what the
// process held before its exec.)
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

std::string JsonText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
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
    const long addressBefore = StatusKiB("VmSize:");
    std::size_t records = 0;
    std::string outcome = "read";
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    if (std::strcmp(argv[1], "checker") == 0) {
        const dishmere::PriceListReport report = dishmere::CheckPriceList(
            path, std::filesystem::path(path).parent_path().string(),
            [](const std::string&) { return dishmere::PictureOutcome::Kind::Loads; });
        records = report.records;
        if (!report.complete) {
            outcome = "incomplete";
            for (const dishmere::PriceListProblem& problem : report.problems) {
                if (problem.line == 0) message = problem.text;
            }
        }
    } else {
        const dishmere::PriceListResult result = dishmere::ReadPriceListFile(path);
        if (const auto* list = std::get_if<dishmere::PriceList>(&result)) {
            records = list->prices.size();
        } else {
            const auto& error = std::get<dishmere::PriceListError>(result);
            outcome = error.failure == dishmere::PriceListFailure::Missing ? "missing" : "general";
            message = error.explanation;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKiB("VmHWM:");
    const long addressPeak = StatusKiB("VmPeak:");
    std::printf(
        "{\"file_bytes\": %ju, \"records\": %zu, \"outcome\": \"%s\", \"message\": \"%s\", "
        "\"seconds\": %.6f, \"rss_before_kib\": %ld, \"rss_peak_kib\": %ld, "
        "\"address_before_kib\": %ld, \"address_peak_kib\": %ld, "
        "\"growth_per_file_byte\": %.3f}\n",
        static_cast<std::uintmax_t>(fileBytes), records, outcome.c_str(), JsonText(message).c_str(),
        seconds, before, peak, addressBefore, addressPeak,
        static_cast<double>(peak - before) * 1024.0 / static_cast<double>(fileBytes));
    return 0;
}

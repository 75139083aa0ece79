#pragma once

// The price list files a benchmark program is run on, given after Google Benchmark's own
// flags as  --price-list=BRANDS:PATH  (any number of times).

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace dishmere::bench {

struct PriceListFile {
    std::size_t brands = 0;
    std::string path;
};

// Takes the --price-list arguments out of argv; false (with a message) on anything else.
inline bool TakePriceListArguments(int argc, char* argv[], std::vector<PriceListFile>& files) {
    constexpr std::string_view kFlag = "--price-list=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::size_t colon = argument.find(':');
        if (argument.substr(0, kFlag.size()) != kFlag || colon == std::string_view::npos) {
            std::fprintf(stderr, "unknown argument %s (expected --price-list=BRANDS:PATH)\n",
                         argv[i]);
            return false;
        }
        const std::string count(argument.substr(kFlag.size(), colon - kFlag.size()));
        files.push_back({static_cast<std::size_t>(std::strtoull(count.c_str(), nullptr, 10)),
                         std::string(argument.substr(colon + 1))});
    }
    return true;
}

}  // namespace dishmere::bench

// Price list reader throughput: ReadPriceListFile on generated price lists, read from the
// page cache on every iteration (the files were just written, and the first iterations warm
// the cache further). Reports MB/s, records/s and the time per record. The table read is
// taken down outside the timing, as the program keeps it until it ends.
//
//   reader_bench [benchmark flags] --price-list=BRANDS:PATH ...

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <variant>

#include "bench/BenchFiles.h"
#include "catalogue/PriceList.h"

namespace {

void ReadPriceList(benchmark::State& state, const dishmere::bench::PriceListFile& file) {
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file.path));
    const auto records = static_cast<std::int64_t>(file.brands * 7);
    for (auto _ : state) {
        dishmere::PriceListResult result = dishmere::ReadPriceListFile(file.path);
        const auto* list = std::get_if<dishmere::PriceList>(&result);
        if (list == nullptr || static_cast<std::int64_t>(list->prices.size()) != records ||
            list->brands.size() != file.brands) {
            state.SkipWithError("the price list did not read back as generated");
            break;
        }
        benchmark::DoNotOptimize(list->brands[list->brands.size() - 1].data());
        // The program keeps its table until it ends; taking it down is not part of reading.
        state.PauseTiming();
        result = dishmere::PriceListResult();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records"] = static_cast<double>(records);
    state.counters["file_bytes"] = static_cast<double>(bytes);
    // Seconds per record, shown by the console reporter in ns.
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    std::vector<dishmere::bench::PriceListFile> files;
    if (!dishmere::bench::TakePriceListArguments(argc, argv, files) || files.empty()) return 2;
    for (const auto& file : files) {
        const std::string name = "ReadPriceListFile/brands:" + std::to_string(file.brands);
        benchmark::RegisterBenchmark(name.c_str(), ReadPriceList, file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The floor for reading a price list: read the whole file into memory and count its commas
// and line ends with memchr, nothing more. No field is taken apart and nothing is stored, so
// no reader of the format can be faster; the reader is judged by how far it stays above this.
//
//   floor_bench [benchmark flags] --price-list=BRANDS:PATH ...

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchFiles.h"

namespace {

struct Counts {
    std::size_t commas = 0;
    std::size_t lineEnds = 0;
};

std::size_t CountByte(const char* data, std::size_t size, char wanted) {
    std::size_t count = 0;
    const char* const end = data + size;
    for (const char* p = data; p < end;) {
        const void* found = std::memchr(p, wanted, static_cast<std::size_t>(end - p));
        if (found == nullptr) break;
        ++count;
        p = static_cast<const char*>(found) + 1;
    }
    return count;
}

// False when the file cannot be read whole.
bool ReadAndCount(const std::string& path, Counts& counts) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::unique_ptr<char[]> buffer(new char[size + 1]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer.get() + done, size - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done != size) return false;
    counts.commas = CountByte(buffer.get(), size, ',');
    counts.lineEnds = CountByte(buffer.get(), size, '\n');
    return true;
}

void Floor(benchmark::State& state, const dishmere::bench::PriceListFile& file) {
    const auto records = static_cast<std::int64_t>(file.brands * 7);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        Counts counts;
        if (!ReadAndCount(file.path, counts) ||
            counts.lineEnds != static_cast<std::size_t>(records)) {
            state.SkipWithError("the file did not hold one line per record");
            break;
        }
        benchmark::DoNotOptimize(counts);
    }
    struct stat info {};
    if (::stat(file.path.c_str(), &info) == 0) bytes = static_cast<std::int64_t>(info.st_size);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records"] = static_cast<double>(records);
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
        benchmark::RegisterBenchmark(("Floor/brands:" + std::to_string(file.brands)).c_str(), Floor,
                                     file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

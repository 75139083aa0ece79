// The floor for reading a price list, in a fresh process as at start-up: the file mapped
// (MAP_POPULATE), one hash per record (of its text up to the last comma: brand and price
// name as written), each hash put into an index partitioned by the hash's top bits and a
// repeat counted. No field is taken apart, unquoted or stored, so no reader of the format
// that keeps a table can be much faster; the reader is judged by how far it stays above it.
//
//   floor_bench PATH     prints {"seconds": ..., "records": ..., "repeats": ...}

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint64_t Hash(const char* p, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9u;
        h ^= h >> 31;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    h = (h ^ w) * 0x94D049BB133111EBu;
    return h ^ (h >> 29) ^ 1;
}

// 256 open-addressing sets of hashes, one by the top byte of the hash.
struct PartitionedIndex {
    std::vector<std::uint64_t> slots[256];
    std::size_t counts[256] = {};
    std::size_t repeats = 0;

    explicit PartitionedIndex(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected / 256 * 2) size *= 2;
        for (auto& part : slots) part.assign(size, 0);
    }
    void Insert(std::uint64_t h) {
        std::vector<std::uint64_t>& part = slots[h >> 56];
        std::size_t& count = counts[h >> 56];
        if (4 * (count + 1) > 3 * part.size()) Grow(part);
        const std::size_t mask = part.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            if (part[at] == h) {
                ++repeats;
                return;
            }
            if (part[at] == 0) {
                part[at] = h;
                ++count;
                return;
            }
        }
    }
    static void Grow(std::vector<std::uint64_t>& part) {
        std::vector<std::uint64_t> old(part.size() * 2, 0);
        old.swap(part);
        const std::size_t mask = part.size() - 1;
        for (const std::uint64_t h : old) {
            if (h == 0) continue;
            std::size_t at = h & mask;
            while (part[at] != 0) at = (at + 1) & mask;
            part[at] = h;
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_bench PATH\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return 1;
    const auto size = static_cast<std::size_t>(info.st_size);
    std::size_t records = 0;
    PartitionedIndex index(size / 40);
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped == MAP_FAILED) return 1;
        const char* p = static_cast<const char*>(mapped);
        const char* const end = p + size;
        while (p < end) {
            const char* lineEnd =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (lineEnd == nullptr) lineEnd = end;
            const char* lastComma = lineEnd;
            while (lastComma > p && *lastComma != ',') --lastComma;
            if (lastComma > p) {
                index.Insert(Hash(p, static_cast<std::size_t>(lastComma - p)));
                ++records;
            }
            p = lineEnd + 1;
        }
        ::munmap(mapped, size);
    }
    ::close(fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"seconds\": %.6f, \"records\": %zu, \"repeats\": %zu}\n", seconds, records,
                index.repeats);
    return 0;
}

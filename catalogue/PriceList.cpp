#include "catalogue/PriceList.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "catalogue/LargePages.h"
#include "catalogue/Parallel.h"

#if defined(__unix__) || defined(__APPLE__)
#define DISHMERE_POSIX_FILES 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#else
#include <fstream>
#endif

namespace dishmere {

namespace {

// A block of memory from malloc, freed unless taken over.
struct Block {
    char* data = nullptr;
    std::size_t size = 0;      // the bytes in it
    std::size_t capacity = 0;  // the room there is

    Block() = default;
    explicit Block(std::size_t room) : data(static_cast<char*>(AllocateBlock(room))) {
        if (data == nullptr) throw std::bad_alloc();
        capacity = room;
    }
    Block(Block&& other) noexcept
        : data(std::exchange(other.data, nullptr)), size(other.size), capacity(other.capacity) {}
    Block& operator=(Block&& other) noexcept {
        std::swap(data, other.data);
        size = other.size;
        capacity = other.capacity;
        return *this;
    }
    ~Block() { std::free(data); }

    void Grow(std::size_t room) {
        void* larger = ResizeBlock(data, room);
        if (larger == nullptr) throw std::bad_alloc();
        data = static_cast<char*>(larger);
        capacity = room;
    }
    char* Release() { return std::exchange(data, nullptr); }
};

// The text that the brand `span` of a table's block refers to.
std::string_view BrandIn(const char* block, const BrandSequence::Span& span) {
    return std::string_view(block + span.offset, static_cast<std::size_t>(span.length));
}

// The brand of the record stored as `entry` whose key begins at `keyOffset` and is `keyLength`
// long: that of the last brand listed at or before it, or the empty text when none was (an
// empty brand at the start of the file is not listed). A brand listed later at the same
// offset belongs to a record after this one, which can only be when this key is empty.
std::string_view BrandOfRecord(const char* block, const RawArray<BrandSequence::Span>& spans,
                               std::uint64_t keyOffset, std::uint64_t keyLength) {
    if (keyLength == 0) return std::string_view();
    std::size_t low = 0, high = spans.size();  // the first span beginning after the key
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (spans[middle].offset <= keyOffset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low == 0 ? std::string_view() : BrandIn(block, spans[low - 1]);
}

// A price list's text, decoded, in the block it lies in.
struct DecodedText {
    Block block;
    std::string_view text;
    std::size_t firstNul = std::string_view::npos;  // in the text
};

// The text of the price list whose bytes are the first `block.size` bytes of `block`: where
// it lies, or, when it must be converted to UTF-8, where it was converted to.
// Large texts are looked through in `pieces` pieces at once.
DecodedText Decode(Block block, std::size_t pieces) {
    const std::string_view bytes(block.data, block.size);
    const PriceListLayout layout = ExaminePriceListBytes(bytes, pieces);
    DecodedText decoded;
    decoded.text = bytes.substr(layout.offset, layout.length);
    decoded.firstNul = layout.firstNul;
    if (layout.encoding != PriceListEncoding::Utf8) {
        Block converted(ConvertedPriceListLength(bytes, layout));
        ConvertPriceListText(bytes, layout, converted.data);
        converted.size = converted.capacity;
        block = std::move(converted);
        decoded.text = std::string_view(block.data, block.size);
        decoded.firstNul = decoded.text.find('\0');
    }
    decoded.block = std::move(block);
    return decoded;
}

// The records a scanner gives, stored in `loader`, their brands listed in `brands` by the
// listing rule (starting from the empty text as the brand before). The keys are written over
// what has been read of the text, so that one block holds the file and then the table's keys.
struct Records {
    PriceTableLoader loader;
    RawArray<BrandSequence::Span> brands;
    bool any = false;
    std::uint64_t firstKey = 0;  // of the first record: its offset and its brand's length
    std::size_t firstBrandLength = 0;

    Records(char* block, std::uint64_t keysBegin) : loader(block, keysBegin) {}

    void Reserve(std::size_t count) { loader.Reserve(count); }

    void Scan(PriceRecordScanner& scanner, const char* block) {
        PriceRecordView record;
        while (scanner.Next(record)) {
            const std::uint64_t keyOffset =
                loader.Add(record.brand, record.priceName, record.price, record.line);
            if (!any) {
                any = true;
                firstKey = keyOffset;
                firstBrandLength = record.brand.size();
            }
            // A brand is listed when it differs from the brand of the record before, which is
            // the brand listed last (or the empty text while none is).
            const std::string_view brand(block + keyOffset, record.brand.size());
            const std::string_view previous =
                brands.empty() ? std::string_view() : BrandIn(block, brands.back());
            if (!SameText(brand, previous)) {
                brands.push_back(BrandSequence::Span{keyOffset, brand.size()});
            }
        }
    }

    // Lists the brands of `part`, whose records were read from the text that follows the text
    // these were read from and have been appended to the loader here, its keys moved down by
    // `shift`: as though one scanner had read both.
    void AppendBrands(Records&& part, std::uint64_t shift, const char* block) {
        std::size_t from = 0;
        if (part.any) {
            // The part's first brand was compared with the empty text, not with the brand of
            // the record before it, which is the brand listed last here.
            const std::string_view previous =
                brands.empty() ? std::string_view() : BrandIn(block, brands.back());
            const std::uint64_t firstKeyHere = part.firstKey - shift;
            const std::string_view first(block + firstKeyHere, part.firstBrandLength);
            if (SameText(first, previous)) {
                if (!first.empty()) from = 1;  // listed by the part, but not a new brand here
            } else if (first.empty()) {
                brands.push_back(BrandSequence::Span{firstKeyHere, 0});
            }
            if (!any) {
                any = true;
                firstKey = firstKeyHere;
                firstBrandLength = part.firstBrandLength;
            }
        }
        for (std::size_t i = from; i < part.brands.size(); ++i) {
            brands.push_back(
                BrandSequence::Span{part.brands[i].offset - shift, part.brands[i].length});
        }
        part.brands = RawArray<BrandSequence::Span>();
    }
};

// The list from the records read, or the first repeated key among them, or else the error
// that ended the reading.
PriceListResult Finish(Block block, Records& records, const std::optional<PriceListError>& error,
                       std::size_t threads) {
    // A repeated key among the records read comes before any error after them.
    if (const auto repeat = records.loader.IndexAll(threads)) {
        const std::string_view brand = BrandOfRecord(
            block.data, records.brands, static_cast<std::uint64_t>(repeat->key.data() - block.data),
            repeat->key.size());
        return GeneralError(
            repeat->line, "the price of " + QuotedForExplanation(repeat->key.substr(brand.size())) +
                              " for " + QuotedForExplanation(brand) + " is given twice");
    }
    if (error) return *error;

    // The block keeps only the keys: what follows them is given back.
    const std::size_t keysEnd = static_cast<std::size_t>(records.loader.keysEnd());
    if (keysEnd + keysEnd / 8 < block.capacity) block.Grow(keysEnd == 0 ? 1 : keysEnd);
    const SharedText keys(block.Release(), keysEnd, keysEnd);
    records.brands.shrink_to_fit();
    PriceList list;
    list.prices = records.loader.TakeTable(keys);
    list.brands = BrandSequence(keys, std::move(records.brands));
    return list;
}

PriceListResult ParseInOnePass(DecodedText decoded, std::size_t threads) {
    Records records(decoded.block.data, 0);
    PriceRecordScanner scanner(decoded.text, decoded.firstNul);
    records.Scan(scanner, decoded.block.data);
    return Finish(std::move(decoded.block), records, scanner.error(), threads);
}

// Where each of at most `parts` parts of the text begins: the first at 0, each other at the
// start of a line, after a line feed, from which reading may begin afresh as long as the part
// before ends with a whole record. Quoted fields never run over a line end.
std::vector<std::size_t> PartStarts(std::string_view text, std::size_t parts) {
    std::vector<std::size_t> starts{0};
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t from = std::max(text.size() / parts * k, starts.back());
        const std::size_t lineFeed = text.find('\n', from);
        if (lineFeed == std::string_view::npos || lineFeed + 1 >= text.size()) break;
        starts.push_back(lineFeed + 1);
    }
    return starts;
}

// Reads the parts that begin at `starts` on threads of their own and joins them in file order.
// Gives nothing when that cannot give what a single pass gives: when a part does not end with
// a whole record or holds an error (whose line numbers only a single pass counts). The text
// is then spoiled, part of it overwritten with keys.
std::optional<PriceListResult> ParseInParts(DecodedText& decoded,
                                            const std::vector<std::size_t>& starts,
                                            std::size_t threads) {
    char* const block = decoded.block.data;
    const auto textOffset = static_cast<std::uint64_t>(decoded.text.data() - block);
    std::vector<Records> records;
    records.reserve(starts.size());
    for (const std::size_t start : starts) records.emplace_back(block, textOffset + start);
    std::vector<std::size_t> lineEnds(starts.size(), 0);
    std::vector<char> failed(starts.size(), 0);
    RunInParallel(starts.size(), [&](std::size_t k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : decoded.text.size();
        const std::string_view part = decoded.text.substr(starts[k], end - starts[k]);
        // Room for a record in every 24 bytes, in one step: a canonical record takes twice
        // that. Room never written is never touched.
        records[k].Reserve(part.size() / 24 + 16);
        PriceRecordScanner scanner(part, std::string_view::npos);
        records[k].Scan(scanner, block);
        failed[k] = scanner.error().has_value();
        lineEnds[k] = scanner.line() - 1;
    });
    for (const char partFailed : failed) {
        if (partFailed) return std::nullopt;
    }
    std::vector<PriceTableLoader*> loaders;
    std::vector<std::size_t> lineOffsets;
    std::size_t lineOffset = lineEnds[0];
    for (std::size_t k = 1; k < records.size(); ++k) {
        loaders.push_back(&records[k].loader);
        lineOffsets.push_back(lineOffset);
        lineOffset += lineEnds[k];
    }
    const std::vector<std::uint64_t> shifts = records[0].loader.AppendAll(loaders, lineOffsets);
    std::size_t brands = records.size();  // room for an empty brand listed at each seam
    for (const Records& part : records) brands += part.brands.size();
    records[0].brands.reserve(brands);
    for (std::size_t k = 1; k < records.size(); ++k) {
        records[0].AppendBrands(std::move(records[k]), shifts[k - 1], block);
    }
    return Finish(std::move(decoded.block), records[0], std::nullopt, threads);
}

// The threads to read with, and the parts to read in.
struct Plan {
    std::size_t threads = 1;
    std::size_t parts = 1;
};

Plan PlanFor(const PriceListReading& reading, std::size_t textSize) {
    Plan plan;
    plan.threads =
        reading.threads != 0 ? reading.threads : std::min(UsableProcessors(), kMostReadingThreads);
    const std::size_t least = std::max<std::size_t>(reading.leastPart, 1);
    plan.parts = std::min(plan.threads, textSize / least);
    if (plan.parts == 0) plan.parts = 1;
    return plan;
}

// Reads the price list whose bytes are the first `block.size` bytes of `block`. Where reading
// it in parts cannot give the result, the bytes are fetched `again` and read in one pass.
PriceListResult Parse(Block block, const PriceListReading& reading,
                      const std::function<std::variant<Block, PriceListError>()>& again) {
    const Plan plan = PlanFor(reading, block.size);
    DecodedText decoded = Decode(std::move(block), plan.parts);
    const std::vector<std::size_t> starts =
        plan.parts > 1 && decoded.firstNul == std::string_view::npos
            ? PartStarts(decoded.text, plan.parts)
            : std::vector<std::size_t>{0};
    if (starts.size() > 1) {
        if (auto result = ParseInParts(decoded, starts, plan.threads)) return std::move(*result);
        decoded.block = Block();  // given back before the bytes are fetched again
        std::variant<Block, PriceListError> bytes = again();
        if (auto* error = std::get_if<PriceListError>(&bytes)) return std::move(*error);
        decoded = Decode(std::move(std::get<Block>(bytes)), plan.parts);
    }
    return ParseInOnePass(std::move(decoded), plan.threads);
}

PriceListError OutOfMemory() {
    return GeneralError(0, "there is not enough memory to read the price list");
}

PriceListError CannotReadToEnd() { return GeneralError(0, "the file cannot be read to its end"); }

#if defined(DISHMERE_POSIX_FILES)

// A file descriptor, closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads on from the file's current offset to its end, after the `block.size` bytes there are.
bool ReadToEnd(int fd, Block& block) {
    for (;;) {
        if (block.size == block.capacity) block.Grow(block.capacity * 2);
        const ssize_t got = ::read(fd, block.data + block.size, block.capacity - block.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        block.size += static_cast<std::size_t>(got);
    }
}

// Reads the `size` bytes of a regular file into `block` in `pieces` pieces at once, each on a
// thread of its own, so that the copying and the first touch of the block's pages are shared
// out. False when any piece comes short (the file shrank) or fails.
bool ReadInPieces(int fd, Block& block, std::size_t size, std::size_t pieces) {
    std::atomic<bool> complete{true};
    RunInParallel(pieces, [&](std::size_t piece) {
        std::size_t from = size / pieces * piece;
        const std::size_t to = piece + 1 == pieces ? size : size / pieces * (piece + 1);
        while (from < to) {
            const ssize_t got = ::pread(fd, block.data + from, to - from, static_cast<off_t>(from));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                complete.store(false);
                return;
            }
            from += static_cast<std::size_t>(got);
        }
    });
    return complete.load();
}

#endif

// Without pread (Windows) the file is read in one go and `reading` is not needed.
std::variant<Block, PriceListError> ReadWhole(const std::filesystem::path& path,
                                              [[maybe_unused]] const PriceListReading& reading) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
    }
    if (ec) return GeneralError(0, "the file cannot be examined: " + ec.message());
    if (std::filesystem::is_directory(status)) {
        return GeneralError(0, "a directory stands where the file should be");
    }
#if defined(DISHMERE_POSIX_FILES)
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return GeneralError(0, "the file cannot be opened for reading");
    // Read in one go into a block of the file's size, plus a byte to meet its end in the same
    // read; a file that grows meanwhile (or has no size) is read on to its end.
    struct stat facts {};
    const bool sized = ::fstat(file.fd, &facts) == 0 && S_ISREG(facts.st_mode);
    const auto size = sized ? static_cast<std::size_t>(facts.st_size) : std::size_t{0};
    Block block(sized ? size + 1 : std::size_t{1} << 16);
    // A large file is read in pieces at once, each at least four times a part's least size:
    // below that one read is as quick as starting threads.
    const std::size_t pieces = PlanFor(reading, size / 4).parts;
    if (pieces > 1) {
        if (ReadInPieces(file.fd, block, size, pieces) &&
            ::lseek(file.fd, static_cast<off_t>(size), SEEK_SET) >= 0) {
            block.size = size;
        } else if (::lseek(file.fd, 0, SEEK_SET) < 0) {
            return CannotReadToEnd();
        }
    }
    if (!ReadToEnd(file.fd, block)) return CannotReadToEnd();
    return block;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return GeneralError(0, "the file cannot be opened for reading");
    // Read in one go into a block of the file's size, plus a byte to meet its end in the same
    // read; a file that grows meanwhile (or has no size) is read on to its end.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    Block block(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1);
    for (;;) {
        in.read(block.data + block.size, static_cast<std::streamsize>(block.capacity - block.size));
        block.size += static_cast<std::size_t>(in.gcount());
        if (!in) break;
        block.Grow(block.capacity * 2);
    }
    if (in.bad()) return CannotReadToEnd();
    return block;
#endif
}

PriceListResult ReadFile(const std::filesystem::path& path, const PriceListReading& reading) {
    std::variant<Block, PriceListError> bytes = ReadWhole(path, reading);
    if (auto* error = std::get_if<PriceListError>(&bytes)) return std::move(*error);
    return Parse(std::move(std::get<Block>(bytes)), reading,
                 [&] { return ReadWhole(path, reading); });
}

}  // namespace

PriceListResult ParsePriceList(std::string_view bytes) { return ParsePriceList(bytes, {}); }

PriceListResult ParsePriceList(std::string_view bytes, const PriceListReading& reading) {
    try {
        const auto copy = [bytes]() -> std::variant<Block, PriceListError> {
            Block block(bytes.size());
            if (!bytes.empty()) std::memcpy(block.data, bytes.data(), bytes.size());
            block.size = bytes.size();
            return block;
        };
        return Parse(std::get<Block>(copy()), reading, copy);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path) {
    return ReadPriceListFile(path, {});
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path,
                                  const PriceListReading& reading) {
    // Any allocation that fails while the file is read is a failure to read it, never an end
    // of the program.
    try {
        return ReadFile(path, reading);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

std::string FormatPriceRecord(std::string_view brand, std::string_view priceName, Currency price) {
    std::string line;
    auto quoted = [&line](std::string_view field) {
        line += '"';
        for (const char c : field) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    };
    quoted(brand);
    line += ',';
    quoted(priceName);
    line += ',';
    line += price.ToPlainText();
    line += "\r\n";
    return line;
}

}  // namespace dishmere

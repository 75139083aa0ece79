#include "catalogue/PriceList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace dishmere {

namespace {

// A block of memory from malloc, freed unless taken over.
struct Block {
    char* data = nullptr;
    std::size_t size = 0;      // the bytes in it
    std::size_t capacity = 0;  // the room there is

    Block() = default;
    explicit Block(std::size_t room) : data(static_cast<char*>(std::malloc(room == 0 ? 1 : room))) {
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
        void* larger = std::realloc(data, room);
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

// Reads the price list whose bytes are the first `block.size` bytes of `block`. The text is
// read where it lies (or, when it must be converted to UTF-8, where it was converted to), and
// the keys are written over what has been read of it, so that one block holds the file and
// then the table's keys.
PriceListResult Parse(Block block) {
    const std::string_view bytes(block.data, block.size);
    const PriceListLayout layout = ExaminePriceListBytes(bytes);
    std::string_view text = bytes.substr(layout.offset, layout.length);
    std::size_t firstNul = layout.firstNul;
    if (layout.encoding != PriceListEncoding::Utf8) {
        Block converted(ConvertedPriceListLength(bytes, layout));
        ConvertPriceListText(bytes, layout, converted.data);
        converted.size = converted.capacity;
        block = std::move(converted);
        text = std::string_view(block.data, block.size);
        firstNul = text.find('\0');
    }

    PriceTableLoader loader(block.data);
    RawArray<BrandSequence::Span> brands;
    PriceRecordScanner scanner(text, firstNul);
    PriceRecordView record;
    while (scanner.Next(record)) {
        const std::uint64_t keyOffset =
            loader.Add(record.brand, record.priceName, record.price, record.line);
        // A brand is listed when it differs from the brand of the record before, which is
        // the brand listed last (or the empty text while none is).
        const std::string_view brand(block.data + keyOffset, record.brand.size());
        const std::string_view previous =
            brands.empty() ? std::string_view() : BrandIn(block.data, brands.back());
        if (!SameText(brand, previous)) {
            brands.push_back(BrandSequence::Span{keyOffset, brand.size()});
        }
    }
    // A repeated key among the records read comes before any error after them.
    if (const auto repeat = loader.IndexAll()) {
        const std::string_view brand = BrandOfRecord(
            block.data, brands, static_cast<std::uint64_t>(repeat->key.data() - block.data),
            repeat->key.size());
        return GeneralError(
            repeat->line, "the price of " + QuotedForExplanation(repeat->key.substr(brand.size())) +
                              " for " + QuotedForExplanation(brand) + " is given twice");
    }
    if (scanner.error()) return *scanner.error();

    // The block keeps only the keys: what follows them is given back.
    const std::size_t keysEnd = static_cast<std::size_t>(loader.keysEnd());
    if (keysEnd + keysEnd / 8 < block.capacity) block.Grow(keysEnd == 0 ? 1 : keysEnd);
    const SharedText keys(block.Release(), keysEnd, keysEnd);
    brands.shrink_to_fit();
    PriceList list;
    list.prices = loader.TakeTable(keys);
    list.brands = BrandSequence(keys, std::move(brands));
    return list;
}

PriceListError OutOfMemory() {
    return GeneralError(0, "there is not enough memory to read the price list");
}

PriceListResult ReadFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
    }
    if (ec) return GeneralError(0, "the file cannot be examined: " + ec.message());
    if (std::filesystem::is_directory(status)) {
        return GeneralError(0, "a directory stands where the file should be");
    }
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
    if (in.bad()) return GeneralError(0, "the file cannot be read to its end");
    return Parse(std::move(block));
}

}  // namespace

PriceListResult ParsePriceList(std::string_view bytes) {
    try {
        Block block(bytes.size());
        if (!bytes.empty()) std::memcpy(block.data, bytes.data(), bytes.size());
        block.size = bytes.size();
        return Parse(std::move(block));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path) {
    // Any allocation that fails while the file is read is a failure to read it, never an end
    // of the program.
    try {
        return ReadFile(path);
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

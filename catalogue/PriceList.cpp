#include "catalogue/PriceList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace dishmere {

namespace {

PriceListResult Parse(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodePriceListText(bytes, converted).text;
    PriceList list;
    // Nothing is set aside in advance by the size of the file: a file of blank lines holds no
    // record, and the table grows only with the records read.
    PriceTableLoader loader(list.prices, 0, 0);
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        if (!loader.Add(record.brand, record.priceName, record.price, record.line)) break;
        // A brand is listed when it differs from the brand of the record before, which is
        // the brand listed last (or the empty text while none is).
        const std::string_view previousBrand =
            list.brands.empty() ? std::string_view() : std::string_view(list.brands.back());
        if (record.brand != previousBrand) list.brands.emplace_back(record.brand);
    }
    // A repeated key among the records read comes before any error after them.
    if (loader.Drain() && scanner.error()) return *scanner.error();
    if (const auto& repeat = loader.repeat()) {
        return GeneralError(repeat->line,
                            "the price of " + QuotedForExplanation(repeat->priceName) + " for " +
                                QuotedForExplanation(repeat->brand) + " is given twice");
    }
    return list;
}

PriceListError OutOfMemory() {
    return GeneralError(0, "there is not enough memory to read the price list");
}

}  // namespace

PriceListResult ParsePriceList(std::string_view bytes) {
    try {
        return Parse(bytes);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

namespace {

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
    // Read in one go into a buffer of the file's size, plus a byte to meet its end in the same
    // read; a file that grows meanwhile (or has no size) is read on to its end.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::size_t capacity = ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t length = 0;
    for (;;) {
        in.read(bytes.get() + length, static_cast<std::streamsize>(capacity - length));
        length += static_cast<std::size_t>(in.gcount());
        if (!in) break;
        auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
        std::memcpy(larger.get(), bytes.get(), length);
        bytes = std::move(larger);
        capacity *= 2;
    }
    if (in.bad()) return GeneralError(0, "the file cannot be read to its end");
    return Parse(std::string_view(bytes.get(), length));
}

}  // namespace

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

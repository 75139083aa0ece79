#include "catalogue/PriceList.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "catalogue/HostFile.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"

namespace dishmere {

namespace {

PriceListError OutOfMemory() {
    return GeneralError(0, "there is not enough memory to read the price list");
}

// The table is built in the buffer of the text it reads: its texts are written over records
// already read, and the pages between what it keeps and where reading has come are given back
// as it goes, so that a list of tiny records never holds its file and its table at once.
PriceListResult Parse(std::unique_ptr<char[]> bytes, std::size_t size) {
    std::string converted;
    const DecodedPriceListText decoded =
        DecodePriceListText(std::string_view(bytes.get(), size), converted);
    const std::size_t length = decoded.text.size();
    std::size_t offset = 0;
    if (decoded.encoding == PriceListEncoding::Utf8) {
        offset = static_cast<std::size_t>(decoded.text.data() - bytes.get());
    } else {
        bytes.reset();
    }
    PriceTableBuilder builder(std::move(bytes), std::move(converted), offset);
    char* const text = builder.Text();
    PriceRecordScanner scanner(std::string_view(text, length));
    // The share of the text after which the table is sized for the whole, and how much may
    // lie spare before it is given back.
    const std::size_t sample = std::max<std::size_t>(length / 16, std::size_t{256} << 10);
    constexpr std::size_t kSpare = std::size_t{1} << 20;
    bool sized = sample >= length;
    char* released = text;
    // Records are taken a few at a time, so that the index slots of their brands are asked
    // for together. A record read later leaves those before it where they are in the text;
    // fields in the scanner's own buffers (a doubled quote undone) are copied.
    constexpr std::size_t kBatch = 16;
    PriceRecordView batch[kBatch];
    std::uint64_t hashes[kBatch];
    std::string copies[kBatch][2];
    const auto inText = [text, length](std::string_view field) {
        return field.empty() || (field.data() >= text && field.data() < text + length);
    };
    for (bool more = true; more;) {
        std::size_t count = 0;
        while (count < kBatch && (more = scanner.Next(batch[count]))) {
            PriceRecordView& record = batch[count];
            if (!inText(record.brand)) record.brand = copies[count][0].assign(record.brand);
            if (!inText(record.priceName))
                record.priceName = copies[count][1].assign(record.priceName);
            std::string_view before = count > 0 ? batch[count - 1].brand : builder.LastBrand();
            hashes[count] = record.brand == before ? 0 : builder.Prefetch(record.brand);
            ++count;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const PriceRecordView& record = batch[i];
            if (!builder.Add(record.brand, record.priceName, record.price, hashes[i])) {
                return GeneralError(record.line,
                                    "the price of " + QuotedForExplanation(builder.LastName()) +
                                        " for " + QuotedForExplanation(builder.LastBrand()) +
                                        " is given twice");
            }
        }
        char* const at = text + (length - scanner.remaining());
        if (!sized && at >= text + sample) {
            builder.Expect(static_cast<double>(at - text) / static_cast<double>(length));
            sized = true;
        }
        if (at - released >= static_cast<std::ptrdiff_t>(kSpare)) {
            ReleasePages(std::max(released, builder.End()), at);
            released = at;
        }
    }
    if (scanner.error()) return *scanner.error();
    PriceList list;
    builder.Finish(length, list.prices, list.brands);
    return list;
}

// Any allocation that fails while a list is read is a failure to read it, never an end of the
// program.
template <typename Read>
PriceListResult Guarded(const Read& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    } catch (const std::length_error&) {
        return OutOfMemory();
    }
}

}  // namespace

PriceListResult ParsePriceList(std::string_view bytes) {
    return Guarded([bytes] {
        auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
        return Parse(std::move(copy), bytes.size());
    });
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path) {
    return Guarded([&path]() -> PriceListResult {
        // A list being copied or rewritten is read again once it has settled.
        constexpr int kTries = 6;
        constexpr std::chrono::milliseconds kPause{400};
        for (int attempt = 1;; ++attempt) {
            FileRead read = ReadRegularFile(path);
            switch (read.status) {
                case FileRead::Status::Read:
                    return Parse(std::move(read.bytes), read.size);
                case FileRead::Status::Missing:
                    return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
                case FileRead::Status::Failed:
                    return GeneralError(0, read.explanation);
                case FileRead::Status::Busy:
                    if (attempt == kTries) {
                        return GeneralError(0, read.explanation + ", every time it was tried");
                    }
                    std::this_thread::sleep_for(kPause);
                    break;
            }
        }
    });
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

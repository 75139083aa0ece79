#include "catalogue/PriceList.h"

#include <new>
#include <stdexcept>
#include <thread>

namespace dishmere {

namespace {

PriceListResult Parse(std::string_view bytes) {
    std::string converted;
    const DecodedPriceListText decoded = DecodePriceListText(bytes, converted);
    const std::string_view text = decoded.text;
    PriceRecordScanner scanner(text);
    PriceListBuilder builder(text, decoded.lines);
    PriceRecordView record;
    while (scanner.Next(record)) {
        if (builder.Add(record.brand, record.priceName, record.price, record.line).first) {
            return GeneralError(record.line,
                                "the price of " + QuotedForExplanation(record.priceName) + " for " +
                                    QuotedForExplanation(record.brand) + " is given twice");
        }
    }
    if (scanner.error()) return *scanner.error();
    return builder.Finish();
}

// Any allocation that fails while a list is read is a failure to read it, never an end of the
// program.
template <typename Read>
PriceListResult Guarded(const Read& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return GeneralError(0, "there is not enough memory to read the price list");
}

}  // namespace

PriceListResult ParsePriceList(std::string_view bytes) {
    return Guarded([bytes] { return Parse(bytes); });
}

void SleepBeforeRereading(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

FileRead ReadSettledFile(const std::filesystem::path& path, const RereadPause& pause) {
    constexpr int kTries = 6;
    constexpr std::chrono::milliseconds kPause{400};
    for (int attempt = 1;; ++attempt) {
        FileRead read = ReadRegularFile(path);
        if (read.status != FileRead::Status::Busy) return read;
        if (attempt == kTries) {
            read.explanation += ", every time it was tried";
            return read;
        }
        pause(kPause);
    }
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path, const RereadPause& pause) {
    return Guarded([&]() -> PriceListResult {
        const FileRead read = ReadSettledFile(path, pause);
        switch (read.status) {
            case FileRead::Status::Read:
                return Parse(std::string_view(read.bytes.get(), read.size));
            case FileRead::Status::Missing:
                return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
            case FileRead::Status::Failed:
            case FileRead::Status::Busy:
                break;
        }
        return GeneralError(0, read.explanation);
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

#include "PriceListCheck.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "BrandPicture.h"
#include "PriceList.h"

namespace dishmere {

namespace {

using Severity = PriceListProblem::Severity;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The offset in `text` where line `line` (counted from 1, from `offset`) begins, counting
// line ends as the reader does: CR LF, LF or a lone CR.
std::size_t StartOfLine(std::string_view text, std::size_t offset, std::size_t line) {
    for (std::size_t current = 1; current < line && offset < text.size(); ++offset) {
        if (text[offset] == '\n') {
            ++current;
        } else if (text[offset] == '\r') {
            if (offset + 1 < text.size() && text[offset + 1] == '\n') ++offset;
            ++current;
        }
    }
    return offset;
}

bool IsPriceName(std::string_view name) {
    return name == kCompletePlaceSetting ||
           std::find(std::begin(kPieceNames), std::end(kPieceNames), name) != std::end(kPieceNames);
}

}  // namespace

bool PriceListReport::WouldStart() const {
    return fileReadable && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::StopsStartUp;
           });
}

bool PriceListReport::Passes() const {
    return WouldStart() && std::none_of(problems.begin(), problems.end(), [](const auto& p) {
               return p.severity == Severity::Unpriceable;
           });
}

PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureLoads) {
    PriceListReport report;
    auto problem = [&report](Severity severity, std::size_t line, std::string text) {
        report.problems.push_back({severity, line, std::move(text)});
    };

    // Whether the file can be read at all, exactly as the program decides it.
    const PriceListResult whole = ReadPriceListFile(path);
    if (const auto* error = std::get_if<PriceListError>(&whole)) {
        if (error->failure == PriceListFailure::Missing) {
            problem(Severity::StopsStartUp, 0, "the price list " + path + " does not exist");
            return report;
        }
        if (error->line == 0) {
            problem(Severity::StopsStartUp, 0, "the price list cannot be read: " + error->explanation);
            return report;
        }
    }
    report.fileReadable = true;
    std::ifstream in(path, std::ios::binary);
    const std::string text =
        DecodePriceListText(std::string(std::istreambuf_iterator<char>(in), {}));

    // Every record, reading on at the next line after a format error.
    std::vector<PriceRecord> records;
    for (std::size_t offset = 0, firstLine = 1; offset < text.size();) {
        const auto error = ScanPriceRecords(text.substr(offset), [&](PriceRecord&& record) {
            record.line += firstLine - 1;
            records.push_back(std::move(record));
            return true;
        });
        if (!error) break;
        const std::size_t line = error->line + firstLine - 1;
        problem(Severity::StopsStartUp, line, error->explanation);
        offset = StartOfLine(text, offset, error->line + 1);
        firstLine = line + 1;
    }
    report.records = records.size();

    struct BrandUse {
        std::size_t firstLine = 0;
        std::set<std::string, std::less<>> names;
    };
    std::map<std::string, BrandUse> brands;           // by brand text, in sorted order
    std::vector<std::string> brandOrder;              // brands as first seen
    std::unordered_map<std::string, std::size_t> keys;  // key to its first line
    std::string previousBrand;
    std::map<std::string, std::size_t> lastRunLine;   // line of each brand's latest run
    for (const PriceRecord& record : records) {
        const std::string key = record.brand + record.priceName;
        if (const auto [at, added] = keys.try_emplace(key, record.line); !added) {
            problem(Severity::StopsStartUp, record.line,
                    "the price of " + Quoted(record.priceName) + " for " + Quoted(record.brand) +
                        " is given again; line " + std::to_string(at->second) +
                        " gives it first (the program refuses the whole file)");
        }
        if (!IsPriceName(record.priceName)) {
            problem(Severity::Warning, record.line,
                    "the price name " + Quoted(record.priceName) +
                        " is none of the seven, so it is never used");
        }
        if (record.price.Units() <= 0) {
            problem(Severity::Warning, record.line,
                    "the price " + record.price.ToPlainText() + " of " +
                        Quoted(record.priceName) + " for " + Quoted(record.brand) +
                        " is zero or less");
        }
        // The listing rule of the program: a brand is listed whenever it differs from the
        // record before (the first record is compared with the empty text).
        if (record.brand != previousBrand) {
            if (const auto earlier = lastRunLine.find(record.brand); earlier != lastRunLine.end()) {
                problem(Severity::Warning, record.line,
                        "the brand " + Quoted(record.brand) + " is listed again here; it was "
                        "listed at line " + std::to_string(earlier->second) +
                            " already. Keep all of a brand's records together");
            }
            lastRunLine[record.brand] = record.line;
        }
        previousBrand = record.brand;
        auto [use, firstTime] = brands.try_emplace(record.brand);
        if (firstTime) {
            use->second.firstLine = record.line;
            brandOrder.push_back(record.brand);
        }
        use->second.names.insert(record.priceName);
    }
    report.brands = brandOrder.size();

    // Every brand needs all seven prices, and a picture the program can show.
    std::vector<PriceListProblem> brandProblems;
    for (const std::string& brand : brandOrder) {
        const BrandUse& use = brands[brand];
        std::string missing;
        auto need = [&](std::string_view name) {
            if (use.names.find(name) == use.names.end()) {
                missing += (missing.empty() ? "" : ", ") + Quoted(name);
            }
        };
        for (const std::string_view name : kPieceNames) need(name);
        need(kCompletePlaceSetting);
        if (!missing.empty()) {
            brandProblems.push_back({Severity::Unpriceable, use.firstLine,
                                     "the brand " + Quoted(brand) + " has no price for " +
                                         missing + ", so no order of it can be priced"});
        }
        const std::optional<std::string> picture = BrandPictureFileName(brand);
        if (!picture) {
            brandProblems.push_back(
                {Severity::Warning, use.firstLine,
                 "the brand " + Quoted(brand) +
                     " cannot name a picture file (it holds a path separator, \"..\" or a "
                     "drive); it is listed, but shows no picture"});
            continue;
        }
        std::string folder = dataDirectory;
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        if (!pictureLoads(folder + *picture)) {
            brandProblems.push_back(
                {Severity::Warning, use.firstLine,
                 "the picture " + Quoted(*picture) + " of the brand " + Quoted(brand) +
                     " is missing or is no readable picture; put it in " + folder});
        }
    }
    report.problems.insert(report.problems.end(), brandProblems.begin(), brandProblems.end());
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    return report;
}

}  // namespace dishmere

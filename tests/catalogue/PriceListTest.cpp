#include "catalogue/PriceList.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/LineEnd.h"
#include "tests/catalogue/ReferencePriceList.h"
#include "tests/catalogue/ReferenceRecordSplitter.h"

namespace dishmere {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What one record must read as: brand, price name, price in ten-thousandths, line.
struct Expected {
    std::string brand;
    std::string priceName;
    std::int64_t units;
    std::size_t line;

    friend bool operator==(const Expected&, const Expected&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Expected& e) {
        return out << "{\"" << e.brand << "\", \"" << e.priceName << "\", " << e.units << ", line "
                   << e.line << "}";
    }
};

using PriceRecord = reference::Record;

std::vector<Expected> Simplify(const std::vector<PriceRecord>& records) {
    std::vector<Expected> simple;
    simple.reserve(records.size());
    for (const PriceRecord& r : records) {
        simple.push_back({r.brand, r.priceName, r.price.Units(), r.line});
    }
    return simple;
}

// The records of a price list's bytes in file order, or the error, as the reference reader
// gives them; and the program's table and brands must agree with it.
std::variant<std::vector<PriceRecord>, PriceListError> Scan(std::string_view bytes) {
    EXPECT_EQ(reference::DifferenceFromProgram(bytes), "");
    auto read = reference::Read(bytes);
    if (auto* error = std::get_if<PriceListError>(&read)) return *error;
    return std::move(std::get<reference::List>(read).records);
}

std::string FixturePath(const std::string& name) {
    return std::string(DISHMERE_PRICE_FIXTURES_DIR) + "/" + name;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The size of this process's address space, from /proc/self/statm (in pages).
std::size_t CurrentAddressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// Every record is in the table under its brand and price name, with its price, and the
// table holds nothing else.
void ExpectTableHolds(std::string_view bytes, const std::vector<Expected>& records) {
    const PriceListResult result = ParsePriceList(bytes);
    ASSERT_TRUE(std::holds_alternative<PriceList>(result))
        << std::get<PriceListError>(result).explanation;
    const PriceList& list = std::get<PriceList>(result);
    EXPECT_EQ(list.prices.size(), records.size());
    for (const Expected& record : records) {
        SCOPED_TRACE(record);
        const std::optional<Currency> found = list.prices.Find(record.brand, record.priceName);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->Units(), record.units);
    }
}

// Writing every record in the canonical form and reading that again changes nothing.
void ExpectRoundTrip(std::string_view bytes) {
    const auto scanned = Scan(bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<PriceRecord>>(scanned));
    const PriceListResult original = ParsePriceList(bytes);
    ASSERT_TRUE(std::holds_alternative<PriceList>(original));

    std::string canonical;
    for (const PriceRecord& r : std::get<std::vector<PriceRecord>>(scanned)) {
        canonical += FormatPriceRecord(r.brand, r.priceName, r.price);
    }
    const PriceListResult again = ParsePriceList(canonical);
    ASSERT_TRUE(std::holds_alternative<PriceList>(again))
        << std::get<PriceListError>(again).explanation << "\n"
        << canonical;
    EXPECT_EQ(std::get<PriceList>(again).prices.size(),
              std::get<PriceList>(original).prices.size());
    EXPECT_EQ(reference::BrandTexts(std::get<PriceList>(again).brands),
              reference::BrandTexts(std::get<PriceList>(original).brands));
    for (const PriceRecord& r : std::get<std::vector<PriceRecord>>(scanned)) {
        EXPECT_EQ(std::get<PriceList>(again).prices.Find(r.brand, r.priceName), r.price);
    }

    // The records themselves come back too, each on its own line.
    const auto rescanned = Scan(canonical);
    ASSERT_TRUE(std::holds_alternative<std::vector<PriceRecord>>(rescanned));
    std::vector<Expected> before = Simplify(std::get<std::vector<PriceRecord>>(scanned));
    std::vector<Expected> after = Simplify(std::get<std::vector<PriceRecord>>(rescanned));
    for (std::size_t i = 0; i < before.size(); ++i) before[i].line = i + 1;
    EXPECT_EQ(after, before);
}

// Test names from the case names: letters and digits, everything else an underscore.
std::string CaseName(const char* text) {
    std::string name;
    for (const char ch : std::string(text)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

// ---- The text format ----

struct FormatCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> records;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

const FormatCase kFormatCases[] = {
    {"empty file", "", {}},
    {"only blank lines", " \r\n\t\n\r\n  ", {}},
    {"quoted fields, CR LF",
     "\"Fern\",\"Plate\",1.25\r\n\"Fern\",\"Cup\",2\r\n",
     {{"Fern", "Plate", 12500, 1}, {"Fern", "Cup", 20000, 2}}},
    {"LF line ends",
     "\"Fern\",\"Plate\",1\n\"Ivy\",\"Cup\",2\n",
     {{"Fern", "Plate", 10000, 1}, {"Ivy", "Cup", 20000, 2}}},
    {"lone CR line ends",
     "\"Fern\",\"Plate\",1\r\"Ivy\",\"Cup\",2\r",
     {{"Fern", "Plate", 10000, 1}, {"Ivy", "Cup", 20000, 2}}},
    {"no line end after the last record",
     "\"Fern\",\"Plate\",1\r\n\"Fern\",\"Cup\",2",
     {{"Fern", "Plate", 10000, 1}, {"Fern", "Cup", 20000, 2}}},
    {"blank lines between records and at the end",
     "\"Fern\",\"Plate\",1\r\n \r\n\r\n\t\r\n\"Fern\",\"Cup\",2\r\n\r\n  \r\n\t",
     {{"Fern", "Plate", 10000, 1}, {"Fern", "Cup", 20000, 5}}},
    {"comma inside quotes",
     "\"Harlow, Penwick & Daughters\",\"Butter Plate\",3\r\n",
     {{"Harlow, Penwick & Daughters", "Butter Plate", 30000, 1}}},
    {"doubled quote inside quotes",
     "\"The \"\"Royal\"\" Line\",\"Plate\",1\r\n\"\"\"\",\"Cup\",2\r\n",
     {{"The \"Royal\" Line", "Plate", 10000, 1}, {"\"", "Cup", 20000, 2}}},
    {"quote inside an unquoted field is kept",
     "Fern\"s,Plate,1\r\n",
     {{"Fern\"s", "Plate", 10000, 1}}},
    {"empty fields", "\"\",\"\",0\r\n,Cup,0.5\r\n", {{"", "", 0, 1}, {"", "Cup", 5000, 2}}},
    {"blanks before fields are skipped",
     " \t\"Fern\", \tPlate,  1\r\n",
     {{"Fern", "Plate", 10000, 1}}},
    {"trailing blanks of unquoted fields are trimmed",
     "Fern Garden \t,Soup Bowl  ,1.5 \t\r\n",
     {{"Fern Garden", "Soup Bowl", 15000, 1}}},
    {"quoted fields keep their blanks",
     "\" Fern \",\"  Cup\",1\r\n",
     {{" Fern ", "  Cup", 10000, 1}}},
    {"blanks after a closing quote are skipped",
     "\"Fern\"  ,\"Cup\"\t,\"2\" \r\n",
     {{"Fern", "Cup", 20000, 1}}},
    {"quoted price", "\"Fern\",\"Plate\",\"12.50\"\r\n", {{"Fern", "Plate", 125000, 1}}},
    {"two records on one line",
     "Fern,Plate,1,Ivy,Cup,2\r\n",
     {{"Fern", "Plate", 10000, 1}, {"Ivy", "Cup", 20000, 1}}},
    {"record over three lines",
     "\"Fern\"\r\n\"Plate\"\r\n1\r\n\"Fern\",\"Cup\",2\r\n",
     {{"Fern", "Plate", 10000, 1}, {"Fern", "Cup", 20000, 4}}},
    {"price forms",
     "A,a,.5\nA,b,5.\nA,c,-3.1415\nA,d,+2\nA,e,007.10\nA,f,1.000000\nA,g,0\n",
     {{"A", "a", 5000, 1},
      {"A", "b", 50000, 2},
      {"A", "c", -31415, 3},
      {"A", "d", 20000, 4},
      {"A", "e", 71000, 5},
      {"A", "f", 10000, 6},
      {"A", "g", 0, 7}}},
    {"prices at the limits of the range",
     "A,max,922337203685477.5807\nA,min,-922337203685477.5808\n",
     {{"A", "max", std::numeric_limits<std::int64_t>::max(), 1},
      {"A", "min", std::numeric_limits<std::int64_t>::min(), 2}}},
    {"unknown price name is stored",
     "\"Fern\",\"Gravy Boat\",9.99\r\n",
     {{"Fern", "Gravy Boat", 99900, 1}}},
    {"keys are case-sensitive",
     "\"Fern\",\"Plate\",1\r\n\"fern\",\"Plate\",2\r\n\"Fern\",\"plate\",3\r\n",
     {{"Fern", "Plate", 10000, 1}, {"fern", "Plate", 20000, 2}, {"Fern", "plate", 30000, 3}}},
    {"UTF-8 text is kept",
     "\"Maison C\xC3\xA9landrine\",\"Plate\",88.5\r\n",
     {{"Maison C\xC3\xA9landrine", "Plate", 885000, 1}}},
};

class PriceListFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(PriceListFormat, ReadsRecordsInOrder) {
    const FormatCase& c = GetParam();
    const auto scanned = Scan(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<PriceRecord>>(scanned))
        << std::get<PriceListError>(scanned).explanation;
    EXPECT_EQ(Simplify(std::get<std::vector<PriceRecord>>(scanned)), c.records);
    ExpectTableHolds(c.bytes, c.records);
}

TEST_P(PriceListFormat, RoundTripsThroughTheCanonicalForm) { ExpectRoundTrip(GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(Cases, PriceListFormat, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& row) {
                             return CaseName(row.param.name);
                         });

// ---- Malformed lists ----

struct FailureCase {
    const char* name;
    std::string bytes;
    std::size_t line;
    const char* explains;  // a phrase of the explanation that tells which fault was found
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kNoClosingQuote = "no closing quote";
constexpr const char* kAfterQuote = "after the closing quote";
constexpr const char* kEndsInside = "ends inside a record";
constexpr const char* kNotANumber = "not a plain decimal number";
constexpr const char* kTwice = "given twice";
constexpr const char* kNul = "NUL";
constexpr const char* kBlankLine = "blank line stands inside the record";

const FailureCase kFailureCases[] = {
    {"quote not closed on its line", "\"A\",\"Plate,1\r\n\"A\",\"Cup\",2\r\n", 1, kNoClosingQuote},
    {"quote not closed at the end of the file", "\"A\",\"Plate\",1\r\n\"B", 2, kNoClosingQuote},
    {"quote over a line end", "\"A\r\nB\",\"Plate\",1\r\n", 1, kNoClosingQuote},
    {"quote over a lone CR", "A,Plate,1\r\"B\rC\",Cup,2\r", 2, kNoClosingQuote},
    {"text after a closing quote", "\"A\"x,\"Plate\",1\r\n", 1, kAfterQuote},
    {"second quoted part after a blank", "\"A\" \"B\",\"Plate\",1\r\n", 1, kAfterQuote},
    {"text after a quoted price", "\"A\",\"Plate\",\"1\"0\r\n", 1, kAfterQuote},
    {"file ends after a brand", "\"A\",\"Plate\",1\r\n\"B\"", 2, kEndsInside},
    {"file ends after a brand and its line end", "\"A\",\"Plate\",1\r\nB\r\n", 2, kEndsInside},
    {"file ends after a brand and a comma", "\"A\",", 1, kEndsInside},
    {"file ends after a price name", "\"A\",\"Plate\"", 1, kEndsInside},
    {"file ends after a price name and its line end", "\"A\",\"Plate\"\r\n", 1, kEndsInside},
    {"file ends after a price name and a comma", "\"A\",\"Plate\",  ", 1, kEndsInside},
    {"comma after the last price", "\"A\",\"Plate\",1,", 1, kEndsInside},
    {"comma and line end after the last price", "\"A\",\"Plate\",1,\r\n\r\n", 1, kEndsInside},
    {"comma at a line end leaves an empty field", "\"A\",\r\n\"Plate\",1\r\n", 2, kNotANumber},
    {"fourth field on a line", "\"A\",\"Plate\",1,\"B\"\r\n\"C\",\"Cup\",2\r\n", 2, kNotANumber},
    {"empty price", "\"A\",\"Plate\",\r\n", 1, kNotANumber},
    {"blank price", "\"A\",\"Plate\",  \t\r\n", 1, kNotANumber},
    {"empty quoted price", "\"A\",\"Plate\",\"\"\r\n", 1, kNotANumber},
    {"quoted price with blanks", "\"A\",\"Plate\",\" 5\"\r\n", 1, kNotANumber},
    {"thousands separator", "\"A\",\"Plate\",\"1,000.00\"\r\n", 1, kNotANumber},
    {"decimal comma", "\"A\",\"Plate\",\"12,50\"\r\n", 1, kNotANumber},
    {"blank inside a price", "\"A\",\"Plate\",1 000\r\n", 1, kNotANumber},
    {"exponent", "\"A\",\"Plate\",1e3\r\n", 1, kNotANumber},
    {"currency sign", "\"A\",\"Plate\",$5\r\n", 1, kNotANumber},
    {"more than four decimals", "\"A\",\"Plate\",1.00001\r\n", 1, kNotANumber},
    {"price above the range", "\"A\",\"Plate\",922337203685477.5808\r\n", 1, kNotANumber},
    {"price below the range", "\"A\",\"Plate\",-922337203685477.5809\r\n", 1, kNotANumber},
    {"word for a price on a later line", "\"A\",\"Plate\",1\r\n\r\n\"A\",\"Cup\",abc\r\n", 3,
     kNotANumber},
    {"line count after lone CRs and LFs", "A,Plate,1\rA,Cup,2\nA,Saucer,x\r\n", 3, kNotANumber},
    {"duplicate key, same price", "\"A\",\"Plate\",1\r\n\"B\",\"Cup\",2\r\n\"A\",\"Plate\",1\r\n",
     3, kTwice},
    {"duplicate key, other price", "\"A\",\"Plate\",1\r\n\"A\",\"Plate\",2\r\n", 2, kTwice},
    {"duplicate key, quoted and unquoted", "\"A\",\"Plate\",1\r\n  A , Plate ,2\r\n", 2, kTwice},
    {"keys joined across the brand boundary", "\"AB\",\"Plate\",1\r\n\"A\",\"BPlate\",2\r\n", 2,
     kTwice},
    {"NUL byte in a field", "\"A\",\"Plate\",1\r\n\"A\0\",\"Cup\",2\r\n"s, 2, kNul},
    {"NUL byte after blank lines", "\n\r\n\r\0"s, 4, kNul},
    {"UTF-16 without a byte order mark", "\"\0A\0\"\0,\0"s, 1, kNul},
    {"end-of-file byte inside a record", "A,Plate,1\r\n\"B\",\"Cu\x1Ap\",2\r\n", 2,
     kNoClosingQuote},
    {"end-of-file byte after a brand", "A,Plate,1\r\nB,\x1A,Cup,2\r\n", 2, kEndsInside},
    {"NUL before the end-of-file byte", "A,Plate,1\0\x1A"s, 1, kNul},
    {"blank line between brand and price name", "A,Plate,1\r\n\"B\"\r\n\r\n\"Cup\",2\r\n", 3,
     kBlankLine},
    {"blank line after a comma at a line end", "A,\r\n\r\nPlate,1\r\n", 2, kBlankLine},
    {"line of blanks before the price", "A,Plate\r\n \t\r\n1\r\n", 2, kBlankLine},
    {"blank line inside a record, lone CRs", "A\r\rPlate\r1\r", 2, kBlankLine},
    {"only blank lines after a price name", "A,Plate\r\n\r\n \r\n", 1, kEndsInside},
};

class PriceListFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(PriceListFailures, GiveGeneralFailureWithLineAndReason) {
    const FailureCase& c = GetParam();
    const PriceListResult result = ParsePriceList(c.bytes);
    ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
    const PriceListError& error = std::get<PriceListError>(result);
    EXPECT_EQ(error.failure, PriceListFailure::General);
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.explanation.find(c.explains), std::string::npos) << error.explanation;
}

INSTANTIATE_TEST_SUITE_P(Cases, PriceListFailures, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& row) {
                             return CaseName(row.param.name);
                         });

// A list of `count` records, brands "B0", "B1"... in runs of three, each with its own price.
std::string GeneratedList(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "\"B" + std::to_string(i / 3) + "\",\"P" + std::to_string(i % 3) + "\"," +
                std::to_string(i) + ".25\r\n";
    }
    return text;
}

// A field may be as long as the file; the explanation quotes only its start.
TEST(PriceListFailures, ExplanationsQuoteOnlyTheStartOfALongField) {
    const std::string longText(100000, 'x');
    const struct {
        const char* name;
        std::string bytes;
        std::size_t line;
    } rows[] = {
        {"long price", "A,Plate," + longText + "\r\n", 1},
        {"long brand given twice", longText + ",Plate,1\r\n" + longText + ",Plate,2\r\n", 2},
        {"long price name given twice", "A," + longText + ",1\r\nA," + longText + ",2\r\n", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PriceListResult result = ParsePriceList(row.bytes);
        ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
        const PriceListError& error = std::get<PriceListError>(result);
        EXPECT_EQ(error.line, row.line);
        EXPECT_LT(error.explanation.size(), 200u) << error.explanation.substr(0, 300);
        EXPECT_NE(error.explanation.find("\"xxxxx"), std::string::npos) << error.explanation;
        EXPECT_NE(error.explanation.find("(100000 bytes)"), std::string::npos) << error.explanation;
    }
}

// A cut is made at a character boundary, never inside a UTF-8 sequence.
TEST(PriceListFailures, ExplanationCutsLongTextBetweenCharacters) {
    std::string price = "1";
    for (int i = 0; i < 100; ++i) price += "\xC3\xA9";  // e acute, two bytes each
    const PriceListResult result = ParsePriceList("A,Plate," + price + "\r\n");
    ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
    const std::string& explanation = std::get<PriceListError>(result).explanation;
    EXPECT_EQ(DecodePriceListText(explanation), explanation) << "not valid UTF-8";
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Reads `text` with the address space held to some 64 MiB more than the process has: 0 when
// that gives the general failure for want of memory.
int ReadWithLittleMemory(const std::string& text) {
    const rlim_t limit = CurrentAddressSpace() + (rlim_t{64} << 20);
    const rlimit held = {limit, limit};
    if (setrlimit(RLIMIT_AS, &held) != 0) return 3;
    const PriceListResult result = ParsePriceList(text);
    const auto* error = std::get_if<PriceListError>(&result);
    if (error == nullptr) return 1;
    return error->failure == PriceListFailure::General &&
                   error->explanation.find("memory") != std::string::npos
               ? 0
               : 2;
}

// Memory that runs out while a list is read is a failure to read it, not the end of the
// program. The list of three million tiny records needs a few times what is left.
TEST(PriceListMemory, RunningOutOfMemoryIsAGeneralFailure) {
    std::string text;
    for (std::size_t i = 0; i < 3000000; ++i) text += std::to_string(i) + ",,1\n";
    EXPECT_EXIT(std::_Exit(ReadWithLittleMemory(text)), testing::ExitedWithCode(0), "");
}
#endif

TEST(PriceListLarge, HoldsEveryRecordOfALongList) {
    constexpr std::size_t kCount = 5000;
    const PriceListResult result = ParsePriceList(GeneratedList(kCount));
    ASSERT_TRUE(std::holds_alternative<PriceList>(result));
    const PriceList& list = std::get<PriceList>(result);
    ASSERT_EQ(list.prices.size(), kCount);
    ASSERT_EQ(list.brands.size(), (kCount + 2) / 3);
    for (std::size_t i = 0; i < kCount; ++i) {
        // Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "B" + to_string(...).
        std::string brand = "B";
        brand.append(std::to_string(i / 3));
        const std::optional<Currency> price = list.prices.Find(brand, "P" + std::to_string(i % 3));
        ASSERT_TRUE(price.has_value()) << i;
        EXPECT_EQ(price->Units(), static_cast<std::int64_t>(i) * 10000 + 2500) << i;
        if (i % 3 == 0) {
            EXPECT_EQ(list.brands[i / 3], brand);
        }
    }
    EXPECT_EQ(list.prices.Find("B0", "P3"), std::nullopt);
}

// The first fault in file order is the one reported, however far apart the records are.
TEST(PriceListLarge, ReportsTheFirstFaultInFileOrder) {
    const std::string head = GeneratedList(2000);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t line;
        const char* explains;
    } rows[] = {
        {"repeat of the first record at the end", head + "\"B0\",\"P0\",1\r\n", 2001, kTwice},
        {"repeat of the last record", head + "\"B666\",\"P1\",1\r\n", 2001, kTwice},
        {"repeat far apart, then a bad price", head + "\"B0\",\"P0\",1\r\nB,P,x\r\n", 2001, kTwice},
        {"repeat just before a bad price", "A,P,1\nA,P,2\nA,Q,x\n", 2, kTwice},
        {"repeat just before the end of a record", "A,P,1\nA,P,2\nA,Q", 2, kTwice},
        {"bad price just before a repeat", "A,P,1\nA,Q,x\nA,P,2\n", 2, kNotANumber},
        {"two repeats", "A,P,1\nA,Q,1\nA,Q,2\nA,P,2\n", 3, kTwice},
        {"bad price after a long list", head + "B,P,1.2.3\r\n", 2001, kNotANumber},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PriceListResult result = ParsePriceList(row.bytes);
        ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
        const PriceListError& error = std::get<PriceListError>(result);
        EXPECT_EQ(error.failure, PriceListFailure::General);
        EXPECT_EQ(error.line, row.line);
        EXPECT_NE(error.explanation.find(row.explains), std::string::npos) << error.explanation;
    }
}

// Wherever the repeat stands, it is reported, also when a bad price follows further on and
// whatever line ends the table's size is estimated from.
TEST(PriceListLarge, ReportsARepeatAtEveryPosition) {
    constexpr std::size_t kCount = 120;
    const std::pair<const char*, const char*> lineEnds[] = {
        {"CR LF", "\r\n"}, {"CR", "\r"}, {"LF", "\n"}};
    for (const auto& [lineEndName, lineEnd] : lineEnds) {
        SCOPED_TRACE(lineEndName);
        for (std::size_t repeat = 2; repeat <= kCount; ++repeat) {
            std::string text;
            for (std::size_t i = 1; i <= kCount; ++i) {
                text += "A,P" + std::to_string(i == repeat ? 1 : i) + ",1" + lineEnd;
            }
            text += "A,Q,x";
            const PriceListResult result = ParsePriceList(text);
            ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
            const PriceListError& error = std::get<PriceListError>(result);
            ASSERT_EQ(error.line, repeat);
            ASSERT_NE(error.explanation.find(kTwice), std::string::npos) << error.explanation;
        }
    }
}

// ---- Against the reference reader ----

// Texts of every shape the listing rule, the line count, the decoding and the failures meet:
// the program's table agrees with the reference reader on each.
std::vector<std::pair<const char*, std::string>> TextsOfEveryShape() {
    const std::string list = GeneratedList(60);
    std::string sameBrand;
    for (int i = 0; i < 40; ++i) sameBrand += "A,P" + std::to_string(i) + ",1\n";
    std::string emptyBrands;
    for (int i = 0; i < 40; ++i)
        emptyBrands += (i % 5 < 2 ? "," : "B,") + std::to_string(i) + ",1\n";
    return {
        {"canonical list", list},
        {"one brand throughout", sameBrand},
        {"empty brands at part starts", emptyBrands},
        {"empty brands first", ",P,1\n,Q,1\n" + sameBrand},
        {"blank lines between records",
         "\n\r\n  \n" + sameBrand + "\n \n\n" + sameBrand.substr(0, 40) + "\n\n"},
        {"records over several lines", "A,\nP,1\nA,Q\n,2\n" + list + "B\n,P\n,1\n"},
        {"several records on a line", "A,P,1,A,Q,2\n" + list + "B,P,1,B,Q,2,\nB,R,3\n"},
        {"lone CRs and LFs", "A,P,1\rA,Q,2\n" + sameBrand + "B,P,1\r\rB,Q,2\r\n"},
        {"repeat in a later part", list + list.substr(list.size() / 2)},
        {"repeat, then a bad price", list + "\"B0\",\"P0\",1\r\nB,P,x\r\n" + list},
        {"bad price in the first part", "A,P,x\n" + list},
        {"bad price in a middle part", list + "B,P,1.2.3\r\n" + list},
        {"blank line inside a record", list + "A,P\n\n,1\n" + list},
        {"ends inside a record", list + "\"B0\",\"Q\""},
        {"no closing quote", list + "\"B0,P,1\n" + list},
        {"NUL late", list + std::string("A,P,1\0\n", 7)},
        {"end-of-file byte", list + "\x1A"
                                    "A,P,x\n"},
        {"end-of-file byte, then a NUL and a byte no UTF-8 holds",
         list + "\x1A" + std::string("\xE9\0\n", 3) + list},
        {"a byte no UTF-8 holds, late", list + "Caf\xE9,P,1\n"},
        {"byte order mark", "\xEF\xBB\xBF" + list},
        {"Windows-1252", "Caf\xE9,P,1\n" + list + "Caf\xE9,Q,2\n"},
        {"UTF-16",
         [] {
             std::string text = "\xFF\xFE";
             for (const char c : std::string("A,P,1\r\nA,Q,2\r\nB,P,3\r\nB,P,4\r\n")) {
                 text += c;
                 text += '\0';
             }
             return text;
         }()},
        {"joined keys repeat: brand and name split apart",
         "\"AB\",\"Cup\",1\r\n\"A\",\"BCup\",2\r\n"},
        {"joined keys repeat: blanks inside",
         "\"X \",\"Butter Plate\",1\r\n\"X Butter \",\"Plate\",2\r\n"},
        {"joined keys repeat: unknown name first", "A,BPlate,1\nAB,Plate,2\n"},
        {"joined keys repeat: two unknown names", "A,BC,1\nAB,C,2\n"},
        {"joined keys differ", "AB,Cup,1\nA,Cup,2\nB,Cup,3\nA,BCups,4\n,ABCup,5\n"},
        {"empty keys repeat", ",,1\n,,1\n,,1\n"},
        {"quoted empty keys repeat", "\"\",\"\",1\n\"\",\"\",1\n"},
        {"tiny brands of their own", "a,,1\nb,,1\nc,,1\nd,P,1\n"},
        {"a whole key as the next brand, with a key of its own",
         "Rose,Pxlate,1\r\nRosePxlate,Phate,1\r\nRosePxlatePhate,Cup,2\r\n"},
        {"a whole key as the next brand, its key a known name", "4,\f,1\n4\f,Cup,2\n4\f,e,3\n"},
        // A brand's first key of another name is kept with the brand: then the same text as a
        // brand, more prices for the brand, and the key again under other splits.
        {"a brand's own key, then that key as a brand", "ab,P,1\nabP,Cup,2\nabP,,3\n"},
        {"a brand's own key, then its other prices", "ab,P,1\nab,Cup,2\nab,,3\nab,P,4\n"},
        {"a brand's own key, then a second", "ab,P,1\nab,Q,2\nb,P,3\na,bQ,4\n"},
        {"a brand's own key as the next brand's start", "a,b,1\nab,c,2\nabc,,3\n"},
        {"a brand's own key, then the brand again later", "ab,P,1\nc,,1\nab,Cup,2\na,bP,3\n"},
        {"a brand's own key, negative and large prices",
         "a,P,-1\nb,P,-838.8608\nc,P,838.8607\nd,P,838.8608\ne,P,99999\nc,,1\nc,Cup,2\n"
         "d,Saucer,3\nd,P,4\n"},
        {"a brand's own key, long names",
         "a,abcdefghijklmnopqrstuvwxyz01234,1\nb,abcdefghijklmnopqrstuvwxyz012345,2\n"
         "a,,3\nb,,4\n,aabcdefghijklmnopqrstuvwxyz01234,5\n"},
    };
}

TEST(PriceListReference, AgreesOnEveryShape) {
    for (const auto& [name, text] : TextsOfEveryShape()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reference::DifferenceFromProgram(text), "");
    }
}

// ---- The scanner against a second splitter ----

// The scanner's records, its errors with their lines and explanations, and its reading on
// after each error (as the price list check reads) are those of the splitter written one
// character at a time: on every case above, and on texts where faults of every kind follow
// one another, so that reading on starts from each of them.
TEST(PriceRecordScanner, AgreesWithTheReferenceSplitter) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const FormatCase& c : kFormatCases) texts.emplace_back(c.name, c.bytes);
    for (const FailureCase& c : kFailureCases) texts.emplace_back(c.name, c.bytes);
    for (const auto& [name, text] : TextsOfEveryShape()) texts.emplace_back(name, text);
    std::string faults, faultsWithoutNul, faultsOnOneLine;
    for (const FailureCase& c : kFailureCases) {
        faults += c.bytes + "\r\n";
        if (c.bytes.find('\0') != std::string::npos) continue;
        faultsWithoutNul += c.bytes + "\n\n" + GeneratedList(2);
        std::string line = c.bytes;
        for (char& ch : line) ch = IsLineEndCharacter(ch) ? ' ' : ch;
        faultsOnOneLine += line + ",";
    }
    texts.emplace_back("every fault, one after another", faults);
    texts.emplace_back("every fault without a NUL, records between", faultsWithoutNul);
    texts.emplace_back("every fault on one line", faultsOnOneLine);
    texts.emplace_back("a fault on every line", "A,P,x\nB,\"Q,1\n\"C\"x,P,1\nD,P\n\nE,P,1\n");
    texts.emplace_back("faults in records over several lines",
                       "A,\r\nP\r\n,x\rB\r\r,P,1\n\"C\n\"\n,P,1,D,P,y\r\nE,P,1");
    texts.emplace_back("blanks and lone line ends around faults",
                       " \t\r\r\n\n A \t,\t\"P\"\t, 1 \r\n\t\r\n\"\"\"\",\"\"\"\"\" \r  ,");
    for (const auto& [name, bytes] : texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reference::ScannerDifference(DecodePriceListText(bytes)), "");
    }
}

// Lists of some megabytes, where the table is sized from the part read first and keeps its
// texts over the records already read: every shape agrees with the reference reader, also
// where what came first misleads the sizing, and a repeat found late names its brand as the
// file has it.
TEST(PriceListReference, AgreesOnLargeShapes) {
    const auto repeated = [](std::size_t count, const auto& record) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += record(i);
        return text;
    };
    const auto hex = [](std::size_t i) {
        char name[24];
        std::snprintf(name, sizeof name, "%zx", i);
        return std::string(name);
    };
    const std::string tinyBrands =
        repeated(200000, [&](std::size_t i) { return hex(i) + ",,1\n"; });
    const std::string longRecords = repeated(8000, [](std::size_t i) {
        return "A," + std::string(40, 'p') + std::to_string(i) + ",1\n";
    });
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"tiny brands of their own", tinyBrands},
        {"tiny brands with a name each",
         repeated(150000, [&](std::size_t i) { return hex(i) + ",P,1\n"; })},
        {"few entries first, then many", longRecords + tinyBrands},
        {"a repeat at the end names its brand", tinyBrands + "\"Brand \"\"far\"\" away\",Cup,1\n" +
                                                    tinyBrands.substr(0, 4000) +
                                                    "\"Brand \"\"far\"\" away\",Cup,2\n"},
        {"a repeat of an early brand", tinyBrands + hex(7) + ",,2\n"},
        {"a joined repeat at the end", tinyBrands + "5f,Cup,1\n" + "5,fCup,2\n"},
        {"prices too large for a small slot", repeated(120000,
                                                       [&](std::size_t i) {
                                                           return hex(i) + ",," +
                                                                  (i % 3 == 0 ? "-" : "") +
                                                                  std::to_string(i * 7919) +
                                                                  "0.5\n";
                                                       })},
        {"a brand with a whole price, then slots",
         repeated(90000,
                  [&](std::size_t i) {
                      return hex(i) + ",," + std::to_string(i % 2 == 0 ? i : i * 100000) + "\n" +
                             hex(i) + ",Cup,2\n" + hex(i) + ",Odd,3\n";
                  })},
        {"Windows-1252",
         repeated(150000, [&](std::size_t i) { return "\xE9" + hex(i) + ",,1\n"; })},
        {"doubled quotes",
         repeated(100000, [&](std::size_t i) { return "\"\"\"" + hex(i) + "\",\"x\"\"\",1\n"; })},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reference::DifferenceFromProgram(row.text), "");
    }
}

// The repeat reported is the first in file order, however far the records lie apart.
TEST(PriceListReference, ReportsTheFirstRepeatOfALargeList) {
    constexpr std::size_t kCount = 70000;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kCount; ++i) {
        lines.push_back("\"B" + std::to_string(i) + "\",\"P\"," + std::to_string(i) + "\r\n");
    }
    const auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += part;
        return text;
    };
    std::vector<std::string> twoRepeats = lines;
    twoRepeats[69000] = lines[10];     // a repeat late in the file, of an early record
    twoRepeats[40001] = lines[40000];  // the first repeat in file order: line 40 002
    const struct {
        const char* name;
        std::string text;
        std::size_t line;  // 0: no failure
    } rows[] = {
        {"no repeat", join(lines), 0},
        {"two repeats", join(twoRepeats), 40002},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PriceListResult result = ParsePriceList(row.text);
        if (row.line == 0) {
            ASSERT_TRUE(std::holds_alternative<PriceList>(result));
            EXPECT_EQ(std::get<PriceList>(result).prices.size(), kCount);
        } else {
            ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
            EXPECT_EQ(std::get<PriceListError>(result).line, row.line);
        }
    }
}

// ---- The brand list ----

TEST(PriceListBrands, ListsEachRunOfEqualBrandsOnce) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> brands;
    } rows[] = {
        {"A, A, B, B, A", "A,1,1\nA,2,1\nB,1,1\nB,2,1\nA,3,1\n", {"A", "B", "A"}},
        {"brands differing in letter case",
         "Fern,1,1\nfern,1,1\nFERN,1,1\n",
         {"Fern", "fern", "FERN"}},
        {"empty brand first is not listed", ",1,1\n\"\",2,1\nA,1,1\n", {"A"}},
        {"empty brand after another is listed", "A,1,1\n,1,1\nA,2,1\n", {"A", "", "A"}},
        {"blank lines do not break a run", "A,1,1\n\n  \nA,2,1\n", {"A"}},
        {"quoted and trimmed unquoted brand are equal", "\"A\",1,1\n A \t,2,1\n", {"A"}},
        {"quoted blanks make another brand", "\"A\",1,1\n\"A \",2,1\n", {"A", "A "}},
        {"several records on one line", "A,1,1,A,2,1,B,1,1\n", {"A", "B"}},
        {"no records", "\r\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PriceListResult result = ParsePriceList(row.bytes);
        ASSERT_TRUE(std::holds_alternative<PriceList>(result))
            << std::get<PriceListError>(result).explanation;
        EXPECT_EQ(reference::BrandTexts(std::get<PriceList>(result).brands), row.brands);
    }
}

// The brands and the table share what was read from the file; either, or a copy, keeps it.
TEST(PriceListBrands, OutliveTheListTheyCameFrom) {
    BrandSequence brands;
    PriceTable prices;
    {
        PriceListResult result = ParsePriceList("\"Fern\",\"Plate\",1\r\nIvy,Cup,2\r\n");
        ASSERT_TRUE(std::holds_alternative<PriceList>(result));
        brands = std::get<PriceList>(result).brands;
        prices = std::get<PriceList>(result).prices;
    }
    EXPECT_EQ(reference::BrandTexts(brands), (std::vector<std::string>{"Fern", "Ivy"}));
    EXPECT_EQ(prices.Find("Fern", "Plate"), Currency::FromUnits(10000));
    EXPECT_EQ(prices.Find("Ivy", "Cup"), Currency::FromUnits(20000));
    EXPECT_EQ(prices.size(), 2u);
    EXPECT_EQ(PriceTable().Find("Fern", "Plate"), std::nullopt);
    EXPECT_EQ(BrandSequence().size(), 0u);
}

// Many keys of one brand, under names no slot holds: each is found, and each repeated is
// refused on its own line.
TEST(PriceTable, FindsEveryKeyOfALongList) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "K," + std::to_string(i) + "," + std::to_string(i) + "\n";
    const PriceListResult result = ParsePriceList(text);
    ASSERT_TRUE(std::holds_alternative<PriceList>(result));
    const PriceTable& table = std::get<PriceList>(result).prices;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(table.Find("K", std::to_string(i)), Currency::FromUnits(std::int64_t{i} * 10000))
            << i;
        ASSERT_EQ(table.Find("K" + std::to_string(i), ""),
                  Currency::FromUnits(std::int64_t{i} * 10000))
            << i;
    }
    EXPECT_EQ(table.size(), 3000u);
    EXPECT_EQ(table.Find("K", "3000"), std::nullopt);
    for (int i = 0; i < 3000; i += 97) {
        const PriceListResult repeated = ParsePriceList(text + "K" + std::to_string(i) + ",,0\n");
        ASSERT_TRUE(std::holds_alternative<PriceListError>(repeated)) << i;
        EXPECT_EQ(std::get<PriceListError>(repeated).line, 3001u) << i;
    }
}

// However a key is split into brand and price name, in the file or in a look-up, it is the
// same key: records under known names (kept in slots) and other names (kept aside) alike.
TEST(PriceTable, FindsAKeyWhereverItIsSplit) {
    const std::string text = "Maison C\xC3\xA9landrine Royal, Fern & Ivy Butter Plate";
    // Cut between characters only: a cut UTF-8 sequence would make the file Windows-1252.
    const auto between = [&text](std::size_t at) {
        return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    std::string list;
    for (std::size_t length = 0; length <= text.size(); ++length) {
        if (!between(length)) continue;
        const std::string key = text.substr(0, length);
        std::size_t split = (length * 7) % (length + 1);
        while (!between(split)) --split;
        list += FormatPriceRecord(key.substr(0, split), key.substr(split),
                                  Currency::FromUnits(static_cast<std::int64_t>(length)));
    }
    const PriceListResult result = ParsePriceList(list);
    ASSERT_TRUE(std::holds_alternative<PriceList>(result))
        << std::get<PriceListError>(result).explanation;
    const PriceTable& table = std::get<PriceList>(result).prices;
    for (std::size_t length = 0; length <= text.size(); ++length) {
        if (!between(length)) continue;
        const std::string key = text.substr(0, length);
        for (std::size_t split = 0; split <= length; ++split) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", split " << split);
            ASSERT_EQ(table.Find(std::string_view(key).substr(0, split),
                                 std::string_view(key).substr(split)),
                      Currency::FromUnits(static_cast<std::int64_t>(length)));
        }
    }
    EXPECT_EQ(table.Find(text, "x"), std::nullopt);
}

// The key is the brand directly followed by the price name: two records whose texts join to
// the same key repeat it, and a look-up finds a price under any split of its key.
TEST(PriceTable, KeyIsBrandDirectlyFollowedByPriceName) {
    const struct {
        const char* name;
        const char* text;
        std::size_t repeatLine;  // 0: read without failure
    } repeats[] = {
        {"AB Cup, then A BCup", "\"AB\",\"Cup\",1\r\n\"A\",\"BCup\",2\r\n", 2},
        {"A BCup, then AB Cup", "\"A\",\"BCup\",1\r\n\"AB\",\"Cup\",2\r\n", 2},
        {"X  Butter Plate, then X Butter  Plate",
         "\"X \",\"Butter Plate\",1\r\n\"X Butter \",\"Plate\",2\r\n", 2},
        {"the whole key as the brand", "\"ABCup\",\"\",1\r\nB,C,1\r\n\"AB\",\"Cup\",2\r\n", 3},
        {"the whole key as the name", "\"\",\"ABCup\",1\r\n\"ABC\",\"up\",2\r\n", 2},
        {"letter case makes another key", "AB,Cup,1\nAB,cup,2\nab,Cup,3\n", 0},
        {"a blank after makes another key", "AB,Cup,1\n\"AB\",\"Cup \",2\n", 0},
    };
    for (const auto& row : repeats) {
        SCOPED_TRACE(row.name);
        const PriceListResult result = ParsePriceList(row.text);
        if (row.repeatLine == 0) {
            ASSERT_TRUE(std::holds_alternative<PriceList>(result));
        } else {
            ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
            EXPECT_EQ(std::get<PriceListError>(result).line, row.repeatLine);
            EXPECT_NE(std::get<PriceListError>(result).explanation.find("is given twice"),
                      std::string::npos);
        }
    }
    const PriceListResult result = ParsePriceList("AB,Plate,1\n\"X \",Butter Plate,2\n");
    ASSERT_TRUE(std::holds_alternative<PriceList>(result));
    const PriceTable& table = std::get<PriceList>(result).prices;
    EXPECT_EQ(table.Find("A", "BPlate"), Currency::FromUnits(10000));
    EXPECT_EQ(table.Find("ABPlate", ""), Currency::FromUnits(10000));
    EXPECT_EQ(table.Find("ABPla", "te"), Currency::FromUnits(10000));
    EXPECT_EQ(table.Find("X Butter ", "Plate"), Currency::FromUnits(20000));
    EXPECT_EQ(table.Find("X", "Butter Plate"), std::nullopt) << "the quoted blank counts";
    EXPECT_EQ(table.Find("X Butter", " Plate"), Currency::FromUnits(20000));
    EXPECT_EQ(table.Find("AB", "plate"), std::nullopt);
    EXPECT_EQ(table.Find("ab", "Plate"), std::nullopt);
    EXPECT_EQ(table.Find("AB", "Plate "), std::nullopt);
}

// ---- Lines ----

// CR LF, LF and a lone CR each end one line; the line starts and line numbers agree.
TEST(PriceListLines, CountLineEndsByOneRule) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> starts;
    } rows[] = {
        {"empty text", "", {0}},           {"no line end", "abc", {0}},
        {"CR LF", "a\r\nb", {0, 3}},       {"LF", "a\nb\n", {0, 2, 4}},
        {"lone CR", "a\rb", {0, 2}},       {"LF CR is two line ends", "\n\r", {0, 1, 2}},
        {"CR CR LF", "\r\r\n", {0, 1, 3}}, {"CR at the end", "a\r", {0, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The line after the text is the one after the last line start.
        EXPECT_EQ(LineNumberAt(row.text, row.text.size()), row.starts.size());
        for (std::size_t pos = 0; pos < row.text.size(); ++pos) {
            // The line of a character is the last line that starts at or before it.
            std::size_t line = 0;
            while (line < row.starts.size() && row.starts[line] <= pos) ++line;
            EXPECT_EQ(LineNumberAt(row.text, pos), line) << "at " << pos;
            const std::size_t next = line < row.starts.size() ? row.starts[line] : row.text.size();
            EXPECT_EQ(NextLineStart(row.text, pos), next) << "at " << pos;
        }
    }
}

// ---- Decoding ----

TEST(PriceListDecoding, KeepsUtf8AndReadsAnythingElseAsWindows1252) {
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } rows[] = {
        {"ASCII", "Fern", "Fern"},
        {"UTF-8 byte order mark dropped", "\xEF\xBB\xBF\"Fern\"", "\"Fern\""},
        {"only a byte order mark", "\xEF\xBB\xBF", ""},
        {"second byte order mark kept",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "A",
         "\xEF\xBB\xBF"
         "A"},
        {"two-byte UTF-8", "C\xC3\xA9line", "C\xC3\xA9line"},
        {"three-byte UTF-8",
         "\xE2\x82\xAC"
         "5",
         "\xE2\x82\xAC"
         "5"},
        {"four-byte UTF-8", "\xF0\x9F\x8D\xBD", "\xF0\x9F\x8D\xBD"},
        {"e acute in Windows-1252", "C\xE9line", "C\xC3\xA9line"},
        {"euro sign in Windows-1252",
         "\x80"
         "5",
         "\xE2\x82\xAC"
         "5"},
        {"curly quotes in Windows-1252", "\x93Royal\x94", "\xE2\x80\x9CRoyal\xE2\x80\x9D"},
        {"unassigned bytes kept as their C1 controls", "\x81\x8D\x8F\x90\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"0x9F and 0xFF", "\x9F\xFF", "\xC5\xB8\xC3\xBF"},
        {"one bad byte makes the whole file Windows-1252", "\xC3\xA9 \xE9",
         "\xC3\x83\xC2\xA9 \xC3\xA9"},
        {"byte order mark, then Windows-1252", "\xEF\xBB\xBF\xE9", "\xC3\xA9"},
        {"overlong two-byte form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"overlong three-byte form is not UTF-8", "\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
        {"overlong four-byte form is not UTF-8", "\xF0\x8F\xBF\xBF",
         "\xC3\xB0\xC2\x8F\xC2\xBF\xC2\xBF"},
        {"surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80",
         "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
        {"sequence cut short at the end", "A\xC3", "A\xC3\x83"},
        {"stray continuation byte", "A\xA9", "A\xC2\xA9"},
        {"UTF-16 little endian",
         "\xFF\xFE"
         "A\0\xE9\0\xAC\x20\r\0\n\0"s,
         "A\xC3\xA9\xE2\x82\xAC\r\n"},
        {"UTF-16 big endian",
         "\xFE\xFF"
         "\0A\0\xE9\x20\xAC\0\r\0\n"s,
         "A\xC3\xA9\xE2\x82\xAC\r\n"},
        {"UTF-16 surrogate pair", "\xFF\xFE\x3C\xD8\x7D\xDF"s, "\xF0\x9F\x8D\xBD"},
        {"UTF-16 unpaired surrogates become U+FFFD",
         "\xFF\xFE\x3C\xD8"
         "A\0\x7D\xDF"s,
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD"},
        {"UTF-16 odd last byte becomes U+FFFD",
         "\xFF\xFE"
         "A\0B"s,
         "A\xEF\xBF\xBD"},
        {"UTF-16 keeps a NUL for the scanner to refuse",
         "\xFF\xFE"
         "A\0\0\0"s,
         "A\0"s},
        {"UTF-16 byte order mark alone", "\xFF\xFE", ""},
        {"UTF-16 second byte order mark kept",
         "\xFF\xFE\xFF\xFE"
         "A\0"s,
         "\xEF\xBB\xBF"
         "A"},
        {"end-of-file byte ends the text", "A,B,1\r\n\x1A", "A,B,1\r\n"},
        {"nothing after the end-of-file byte counts",
         "A\x1A\0\xC3\x1A"
         "B"s,
         "A"},
        {"end-of-file byte after a byte order mark",
         "\xEF\xBB\xBF"
         "A\x1A\xE9",
         "A"},
        {"end-of-file byte before Windows-1252", "\xE9\x1A\xC3\xA9", "\xC3\xA9"},
        {"end-of-file character in UTF-16",
         "\xFF\xFE"
         "A\0\x1A\0\0\0B"s,
         "A"},
        {"end-of-file character in UTF-16 big endian", "\xFE\xFF\0A\0\x1A\x1A\0"s, "A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodePriceListText(row.bytes), row.text);
    }
}

// The table is sized from the lines that decoding counts as it passes: every line end, in
// runs of plain ASCII and among characters that are not, in the last part shorter than the
// runs, in each encoding, and none after the end-of-file byte.
TEST(PriceListDecoding, CountsTheLinesOfTheText) {
    const auto repeated = [](std::size_t count, const std::string& line) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += line;
        return text;
    };
    const auto utf16 = [](const std::string& ascii) {
        std::string text = "\xFF\xFE";
        for (const char c : ascii) text += std::string{c, '\0'};
        return text;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::size_t lines;
    } rows[] = {
        {"no line end", "A,P,1", 0},
        {"a last line without its end", "A,P,1\nA,Q,2", 1},
        {"CR LF", GeneratedList(300), 300},
        {"LF", repeated(300, "\"B\",\"Plate\",1\n"), 300},
        {"lone CR", repeated(300, "\"B\",\"Plate\",1\r"), 300},
        {"short lines", repeated(500, "\n"), 500},
        {"long lines", repeated(7, std::string(1000, 'x') + "\r\n"), 7},
        {"characters beyond ASCII on every line",
         repeated(300, "\"Maison C\xC3\xA9landrine \xE2\x82\xAC\",\"Cup\",1\r\n"), 300},
        {"characters beyond ASCII across the runs",
         repeated(64, "\xF0\x9F\x8D\xBD") + repeated(10, "A\n") + repeated(31, "\xC3\xA9") + "\n",
         11},
        {"byte order mark", "\xEF\xBB\xBF" + GeneratedList(70), 70},
        {"nothing after the end-of-file byte", GeneratedList(70) + "\x1A" + GeneratedList(90), 70},
        {"Windows-1252", repeated(200, "Caf\xE9,Cup,1\r\n"), 200},
        {"Windows-1252 late in the text", GeneratedList(90) + "Caf\xE9,Cup,1\r\n", 91},
        {"UTF-16", utf16(GeneratedList(80)), 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string converted;
        EXPECT_EQ(DecodePriceListText(row.bytes, converted).lines, row.lines);
    }
}

TEST(PriceListDecoding, TellsTheEncodingAndWhatFollowsTheEndOfFileByte) {
    const struct {
        const char* name;
        std::string bytes;
        PriceListEncoding encoding;
        bool endOfFileByte;
        std::size_t ignoredBytes;
        std::string text;
    } rows[] = {
        {"UTF-8", "A\r\n", PriceListEncoding::Utf8, false, 0, "A\r\n"},
        {"UTF-8, end-of-file byte last", "A\r\n\x1A", PriceListEncoding::Utf8, true, 0, "A\r\n"},
        {"Windows-1252 after the end-of-file byte is ignored", "A\x1A\xE9\xE9",
         PriceListEncoding::Utf8, true, 2, "A"},
        {"Windows-1252", "\xE9\x1A\x1A", PriceListEncoding::Windows1252, true, 1, "\xC3\xA9"},
        {"UTF-16 little endian",
         "\xFF\xFE"
         "A\0\x1A\0\x1A\0"s,
         PriceListEncoding::Utf16LittleEndian, true, 2, "A"},
        {"UTF-16 big endian", "\xFE\xFF\0A"s, PriceListEncoding::Utf16BigEndian, false, 0, "A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string converted;
        const DecodedPriceListText decoded = DecodePriceListText(row.bytes, converted);
        EXPECT_EQ(decoded.text, row.text);
        EXPECT_EQ(decoded.encoding, row.encoding);
        EXPECT_EQ(decoded.endOfFileByte, row.endOfFileByte);
        EXPECT_EQ(decoded.ignoredBytes, row.ignoredBytes);
    }
}

// ---- Files ----

struct FixtureCase {
    const char* file;
    std::vector<Expected> records;
    std::vector<std::string> brands;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

const FixtureCase kFixtures[] = {
    {"prices-shop-crlf.txt",
     {{"Brackenholt Fern", "Plate", 245000, 1},
      {"Brackenholt Fern", "Cup", 155000, 2},
      {"Harlow, Penwick & Daughters", "Plate", 310000, 3},
      {"Maison C\xC3\xA9landrine", "Soup Bowl", 7500, 4},
      {"The \"Royal\" Line", "Saucer", 50000, 5},
      {"Brackenholt Fern", "Platter", -1, 6}},
     {"Brackenholt Fern", "Harlow, Penwick & Daughters", "Maison C\xC3\xA9landrine",
      "The \"Royal\" Line", "Brackenholt Fern"}},
    {"prices-windows1252.txt",
     {{"Maison C\xC3\xA9landrine", "Plate", 885000, 1},
      {"Caf\xC3\xA9 \xE2\x82\xACuro", "Cup", 10000, 2},
      {"\xE2\x80\x9CRoyal\xE2\x80\x9D Bone", "Saucer", 20000, 3}},
     {"Maison C\xC3\xA9landrine", "Caf\xC3\xA9 \xE2\x82\xACuro",
      "\xE2\x80\x9CRoyal\xE2\x80\x9D Bone"}},
    {"prices-utf8-bom-lf.txt",
     {{"Maison C\xC3\xA9landrine", "Plate", 885000, 1}, {"Quillmoor Azure", "Cup", 240000, 2}},
     {"Maison C\xC3\xA9landrine", "Quillmoor Azure"}},
    {"prices-utf16le.txt",
     {{"Maison C\xC3\xA9landrine", "Plate", 885000, 1},
      {"Caf\xC3\xA9 \xE2\x82\xACuro", "Cup", 10000, 2},
      {"\xE2\x80\x9CRoyal\xE2\x80\x9D Bone", "Saucer", 20000, 3}},
     {"Maison C\xC3\xA9landrine", "Caf\xC3\xA9 \xE2\x82\xACuro",
      "\xE2\x80\x9CRoyal\xE2\x80\x9D Bone"}},
    {"prices-utf16be.txt",
     {{"Maison C\xC3\xA9landrine", "Plate", 885000, 1},
      {"Caf\xC3\xA9 \xE2\x82\xACuro", "Cup", 10000, 2},
      {"\xE2\x80\x9CRoyal\xE2\x80\x9D Bone", "Saucer", 20000, 3}},
     {"Maison C\xC3\xA9landrine", "Caf\xC3\xA9 \xE2\x82\xACuro",
      "\xE2\x80\x9CRoyal\xE2\x80\x9D Bone"}},
    {"prices-eof-byte.txt",
     {{"Brackenholt Fern", "Plate", 245000, 1}, {"Brackenholt Fern", "Cup", 155000, 2}},
     {"Brackenholt Fern"}},
    {"prices-loose-layout.txt",
     {{"Fern", "Plate", 245000, 1},
      {"Fern", "  Cup  ", 155000, 4},
      {"Fern", "Saucer", 92500, 5},
      {"Ivy", "Plate", 30000, 5},
      {"Ivy", "Butter Plate", 15000, 6},
      {"Ivy", "Plate\"s edge", 20000, 9}},
     {"Fern", "Ivy"}},
};

class PriceListFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(PriceListFixtures, ReadsTheFile) {
    const FixtureCase& c = GetParam();
    const PriceListResult result = ReadPriceListFile(FixturePath(c.file));
    ASSERT_TRUE(std::holds_alternative<PriceList>(result))
        << std::get<PriceListError>(result).explanation;
    EXPECT_EQ(reference::BrandTexts(std::get<PriceList>(result).brands), c.brands);

    const std::string bytes = ReadBytes(FixturePath(c.file));
    const auto scanned = Scan(bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<PriceRecord>>(scanned));
    EXPECT_EQ(Simplify(std::get<std::vector<PriceRecord>>(scanned)), c.records);
    ExpectTableHolds(bytes, c.records);
}

TEST_P(PriceListFixtures, RoundTripsThroughTheCanonicalForm) {
    ExpectRoundTrip(ReadBytes(FixturePath(GetParam().file)));
}

INSTANTIATE_TEST_SUITE_P(Files, PriceListFixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& row) {
                             return CaseName(row.param.file);
                         });

// A directory of this test's own, removed afterwards.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        // create_directory fails on a name that exists, so the folder is this test's alone.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("dishmere-prices-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(PriceListFile, TellsAMissingFileFromOneThatCannotBeRead) {
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    fs::create_directories(dir.path() / "in-place" / "Prices.txt");  // a directory as the file
#if !defined(_WIN32)  // links and /proc are POSIX's (Wine makes no symbolic links)
    fs::create_symlink(dir.path() / "nowhere.txt", dir.path() / "dangling.txt");
    ASSERT_EQ(mkfifo((dir.path() / "fifo.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.txt");
    fs::create_symlink("/dev/null", dir.path() / "null.txt");
    fs::create_symlink(dir.path() / "in-place", dir.path() / "folder.txt");
#endif

    const struct {
        const char* name;
        fs::path path;
        PriceListFailure failure;
    } rows[] = {
        {"missing file", dir.path() / "Prices.txt", PriceListFailure::Missing},
        {"missing directory", dir.path() / "absent" / "Prices.txt", PriceListFailure::Missing},
        {"directory in place of the file", dir.path() / "in-place" / "Prices.txt",
         PriceListFailure::General},
#if !defined(_WIN32)
        {"link to nothing", dir.path() / "dangling.txt", PriceListFailure::Missing},
        // Opens, but every read fails (nothing is mapped at address 0).
        {"read error", "/proc/self/mem", PriceListFailure::General},
        // Not a regular file: given up at once, never waited on nor read until memory ends.
        {"FIFO without a writer", dir.path() / "fifo.txt", PriceListFailure::General},
        {"link to /dev/zero", dir.path() / "zero.txt", PriceListFailure::General},
        {"link to /dev/null", dir.path() / "null.txt", PriceListFailure::General},
        {"link to a directory", dir.path() / "folder.txt", PriceListFailure::General},
        {"a file of /proc that says no size", "/proc/self/maps", PriceListFailure::General},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // (The file of /proc that says no size is read again: without waiting here.)
        const PriceListResult result =
            ReadPriceListFile(row.path, [](std::chrono::milliseconds) {});
        ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
        const PriceListError& error = std::get<PriceListError>(result);
        EXPECT_EQ(error.failure, row.failure);
        EXPECT_FALSE(error.explanation.empty());
    }
}

// A file gives what its bytes give.
TEST(PriceListFile, ReadsWhatItsBytesGive) {
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto& [name, text] : TextsOfEveryShape()) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / "Prices.txt";
        { std::ofstream(path, std::ios::binary) << text; }
        const PriceListResult fromFile = ReadPriceListFile(path);
        const PriceListResult fromBytes = ParsePriceList(text);
        ASSERT_EQ(fromFile.index(), fromBytes.index());
        if (const auto* error = std::get_if<PriceListError>(&fromBytes)) {
            EXPECT_EQ(std::get<PriceListError>(fromFile).line, error->line);
            EXPECT_EQ(std::get<PriceListError>(fromFile).explanation, error->explanation);
        } else {
            EXPECT_EQ(reference::BrandTexts(std::get<PriceList>(fromFile).brands),
                      reference::BrandTexts(std::get<PriceList>(fromBytes).brands));
            EXPECT_EQ(std::get<PriceList>(fromFile).prices.size(),
                      std::get<PriceList>(fromBytes).prices.size());
        }
    }
}

#if !defined(_WIN32)
// A file that is different every time it is read (here one of /proc, which says no size and
// then gives text) is read six times, with a pause of 400 ms before each read again (about
// two seconds in all), and then given up as unreadable, saying so.
TEST(PriceListFile, GivesUpOnAFileThatChangesOnEveryRead) {
    std::vector<std::chrono::milliseconds> pauses;
    const PriceListResult result = ReadPriceListFile(
        "/proc/self/status", [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    ASSERT_TRUE(std::holds_alternative<PriceListError>(result));
    const PriceListError& error = std::get<PriceListError>(result);
    EXPECT_EQ(error.failure, PriceListFailure::General);
    EXPECT_EQ(error.explanation, "the file changed while it was read, every time it was tried");
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(400)));
}

// A list that changes while it is read (a copy in progress: here its name leads to a file of
// /proc, different at every read) is read again after each pause; once it stands still (the
// name now leads to the finished list) it is read as it stands, with no more pauses.
TEST(PriceListFile, ReadsAListAgainOnceItStandsStill) {
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path list = dir.path() / "finished.txt";
    { std::ofstream(list, std::ios::binary) << GeneratedList(3000); }
    const fs::path path = dir.path() / "Prices.txt";
    fs::create_symlink("/proc/self/status", path);
    int pauses = 0;
    const PriceListResult result = ReadPriceListFile(path, [&](std::chrono::milliseconds) {
        if (++pauses == 2) {
            fs::remove(path);
            fs::create_symlink(list, path);
        }
    });
    ASSERT_TRUE(std::holds_alternative<PriceList>(result))
        << std::get<PriceListError>(result).explanation;
    EXPECT_EQ(std::get<PriceList>(result).prices.size(), 3000u);
    EXPECT_EQ(pauses, 2);
}
#endif

TEST(PriceListFile, ReadsAnEmptyFileAsNoRecords) {
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    { std::ofstream(dir.path() / "Prices.txt", std::ios::binary); }
    const PriceListResult result = ReadPriceListFile(dir.path() / "Prices.txt");
    ASSERT_TRUE(std::holds_alternative<PriceList>(result));
    EXPECT_EQ(std::get<PriceList>(result).prices.size(), 0u);
    EXPECT_EQ(std::get<PriceList>(result).brands.size(), 0u);
}

// The shipped sample must price every brand it lists.
TEST(SamplePriceList, ListsEveryBrandOnceWithAllSevenPrices) {
    const PriceListResult result =
        ReadPriceListFile(fs::path(DISHMERE_SAMPLE_DATA_DIR) / "Prices.txt");
    ASSERT_TRUE(std::holds_alternative<PriceList>(result))
        << std::get<PriceListError>(result).explanation;
    const PriceList& list = std::get<PriceList>(result);
    EXPECT_GE(list.brands.size(), 6u);
    EXPECT_EQ(list.prices.size(), 7 * list.brands.size());
    bool accented = false;
    bool withComma = false;
    for (std::size_t i = 0; i < list.brands.size(); ++i) {
        const std::string_view brand = list.brands[i];
        SCOPED_TRACE(brand);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(list.brands[j], brand);
        for (const std::string_view name : kPieceNames) {
            EXPECT_TRUE(list.prices.Find(brand, name).has_value()) << name;
        }
        EXPECT_TRUE(list.prices.Find(brand, kCompletePlaceSetting).has_value());
        accented = accented || brand.find("\xC3\xA9") != std::string::npos;
        withComma = withComma || brand.find(',') != std::string::npos;
    }
    EXPECT_TRUE(accented);
    EXPECT_TRUE(withComma);
}

}  // namespace
}  // namespace dishmere

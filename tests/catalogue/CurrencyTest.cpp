/*
 * Pins down both directions of the conversion between Currency, counted in whole ten-thousandths,
 * and plain decimal text. The first test gives Parse a text and expects either an exact count or a
 * refusal, never a rounded value. The second starts from counts, compares the text written and
 * parses it back to the same amount. Both go right up to the two ends of the 64-bit range.
 */
#include "catalogue/Currency.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dishmere {
namespace {

// As ten-thousandths the two limits read 922337203685477.5807 and -922337203685477.5808. The
// negative side reaches one unit further, so a parser that builds the positive number first and
// then negates it would overflow on kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseRow {
    const char* text;
    std::optional<std::int64_t> units;  // none: the text must be refused
};

TEST(CurrencyParse, ReadsPlainDecimalsExactlyAndRefusesEverythingElse) {
    const ParseRow rows[] = {
        {"0", 0},
        {"12", 120000},
        {"12.5", 125000},
        {".5", 5000},
        {"5.", 50000},
        {"-3.1415", -31415},
        {"+2", 20000},
        {"-.0001", -1},
        {"007.10", 71000},
        {"1.000000", 10000},  // zeros past the fourth decimal change nothing
        {"0.0001", 1},
        {"922337203685477.5807", kMax},
        {"-922337203685477.5808", kMin},
        {"000000000000000000000000001", 10000},
        // Refused.
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"1.00001", std::nullopt},  // cannot be held exactly
        {"0.00005", std::nullopt},
        {"922337203685477.5808", std::nullopt},
        {"-922337203685477.5809", std::nullopt},
        {"922337203685478", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1 000", std::nullopt},
        {"1,000", std::nullopt},
        {"12,50", std::nullopt},
        {"1e3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
        {"$5", std::nullopt},
        {"5-", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt},  // a full-width digit five
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\"");
        const std::optional<Currency> parsed = Currency::Parse(row.text);
        // Fatal on purpose: when a text that must be refused is parsed after all, row.units is
        // empty and the comparison below would dereference it.
        ASSERT_EQ(parsed.has_value(), row.units.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->Units(), *row.units);
        }
    }
}

TEST(CurrencyPlainText, IsShortestFormThatParsesBack) {
    const struct {
        std::int64_t units;
        const char* text;
    } rows[] = {
        {0, "0"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {5000, "0.5"},
        {-5000, "-0.5"},
        {120000, "12"},
        {125000, "12.5"},
        {10010, "1.001"},
        {kMax, "922337203685477.5807"},
        {kMin, "-922337203685477.5808"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Currency amount = Currency::FromUnits(row.units);
        EXPECT_EQ(amount.ToPlainText(), row.text);
        // The comparison is between an optional and an amount, so a text that Parse refuses fails
        // here just like one that gives another amount.
        EXPECT_EQ(Currency::Parse(amount.ToPlainText()), amount);
    }
}

}  // namespace
}  // namespace dishmere

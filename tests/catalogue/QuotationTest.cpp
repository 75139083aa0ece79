#include "catalogue/Quotation.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/PriceList.h"

namespace dishmere {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const std::string kNoBrand = "You must select a China brand";
const std::string kNoPiece = "You must select one or more china items";
const std::string kNoQuantity = "You must select a quantity";
const std::string kPlatterLimit =
    "Customer is limited to 1 Platter per order\r\nAdjusting price accordingly";
const std::string kDiscount = "Price includes a Complete Place Setting Discount";
const std::string kTooLarge =
    "The total of this order is too large to be calculated\r\nContact a member of staff";
const std::string kCaption = "The price of your order is ";

std::string Missing(const std::string& priceName, const std::string& brand) {
    return "The price list has no \"" + priceName + "\" price for \"" + brand +
           "\"\r\nThis brand cannot be priced. Contact a member of staff";
}

// A dollar amount written as a number literal, in ten-thousandths: 12.50_usd is 125000.
// Read digit by digit, so the amount is exact.
constexpr std::int64_t operator""_usd(const char* text) {
    std::int64_t units = 0;
    int decimals = -1;
    for (; *text != '\0'; ++text) {
        if (*text == '.') {
            decimals = 0;
            continue;
        }
        units = units * 10 + (*text - '0');
        if (decimals >= 0) ++decimals;
    }
    for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i) units *= 10;
    return units;
}
static_assert(12.50_usd == 125000 && .5_usd == 5000 && 7_usd == 70000 && 0.0001_usd == 1);

struct BrandPrices {
    std::int64_t plate, butterPlate, soupBowl, cup, saucer, platter, placeSetting;
};

void AddBrand(std::string& list, const std::string& brand, const BrandPrices& p,
              std::initializer_list<const char*> leaveOut = {}) {
    const std::pair<const char*, std::int64_t> names[] = {
        {"Plate", p.plate},
        {"Butter Plate", p.butterPlate},
        {"Soup Bowl", p.soupBowl},
        {"Cup", p.cup},
        {"Saucer", p.saucer},
        {"Platter", p.platter},
        {"Complete Place Setting", p.placeSetting}};
    for (const auto& [name, units] : names) {
        bool skip = false;
        for (const char* out : leaveOut) skip = skip || std::string(out) == name;
        if (!skip) list += FormatPriceRecord(brand, name, Currency::FromUnits(units));
    }
}

// Piece prices whose every subset sums differently, so any wrong weighting shows; the place
// setting is dearer than the five pieces together (31 dollars).
constexpr BrandPrices kFern{1_usd, 2_usd, 4_usd, 8_usd, 16_usd, 32_usd, 100_usd};
// With cents, and a place setting cheaper than its pieces (42 dollars).
constexpr BrandPrices kIvy{10.25_usd, 5.50_usd, 12.00_usd, 7.75_usd, 6.50_usd, 1234.56_usd, 30_usd};
constexpr std::int64_t kHuge = 500000000000000_usd;  // two of them leave the range

const PriceTable& Prices() {
    static const PriceTable table = [] {
        std::string t;
        AddBrand(t, "Fern", kFern);
        AddBrand(t, "Ivy", kIvy);
        AddBrand(t, "Zero", {0, 0, 0, 0, 0, 0, 0});
        AddBrand(t, "Minus", {-5_usd, 1_usd, 1_usd, 1_usd, 1_usd, -1_usd, 1_usd});
        AddBrand(t, "Huge", {kHuge, kHuge, kHuge, kHuge, kHuge, kHuge, kHuge});
        AddBrand(t, "Max", {kMax, 0, 0, 0, 0, 0, 0});
        AddBrand(t, "NoPlatter", kFern, {"Platter"});
        AddBrand(t, "NoPlateNoButter", kFern, {"Plate", "Butter Plate"});
        AddBrand(t, "NoSaucerNoCup", kFern, {"Saucer", "Cup"});
        AddBrand(t, "NoSetting", kFern, {"Complete Place Setting"});
        return std::get<PriceList>(ParsePriceList(t)).prices;
    }();
    return table;
}

// pieces: six characters for indexes 0 to 5 (Plate, Butter Plate, Soup Bowl, Cup, Saucer,
// Platter), '1' ticked. The option of `quantity` is selected unless `optionSelected` is false.
Order MakeOrder(std::string brand, const char* pieces, std::int16_t quantity,
                bool optionSelected = true) {
    Order order;
    order.brand = std::move(brand);
    for (std::size_t i = 0; i < 6; ++i) order.pieces[i] = pieces[i] == '1' ? 1 : 0;
    order.quantity = quantity;
    if (optionSelected) {
        const std::int16_t indexes[4] = {1, 2, 4, 8};
        for (std::size_t i = 0; i < 4; ++i) order.quantityOptions[i] = indexes[i] == quantity;
    }
    return order;
}

struct CalculationCase {
    const char* name;
    Order order;
    std::vector<std::string> messages;
    std::optional<std::string> caption;
};

void PrintTo(const CalculationCase& c, std::ostream* out) { *out << c.name; }

const CalculationCase kCalculationCases[] = {
    // The three checks, in their order.
    {"nothing chosen", MakeOrder("", "000000", 0, false), {kNoBrand}, std::nullopt},
    {"no brand with a whole order", MakeOrder("", "111111", 8), {kNoBrand}, std::nullopt},
    {"no piece", MakeOrder("Fern", "000000", 2), {kNoPiece}, std::nullopt},
    {"no piece and no quantity", MakeOrder("Fern", "000000", 0, false), {kNoPiece}, std::nullopt},
    {"no piece of an unknown brand", MakeOrder("Nobody", "000000", 1), {kNoPiece}, std::nullopt},
    {"no quantity option", MakeOrder("Fern", "100000", 0, false), {kNoQuantity}, std::nullopt},
    {"no quantity option though one was clicked before",
     MakeOrder("Fern", "100001", 4, false),
     {kNoQuantity},
     std::nullopt},
    // Pieces and quantity.
    {"plate alone", MakeOrder("Fern", "100000", 1), {}, kCaption + "$1.00"},
    {"each ticked piece once, times the quantity",
     MakeOrder("Fern", "011010", 4),
     {},
     kCaption + "$88.00"},
    {"four place-setting pieces: no discount",
     MakeOrder("Fern", "111100", 2),
     {},
     kCaption + "$30.00"},
    {"four place-setting pieces without the plate",
     MakeOrder("Fern", "011110", 1),
     {},
     kCaption + "$30.00"},
    {"place setting replaces a cheaper sum",
     MakeOrder("Fern", "111110", 1),
     {kDiscount},
     kCaption + "$100.00"},
    {"place setting replaces a dearer sum",
     MakeOrder("Ivy", "111110", 2),
     {kDiscount},
     kCaption + "$60.00"},
    // The platter.
    {"platter alone, quantity 8",
     MakeOrder("Fern", "000001", 8),
     {kPlatterLimit},
     kCaption + "$32.00"},
    {"platter alone, quantity 2",
     MakeOrder("Fern", "000001", 2),
     {kPlatterLimit},
     kCaption + "$32.00"},
    {"platter with quantity 1: no message",
     MakeOrder("Fern", "000001", 1),
     {},
     kCaption + "$32.00"},
    {"platter counted once beside multiplied pieces",
     MakeOrder("Fern", "100101", 2),
     {kPlatterLimit},
     kCaption + "$50.00"},
    {"place setting and platter, quantity 4",
     MakeOrder("Fern", "111111", 4),
     {kPlatterLimit, kDiscount},
     kCaption + "$432.00"},
    {"cents and a group separator",
     MakeOrder("Ivy", "100001", 8),
     {kPlatterLimit},
     kCaption + "$1,316.56"},
    // Totals of zero or less.
    {"zero total", MakeOrder("Zero", "100000", 1), {}, std::nullopt},
    {"zero total keeps the discount message",
     MakeOrder("Zero", "111111", 1),
     {kDiscount},
     std::nullopt},
    {"negative total", MakeOrder("Minus", "100100", 2), {}, std::nullopt},
    {"negative platter brings the total to zero",
     MakeOrder("Minus", "010001", 1),
     {},
     std::nullopt},
    // Missing prices: the first of Soup Bowl, Butter Plate, Complete Place Setting, Cup,
    // Plate, Platter, Saucer that is absent is named, whatever is ticked.
    // Written out once in full, so the wording itself is checked and not only its assembly.
    {"unknown brand",
     MakeOrder("Nobody", "100000", 1),
     {"The price list has no \"Soup Bowl\" price for \"Nobody\"\r\n"
      "This brand cannot be priced. Contact a member of staff"},
     std::nullopt},
    {"brand of blanks is a brand",
     MakeOrder(" ", "100000", 1),
     {Missing("Soup Bowl", " ")},
     std::nullopt},
    {"brand in another letter case",
     MakeOrder("fern", "100000", 1),
     {Missing("Soup Bowl", "fern")},
     std::nullopt},
    {"platter price missing, no platter ordered",
     MakeOrder("NoPlatter", "100000", 1),
     {Missing("Platter", "NoPlatter")},
     std::nullopt},
    {"missing price after the platter message",
     MakeOrder("NoPlatter", "000001", 2),
     {kPlatterLimit, Missing("Platter", "NoPlatter")},
     std::nullopt},
    {"butter plate is looked up before plate",
     MakeOrder("NoPlateNoButter", "100000", 1),
     {Missing("Butter Plate", "NoPlateNoButter")},
     std::nullopt},
    {"cup is looked up before saucer",
     MakeOrder("NoSaucerNoCup", "000010", 1),
     {Missing("Cup", "NoSaucerNoCup")},
     std::nullopt},
    {"place-setting price needed without a place setting",
     MakeOrder("NoSetting", "000100", 1),
     {Missing("Complete Place Setting", "NoSetting")},
     std::nullopt},
    // Overflow.
    {"largest total that fits",
     MakeOrder("Max", "100000", 1),
     {},
     kCaption + "$922,337,203,685,477.58"},
    {"overflow in the quantity product", MakeOrder("Max", "100000", 2), {kTooLarge}, std::nullopt},
    {"overflow in the sum of pieces", MakeOrder("Huge", "110000", 1), {kTooLarge}, std::nullopt},
    {"overflow in quantity times base", MakeOrder("Huge", "100000", 2), {kTooLarge}, std::nullopt},
    {"overflow adding the platter", MakeOrder("Huge", "100001", 1), {kTooLarge}, std::nullopt},
    {"overflow after the platter message",
     MakeOrder("Huge", "100001", 2),
     {kPlatterLimit, kTooLarge},
     std::nullopt},
    {"overflow with a place setting announces no discount",
     MakeOrder("Huge", "111111", 1),
     {kTooLarge},
     std::nullopt},
    {"huge place setting alone fits",
     MakeOrder("Huge", "111110", 1),
     {kDiscount},
     kCaption + "$500,000,000,000,000.00"},
};

class Calculation : public testing::TestWithParam<CalculationCase> {};

TEST_P(Calculation, GivesMessagesAndCaption) {
    const CalculationCase& c = GetParam();
    const Quotation quotation = CalculateQuotation(c.order, Prices(), NumberSeparators{});
    EXPECT_EQ(quotation.messages, c.messages);
    EXPECT_EQ(quotation.priceCaption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(Cases, Calculation, testing::ValuesIn(kCalculationCases),
                         [](const testing::TestParamInfo<CalculationCase>& row) {
                             std::string name;
                             for (const char ch : std::string(row.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(Calculation, CaptionUsesTheGivenSeparators) {
    const Quotation quotation =
        CalculateQuotation(MakeOrder("Ivy", "000001", 1), Prices(), NumberSeparators{".", ","});
    EXPECT_EQ(quotation.priceCaption, kCaption + "$1.234,56");
}

// ---- "$##,###.00" ----

const NumberSeparators kCommaPeriod{",", "."};
const NumberSeparators kPeriodComma{".", ","};
const NumberSeparators kNarrowSpaceComma{"\xE2\x80\xAF", ","};  // U+202F, as fr_FR groups
const NumberSeparators kApostrophePeriod{"'", "."};

TEST(FormatDollars, GroupsWholeDollarsAndRoundsToCents) {
    const struct {
        std::int64_t units;
        const NumberSeparators& separators;
        const char* text;
    } rows[] = {
        {0.5_usd, kCommaPeriod, "$.50"},
        {7_usd, kCommaPeriod, "$7.00"},
        {1234.5_usd, kCommaPeriod, "$1,234.50"},
        {1234567.25_usd, kCommaPeriod, "$1,234,567.25"},
        {0, kCommaPeriod, "$.00"},
        {1, kCommaPeriod, "$.00"},
        {49, kCommaPeriod, "$.00"},
        {50, kCommaPeriod, "$.01"},  // half a cent goes up
        {10049, kCommaPeriod, "$1.00"},
        {10050, kCommaPeriod, "$1.01"},
        {9.995_usd, kCommaPeriod, "$10.00"},
        {999.995_usd, kCommaPeriod, "$1,000.00"},
        {999999.995_usd, kCommaPeriod, "$1,000,000.00"},
        {100_usd, kCommaPeriod, "$100.00"},
        {999_usd, kCommaPeriod, "$999.00"},
        {1000_usd, kCommaPeriod, "$1,000.00"},
        {100000_usd, kCommaPeriod, "$100,000.00"},
        {kMax, kCommaPeriod, "$922,337,203,685,477.58"},
        // Below zero the half cent goes away from zero too.
        {-10049, kCommaPeriod, "-$1.00"},
        {-10050, kCommaPeriod, "-$1.01"},
        {kMin, kCommaPeriod, "-$922,337,203,685,477.58"},
        {0.5_usd, kPeriodComma, "$,50"},
        {7_usd, kPeriodComma, "$7,00"},
        {1234.5_usd, kPeriodComma, "$1.234,50"},
        {1234567.25_usd, kPeriodComma, "$1.234.567,25"},
        {999_usd, kNarrowSpaceComma, "$999,00"},
        {1000_usd, kNarrowSpaceComma,
         "$1\xE2\x80\xAF"
         "000,00"},
        {1234567.25_usd, kNarrowSpaceComma,
         "$1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567,25"},
        {0.05_usd, kNarrowSpaceComma, "$,05"},
        {12345.67_usd, kApostrophePeriod, "$12'345.67"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FormatDollars(Currency::FromUnits(row.units), row.separators), row.text);
    }
}

}  // namespace
}  // namespace dishmere

/*
 * Turns an order and a price table into the messages to show and, when the total is above zero,
 * the price caption. An incomplete order ends with one message before a price is looked up. After
 * that the seven prices are fetched in a fixed order, weighted by the ticked pieces and summed as
 * whole units, and FormatDollars turns the total into text. Messages gather in the order the steps
 * run, so one added early stays even when a later step gives up without a caption.
 */
#include "catalogue/Quotation.h"

#include <algorithm>
#include <string>

namespace dishmere {

namespace {

constexpr const char* kNoBrand = "You must select a China brand";
constexpr const char* kNoPiece = "You must select one or more china items";
constexpr const char* kNoQuantity = "You must select a quantity";
constexpr const char* kPlatterLimit =
    "Customer is limited to 1 Platter per order\r\nAdjusting price accordingly";
constexpr const char* kPlaceSettingDiscount = "Price includes a Complete Place Setting Discount";
constexpr const char* kTooLarge =
    "The total of this order is too large to be calculated\r\nContact a member of staff";

std::string MissingPriceMessage(const std::string& brand, std::string_view priceName) {
    return "The price list has no \"" + std::string(priceName) + "\" price for \"" + brand +
           "\"\r\nThis brand cannot be priced. Contact a member of staff";
}

}  // namespace

Quotation CalculateQuotation(const Order& order, const PriceTable& prices,
                             const NumberSeparators& separators) {
    Quotation result;
    // The parameter is generic because the same test serves the 16-bit piece states and the bool
    // quantity options.
    const auto unset = [](auto state) { return state == 0; };
    if (order.brand.empty()) {
        result.messages.emplace_back(kNoBrand);
    } else if (std::ranges::all_of(order.pieces, unset)) {
        result.messages.emplace_back(kNoPiece);
    } else if (std::ranges::all_of(order.quantityOptions, unset)) {
        result.messages.emplace_back(kNoQuantity);
    }
    if (!result.messages.empty()) return result;

    // This adds the message alone. The limit itself comes from the sum below, which adds the
    // platter once, after the multiplication by the quantity.
    if (order.pieces[5] == 1 && order.quantity > 1) result.messages.emplace_back(kPlatterLimit);

    // Every quotation takes all seven prices, in this order, whatever is ticked.
    enum Piece { kPlate, kButterPlate, kSoupBowl, kCup, kSaucer, kPlatter };
    struct LookUp {
        std::string_view name;
        int piece;  // the piece whose state weights the price; -1 for none
    };
    // The order decides which missing price is reported: with several missing, the soup bowl's
    // comes first.
    constexpr LookUp kLookUps[7] = {
        {kPieceNames[kSoupBowl], kSoupBowl}, {kPieceNames[kButterPlate], kButterPlate},
        {kCompletePlaceSetting, -1},         {kPieceNames[kCup], kCup},
        {kPieceNames[kPlate], kPlate},       {kPieceNames[kPlatter], kPlatter},
        {kPieceNames[kSaucer], kSaucer}};
    // The sums are taken on plain units with the overflow checks of the compiler.
    std::int64_t weighted[7] = {};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::optional<Currency> price = prices.Find(order.brand, kLookUps[i].name);
        if (!price) {
            result.messages.push_back(MissingPriceMessage(order.brand, kLookUps[i].name));
            return result;
        }
        weighted[i] = price->Units();
        // State 0 turns the price into 0 and state 1 leaves it as it is. The place setting has no
        // piece, so its price stays unweighted.
        if (kLookUps[i].piece >= 0 &&
            __builtin_mul_overflow(price->Units(),
                                   order.pieces[static_cast<std::size_t>(kLookUps[i].piece)],
                                   &weighted[i])) {
            result.messages.emplace_back(kTooLarge);
            return result;
        }
    }
    const std::int64_t soupBowl = weighted[0], butterPlate = weighted[1],
                       placeSetting = weighted[2], cup = weighted[3], plate = weighted[4],
                       platter = weighted[5], saucer = weighted[6];

    // The range ends before kPlatter, so a ticked platter neither gives nor prevents the place
    // setting price.
    const bool placeSettingTicked =
        std::all_of(order.pieces.begin(), order.pieces.begin() + kPlatter,
                    [](std::int16_t state) { return state == 1; });
    std::int64_t base = placeSetting;
    bool overflow = false;
    if (!placeSettingTicked) {
        overflow = __builtin_add_overflow(soupBowl, butterPlate, &base);
        // After the first overflow the remaining additions are skipped, so the flag cannot be
        // cleared by a later one.
        for (const std::int64_t next : {cup, plate, saucer}) {
            overflow = overflow || __builtin_add_overflow(base, next, &base);
        }
    }
    std::int64_t units = 0;
    // With a plate at 125000 units, a quantity of 4 and a platter at 400000, this gives 125000 * 4
    // + 400000 = 900000 units, shown as $90.00.
    overflow = overflow || __builtin_mul_overflow(base, order.quantity, &units) ||
               __builtin_add_overflow(units, platter, &units);
    if (overflow) {
        // No price is shown, so no discount is announced either.
        result.messages.emplace_back(kTooLarge);
        return result;
    }
    const Currency total = Currency::FromUnits(units);
    if (placeSettingTicked) result.messages.emplace_back(kPlaceSettingDiscount);
    // A total of zero or less leaves the caption unset.
    if (total > Currency{}) {
        result.priceCaption = "The price of your order is " + FormatDollars(total, separators);
    }
    return result;
}

std::string FormatDollars(Currency amount, const NumberSeparators& separators) {
    const bool negative = amount.Units() < 0;
    // Negating after the cast to unsigned also works for the smallest 64-bit value, whose
    // magnitude has no signed form.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amount.Units())
                                             : static_cast<std::uint64_t>(amount.Units());
    // Ten-thousandths to cents, half away from zero (applied to the magnitude).
    const std::uint64_t cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    const std::string dollars = cents < 100 ? "" : std::to_string(cents / 100);
    std::string text = negative ? "-$" : "$";
    for (std::size_t i = 0; i < dollars.size(); ++i) {
        // A separator goes in where a multiple of three digits remains: 1234567 gets one before
        // the 2 and one before the 5.
        if (i > 0 && (dollars.size() - i) % 3 == 0) text += separators.group;
        text += dollars[i];
    }
    // Adding 100 and dropping the first digit keeps a leading zero: 5 cents become "105", then
    // "05".
    return text + separators.decimal + std::to_string(cents % 100 + 100).substr(1);
}

}  // namespace dishmere

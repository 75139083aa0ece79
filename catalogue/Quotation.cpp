#include "catalogue/Quotation.h"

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
    if (order.brand.empty()) {
        result.messages.emplace_back(kNoBrand);
        return result;
    }
    bool anyPiece = false;
    for (const std::int16_t state : order.pieces) anyPiece = anyPiece || state != 0;
    if (!anyPiece) {
        result.messages.emplace_back(kNoPiece);
        return result;
    }
    bool anyQuantity = false;
    for (const bool selected : order.quantityOptions) anyQuantity = anyQuantity || selected;
    if (!anyQuantity) {
        result.messages.emplace_back(kNoQuantity);
        return result;
    }

    if (order.pieces[5] == 1 && order.quantity > 1) result.messages.emplace_back(kPlatterLimit);

    // Every quotation takes all seven prices, in this order, whatever is ticked.
    enum Piece { kPlate, kButterPlate, kSoupBowl, kCup, kSaucer, kPlatter };
    struct LookUp {
        std::string_view name;
        int piece;  // the piece whose state weights the price; -1 for none
    };
    constexpr LookUp kLookUps[7] = {
        {kPieceNames[kSoupBowl], kSoupBowl}, {kPieceNames[kButterPlate], kButterPlate},
        {kCompletePlaceSetting, -1},         {kPieceNames[kCup], kCup},
        {kPieceNames[kPlate], kPlate},       {kPieceNames[kPlatter], kPlatter},
        {kPieceNames[kSaucer], kSaucer}};
    Currency soupBowl, butterPlate, placeSetting, cup, plate, platter, saucer;
    Currency* const weighted[7] = {&soupBowl, &butterPlate, &placeSetting, &cup,
                                   &plate,    &platter,     &saucer};
    for (int i = 0; i < 7; ++i) {
        const std::optional<Currency> price = prices.Find(order.brand, kLookUps[i].name);
        if (!price) {
            result.messages.push_back(MissingPriceMessage(order.brand, kLookUps[i].name));
            return result;
        }
        std::optional<Currency> value = price;
        if (kLookUps[i].piece >= 0)
            value =
                CheckedMultiply(*price, order.pieces[static_cast<std::size_t>(kLookUps[i].piece)]);
        if (!value) {
            result.messages.emplace_back(kTooLarge);
            return result;
        }
        *weighted[i] = *value;
    }

    std::optional<Currency> base;
    bool placeSettingTicked = true;
    for (int piece = kPlate; piece <= kSaucer; ++piece) {
        placeSettingTicked =
            placeSettingTicked && order.pieces[static_cast<std::size_t>(piece)] == 1;
    }
    if (placeSettingTicked) {
        base = placeSetting;
    } else {
        base = CheckedAdd(soupBowl, butterPlate);
        for (const Currency next : {cup, plate, saucer}) {
            if (base) base = CheckedAdd(*base, next);
        }
    }
    std::optional<Currency> total;
    if (base) total = CheckedMultiply(*base, order.quantity);
    if (total) total = CheckedAdd(*total, platter);
    if (!total) {
        // No price is shown, so no discount is announced either.
        result.messages.emplace_back(kTooLarge);
        return result;
    }
    if (placeSettingTicked) result.messages.emplace_back(kPlaceSettingDiscount);
    if (*total > Currency{}) {
        result.priceCaption = "The price of your order is " + FormatDollars(*total, separators);
    }
    return result;
}

std::string FormatDollars(Currency amount, const NumberSeparators& separators) {
    const bool negative = amount.Units() < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amount.Units())
                                             : static_cast<std::uint64_t>(amount.Units());
    // Ten-thousandths to cents, half away from zero (applied to the magnitude).
    const std::uint64_t cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    const std::uint64_t dollars = cents / 100;
    const std::uint64_t remainder = cents % 100;

    std::string whole;
    if (dollars != 0) {
        const std::string digits = std::to_string(dollars);
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i != 0 && (digits.size() - i) % 3 == 0) whole += separators.group;
            whole += digits[i];
        }
    }
    std::string text = negative ? "-$" : "$";
    text += whole;
    text += separators.decimal;
    text += static_cast<char>('0' + remainder / 10);
    text += static_cast<char>('0' + remainder % 10);
    return text;
}

}  // namespace dishmere

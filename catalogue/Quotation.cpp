#include "catalogue/Quotation.h"

#include <cstring>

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

// Appends `amount` formatted as FormatDollars does, without a string of its own on the way.
void AppendDollars(std::string& text, Currency amount, const NumberSeparators& separators) {
    const bool negative = amount.Units() < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amount.Units())
                                             : static_cast<std::uint64_t>(amount.Units());
    // Ten-thousandths to cents, half away from zero (applied to the magnitude).
    const std::uint64_t cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    std::uint64_t dollars = cents / 100;
    const std::uint64_t remainder = cents % 100;

    // Put together in a buffer of its own first: one append instead of one a character.
    char buffer[96];
    std::size_t length = 0;
    const auto put = [&](std::string_view piece) {
        if (length + piece.size() <= sizeof buffer) {
            std::memcpy(buffer + length, piece.data(), piece.size());
            length += piece.size();
        } else {  // separators far longer than any locale has
            text.append(buffer, length).append(piece);
            length = 0;
        }
    };
    put(negative ? "-$" : "$");
    // The digits of the whole dollars, last first, at most twenty.
    char digits[20];
    std::size_t count = 0;
    for (; dollars != 0; dollars /= 10) digits[count++] = static_cast<char>('0' + dollars % 10);
    for (std::size_t i = count; i > 0; --i) {
        put(std::string_view(&digits[i - 1], 1));
        if (i > 1 && (i - 1) % 3 == 0) put(separators.group);
    }
    put(separators.decimal);
    const char cents2[2] = {static_cast<char>('0' + remainder / 10),
                            static_cast<char>('0' + remainder % 10)};
    put(std::string_view(cents2, 2));
    text.append(buffer, length);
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

    // At most two messages follow: one allocation for them.
    result.messages.reserve(2);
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
    // The sums are taken on plain units with the overflow checks of the compiler.
    std::int64_t weighted[7] = {};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::optional<Currency> price = prices.Find(order.brand, kLookUps[i].name);
        if (!price) {
            result.messages.push_back(MissingPriceMessage(order.brand, kLookUps[i].name));
            return result;
        }
        weighted[i] = price->Units();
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

    bool placeSettingTicked = true;
    for (int piece = kPlate; piece <= kSaucer; ++piece) {
        placeSettingTicked =
            placeSettingTicked && order.pieces[static_cast<std::size_t>(piece)] == 1;
    }
    std::int64_t base = placeSetting;
    bool overflow = false;
    if (!placeSettingTicked) {
        overflow = __builtin_add_overflow(soupBowl, butterPlate, &base);
        for (const std::int64_t next : {cup, plate, saucer}) {
            overflow = overflow || __builtin_add_overflow(base, next, &base);
        }
    }
    std::int64_t units = 0;
    overflow = overflow || __builtin_mul_overflow(base, order.quantity, &units) ||
               __builtin_add_overflow(units, platter, &units);
    if (overflow) {
        // No price is shown, so no discount is announced either.
        result.messages.emplace_back(kTooLarge);
        return result;
    }
    const Currency total = Currency::FromUnits(units);
    if (placeSettingTicked) result.messages.emplace_back(kPlaceSettingDiscount);
    if (total > Currency{}) {
        constexpr std::string_view kCaption = "The price of your order is ";
        std::string caption;
        caption.reserve(kCaption.size() + 32);
        caption.append(kCaption);
        AppendDollars(caption, total, separators);
        result.priceCaption = std::move(caption);
    }
    return result;
}

std::string FormatDollars(Currency amount, const NumberSeparators& separators) {
    std::string text;
    AppendDollars(text, amount, separators);
    return text;
}

}  // namespace dishmere

/*
 * Converts money between decimal text and a signed count of units, without floating point on the
 * way. Both directions work on an unsigned magnitude and deal with the sign apart, so the most
 * negative amount survives the round trip. Parse gives no value as soon as a step overflows or
 * text is left over.
 */
#include "catalogue/Currency.h"

namespace dishmere {

std::optional<Currency> Currency::Parse(std::string_view text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    // The magnitude in units, unsigned so that the most negative amount fits.
    std::uint64_t units = 0;
    bool anyDigit = false;
    const auto digit = [&text, &i] { return static_cast<std::uint64_t>(text[i] - '0'); };
    const auto isDigit = [&text, &i] {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    for (; isDigit(); ++i, anyDigit = true) {
        if (__builtin_mul_overflow(units, 10u, &units) ||
            __builtin_add_overflow(units, digit(), &units)) {
            return std::nullopt;
        }
    }
    if (__builtin_mul_overflow(units, static_cast<std::uint64_t>(kUnitsPerDollar), &units)) {
        return std::nullopt;
    }
    // A period may stand without digits on one side, as in "5." or ".5"; anyDigit turns away a
    // period or sign alone.
    if (i < text.size() && text[i] == '.') {
        // Digits past the fourth decimal may only be zeros.
        std::uint64_t place = kUnitsPerDollar / 10;
        // `place` runs 1000, 100, 10, 1, then 0, so ".50" adds 5 * 1000 + 0 * 100 = 5000 units.
        for (++i; isDigit(); ++i, anyDigit = true, place /= 10) {
            if (place == 0 ? digit() != 0
                           : __builtin_add_overflow(units, digit() * place, &units)) {
                return std::nullopt;
            }
        }
    }
    // The negative side reaches one unit further, to 2^63; 0 - units then wraps to the bit pattern
    // of INT64_MIN.
    const std::uint64_t limit = std::uint64_t{INT64_MAX} + (negative ? 1 : 0);
    if (!anyDigit || i != text.size() || units > limit) return std::nullopt;
    return FromUnits(static_cast<std::int64_t>(negative ? 0 - units : units));
}

std::string Currency::ToPlainText() const {
    const bool negative = units_ < 0;
    // Work on the unsigned magnitude: the most negative amount has no positive twin.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units_) : static_cast<std::uint64_t>(units_);
    const std::uint64_t scale = static_cast<std::uint64_t>(kUnitsPerDollar);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / scale);
    std::uint64_t fraction = magnitude % scale;
    if (fraction != 0) {
        // Adding the scale keeps the leading zeros: 500 becomes 10500, then "0500", and "05" once
        // the trailing zero is cut. The fraction is not zero here, so a digit is always left.
        std::string digits = std::to_string(fraction + scale).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    return text;
}

}  // namespace dishmere

#include "catalogue/Currency.h"

namespace dishmere {

namespace {

// The usual price, a sign, up to fourteen digits and at most four decimals ("12.50"), read
// without the overflow checks it cannot need, into `units`; false for anything else, which
// the full reading below then decides.
bool ParseShort(std::string_view text, std::int64_t& units) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    // Unsigned, so that more digits than are allowed wrap harmlessly before they are refused.
    std::uint64_t whole = 0;
    const std::size_t wholeStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    const std::size_t wholeDigits = i - wholeStart;
    std::uint64_t fraction = 0;
    std::size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
            fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
    }
    if (i != text.size() || wholeDigits > 14 || fractionDigits > 4 ||
        wholeDigits + fractionDigits == 0) {
        return false;
    }
    constexpr std::uint64_t kScale[5] = {10000, 1000, 100, 10, 1};
    const auto magnitude =
        static_cast<std::int64_t>(whole * static_cast<std::uint64_t>(Currency::kUnitsPerDollar) +
                                  fraction * kScale[fractionDigits]);
    units = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

std::optional<Currency> Currency::Parse(std::string_view text) {
    if (std::int64_t units = 0; text.size() <= 20 && ParseShort(text, units)) {
        return FromUnits(units);
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude as a negative number so that the most negative amount fits.
    std::int64_t units = 0;
    bool anyDigit = false;
    auto addDigit = [&units](std::int64_t scale, int digit) {
        std::int64_t scaled = 0;
        return !__builtin_mul_overflow(units, scale, &scaled) &&
               !__builtin_sub_overflow(scaled, digit, &units);
    };
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        if (!addDigit(10, text[i] - '0')) return std::nullopt;
    }
    if (__builtin_mul_overflow(units, kUnitsPerDollar, &units)) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t place = kUnitsPerDollar / 10;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            anyDigit = true;
            const int digit = text[i] - '0';
            if (place == 0) {
                if (digit != 0) return std::nullopt;
                continue;
            }
            if (__builtin_sub_overflow(units, digit * place, &units)) return std::nullopt;
            place /= 10;
        }
    }
    if (!anyDigit || i != text.size()) return std::nullopt;
    if (!negative) {
        if (units == INT64_MIN) return std::nullopt;
        units = -units;
    }
    return FromUnits(units);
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
        std::string digits = std::to_string(fraction + scale).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    return text;
}

}  // namespace dishmere

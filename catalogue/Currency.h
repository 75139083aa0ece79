#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dishmere {

// Money as a signed count of ten-thousandths of a dollar. Exact: no floating point, and
// arithmetic that would leave the 64-bit range yields no value instead of wrapping.
class Currency {
  public:
    static constexpr std::int64_t kUnitsPerDollar = 10000;

    constexpr Currency() = default;
    static constexpr Currency FromUnits(std::int64_t units) {
        Currency c;
        c.units_ = units;
        return c;
    }

    constexpr std::int64_t Units() const { return units_; }

    // A plain decimal number: an optional sign, digits, optionally a period and more digits
    // ("12", "12.5", ".50", "-3.1415"). Digits past the fourth decimal must be zeros, since
    // anything else cannot be held exactly. No blanks, separators or exponents.
    static std::optional<Currency> Parse(std::string_view text);

    // The shortest plain decimal text that Parse reads back as the same amount ("12.5").
    std::string ToPlainText() const;

    friend constexpr auto operator<=>(Currency, Currency) = default;

  private:
    std::int64_t units_ = 0;
};

}  // namespace dishmere

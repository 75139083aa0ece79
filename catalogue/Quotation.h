#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Currency.h"
#include "catalogue/PriceList.h"

namespace dishmere {

// The order as the window holds it.
struct Order {
    std::string brand;                      // empty when no brand is selected
    std::array<std::int16_t, 6> pieces{};   // by piece index: 0 unticked, 1 ticked
    std::array<bool, 4> quantityOptions{};  // whether the options 1, 2, 4 and 8 are selected
    std::int16_t quantity = 0;              // the quantity option selected last
};

// The user's locale's separators, taken by the caller so the calculation stays pure.
struct NumberSeparators {
    std::string group = ",";
    std::string decimal = ".";
};

struct Quotation {
    std::vector<std::string> messages;        // to be shown one after another
    std::optional<std::string> priceCaption;  // the new caption of the price label, if any
};

Quotation CalculateQuotation(const Order& order, const PriceTable& prices,
                             const NumberSeparators& separators);

// "$##,###.00": a dollar sign, the whole dollars grouped in threes (no digit when they are
// zero), the decimal separator and two decimals. Cents are rounded half away from zero.
std::string FormatDollars(Currency amount, const NumberSeparators& separators);

}  // namespace dishmere

#pragma once

#include <cstddef>
#include <string>

namespace dishmere {

enum class PriceListFailure {
    Missing,  // the file (or its directory) does not exist
    General,  // anything else: unreadable, malformed, a duplicate key
};

struct PriceListError {
    PriceListFailure failure = PriceListFailure::General;
    std::size_t line = 0;  // where reading stopped, counted from 1; 0 when no line applies
    std::string explanation;
};

inline PriceListError GeneralError(std::size_t line, std::string explanation) {
    return PriceListError{PriceListFailure::General, line, std::move(explanation)};
}

}  // namespace dishmere

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// A field's text in double quotes for an explanation, cut short (at a character boundary)
// when it is long: a field may be as long as the file.
inline std::string QuotedForExplanation(std::string_view text) {
    constexpr std::size_t kLongest = 60;
    std::size_t cut = text.size();
    if (cut > kLongest) {
        cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string(...).
    std::string quoted(1, '"');
    quoted.append(text.substr(0, cut)).append(1, '"');
    if (cut < text.size())
        quoted.append("... (").append(std::to_string(text.size())).append(" bytes)");
    return quoted;
}

}  // namespace dishmere

#include "catalogue/BrandPicture.h"

#include <array>

namespace dishmere {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i]) return false;
    }
    return true;
}

// Windows reads these as devices whatever follows the first dot; trailing blanks before the
// dot do not count. COM and LPT also take the superscript digits one to three.
bool IsReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (SameLetters(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view prefix = stem.substr(0, 3);
    if (!SameLetters(prefix, "COM") && !SameLetters(prefix, "LPT")) return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
    constexpr std::array<std::string_view, 3> kSuperscripts = {"\u00b9", "\u00b2", "\u00b3"};
    for (const std::string_view digit : kSuperscripts) {
        if (number == digit) return true;
    }
    return false;
}

}  // namespace

PictureNameFault BrandPictureNameFault(std::string_view brand, FileNameRules rules) {
    // With no separator in it, brand + ".gif" is one name, and a name of dots alone is at
    // least three long, so never "." or "..".
    if (brand.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return PictureNameFault::Separator;
    }
    if (rules == FileNameRules::Posix) return PictureNameFault::None;
    if (brand.find(':') != std::string_view::npos) return PictureNameFault::Colon;
    if (IsReservedDeviceName(brand)) return PictureNameFault::DeviceName;
    if (brand.find_first_of("<>\"|?*") != std::string_view::npos) {
        return PictureNameFault::Character;
    }
    for (const char c : brand) {
        if (static_cast<unsigned char>(c) < 0x20) return PictureNameFault::Character;
    }
    return PictureNameFault::None;
}

std::optional<std::string> BrandPictureFileName(std::string_view brand, FileNameRules rules) {
    if (BrandPictureNameFault(brand, rules) != PictureNameFault::None) return std::nullopt;
    return std::string(brand) + ".gif";
}

}  // namespace dishmere

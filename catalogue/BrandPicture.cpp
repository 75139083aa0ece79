#include "catalogue/BrandPicture.h"

namespace dishmere {

std::optional<std::string> BrandPictureFileName(std::string_view brand) {
    if (brand.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        brand.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (brand.size() >= 2 && isLetter(brand[0]) && brand[1] == ':') return std::nullopt;
    return std::string(brand) + ".gif";
}

}  // namespace dishmere

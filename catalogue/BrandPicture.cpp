#include "catalogue/BrandPicture.h"

namespace dishmere {

std::optional<std::string> BrandPictureFileName(std::string_view brand) {
    // With no separator in it, brand + ".gif" is one name, and a name of dots alone is at
    // least three long, so never "." or "..".
    if (brand.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    // Windows gives some names a meaning of their own (a drive prefix "C:", device names,
    // trailing dots and blanks): its rule goes here, for that platform, in a function of its
    // own.
    return std::string(brand) + ".gif";
}

}  // namespace dishmere

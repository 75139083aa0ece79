#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dishmere {

// The file name of a brand's picture in the data directory: the brand text exactly as listed,
// followed by ".gif". No value when the text could name anything outside that directory: a
// path separator, a parent step "..", a NUL, or a drive prefix such as "C:".
std::optional<std::string> BrandPictureFileName(std::string_view brand);

}  // namespace dishmere

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dishmere {

// The file name of a brand's picture in the data directory: the brand text exactly as listed,
// followed by ".gif". No value when the text could name a file outside that directory: it
// holds a path separator ('/' or '\') or a NUL. Anything else names one file inside it
// ("..", for one, gives "...gif").
std::optional<std::string> BrandPictureFileName(std::string_view brand);

}  // namespace dishmere

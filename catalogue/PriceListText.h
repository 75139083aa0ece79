#pragma once

#include <string>
#include <string_view>

namespace dishmere {

// Turns the file's bytes into UTF-8: a UTF-8 byte order mark is dropped, and a file that is
// not valid UTF-8 is taken as Windows-1252, which counter PCs commonly write.
std::string DecodePriceListText(std::string_view bytes);

// The same text without a copy where none is needed: the bytes themselves when they are UTF-8
// already (less a byte order mark), else their conversion, kept in `converted`.
std::string_view DecodePriceListText(std::string_view bytes, std::string& converted);

}  // namespace dishmere

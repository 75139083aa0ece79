#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dishmere {

// How the bytes of a price list were read.
enum class PriceListEncoding {
    Utf8,               // with or without a byte order mark
    Windows1252,        // any file that is not valid UTF-8 and has no UTF-16 byte order mark
    Utf16LittleEndian,  // with its byte order mark
    Utf16BigEndian,     // with its byte order mark
};

// The end-of-file byte (Ctrl+Z) that older editors append: the text ends there.
inline constexpr char kEndOfFileByte = '\x1A';

struct DecodedPriceListText {
    std::string_view text;  // UTF-8, without a byte order mark, up to an end-of-file byte
    PriceListEncoding encoding = PriceListEncoding::Utf8;
    bool endOfFileByte = false;    // the text ended at an end-of-file byte
    std::size_t ignoredBytes = 0;  // of the file, after the end-of-file byte
    // About how many lines the text has (its LFs, or its CRs where they are more, as in a file
    // of lone CRs), counted while it was decoded, for sizing what is read from it.
    std::size_t lines = 0;
};

// Turns the file's bytes into UTF-8 text. A UTF-8 byte order mark is dropped; UTF-16 with its
// byte order mark (either byte order) is converted; anything else that is not valid UTF-8 is
// taken as Windows-1252, which counter PCs commonly write. The text ends at the first
// end-of-file byte (in UTF-16, the character U+001A), as reading a file as text does.
// A NUL is kept: the record scanner refuses it.
std::string DecodePriceListText(std::string_view bytes);

// The same, without a copy where none is needed: the text is a view of `bytes` when they are
// UTF-8 already, else of their conversion, kept in `converted`.
DecodedPriceListText DecodePriceListText(std::string_view bytes, std::string& converted);

}  // namespace dishmere

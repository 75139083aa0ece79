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

// Where the text lies in a price list's bytes, and how it is encoded: for a reader that keeps
// the text in memory of its own.
struct PriceListLayout {
    PriceListEncoding encoding = PriceListEncoding::Utf8;
    std::size_t offset = 0;  // after a byte order mark
    std::size_t length = 0;  // in bytes, up to an end-of-file byte
    bool endOfFileByte = false;
    std::size_t ignoredBytes = 0;
    // In UTF-8 text, where its first NUL is (npos for none); npos for text to be converted.
    std::size_t firstNul = std::string_view::npos;
};
PriceListLayout ExaminePriceListBytes(std::string_view bytes);
// The same, a large text looked through in up to `pieces` pieces at once.
PriceListLayout ExaminePriceListBytes(std::string_view bytes, std::size_t pieces);
// How many bytes the text takes in UTF-8.
std::size_t ConvertedPriceListLength(std::string_view bytes, const PriceListLayout& layout);
// Writes the text in UTF-8 at `out`, which has room for ConvertedPriceListLength bytes and may
// be `bytes` itself (at or before the text) when the text is UTF-8 already.
void ConvertPriceListText(std::string_view bytes, const PriceListLayout& layout, char* out);

}  // namespace dishmere

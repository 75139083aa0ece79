#include "catalogue/LineEnd.h"

namespace dishmere {

namespace {

// The first position from `pos` on that can begin a line end, or the text's size.
std::size_t FindLineEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && !IsLineEndCharacter(text[pos])) ++pos;
    return pos;
}

}  // namespace

std::size_t NextLineStart(std::string_view text, std::size_t pos) {
    const std::size_t end = FindLineEnd(text, pos);
    return end + LineEndLength(text, end);
}

std::size_t LineNumberAt(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    for (std::size_t i = FindLineEnd(text, 0); i < pos && i < text.size();
         i = FindLineEnd(text, i)) {
        i += LineEndLength(text, i);
        if (i > pos) break;
        ++line;
    }
    return line;
}

}  // namespace dishmere

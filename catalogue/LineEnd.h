#pragma once

#include <cstddef>
#include <string_view>

namespace dishmere {

// A line of a price list ends at CR LF, at LF or at a lone CR. The reader, the line numbers of
// its errors and the checker's report all count lines by this one rule.

// Whether `c` can begin a line end.
constexpr bool IsLineEndCharacter(char c) { return c == '\r' || c == '\n'; }

// The length of the line end that begins at `pos`: 2 for CR LF, 1 for LF or a lone CR, 0 when
// none begins there (also at or past the end of the text).
constexpr std::size_t LineEndLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !IsLineEndCharacter(text[pos])) return 0;
    return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

// Where the line after the one that `pos` stands on begins, or the text's size when that line
// is the last.
std::size_t NextLineStart(std::string_view text, std::size_t pos);

// The line, counted from 1, that the character at `pos` stands on.
std::size_t LineNumberAt(std::string_view text, std::size_t pos);

}  // namespace dishmere

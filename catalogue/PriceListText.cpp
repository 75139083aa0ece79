#include "catalogue/PriceListText.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalogue/Parallel.h"

namespace dishmere {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Looks through text that is not UTF-16 once, for where it ends (at the first end-of-file
// byte), whether it is valid UTF-8 up to there, and where its first NUL is. Plain ASCII, the
// bulk of a price list, is passed over sixteen bytes at a time where the processor has SSE2.
struct TextFacts {
    std::size_t length = 0;
    bool endOfFileByte = false;
    bool utf8 = true;
    std::size_t firstNul = std::string_view::npos;
};

TextFacts Examine(std::string_view text) {
    TextFacts facts;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
        const __m128i endOfFile = _mm_set1_epi8(kEndOfFileByte);
        const __m128i nul = _mm_setzero_si128();
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            auto special = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, endOfFile), _mm_cmpeq_epi8(chunk, nul))));
            if (facts.utf8) special |= static_cast<unsigned>(_mm_movemask_epi8(chunk));
            if (special != 0) {
                p += std::countr_zero(special);
                break;
            }
            p += 16;
        }
        if (p == end) break;
#endif
        const auto c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(kEndOfFileByte)) {
            facts.endOfFileByte = true;
            break;
        }
        if (c == 0 && facts.firstNul == std::string_view::npos) {
            facts.firstNul = static_cast<std::size_t>(p - begin);
        }
        if (c >= 0x80 && facts.utf8) {
            const std::size_t length =
                Utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
            if (length != 0) {
                p += length;
                continue;
            }
            facts.utf8 = false;
        }
        ++p;
    }
    facts.length = static_cast<std::size_t>(p - begin);
    return facts;
}

// The same, the text looked through in up to `pieces` pieces at once, split after line
// feeds: no UTF-8 sequence holds a line feed, so each piece is valid on its own exactly when
// it is valid within the whole.
TextFacts ExamineInPieces(std::string_view text, std::size_t pieces) {
    std::vector<std::size_t> starts{0};
    for (std::size_t k = 1; k < pieces; ++k) {
        const std::size_t lineFeed = text.find('\n', std::max(text.size() / pieces * k, starts.back()));
        if (lineFeed == std::string_view::npos || lineFeed + 1 >= text.size()) break;
        starts.push_back(lineFeed + 1);
    }
    if (starts.size() == 1) return Examine(text);
    std::vector<TextFacts> found(starts.size());
    RunInParallel(starts.size(), [&](std::size_t k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        found[k] = Examine(text.substr(starts[k], end - starts[k]));
    });
    // The text ends in the first piece that meets an end-of-file byte; what follows it counts
    // for nothing.
    TextFacts facts;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const TextFacts& piece = found[k];
        facts.utf8 = facts.utf8 && piece.utf8;
        if (facts.firstNul == std::string_view::npos && piece.firstNul != std::string_view::npos) {
            facts.firstNul = starts[k] + piece.firstNul;
        }
        facts.length = starts[k] + piece.length;
        if (piece.endOfFileByte) {
            facts.endOfFileByte = true;
            break;
        }
    }
    return facts;
}

// The UTF-8 form of `c` written at `out`; gives the position after it.
char* PutUtf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes there are
// kept as the C1 control of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// Hands every character of the text that `layout` finds in `bytes` to `emit`, for a text that
// is not UTF-8 already. In UTF-16 a surrogate without its partner and a last odd byte each
// become U+FFFD.
template <typename Emit>
void ForEachCharacter(std::string_view bytes, const PriceListLayout& layout, const Emit& emit) {
    const std::string_view text = bytes.substr(layout.offset, layout.length);
    if (layout.encoding == PriceListEncoding::Windows1252) {
        for (const char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            emit(b >= 0x80 && b <= 0x9F ? char32_t{kWindows1252High[b - 0x80]} : char32_t{b});
        }
        return;
    }
    const bool bigEndian = layout.encoding == PriceListEncoding::Utf16BigEndian;
    const auto unit = [text, bigEndian](std::size_t i) {
        const auto first = static_cast<unsigned char>(text[2 * i]);
        const auto second = static_cast<unsigned char>(text[2 * i + 1]);
        return static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    const std::size_t units = text.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                emit(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                ++i;
                continue;
            }
        }
        emit(u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t{u});
    }
    if (text.size() % 2 != 0) emit(kReplacement);
}

}  // namespace

PriceListLayout ExaminePriceListBytes(std::string_view bytes) { return ExaminePriceListBytes(bytes, 1); }

PriceListLayout ExaminePriceListBytes(std::string_view bytes, std::size_t pieces) {
    PriceListLayout layout;
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    if (littleEndian || bytes.substr(0, 2) == "\xFE\xFF") {
        layout.encoding =
            littleEndian ? PriceListEncoding::Utf16LittleEndian : PriceListEncoding::Utf16BigEndian;
        layout.offset = 2;
        layout.length = bytes.size() - 2;
        const char first = littleEndian ? kEndOfFileByte : '\0';
        const char second = littleEndian ? '\0' : kEndOfFileByte;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == first && bytes[i + 1] == second) {
                layout.endOfFileByte = true;
                layout.length = i - 2;
                layout.ignoredBytes = bytes.size() - i - 2;
                break;
            }
        }
        return layout;
    }
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (bytes.substr(0, kBom.size()) == kBom) layout.offset = kBom.size();
    const std::string_view text = bytes.substr(layout.offset);
    const TextFacts facts = ExamineInPieces(text, pieces);
    layout.length = facts.length;
    layout.endOfFileByte = facts.endOfFileByte;
    if (facts.endOfFileByte) layout.ignoredBytes = text.size() - facts.length - 1;
    if (facts.utf8) {
        layout.firstNul = facts.firstNul;
    } else {
        layout.encoding = PriceListEncoding::Windows1252;
    }
    return layout;
}

std::size_t ConvertedPriceListLength(std::string_view bytes, const PriceListLayout& layout) {
    if (layout.encoding == PriceListEncoding::Utf8) return layout.length;
    std::size_t length = 0;
    ForEachCharacter(bytes, layout, [&length](char32_t c) { length += Utf8Length(c); });
    return length;
}

void ConvertPriceListText(std::string_view bytes, const PriceListLayout& layout, char* out) {
    if (layout.encoding == PriceListEncoding::Utf8) {
        if (layout.length != 0) std::memmove(out, bytes.data() + layout.offset, layout.length);
        return;
    }
    ForEachCharacter(bytes, layout, [&out](char32_t c) { out = PutUtf8(out, c); });
}

DecodedPriceListText DecodePriceListText(std::string_view bytes, std::string& converted) {
    const PriceListLayout layout = ExaminePriceListBytes(bytes);
    DecodedPriceListText decoded{bytes.substr(layout.offset, layout.length), layout.encoding,
                                 layout.endOfFileByte, layout.ignoredBytes};
    if (layout.encoding != PriceListEncoding::Utf8) {
        converted.assign(ConvertedPriceListLength(bytes, layout), '\0');
        ConvertPriceListText(bytes, layout, converted.data());
        decoded.text = converted;
    }
    return decoded;
}

std::string DecodePriceListText(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodePriceListText(bytes, converted).text;
    if (text.data() == converted.data()) return converted;
    return std::string(text);
}

}  // namespace dishmere

#include "catalogue/PriceListText.h"

#include <algorithm>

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

// The line ends of some text, to tell about how many lines it has.
struct LineEnds {
    std::size_t lineFeeds = 0;
    std::size_t carriageReturns = 0;
    void Add(char c) {
        lineFeeds += c == '\n' ? 1 : 0;
        carriageReturns += c == '\r' ? 1 : 0;
    }
    std::size_t Lines() const { return std::max(lineFeeds, carriageReturns); }
};

// Adds the line ends of the kBlock bytes at `p` and gives all their bits: one loop without an
// early exit, which the compiler turns into a few vector instructions.
constexpr std::size_t kBlock = 64;
unsigned char ScanBlock(const char* p, LineEnds& ends) {
    unsigned char bits = 0, lineFeeds = 0, carriageReturns = 0;  // kBlock fits in each
    for (std::size_t i = 0; i < kBlock; ++i) {
        const auto byte = static_cast<unsigned char>(p[i]);
        bits |= byte;
        lineFeeds = static_cast<unsigned char>(lineFeeds + (byte == '\n'));
        carriageReturns = static_cast<unsigned char>(carriageReturns + (byte == '\r'));
    }
    ends.lineFeeds += lineFeeds;
    ends.carriageReturns += carriageReturns;
    return bits;
}

LineEnds CountLineEnds(std::string_view text) {
    LineEnds ends;
    std::size_t i = 0;
    for (; text.size() - i >= kBlock; i += kBlock) ScanBlock(text.data() + i, ends);
    for (; i < text.size(); ++i) ends.Add(text[i]);
    return ends;
}

// Whether the text is valid UTF-8, its line ends counted on the way (up to where it is not).
bool IsUtf8(std::string_view text, LineEnds& ends) {
    std::size_t i = 0;
    while (i < text.size()) {
        const bool whole = text.size() - i >= kBlock;
        if (whole && ScanBlock(text.data() + i, ends) < 0x80) {
            i += kBlock;
            continue;
        }
        // A block with a byte above ASCII (its line ends counted already), or the last, shorter
        // one: byte by byte, each sequence whole, the last perhaps reaching into the next block.
        const std::size_t blockEnd = std::min(text.size(), i + kBlock);
        while (i < blockEnd) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                if (!whole) ends.Add(text[i]);
                ++i;
                continue;
            }
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) return false;
            i += length;
        }
    }
    return true;
}

// Where text that is not UTF-16 ends (at the first end-of-file byte, which `decoded` then
// tells), and whether it is valid UTF-8 up to there.
bool Examine(std::string_view text, DecodedPriceListText& decoded) {
    if (const std::size_t end = text.find(kEndOfFileByte); end != std::string_view::npos) {
        decoded.endOfFileByte = true;
        decoded.ignoredBytes = text.size() - end - 1;
        text = text.substr(0, end);
    }
    decoded.text = text;
    LineEnds ends;
    if (!IsUtf8(text, ends)) return false;
    decoded.lines = ends.Lines();
    return true;
}

// Appends the UTF-8 form of `c`.
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes there are
// kept as the C1 control of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 text (without its byte order mark) in UTF-8. A surrogate without its partner and a
// last odd byte each become U+FFFD.
void ConvertUtf16(std::string_view text, bool bigEndian, std::string& out) {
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
                PutUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                ++i;
                continue;
            }
        }
        PutUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t{u});
    }
    if (text.size() % 2 != 0) PutUtf8(out, kReplacement);
}

}  // namespace

DecodedPriceListText DecodePriceListText(std::string_view bytes, std::string& converted) {
    DecodedPriceListText decoded;
    converted.clear();
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    if (littleEndian || bytes.substr(0, 2) == "\xFE\xFF") {
        decoded.encoding =
            littleEndian ? PriceListEncoding::Utf16LittleEndian : PriceListEncoding::Utf16BigEndian;
        std::string_view text = bytes.substr(2);
        const char first = littleEndian ? kEndOfFileByte : '\0';
        const char second = littleEndian ? '\0' : kEndOfFileByte;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            if (text[i] == first && text[i + 1] == second) {
                decoded.endOfFileByte = true;
                decoded.ignoredBytes = text.size() - i - 2;
                text = text.substr(0, i);
                break;
            }
        }
        converted.reserve(text.size() / 2 * 3 / 2 + 4);
        ConvertUtf16(text, !littleEndian, converted);
        decoded.text = converted;
        decoded.lines = CountLineEnds(decoded.text).Lines();
        return decoded;
    }
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const std::string_view text =
        bytes.substr(0, kBom.size()) == kBom ? bytes.substr(kBom.size()) : bytes;
    if (!Examine(text, decoded)) {
        decoded.encoding = PriceListEncoding::Windows1252;
        converted.reserve(decoded.text.size() + decoded.text.size() / 8);
        for (const char ch : decoded.text) {
            const auto b = static_cast<unsigned char>(ch);
            PutUtf8(converted,
                    b >= 0x80 && b <= 0x9F ? char32_t{kWindows1252High[b - 0x80]} : char32_t{b});
        }
        decoded.text = converted;
        decoded.lines = CountLineEnds(decoded.text).Lines();
    }
    return decoded;
}

std::string DecodePriceListText(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodePriceListText(bytes, converted).text;
    if (!converted.empty() && text.data() == converted.data()) return converted;
    return std::string(text);
}

}  // namespace dishmere

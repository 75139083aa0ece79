#include "catalogue/PriceListText.h"

#include <cstdint>
#include <cstring>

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

bool IsValidUtf8(std::string_view s) {
    while (!s.empty()) {
        // Plain ASCII, the bulk of a price list, eight bytes at a time.
        while (s.size() >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data(), sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            s.remove_prefix(sizeof word);
        }
        if (s.empty()) break;
        const std::size_t length = Utf8SequenceLength(s);
        if (length == 0) return false;
        s.remove_prefix(length);
    }
    return true;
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

// Converts characters given one by one by `decode(emit)` in two rounds, the first to count
// the bytes of the result, so that it is allocated once at its size.
template <typename Decode>
std::string Convert(const Decode& decode) {
    std::size_t length = 0;
    decode([&length](char32_t c) { length += Utf8Length(c); });
    std::string out(length, '\0');
    char* at = out.data();
    decode([&at](char32_t c) { at = PutUtf8(at, c); });
    return out;
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes there are
// kept as the C1 control of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string FromWindows1252(std::string_view bytes) {
    return Convert([bytes](const auto& emit) {
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            emit(b >= 0x80 && b <= 0x9F ? char32_t{kWindows1252High[b - 0x80]} : char32_t{b});
        }
    });
}

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 of either byte order, without its byte order mark, up to the character U+001A. A
// surrogate without its partner and a last odd byte each become U+FFFD.
std::string FromUtf16(std::string_view bytes, bool bigEndian, bool& endOfFile,
                      std::size_t& ignoredBytes) {
    const auto unit = [bytes, bigEndian](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    std::size_t units = bytes.size() / 2;
    endOfFile = false;
    ignoredBytes = 0;
    for (std::size_t i = 0; i < units; ++i) {
        if (unit(2 * i) == static_cast<char16_t>(kEndOfFileByte)) {
            endOfFile = true;
            ignoredBytes = bytes.size() - 2 * i - 2;
            units = i;
            break;
        }
    }
    const bool oddByte = !endOfFile && bytes.size() % 2 != 0;
    return Convert([&](const auto& emit) {
        for (std::size_t i = 0; i < units; ++i) {
            const char16_t u = unit(2 * i);
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
                const char16_t low = unit(2 * i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    emit(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                    ++i;
                    continue;
                }
            }
            emit(u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t{u});
        }
        if (oddByte) emit(kReplacement);
    });
}

}  // namespace

DecodedPriceListText DecodePriceListText(std::string_view bytes, std::string& converted) {
    DecodedPriceListText decoded;
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    if (littleEndian || bytes.substr(0, 2) == "\xFE\xFF") {
        decoded.encoding =
            littleEndian ? PriceListEncoding::Utf16LittleEndian : PriceListEncoding::Utf16BigEndian;
        converted =
            FromUtf16(bytes.substr(2), !littleEndian, decoded.endOfFileByte, decoded.ignoredBytes);
        decoded.text = converted;
        return decoded;
    }
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    if (const std::size_t end = bytes.find(kEndOfFileByte); end != std::string_view::npos) {
        decoded.endOfFileByte = true;
        decoded.ignoredBytes = bytes.size() - end - 1;
        bytes = bytes.substr(0, end);
    }
    if (IsValidUtf8(bytes)) {
        decoded.text = bytes;
        return decoded;
    }
    decoded.encoding = PriceListEncoding::Windows1252;
    converted = FromWindows1252(bytes);
    decoded.text = converted;
    return decoded;
}

std::string DecodePriceListText(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodePriceListText(bytes, converted).text;
    if (text.data() == converted.data()) return converted;
    return std::string(text);
}

}  // namespace dishmere

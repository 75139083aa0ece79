#include "PriceList.h"

#include <fstream>
#include <system_error>

namespace dishmere {

bool PriceTable::Add(std::string key, Currency price) {
    return prices_.try_emplace(std::move(key), price).second;
}

std::optional<Currency> PriceTable::Find(std::string_view brand,
                                         std::string_view priceName) const {
    std::string key;
    key.reserve(brand.size() + priceName.size());
    key.append(brand).append(priceName);
    const auto found = prices_.find(std::string_view(key));
    if (found == prices_.end()) return std::nullopt;
    return found->second;
}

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
        const std::size_t length = Utf8SequenceLength(s);
        if (length == 0) return false;
        s.remove_prefix(length);
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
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

std::string FromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F) {
            AppendUtf8(out, kWindows1252High[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

enum class FieldEnd { Comma, LineEnd, EndOfText };

// Walks the decoded text field by field, counting lines (CR LF, LF and a lone CR each end one).
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    std::size_t line() const { return line_; }

    // True when nothing but blanks is left of the text.
    bool AtEndOfText() const {
        std::size_t i = pos_;
        while (i < text_.size() && IsBlank(text_[i])) ++i;
        return i == text_.size();
    }

    // Skips lines that hold nothing but blanks; true when only such lines remain.
    bool SkipBlankLinesAndCheckEnd() {
        for (;;) {
            std::size_t i = pos_;
            while (i < text_.size() && IsBlank(text_[i])) ++i;
            if (i == text_.size()) {
                pos_ = i;
                return true;
            }
            if (!IsLineEnd(text_[i])) return false;
            pos_ = i;
            ConsumeLineEnd();
        }
    }

    // Reads one field into `value`; gives how it ended, or an error explanation.
    std::optional<std::string> Read(std::string& value, FieldEnd& end) {
        value.clear();
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (pos_ == text_.size() || IsLineEnd(text_[pos_])) {
                    return std::string("a quoted field has no closing quote on its line");
                }
                const char c = text_[pos_++];
                if (c != '"') {
                    value += c;
                } else if (pos_ < text_.size() && text_[pos_] == '"') {
                    value += '"';  // a doubled quote stands for one quote
                    ++pos_;
                } else {
                    break;
                }
            }
            while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
            if (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) {
                return std::string("there is text after the closing quote of a field");
            }
        } else {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_])) ++pos_;
            std::size_t stop = pos_;
            while (stop > start && IsBlank(text_[stop - 1])) --stop;
            value.assign(text_.substr(start, stop - start));
        }
        if (pos_ == text_.size()) {
            end = FieldEnd::EndOfText;
        } else if (text_[pos_] == ',') {
            end = FieldEnd::Comma;
            ++pos_;
        } else {
            end = FieldEnd::LineEnd;
            ConsumeLineEnd();
        }
        return std::nullopt;
    }

private:
    void ConsumeLineEnd() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

PriceListError GeneralError(std::size_t line, std::string explanation) {
    return PriceListError{PriceListFailure::General, line, std::move(explanation)};
}

// The line, counted from 1, that the character at `pos` stands on.
std::size_t LineAt(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        const bool lineEnd =
            text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (lineEnd) ++line;
    }
    return line;
}

}  // namespace

std::string DecodePriceListText(std::string_view bytes) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return FromWindows1252(bytes);
}

std::optional<PriceListError> ScanPriceRecords(
    std::string_view text, const std::function<bool(PriceRecord&&)>& onRecord) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return GeneralError(LineAt(text, nul),
                            "the file holds NUL bytes; it is not a text file (UTF-16?)");
    }
    FieldReader reader(text);
    PriceRecord record;
    std::string priceText;
    // Blank lines are skipped only where a line may begin: at the start and after a record
    // that ended its line. After a comma another field must follow.
    FieldEnd end = FieldEnd::LineEnd;
    for (;;) {
        if (end != FieldEnd::Comma && reader.SkipBlankLinesAndCheckEnd()) break;
        record.line = reader.line();
        std::string* const fields[3] = {&record.brand, &record.priceName, &priceText};
        std::size_t priceLine = 0;
        for (int i = 0; i < 3; ++i) {
            if (reader.AtEndOfText()) {
                return GeneralError(record.line, "the file ends inside a record");
            }
            priceLine = reader.line();
            if (auto problem = reader.Read(*fields[i], end)) {
                return GeneralError(priceLine, std::move(*problem));
            }
            if (i < 2 && end == FieldEnd::EndOfText) {
                return GeneralError(record.line, "the file ends inside a record");
            }
        }
        const std::optional<Currency> price = Currency::Parse(priceText);
        if (!price) {
            return GeneralError(priceLine,
                                "the price \"" + priceText + "\" is not a plain decimal number");
        }
        record.price = *price;
        if (!onRecord(std::move(record))) return std::nullopt;
        record = PriceRecord{};
    }
    return std::nullopt;
}

PriceListResult ParsePriceList(std::string_view bytes) {
    const std::string text = DecodePriceListText(bytes);
    PriceList list;
    // A record line is some 30 bytes; reserving avoids rehashing on large lists.
    list.prices.reserve(text.size() / 32 + 8);
    std::optional<PriceListError> failure;
    std::string previousBrand;
    auto error = ScanPriceRecords(text, [&](PriceRecord&& record) {
        const std::size_t line = record.line;
        if (!list.prices.Add(record.brand + record.priceName, record.price)) {
            failure = GeneralError(line, "the price of \"" + record.priceName + "\" for \"" +
                                             record.brand + "\" is given twice");
            return false;
        }
        if (record.brand != previousBrand) {
            list.brands.push_back(record.brand);
            previousBrand = std::move(record.brand);
        }
        return true;
    });
    if (error) return *error;
    if (failure) return *failure;
    return list;
}

PriceListResult ReadPriceListFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return PriceListError{PriceListFailure::Missing, 0, "the file does not exist"};
    }
    if (ec) return GeneralError(0, "the file cannot be examined: " + ec.message());
    if (std::filesystem::is_directory(status)) {
        return GeneralError(0, "a directory stands where the file should be");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return GeneralError(0, "the file cannot be opened for reading");
    std::string bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return GeneralError(0, "the file cannot be read to its end");
    return ParsePriceList(bytes);
}

std::string FormatPriceRecord(std::string_view brand, std::string_view priceName,
                              Currency price) {
    std::string line;
    auto quoted = [&line](std::string_view field) {
        line += '"';
        for (const char c : field) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    };
    quoted(brand);
    line += ',';
    quoted(priceName);
    line += ',';
    line += price.ToPlainText();
    line += "\r\n";
    return line;
}

}  // namespace dishmere

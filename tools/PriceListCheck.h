#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dishmere {

struct PriceListProblem {
    enum class Severity {
        StopsStartUp,  // the program would refuse the file and end at start-up
        Unpriceable,   // the program starts, but a brand cannot be priced
        Warning,       // the program works, but the data is probably not what was meant
    };
    Severity severity = Severity::StopsStartUp;
    std::size_t line = 0;  // 0 when the problem concerns the whole file
    std::string text;
};

struct PriceListReport {
    std::vector<PriceListProblem> problems;  // in the order of the file
    std::size_t records = 0;
    std::size_t brands = 0;
    bool fileMissing = false;  // neither the file nor perhaps its folder exists
    bool fileReadable = false;
    bool WouldStart() const;
    bool Passes() const;  // the program would start and could price every brand
};

// Whether the picture at this full path loads as the program would load it.
using PictureCheck = std::function<bool(const std::string& path)>;

// Reads the price list with the program's own reader and reports every problem it finds:
// format errors (reading goes on at the next line), duplicate keys with both lines, brands
// lacking a price name, unknown price names, brands listed more than once, prices of zero or
// less, and brands whose picture in `dataDirectory` is missing, unreadable or unsafe to name.
PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureLoads);

}  // namespace dishmere

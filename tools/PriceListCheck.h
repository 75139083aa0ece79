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
        Unseen,        // the program starts, but the counter user cannot see a picture
        Warning,       // the program works, but the data is probably not what was meant
    };
    Severity severity = Severity::StopsStartUp;
    std::size_t line = 0;  // 0 when the problem concerns the whole file
    std::string text;
    // How many problems this entry stands for: 1, or, for the entry that sums up the problems
    // of one kind past the first hundred, all of those.
    std::size_t count = 1;
};

struct PriceListReport {
    std::vector<PriceListProblem> problems;  // in the order of the file
    std::size_t records = 0;
    std::size_t brands = 0;
    bool fileMissing = false;  // neither the file nor perhaps its folder exists
    bool fileReadable = false;
    // False when the check could not go on to the end of the file (it ran out of memory): a
    // problem at line 0 says so, and the program's verdict is then unknown.
    bool complete = true;
    bool WouldStart() const;
    bool Passes() const;  // the program would start and could price every brand
};

// What the program's picture reader makes of an existing picture file.
struct PictureOutcome {
    enum class Kind {
        Loads,
        CutShort,    // a GIF whose data ends early (an incomplete copy)
        Unreadable,  // no picture the program can read: not a GIF, damaged, too large
    };
    Kind kind = Kind::Loads;
    PictureOutcome(Kind k) : kind(k) {}  // implicit, so that a check can return a Kind
    // For a reader that tells only whether the picture loads.
    PictureOutcome(bool loads) : kind(loads ? Kind::Loads : Kind::Unreadable) {}
};

// Loads the picture at this full path as the program would. It is asked only about regular
// files that exist; the checker itself tells missing files, links and access apart.
using PictureCheck = std::function<PictureOutcome(const std::string& path)>;

// Reads the price list once, as the program's own reader does (the same file access, decoding,
// record scanner and table), and reports every problem it finds: format errors (reading goes
// on at the line after the one where the failing record began), duplicate keys with both lines,
// brands lacking a price name, unknown price names, brands listed more than once, prices of
// zero or less (no quotation with them is right: the brand cannot be priced), and brands whose
// picture in `dataDirectory` is missing (or named in another letter case), cut short,
// unreadable, unsafe to name or a link leading out of the folder.
// It warns when the counter user could not read the list or a picture (mode bits for others,
// folders that others cannot enter), and names the likely cause of the usual spreadsheet
// exports (semicolons, empty columns, decimal commas, other quotes, blanks inside quotes)
// once, in the text of the first problem of the line where it is first seen. Problems of one
// kind past the first hundred are summed up in one entry.
//
// With `othersMustRead` (the check run by root, who can read anything), a list or picture that
// other users cannot read, or a folder they cannot enter on the way, is an error: the program
// runs as the counter user.
PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureCheck, bool othersMustRead = false);

}  // namespace dishmere

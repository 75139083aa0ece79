#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dishmere {

struct PriceListProblem {
    enum class Severity {
        StopsStartUp,   // the program would refuse the file and end at start-up
        Unpriceable,    // the program starts, but a brand cannot be priced
        Unseen,         // the program starts, but the counter user cannot see a picture
        Changeable,     // the program works, but users other than root could change what it reads
        Unpublishable,  // publish refuses the list (it may be cut short; a picture is nowhere)
        Warning,        // the program works, but the data is probably not what was meant
        Note,           // nothing wrong: what publish will do, for the administrator to know
    };
    Severity severity = Severity::StopsStartUp;
    // Whether it makes the check fail: neither a warning nor a note.
    bool IsError() const { return severity < Severity::Warning; }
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
    // The program would start and could price every brand, and no problem is an error.
    bool Passes() const;
};

// What the program's picture reader makes of an existing picture file.
struct PictureOutcome {
    enum class Kind {
        Loads,
        CutShort,    // a GIF whose data ends early (an incomplete copy)
        Unreadable,  // no picture the program can read: not a GIF, damaged, too large
        Unopened,    // the user running the check may not open it, so it was not read
    };
    Kind kind = Kind::Loads;
    PictureOutcome(Kind k) : kind(k) {}  // implicit, so that a check can return a Kind
    // For a reader that tells only whether the picture loads.
    PictureOutcome(bool loads) : kind(loads ? Kind::Loads : Kind::Unreadable) {}
};

// Loads the picture at this full path as the program would. It is asked only about regular
// files that exist; the checker itself tells missing files, links and access apart.
using PictureCheck = std::function<PictureOutcome(const std::string& path)>;

// Where the list checked stands, and who checks it.
struct PriceListCheckOptions {
    // Empty when the list is checked where a counter reads it, in its data folder. Otherwise
    // the list is one prepared elsewhere for `dishmere-admin publish`, and this is the data
    // folder it would be published to, whose pictures publish keeps for the brands whose picture
    // the list's folder lacks. Who may read the list's own folder then does not matter, since
    // publish writes every file readable by all; a last record without a line end and a brand
    // whose picture is in neither folder are errors, as publish refuses them.
    std::string publishedTo;
    // The check is run by root, who can read anything: a list or picture that other users
    // cannot read, or a folder they cannot enter on the way, is an error, since the program
    // runs as the counter user.
    bool othersMustRead = false;
    // In the data folder: why users other than root (the administrators) could change the file
    // or folder at this path, or swap it through a folder on the way, with what mends it, as
    // the report says it; empty when nobody could. Asked of the list and of each picture; not
    // asked when empty.
    std::function<std::string(const std::string& path)> changeableByOthers;
};

// Reads the price list once, as the program's own reader does (the same file access, decoding,
// record scanner and table), and reports every problem it finds: format errors (reading goes
// on at the line after the one where the failing record began), duplicate keys with both lines,
// brands lacking a price name, unknown price names, brands listed more than once, prices of
// zero or less (which no quotation can show), and brands whose picture in `dataDirectory` is
// missing (or named in another letter case), cut short, unreadable, unsafe to name or a link
// leading out of the folder. In the data folder, it warns when the counter user could not read
// the list or a picture (mode bits for others, folders that others cannot enter), and names
// what users other than root could change (`changeableByOthers`). It names the likely cause of
// the usual spreadsheet exports (semicolons, empty columns, decimal commas, other quotes,
// blanks inside quotes) once, in the text of the first problem of the line where it is first
// seen. Problems of one kind past the first hundred are summed up in one entry.
PriceListReport CheckPriceList(const std::string& path, const std::string& dataDirectory,
                               const PictureCheck& pictureCheck,
                               const PriceListCheckOptions& options = {});

}  // namespace dishmere

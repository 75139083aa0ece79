#pragma once

// What the parts of the price list check share: the kinds of problem, the list that holds
// them (a hundred of each kind at most, the rest summed up in one entry), and how texts of
// the file are quoted in the report.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/files/DurableFile.h"
#include "tools/PriceListCheck.h"

namespace dishmere::pricecheck {

// A path from its UTF-8 text (the price list's and the command line's); durable::Utf8Name
// gives the text back. A narrow string given to std::filesystem is read in the system's code
// page on Windows, not as UTF-8.
std::filesystem::path PathOf(std::string_view utf8);

using Severity = PriceListProblem::Severity;

// Problems of one kind listed one by one; the ones after them are summed up in one more.
inline constexpr std::size_t kListedAlike = 100;

enum class Kind {
    Format,          // the scanner stops here
    Key,             // a key given again
    PriceName,       // none of the seven
    Price,           // zero or less
    Listing,         // a brand listed again
    MissingPrices,   // a brand lacking price names
    PictureName,     // a brand that cannot name its picture file
    Picture,         // missing, cut short, unreadable, a link out of the folder
    PictureNowhere,  // for publish: in neither the list's folder nor the data folder
    PicturesKept,    // for publish: those the data folder has and the list's folder lacks
    Access,          // the list, or a folder on its way, that other users cannot read or enter
    PictureAccess,   // the same of a picture or of the pictures' folder
    Changeable,      // the list, a picture or a folder that users other than root could change
    Ignored,         // text after an end-of-file byte
    Unended,         // a last record without a line end
};
inline constexpr std::size_t kKinds = 15;

struct KindInfo {
    Severity severity;
    // For the entry that sums up those not listed: one, and more than one.
    const char* singular;
    const char* plural;
};
inline constexpr KindInfo kKindInfo[kKinds] = {
    {Severity::StopsStartUp, "format error", "format errors"},
    {Severity::StopsStartUp, "price given again", "prices given again"},
    {Severity::Warning, "record with an unknown price name", "records with an unknown price name"},
    {Severity::Unpriceable, "price of zero or less", "prices of zero or less"},
    {Severity::Warning, "brand listed again", "brands listed again"},
    {Severity::Unpriceable, "brand lacking prices", "brands lacking prices"},
    {Severity::Warning, "brand that cannot name a picture file",
     "brands that cannot name a picture file"},
    {Severity::Warning, "picture problem", "picture problems"},
    {Severity::Unpublishable, "picture in neither folder", "pictures in neither folder"},
    {Severity::Note, "note on the pictures kept", "notes on the pictures kept"},
    {Severity::Warning, "file or folder that other users cannot reach",
     "files and folders that other users cannot reach"},
    {Severity::Warning, "picture or folder that other users cannot reach",
     "pictures and folders that other users cannot reach"},
    {Severity::Changeable, "file or folder that others could change",
     "files and folders that others could change"},
    {Severity::Warning, "ignored text", "ignored texts"},
    {Severity::Warning, "last record without a line end", "last records without a line end"},
};

class ProblemList {
  public:
    explicit ProblemList(std::vector<PriceListProblem>& problems) : problems_(problems) {
        for (std::size_t kind = 0; kind < kKinds; ++kind)
            severities_[kind] = kKindInfo[kind].severity;
    }

    // Problems of this kind count as `severity` from now on.
    void SetSeverity(Kind kind, Severity severity) {
        severities_[static_cast<std::size_t>(kind)] = severity;
    }

    // Counts a problem and lists it while fewer than the limit of its kind are listed;
    // `text()` makes its text only then. Gives where it is listed (for SetText()), or
    // kUnlisted.
    static constexpr std::size_t kUnlisted = SIZE_MAX;
    template <typename MakeText>
    std::size_t Add(Kind kind, std::size_t line, MakeText&& text) {
        Tally& tally = tallies_[static_cast<std::size_t>(kind)];
        if (tally.listed == kListedAlike) {
            if (tally.unlisted++ == 0) tally.firstUnlisted = line;
            return kUnlisted;
        }
        ++tally.listed;
        problems_.push_back({severities_[static_cast<std::size_t>(kind)], line, text()});
        return problems_.size() - 1;
    }

    // The text of a listed problem, for one whose text needs what a later read finds.
    void SetText(std::size_t listed, std::string text) { problems_[listed].text = std::move(text); }

    // The likely cause of what is wrong on `line`, said in the first problem found there.
    void Hint(std::size_t line, std::string text) { hints_.emplace_back(line, std::move(text)); }

    // Sums up what was not listed, places the hints and puts everything in the order of the
    // file.
    void Finish();

  private:
    struct Tally {
        std::size_t listed = 0;
        std::size_t unlisted = 0;
        std::size_t firstUnlisted = 0;
    };
    std::vector<PriceListProblem>& problems_;
    std::array<Tally, kKinds> tallies_{};
    std::array<Severity, kKinds> severities_{};
    std::vector<std::pair<std::size_t, std::string>> hints_;
};

// A text of the file in quotes; a long one cut short.
std::string Quoted(std::string_view text);

// Permission bits as chmod writes them: "0640".
std::string ModeText(std::filesystem::perms perms);

// A path less a separator at its end ("/srv/data/" is "/srv/data").
std::filesystem::path WithoutTrailingSeparator(std::filesystem::path path);

}  // namespace dishmere::pricecheck

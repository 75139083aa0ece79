#include "tools/CheckProblems.h"

#include <algorithm>
#include <cstdio>

namespace dishmere::pricecheck {

// A text of the file in quotes; a long one cut short (at a character's start), since nobody
// reads a brand of a million characters.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 200;
    if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) +
           " bytes)";
}

std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Permission bits as chmod writes them: "0640".
std::string ModeText(std::filesystem::perms perms) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o",
                  static_cast<unsigned>(perms & std::filesystem::perms::mask));
    return text;
}

std::filesystem::path WithoutTrailingSeparator(std::filesystem::path path) {
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

void ProblemList::Finish() {
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
        const Tally& tally = tallies_[kind];
        if (tally.unlisted == 0) continue;
        const std::string first = " after the first " + std::to_string(kListedAlike);
        std::string text = tally.unlisted == 1
                               ? std::string("one more ") + kKindInfo[kind].singular + " is here" +
                                     first + ", which are listed one by one"
                               : "this and " + std::to_string(tally.unlisted - 1) + " more " +
                                     kKindInfo[kind].plural + first + " are not listed one by one";
        if (static_cast<Kind>(kind) == Kind::Format) {
            text +=
                ". Is the file saved with commas between the fields? Correct the errors "
                "above and check again";
        }
        problems_.push_back(
            {severities_[kind], tally.firstUnlisted, std::move(text), tally.unlisted});
    }
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (auto& [line, hint] : hints_) {
        const auto [first, last] =
            std::equal_range(problems_.begin(), problems_.end(), PriceListProblem{{}, line, {}},
                             [](const auto& a, const auto& b) { return a.line < b.line; });
        // An error there is what the hint explains best.
        auto at = std::find_if(first, last,
                               [](const auto& p) { return p.severity == Severity::StopsStartUp; });
        if (at == last) at = first;
        if (at != last) {
            at->text += "; " + hint;
        } else {
            problems_.insert(last, {Severity::Warning, line, std::move(hint)});
        }
    }
}

}  // namespace dishmere::pricecheck

#include "tools/AccessChecks.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace dishmere::pricecheck {

namespace {

namespace fs = std::filesystem;

// Every folder on the way to `folder`, as written and with its links resolved.
std::set<fs::path> FoldersOnTheWay(const fs::path& folder) {
    std::set<fs::path> folders;
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    for (fs::path way : {absolute.lexically_normal(), fs::weakly_canonical(absolute, ec)}) {
        for (way = WithoutTrailingSeparator(way); !way.empty(); way = way.parent_path()) {
            folders.insert(way);
            if (way == way.root_path() || !way.has_relative_path()) break;
        }
    }
    return folders;
}

}  // namespace

void CheckAccess(const std::string& path, const std::string& dataDirectory, ProblemList& problems) {
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(path), ec);
    if ((status.permissions() & fs::perms::others_read) == fs::perms::none) {
        problems.Add(Kind::Access, 0, [&] {
            return "other users cannot read the price list (mode " +
                   ModeText(status.permissions()) +
                   "); the program runs as the counter user, who must be able to read it: "
                   "chmod a+r \"" +
                   path + "\"";
        });
    }
    std::set<fs::path> reported;
    const auto checkWay = [&](const fs::path& folder, const char* toWhat, Kind kind) {
        for (const fs::path& on : FoldersOnTheWay(folder)) {
            const fs::file_status folderStatus = fs::status(on, ec);
            if (ec || (folderStatus.permissions() & fs::perms::others_exec) != fs::perms::none ||
                !reported.insert(on).second) {
                continue;
            }
            problems.Add(kind, 0, [&] {
                return "other users cannot enter the folder " + durable::Utf8Name(on) + " (mode " +
                       ModeText(folderStatus.permissions()) +
                       "), so the counter user cannot reach " + toWhat + ": chmod a+x \"" +
                       durable::Utf8Name(on) + "\"";
            });
        }
    };
    const fs::path list = PathOf(path).parent_path();
    checkWay(list.empty() ? fs::path(".") : list, "the price list", Kind::Access);
    checkWay(dataDirectory.empty() ? fs::path(".") : PathOf(dataDirectory), "the pictures",
             Kind::PictureAccess);
}

void ChangeableChecks::Check(const std::string& path, std::size_t line) {
    if (!rule_) return;
    std::string why = rule_(path);
    if (why.empty() || !said_.insert(why).second) return;
    problems_.Add(Kind::Changeable, line, [&why] { return why; });
}

}  // namespace dishmere::pricecheck

#include "tools/Publish.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>

#include "app/files/DurableFile.h"
#include "app/files/PictureFile.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"
#include "tools/AdminConsole.h"
#include "tools/CheckProblems.h"
#include "tools/PriceListCheck.h"

// A publish changes the data folder in an order that leaves it usable whenever it stops:
//   1. the new list is read, and checked together with the pictures it will have;
//   2. the previous version is written to .dishmere/previous.new/, and every new file to a
//      temporary name beside its target, each synced; nothing the program reads has changed;
//   3. previous.new/ takes the place of previous/ (through previous.old/);
//   4. each picture is renamed over its target, then Prices.txt, then the pictures of brands
//      no longer listed and previous.old/ are removed.
// A full disk or a read-only folder stops it in step 2; a rename that fails in step 4 puts
// back the pictures and the previous version that it had changed. A kill at any point leaves the
// old list or the new one, and previous/ the list before the last one that was put in place; the
// next publish or rollback clears what a killed one left (RecoverLeftovers).

namespace dishmere {

namespace {

namespace fs = std::filesystem;
using pricecheck::PathOf;
constexpr auto& Utf8Of = durable::Utf8Name;

constexpr std::string_view kListName = "Prices.txt";
constexpr std::string_view kStateFolder = ".dishmere";
constexpr std::string_view kTemporarySuffix = ".publishing";

// The separator of this system's paths: a backslash on Windows.
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

// The folder's name as the administrator gave it, ending in a separator.
std::string FolderName(std::string name) {
    if (name.empty()) name = ".";
    if (name.back() != '/' && name.back() != '\\') name += kSeparator;
    return name;
}

struct FileRead {
    enum class State { Read, Missing, Failed };
    State state = State::Missing;
    std::string content;
    std::string error;  // for Failed: why, after the file's name
};

// The whole of a regular file. A FIFO or a device in its place is not opened, so that
// nothing waits on it.
FileRead ReadWholeFile(const fs::path& path) {
    FileRead read;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return read;
    read.state = FileRead::State::Failed;
    if (error) {
        read.error = "cannot be examined: " + error.message();
        return read;
    }
    if (status.type() != fs::file_type::regular) {
        read.error = "is not a regular file";
        return read;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        read.error = "cannot be examined: " + error.message();
        return read;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        read.error = "cannot be opened";
        return read;
    }
    read.content.resize(static_cast<std::size_t>(size));
    in.read(read.content.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size ||
        in.peek() != std::char_traits<char>::eof()) {
        read.error = "changed while it was read; try again";
        return read;
    }
    read.state = FileRead::State::Read;
    return read;
}

// What a list holds.

struct ListContent {
    bool readable = false;                                  // every record could be read
    std::vector<std::string> brands;                        // each once, in list order
    std::vector<std::pair<std::string, std::string>> keys;  // brand and price name, in order
    std::map<std::pair<std::string, std::string>, Currency> prices;
    bool HasBrand(const std::string& brand) const {
        return std::find(brands.begin(), brands.end(), brand) != brands.end();
    }
};

ListContent ReadListContent(const std::string& bytes) {
    ListContent list;
    const std::string text = DecodePriceListText(bytes);
    std::set<std::string> seen;
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        std::string brand(record.brand);
        if (seen.insert(brand).second) list.brands.push_back(brand);
        auto key = std::make_pair(std::move(brand), std::string(record.priceName));
        if (list.prices.emplace(key, record.price).second) list.keys.push_back(std::move(key));
    }
    list.readable = !scanner.error().has_value();
    return list;
}

std::string Money(Currency amount) {
    std::int64_t units = amount.Units();
    std::string sign;
    if (units < 0) {
        sign = "-";
        units = -units;
    }
    const std::int64_t whole = units / Currency::kUnitsPerDollar;
    std::int64_t fraction = units % Currency::kUnitsPerDollar;
    std::string digits = std::to_string(fraction + Currency::kUnitsPerDollar).substr(1);
    while (digits.size() > 2 && digits.back() == '0') digits.pop_back();
    return sign + "$" + std::to_string(whole) + "." + digits;
}

// The change a publish makes.

struct Picture {
    std::string name;
    std::string content;
};

struct Change {
    std::string newList;
    std::optional<std::string> oldList;  // none when the data folder has no list
    std::vector<Picture> written;        // new or changed pictures, with their new content
    std::vector<Picture> replaced;       // the target's pictures that `written` replaces
    std::vector<Picture> removed;        // pictures of brands no longer listed
    std::vector<std::string> lines;      // what changes, one line each
    std::string summary;
};

std::string Count(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The lines that tell the administrator what changes between the two lists.
void DescribeChange(const ListContent& before, const ListContent& after, Change& change) {
    std::size_t added = 0;
    std::size_t gone = 0;
    std::size_t changed = 0;
    std::size_t pricesAdded = 0;
    std::size_t pricesRemoved = 0;
    for (const std::string& brand : after.brands) {
        if (before.HasBrand(brand)) continue;
        change.lines.push_back("brand added: " + brand);
        ++added;
    }
    for (const std::string& brand : before.brands) {
        if (after.HasBrand(brand)) continue;
        change.lines.push_back("brand removed: " + brand);
        ++gone;
    }
    for (const auto& key : after.keys) {
        if (!before.HasBrand(key.first)) continue;
        const Currency price = after.prices.at(key);
        const auto old = before.prices.find(key);
        if (old == before.prices.end()) {
            change.lines.push_back("price added: " + key.first + ", " + key.second + ": " +
                                   Money(price));
            ++pricesAdded;
        } else if (old->second != price) {
            change.lines.push_back("price changed: " + key.first + ", " + key.second + ": " +
                                   Money(old->second) + " \u2192 " + Money(price));
            ++changed;
        }
    }
    for (const auto& key : before.keys) {
        if (!after.HasBrand(key.first) || after.prices.count(key) != 0) continue;
        change.lines.push_back("price removed: " + key.first + ", " + key.second + ": " +
                               Money(before.prices.at(key)));
        ++pricesRemoved;
    }
    for (const Picture& picture : change.written) {
        const bool existed =
            std::any_of(change.replaced.begin(), change.replaced.end(),
                        [&](const Picture& old) { return old.name == picture.name; });
        change.lines.push_back(std::string(existed ? "picture replaced: " : "picture added: ") +
                               picture.name);
    }
    for (const Picture& picture : change.removed) {
        change.lines.push_back("picture removed: " + picture.name);
    }
    change.summary = Count(added, "brand") + " added, " + std::to_string(gone) + " removed; " +
                     Count(changed, "price") + " changed";
    if (pricesAdded != 0) change.summary += ", " + std::to_string(pricesAdded) + " added";
    if (pricesRemoved != 0) change.summary += ", " + std::to_string(pricesRemoved) + " removed";
    change.summary += "; " + Count(change.written.size(), "picture") + " written, " +
                      std::to_string(change.removed.size()) + " removed.";
}

// The state folder.

struct StateFolder {
    fs::path root;
    fs::path previous;
    fs::path previousNew;
    fs::path previousOld;
    fs::path lock;
    explicit StateFolder(const fs::path& target)
        : root(target / PathOf(kStateFolder)),
          previous(root / "previous"),
          previousNew(root / "previous.new"),
          previousOld(root / "previous.old"),
          lock(root / "publish.lock") {}
};

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool RemoveTree(const fs::path& path, std::string& problem) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        problem = "cannot remove " + Utf8Of(path) + ": " + error.message();
        return false;
    }
    return true;
}

// What a publish or rollback that was stopped part way left behind: its temporary files, a
// previous version it had not put in place, or the previous version it was putting in place.
bool RecoverLeftovers(const fs::path& target, const StateFolder& state, std::string& problem) {
    if (Exists(state.previousNew) && !RemoveTree(state.previousNew, problem)) return false;
    if (Exists(state.previousOld)) {
        if (!Exists(state.previous)) {
            if (!durable::RenameOver(state.previousOld, state.previous, problem)) return false;
        } else if (!RemoveTree(state.previousOld, problem)) {
            return false;
        }
    }
    std::error_code error;
    for (fs::directory_iterator it(target, error), end; !error && it != end; it.increment(error)) {
        const std::string name = Utf8Of(it->path().filename());
        if (name.size() > kTemporarySuffix.size() && name.front() == '.' &&
            name.ends_with(kTemporarySuffix)) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
    return true;
}

fs::path TemporaryBeside(const fs::path& target) {
    return target.parent_path() /
           PathOf("." + Utf8Of(target.filename()) + std::string(kTemporarySuffix));
}

// Steps 2 to 4 of a publish (see the top of this file).
bool ApplyChange(const fs::path& target, const StateFolder& state, const Change& change,
                 std::string& problem) {
    std::vector<fs::path> temporaries;
    const auto undo = [&] {
        for (const fs::path& path : temporaries) {
            std::error_code error;
            fs::remove(path, error);
        }
        std::string ignored;
        RemoveTree(state.previousNew, ignored);
        return false;
    };

    // 2. The previous version and the temporary files.
    if (change.oldList) {
        if (!durable::MakeFolder(state.previousNew, problem)) return undo();
        for (const auto* pictures : {&change.replaced, &change.removed}) {
            for (const Picture& picture : *pictures) {
                if (!durable::WriteTemporary(state.previousNew / PathOf(picture.name),
                                             picture.content, problem)) {
                    return undo();
                }
            }
        }
        if (!durable::WriteTemporary(state.previousNew / PathOf(kListName), *change.oldList,
                                     problem) ||
            !durable::SyncFolder(state.previousNew, problem)) {
            return undo();
        }
    }
    for (const Picture& picture : change.written) {
        temporaries.push_back(TemporaryBeside(target / PathOf(picture.name)));
        if (!durable::WriteTemporary(temporaries.back(), picture.content, problem)) return undo();
    }
    const fs::path list = target / PathOf(kListName);
    temporaries.push_back(TemporaryBeside(list));
    if (!durable::WriteTemporary(temporaries.back(), change.newList, problem)) return undo();

    // 3. The previous version in place of the one before it; with no list replaced, the one
    // before it is no previous version of this list any longer.
    if (Exists(state.previous) &&
        !durable::RenameOver(state.previous, state.previousOld, problem)) {
        return undo();
    }
    if (change.oldList && !durable::RenameOver(state.previousNew, state.previous, problem)) {
        // Back as it was, so that rollback still works.
        std::string ignored;
        durable::RenameOver(state.previousOld, state.previous, ignored);
        return undo();
    }
    // 4. Pictures first, the list last: the new list finds every picture it needs. A rename
    // that fails here (on Windows, a list or picture held open by a reader that does not share
    // its deletion, for longer than RenameOver waits) puts back what this step had changed, so
    // that the data folder is as it was, previous version included.
    const auto putBack = [&](std::size_t renamed) {
        bool whole = true;
        for (std::size_t k = 0; k < renamed; ++k) {
            const std::string& name = change.written[k].name;
            const fs::path path = target / PathOf(name);
            const auto old =
                std::find_if(change.replaced.begin(), change.replaced.end(),
                             [&](const Picture& picture) { return picture.name == name; });
            std::string ignored;
            if (old == change.replaced.end()) {
                std::error_code error;
                whole = fs::remove(path, error) && whole;
            } else {
                whole = durable::WriteTemporary(temporaries[k], old->content, ignored) &&
                        durable::RenameOver(temporaries[k], path, ignored) && whole;
            }
        }
        std::string ignored;
        if (change.oldList) whole = RemoveTree(state.previous, ignored) && whole;
        if (Exists(state.previousOld)) {
            whole = durable::RenameOver(state.previousOld, state.previous, ignored) && whole;
        }
        durable::SyncFolder(target, ignored);
        return whole;
    };
    const auto failed = [&](std::size_t renamed) {
        const bool whole = putBack(renamed);
        undo();
        if (!whole) {
            problem +=
                "; the data folder still holds the old price list, with some of the new "
                "pictures: dishmere-admin rollback puts the old ones back";
        }
        return false;
    };
    for (std::size_t i = 0; i < change.written.size(); ++i) {
        if (!durable::RenameOver(temporaries[i], target / PathOf(change.written[i].name),
                                 problem)) {
            return failed(i);
        }
    }
    if (!durable::RenameOver(temporaries.back(), list, problem))
        return failed(change.written.size());
    // The version before the previous one is no longer needed; what a failure here leaves is
    // cleared by the next publish or rollback (RecoverLeftovers).
    std::string ignored;
    RemoveTree(state.previousOld, ignored);
    for (const Picture& picture : change.removed) {
        std::error_code error;
        fs::remove(target / PathOf(picture.name), error);
        if (error) {
            problem = "the new price list is in place, but the picture " + picture.name +
                      " of a brand no longer listed could not be removed: " + error.message();
            return false;
        }
    }
    return durable::SyncFolder(target, problem);
}

// The command.

// Loads a picture as the program would, for the check.
PictureOutcome LoadPicture(const std::string& path) {
    PictureFault fault = PictureFault::None;
    if (ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB, &fault)) {
        return PictureOutcome::Kind::Loads;
    }
    return fault == PictureFault::CutShort ? PictureOutcome::Kind::CutShort
                                           : PictureOutcome::Kind::Unreadable;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Run {
    CommandOutcome outcome;
    void Say(const std::string& line) { outcome.output += line + "\n"; }
    CommandOutcome Refuse(const std::string& why) {
        outcome.errors += why + "\n";
        outcome.status = 1;
        return outcome;
    }
};

// Checks the new list as check-prices checks a list to be published: the bytes to be put in
// place, copied to a folder of their own with the pictures that publish writes (and those the
// data folder lacks), and the data folder's own pictures, which publish keeps, where they are.
// Gives false when the list would not work or publish refuses it.
bool CheckNewList(Run& run, const std::string& listName, const std::string& targetName,
                  const Change& change, const std::vector<Picture>& pictures,
                  std::string& problem) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        problem =
            "cannot make a folder to check the new list in: " + scratch.errorString().toStdString();
        return false;
    }
    const fs::path folder = PathOf(scratch.path().toStdString());
    const fs::path target = PathOf(targetName);
    for (const Picture& picture : pictures) {
        const bool written = std::any_of(change.written.begin(), change.written.end(),
                                         [&](const Picture& w) { return w.name == picture.name; });
        if ((written || !Exists(target / PathOf(picture.name))) &&
            !durable::WriteTemporary(folder / PathOf(picture.name), picture.content, problem)) {
            return false;
        }
    }
    const fs::path list = folder / PathOf(kListName);
    if (!durable::WriteTemporary(list, change.newList, problem)) return false;

    // The scratch folder stands for the folder the list comes from.
    const std::string folderName = Utf8Of(folder) + "/";
    const std::string sourceName = listName.substr(0, listName.size() - kListName.size());
    PriceListCheckOptions options;
    options.publishedTo = targetName;
    options.othersMustRead = console::RunsAsRoot();
    const PriceListReport report = CheckPriceList(Utf8Of(list), folderName, LoadPicture, options);
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& found : report.problems) {
        // What publish keeps is no change: the notes are check-prices' alone.
        if (found.severity == PriceListProblem::Severity::Note) continue;
        (found.IsError() ? errors : warnings) += found.count;
        std::string text = found.text;
        Replace(text, folderName, sourceName);
        run.Say(listName + (found.line != 0 ? ":" + std::to_string(found.line) : "") +
                (found.IsError() ? ": error: " : ": warning: ") + text);
    }
    if (!report.complete) {
        problem = "the check of " + listName + " could not finish";
        return false;
    }
    if (!report.Passes()) {
        problem = listName + " has " + Count(errors, "error") + " (above)";
        return false;
    }
    if (warnings != 0) run.Say(listName + ": " + Count(warnings, "warning") + ", no errors.");
    return true;
}

// Why the lock cannot be made in the state folder (or the state folder in the data folder):
// the file system is read-only, or this user may not write there, which running the command as
// an administrator puts right. Empty when neither is so: the failure's own words then tell.
std::string WhyNoLock(const fs::path& target, const StateFolder& state,
                      const std::string& targetName, const std::string& commandLine) {
    const QString folder = QString::fromStdString(Utf8Of(Exists(state.root) ? state.root : target));
    const std::string cannot = "cannot lock " + Utf8Of(state.lock) + ": ";
    if (QStorageInfo(folder).isReadOnly()) {
        return cannot + targetName + " is on a read-only file system; nothing was changed in " +
               targetName + ".";
    }
    if (!QFileInfo(folder).isWritable()) {
        return cannot + "permission denied; nothing was changed in " + targetName + ". " +
               console::AsAdministrator(commandLine);
    }
    return std::string();
}

enum class Kind { Publish, Rollback };

CommandOutcome PublishFrom(const fs::path& source, const std::string& sourceName,
                           const std::string& targetGiven, bool dryRun, Kind kind,
                           const std::string& commandLine) {
    Run run;
    const std::string targetName = FolderName(targetGiven);
    const fs::path target = PathOf(targetGiven);
    std::error_code error;
    if (!fs::is_directory(target, error)) {
        return run.Refuse(targetName +
                          " is not a data folder (no such folder); nothing was "
                          "changed.");
    }
    const StateFolder state(target);
    const std::string nothingChanged = "; nothing was changed in " + targetName + ".";

    // One publish or rollback at a time. A lock left by a process that died on this machine is
    // taken over; one of another machine (on a share) stays until removed by hand.
    QLockFile lock(QString::fromStdString(Utf8Of(state.lock)));
    lock.setStaleLockTime(0);
    std::string problem;
    if (!dryRun) {
        if (!durable::MakeFolder(state.root, problem)) {
            const std::string why = WhyNoLock(target, state, targetName, commandLine);
            return run.Refuse(why.empty() ? problem + nothingChanged : why);
        }
        if (!lock.tryLock(0)) {
            if (lock.error() == QLockFile::LockFailedError) {
                qint64 pid = 0;
                QString host;
                QString application;
                lock.getLockInfo(&pid, &host, &application);
                return run.Refuse(
                    "another publish or rollback is changing " + targetName + " (process " +
                    std::to_string(pid) + " on " + host.toStdString() +
                    "); nothing was changed. Try again once it has finished. If that process "
                    "no longer runs, remove " +
                    Utf8Of(state.lock) + ".");
            }
            if (lock.error() == QLockFile::PermissionError) {
                if (const std::string why = WhyNoLock(target, state, targetName, commandLine);
                    !why.empty()) {
                    return run.Refuse(why);
                }
            }
            return run.Refuse("cannot lock " + Utf8Of(state.lock) +
                              (lock.error() == QLockFile::PermissionError ? ": permission denied"
                                                                          : ": unknown error") +
                              nothingChanged);
        }
        if (!RecoverLeftovers(target, state, problem)) return run.Refuse(problem + nothingChanged);
    }

    Change change;
    const std::string listName = sourceName + std::string(kListName);
    const FileRead newList = ReadWholeFile(source / PathOf(kListName));
    if (newList.state == FileRead::State::Missing) {
        return run.Refuse(kind == Kind::Rollback
                              ? "no previous version is kept in " + Utf8Of(state.previous) +
                                    ": nothing to roll back to."
                              : listName + " does not exist; nothing was changed.");
    }
    if (newList.state == FileRead::State::Failed) {
        return run.Refuse(listName + " " + newList.error + nothingChanged);
    }
    change.newList = newList.content;
    const FileRead oldList = ReadWholeFile(target / PathOf(kListName));
    if (oldList.state == FileRead::State::Failed) {
        return run.Refuse(targetName + std::string(kListName) + " " + oldList.error +
                          nothingChanged);
    }
    if (oldList.state == FileRead::State::Read) change.oldList = oldList.content;
    const ListContent before = change.oldList ? ReadListContent(*change.oldList) : ListContent{};
    const ListContent after = ReadListContent(change.newList);

    // The pictures the new list will have: from the source folder, else those already there.
    std::vector<Picture> pictures;
    std::set<std::string> needed;
    bool missing = false;
    for (const std::string& brand : after.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name || !needed.insert(*name).second) continue;
        const FileRead fromSource = ReadWholeFile(source / PathOf(*name));
        if (fromSource.state == FileRead::State::Failed) {
            return run.Refuse(sourceName + *name + " " + fromSource.error + nothingChanged);
        }
        const FileRead there = ReadWholeFile(target / PathOf(*name));
        if (fromSource.state == FileRead::State::Read) {
            if (there.state != FileRead::State::Read || there.content != fromSource.content) {
                change.written.push_back({*name, fromSource.content});
                if (there.state == FileRead::State::Read)
                    change.replaced.push_back({*name, there.content});
            }
            pictures.push_back({*name, fromSource.content});
        } else if (there.state == FileRead::State::Read) {
            pictures.push_back({*name, there.content});
        } else if (kind == Kind::Publish) {
            run.outcome.errors += "the picture of \"" + brand + "\", " + *name +
                                  ", is neither in " + sourceName + " nor in " + targetName + "\n";
            missing = true;
        }
    }
    // A list that cannot be read whole names its brands only up to its first fault, but the
    // check reads on past it: every picture of the two folders goes to the check, so that it
    // does not call the later brands' pictures missing. (Such a list is refused.)
    if (!after.readable && kind == Kind::Publish) {
        std::set<std::string> taken(needed);
        for (const fs::path& folder : {source, target}) {
            std::error_code listError;
            for (fs::directory_iterator it(folder, listError), end; !listError && it != end;
                 it.increment(listError)) {
                const std::string name = Utf8Of(it->path().filename());
                if (!name.ends_with(".gif") || !taken.insert(name).second) continue;
                const FileRead picture = ReadWholeFile(it->path());
                if (picture.state == FileRead::State::Read) {
                    pictures.push_back({name, picture.content});
                }
            }
        }
    }
    // On a folder that ignores letter case (Windows, most shares) a picture named like a
    // needed one in another case is that picture: it stays.
    const auto folded = [](std::string name) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    };
    std::set<std::string> neededFolded;
    for (const std::string& name : needed) neededFolded.insert(folded(name));
    for (const std::string& brand : before.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name || neededFolded.count(folded(*name)) != 0 || after.HasBrand(brand)) continue;
        neededFolded.insert(folded(*name));
        const FileRead there = ReadWholeFile(target / PathOf(*name));
        if (there.state == FileRead::State::Read) change.removed.push_back({*name, there.content});
    }

    if (kind == Kind::Publish) {
        if (!CheckNewList(run, listName, targetName, change, pictures, problem) || missing) {
            if (missing && problem.empty()) problem = "some pictures are missing";
            return run.Refuse("refused: " + problem + nothingChanged);
        }
    }

    DescribeChange(before, after, change);
    const bool sameList = change.oldList && *change.oldList == change.newList;
    if (kind == Kind::Publish) {
        run.Say("Changes from " + listName + " to " + targetName + ":");
    } else {
        run.Say("Changes back to the previous version in " + targetName + ":");
    }
    if (!change.oldList) run.Say("  " + targetName + "Prices.txt is new.");
    if (change.oldList && !before.readable) {
        run.Say("  the list in " + targetName + " could not be read whole; it is replaced.");
    }
    for (const std::string& line : change.lines) run.Say("  " + line);
    if (change.lines.empty() && !sameList) run.Say("  the list's text (no brand or price)");
    run.Say(change.summary);
    if (dryRun) {
        run.Say("Dry run: nothing was changed.");
        return run.outcome;
    }
    if (sameList && change.written.empty() && change.removed.empty()) {
        run.Say("Nothing to change: " + targetName + " holds this list already.");
        return run.outcome;
    }
    if (!ApplyChange(target, state, change, problem)) {
        return run.Refuse(problem.find("; the data folder") == std::string::npos &&
                                  problem.find("new price list is in place") == std::string::npos
                              ? problem + "; the old price list is still in place."
                              : problem + ".");
    }
    if (kind == Kind::Publish) {
        run.Say("Published. Counters read the new list at their next start.");
        if (change.oldList) {
            run.Say("The list replaced is kept in " + Utf8Of(state.previous) + kSeparator +
                    "; dishmere-admin rollback puts it back.");
        }
    } else {
        run.Say(
            "Rolled back. Counters read the list at their next start; the list it replaced "
            "is now the previous version (rollback again to return to it).");
    }
    return run.outcome;
}

}  // namespace

CommandOutcome Publish(const PublishOptions& options) {
    return PublishFrom(PathOf(options.folder), FolderName(options.folder), options.target,
                       options.dryRun, Kind::Publish, options.commandLine);
}

CommandOutcome Rollback(const RollbackOptions& options) {
    const StateFolder state(PathOf(options.target));
    // A dry run takes no lock, so it clears nothing that a killed publish left: it reads the
    // version that a rollback would put back once RecoverLeftovers had.
    const fs::path source = options.dryRun && !Exists(state.previous) && Exists(state.previousOld)
                                ? state.previousOld
                                : state.previous;
    return PublishFrom(source, FolderName(Utf8Of(source)), options.target, options.dryRun,
                       Kind::Rollback, options.commandLine);
}

}  // namespace dishmere

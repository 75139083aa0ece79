#include "tools/Publish.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <QString>
#include <QSysInfo>
#include <QTemporaryDir>

#include "app/files/DurableFile.h"
#include "app/files/PictureFile.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceListText.h"
#include "catalogue/PriceRecordScanner.h"
#include "tools/AdminConsole.h"
#include "tools/CheckProblems.h"
#include "tools/InstallationCheck.h"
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
using pricecheck::Utf8Of;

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

// The whole of a regular file, read without following a link in its place (the data folder
// and the folder published from may be a clerk's, or a stick another user wrote), and never
// opening a FIFO or a device there.
FileRead ReadWholeFile(const fs::path& path) {
    FileRead read;
    switch (durable::ReadRegularFile(path, read.content, read.error)) {
        case durable::Found::File:
            read.state = FileRead::State::Read;
            break;
        case durable::Found::Missing:
            break;
        case durable::Found::Link:
            read.state = FileRead::State::Failed;
            read.error += ": publish copies no link, and follows none; put the file itself there";
            break;
        case durable::Found::NotRegular:
        case durable::Found::Failed:
            read.state = FileRead::State::Failed;
            break;
    }
    return read;
}

// What a list holds.

struct ListContent {
    bool readable = false;            // every record could be read
    std::vector<std::string> brands;  // each once, in list order
    std::unordered_set<std::string> brandSet;
    // Each price once, in list order, under its key: the brand, a NUL (which no text of a list
    // holds) and the price name.
    std::vector<std::string> keys;
    std::unordered_map<std::string, Currency> prices;
    bool HasBrand(const std::string& brand) const { return brandSet.contains(brand); }
};

// "brand, price name" of a key.
std::string KeyText(const std::string& key) {
    std::string text = key;
    text.replace(text.find('\0'), 1, ", ");
    return text;
}

std::string BrandOf(const std::string& key) { return key.substr(0, key.find('\0')); }

ListContent ReadListContent(const std::string& bytes) {
    ListContent list;
    const std::string text = DecodePriceListText(bytes);
    PriceRecordScanner scanner(text);
    PriceRecordView record;
    while (scanner.Next(record)) {
        std::string brand(record.brand);
        if (list.brandSet.insert(brand).second) list.brands.push_back(brand);
        std::string key = std::move(brand);
        key += '\0';
        key += record.priceName;
        if (list.prices.emplace(key, record.price).second) list.keys.push_back(std::move(key));
    }
    list.readable = !scanner.error().has_value();
    return list;
}

// "$12.50", "-$0.0125": at least two decimals, at most the four the list may hold. The
// magnitude is taken unsigned, since the lowest amount has no positive counterpart.
std::string Money(Currency amount) {
    const std::int64_t units = amount.Units();
    const std::string sign = units < 0 ? "-" : "";
    const std::uint64_t magnitude = units < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                              : static_cast<std::uint64_t>(units);
    constexpr auto kPerDollar = static_cast<std::uint64_t>(Currency::kUnitsPerDollar);
    const std::uint64_t whole = magnitude / kPerDollar;
    const std::uint64_t fraction = magnitude % kPerDollar;
    std::string digits = std::to_string(fraction + kPerDollar).substr(1);
    while (digits.size() > 2 && digits.back() == '0') digits.pop_back();
    return sign + "$" + std::to_string(whole) + "." + digits;
}

// The change a publish makes.

struct Picture {
    std::string name;
    std::string content;
    bool fromSource = false;  // from the folder published from, not the data folder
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
        if (!before.HasBrand(BrandOf(key))) continue;
        const Currency price = after.prices.at(key);
        const auto old = before.prices.find(key);
        if (old == before.prices.end()) {
            change.lines.push_back("price added: " + KeyText(key) + ": " + Money(price));
            ++pricesAdded;
        } else if (old->second != price) {
            change.lines.push_back("price changed: " + KeyText(key) + ": " + Money(old->second) +
                                   " \u2192 " + Money(price));
            ++changed;
        }
    }
    for (const auto& key : before.keys) {
        if (!after.HasBrand(BrandOf(key)) || after.prices.contains(key)) continue;
        change.lines.push_back("price removed: " + KeyText(key) + ": " +
                               Money(before.prices.at(key)));
        ++pricesRemoved;
    }
    std::unordered_set<std::string> replaced;
    for (const Picture& old : change.replaced) replaced.insert(old.name);
    for (const Picture& picture : change.written) {
        change.lines.push_back(std::string(replaced.contains(picture.name) ? "picture replaced: "
                                                                           : "picture added: ") +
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
            if (durable::RenameOver(state.previousOld, state.previous, problem) !=
                durable::Replaced::Yes)
                return false;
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
        durable::RenameOver(state.previous, state.previousOld, problem) != durable::Replaced::Yes) {
        return undo();
    }
    if (change.oldList &&
        durable::RenameOver(state.previousNew, state.previous, problem) != durable::Replaced::Yes) {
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
                whole =
                    durable::WriteTemporary(temporaries[k], old->content, ignored) &&
                    durable::RenameOver(temporaries[k], path, ignored) == durable::Replaced::Yes &&
                    whole;
            }
        }
        std::string ignored;
        if (change.oldList) whole = RemoveTree(state.previous, ignored) && whole;
        if (Exists(state.previousOld)) {
            whole = durable::RenameOver(state.previousOld, state.previous, ignored) ==
                        durable::Replaced::Yes &&
                    whole;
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
        if (durable::RenameOver(temporaries[i], target / PathOf(change.written[i].name), problem) !=
            durable::Replaced::Yes) {
            return failed(i);
        }
    }
    if (durable::RenameOver(temporaries.back(), list, problem) != durable::Replaced::Yes)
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

// Loads a picture as the program would, for the check, and keeps the format the program's
// reader found in it by the file's path.
PictureCheck LoadPicture(std::unordered_map<std::string, QByteArray>& formats) {
    return [&formats](const std::string& path) -> PictureOutcome {
        PictureFault fault = PictureFault::None;
        QByteArray format;
        const bool loads = ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB,
                                           &fault, &format)
                               .has_value();
        if (loads) formats[path] = format;
        if (loads) return PictureOutcome::Kind::Loads;
        return fault == PictureFault::CutShort ? PictureOutcome::Kind::CutShort
                                               : PictureOutcome::Kind::Unreadable;
    };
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

// Checks the new list as check-prices does, together with the pictures it will have in the
// data folder: copied to a folder of their own, since some come from the data folder. Gives
// false when the list would not work.
bool CheckNewList(Run& run, const std::string& sourceName, const std::string& targetName,
                  const Change& change, const std::vector<Picture>& pictures,
                  std::string& problem) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        problem =
            "cannot make a folder to check the new list in: " + scratch.errorString().toStdString();
        return false;
    }
    const fs::path folder = PathOf(scratch.path().toStdString());
    // As readable for others as the data folder will be, so that the access checks hold.
    std::error_code error;
    fs::permissions(folder, fs::perms(0755), error);
    // Nothing the shop depends on: written plainly, not synced.
    const auto write = [&](const fs::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        // As readable for others as in the data folder, whatever the umask.
        std::error_code modeError;
        fs::permissions(path, fs::perms(0644), modeError);
        if (!out || modeError) problem = "cannot write " + Utf8Of(path) + " to check the new list";
        return out && !modeError;
    };
    for (const Picture& picture : pictures) {
        if (!write(folder / PathOf(picture.name), picture.content)) return false;
    }
    const fs::path list = folder / PathOf(kListName);
    if (!write(list, change.newList)) return false;
    const std::string listName = sourceName + std::string(kListName);

    const std::string folderName = Utf8Of(folder) + "/";
    std::unordered_map<std::string, QByteArray> formats;
    const PriceListReport report = CheckPriceList(Utf8Of(list), folderName, LoadPicture(formats));
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& found : report.problems) {
        const bool isError = found.severity != PriceListProblem::Severity::Warning;
        (isError ? errors : warnings) += found.count;
        std::string text = found.text;
        Replace(text, folderName, targetName);
        run.Say(listName + (found.line != 0 ? ":" + std::to_string(found.line) : "") +
                (isError ? ": error: " : ": warning: ") + text);
    }
    if (!report.complete) {
        problem = "the check of " + listName + " could not finish";
        return false;
    }
    if (!report.Passes()) {
        problem =
            listName + " has " + Count(errors, "error") + " (above): the counters could not use it";
        return false;
    }
    // The counters' pictures are GIFs: another format that the program happens to read (a
    // PNG named .gif) is not copied in.
    // A picture the program cannot read is only a warning of the check (the counter shows an
    // empty box for that brand), but it is not copied in either.
    for (const Picture& picture : pictures) {
        if (!picture.fromSource) continue;
        const fs::path path = folder / PathOf(picture.name);
        auto format = formats.find(Utf8Of(path));
        if (format == formats.end()) {
            LoadPicture(formats)(Utf8Of(path));
            format = formats.find(Utf8Of(path));
        }
        if (format == formats.end()) {
            problem = sourceName + picture.name +
                      " is no picture the program can read (damaged, cut short or too large)";
            return false;
        }
        if (format->second != "gif") {
            problem = sourceName + picture.name + " is a " +
                      format->second.toUpper().toStdString() +
                      " picture, not a GIF: save it as a GIF";
            return false;
        }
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

// Takes the lock: empty when taken or when it could not be made (lock.error() says why), else
// why another run holds it. A lock that names a process on this machine that is gone is taken
// over; one of another machine's (on a share) stays, since its process cannot be seen from
// here. A lock file that names no process yet is being written by the run that made it a
// moment ago, or was left by a run killed at that moment: once it is a second old it is
// removed, unless a process still holds it (QLockFile::removeStaleLockFile removes only a file
// that no process has locked), and taken.
std::string HeldBy(QLockFile& lock, const StateFolder& state, const std::string& targetName) {
    const QString path = QString::fromStdString(Utf8Of(state.lock));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError) return std::string();
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.getLockInfo(&pid, &host, &application) && pid > 0) {
            std::string held = "another publish or rollback is changing " + targetName +
                               " (process " + std::to_string(pid) + " on " + host.toStdString() +
                               "); nothing was changed. Try again once it has finished.";
            if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
                held += " If no publish or rollback runs on " + host.toStdString() +
                        " any longer, remove " + Utf8Of(state.lock) + ".";
            }
            return held;
        }
        const QDateTime written = QFileInfo(path).lastModified();
        const bool leftOver =
            written.isValid() && std::abs(written.msecsTo(QDateTime::currentDateTime())) >= 1000;
        if (!leftOver || !lock.removeStaleLockFile()) break;
    }
    return "another publish or rollback is starting to change " + targetName +
           "; nothing was changed. Try again in a moment.";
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
    // The list is checked in a folder of its own, so the data folder's own access is judged
    // here, as check-installation judges it: a list the counter users cannot reach there would
    // give every counter the general message.
    if (const installation::Check folder = installation::CheckDataFolder(targetName);
        folder.verdict == installation::Verdict::Fail) {
        return run.Refuse("refused: " + folder.detail + nothingChanged);
    }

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
        if (const std::string held = HeldBy(lock, state, targetName); !held.empty()) {
            return run.Refuse(held);
        }
        if (!lock.isLocked()) {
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
    std::unordered_set<std::string> needed;
    bool missing = false;
    for (const std::string& brand : after.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name || !needed.insert(*name).second) continue;
        const FileRead fromSource = ReadWholeFile(source / PathOf(*name));
        if (fromSource.state == FileRead::State::Failed) {
            return run.Refuse(sourceName + *name + " " + fromSource.error + nothingChanged);
        }
        const FileRead there = ReadWholeFile(target / PathOf(*name));
        if (there.state == FileRead::State::Failed) {
            return run.Refuse(targetName + *name + " " + there.error + nothingChanged);
        }
        if (fromSource.state == FileRead::State::Read) {
            if (there.state != FileRead::State::Read || there.content != fromSource.content) {
                change.written.push_back({*name, fromSource.content});
                if (there.state == FileRead::State::Read)
                    change.replaced.push_back({*name, there.content});
            }
            pictures.push_back({*name, fromSource.content, true});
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
        std::unordered_set<std::string> taken(needed);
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
    std::unordered_set<std::string> neededFolded;
    for (const std::string& name : needed) neededFolded.insert(folded(name));
    for (const std::string& brand : before.brands) {
        const std::optional<std::string> name = BrandPictureFileName(brand);
        if (!name || neededFolded.contains(folded(*name)) || after.HasBrand(brand)) continue;
        neededFolded.insert(folded(*name));
        const FileRead there = ReadWholeFile(target / PathOf(*name));
        if (there.state == FileRead::State::Failed) {
            return run.Refuse(targetName + *name + " " + there.error + nothingChanged);
        }
        if (there.state == FileRead::State::Read) change.removed.push_back({*name, there.content});
    }

    if (kind == Kind::Publish) {
        if (!CheckNewList(run, sourceName, targetName, change, pictures, problem) || missing) {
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

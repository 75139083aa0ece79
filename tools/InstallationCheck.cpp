#include "tools/InstallationCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <variant>

#include "app/files/DurableFile.h"
#include "app/files/PictureFile.h"
#include "app/password/ExitPassword.h"
#include "app/password/InstallFile.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceList.h"
#include "tools/CheckProblems.h"
#include "tools/PriceListCheck.h"

namespace dishmere::installation {

namespace {

namespace fs = std::filesystem;
using pricecheck::PathOf;

std::string Count(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The price list as check-prices checks it in the data folder, with its pictures judged by the
// program's reader.
PriceListReport CheckList(const std::string& list, const std::string& dataDirectory, bool asRoot) {
    PriceListCheckOptions options;
    options.othersMustRead = asRoot;
    return CheckPriceList(list, dataDirectory, LoadPicture, options);
}

bool Has(const PriceListReport& report, PriceListProblem::Severity severity) {
    return std::any_of(report.problems.begin(), report.problems.end(),
                       [severity](const auto& problem) { return problem.severity == severity; });
}

// What others than the administrators could change at `path`, unless it is what `said` says already
// (a folder on the way that an earlier line named).
std::string ChangeableUnlessSaid(const std::string& path, const std::string& said) {
    std::string why = ChangeableByOthers(path);
    return why == said ? std::string() : why;
}

// The verdict of check-prices on the list, and whether the counter users may read it and
// others than root change it. `folderSaid`: what the data folder's line said others could
// change.
Check PriceListVerdict(const std::string& list, const PriceListReport& report,
                       const std::string& folderSaid) {
    using Severity = PriceListProblem::Severity;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& problem : report.problems) {
        if (problem.severity == Severity::Note) continue;
        (problem.IsError() ? errors : warnings) += problem.count;
    }
    const std::string counted = list + ": " + Count(report.records, "record") + ", " +
                                Count(report.brands, "brand") + "; " + Count(errors, "error") +
                                ", " + Count(warnings, "warning");
    const std::string more = " (dishmere-admin check-prices lists them)";
    if (!report.complete) {
        return {Verdict::Fail, "price list", counted + "; the check could not finish" + more};
    }
    if (report.fileMissing) {
        return {Verdict::Fail, "price list",
                list + ": no such file; a counter would say that a file it needs is missing"};
    }
    // The real cause first: a list that this user cannot read either (run as the counter
    // user) is no list of no records.
    if (const std::string why = WhyCounterUsersCannotRead(list); !why.empty()) {
        return {Verdict::Fail, "price list",
                list + ": " + why + "; a counter would say \"Unexpected error has occurred\""};
    }
    if (!report.fileReadable) {
        const auto unread = std::find_if(report.problems.begin(), report.problems.end(),
                                         [](const auto& problem) { return problem.line == 0; });
        return {Verdict::Fail, "price list",
                list + ": " + (unread != report.problems.end() ? unread->text : "not read") +
                    "; a counter would say \"Unexpected error has occurred\""};
    }
    Check check{Verdict::Fail, "price list", counted};
    if (!report.WouldStart()) {
        check.detail += "; a counter would not start with it" + more;
    } else if (Has(report, Severity::Unpriceable)) {
        check.detail += "; a counter would start, but some brands cannot be priced" + more;
    } else if (Has(report, Severity::Unseen)) {
        check.detail +=
            "; a counter would start, but the counter user could not see some pictures" + more;
    } else if (!report.Passes()) {
        check.detail += "; check-prices finds errors in it" + more;
    } else {
        check.verdict = warnings == 0 ? Verdict::Ok : Verdict::Warning;
        check.detail +=
            "; a counter would start and could price every brand" + (warnings == 0 ? "" : more);
    }
    if (const std::string changeable = ChangeableUnlessSaid(list, folderSaid);
        !changeable.empty()) {
        check.verdict = Verdict::Fail;
        check.detail += "; " + OthersThanAdministrators() + " could change it: " + changeable;
    }
    return check;
}

// Each brand's picture, as the program loads it when the brand is chosen.
Check PicturesVerdict(const std::string& list, const std::string& dataDirectory,
                      const std::string& folderSaid) {
    const PriceListResult read = ReadPriceListFile(list);
    const auto* prices = std::get_if<PriceList>(&read);
    if (prices == nullptr) {
        return {Verdict::Warning, "pictures", "not checked: the price list cannot be read"};
    }
    std::set<std::string_view> seen;
    std::size_t brands = 0;
    std::vector<std::string> missing;
    std::vector<std::string> unreadable;
    std::vector<std::string> closed;
    std::vector<std::string> changeable;
    std::string firstChangeable;
    for (std::size_t i = 0; i < prices->brands.size(); ++i) {
        const std::string_view brand = prices->brands[i];
        if (!seen.insert(brand).second) continue;
        ++brands;
        const auto name = BrandPictureFileName(brand);
        if (!name) {
            unreadable.push_back("\"" + std::string(brand) + "\" (no file name can be made)");
            continue;
        }
        const std::string path = dataDirectory + *name;
        PictureFault fault = PictureFault::None;
        if (!ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB, &fault)) {
            std::error_code error;
            const bool there =
                fs::symlink_status(PathOf(path), error).type() != fs::file_type::not_found;
            // What this user cannot open may be there all the same (run as the counter user).
            const bool notThere = fault == PictureFault::NotThere;
            if (notThere && !there) {
                missing.push_back(*name);
            } else if (notThere && !WhyCounterUsersCannotRead(path).empty()) {
                closed.push_back(*name);
            } else {
                unreadable.push_back(*name);
            }
            continue;
        }
        if (!WhyCounterUsersCannotRead(path).empty()) {
            closed.push_back(*name);
        } else if (const std::string why = ChangeableUnlessSaid(path, folderSaid); !why.empty()) {
            if (changeable.empty()) firstChangeable = why;
            changeable.push_back(*name);
        }
    }
    const auto named = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
            text += (i == 0 ? "" : ", ") + names[i];
        }
        if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
        return text;
    };
    const std::size_t good = brands - missing.size() - unreadable.size() - closed.size();
    std::string detail = std::to_string(good) + " of " + Count(brands, "brand") +
                         (good == 1 || brands == 1 ? " has" : " have") +
                         " a picture that counters can load from " + dataDirectory;
    if (!missing.empty()) detail += "; missing: " + named(missing);
    if (!unreadable.empty()) detail += "; not readable as a picture: " + named(unreadable);
    if (!closed.empty()) detail += "; counter users may not read: " + named(closed);
    if (good != brands) detail += " (the picture box stays empty for those brands)";
    if (!changeable.empty()) {
        detail += "; " + OthersThanAdministrators() + " could change " + named(changeable) + ": " +
                  firstChangeable + (changeable.size() > 1 ? " (and alike for the others)" : "");
    }
    // What counter users may not read, check-prices run by root calls an error too.
    const bool fails = !changeable.empty() || !closed.empty();
    return {fails            ? Verdict::Fail
            : good == brands ? Verdict::Ok
                             : Verdict::Warning,
            "pictures", detail};
}

Check ExitPasswordVerdict(const QString& settingsFile) {
    const std::string file = settingsFile.toStdString();
    ExitPasswordStatus status;
    if (!ReadExitPasswordHash(settingsFile, &status)) {
        std::string detail = status.reason.toStdString();
        if (status.problem == ExitPasswordProblem::NoFile ||
            status.problem == ExitPasswordProblem::NotSet) {
            detail += " Set one with: dishmere-admin set-exit-code (" + AsAdministrator() + ").";
        } else {
            detail += " (dishmere-admin check-exit-code says more)";
        }
        return {Verdict::Fail, "exit code",
                "no exit code can be used: " + detail + " File > Exit would let nobody out."};
    }
    if (const std::string why = WhyCounterUsersCannotRead(file); !why.empty()) {
        return {Verdict::Fail, "exit code",
                file + ": " + why + "; File > Exit would find no exit code there"};
    }
    return {Verdict::Ok, "exit code", "set up in " + file + " and trusted"};
}

}  // namespace

PictureOutcome LoadPicture(const std::string& path) {
    using Kind = PictureOutcome::Kind;
    PictureFault fault = PictureFault::None;
    if (ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB, &fault)) {
        return Kind::Loads;
    }
    switch (fault) {
        case PictureFault::CutShort:
            return Kind::CutShort;
        case PictureFault::NotThere:
            // The checker asks only of regular files that it found: this user may not open it.
            return Kind::Unopened;
        default:
            return Kind::Unreadable;
    }
}

std::string ChangeableByOthers(const std::string& path) {
    const TrustFault fault = dishmere::ChangeableByOthers(QString::fromStdString(path));
    // What cannot be checked at all is said by the checks of access.
    if (!fault.owner && !fault.writable) return {};
    return fault.reason.toStdString() + ": " + TrustMend(fault);
}

std::vector<Check> CheckInstallation(const Places& places) {
    std::vector<Check> checks = CheckProgramFiles(places.programFolder);
    Check folder = CheckDataFolder(places.dataDirectory);
    std::string folderSaid;
    if (folder.verdict != Verdict::Fail) {
        folderSaid = ChangeableByOthers(
            durable::Utf8Name(pricecheck::WithoutTrailingSeparator(PathOf(places.dataDirectory))));
        if (!folderSaid.empty()) {
            folder = {Verdict::Fail, "data folder",
                      places.dataDirectory + ": " + OthersThanAdministrators() +
                          " could change what counters read: " + folderSaid};
        }
    }
    checks.push_back(folder);
    const std::string list = places.dataDirectory + "Prices.txt";
    const PriceListReport report = CheckList(list, places.dataDirectory, places.asRoot);
    checks.push_back(PriceListVerdict(list, report, folderSaid));
    if (report.fileReadable) {
        checks.push_back(PicturesVerdict(list, places.dataDirectory, folderSaid));
    } else {
        checks.push_back({Verdict::Warning, "pictures",
                          report.fileMissing ? "not checked: there is no price list"
                                             : "not checked: the price list cannot be read"});
    }
    checks.push_back(ExitPasswordVerdict(places.settingsFile));
    checks.push_back(CheckLockPlace());
    return checks;
}

bool CounterWouldWork(const std::vector<Check>& checks) {
    for (const Check& check : checks) {
        if (check.verdict == Verdict::Fail) return false;
    }
    return true;
}

std::string Report(const std::vector<Check>& checks) {
    std::string text;
    for (const Check& check : checks) {
        text += check.verdict == Verdict::Ok        ? "ok       "
                : check.verdict == Verdict::Warning ? "warning  "
                                                    : "FAIL     ";
        text += check.what + ": " + check.detail + "\n";
    }
    text += CounterWouldWork(checks)
                ? "A counter would start and could be left with the exit code.\n"
                : "A counter would not start or could not be left: put right what is marked "
                  "FAIL.\n";
    return text;
}

}  // namespace dishmere::installation

#include "tools/InstallationCheck.h"

#include <set>
#include <string_view>
#include <variant>

#include "app/files/PictureFile.h"
#include "app/password/ExitPassword.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceList.h"
#include "tools/PriceListCheck.h"

namespace dishmere::installation {

namespace {

std::string Count(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The price list as check-prices checks it, with its pictures judged by the program's reader.
PriceListReport CheckList(const std::string& list, const std::string& dataDirectory) {
    return CheckPriceList(list, dataDirectory, [](const std::string& path) {
        using Kind = PictureOutcome::Kind;
        PictureFault fault = PictureFault::None;
        if (ReadPictureFile(QString::fromStdString(path), kPictureAllocationLimitMiB, &fault)) {
            return PictureOutcome(Kind::Loads);
        }
        return PictureOutcome(fault == PictureFault::CutShort ? Kind::CutShort : Kind::Unreadable);
    });
}

Check PriceListVerdict(const std::string& list, const PriceListReport& report) {
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto& problem : report.problems) {
        (problem.severity == PriceListProblem::Severity::Warning ? warnings : errors) +=
            problem.count;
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
    if (!report.WouldStart()) {
        return {Verdict::Fail, "price list",
                counted + "; a counter would not start with it" + more};
    }
    if (const std::string why = WhyCounterUsersCannotRead(list); !why.empty()) {
        return {Verdict::Fail, "price list",
                list + ": " + why + "; a counter would say \"Unexpected error has occurred\""};
    }
    if (!report.Passes()) {
        return {Verdict::Warning, "price list",
                counted + "; a counter would start, but some brands cannot be priced" + more};
    }
    return {warnings == 0 ? Verdict::Ok : Verdict::Warning, "price list",
            counted + "; a counter would start and could price every brand" +
                (warnings == 0 ? "" : more)};
}

// Each brand's picture, as the program loads it when the brand is chosen.
Check PicturesVerdict(const std::string& list, const std::string& dataDirectory) {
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
            (fault == PictureFault::NotThere ? missing : unreadable).push_back(*name);
        } else if (!WhyCounterUsersCannotRead(path).empty()) {
            closed.push_back(*name);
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
    return {good == brands ? Verdict::Ok : Verdict::Warning, "pictures", detail};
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

std::vector<Check> CheckInstallation(const Places& places) {
    std::vector<Check> checks = CheckProgramFiles(places.programFolder);
    checks.push_back(CheckDataFolder(places.dataDirectory));
    const std::string list = places.dataDirectory + "Prices.txt";
    const PriceListReport report = CheckList(list, places.dataDirectory);
    checks.push_back(PriceListVerdict(list, report));
    if (report.fileReadable) {
        checks.push_back(PicturesVerdict(list, places.dataDirectory));
    } else {
        checks.push_back({Verdict::Warning, "pictures", "not checked: there is no price list"});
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

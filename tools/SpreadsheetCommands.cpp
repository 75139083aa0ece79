#include "tools/SpreadsheetCommands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <QFile>
#include <QString>

#include "BuildConfig.h"
#include "app/files/DurableFile.h"
#include "catalogue/BrandPicture.h"
#include "catalogue/PriceListText.h"
#include "tools/Spreadsheet.h"

namespace dishmere::admin {

namespace {

namespace fs = std::filesystem;

// One line for standard error (the command line names the command in front of each).
std::string Said(std::string_view text) { return std::string(text) + "\n"; }

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The whole of a regular file, or why not: a FIFO would wait for a writer, a device never end.
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& why) {
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(path), ec);
    if (status.type() == fs::file_type::not_found) {
        why = path + " does not exist";
        return false;
    }
    if (ec || status.type() != fs::file_type::regular) {
        why = path + " is no regular file";
        return false;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        why = path + " cannot be read: " + file.errorString().toStdString();
        return false;
    }
    // Read straight into the string, a piece at a time, so that the file is held once.
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t read = 0;
    for (;;) {
        if (read == bytes.size()) bytes.resize(bytes.size() + (std::size_t{1} << 16));
        const qint64 n = file.read(bytes.data() + read, static_cast<qint64>(bytes.size() - read));
        if (n < 0) {
            why = path + " cannot be read: " + file.errorString().toStdString();
            return false;
        }
        if (n == 0) break;
        read += static_cast<std::size_t>(n);
    }
    bytes.resize(read);
    return true;
}

// The file a write to `to` replaces: a symbolic link in its place stays one, and the file it
// leads to is replaced.
fs::path Target(const std::string& to) {
    std::error_code ec;
    fs::path target = PathOf(to);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const fs::path absolute = fs::absolute(target, ec);
    return ec ? target : absolute;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The data folder that `folder` is or lies in: the installation's own (the same folder by
// another name counts), or any folder that publish has kept its versions in.
std::optional<fs::path> DataFolderOf(const fs::path& folder) {
    fs::path installed = PathOf(DISHMERE_DATA_DIR);
    // Without its last separator: Windows' stat takes no folder named "C:\StoreData\China\".
    if (!installed.has_filename()) installed = installed.parent_path();
    std::error_code ec;
    for (fs::path at = folder;; at = at.parent_path()) {
        if (SameFile(at, installed) || fs::is_directory(at / ".dishmere", ec)) return at;
        if (at == at.parent_path() || at.empty()) return std::nullopt;
    }
}

// Why `to` may not be written, in one line with what to do instead; empty when it may. Prices
// reach a data folder only through publish, which checks them and keeps the list it replaces.
std::string TargetProblem(const std::string& to, const std::string& source, bool exporting) {
    const fs::path target = Target(to);
    const std::string shown = durable::Utf8Name(target.lexically_normal());
    std::error_code ec;
    if (fs::is_directory(target, ec) || !target.has_filename()) {
        return "--to " + to + " is a folder: name the file to write in it (" +
               (exporting ? "Prices.csv" : "Prices.txt") + ")";
    }
    // The name as given: Windows makes "NUL" the device "\\.\NUL" once it is made absolute.
    const std::string name = durable::Utf8Name(PathOf(to).filename());
    switch (BrandPictureNameFault(name)) {
        case PictureNameFault::None:
        case PictureNameFault::Separator:
            break;
        case PictureNameFault::DeviceName:
            return "--to " + to +
                   " is a device to Windows, not a file (CON, PRN, AUX, NUL, COM1-COM9, "
                   "LPT1-LPT9, COM and LPT with the superscripts 1-3, CONIN$, CONOUT$, in any "
                   "case and with any extension): choose another file name";
        case PictureNameFault::Colon:
            return "--to " + to +
                   " has a colon in its file name, which Windows reads as a stream hidden in "
                   "another file: choose a name without one";
        case PictureNameFault::Character:
            return "--to " + to +
                   " holds a character that Windows file names cannot hold (< > \" | ? * or a "
                   "control character): choose another file name";
    }
    fs::path folder = target.parent_path();
    if (!fs::is_directory(folder, ec)) {
        return "the folder " + durable::Utf8Name(folder) + " of --to " + to +
               " does not exist: make it first, or write to a folder that exists";
    }
    // The folder itself, the links on the way to it followed.
    if (fs::path real = fs::weakly_canonical(folder, ec); !ec) folder = std::move(real);
    if (const auto data = DataFolderOf(folder)) {
        const std::string where = durable::Utf8Name(*data);
        if (exporting) {
            return "--to " + to + " lies in the data folder " + where +
                   ", which only publish changes: write the table to a folder of your own";
        }
        return "--to " + to + " lies in the data folder " + where +
               ", where prices come only through publish, which checks them and keeps the list "
               "it replaces: import into a folder of your own and publish that "
               "(dishmere-admin import TABLE --to FOLDER/Prices.txt, then dishmere-admin "
               "publish FOLDER)";
    }
    if (SameFile(PathOf(source), target)) {
        return exporting ? "--from and --to are the same file (" + shown +
                               "): the table would replace the list it is made from; write "
                               "it to another file (Prices.csv)"
                         : "the table and --to are the same file (" + shown +
                               "): the list would replace the table it is read from; write it "
                               "to another file (Prices.txt in a folder of its own)";
    }
    const std::string written = durable::Utf8Name(target.filename());
    if (exporting && written.size() == 10 &&
        std::equal(written.begin(), written.end(), "prices.txt", [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
        return "--to " + to +
               " is named as a price list is, and publish would take the table for one: name "
               "it Prices.csv";
    }
    return std::string();
}

// Writes `bytes` to `target` as durable::ReplaceWholeFile does (readable by every user, as the
// counter user must read a price list); otherwise the old file stays as it was.
bool WriteWholeFile(const std::string& shown, const fs::path& target, std::string_view bytes,
                    std::string& why) {
    std::error_code ec;
    const bool existed = fs::exists(target, ec);
    std::string problem;
    switch (durable::ReplaceWholeFile(target, bytes, problem)) {
        case durable::Replaced::Yes:
            return true;
        case durable::Replaced::No:
            why = shown + " cannot be written: " + problem + "; " +
                  (existed ? "it is left as it was" : "nothing was written");
            return false;
        case durable::Replaced::NotSynced:
            why = shown + " is written, but " + problem +
                  ", so a power cut may still bring back the old file";
            return false;
    }
    return false;
}

CommandOutcome Refused(const std::string& error) { return {1, std::string(), Said(error)}; }

// Writes `bytes` to `path`; `said` (notes and warnings about the input) goes to standard error
// either way, with why nothing was written, and `done` is the output.
CommandOutcome Written(const std::string& path, std::string_view bytes, const std::string& said,
                       const std::string& done) {
    std::string why;
    if (!WriteWholeFile(path, Target(path), bytes, why)) {
        return {1, std::string(), said + Said(why + ".")};
    }
    return {0, done + "\n", said};
}

}  // namespace

CommandOutcome ExportCommand(const std::string& from, const std::string& to) {
    if (!to.empty()) {
        if (const std::string problem = TargetProblem(to, from, true); !problem.empty()) {
            return Refused(problem + "; nothing was exported.");
        }
    }
    std::string bytes, why;
    if (!ReadRegularFile(from, bytes, why)) {
        return Refused("the price list " + why + "; nothing was exported.");
    }
    std::string converted;
    const TableExport table = ExportPriceTable(DecodePriceListText(bytes, converted).text);
    if (!table.refusal.empty()) {
        return Refused(from + ": " + table.refusal + "; nothing was exported.");
    }
    std::string notes;
    for (const std::string& note : table.notes) notes += Said(from + ": note: " + note + ".");
    if (to.empty()) return {0, table.table, notes};
    return Written(to, table.table, notes,
                   "The price list " + from + " is exported to " + to + ".");
}

CommandOutcome ImportCommand(const std::string& table, const std::string& to) {
    if (const std::string problem = TargetProblem(to, table, false); !problem.empty()) {
        return Refused(problem + "; nothing was imported.");
    }
    std::string bytes, why;
    if (!ReadRegularFile(table, bytes, why)) {
        return Refused("the table " + why + "; nothing was imported.");
    }
    const TableImport imported = ImportPriceTable(bytes);
    if (!imported.refusal.empty()) {
        return Refused(table + ": " + imported.refusal + ". Nothing was written to " + to + ".");
    }
    std::string warnings;
    for (const std::string& warning : imported.warnings) {
        warnings += Said(table + ": warning: " + warning + ".");
    }
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + ' ' + (n == 1 ? one : many);
    };
    return Written(to, imported.priceList, warnings,
                   "The price list " + to +
                       " is written: " + count(imported.records, "record", "records") + " from " +
                       count(imported.rows, "row", "rows") +
                       ". Check it with: dishmere-admin check-prices " + to);
}

}  // namespace dishmere::admin

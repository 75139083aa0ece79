#include "tools/SpreadsheetCommands.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <QFile>
#include <QString>

#include "app/files/DurableFile.h"
#include "catalogue/PriceListText.h"
#include "tools/Spreadsheet.h"

namespace dishmere::admin {

namespace {

namespace fs = std::filesystem;

// One line on standard error, named for the command as every diagnostic of it is.
std::string Said(std::string_view text) { return "dishmere-admin: " + std::string(text) + "\n"; }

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

// Writes `bytes` to `path`; `said` (notes and warnings about the input) comes first on
// standard error either way, then `done` or why nothing was written.
CommandOutcome Written(const std::string& path, std::string_view bytes, const std::string& said,
                       const std::string& done) {
    std::string why;
    if (!WriteWholeFile(path, Target(path), bytes, why)) {
        return {1, std::string(), said + Said(why + ".")};
    }
    return {0, std::string(), said + Said(done)};
}

}  // namespace

CommandOutcome ExportCommand(const std::string& from, const std::string& to) {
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
                   "the price list " + from + " is exported to " + to + ".");
}

CommandOutcome ImportCommand(const std::string& table, const std::string& to) {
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
                   "the price list " + to +
                       " is written: " + count(imported.records, "record", "records") + " from " +
                       count(imported.rows, "row", "rows") +
                       ". Check it with: dishmere-admin check-prices " + to);
}

}  // namespace dishmere::admin

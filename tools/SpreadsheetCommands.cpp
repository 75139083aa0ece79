#include "tools/SpreadsheetCommands.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <QFile>
#include <QSaveFile>
#include <QString>

#include "catalogue/PriceListText.h"
#include "tools/Spreadsheet.h"

namespace dishmere::admin {

namespace {

namespace fs = std::filesystem;

// The whole of a regular file, or why not: a FIFO would wait for a writer, a device never end.
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& why) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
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
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        why = path + " cannot be read: " + file.errorString().toStdString();
        return false;
    }
    bytes.assign(all.constData(), static_cast<std::size_t>(all.size()));
    return true;
}

// Writes `bytes` to `path` under a temporary name beside it and renames that over it only
// once every byte is written and flushed to the disk; otherwise the old file stays as it was.
// The result can be read by every user, as the counter user must read a price list.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& why) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        why = path + " cannot be written: " + file.errorString().toStdString();
        return false;
    }
    const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    const QFileDevice::Permissions readable = file.permissions() | QFileDevice::ReadOwner |
                                              QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther;
    // Flushed here, and checked: Qt 6.4's commit() renames the file over its target even when
    // the bytes it still had to write met a full disk.
    if (written != static_cast<qint64>(bytes.size()) || !file.flush() ||
        file.error() != QFileDevice::NoError || !file.setPermissions(readable) || !file.commit()) {
        why = path + " cannot be written: " + file.errorString().toStdString() + "; " +
              (QFile::exists(QString::fromStdString(path)) ? "it is left as it was"
                                                           : "nothing was written");
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace

CommandOutcome ExportCommand(const std::string& from, const std::string& to) {
    CommandOutcome outcome;
    std::string bytes, why;
    if (!ReadRegularFile(from, bytes, why)) {
        outcome.errors = "the price list " + why + "; nothing was exported.\n";
        outcome.status = 1;
        return outcome;
    }
    std::string converted;
    const TableExport table = ExportPriceTable(DecodePriceListText(bytes, converted).text);
    if (!table.refusal.empty()) {
        outcome.errors = from + ": " + table.refusal + "; nothing was exported.\n";
        outcome.status = 1;
        return outcome;
    }
    for (const std::string& note : table.notes) outcome.errors += from + ": note: " + note + ".\n";
    if (to.empty()) {
        outcome.output = table.table;
        return outcome;
    }
    if (!WriteWholeFile(to, table.table, why)) {
        outcome.errors += why + ".\n";
        outcome.status = 1;
        return outcome;
    }
    outcome.errors += "The price list " + from + " is exported to " + to + ".\n";
    return outcome;
}

CommandOutcome ImportCommand(const std::string& table, const std::string& to) {
    CommandOutcome outcome;
    std::string bytes, why;
    if (!ReadRegularFile(table, bytes, why)) {
        outcome.errors = "the table " + why + "; nothing was imported.\n";
        outcome.status = 1;
        return outcome;
    }
    const TableImport imported = ImportPriceTable(bytes);
    if (!imported.refusal.empty()) {
        outcome.errors = table + ": " + imported.refusal + ". Nothing was written to " + to + ".\n";
        outcome.status = 1;
        return outcome;
    }
    for (const std::string& warning : imported.warnings) {
        outcome.errors += table + ": warning: " + warning + ".\n";
    }
    if (!WriteWholeFile(to, imported.priceList, why)) {
        outcome.errors += why + ".\n";
        outcome.status = 1;
        return outcome;
    }
    outcome.errors += "The price list " + to + " is written: " + std::to_string(imported.records) +
                      " records from " + std::to_string(imported.rows) +
                      " rows. Check it with: dishmere-admin check-prices " + to + "\n";
    return outcome;
}

}  // namespace dishmere::admin

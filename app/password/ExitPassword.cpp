#include "app/password/ExitPassword.h"

#include <sodium.h>

#include <charconv>
#include <string_view>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "app/password/InstallFile.h"

namespace dishmere {

namespace {

static_assert(kExitPasswordOpsLimit == crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE);
static_assert(kExitPasswordMemLimitKiB * 1024 == crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE);

bool SodiumReady() { return sodium_init() >= 0; }

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// The hash.

struct HashCost {
    unsigned long long memoryKiB = 0, passes = 0, lanes = 0;
};

// The cost fields of "$argon2id$v=19$m=65536,t=2,p=1$salt$hash", exactly as libsodium writes
// them; no value for any other shape.
std::optional<HashCost> CostOf(std::string_view hash) {
    constexpr std::string_view prefix = "$argon2id$v=19$";
    if (!hash.starts_with(prefix)) return std::nullopt;
    hash.remove_prefix(prefix.size());
    HashCost cost;
    const std::pair<std::string_view, unsigned long long*> fields[] = {
        {"m=", &cost.memoryKiB}, {",t=", &cost.passes}, {",p=", &cost.lanes}};
    for (const auto& [name, value] : fields) {
        if (!hash.starts_with(name)) return std::nullopt;
        hash.remove_prefix(name.size());
        const auto [end, error] = std::from_chars(hash.data(), hash.data() + hash.size(), *value);
        if (error != std::errc() || end == hash.data()) return std::nullopt;
        hash.remove_prefix(static_cast<std::size_t>(end - hash.data()));
    }
    if (!hash.starts_with('$')) return std::nullopt;
    return cost;
}

bool WithinCost(const HashCost& cost) {
    return cost.memoryKiB <= kExitPasswordMemLimitKiB && cost.passes <= kExitPasswordOpsLimit &&
           cost.lanes == 1;
}

// A complete Argon2id hash string within the cost: the prefix alone, a hash cut short or
// damaged base64 are not (libsodium's rehash check decodes every field, computing nothing,
// and gives -1 for a malformed string).
bool IsArgon2idHash(const std::string& hash) {
    const std::optional<HashCost> cost = CostOf(hash);
    return hash.size() < crypto_pwhash_STRBYTES && cost && WithinCost(*cost) && SodiumReady() &&
           crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), kExitPasswordOpsLimit,
                                                   kExitPasswordMemLimitKiB * 1024) != -1;
}

// The settings file's lines.

struct SettingLine {
    qsizetype index = 0;  // into SettingsText::lines
    QByteArray value;     // without its quotes
};

// The file's lines as they are, and what they hold. Lines keep their own ends.
struct SettingsText {
    std::vector<QByteArray> lines;
    qsizetype badLine = -1;          // the first line that is no setting, or -1
    qsizetype generalHeader = -1;    // the line of "[General]", or -1
    std::vector<SettingLine> codes;  // every ExitPassword of the general section
    QByteArray lineEnd = "\n";       // the file's own
};

QByteArray Trimmed(QByteArray text) {
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                               text.back() == '\n')) {
        text.chop(1);
    }
    qsizetype start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.mid(start);
}

// The INI format as QSettings reads it: blank lines, comments (; or #), [section] lines and
// key=value lines. Keys before any section, and those of [General], are the general ones.
SettingsText ParseSettings(const QByteArray& content) {
    SettingsText text;
    for (qsizetype start = 0; start < content.size();) {
        const qsizetype end = content.indexOf('\n', start);
        const qsizetype next = end < 0 ? content.size() : end + 1;
        text.lines.push_back(content.mid(start, next - start));
        start = next;
    }
    if (!text.lines.empty() && text.lines.front().endsWith("\r\n")) text.lineEnd = "\r\n";
    bool general = true;
    for (qsizetype i = 0; i < static_cast<qsizetype>(text.lines.size()); ++i) {
        QByteArray line = Trimmed(text.lines[static_cast<std::size_t>(i)]);
        if (i == 0 && line.startsWith("\xEF\xBB\xBF")) line = Trimmed(line.mid(3));
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']')) {
                text.badLine = i;
                break;
            }
            const QByteArray section = Trimmed(line.mid(1, line.size() - 2));
            general = section == "General";
            if (general && text.generalHeader < 0) text.generalHeader = i;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || Trimmed(line.left(equals)).isEmpty()) {
            text.badLine = i;
            break;
        }
        if (!general || Trimmed(line.left(equals)) != kExitPasswordKey) continue;
        QByteArray value = Trimmed(line.mid(equals + 1));
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        text.codes.push_back({i, value});
    }
    return text;
}

QString LineNumbers(const std::vector<SettingLine>& codes) {
    QStringList numbers;
    for (const SettingLine& code : codes) numbers << QString::number(code.index + 1);
    return numbers.join(QStringLiteral(", "));
}

ExitPasswordStatus Problem(ExitPasswordProblem problem, QString reason) {
    return {problem, std::move(reason)};
}

}  // namespace

std::optional<std::string> ReadExitPasswordHash(const QString& installSettingsFile,
                                                ExitPasswordStatus* status) {
    ExitPasswordStatus ignored;
    ExitPasswordStatus& out = status != nullptr ? *status : ignored;
    const QString name = Native(installSettingsFile);
    const InstallFile file = ReadInstallFile(installSettingsFile);
    switch (file.state) {
        case InstallFile::State::Read:
            break;
        case InstallFile::State::Missing:
            out = Problem(ExitPasswordProblem::NoFile,
                          QStringLiteral("%1 does not exist.").arg(name));
            return std::nullopt;
        default:
            out = Problem(ExitPasswordProblem::Unreadable, name + ' ' + file.problem + '.');
            return std::nullopt;
    }
    if (!file.untrusted.isEmpty()) {
        out = Problem(ExitPasswordProblem::Untrusted,
                      QStringLiteral("%1, so other users could put a code of their own there.")
                          .arg(file.untrusted));
        return std::nullopt;
    }
    const SettingsText text = ParseSettings(file.content);
    if (text.badLine >= 0) {
        out =
            Problem(ExitPasswordProblem::Damaged, QStringLiteral("%1 is damaged: line %2 is not a "
                                                                 "setting.")
                                                      .arg(name)
                                                      .arg(text.badLine + 1));
        return std::nullopt;
    }
    if (text.codes.empty()) {
        out = Problem(ExitPasswordProblem::NotSet,
                      QStringLiteral("%1 holds no exit code.").arg(name));
        return std::nullopt;
    }
    if (text.codes.size() > 1) {
        out = Problem(ExitPasswordProblem::Damaged,
                      QStringLiteral("%1 is damaged: %2 is given more than once (lines %3).")
                          .arg(name, QLatin1String(kExitPasswordKey), LineNumbers(text.codes)));
        return std::nullopt;
    }
    const std::string hash = text.codes.front().value.toStdString();
    if (!IsArgon2idHash(hash)) {
        const std::optional<HashCost> cost = CostOf(hash);
        if (cost && !WithinCost(*cost)) {
            out = Problem(ExitPasswordProblem::TooCostly,
                          QStringLiteral("The hash in %1 asks for more work (m=%2 KiB, t=%3, "
                                         "p=%4) than dishmere-admin gives one (m=%5 KiB, t=%6, "
                                         "p=1); checking it would freeze the window.")
                              .arg(name)
                              .arg(cost->memoryKiB)
                              .arg(cost->passes)
                              .arg(cost->lanes)
                              .arg(kExitPasswordMemLimitKiB)
                              .arg(kExitPasswordOpsLimit));
        } else {
            out = Problem(ExitPasswordProblem::NotAHash,
                          QStringLiteral("The exit code in %1 is not one that dishmere-admin "
                                         "set (was it typed in by hand, or cut short?).")
                              .arg(name));
        }
        return std::nullopt;
    }
    out = {};
    return hash;
}

bool ExitPasswordMatches(const std::string& hash, const QString& typed) {
    if (!SodiumReady() || !IsArgon2idHash(hash)) return false;
    const QByteArray text = typed.toUtf8();
    return crypto_pwhash_str_verify(hash.c_str(), text.constData(),
                                    static_cast<unsigned long long>(text.size())) == 0;
}

std::optional<std::string> HashExitPassword(const QString& code) {
    if (!SodiumReady()) return std::nullopt;
    const QByteArray text = code.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, text.constData(), static_cast<unsigned long long>(text.size()),
                              kExitPasswordOpsLimit, kExitPasswordMemLimitKiB * 1024,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

NewExitPasswordCheck CheckNewExitPassword(const QString& code) {
    NewExitPasswordCheck check;
    if (code.isEmpty()) {
        check.refusal = QStringLiteral("an empty exit code is not allowed");
        return check;
    }
    if (code.size() > kExitPasswordMaxLength) {
        check.refusal = QStringLiteral(
                            "the code is longer than the %1 characters that the exit "
                            "prompt takes")
                            .arg(kExitPasswordMaxLength);
        return check;
    }
    for (const QChar c : code) {
        if (c == QChar::Null) {
            check.refusal = QStringLiteral(
                "the code holds a NUL character, which cannot be "
                "typed at the exit prompt");
            return check;
        }
        if (c == u'\t') {
            check.refusal = QStringLiteral(
                "the code holds a tab, which cannot be typed at the "
                "exit prompt (Tab moves to its buttons)");
            return check;
        }
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            const QString point =
                QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            check.refusal = QStringLiteral(
                                "the code holds the control character U+%1, which "
                                "cannot be told apart on the exit prompt")
                                .arg(point);
            return check;
        }
    }
    if (code.front().isSpace() || code.back().isSpace()) {
        check.refusal = QStringLiteral(
            "the code begins or ends with a blank, which cannot be "
            "told apart on the exit prompt");
        return check;
    }
    if (code.toUcs4().size() < 4) {
        check.warning = QStringLiteral("a code of fewer than 4 characters is easy to guess");
    }
    return check;
}

ExitPasswordWrite WriteExitPasswordHash(const QString& installSettingsFile,
                                        const std::string& hash) {
    ExitPasswordWrite result;
    const QString name = Native(installSettingsFile);
    const InstallFile existing = ReadInstallFile(installSettingsFile);
    SettingsText text;
    switch (existing.state) {
        case InstallFile::State::Read:
            text = ParseSettings(existing.content);
            break;
        case InstallFile::State::Missing:
            break;
        default:
            result.error =
                QStringLiteral("%1 %2; it was left as it is.").arg(name, existing.problem);
            return result;
    }
    if (text.badLine >= 0) {
        result.error = QStringLiteral(
                           "%1 holds a line that is not a setting (line %2), so it "
                           "may be some other file; it was left as it is. Correct or "
                           "move it, then set the code again.")
                           .arg(name)
                           .arg(text.badLine + 1);
        return result;
    }

    const QByteArray setting =
        QByteArray(kExitPasswordKey) + "=\"" + QByteArray::fromStdString(hash) + '"';
    if (!text.codes.empty()) {
        QByteArray& first = text.lines[static_cast<std::size_t>(text.codes.front().index)];
        const QByteArray end = first.endsWith("\r\n") ? "\r\n" : first.endsWith('\n') ? "\n" : "";
        first = setting + end;
        // Several codes make the file damaged; the new one replaces them all.
        for (std::size_t i = text.codes.size(); i-- > 1;)
            text.lines.erase(text.lines.begin() + text.codes[i].index);
        if (text.codes.size() > 1) {
            result.warnings << QStringLiteral(
                                   "%1 was given more than once (lines %2); only the "
                                   "new one is kept")
                                   .arg(QLatin1String(kExitPasswordKey), LineNumbers(text.codes));
        }
    } else if (text.generalHeader >= 0) {
        text.lines.insert(text.lines.begin() + text.generalHeader + 1, setting + text.lineEnd);
    } else {
        std::size_t at = 0;
        if (!text.lines.empty() && text.lines.front().startsWith("\xEF\xBB\xBF")) {
            // The byte order mark stays first.
            text.lines.front().remove(0, 3);
            text.lines.insert(text.lines.begin(), QByteArray("\xEF\xBB\xBF"));
            at = 1;
        }
        text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(at),
                          "[General]" + text.lineEnd + setting + text.lineEnd);
    }
    if (!text.lines.empty() && !text.lines.back().endsWith('\n')) text.lines.back() += text.lineEnd;
    QByteArray content;
    for (const QByteArray& line : text.lines) content += line;

    const QString folder = QFileInfo(installSettingsFile).absolutePath();
    if (existing.state == InstallFile::State::Missing && !MakeInstallFolder(folder, result.error)) {
        result.error += '.';
        return result;
    }
    // A temporary file beside it, renamed over it only once written whole and on the disk: a
    // crash or a full disk leaves the old file exactly as it was, never a part.
    QString problem;
    const durable::Replaced replaced = ReplaceInstallFile(installSettingsFile, content, problem);
    // The system's text may end in a full stop of its own ("Invalid name.").
    while (problem.endsWith('.')) problem.chop(1);
    if (replaced == durable::Replaced::No) {
        result.error = QStringLiteral("%1; %2 was left as it is.").arg(problem, name);
        return result;
    }

    // Said only once it is true: read back as the program will read it.
    const InstallFile written = ReadInstallFile(installSettingsFile);
    const SettingsText check = ParseSettings(written.content);
    if (written.state != InstallFile::State::Read || check.codes.size() != 1 ||
        check.codes.front().value.toStdString() != hash) {
        result.error = QStringLiteral(
                           "%1 was written, but does not hold the new code when read "
                           "back")
                           .arg(name);
        return result;
    }
    result.written = true;
    if (replaced == durable::Replaced::NotSynced) {
        result.warnings
            << QStringLiteral("%1, so a power cut may still bring back the old code").arg(problem);
    }
    GiveToAdministrators(installSettingsFile);
    if (!written.untrusted.isEmpty()) {
        result.warnings
            << QStringLiteral("%1, so the program will not use this code").arg(written.untrusted);
    } else if (const QString others = UntrustedByOtherUsers(installSettingsFile);
               !others.isEmpty()) {
        result.warnings << QStringLiteral(
                               "%1, so the program uses the code only when that user "
                               "runs it; %2")
                               .arg(others, SetForOtherUsersAdvice());
    }
    return result;
}

}  // namespace dishmere

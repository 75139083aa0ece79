#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringList>

namespace dishmere {

// The exit password of an installation is kept only as a salted Argon2id hash (libsodium's
// password-hash string) under "ExitPassword" in the installation settings file.
inline constexpr auto kExitPasswordKey = "ExitPassword";

// The cost that HashExitPassword gives a hash (libsodium's interactive limits); a hash that asks
// for more is refused, since checking it would freeze the window at every attempt.
inline constexpr unsigned long long kExitPasswordOpsLimit = 2;
inline constexpr unsigned long long kExitPasswordMemLimitKiB = 65536;

// The exit prompt's field takes at most this many UTF-16 units, as QLineEdit does.
inline constexpr qsizetype kExitPasswordMaxLength = 32767;

// Why no exit password can be used from the installation settings file.
enum class ExitPasswordProblem {
    None,        // a code is set up
    NoFile,      // the file does not exist
    NotSet,      // the file holds no ExitPassword
    NotAHash,    // ExitPassword is no Argon2id hash (typed in by hand, cut short)
    TooCostly,   // the hash asks for more work than set-exit-code gives it
    Damaged,     // ExitPassword given twice, or a line that is no setting
    Untrusted,   // the file or its folder may be changed by other users
    Unreadable,  // no regular file, too large, or it cannot be read
};

struct ExitPasswordStatus {
    ExitPasswordProblem problem = ExitPasswordProblem::None;
    QString reason;  // one sentence naming the file, empty for None
};

// The hash configured in the file, or no value when none can be used; `status`, when given,
// says why.
std::optional<std::string> ReadExitPasswordHash(const QString& installSettingsFile,
                                                ExitPasswordStatus* status = nullptr);

// Exact equality of the typed text with the code behind the hash: nothing trimmed. False,
// without checking, for a hash that ReadExitPasswordHash would refuse.
bool ExitPasswordMatches(const std::string& hash, const QString& typed);

// A new hash of the code; no value when libsodium cannot make one (out of memory).
std::optional<std::string> HashExitPassword(const QString& code);

// Whether a new code may be set: `refusal` says why not (a code the prompt cannot take, or
// one that cannot be told apart when typed); `warning` is set for a weak but usable one.
struct NewExitPasswordCheck {
    QString refusal;
    QString warning;
};
NewExitPasswordCheck CheckNewExitPassword(const QString& code);

struct ExitPasswordWrite {
    bool written = false;
    QString error;         // when not written: why, naming the file; the file is unchanged
    QStringList warnings;  // when written: what may keep the program from using it or the code
                           // from lasting
    explicit operator bool() const { return written; }
};

// Replaces the configured hash, keeping the file's other lines. The file is replaced in one
// step with mode 0644; missing folders are made 0755. A file holding lines that are not
// settings, or that is no regular file, is left as it is.
ExitPasswordWrite WriteExitPasswordHash(const QString& installSettingsFile,
                                        const std::string& hash);

}  // namespace dishmere

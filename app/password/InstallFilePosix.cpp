// The installation settings file on POSIX systems: the trust rule of sshd's StrictModes.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "app/password/InstallFile.h"

namespace dishmere {

namespace {

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

QString Mode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return QString::fromLatin1(text);
}

QString UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    QString text = QStringLiteral("user %1").arg(uid);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(found->pw_name));
    return text;
}

// Whose files the rule trusts besides root's: the user's running the program (the program's
// own check of its settings file), or nobody's (what the counter user must not change).
enum class Trusting { RootAndSelf, RootAlone };

// Why a file or folder with this status may be changed by someone other than root and (when
// trusted) the user running the program; no reason when it may not.
TrustFault Unsafe(const QString& path, const struct stat& status, Trusting trusting,
                  bool link = false) {
    const uid_t self = geteuid();
    TrustFault fault;
    fault.link = link;
    fault.owner = status.st_uid != 0 && (trusting == Trusting::RootAlone || status.st_uid != self);
    fault.writable = !link && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!fault.owner && !fault.writable) return {};
    fault.at = Native(path);
    if (fault.owner) {
        fault.account = UserName(status.st_uid);
        fault.reason =
            (trusting == Trusting::RootAlone
                 ? QStringLiteral("%1 %2 belongs to %3, not to root")
                       .arg(link ? QStringLiteral("the link") : QString(), fault.at, fault.account)
                 : QStringLiteral("%1 %2 belongs to %3, not to root or to %4")
                       .arg(link ? QStringLiteral("the link") : QString(), fault.at, fault.account,
                            UserName(self)))
                .trimmed();
    } else {
        const char* who = (status.st_mode & S_IWOTH) != 0 ? "others" : "its group";
        fault.reason = QStringLiteral("%1 is writable by %2 (mode %3)")
                           .arg(fault.at, QLatin1String(who), Mode(status.st_mode));
    }
    return fault;
}

// What cannot be checked, and why.
TrustFault Unchecked(const QString& path, const QString& why) {
    TrustFault fault;
    fault.at = Native(path);
    fault.reason = why;
    return fault;
}

// Why what a path leads to may be changed, or swapped for something else, by someone other
// than root and (when trusted) the user running the program; no reason when it may not. As
// sshd's StrictModes: every folder from / down, and the last step itself, must belong to root
// or the user and be writable by nobody else; every link on the way must belong to them too,
// and what it leads to is checked the same way, folder by folder, however many links the chain
// has.
TrustFault UnsafePath(const QString& path, Trusting trusting) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    QStringList pending = QFileInfo(path.isEmpty() ? QStringLiteral(".") : path)
                              .absoluteFilePath()
                              .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;  // the folder reached so far, "" for /
    struct stat status {};
    if (lstat("/", &status) != 0) {
        return Unchecked(QStringLiteral("/"),
                         QStringLiteral("/ cannot be checked: %1").arg(ErrorText(errno)));
    }
    if (TrustFault fault = Unsafe(QStringLiteral("/"), status, trusting); !fault.reason.isEmpty())
        return fault;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            current.truncate(qMax<qsizetype>(0, current.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = current + QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(next);
        if (lstat(name.constData(), &status) != 0) {
            return Unchecked(
                next,
                QStringLiteral("%1 cannot be checked: %2").arg(Native(next), ErrorText(errno)));
        }
        if (!S_ISLNK(status.st_mode)) {
            if (TrustFault fault = Unsafe(next, status, trusting); !fault.reason.isEmpty())
                return fault;
            current = next;
            continue;
        }
        if (TrustFault fault = Unsafe(next, status, trusting, true); !fault.reason.isEmpty())
            return fault;
        if (++links > kMaxLinks) {
            return Unchecked(
                next,
                QStringLiteral("the link %1 is one of too many in a chain").arg(Native(next)));
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(name.constData(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return Unchecked(next,
                             QStringLiteral("the link %1 cannot be followed: %2")
                                 .arg(Native(next), ErrorText(length < 0 ? errno : ENAMETOOLONG)));
        }
        const QString text = QFile::decodeName(QByteArray(target.data(), length));
        // What it leads to is walked from / or from the link's own folder.
        if (text.startsWith(QLatin1Char('/'))) current.clear();
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return {};
}

// The trust of a file that is open as `status`, reached through `path`: the file that was
// opened, and every step of the way to it.
QString Untrusted(const QString& path, const struct stat& status) {
    if (TrustFault fault = Unsafe(path, status, Trusting::RootAndSelf); !fault.reason.isEmpty())
        return fault.reason;
    return UnsafePath(path, Trusting::RootAndSelf).reason;
}

}  // namespace

InstallFile ReadInstallFile(const QString& path) {
    InstallFile file;
    const QByteArray name = QFile::encodeName(path);
    // Without blocking: a FIFO in the file's place must not hang the window.
    const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            file.state = InstallFile::State::Missing;
        } else {
            file.state = InstallFile::State::Failed;
            file.problem = QStringLiteral("cannot be read: %1").arg(ErrorText(error));
        }
        return file;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        file.state = InstallFile::State::Failed;
        file.problem = QStringLiteral("cannot be read: %1").arg(ErrorText(errno));
    } else if (!S_ISREG(status.st_mode)) {
        file.state = InstallFile::State::NotRegular;
        file.problem = S_ISDIR(status.st_mode) ? QStringLiteral("is a directory, not a file")
                                               : QStringLiteral("is not a regular file");
    } else if (status.st_size > kInstallFileMaxBytes) {
        file.state = InstallFile::State::TooLarge;
        file.problem = QStringLiteral("is larger than %1 KiB, which no settings file is")
                           .arg(kInstallFileMaxBytes / 1024);
    } else {
        // Read up to one byte past the limit: the file may have grown since fstat.
        QByteArray content(kInstallFileMaxBytes + 1, Qt::Uninitialized);
        qsizetype got = 0;
        int error = 0;
        while (got < content.size()) {
            const ssize_t n =
                read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            got += n;
        }
        if (error != 0) {
            file.state = InstallFile::State::Failed;
            file.problem = QStringLiteral("cannot be read: %1").arg(ErrorText(error));
        } else if (got > kInstallFileMaxBytes) {
            file.state = InstallFile::State::TooLarge;
            file.problem = QStringLiteral("is larger than %1 KiB, which no settings file is")
                               .arg(kInstallFileMaxBytes / 1024);
        } else {
            content.truncate(got);
            file.state = InstallFile::State::Read;
            file.content = content;
            file.untrusted = Untrusted(path, status);
        }
    }
    close(fd);
    return file;
}

QString UntrustedFolder(const QString& folder) {
    return UnsafePath(folder, Trusting::RootAndSelf).reason;
}

TrustFault ChangeableByOthers(const QString& path) { return UnsafePath(path, Trusting::RootAlone); }

bool MakeInstallFolder(const QString& folder, QString& error) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    // The folders that are missing, from the outermost one in.
    QStringList missing;
    for (QString step = absolute; !QFileInfo::exists(step);) {
        missing.prepend(step);
        const QString parent = QFileInfo(step).path();
        if (parent == step) break;
        step = parent;
    }
    for (const QString& step : missing) {
        const QByteArray name = QFile::encodeName(step);
        if (mkdir(name.constData(), 0755) != 0 && errno != EEXIST) {
            error =
                QStringLiteral("cannot make the folder %1: %2").arg(Native(step), ErrorText(errno));
            return false;
        }
        if (chmod(name.constData(), 0755) != 0) {
            error =
                QStringLiteral("cannot set the mode of %1: %2").arg(Native(step), ErrorText(errno));
            return false;
        }
    }
    if (!QFileInfo(absolute).isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(Native(absolute));
        return false;
    }
    return true;
}

void GiveToAdministrators(const QString& /*file*/) {}

QString SetForOtherUsersAdvice() {
    return QStringLiteral("set the code as root for the counter user");
}

QString UntrustedByOtherUsers(const QString& file) {
    struct stat status {};
    const QByteArray name = QFile::encodeName(file);
    if (stat(name.constData(), &status) != 0 || status.st_uid == 0) return {};
    return QStringLiteral("%1 belongs to %2").arg(Native(file), UserName(status.st_uid));
}

}  // namespace dishmere

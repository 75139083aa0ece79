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
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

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
    TrustFault fault;
    fault.link = link;
    fault.owner =
        status.st_uid != 0 && (trusting == Trusting::RootAlone || status.st_uid != geteuid());
    fault.writable = !link && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!fault.owner && !fault.writable) return {};
    fault.at = Native(path);
    if (fault.owner) {
        fault.account = UserName(status.st_uid);
        fault.reason =
            QStringLiteral("%1 %2 belongs to %3, not to root%4")
                .arg(link ? QStringLiteral("the link") : QString(), fault.at, fault.account,
                     trusting == Trusting::RootAlone ? QString() : QStringLiteral(" or to you"))
                .trimmed();
    } else {
        const char* who = (status.st_mode & S_IWOTH) != 0 ? "others" : "its group";
        fault.reason = QStringLiteral("%1 is writable by %2 (mode %3)")
                           .arg(fault.at, QLatin1String(who), Mode(status.st_mode));
    }
    return fault;
}

// An open descriptor, closed with its owner.
class Descriptor final {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(-1); }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Where a path leads, walked as the kernel resolves it.
struct Reached {
    int error = 0;      // why a step could not be taken (an errno value); 0 when none
    QString stopped;    // that step, as walked
    Descriptor folder;  // the folder that holds what the path leads to (O_PATH)
    QString name;       // its name in that folder
    struct stat status {};
    TrustFault untrusted;  // the first step that someone else could change; no reason when none
};

// The walk of sshd's StrictModes, as the kernel resolves the path: from / (or from the
// current folder's path, for a relative one), one step at a time, each opened without
// following a link from the folder reached so far (O_PATH | O_NOFOLLOW) and checked, "." and
// ".." included: every folder and the last step itself must belong to root or the user and
// be writable by nobody else. A link must belong to them too; what it says is read from the
// link opened and walked in its place, under the same rule, however many links the chain has.
// So ".." after a link or a folder of another user's goes where the kernel goes, and what is
// read at the end is what was checked.
void Walk(const QString& path, Trusting trusting, Reached& reached) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    if (path.isEmpty()) {
        reached.error = ENOENT;
        return;
    }
    QStringList pending =
        (path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path)
            .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A trailing slash asks for a folder, as "." after it does.
    if (path.endsWith(QLatin1Char('/'))) pending << QStringLiteral(".");
    const auto note = [&reached](TrustFault fault) {
        if (reached.untrusted.reason.isEmpty()) reached.untrusted = std::move(fault);
    };
    const auto stop = [&reached](const QString& step, int error) {
        reached.error = error;
        reached.stopped = step;
    };

    reached.folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString at;  // the folder reached so far, "" for /
    if (reached.folder.get() < 0 || fstat(reached.folder.get(), &reached.status) != 0) {
        return stop(QStringLiteral("/"), errno);
    }
    note(Unsafe(QStringLiteral("/"), reached.status, trusting));
    reached.name = QStringLiteral(".");
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (part == QLatin1String(".") && !last) continue;  // the folder reached, checked
        // The step's path as walked ("" for /).
        QString next = at + QLatin1Char('/') + part;
        if (part == QLatin1String("..")) {
            next = at.left(qMax<qsizetype>(0, at.lastIndexOf(QLatin1Char('/'))));
        } else if (part == QLatin1String(".")) {
            next = at;
        }
        const QString shown = next.isEmpty() ? QStringLiteral("/") : next;
        Descriptor step(openat(reached.folder.get(), QFile::encodeName(part).constData(),
                               O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (step.get() < 0 || fstat(step.get(), &status) != 0) return stop(shown, errno);
        if (S_ISLNK(status.st_mode)) {
            note(Unsafe(shown, status, trusting, true));
            if (++links > kMaxLinks) return stop(shown, ELOOP);
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = readlinkat(step.get(), "", target.data(), target.size());
            if (length < 0) return stop(shown, errno);
            if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
                return stop(shown, length == 0 ? ENOENT : ENAMETOOLONG);
            }
            const QString text = QFile::decodeName(QByteArray(target.data(), length));
            // What it leads to is walked from / or from the link's own folder.
            if (text.startsWith(QLatin1Char('/'))) {
                reached.folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (reached.folder.get() < 0) return stop(QStringLiteral("/"), errno);
                at.clear();
            }
            QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (text.endsWith(QLatin1Char('/'))) parts << QStringLiteral(".");
            pending = parts + pending;
            continue;
        }
        if (part != QLatin1String(".")) note(Unsafe(shown, status, trusting));  // "." was checked
        if (last) {
            reached.name = part;
            reached.status = status;
            return;
        }
        if (!S_ISDIR(status.st_mode)) return stop(shown, ENOTDIR);
        reached.folder.Reset(step.Release());
        at = next;
    }
    // Only "/" itself (or what a link to it leads to).
    if (fstat(reached.folder.get(), &reached.status) != 0) {
        stop(at.isEmpty() ? QStringLiteral("/") : at, errno);
    }
    reached.name = QStringLiteral(".");
}

// The first fault of the walk to `path`, or why it could not be walked (a fault that is
// neither the owner's nor a writer's).
TrustFault UnsafePath(const QString& path, Trusting trusting) {
    Reached reached;
    Walk(path, trusting, reached);
    if (reached.error != 0) {
        TrustFault fault;
        fault.at = Native(reached.stopped);
        fault.reason =
            QStringLiteral("%1 cannot be checked: %2").arg(fault.at, ErrorText(reached.error));
        return fault;
    }
    return std::move(reached.untrusted);
}

}  // namespace

InstallFile ReadInstallFile(const QString& path) {
    InstallFile file;
    Reached reached;
    Walk(path, Trusting::RootAndSelf, reached);
    if (reached.error != 0) {
        if (reached.error == ENOENT || reached.error == ENOTDIR) {
            file.state = InstallFile::State::Missing;
        } else {
            file.state = InstallFile::State::Failed;
            file.problem = QStringLiteral("cannot be read: %1").arg(ErrorText(reached.error));
        }
        return file;
    }
    // Judged before it is opened: a FIFO or a device in the file's place is never opened.
    if (!S_ISREG(reached.status.st_mode)) {
        file.state = InstallFile::State::NotRegular;
        file.problem = S_ISDIR(reached.status.st_mode)
                           ? QStringLiteral("is a directory, not a file")
                           : QStringLiteral("is not a regular file");
        return file;
    }
    if (reached.status.st_size > kInstallFileMaxBytes) {
        file.state = InstallFile::State::TooLarge;
        file.problem = QStringLiteral("is larger than %1 KiB, which no settings file is")
                           .arg(kInstallFileMaxBytes / 1024);
        return file;
    }
    // The file that was checked, opened from the folder that was checked; without blocking,
    // should anything have taken its place since.
    const Descriptor fd(openat(reached.folder.get(), QFile::encodeName(reached.name).constData(),
                               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        file.state = InstallFile::State::Failed;
        file.problem = QStringLiteral("cannot be read: %1").arg(ErrorText(errno));
        return file;
    }
    if (status.st_dev != reached.status.st_dev || status.st_ino != reached.status.st_ino) {
        file.state = InstallFile::State::Failed;
        file.problem = QStringLiteral("was replaced while it was read");
        return file;
    }
    // Read up to one byte past the limit: the file may have grown since it was checked.
    QByteArray content(kInstallFileMaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    int error = 0;
    while (got < content.size()) {
        const ssize_t n =
            read(fd.get(), content.data() + got, static_cast<size_t>(content.size() - got));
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
        file.untrusted = reached.untrusted.reason;
    }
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

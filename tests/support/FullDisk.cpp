/*
 * Mounts a 64 KiB tmpfs over a temporary folder and uses up its space with filler files. Fill must
 * follow a successful mount: without one it would go on filling the disk that holds the folder. It
 * writes pages until one fails, then deletes as many as the caller wants free, and Empty finds
 * them all by their common prefix.
 */
#include "tests/support/FullDisk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace dishmere::testing {

FullDisk::FullDisk() {
    if (!folder_.isValid()) {
        whyNot_ = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray path = QFile::encodeName(folder_.path());
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
        0) {
        whyNot_ = QStringLiteral("cannot mount a tmpfs (needs root): %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

// The unmount comes before folder_ is destroyed and removes its directory; MNT_DETACH lets it
// succeed while files on it are still open.
FullDisk::~FullDisk() {
    if (mounted_) ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
}

long long FullDisk::FreeBytes() const {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(folder_.path()).constData(), &status) != 0) return -1;
    return static_cast<long long>(status.f_bavail) * static_cast<long long>(status.f_frsize);
}

bool FullDisk::Fill(long long freeBytes) {
    // One file per page, so that a page at a time can be given back.
    const QByteArray page(4096, 'x');
    for (int n = 0;; ++n) {
        QFile filler(folder_.path() + QStringLiteral("/filler-%1").arg(n));
        // QFile buffers, so a full disk may show only at the flush; the incomplete page is
        // removed.
        if (!filler.open(QIODevice::WriteOnly) || filler.write(page) != page.size() ||
            !filler.flush()) {
            filler.close();
            filler.remove();
            break;
        }
    }
    // Bytes that still fit below a page (none on tmpfs) go into one more file.
    QFile rest(folder_.path() + QStringLiteral("/filler-rest"));
    if (rest.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        while (rest.write("x", 1) == 1) {
        }
    }
    // From a full disk, Fill(8192) removes filler-0 and filler-1, one page each, and stops.
    for (int n = 0; FreeBytes() < freeBytes; ++n) {
        if (!QFile::remove(folder_.path() + QStringLiteral("/filler-%1").arg(n))) return false;
    }
    return FreeBytes() == freeBytes / 4096 * 4096;
}

void FullDisk::Empty() {
    const QDir folder(folder_.path());
    for (const QString& name : folder.entryList({QStringLiteral("filler-*")}, QDir::Files)) {
        QFile::remove(folder.filePath(name));
    }
}

}  // namespace dishmere::testing

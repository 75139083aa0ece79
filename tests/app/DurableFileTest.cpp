// durable::ReplaceWholeFile on the real file system: the new content whole or the old file exactly
// as it was, readable by every user, and never a temporary file left beside the target; and
// durable::ReadRegularFile, which reads a regular file only and follows no link.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/files/DurableFile.h"
#include "tests/support/Files.h"
#include "tests/support/FullDisk.h"

namespace dishmere {
namespace {

using durable::Replaced;
using testing::ReadAll;
using testing::WriteAll;

// What else the folder holds besides `keep`: a temporary file left behind shows here.
QStringList Others(const QString& folder, const QStringList& keep) {
    // Without QDir::Hidden a name that starts with a dot would be skipped, and the full-disk test
    // below looks for leftovers under just such a name, ".install.ini*".
    QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // A kept name that is not in the folder is ignored, so an empty result does not prove that the
    // target exists; the tests read the target separately.
    for (const QString& name : keep) names.removeAll(name);
    return names;
}

// encodeName gives the same bytes that Qt uses to open the file, so the replacement and the Qt
// helpers act on one and the same name.
std::filesystem::path PathOf(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

mode_t ModeOf(const QString& path) {
    struct stat status {};
    // A file that cannot be examined gives 0, which never equals the expected 0644, so a missing
    // target fails the check too.
    if (stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    return status.st_mode & 07777;
}

TEST(ReplaceWholeFile, WritesTheWholeContentReadableByEveryUserWhateverTheUmask) {
    struct Case {
        const char* what;
        QByteArray old;  // empty: no file there before
        std::string content;
        mode_t umask;
    };
    // The umasks pull both ways: a file created with 0666 would end as 0600 under 077 and as 0666
    // under 0, yet each row must end at 0644. The last row passes its length, 5, because a string
    // built from the bare literal would stop at the leading NUL and be empty.
    const Case cases[] = {
        {"a new file under a strict umask", "", "[General]\nExitPassword=x\n", 077},
        {"over an older file under an open umask", "old\n", "new\n", 0},
        {"an empty content over a file", "something\n", "", 022},
        {"a content of many pages", "short\n", std::string(std::size_t{300} * 1024, 'p'), 077},
        {"bytes that are no text", "", std::string("\0\xff\r\n\x1a", 5), 077},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString target = folder.filePath("Prices.txt");
        if (!c.old.isEmpty()) {
            ASSERT_TRUE(WriteAll(target, c.old));
            // The old file starts out private to its owner, so a replacement that merely kept the
            // old mode would fail the 0644 check.
            ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0600), 0);
        }
        // The umask belongs to the whole process. It is changed only around the call and put back
        // before the first ASSERT, which would otherwise leave the test with the strict mask still
        // set for later ones.
        const mode_t saved = umask(c.umask);
        std::string error;
        const Replaced replaced = durable::ReplaceWholeFile(PathOf(target), c.content, error);
        umask(saved);
        ASSERT_EQ(replaced, Replaced::Yes) << error;
        EXPECT_EQ(ReadAll(target),
                  QByteArray(c.content.data(), static_cast<qsizetype>(c.content.size())));
        EXPECT_EQ(ModeOf(target), 0644u) << "the counter user must read it";
        EXPECT_EQ(Others(folder.path(), {"Prices.txt"}), QStringList());
    }
}

TEST(ReplaceWholeFile, ANameWithoutAFolderIsReplacedInTheWorkingFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(WriteAll(folder.filePath("install.ini"), "old\n"));
    const std::filesystem::path saved = std::filesystem::current_path();
    // A bare name has an empty parent path, so it resolves against the working folder. That is
    // process-wide as well, and is restored before the ASSERT and before QTemporaryDir removes the
    // folder.
    std::filesystem::current_path(PathOf(folder.path()));
    std::string error;
    const Replaced replaced = durable::ReplaceWholeFile("install.ini", "new\n", error);
    std::filesystem::current_path(saved);
    ASSERT_EQ(replaced, Replaced::Yes) << error;
    EXPECT_EQ(ReadAll(folder.filePath("install.ini")), "new\n");
    EXPECT_EQ(Others(folder.path(), {"install.ini"}), QStringList());
}

// What stands in the way of a write: each leaves the target as it was, says why, and leaves
// nothing beside it.
TEST(ReplaceWholeFile, AFailedStepLeavesTheTargetAsItWasAndNoTemporaryFile) {
    struct Case {
        const char* what;
        const char* target;  // in the test's folder
        // Returns whether the obstacle could be set up, so that a failed preparation is not
        // mistaken for the refusal under test.
        std::function<bool(const QString& folder)> arrange;
        const char* says;
    };
    const Case cases[] = {
        {"a folder in the file's place", "Prices.txt",
         [](const QString& folder) {
             // The file inside makes the folder non-empty and later shows that its content was not
             // touched.
             return QDir(folder).mkdir("Prices.txt") &&
                    WriteAll(folder + "/Prices.txt/inside", "kept\n");
         },
         "cannot rename"},
        {"a missing folder", "missing/Prices.txt", [](const QString&) { return true; },
         "No such file or directory"},
        {"a file where the folder should be", "plain/Prices.txt",
         [](const QString& folder) { return WriteAll(folder + "/plain", "a file\n"); },
         "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(c.arrange(folder.path()));
        // Each case starts with different entries, so the names are taken after arranging and
        // compared with the same sorted listing after the call.
        const QStringList before =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        std::string error;
        EXPECT_EQ(durable::ReplaceWholeFile(PathOf(folder.filePath(c.target)), "new\n", error),
                  Replaced::No);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            before);
        // True for the first case only; the other two have no Prices.txt directly in the folder.
        if (QFileInfo(folder.filePath("Prices.txt")).isDir()) {
            EXPECT_EQ(ReadAll(folder.filePath("Prices.txt/inside")), "kept\n");
            EXPECT_EQ(Others(folder.filePath("Prices.txt"), {"inside"}), QStringList());
        }
    }
}

// A full disk and a read-only one: the old file stays byte for byte, the reason is the
// system's, and with room again the same replacement goes through.
TEST(ReplaceWholeFile, AFullOrReadOnlyDiskLeavesTheOldFileExactlyAsItWas) {
    struct Case {
        const char* what;
        long long freeBytes;  // -1: the disk is mounted read-only instead
        std::string content;
        const char* says;
    };
    // At 4096 bytes a page, 10000 bytes need three pages, since two hold 8192. With one page free
    // the write can begin but not finish, unlike the first row, where there is no room at all.
    const Case cases[] = {
        {"nothing left", 0, "new\n", "No space left on device"},
        {"one page left, the new file needs three (a part of it is written)", 4096,
         std::string(10000, 'n'), "No space left on device"},
        {"a read-only disk", -1, "new\n", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FullDisk disk;
        // GTEST_SKIP returns from the whole test, so the remaining cases are not run either.
        if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot().toStdString();
        const QString target = disk.Path() + "/install.ini";
        const QByteArray old = "[General]\nExitPassword=old\n";
        // The old file has to be written while the disk still has room and is writable, so this
        // comes before the filling or the remount.
        ASSERT_TRUE(WriteAll(target, old));
        const QByteArray where = QFile::encodeName(disk.Path());
        if (c.freeBytes >= 0) {
            ASSERT_TRUE(disk.Fill(c.freeBytes)) << disk.FreeBytes() << " bytes left";
        } else {
            // MS_REMOUNT changes the flags of the existing mount, found by its path; source and
            // type are ignored, hence the null pointers.
            ASSERT_EQ(mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        }
        std::string error;
        EXPECT_EQ(durable::ReplaceWholeFile(PathOf(target), c.content, error), Replaced::No);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(ReadAll(target), old);
        // Only names beginning with ".install.ini" count here, so other entries on the disk do not
        // disturb the check.
        EXPECT_EQ(QDir(disk.Path()).entryList({".install.ini*"}, QDir::Files | QDir::Hidden),
                  QStringList())
            << "no temporary file is left behind";

        if (c.freeBytes >= 0) {
            disk.Empty();
        } else {
            // A remount without MS_RDONLY makes the disk writable again.
            ASSERT_EQ(mount(nullptr, where.constData(), nullptr, MS_REMOUNT, nullptr), 0);
        }
        EXPECT_EQ(durable::ReplaceWholeFile(PathOf(target), c.content, error), Replaced::Yes)
            << error;
        EXPECT_EQ(ReadAll(target).toStdString(), c.content);
    }
}

// What ReadRegularFile finds in each shape of what can stand at a name: only a regular file is
// read, a link is never followed (its target here is a file only root may read), and a FIFO
// or a device is never opened (a FIFO without a writer would hold the read for ever).
TEST(ReadRegularFile, ReadsARegularFileOnlyAndNeverFollowsALink) {
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(folder.isValid() && elsewhere.isValid());
    const QString secret = elsewhere.filePath("secret");
    ASSERT_TRUE(WriteAll(secret, "not for the counters\n"));
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const auto at = [&](const char* name) { return QFile::encodeName(folder.filePath(name)); };
    ASSERT_TRUE(WriteAll(folder.filePath("plain.gif"), QByteArray("GIF89a\0\x01", 8)));
    ASSERT_TRUE(WriteAll(folder.filePath("empty.gif"), ""));
    ASSERT_EQ(symlink(QFile::encodeName(secret).constData(), at("link.gif")), 0);
    ASSERT_EQ(symlink("nowhere", at("dangling.gif")), 0);
    ASSERT_EQ(mkfifo(at("fifo.gif"), 0644), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.gif"));
    const bool device =
        geteuid() == 0 && mknod(at("device.gif"), S_IFCHR | 0644, makedev(1, 3)) == 0;

    struct Case {
        const char* name;
        durable::Found found;
        std::string content;  // for File
        const char* says;     // for the others
    };
    const Case cases[] = {
        {"plain.gif", durable::Found::File, std::string("GIF89a\0\x01", 8), ""},
        {"empty.gif", durable::Found::File, "", ""},
        {"missing.gif", durable::Found::Missing, "", ""},
        {"plain.gif/inside", durable::Found::Missing, "", ""},
        {"link.gif", durable::Found::Link, "", "is a symbolic link"},
        {"dangling.gif", durable::Found::Link, "", "is a symbolic link"},
        {"fifo.gif", durable::Found::NotRegular, "", "is a FIFO"},
        {"folder.gif", durable::Found::NotRegular, "", "is a folder"},
        {"device.gif", durable::Found::NotRegular, "", "is a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "device.gif" && !device) continue;
        std::string content = "left over";
        std::string error;
        EXPECT_EQ(durable::ReadRegularFile(PathOf(folder.filePath(c.name)), content, error),
                  c.found);
        EXPECT_EQ(content, c.content);
        if (c.found != durable::Found::File && c.found != durable::Found::Missing) {
            EXPECT_EQ(error, c.says);
        }
    }
    EXPECT_EQ(ReadAll(secret), "not for the counters\n");
}

}  // namespace
}  // namespace dishmere

// The exit password kept as an Argon2id hash in the installation settings file.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/password/ExitPassword.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::ReadAll;
using testing::WriteAll;

// The typed text is compared through the hash exactly as it stands. A blank before or after 739153
// makes it another code, as do a change of case in Tea-Set and a decomposed accent.
TEST(ExitPassword, OnlyTheExactTextMatchesTheHash) {
    struct Case {
        const char* code;
        std::vector<const char*> wrong;
    };
    const Case cases[] = {
        {"739153", {" 739153", "739153 ", "7391530", ""}},
        {"Tea-Set", {"tea-set"}},
        {"C\u00e9landrine", {"Ce\u0301landrine"}},  // composed vs decomposed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<std::string> hash = HashExitPassword(QString::fromUtf8(c.code));
        ASSERT_TRUE(hash.has_value());
        EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
        // The encoded hash is stored in a file, so the code must not be readable in it.
        EXPECT_EQ(hash->find(c.code), std::string::npos);
        EXPECT_TRUE(ExitPasswordMatches(*hash, QString::fromUtf8(c.code)));
        for (const char* typed : c.wrong) {
            EXPECT_FALSE(ExitPasswordMatches(*hash, QString::fromUtf8(typed)))
                << '"' << typed << '"';
        }
    }
}

// Two hashes of one code differ, so a stored hash can be checked only through ExitPasswordMatches,
// not by hashing the typed code again and comparing strings.
TEST(ExitPassword, EachHashIsSaltedAndAnInvalidHashMatchesNothing) {
    const auto first = HashExitPassword("739153");
    const auto second = HashExitPassword("739153");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "two hashes of one code must differ by their salt";
    EXPECT_TRUE(ExitPasswordMatches(*second, "739153"));
    std::string damaged = *first;
    // Puts in a last character that is sure to differ, B for an A and A for the rest, and leaves
    // the form of the hash otherwise alone.
    damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
    for (const std::string& hash :
         {std::string(), std::string("739153"), damaged, first->substr(0, first->size() / 2)}) {
        EXPECT_FALSE(ExitPasswordMatches(hash, "739153")) << hash;
        // Empty text against an empty hash is among these pairs: a missing hash must not be opened
        // by typing nothing.
        EXPECT_FALSE(ExitPasswordMatches(hash, "")) << hash;
    }
}

TEST(ExitPassword, ReadingGivesOnlyAWellFormedArgon2idHashAndSaysWhyNot) {
    QTemporaryDir folder;
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    // A hash of the older Argon2i kind, which the program does not accept.
    char argon2i[crypto_pwhash_argon2i_STRBYTES];
    // The length 6 leaves out the closing NUL. The result has the shape of a password hash but the
    // prefix of the other algorithm, which is what the reader has to tell apart.
    ASSERT_EQ(
        crypto_pwhash_argon2i_str(argon2i, "739153", 6, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE),
        0);
    // A cheaper hash than set-exit-code makes is within the cost and is used.
    char cheap[crypto_pwhash_STRBYTES];
    // Uses the lowest limits libsodium allows and names the algorithm, so the hash differs from
    // the program's own in its cost and not in its kind. The cost is thus an upper bound, not a
    // value to be met exactly.
    ASSERT_EQ(crypto_pwhash_str_alg(cheap, "739153", 6, crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13),
              0);
    using P = ExitPasswordProblem;
    struct Case {
        const char* what;
        std::optional<QByteArray> content;  // no value: no file at all
        std::optional<std::string> expected;
        ExitPasswordProblem problem;
    };
    const QByteArray h = QByteArray::fromStdString(*hash);
    // A whole line with its line end, so that a case can put it after any section header or repeat
    // it.
    const QByteArray quoted = "ExitPassword=\"" + h + "\"\n";
    // Three failures are kept apart. NotSet means that the key is not where it counts, so a key
    // under [Other] gives it too. NotAHash means that the key is there but its value is unusable,
    // even when it is empty. Damaged means that the lines are malformed or give the key twice, and
    // it wins over a good hash in the same file. Two equal hashes are refused as well: the reader
    // does not have to compare them.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, P::NoFile},
        {"empty file", "", std::nullopt, P::NotSet},
        {"no such key", "[General]\nOther=1\n", std::nullopt, P::NotSet},
        {"empty value", "[General]\nExitPassword=\n", std::nullopt, P::NotAHash},
        {"the code in plain text", "[General]\nExitPassword=123456\n", std::nullopt, P::NotAHash},
        {"an Argon2i hash", "[General]\nExitPassword=\"" + QByteArray(argon2i) + "\"\n",
         std::nullopt, P::NotAHash},
        {"only the hash's prefix", "[General]\nExitPassword=$argon2id$\n", std::nullopt,
         P::NotAHash},
        {"a cut hash", "[General]\nExitPassword=\"" + h.left(h.size() - 10) + "\"\n", std::nullopt,
         P::NotAHash},
        {"the key in another section", "[Other]\n" + quoted, std::nullopt, P::NotSet},
        {"a quoted hash", "[General]\n" + quoted, hash, P::None},
        {"a hash written by hand without quotes", "[General]\nExitPassword=" + h + "\n", hash,
         P::None},
        {"a hash before any section, with CR LF",
         "ExitPassword=\"" + h + "\"\r\n[Other]\r\nA=1\r\n", hash, P::None},
        {"comments, blank lines and a byte order mark",
         "\xEF\xBB\xBF; set by dishmere-admin\n\n# the shop\n[General]\n" + quoted, hash, P::None},
        {"a cheaper hash", "[General]\nExitPassword=\"" + QByteArray(cheap) + "\"\n",
         std::string(cheap), P::None},
        // Which of two codes counts would be up to the order of the lines: neither does.
        {"the key twice", "[General]\n" + quoted + "ExitPassword=\"" + h + "\"\n", std::nullopt,
         P::Damaged},
        {"the key before any section and in [General]", quoted + "[General]\n" + quoted,
         std::nullopt, P::Damaged},
        {"a line that is no setting", "[General]\n" + quoted + "not a setting\n", std::nullopt,
         P::Damaged},
        {"an unclosed section", "[General\n" + quoted, std::nullopt, P::Damaged},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate name for each case keeps the first one, which writes nothing, from finding a
        // file.
        const QString path = folder.filePath(QString("installation%1.ini").arg(n++));
        if (c.content) {
            ASSERT_TRUE(WriteAll(path, *c.content));
        }
        ExitPasswordStatus status;
        EXPECT_EQ(ReadExitPasswordHash(path, &status), c.expected);
        EXPECT_EQ(status.problem, c.problem) << status.reason.toStdString();
        // The reason and the problem must agree: text exactly when there is a problem, and empty
        // when the hash was accepted.
        EXPECT_EQ(status.reason.isEmpty(), c.problem == P::None) << status.reason.toStdString();
        if (c.problem != P::None) {
            // The path is looked for in the platform's own spelling, with backslashes on Windows,
            // as whoever reads the message would expect it.
            EXPECT_TRUE(status.reason.contains(QDir::toNativeSeparators(path)))
                << status.reason.toStdString();
        }
        // The status is optional, and leaving it out must not change which hashes are accepted.
        EXPECT_EQ(ReadExitPasswordHash(path), c.expected) << "the same without a status";
    }
}

// Checking a hash with huge cost parameters would take minutes or gigabytes at each attempt:
// such a hash is no code, and the code typed is never checked against it (a verify of these
// would not end within the test's time).
TEST(ExitPassword, AHashAskingForMoreWorkThanSetExitPasswordGivesIsNoCode) {
    QTemporaryDir folder;
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    // The cost as it stands in the encoded hash: m is in KiB, so 65536 is 64 MiB, with two passes
    // and one lane. If the program's cost changes, this text and the cases below have to change
    // with it.
    const std::string cost = "m=65536,t=2,p=1";
    // Without this check a changed cost would make find give npos, and the replace below would
    // throw instead of saying what is wrong.
    ASSERT_NE(hash->find(cost), std::string::npos) << *hash;
    struct Case {
        const char* parameters;
        ExitPasswordProblem problem;
    };
    // m, t and p are limited one by one, and one step over is enough: 65537 KiB or three passes
    // are too costly. A number that can be read but is too large gives TooCostly, while one far
    // beyond 64 bits or with a minus sign gives NotAHash, as the parameters cannot be read.
    const Case cases[] = {
        {"m=65536,t=4294967295,p=1", ExitPasswordProblem::TooCostly},  // operations 2^32-1
        {"m=4194304,t=2,p=1", ExitPasswordProblem::TooCostly},         // 4 GiB of memory
        {"m=65536,t=3,p=1", ExitPasswordProblem::TooCostly},
        {"m=65537,t=2,p=1", ExitPasswordProblem::TooCostly},
        {"m=65536,t=2,p=4", ExitPasswordProblem::TooCostly},
        {"m=65536,t=99999999999999999999999,p=1", ExitPasswordProblem::NotAHash},
        {"m=65536,t=-2,p=1", ExitPasswordProblem::NotAHash},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        std::string edited = *hash;
        // Swaps the parameters alone; salt and hash stay in place behind them, so the form remains
        // that of a real hash.
        edited.replace(edited.find(cost), cost.size(), c.parameters);
        const QString path = folder.filePath(QString("installation%1.ini").arg(n++));
        ASSERT_TRUE(WriteAll(
            path, "[General]\nExitPassword=\"" + QByteArray::fromStdString(edited) + "\"\n"));
        ExitPasswordStatus status;
        EXPECT_EQ(ReadExitPasswordHash(path, &status), std::nullopt);
        EXPECT_EQ(status.problem, c.problem) << status.reason.toStdString();
        // Calls the check directly with the edited hash, so the limit must hold there too and not
        // just in the reader. The result would be false anyway, as other parameters give another
        // hash; what counts is that it comes without the work being done.
        EXPECT_FALSE(ExitPasswordMatches(edited, "739153"));
    }
}

// sshd's StrictModes: the file and its folder belong to root or to the user running the
// program and are writable by nobody else; otherwise anybody could put their own code there.
#if !defined(_WIN32)
// Owners and modes are POSIX's trust rule; the Windows one reads the access list instead.
TEST(ExitPassword, TheFileIsTrustedOnlyWhenNobodyElseCanChangeIt) {
    constexpr uid_t kOther = 65534;  // nobody
    // Giving a file to another user needs root, so the two cases with a foreign owner depend on
    // this.
    const bool root = geteuid() == 0;
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    const QByteArray content =
        "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n";
    struct Case {
        const char* what;
        mode_t fileMode, folderMode;
        bool otherOwnsFile, otherOwnsFolder;
        bool trusted;
        const char* culprit;  // "file" or "folder": which one the reason names
    };
    // The group's write bit is enough for a refusal: 0664 and 0775 fail just as 0666 and 0777 do.
    // The sticky bit of 01777 keeps others from removing or renaming the file, as in /tmp, but
    // does not make the folder acceptable. Modes stricter than usual, such as 0444 in 0555, are
    // fine.
    const Case cases[] = {
        {"0644 in 0755", 0644, 0755, false, false, true, ""},
        {"0600 in 0700", 0600, 0700, false, false, true, ""},
        {"0444 in 0555", 0444, 0555, false, false, true, ""},
        {"a file its group may write", 0664, 0755, false, false, false, "file"},
        {"a file anybody may write", 0666, 0755, false, false, false, "file"},
        {"a folder its group may write", 0644, 0775, false, false, false, "folder"},
        {"a folder anybody may write", 0644, 0777, false, false, false, "folder"},
        {"a sticky folder anybody may write", 0644, 01777, false, false, false, "folder"},
        {"a file of another user", 0644, 0755, true, false, false, "file"},
        {"a folder of another user", 0644, 0755, false, true, false, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.otherOwnsFile || c.otherOwnsFolder) && !root) {
            // Printed, so that a run without root shows in its log which cases were left out.
            std::cout << "not checked without root (chown): " << c.what << '\n';
            continue;
        }
        // A new folder for each case, so that no mode or owner carries over from the one before.
        QTemporaryDir top;
        const QString folder = top.filePath("dishmere");
        const QString file = folder + "/installation.ini";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(WriteAll(file, content));
        const QByteArray fileName = QFile::encodeName(file);
        const QByteArray folderName = QFile::encodeName(folder);
        if (c.otherOwnsFile) {
            ASSERT_EQ(chown(fileName.constData(), kOther, kOther), 0);
        }
        if (c.otherOwnsFolder) {
            ASSERT_EQ(chown(folderName.constData(), kOther, kOther), 0);
        }
        // The modes are set last: a folder of mode 0555 would take no new file from an ordinary
        // user. Setting them explicitly also makes them independent of the umask.
        ASSERT_EQ(chmod(fileName.constData(), c.fileMode), 0);
        ASSERT_EQ(chmod(folderName.constData(), c.folderMode), 0);

        ExitPasswordStatus status;
        EXPECT_EQ(ReadExitPasswordHash(file, &status).has_value(), c.trusted)
            << status.reason.toStdString();
        if (!c.trusted) {
            EXPECT_EQ(status.problem, ExitPasswordProblem::Untrusted);
            // The blank after the name matters below. The folder's path is also the beginning of
            // the file's path, and without the blank a reason about the file would pass for one
            // about the folder.
            const QString culprit = QString(c.culprit) == "file" ? file : folder;
            EXPECT_TRUE(status.reason.startsWith(culprit + " ")) << status.reason.toStdString();
        }
        chmod(folderName.constData(), 0700);  // so that the folder can be removed
    }
}

// Both links lie in the same folder and lead to the same content; the targets' folders differ in
// their mode. A check of the link's own folder alone would accept both.
TEST(ExitPassword, ALinkIsTrustedOnlyWithItsTargetsFolder) {
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    QTemporaryDir top;
    ASSERT_TRUE(QDir().mkpath(top.filePath("etc")));
    ASSERT_TRUE(QDir().mkpath(top.filePath("safe")));
    ASSERT_TRUE(QDir().mkpath(top.filePath("open")));
    // Set by chmod because the umask would take the write bits away from a folder just made.
    ASSERT_EQ(chmod(QFile::encodeName(top.filePath("open")).constData(), 0777), 0);
    const QByteArray content =
        "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n";
    for (const char* target : {"safe", "open"}) {
        SCOPED_TRACE(target);
        const QString real = top.filePath(QString(target) + "/installation.ini");
        const QString link = top.filePath(QString("etc/%1.ini").arg(target));
        ASSERT_TRUE(WriteAll(real, content));
        ASSERT_TRUE(QFile::link(real, link));
        ExitPasswordStatus status;
        const bool safe = QString(target) == "safe";
        EXPECT_EQ(ReadExitPasswordHash(link, &status).has_value(), safe)
            << status.reason.toStdString();
        if (!safe) {
            // The reason has to name the folder behind the link, since that is the one whose mode
            // must be put right.
            EXPECT_TRUE(status.reason.startsWith(top.filePath("open") + " is writable"));
        }
    }
    if (geteuid() == 0) {
        // A link that another user made could be pointed anywhere by them.
        const QString link = top.filePath("etc/safe.ini");
        // Takes the link that the loop has just found good and changes nothing but its owner.
        // lchown acts on the link itself, where chown would follow it and give away the target.
        ASSERT_EQ(lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        ExitPasswordStatus status;
        EXPECT_FALSE(ReadExitPasswordHash(link, &status).has_value());
        EXPECT_TRUE(status.reason.startsWith("the link " + link)) << status.reason.toStdString();
    }
}

// Every step of the way counts, as with sshd's StrictModes: a folder above the file's own that
// others may write lets them swap the file's folder for one of theirs, and a link in such a
// folder lets them point it elsewhere, however many links come before or after it.
TEST(ExitPassword, EveryFolderAndLinkOnTheWayMustBeTrusted) {
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    const QByteArray content =
        "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n";
    // mkpath also makes missing parents and is content with a folder that exists, so this can
    // change the mode of a folder made earlier. The chmod reaches the last folder of the path and
    // not its parents.
    const auto folder = [](const QString& path, mode_t mode) {
        return QDir().mkpath(path) && chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    // The file itself, 0644 in a 0755 folder: it is always safe, what leads to it may not be.
    const auto put = [&](const QString& dishmere) {
        // The steps stop at the first failure. A layout that could not be made then gives an empty
        // path, which the loop reports as a failed setup and not as a refusal.
        return folder(dishmere, 0755) && WriteAll(dishmere + "/a.ini", content) &&
               chmod(QFile::encodeName(dishmere + "/a.ini").constData(), 0644) == 0;
    };
    const auto link = [](const QString& target, const QString& at) {
        // The target is stored as given. A relative one is resolved from the folder that holds the
        // link, not from the working folder.
        return symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) ==
               0;
    };
    struct Case {
        const char* what;
        // Makes the layout in `top` and gives the path that is read.
        std::function<QString(const QString& top)> make;
        const char* culprit;  // under `top`: what the reason names; "" when it is trusted
        bool needsRoot;
    };
    // In each layout the file and its own folder are in order, and at most one thing on the way is
    // not. The culprit is therefore unambiguous, and the reason must name just that one.
    const Case cases[] = {
        {"every folder safe",
         [&](const QString& top) {
             return put(top + "/etc/dishmere") ? top + "/etc/dishmere/a.ini" : "";
         },
         "", false},
        {"a grandparent anybody may write",
         [&](const QString& top) {
             // The upper folder is opened up after the file is in place. Looking at the file and
             // its folder alone would find nothing wrong here.
             return put(top + "/open/dishmere") && folder(top + "/open", 0777)
                        ? top + "/open/dishmere/a.ini"
                        : "";
         },
         "/open", false},
        {"a sticky grandparent anybody may write",
         [&](const QString& top) {
             // The sticky bit does not help higher up either: the layout is refused although
             // others could not rename the folder inside.
             return put(top + "/tmp/dishmere") && folder(top + "/tmp", 01777)
                        ? top + "/tmp/dishmere/a.ini"
                        : "";
         },
         "/tmp", false},
        {"a great-grandparent its group may write",
         [&](const QString& top) {
             // Two levels above the file's folder, and writable by the group alone: the walk
             // upwards must not stop after one parent.
             return put(top + "/shared/etc/dishmere") && folder(top + "/shared", 0775)
                        ? top + "/shared/etc/dishmere/a.ini"
                        : "";
         },
         "/shared", false},
        {"two links, the second in a folder anybody may write",
         [&](const QString& top) {
             // The way is etc/c.ini, then etc/open/b.ini, then etc/dishmere/a.ini. Both ends lie
             // in good folders and only the middle one is open, so resolving the path in one go
             // and checking the result would miss it.
             return put(top + "/etc/dishmere") && folder(top + "/etc/open", 0777) &&
                            link(top + "/etc/dishmere/a.ini", top + "/etc/open/b.ini") &&
                            link(top + "/etc/open/b.ini", top + "/etc/c.ini")
                        ? top + "/etc/c.ini"
                        : "";
         },
         "/etc/open", false},
        {"two links, relative, every folder safe",
         [&](const QString& top) {
             // links/b.ini is read from etc and gives etc/links/b.ini; ../dishmere/a.ini is read
             // from etc/links and gives etc/dishmere/a.ini. Resolved from any other folder, the
             // links would lead nowhere and a good file would be refused.
             return put(top + "/etc/dishmere") && folder(top + "/etc/links", 0755) &&
                            link("../dishmere/a.ini", top + "/etc/links/b.ini") &&
                            link("links/b.ini", top + "/etc/c.ini")
                        ? top + "/etc/c.ini"
                        : "";
         },
         "", false},
        {"a link to a folder inside a folder anybody may write",
         [&](const QString& top) {
             // Here etc itself is the link and a.ini is a regular file, so links have to be
             // followed in the folders of the path too, not just in its last part.
             return put(top + "/open/dishmere") && folder(top + "/open", 0777) &&
                            link(top + "/open/dishmere", top + "/etc")
                        ? top + "/etc/a.ini"
                        : "";
         },
         "/open", false},
        {"two links, the second made by another user",
         [&](const QString& top) {
             const QString second = top + "/etc/links/b.ini";
             // The second link is given away before the first one points to it. Its folder is in
             // order, so its owner is the sole ground for refusing.
             return put(top + "/etc/dishmere") && folder(top + "/etc/links", 0755) &&
                            link(top + "/etc/dishmere/a.ini", second) &&
                            lchown(QFile::encodeName(second).constData(), 65534, 65534) == 0 &&
                            link(second, top + "/etc/c.ini")
                        ? top + "/etc/c.ini"
                        : "";
         },
         "/etc/links/b.ini", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "not checked without root (lchown): " << c.what << '\n';
            continue;
        }
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        const QString path = c.make(top.path());
        ASSERT_FALSE(path.isEmpty()) << "could not set it up";
        // Follows the links to the end, which proves that the layout leads to a file. Otherwise a
        // broken chain would look like a refusal for lack of trust.
        ASSERT_TRUE(QFileInfo::exists(path));
        ExitPasswordStatus status;
        const bool trusted = QString(c.culprit).isEmpty();
        EXPECT_EQ(ReadExitPasswordHash(path, &status).has_value(), trusted)
            << status.reason.toStdString();
        if (!trusted) {
            EXPECT_EQ(status.problem, ExitPasswordProblem::Untrusted);
            // Searched for anywhere in the reason, as text such as "the link" can come before the
            // path. The closing blank keeps /open from matching a reason about /open/dishmere.
            EXPECT_TRUE(status.reason.contains(top.path() + c.culprit + " "))
                << status.reason.toStdString();
        }
    }
}

#endif  // !_WIN32
// A refusal and a warning are separate results: a refused code must not be stored, while a warned
// one is accepted with a remark. Both are checked for every case, so a refusal must not bring a
// warning along.
TEST(ExitPassword, ANewCodeThatThePromptCannotTakeOrTellApartIsRefused) {
    struct Case {
        QString code;
        const char* refusal;  // part of the reason, or nullptr when it is accepted
        bool warned;
    };
    // Exactly the longest length allowed, so this code passes and the same one with another 7 is
    // the first that is too long.
    const QString longest(kExitPasswordMaxLength, QLatin1Char('7'));
    // The warning starts below four characters: 1234 passes quietly and 123 does not. Characters
    // are counted, not UTF-16 units, or the three symbols would count as six. A blank inside is
    // fine but not at either end, and the no-break space counts as a blank. A leading tab is
    // reported as a tab, not as a blank. The NUL is added as a QChar because a plain literal would
    // end there.
    const Case cases[] = {
        {"739153", nullptr, false},
        {"739 153", nullptr, false},
        {"C\u00e9landrine", nullptr, false},
        {"1234", nullptr, false},
        {"123", nullptr, true},
        {"\U0001F37D\U0001F37D\U0001F37D", nullptr, true},  // three characters, six units
        {longest, nullptr, false},
        {longest + "7", "longer than the 32767 characters", false},
        {"", "empty", false},
        {" 739153", "begins or ends with a blank", false},
        {"739153 ", "begins or ends with a blank", false},
        {"739153\u00a0", "begins or ends with a blank", false},
        {"739\t153", "a tab", false},
        {"\t739153", "a tab", false},
        {QString("739") + QChar(u'\0') + "153", "a NUL", false},
        {"739\x1b[A153", "control character U+001B", false},
        {"739\r153", "control character U+000D", false},
        {"739\u200b153", "control character U+200B", false},
    };
    for (const Case& c : cases) {
        // Cut to 20 characters so that the longest codes do not flood the output of a failed case.
        SCOPED_TRACE(c.code.left(20).toStdString());
        const NewExitPasswordCheck check = CheckNewExitPassword(c.code);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(check.refusal.isEmpty()) << check.refusal.toStdString();
        } else {
            EXPECT_TRUE(check.refusal.contains(c.refusal)) << check.refusal.toStdString();
        }
        // The empty code is shorter than four characters as well, yet it must give its refusal
        // alone.
        EXPECT_EQ(!check.warning.isEmpty(), c.warned) << check.warning.toStdString();
    }
}

// Writes two hashes in turn into a file that already has a foreign section. The second must take
// the place of the first: two keys would make the file Damaged, and reading would give nothing.
TEST(ExitPassword, WritingStoresOnlyTheHashAndKeepsOtherSettings) {
    QTemporaryDir folder;
    const QString path = folder.filePath("etc/dishmere/installation.ini");
    ASSERT_TRUE(QDir().mkpath(folder.filePath("etc/dishmere")));
    ASSERT_TRUE(WriteAll(path, "[Shop]\nName=Marvona\n"));
    const auto first = HashExitPassword("739153");
    const auto second = HashExitPassword("482613");
    ASSERT_TRUE(first && second);

    ASSERT_TRUE(WriteExitPasswordHash(path, *first));
    EXPECT_EQ(ReadExitPasswordHash(path), first);
    ASSERT_TRUE(WriteExitPasswordHash(path, *second));
    EXPECT_EQ(ReadExitPasswordHash(path), second);
    EXPECT_TRUE(ExitPasswordMatches(*ReadExitPasswordHash(path), "482613"));
    EXPECT_FALSE(ExitPasswordMatches(*ReadExitPasswordHash(path), "739153"));

    // The raw bytes show what reading the hash back cannot: whether a plain code was left anywhere
    // and whether the shop's entry survived.
    const QByteArray content = ReadAll(path);
    EXPECT_FALSE(content.contains("482613")) << content.toStdString();
    EXPECT_FALSE(content.contains("739153")) << content.toStdString();
    EXPECT_TRUE(content.contains("Name=Marvona")) << content.toStdString();
}

#if !defined(_WIN32)  // POSIX file modes
TEST(ExitPassword, WritingKeepsTheFilesLinesAndGivesMode0644WhateverTheUmask) {
    QTemporaryDir folder;
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    const QByteArray h = QByteArray::fromStdString(*hash);
    // Without a line end, so that the cases can add LF or CR LF as the file before them has it.
    const QByteArray line = "ExitPassword=\"" + h + "\"";
    struct Case {
        const char* what;
        std::optional<QByteArray> before;  // no value: no file
        QByteArray after;
    };
    // Without a [General] section one is put in front of the old text, but behind a byte order
    // mark, which must stay first. An existing section gets the line right below its header, with
    // the file's own CR LF. An old code is replaced where it stands and a second one dropped, even
    // if that leaves [General] empty. A last line without a line end gets one: B=2 becomes B=2
    // with a newline.
    const Case cases[] = {
        {"no file", std::nullopt, "[General]\n" + line + "\n"},
        {"an empty file", "", "[General]\n" + line + "\n"},
        {"comments and another section", "; the shop's settings\n[Shop]\nName=Marvona\n",
         "[General]\n" + line + "\n; the shop's settings\n[Shop]\nName=Marvona\n"},
        {"a [General] section", "[Shop]\r\nA=1\r\n[General]\r\nB=2\r\n",
         "[Shop]\r\nA=1\r\n[General]\r\n" + line + "\r\nB=2\r\n"},
        {"an older code in its place", "# set up\n[General]\nExitPassword=\"old\"\nB=2",
         "# set up\n[General]\n" + line + "\nB=2\n"},
        {"two codes", "ExitPassword=1\n[General]\nExitPassword=2\n", line + "\n[General]\n"},
        {"a byte order mark", "\xEF\xBB\xBF[Shop]\nA=1\n",
         "\xEF\xBB\xBF[General]\n" + line + "\n[Shop]\nA=1\n"},
    };
    // With this umask a new file would get at most 0600 and a new folder 0700, so 0644 and 0755
    // below show that the modes are set explicitly. The umask holds for the whole process, hence
    // the saved value.
    const mode_t saved = umask(077);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two levels that do not exist yet, so in the case without a file the writer has to make
        // both folders itself.
        const QString path = folder.filePath(QString("etc%1/dishmere/installation.ini").arg(n++));
        if (c.before) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(WriteAll(path, *c.before));
            // Starts from a mode the reader refuses, so the writer must tighten an existing file
            // too; left at 0666, it would not be read back below.
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0666), 0);
        }
        const ExitPasswordWrite written = WriteExitPasswordHash(path, *hash);
        ASSERT_TRUE(written) << written.error.toStdString();
        EXPECT_EQ(ReadAll(path), c.after);
        EXPECT_EQ(ReadExitPasswordHash(path), hash);
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask drops the bits for the file type and keeps the set-id and sticky bits, so a
        // stray one of those would show as well.
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(status.st_uid, geteuid());
        if (!c.before) {
            // Made here, so every user can reach the file whatever the umask.
            ASSERT_EQ(stat(QFile::encodeName(QFileInfo(path).path()).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0755u);
        }
    }
    umask(saved);
}

#endif  // !_WIN32
// Guards against a mistyped path: a file that does not read as settings must not be altered, and
// the error has to say why and that nothing was changed.
TEST(ExitPassword, AFileThatIsNoSettingsFileIsLeftAsItIs) {
    QTemporaryDir folder;
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    struct Case {
        const char* what;
        QByteArray content;
        const char* says;
    };
    const Case cases[] = {
        {"a text file", "Dear customer,\nyour order is ready.\n", "line 1"},
        {"settings and then some text", "[General]\nA=1\nsome text\n", "line 3"},
        {"a file too large", QByteArray(qsizetype{100} * 1024, '#'), "larger than 64 KiB"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QString("file%1.ini").arg(n++));
        ASSERT_TRUE(WriteAll(path, c.content));
        // Kept because equal content would not reveal a file rewritten with the same bytes.
        const QDateTime before = QFileInfo(path).lastModified();
        const ExitPasswordWrite written = WriteExitPasswordHash(path, *hash);
        EXPECT_FALSE(written);
        EXPECT_TRUE(written.error.contains(c.says)) << written.error.toStdString();
        EXPECT_TRUE(written.error.contains("left as it is")) << written.error.toStdString();
        EXPECT_EQ(ReadAll(path), c.content);
        EXPECT_EQ(QFileInfo(path).lastModified(), before);
    }
}

TEST(ExitPassword, WritingWhereNoFileCanBeMadeIsReported) {
    QTemporaryDir folder;
    ASSERT_TRUE(WriteAll(folder.filePath("etc"), "a regular file where a folder should be"));
    // A folder under the file's own name: its parent can be written to, so the failure must come
    // from the file itself and not from making the folders.
    QDir().mkpath(folder.filePath("installation.ini"));
    const auto hash = HashExitPassword("739153");
    ASSERT_TRUE(hash.has_value());
    for (const QString& path :
         {folder.filePath("etc/installation.ini"), folder.filePath("installation.ini")}) {
        SCOPED_TRACE(path.toStdString());
        // The result converts to false when nothing was written, so a caller can tell the user
        // instead of taking the new code as set.
        EXPECT_FALSE(WriteExitPasswordHash(path, *hash));
    }
}

}  // namespace
}  // namespace dishmere

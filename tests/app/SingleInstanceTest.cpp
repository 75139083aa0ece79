// The one-copy rule with real processes: each probe is a separate program that asks the real
// host (QtHostServices::IsAnotherInstanceRunning) and then holds what it got.

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::KillAndReap;
using testing::NextLine;
using testing::ReadAll;
using testing::Signal;
using testing::WriteAll;

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session_.isValid());
        // One user session: every probe of a test shares this runtime folder, owner-only.
        runtime_ = session_.path() + "/runtime";
        ASSERT_TRUE(QDir().mkpath(runtime_));
        ASSERT_TRUE(QFile::setPermissions(runtime_,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The user's own folders and the shared temporary folder, all inside the session.
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("XDG_RUNTIME_DIR", runtime_);
        environment_.insert("HOME", session_.path() + "/home");
        environment_.insert("XDG_CACHE_HOME", session_.path() + "/cache");
        environment_.insert("TMPDIR", session_.path() + "/tmp");
        ASSERT_TRUE(QDir().mkpath(session_.path() + "/tmp"));
    }

    void TearDown() override {
        for (auto& probe : probes_) KillAndReap(*probe);
    }

    QProcess& Launch(bool waitGo = false) {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessEnvironment(environment_);
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->start(DISHMERE_INSTANCE_PROBE, waitGo ? QStringList{"--wait-go"} : QStringList{});
        EXPECT_TRUE(probe->waitForStarted(20000)) << probe->errorString().toStdString();
        probes_.push_back(std::move(probe));
        return *probes_.back();
    }

    // Starts a probe and gives its answer: "first" (it holds the lock) or "running".
    QString StartAndAsk() {
        QProcess& probe = Launch();
        return NextLine(probe).value_or("<no answer>");
    }

    // Lets `count` probes ask at the same moment; gives how many of them got the lock.
    int FirstsAmongSimultaneous(int count) {
        std::vector<QProcess*> group;
        for (int i = 0; i < count; ++i) group.push_back(&Launch(true));
        for (QProcess* probe : group) {
            EXPECT_EQ(NextLine(*probe).value_or("<no answer>"), "ready");
        }
        for (QProcess* probe : group) probe->write("go\n");
        for (QProcess* probe : group) probe->waitForBytesWritten();
        int firsts = 0;
        for (QProcess* probe : group) {
            const QString answer = NextLine(*probe).value_or("<no answer>");
            EXPECT_TRUE(answer == "first" || answer == "running") << answer.toStdString();
            if (answer == "first") ++firsts;
        }
        return firsts;
    }

    // Lets every probe end normally (its standard input closes) and collects it.
    void EndAllNormally() {
        for (auto& probe : probes_) {
            probe->closeWriteChannel();
            EXPECT_TRUE(probe->waitForFinished(20000));
            EXPECT_EQ(probe->exitStatus(), QProcess::NormalExit);
        }
        probes_.clear();
    }

    QString LockFile() const { return runtime_ + "/dishmere.lock"; }

    // Makes the lock file look as if it had been written `age` ago.
    bool AgeLockFile(std::chrono::seconds age) const {
        QFile lock(LockFile());
        return lock.open(QIODevice::ReadOnly) &&
               lock.setFileTime(QDateTime::currentDateTime().addSecs(-age.count()),
                                QFileDevice::FileModificationTime);
    }

    void WriteLockFile(const QByteArray& content) const {
        QFile lock(LockFile());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        ASSERT_EQ(lock.write(content), content.size());
    }

    QTemporaryDir session_;
    QString runtime_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> probes_;
};

TEST_F(SingleInstance, LaterCopiesSeeTheHolderUntilItEnds) {
    QProcess& holder = Launch();
    EXPECT_EQ(NextLine(holder).value_or("<no answer>"), "first");
    EXPECT_EQ(StartAndAsk(), "running");
    EXPECT_EQ(StartAndAsk(), "running") << "a copy that was refused must not free the lock";
    EndAllNormally();
    EXPECT_FALSE(QFile::exists(LockFile())) << "a copy that ends normally removes its lock";
    EXPECT_EQ(StartAndAsk(), "first");
}

TEST_F(SingleInstance, ExactlyOneOfCopiesStartedTogetherRuns) {
    for (const int count : {2, 2, 2, 2, 2, 10, 10}) {
        EXPECT_EQ(FirstsAmongSimultaneous(count), 1) << count << " copies at once";
        EndAllNormally();
    }
}

TEST_F(SingleInstance, AKilledHolderDoesNotBlockTheNextStart) {
    QProcess& holder = Launch();
    ASSERT_EQ(NextLine(holder).value_or("<no answer>"), "first");
    KillAndReap(holder);
    ASSERT_EQ(holder.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFile::exists(LockFile())) << "the killed copy leaves its lock file behind";
    EXPECT_EQ(StartAndAsk(), "first");
    EXPECT_EQ(StartAndAsk(), "running");
}

TEST_F(SingleInstance, ExactlyOneRunsWhenManyStartTogetherAfterACrash) {
    QProcess& holder = Launch();
    ASSERT_EQ(NextLine(holder).value_or("<no answer>"), "first");
    KillAndReap(holder);
    ASSERT_TRUE(QFile::exists(LockFile()));
    EXPECT_EQ(FirstsAmongSimultaneous(10), 1);
}

TEST_F(SingleInstance, AStoppedHolderStillBlocks) {
    QProcess& holder = Launch();
    ASSERT_EQ(NextLine(holder).value_or("<no answer>"), "first");
    Signal(holder, SIGSTOP);
    EXPECT_EQ(StartAndAsk(), "running");
    Signal(holder, SIGCONT);
    EXPECT_EQ(StartAndAsk(), "running");
}

TEST_F(SingleInstance, AHolderKeepsTheLockHoweverLongItRuns) {
    QProcess& holder = Launch();
    ASSERT_EQ(NextLine(holder).value_or("<no answer>"), "first");
    ASSERT_TRUE(AgeLockFile(std::chrono::hours(24 * 40)));
    EXPECT_EQ(StartAndAsk(), "running");
}

// A copy killed while it was making its lock file leaves one that names no holder.
TEST_F(SingleInstance, ANamelessLockFileLeftByACrashIsTakenOver) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        QByteArray content;
        std::chrono::seconds age;
        const char* answer;
    };
    const Case cases[] = {
        {"empty, a minute old", "", 60s, "first"},
        {"garbage, an hour old", "not a lock\n", 3600s, "first"},
        {"empty, made just now (a copy may be filling it in)", "", 0s, "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLockFile(c.content);
        ASSERT_TRUE(AgeLockFile(c.age));
        EXPECT_EQ(StartAndAsk(), c.answer);
        EXPECT_EQ(StartAndAsk(), "running");
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        QFile::remove(LockFile());
    }
}

// Whatever stands in the lock file's place and is no lock file (left by a crash, a mistake or
// another program) is taken away or passed over: it never keeps the program from starting,
// the lock still works, and nothing a link leads to is touched.
TEST_F(SingleInstance, AnythingButALockFileInTheLocksPlaceIsLeftOver) {
    const QString elsewhere = session_.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(WriteAll(elsewhere + "/file", "keep me\n"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere + "/fifo").constData(), 0600), 0);
    const auto fifoAt = [](const QString& path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return fifoAt(LockFile()); }},
        {"an empty folder", [&] { return QDir().mkdir(LockFile()); }},
        {"a folder holding a file",
         [&] { return QDir().mkdir(LockFile()) && WriteAll(LockFile() + "/inside", "x"); }},
        {"a link to a file", [&] { return QFile::link(elsewhere + "/file", LockFile()); }},
        {"a link that leads nowhere", [&] { return QFile::link(elsewhere + "/none", LockFile()); }},
        {"a link to a FIFO", [&] { return QFile::link(elsewhere + "/fifo", LockFile()); }},
        {"a folder holding a file, and a FIFO at the next name",
         [&] {
             return QDir().mkdir(LockFile()) && WriteAll(LockFile() + "/inside", "x") &&
                    fifoAt(runtime_ + "/dishmere-1.lock");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(runtime_).removeRecursively() && QDir().mkdir(runtime_));
        ASSERT_TRUE(QFile::setPermissions(runtime_,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(c.make());
        EXPECT_EQ(StartAndAsk(), "first");
        EXPECT_EQ(StartAndAsk(), "running");
        EndAllNormally();
        EXPECT_EQ(ReadAll(elsewhere + "/file"), "keep me\n");
        EXPECT_TRUE(QFileInfo(elsewhere + "/fifo").exists());
    }
}

// The lock lives only in a folder of the user's alone: the session's runtime folder when it is
// one, else the program's own owner-only folder in the user's cache folder. A folder that
// other users may write, or may make first (as under /tmp), is never used.
TEST_F(SingleInstance, TheLockLivesOnlyInAFolderOfTheUsersAlone) {
    const QString own = session_.path() + "/cache/dishmere";
    const QString tmp = session_.path() + "/tmp";
    const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const QString open = session_.path() + "/open";
    struct Case {
        const char* what;
        std::function<bool()> make;  // sets up the session; false when it cannot be had here
        QString refused;             // a folder that must get no lock
    };
    const Case cases[] = {
        {"no runtime folder; another user made /tmp/runtime-<user> and /tmp/dishmere.lock first",
         [&] {
             environment_.remove("XDG_RUNTIME_DIR");
             return WriteAll(tmp + "/runtime-" + user, "theirs") &&
                    ::mkfifo(QFile::encodeName(tmp + "/dishmere.lock").constData(), 0666) == 0;
         },
         tmp},
        {"a runtime folder that others may write",
         [&] {
             environment_.insert("XDG_RUNTIME_DIR", open);
             return QDir().mkpath(open) && ::chmod(QFile::encodeName(open).constData(), 01777) == 0;
         },
         open},
        {"a runtime folder that is a link",
         [&] {
             environment_.insert("XDG_RUNTIME_DIR", session_.path() + "/link");
             return QFile::link(runtime_, session_.path() + "/link");
         },
         runtime_},
        {"a relative runtime folder",
         [&] {
             environment_.insert("XDG_RUNTIME_DIR", "runtime");
             return QDir().mkpath(QDir::current().filePath("runtime"));
         },
         QDir::current().filePath("runtime")},
        {"a runtime folder of another user's",
         [&] {
             environment_.insert("XDG_RUNTIME_DIR", runtime_);
             return ::geteuid() == 0 &&
                    ::chown(QFile::encodeName(runtime_).constData(), 65534, 65534) == 0;
         },
         runtime_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(own).removeRecursively();
        if (!c.make()) {
            ASSERT_NE(::geteuid(), 0u) << "could not set it up";
            continue;  // another user's folder needs root
        }
        EXPECT_EQ(StartAndAsk(), "first");
        EXPECT_EQ(StartAndAsk(), "running");
        EXPECT_TRUE(QFile::exists(own + "/dishmere.lock"));
        EXPECT_FALSE(QFile::exists(c.refused + "/dishmere.lock") &&
                     QFileInfo(c.refused + "/dishmere.lock").isFile())
            << "a lock in " << c.refused.toStdString();
        struct stat status {};
        EXPECT_TRUE(::lstat(QFile::encodeName(own).constData(), &status) == 0 &&
                    S_ISDIR(status.st_mode) && (status.st_mode & 07777) == 0700 &&
                    status.st_uid == ::geteuid())
            << "the program's own folder, a real folder of the user's, owner-only";
        EndAllNormally();
    }
    // The user's own folder made with others' access (by hand, say) is closed to them.
    environment_.remove("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir(own).removeRecursively() && QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    EXPECT_EQ(StartAndAsk(), "first");
    EXPECT_EQ(
        QFileInfo(own).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
        QFile::Permissions());
    EXPECT_EQ(StartAndAsk(), "running");
}

}  // namespace
}  // namespace dishmere

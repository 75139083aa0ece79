// The one-copy rule with real processes: each probe is a separate program that asks the real
// host (QtHostServices::IsAnotherInstanceRunning) and then holds what it got.

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "tests/support/ChildProcess.h"

namespace dishmere {
namespace {

using testing::KillAndReap;
using testing::NextLine;
using testing::Signal;

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session_.isValid());
        // One user session: every probe of a test shares this runtime folder, owner-only.
        runtime_ = session_.path() + "/runtime";
        ASSERT_TRUE(QDir().mkpath(runtime_));
        ASSERT_TRUE(QFile::setPermissions(runtime_,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void TearDown() override {
        for (auto& probe : probes_) KillAndReap(*probe);
    }

    QProcess& Launch(bool waitGo = false) {
        auto probe = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime_);
        probe->setProcessEnvironment(environment);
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

}  // namespace
}  // namespace dishmere

// The one-copy rule with real processes: each probe is a separate program that asks the real
// host (QtHostServices::IsAnotherInstanceRunning) and then holds what it got. The lock's place
// follows from the user id alone, so each test process has a lock place of its own: a private
// mount namespace with /run/user and the cache folder empty (tests/support/LockPlace.h).

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/LockPlace.h"

namespace dishmere {
namespace {

using testing::KillAndReap;
using testing::NextLine;
using testing::ReadAll;
using testing::Signal;
using testing::WriteAll;

// Before any thread starts.
const QString kLockPlace = testing::IsolateLockPlace(testing::Cache::Whole, true);

// Empties a folder of this test's lock place, which is a mount point and stays.
void Empty(const QString& folder) {
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink()) {
            ::chmod(QFile::encodeName(entry.filePath()).constData(), 0700);
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kLockPlace.isEmpty()) GTEST_SKIP() << kLockPlace.toStdString();
        ASSERT_TRUE(session_.isValid());
        // One user session: the system's runtime folder of the user, owner-only.
        runtime_ = testing::RuntimeFolderOf(::geteuid());
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime_).constData(), 0700), 0);
        // The environment names other folders of the user's, which the lock never follows.
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("XDG_RUNTIME_DIR", session_.path() + "/runtime");
        environment_.insert("HOME", session_.path() + "/home");
        environment_.insert("XDG_CACHE_HOME", session_.path() + "/cache");
        environment_.insert("TMPDIR", session_.path() + "/tmp");
        for (const char* folder : {"/runtime", "/home", "/cache", "/tmp"}) {
            ASSERT_TRUE(QDir().mkpath(session_.path() + folder));
        }
        ASSERT_TRUE(QFile::setPermissions(session_.path() + "/runtime",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void TearDown() override {
        for (auto& probe : probes_) KillAndReap(*probe);
        if (kLockPlace.isEmpty()) {
            Empty("/run/user");
            Empty(testing::HomeFolder() + "/.cache");
        }
        // Nothing of the lock's where the environment pointed.
        for (const char* folder : {"/runtime", "/home", "/cache"}) {
            EXPECT_EQ(QDir(session_.path() + folder)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                      QStringList())
                << folder;
        }
    }

    QProcess& Launch(bool waitGo = false) {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessEnvironment(environment_);
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = waitGo ? QStringList{"--wait-go"} : QStringList{};
        if (asUser_ >= 0) {
            // Another user's copy, as a counter user runs it.
            arguments.prepend(DISHMERE_INSTANCE_PROBE);
            arguments.prepend("--clear-groups");
            arguments.prepend(QStringLiteral("--regid=%1").arg(asUser_));
            arguments.prepend(QStringLiteral("--reuid=%1").arg(asUser_));
            probe->start("setpriv", arguments);
        } else {
            probe->start(DISHMERE_INSTANCE_PROBE, arguments);
        }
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
        group.reserve(static_cast<std::size_t>(count));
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

    // Starts a probe under strace, which traces the probe's calls on the lock file into
    // `trace` (with `options`, such as a fault to inject). Gives the strace process.
    QProcess& LaunchTraced(const QString& trace, const QStringList& options) {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessEnvironment(environment_);
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->start("strace", QStringList{"-f", "-qq", "-P", LockFile(), "-o", trace} + options +
                                   QStringList{"--", DISHMERE_INSTANCE_PROBE});
        EXPECT_TRUE(probe->waitForStarted(20000)) << probe->errorString().toStdString();
        probes_.push_back(std::move(probe));
        return *probes_.back();
    }

    // Waits until the trace holds a line with `text` (a hang, not a measured time, ends the
    // wait) and gives the process id at its head: the traced probe's, once it is checked to
    // be a child of that strace (which also starts short-lived children of its own).
    static pid_t TracedProbeShowing(const QProcess& strace, const QString& trace,
                                    const QByteArray& text) {
        for (int look = 0; look < 4000; ++look) {
            for (const QByteArray& line : ReadAll(trace).split('\n')) {
                if (!line.contains(text)) continue;
                const pid_t pid = static_cast<pid_t>(line.left(line.indexOf(' ')).toInt());
                const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
                const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                const bool child =
                    fields.size() > 1 && fields[1].toLongLong() == strace.processId();
                return pid > 0 && child ? pid : -1;
            }
            ::usleep(5000);
        }
        return -1;
    }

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
    int asUser_ = -1;  // the user the probes run as, when not this one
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
    // And after a crash that left the lock file nameless, a minute ago or just now.
    for (const auto age : {std::chrono::seconds(60), std::chrono::seconds(0)}) {
        SCOPED_TRACE(age.count());
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        QFile::remove(LockFile());
        WriteLockFile("");
        ASSERT_TRUE(AgeLockFile(age));
        EXPECT_EQ(FirstsAmongSimultaneous(10), 1);
    }
}

// A copy that stalls between two steps of taking the lock (a loaded or swapping PC stops it
// for a while) while a second copy starts: exactly one of the two runs, and the other says
// another copy runs, whichever step the first had reached. strace stops the first copy
// (SIGSTOP) right after the given call on the lock file; the second starts and answers while
// it is stopped; then the first goes on.
TEST_F(SingleInstance, ACopyStalledAtAnyStepOfTakingTheLockLetsExactlyOneOfTwoRun) {
    struct Step {
        const char* call;  // as strace names it
        int nth;           // its nth call on the lock file
        const char* what;  // what the stalled copy has done
    };
    const Step steps[] = {
        {"newfstatat", 1, "looked at what stands at the name"},
        {"openat", 1, "opened the file, making it"},
        {"flock", 1, "locked it"},
        {"newfstatat", 2, "looked at the file it locked"},
        {"newfstatat", 3, "checked that the name still leads to that file"},
        {"pread64", 1, "read whose it was"},
        {"ftruncate", 1, "emptied it"},
        {"pwrite64", 1, "wrote its own name into it"},
    };
    // The steps are every call that a copy makes on the lock file until it holds the lock.
    {
        const QString trace = session_.path() + "/ordinary.trace";
        QProcess& ordinary = LaunchTraced(trace, {});
        ASSERT_EQ(NextLine(ordinary).value_or("<no answer>"), "first");
        const pid_t probe = TracedProbeShowing(ordinary, trace, "pwrite64(");
        ASSERT_GT(probe, 0);
        QStringList calls;
        for (const QByteArray& line : ReadAll(trace).split('\n')) {
            const qsizetype open = line.indexOf('(');
            if (open > 0) calls << QString::fromLatin1(line.left(open).split(' ').last());
        }
        QStringList expected;
        for (const Step& step : steps) expected << step.call;
        EXPECT_EQ(calls, expected);
        ::kill(probe, SIGKILL);
    }
    for (const Step& step : steps) {
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        Empty(runtime_);
        SCOPED_TRACE(std::string("stalled once it has ") + step.what + " (after " + step.call +
                     " " + std::to_string(step.nth) + ")");
        const QString trace = session_.path() + "/" + step.call + QString::number(step.nth);
        QProcess& stalled =
            LaunchTraced(trace, {"-e", QStringLiteral("inject=%1:signal=SIGSTOP:when=%2")
                                           .arg(QString::fromLatin1(step.call))
                                           .arg(step.nth)});
        const pid_t stalledProbe = TracedProbeShowing(stalled, trace, "--- stopped by SIGSTOP ---");
        ASSERT_GT(stalledProbe, 0);
        // Killed once, however the row ends, while strace still has it (it waits on its input
        // until then): a probe left stopped would outlive strace.
        struct KilledAtTheEnd {
            pid_t pid;
            ~KilledAtTheEnd() { ::kill(pid, SIGKILL); }
        } const endStalled{stalledProbe};

        const QString second = StartAndAsk();
        ::kill(stalledProbe, SIGCONT);
        const QString first = NextLine(stalled).value_or("<no answer>");
        EXPECT_TRUE(first == "first" || first == "running") << first.toStdString();
        EXPECT_TRUE(second == "first" || second == "running") << second.toStdString();
        EXPECT_EQ((first == "first") + (second == "first"), 1)
            << "the stalled copy: " << first.toStdString()
            << ", the second: " << second.toStdString();
        EXPECT_EQ(StartAndAsk(), "running") << "the one that runs holds the lock";
    }
}

// Copies started together, some of them killed at any moment of taking the lock: never do two
// run, and a killed one never keeps the next start out. A long loop (label stress).
TEST_F(SingleInstance, CopiesKilledWhileTakingTheLockNeverLetTwoRunNorBlockTheNext) {
    std::mt19937 random(20270104);                       // the same moments on every run
    std::uniform_int_distribution<int> moment(0, 2000);  // microseconds after "go"
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::vector<QProcess*> group;
        group.reserve(5);
        for (int i = 0; i < 5; ++i) group.push_back(&Launch(true));
        for (QProcess* probe : group) {
            ASSERT_EQ(NextLine(*probe).value_or("<no answer>"), "ready");
        }
        for (QProcess* probe : group) probe->write("go\n");
        for (QProcess* probe : group) probe->waitForBytesWritten();
        for (int killed = 0; killed < 2; ++killed) {
            ::usleep(static_cast<useconds_t>(moment(random)));
            KillAndReap(*group[static_cast<std::size_t>(killed)]);
        }
        int firsts = 0;
        for (std::size_t i = 2; i < group.size(); ++i) {
            const QString answer = NextLine(*group[i]).value_or("<no answer>");
            EXPECT_TRUE(answer == "first" || answer == "running") << answer.toStdString();
            if (answer == "first") ++firsts;
        }
        EXPECT_LE(firsts, 1);
        // The lock is a live survivor's, or free: a killed copy's is gone with it.
        EXPECT_EQ(StartAndAsk(), firsts == 1 ? "running" : "first");
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
    }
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

// A copy killed while it was making its lock file leaves one that names no holder. Only the
// native lock (flock) tells a live copy's file: whatever a file says, one that no copy holds
// is taken at once, and one that a copy holds never is.
TEST_F(SingleInstance, ANamelessLockFileLeftByACrashIsTakenOver) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        QByteArray content;
        std::chrono::seconds age;
        bool heldByALiveCopy;
        const char* answer;
    };
    const Case cases[] = {
        {"empty, a minute old", "", 60s, false, "first"},
        {"garbage, an hour old", "not a lock\n", 3600s, false, "first"},
        // The next copy may start at once after the crash: it is not sent away.
        {"empty, made just now", "", 0s, false, "first"},
        {"empty, made just now, a live copy filling it in", "", 0s, true, "running"},
        {"empty, a minute old, a live copy holding it", "", 60s, true, "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLockFile(c.content);
        ASSERT_TRUE(AgeLockFile(c.age));
        const int held = c.heldByALiveCopy
                             ? ::open(QFile::encodeName(LockFile()).constData(), O_RDWR | O_CLOEXEC)
                             : -1;
        if (c.heldByALiveCopy) {
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(StartAndAsk(), c.answer);
        EXPECT_EQ(StartAndAsk(), "running");
        if (held >= 0) ::close(held);
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        QFile::remove(LockFile());
    }
}

// A home shared between machines shares the fallback lock folder, and the native lock of a copy
// on another machine may not reach this one: a file naming another machine stands, one naming
// this machine (by its machine id, or by its host name where it gives none) is judged here.
TEST_F(SingleInstance, ALockFileOfACopyOnAnotherMachineIsHonoured) {
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray machine = QSysInfo::machineUniqueId();
    ASSERT_FALSE(host.isEmpty());
    const QByteArray otherMachine(machine.isEmpty() ? 32 : machine.size(), 'f');
    struct Case {
        const char* what;
        QByteArray host;
        QByteArray machine;
        const char* answer;
    };
    const Case cases[] = {
        {"another host and machine", "counter2", otherMachine, "running"},
        {"another host, no machine id", "counter2", "", "running"},
        {"this host, no machine id", host, "", "first"},
        {"this machine under an earlier host name", "old-name", machine, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (machine.isEmpty() && c.host == "old-name") {
            continue;  // this system gives no machine id to tell itself by
        }
        WriteLockFile("4242\ndishmere\n" + c.host + "\n" + c.machine + "\n\n");
        EXPECT_EQ(StartAndAsk(), c.answer);
        EXPECT_EQ(StartAndAsk(), "running");
        if (QString(c.answer) == "first") {
            EXPECT_EQ(ReadAll(LockFile()).split('\n').value(2), host) << "the holder names itself";
        }
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        QFile::remove(LockFile());
    }
}

// A lock file that the user may not open for writing, in the user's own runtime folder: left by
// a copy run by root, or with its mode taken away. A stale one is taken over all the same (the
// folder is the user's), and one whose holder lives still counts.
TEST_F(SingleInstance, ALockFileTheUserCannotWriteDoesNotLockTheUserOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the copies as another user";
    constexpr uid_t kUser = 65534;
    asUser_ = static_cast<int>(kUser);
    // That user's runtime folder, where its copies take the lock.
    runtime_ = testing::RuntimeFolderOf(kUser);
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime_).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(runtime_).constData(), kUser, kUser), 0);
    // What QLockFile writes for a live holder (this test), and the same naming a dead one.
    QByteArray live;
    {
        QLockFile lock(session_.path() + "/model.lock");
        ASSERT_TRUE(lock.tryLock(0));
        live = ReadAll(session_.path() + "/model.lock");
    }
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForFinished());
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    QByteArray dead = live;
    dead.replace(0, dead.indexOf('\n'),
                 QByteArray::number(::getpid() == deadPid ? 999999 : deadPid));
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        QByteArray content;
        uid_t owner;
        mode_t mode;
        std::chrono::seconds age;
        bool heldByALiveCopy;  // this test holds its native lock, as a live copy does
        const char* answer;
    };
    const Case cases[] = {
        {"the user's own, empty, mode 000, a minute old", "", kUser, 0000, 60s, false, "first"},
        {"root's, mode 0644, naming a dead process", dead, 0, 0644, 0s, false, "first"},
        {"root's, mode 0000, naming a dead process, an hour old", dead, 0, 0000, 3600s, false,
         "first"},
        // Readable, so judged by its native lock, whatever it names: every copy holds its lock
        // file natively for as long as it runs.
        {"root's, mode 0644, held by a live copy", live, 0, 0644, 0s, true, "running"},
        {"root's, mode 0644, naming a live process that holds no lock on it", live, 0, 0644, 0s,
         false, "first"},
        {"root's, mode 0644, empty, made just now", "", 0, 0644, 0s, false, "first"},
        {"the user's own, empty, mode 000, made just now", "", kUser, 0000, 0s, false, "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLockFile(c.content);
        ASSERT_TRUE(AgeLockFile(c.age));
        const QByteArray name = QFile::encodeName(LockFile());
        ASSERT_EQ(::chown(name.constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        const int held = c.heldByALiveCopy ? ::open(name.constData(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.heldByALiveCopy) {
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(StartAndAsk(), c.answer);
        EXPECT_EQ(StartAndAsk(), "running");
        if (held >= 0) ::close(held);
        if (QString(c.answer) == "first") {
            struct stat status {};
            EXPECT_TRUE(::stat(name.constData(), &status) == 0 && status.st_uid == kUser)
                << "the copy that runs holds a lock of its own";
        }
        for (auto& probe : probes_) KillAndReap(*probe);
        probes_.clear();
        QFile::remove(LockFile());
        EXPECT_EQ(
            QDir(runtime_).entryList({"dishmere*"}, QDir::Files | QDir::Hidden | QDir::System),
            QStringList())
            << "nothing is left beside the lock";
    }
    // A folder in which the user cannot make the file: no lock can be had, so each copy runs.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime_).constData(), 0500), 0);
    EXPECT_EQ(StartAndAsk(), "first");
    EXPECT_EQ(StartAndAsk(), "first");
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

// The lock lives only in a folder of the user's alone, found from the user id alone: the
// system's runtime folder of the user when it is such a folder, else the program's own
// owner-only folder in the cache folder of the user's home as the user database gives it.
// What the environment names (XDG_RUNTIME_DIR, HOME, XDG_CACHE_HOME) is never used, and a
// folder that other users may write, or may make first (as under /tmp), never.
TEST_F(SingleInstance, TheLockLivesOnlyInAFolderOfTheUsersAlone) {
    const QString own = testing::HomeFolder() + "/.cache/dishmere";
    const QString tmp = session_.path() + "/tmp";
    const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const QByteArray runtime = QFile::encodeName(runtime_);
    const auto remade = [&](mode_t mode) {
        return ::rmdir(runtime.constData()) == 0 && ::mkdir(runtime.constData(), 0700) == 0 &&
               ::chmod(runtime.constData(), mode) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> make;  // sets up the session; false when it cannot be had here
        QString lockFolder;          // where the lock must be
    };
    const Case cases[] = {
        {"the runtime folder is the user's alone", [] { return true; }, runtime_},
        {"no runtime folder; another user made /tmp/runtime-<user> and /tmp/dishmere.lock first",
         [&] {
             return ::rmdir(runtime.constData()) == 0 &&
                    WriteAll(tmp + "/runtime-" + user, "theirs") &&
                    ::mkfifo(QFile::encodeName(tmp + "/dishmere.lock").constData(), 0666) == 0;
         },
         own},
        {"a runtime folder of mode 0755", [&] { return remade(0755); }, own},
        {"a runtime folder that others may write", [&] { return remade(01777); }, own},
        {"a runtime folder that is a link to a private folder of the user's",
         [&] {
             return ::rmdir(runtime.constData()) == 0 &&
                    QFile::link(session_.path() + "/runtime", runtime_);
         },
         own},
        {"a runtime folder of another user's",
         [&] { return ::geteuid() == 0 && ::chown(runtime.constData(), 65534, 65534) == 0; }, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Empty("/run/user");
        Empty(testing::HomeFolder() + "/.cache");
        ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
        if (!c.make()) {
            ASSERT_NE(::geteuid(), 0u) << "could not set it up";
            continue;  // another user's folder needs root
        }
        EXPECT_EQ(StartAndAsk(), "first");
        // The second start's environment names other places still.
        environment_.remove("XDG_RUNTIME_DIR");
        EXPECT_EQ(StartAndAsk(), "running");
        environment_.insert("XDG_RUNTIME_DIR", session_.path() + "/runtime");
        EXPECT_TRUE(QFileInfo(c.lockFolder + "/dishmere.lock").isFile())
            << "no lock in " << c.lockFolder.toStdString();
        EXPECT_EQ(QFileInfo::exists(runtime_ + "/dishmere.lock") && QFileInfo(runtime_).isDir() &&
                      !QFileInfo(runtime_).isSymLink(),
                  c.lockFolder == runtime_)
            << "a lock in the runtime folder";
        EXPECT_EQ(QFileInfo::exists(own), c.lockFolder == own)
            << "the cache folder's is made only when it is needed";
        EXPECT_EQ(ReadAll(tmp + "/runtime-" + user), QFileInfo::exists(tmp + "/runtime-" + user)
                                                         ? QByteArray("theirs")
                                                         : QByteArray());
        if (c.lockFolder == own) {
            struct stat status {};
            EXPECT_TRUE(::lstat(QFile::encodeName(own).constData(), &status) == 0 &&
                        S_ISDIR(status.st_mode) && (status.st_mode & 07777) == 0700 &&
                        status.st_uid == ::geteuid())
                << "the program's own folder, a real folder of the user's, owner-only";
        }
        EndAllNormally();
        QFile::remove(tmp + "/runtime-" + user);
        QFile::remove(tmp + "/dishmere.lock");
    }
    // The user's own folder made with others' access (by hand, say) is closed to them.
    Empty("/run/user");
    ASSERT_TRUE(QDir().mkpath(own));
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

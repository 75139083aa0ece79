// dishmere-admin check-prices and check-exit-code, run as the shop's administrator runs them.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "app/password/ExitPassword.h"
#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::AdminRun;
using testing::ReadAll;
using testing::RunAdmin;
using testing::WriteAll;

// The problem lines of check-prices, as "LINE: error" or "LINE: warning" ("-" for the whole
// file), in the order printed.
QStringList Problems(const AdminRun& run, const QString& file) {
    QStringList found;
    for (const QString& line : run.out.split('\n')) {
        if (!line.startsWith(file + ":")) continue;
        const QString rest = line.mid(file.size() + 1);
        for (const char* kind : {"error", "warning"}) {
            const QString tag = QString(": ") + kind + ": ";
            if (const qsizetype at = rest.indexOf(tag); at >= 0) {
                const QString number = rest.left(at);
                found << (number.isEmpty() ? QStringLiteral("-") : number) + ": " + kind;
                break;
            }
            if (rest.startsWith(QString(" ") + kind + ": ")) found << QString("-: ") + kind;
        }
    }
    return found;
}

QString Seven(const QString& brand, const QString& price = "12.50") {
    QString text;
    for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                             "Complete Place Setting"}) {
        text += "\"" + brand + "\",\"" + name + "\"," + price + "\r\n";
    }
    return text;
}

class CheckPrices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // As a data folder must be: others may enter it (check-prices warns otherwise).
        ASSERT_TRUE(QFile::setPermissions(
            folder_.path(), QFile::permissions(folder_.path()) | QFileDevice::ExeOther));
    }
    QString Path(const QString& name) const { return folder_.filePath(name); }
    // A picture that loads, one that is cut short and one that is no picture at all.
    void PutPictures() {
        const QByteArray gif = ReadAll(DISHMERE_SAMPLE_DATA_DIR "/Marrowby Ivy.gif");
        ASSERT_GT(gif.size(), 100);
        ASSERT_TRUE(WriteAll(Path("Good.gif"), gif));
        ASSERT_TRUE(WriteAll(Path("Cut.gif"), gif.left(gif.size() / 2)));
        ASSERT_TRUE(WriteAll(Path("Garbled.gif"), "this is no picture\r\n"));
    }
    QTemporaryDir folder_;
};

TEST_F(CheckPrices, TheShippedSampleListPasses) {
    // A copy, so that the modes of the folders above the work tree do not matter.
    for (const QString& name : QDir(DISHMERE_SAMPLE_DATA_DIR).entryList(QDir::Files)) {
        ASSERT_TRUE(WriteAll(Path(name), ReadAll(DISHMERE_SAMPLE_DATA_DIR "/" + name)));
    }
    const QString file = Path("Prices.txt");
    const AdminRun run = RunAdmin({"check-prices", file});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(Problems(run, file), QStringList()) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" brands; 0 errors, 0 warnings.\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith("The program would start and could price every brand.\n"));
}

TEST_F(CheckPrices, ABrokenListIsReportedLineByLineWithItsPictures) {
    PutPictures();
    const QString file = Path("Prices.txt");
    ASSERT_TRUE(WriteAll(file, ReadAll(DISHMERE_TEST_DATA_DIR "/check-broken-prices.txt")));
    // A folder of its own, not the data folder: a picture in neither is what publish refuses.
    const QStringList expected = {"8: warning", "15: warning", "22: error",
                                  "25: error",  "29: error",   "29: warning"};
    // By full path, and by a bare name in the data folder: the pictures are looked for
    // beside the price list either way.
    for (const auto& [name, where] :
         {std::pair{file, QString()}, std::pair{QString("Prices.txt"), folder_.path()}}) {
        SCOPED_TRACE(name.toStdString());
        const AdminRun run = RunAdmin({"check-prices", name}, {}, where);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Problems(run, name), expected) << run.out.toStdString();
        const char* const garbled =
            ":8: warning: the picture \"Garbled.gif\" of the brand \"Garbled\" is no picture "
            "the program can read";
        for (const char* phrase :
             {garbled, ":15: warning: the picture \"Cut.gif\" of the brand \"Cut\" is cut short",
              ":22: error: the picture \"Absent.gif\" of the brand \"Absent\" is missing",
              ":25: error: a record begun on this line is not complete",
              ":29: error: the price of \"Plate\" for \"Good\" is given again; line 1",
              ":29: warning: the brand \"Good\" is listed again here; it was listed at line 1"}) {
            EXPECT_TRUE(run.out.contains(name + phrase)) << phrase << "\n" << run.out.toStdString();
        }
        EXPECT_TRUE(run.out.contains(name + ": 29 records, 4 brands; 3 errors, 3 warnings.\n"))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("would not start with this price list"));
    }
}

TEST_F(CheckPrices, ExitStatusTellsWhetherEveryBrandCanBePriced) {
    PutPictures();
    struct Case {
        const char* what;
        QString text;
        int exitCode;
        QStringList problems;
        const char* verdict;
    };
    const Case cases[] = {
        {"warnings only",
         Seven("Good") + "\"Good\",\"Teapot\",1\r\n",
         0,
         {"8: warning"},
         "could price every brand"},
        {"prices of zero and less", Seven("Good", "0") + Seven("Cut", "-1.50"), 1,
         QStringList{"1: error", "2: error", "3: error", "4: error", "5: error", "6: error",
                     "7: error", "8: error", "9: error", "10: error", "11: error", "12: error",
                     "13: error", "14: error", "8: warning"},
         "would start, but some brands cannot be priced"},
        {"a brand lacking a price",
         Seven("Good") + "\"Good\",\"Teapot\",1\r\n\"Cut\",\"Cup\",2\r\n",
         1,
         {"8: warning", "9: error", "9: warning"},
         "would start, but some brands cannot be priced"},
        {"a picture in neither this folder nor the data folder",
         Seven("Good") + Seven("Absent"),
         1,
         {"8: error"},
         "could price every brand, but publish refuses this list"},
        {"no record", "", 0, {}, "could price every brand"},
    };
    const QString file = Path("Prices.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteAll(file, c.text.toUtf8()));
        const AdminRun run = RunAdmin({"check-prices", file});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString();
        QStringList problems = Problems(run, file);
        QStringList expected = c.problems;
        problems.sort();
        expected.sort();
        EXPECT_EQ(problems, expected) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.verdict)) << run.out.toStdString();
    }
}

// Root reads anything, the counter user does not; but a list in a folder of its own is one to
// be published, and publish writes every file readable by all: who may read it there does not
// matter (in the data folder it does: tests/tools/test_verdicts.py).
TEST_F(CheckPrices, AsRootWhatOthersMayReadOfAListToBePublishedDoesNotMatter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    PutPictures();
    const QString file = Path("Prices.txt");
    struct Case {
        const char* what;
        QString chmod;  // the file or folder made unreadable for others
        int mode;
    };
    const Case cases[] = {
        {"a list without a read bit for others", file, 0600},
        {"a picture without a read bit for others", Path("Good.gif"), 0640},
        {"a folder others cannot enter", folder_.path(), 0700},
    };
    ASSERT_TRUE(WriteAll(file, Seven("Good").toUtf8()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before {};
        ASSERT_EQ(::stat(c.chmod.toLocal8Bit().constData(), &before), 0);
        ASSERT_EQ(::chmod(c.chmod.toLocal8Bit().constData(), static_cast<mode_t>(c.mode)), 0);
        const AdminRun run = RunAdmin({"check-prices", file});
        ::chmod(c.chmod.toLocal8Bit().constData(), before.st_mode & 07777);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(Problems(run, file), QStringList()) << run.out.toStdString();
        EXPECT_TRUE(run.out.endsWith("The program would start and could price every brand.\n"))
            << run.out.toStdString();
    }
}

TEST_F(CheckPrices, TheSummaryCountsTheProblemsThatAreNotListedOneByOne) {
    // Twenty brands of seven prices of zero and no picture: 140 prices of zero, of which the
    // first 100 are listed and the rest summed up in one entry, and 20 pictures in neither
    // this folder nor the data folder.
    QString text;
    for (int brand = 1; brand <= 20; ++brand) text += Seven("B" + QString::number(brand), "0");
    const QString file = Path("Prices.txt");
    ASSERT_TRUE(WriteAll(file, text.toUtf8()));
    const AdminRun run = RunAdmin({"check-prices", file});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_EQ(Problems(run, file).size(), 121) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(file + ":101: error: this and 39 more prices of zero or less"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(file + ": 140 records, 20 brands; 160 errors, 0 warnings.\n"))
        << run.out.toStdString();
}

TEST_F(CheckPrices, AFileThatIsNotThereOrNoFileIsOneErrorWithoutLine) {
    ASSERT_TRUE(QDir().mkpath(Path("folder/Prices.txt")));
    struct Case {
        QString file;
        const char* problem;
        const char* verdict;
    };
    const Case cases[] = {
        {Path("Prices.txt"), "does not exist; put the shop's Prices.txt there",
         "it would say that a file it needs is missing"},
        {Path("missing/Prices.txt"), "does not exist", "a file it needs is missing"},
        {Path("folder/Prices.txt"), "a directory stands where the file should be",
         "\"Unexpected error has occurred\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const AdminRun run = RunAdmin({"check-prices", c.file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Problems(run, c.file), QStringList{"-: error"}) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.problem)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.file + ": 0 records, 0 brands; 1 error, 0 warnings.\n"))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.verdict)) << run.out.toStdString();
    }
}

TEST_F(CheckPrices, WithoutAFileTheInstallationsPriceListIsChecked) {
    const QString file = QString::fromUtf8(DISHMERE_DATA_DIR) + "Prices.txt";
    const AdminRun run = RunAdmin({"check-prices"});
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
    EXPECT_TRUE(run.out.contains("\n" + file + ": ") || run.out.startsWith(file + ": "))
        << run.out.toStdString();

    const AdminRun two = RunAdmin({"check-prices", Path("a.txt"), Path("b.txt")});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_TRUE(two.err.contains("unexpected argument '" + Path("b.txt") + "'"))
        << two.err.toStdString();
}

TEST_F(CheckPrices, ADirectoryStandsForThePricesTxtInIt) {
    PutPictures();
    ASSERT_TRUE(WriteAll(Path("Prices.txt"), Seven("Good").toUtf8()));
    struct Case {
        QString argument, workingDirectory, reported;
    };
    const Case cases[] = {
        {folder_.path(), {}, Path("Prices.txt")},
        {folder_.path() + "/", {}, Path("Prices.txt")},
        {".", folder_.path(), "./Prices.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        const AdminRun run = RunAdmin({"check-prices", c.argument}, {}, c.workingDirectory);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(
            run.out.startsWith(c.reported + ": 7 records, 1 brand; 0 errors, 0 warnings.\n"))
            << run.out.toStdString();
    }
}

// A report lost on a full disk or a closed output must not look like one delivered.
TEST_F(CheckPrices, AReportThatCannotBeWrittenIsExitStatusTwo) {
    ASSERT_TRUE(WriteAll(Path("Prices.txt"), "\"Short\",\"Cup\",2\r\n"));
    const QString settings = Path("installation.ini");
    enum Output { FullDisk, Closed };
    struct Case {
        QStringList arguments;
        Output output;
        const char* says;
    };
    const Case cases[] = {
        {{"check-prices", DISHMERE_SAMPLE_DATA_DIR "/Prices.txt"},
         FullDisk,
         "No space left on device"},
        {{"check-prices", Path("Prices.txt")}, FullDisk, "No space left on device"},
        {{"check-prices", DISHMERE_SAMPLE_DATA_DIR "/Prices.txt"}, Closed, "Bad file descriptor"},
        {{"check-exit-code", "--settings", settings}, FullDisk, "No space left on device"},
        {{"--help"}, FullDisk, "No space left on device"},
        {{"--version"}, Closed, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() +
                     (c.output == FullDisk ? " > /dev/full" : " >&-"));
        QProcess admin;
        if (c.output == FullDisk) {
            admin.setStandardOutputFile("/dev/full");
        } else {
            admin.setChildProcessModifier([] { close(STDOUT_FILENO); });
        }
        admin.start(testing::AdminProgram(), c.arguments);
        admin.closeWriteChannel();
        ASSERT_TRUE(admin.waitForFinished(60000));
        EXPECT_EQ(admin.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(admin.exitCode(), 2);
        const QString err = QString::fromUtf8(admin.readAllStandardError());
        EXPECT_TRUE(
            err.contains("dishmere-admin: cannot write to standard output: " + QString(c.says)))
            << err.toStdString();
    }
}

TEST(CheckExitPassword, TellsWhetherACodeIsSetButNeverShowsIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string code = "480213";
    const std::optional<std::string> hash = HashExitPassword(QString::fromStdString(code));
    ASSERT_TRUE(hash.has_value());
    enum Kind { File, Fifo, Folder };
    struct Case {
        const char* what;
        QByteArray content;  // of the settings file; empty: no file
        int exitCode;
        const char* says;
        mode_t mode = 0644;
        Kind kind = File;
    };
    const QByteArray line = "ExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n";
    std::string costly = *hash;
    costly.replace(costly.find("t=2,"), 4, "t=4294967295,");
    const Case cases[] = {
        {"no settings file", {}, 1, "No exit code is set up"},
        {"a file without the code", "[Shop]\nName=Marvona\n", 1, "No exit code is set up"},
        {"the code typed in by hand", "[General]\nExitPassword=480213\n", 1,
         "is not one that dishmere-admin set"},
        {"a hash cut short",
         "[General]\nExitPassword=\"" + QByteArray::fromStdString(hash->substr(0, 40)) + "\"\n", 1,
         "is not one that dishmere-admin set"},
        {"a hash", "[General]\nExitPassword=\"" + QByteArray::fromStdString(*hash) + "\"\n", 0,
         "An exit code is set up in"},
        {"the code twice", "[General]\n" + line + line, 1,
         "is damaged: ExitPassword is given more than once (lines 2, 3)"},
        {"a line that is no setting", "[General]\nsome text\n" + line, 1,
         "is damaged: line 2 is not a setting"},
        {"a hash of huge cost",
         "[General]\nExitPassword=\"" + QByteArray::fromStdString(costly) + "\"\n", 1,
         "asks for more work (m=65536 KiB, t=4294967295, p=1)"},
        {"a file that others may write", "[General]\n" + line, 1,
         "is writable by others (mode 0666)", 0666},
        {"a file its group may write", "[General]\n" + line, 1,
         "is writable by its group (mode 0664)", 0664},
        {"a FIFO", {}, 1, "is not a regular file", 0644, Fifo},
        {"a folder", {}, 1, "is a directory, not a file", 0755, Folder},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString settings = folder.filePath(QString("installation%1.ini").arg(n++));
        const QByteArray name = QFile::encodeName(settings);
        if (c.kind == Fifo) {
            ASSERT_EQ(mkfifo(name.constData(), c.mode), 0);
        } else if (c.kind == Folder) {
            ASSERT_TRUE(QDir().mkpath(settings));
        } else if (!c.content.isEmpty()) {
            ASSERT_TRUE(WriteAll(settings, c.content));
            ASSERT_EQ(chmod(name.constData(), c.mode), 0);
        }
        // A FIFO that blocked the command would show as a run that never ended (-1).
        const AdminRun run = RunAdmin({"check-exit-code", "--settings", settings});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.says)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(settings)) << run.out.toStdString();
        for (const QString& output : {run.out, run.err}) {
            EXPECT_FALSE(output.contains(QString::fromStdString(code))) << output.toStdString();
            EXPECT_FALSE(output.contains("argon2")) << output.toStdString();
            EXPECT_FALSE(output.contains(QString::fromStdString(hash->substr(30, 16))));
        }
    }
}

TEST(CheckExitPassword, FindsTheCodeThatSetExitPasswordStoredAndWarnsWhenOthersCannotReadIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString settings = folder.filePath("etc/dishmere/installation.ini");
    const AdminRun set = RunAdmin({"set-exit-code", "--stdin", "--settings", settings}, "739153\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();

    ASSERT_TRUE(QFile::setPermissions(
        settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const AdminRun readable = RunAdmin({"check-exit-code", "--settings", settings});
    EXPECT_EQ(readable.exitCode, 0) << readable.out.toStdString();
    EXPECT_FALSE(readable.out.contains("Note:")) << readable.out.toStdString();
    EXPECT_FALSE(readable.out.contains("739153"));

    ASSERT_TRUE(QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner));
    const AdminRun ownerOnly = RunAdmin({"check-exit-code", "--settings", settings});
    // The owner (the administrator) still finds the code, and is told of the others.
    EXPECT_EQ(ownerOnly.exitCode, 0) << ownerOnly.out.toStdString();
    EXPECT_TRUE(ownerOnly.out.contains("is not readable by all users"))
        << ownerOnly.out.toStdString();
    EXPECT_TRUE(ownerOnly.out.contains("chmod a+r " + settings));
    EXPECT_FALSE(ownerOnly.out.contains("739153"));
}

}  // namespace
}  // namespace dishmere

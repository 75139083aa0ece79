// dishmere-admin export and import as an administrator runs them: the sample list to a table
// and back to the same bytes that check-prices passes, and a table that cannot be written
// (a refusal, a full disk) leaving the old list exactly as it was.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::AdminRun;
using testing::ReadAll;
using testing::RunAdmin;
using testing::WriteAll;

// Every line the command writes on standard error names it, as every diagnostic of the tool does.
void ExpectNamedLines(const QString& err) {
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith("dishmere-admin: ")) << line.toStdString();
    }
}

class Spreadsheet : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(QFile::setPermissions(
            folder_.path(), QFile::permissions(folder_.path()) | QFileDevice::ExeOther));
        // The sample data folder, so that check-prices finds the pictures beside the list.
        for (const QString& name : QDir(DISHMERE_SAMPLE_DATA_DIR).entryList(QDir::Files)) {
            ASSERT_TRUE(WriteAll(Path(name), ReadAll(DISHMERE_SAMPLE_DATA_DIR "/" + name)));
        }
    }
    QString Path(const QString& name) const { return folder_.filePath(name); }
    QTemporaryDir folder_;
};

TEST_F(Spreadsheet, TheSampleGoesToATableAndBackToTheSameBytesThatCheckPricesPasses) {
    const QByteArray sample = ReadAll(Path("Prices.txt"));
    const AdminRun exported =
        RunAdmin({"export", "--from", Path("Prices.txt"), "--to", Path("Prices.csv")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    const QByteArray table = ReadAll(Path("Prices.csv"));
    EXPECT_TRUE(
        table.startsWith("\xEF\xBB\xBF"
                         "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,"
                         "Platter,Complete Place Setting\r\n"));
    // Without --to, the same table on standard output.
    const AdminRun toOutput = RunAdmin({"export", "--from", Path("Prices.txt")});
    // (The runner's decoding of the output as UTF-8 drops the byte order mark.)
    EXPECT_EQ(toOutput.out.toUtf8(), table.mid(3));

    ASSERT_TRUE(QFile::remove(Path("Prices.txt")));
    const AdminRun imported = RunAdmin({"import", Path("Prices.csv"), "--to", Path("Prices.txt")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    ExpectNamedLines(exported.err + imported.err);
    EXPECT_TRUE(imported.out.contains("56 records from 8 rows")) << imported.out.toStdString();
    EXPECT_EQ(imported.err, QString());
    EXPECT_EQ(ReadAll(Path("Prices.txt")), sample);
    struct stat status {};
    ASSERT_EQ(::stat(Path("Prices.txt").toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0444, 0444u) << "the counter user must be able to read it";

    const AdminRun check = RunAdmin({"check-prices", Path("Prices.txt")});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains("0 errors, 0 warnings")) << check.out.toStdString();
}

// A cell that import cannot read for certain, or a price the counter cannot quote: refused
// with its row and column, and the list left as it was.
TEST_F(Spreadsheet, ATableThatCannotBeReadLeavesTheListAsItWas) {
    const QByteArray sample = ReadAll(Path("Prices.txt"));
    const QByteArray header =
        "Brand;Plate;Butter Plate;Soup Bowl;Cup;Saucer;Platter;Complete Place Setting\n";
    const struct {
        QByteArray row;
        const char* refusal;
    } cases[] = {
        {"A;1,250;1;1;1;1;1;1\n", "row 2, column B (\"Plate\"): \"1,250\" could be 1250 or 1.250"},
        {"A;-24.50;1;1;1;1;1;1\n",
         "row 2, column B (\"Plate\"): \"-24.50\" is a price of zero or less"},
        {"A;1;\"-$9.25\";1;1;1;1;1\n",
         "row 2, column C (\"Butter Plate\"): \"-$9.25\" is a price of zero or less"},
        {"A;\"24,50 \xE2\x82\xAC\";1;1;1;1;1;1\n",
         "\"24,50 \xE2\x82\xAC\" is no price (\"\xE2\x82\xAC\" (U+20AC) is neither a digit nor a "
         "separator"},
        {"A;1,2500.00;1;1;1;1;1;1\n",
         "\"1,2500.00\" has both commas and periods, and not as thousands separators and one "
         "decimal separator: if it means 12500.00, write it so"},
        {"Ros\xC3\xA9;1;1;1;1;1;1;1\nCaf\xE9;1;1;1;1;1;1;1\n",
         "the table mixes two encodings: line 2 holds \"\xC3\xA9\" in UTF-8, line 3 the byte 0xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        ASSERT_TRUE(WriteAll(Path("Bad.csv"), header + c.row));
        const AdminRun run = RunAdmin({"import", Path("Bad.csv"), "--to", Path("Prices.txt")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.refusal))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("Nothing was written to")) << run.err.toStdString();
        ExpectNamedLines(run.err);
        EXPECT_EQ(ReadAll(Path("Prices.txt")), sample);
    }
}

// The counts of what was read, in the plural only when more than one.
TEST_F(Spreadsheet, OneRowIsOneRow) {
    ASSERT_TRUE(WriteAll(Path("One.csv"),
                         "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place "
                         "Setting\nAzure,1,1,1,1,1,1,1\n"));
    const AdminRun run = RunAdmin({"import", Path("One.csv"), "--to", Path("One.txt")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("is written: 7 records from 1 row. Check it with"))
        << run.out.toStdString();
    ExpectNamedLines(run.err);
}

TEST_F(Spreadsheet, AFullDiskLeavesTheOldFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString disk = Path("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        QString at;
        ~Unmount() { ::umount(at.toLocal8Bit().constData()); }
    } unmount{disk};

    // A good list and table on the small disk, then the disk filled to its last byte.
    const QByteArray sample = ReadAll(Path("Prices.txt"));
    ASSERT_TRUE(WriteAll(disk + "/Prices.txt", sample));
    const AdminRun exported =
        RunAdmin({"export", "--from", Path("Prices.txt"), "--to", disk + "/Prices.csv"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    const QByteArray table = ReadAll(disk + "/Prices.csv");
    {
        QFile filler(disk + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
    }
    // Import over the list, export over the table: both refused, both files untouched.
    ASSERT_TRUE(WriteAll(Path("Edited.csv"), table));
    const AdminRun imported =
        RunAdmin({"import", Path("Edited.csv"), "--to", disk + "/Prices.txt"});
    EXPECT_EQ(imported.exitCode, 1);
    EXPECT_TRUE(imported.err.contains("it is left as it was")) << imported.err.toStdString();
    const AdminRun again =
        RunAdmin({"export", "--from", Path("Prices.txt"), "--to", disk + "/Prices.csv"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(ReadAll(disk + "/Prices.txt"), sample);
    EXPECT_EQ(ReadAll(disk + "/Prices.csv"), table);
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Prices.csv", "Prices.txt", "filler"}))
        << "no temporary file is left behind";
}

// A shop may keep its list behind a symbolic link (to switch between folders): an import
// through the link replaces the file it leads to and leaves the link in place.
TEST_F(Spreadsheet, AListReachedThroughALinkIsWrittenWhereTheLinkLeads) {
    const QByteArray sample = ReadAll(Path("Prices.txt"));
    ASSERT_EQ(
        RunAdmin({"export", "--from", Path("Prices.txt"), "--to", Path("Prices.csv")}).exitCode, 0);
    ASSERT_TRUE(QDir().mkpath(Path("real")));
    ASSERT_TRUE(WriteAll(Path("real/Prices.txt"), "\"Old\",\"Plate\",1.00\r\n"));
    ASSERT_EQ(::symlink("real/Prices.txt", Path("Live.txt").toLocal8Bit().constData()), 0);

    const AdminRun imported = RunAdmin({"import", Path("Prices.csv"), "--to", Path("Live.txt")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_TRUE(QFileInfo(Path("Live.txt")).isSymLink()) << "the link stays a link";
    EXPECT_EQ(ReadAll(Path("real/Prices.txt")), sample);
    EXPECT_EQ(QDir(Path("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"Prices.txt"})
        << "no temporary file is left behind";
}

TEST_F(Spreadsheet, TheCommandLineNamesWhatIsMissing) {
    struct Case {
        QStringList arguments;
        const char* complaint;
    };
    const Case cases[] = {
        {{"import", Path("Prices.csv")}, "import needs --to FILE"},
        {{"import", "--to", Path("Prices.txt")},
         "import needs TABLE, the table saved by the spreadsheet"},
        {{"import", Path("a.csv"), "--from", Path("b.txt"), "--to", Path("c.txt")},
         "--from is an option of export only"},
        {{"export", Path("Prices.txt")}, "unexpected argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const AdminRun run = RunAdmin(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.complaint)) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace dishmere

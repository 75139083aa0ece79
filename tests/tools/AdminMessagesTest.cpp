// Where dishmere-admin's words go, as a script that keeps standard output and logs standard
// error meets them: every line on standard error begins with the program's name (a wrong
// command line adds only the try-line after it), and what a command did is on standard output.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/AdminRunner.h"
#include "tests/support/Files.h"
#include "tests/support/QtPrinting.h"

namespace dishmere {
namespace {

using testing::ReadAll;
using testing::WriteAll;

QByteArray Seven(const QByteArray& brand, const char* skipped = nullptr) {
    QByteArray text;
    for (const char* name : {"Plate", "Butter Plate", "Soup Bowl", "Cup", "Saucer", "Platter",
                             "Complete Place Setting"}) {
        if (skipped != nullptr && qstrcmp(name, skipped) == 0) continue;
        text += "\"" + brand + "\",\"" + name + "\",12.50\r\n";
    }
    return text;
}

TEST(AdminMessages, DiagnosticsBeginWithTheProgramsNameAndResultsGoToStandardOutput) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto path = [&](const QString& name) { return folder.filePath(name); };
    // Others may enter, as check-prices run by root wants of a counter's folders.
    ASSERT_TRUE(QFile::setPermissions(folder.path(),
                                      QFile::permissions(folder.path()) | QFileDevice::ExeOther));
    ASSERT_TRUE(QDir().mkpath(path("sample")));
    for (const QString& name : QDir(DISHMERE_SAMPLE_DATA_DIR).entryList(QDir::Files)) {
        ASSERT_TRUE(WriteAll(path("sample/" + name), ReadAll(DISHMERE_SAMPLE_DATA_DIR "/" + name)));
    }
    // A list with a price name of its own (a note of export's), a table whose brand lacks a
    // price (a warning of import's), a table with a cell it cannot read, a new list whose
    // brand has no picture anywhere.
    ASSERT_TRUE(WriteAll(path("Odd.txt"), Seven("Alder") + "\"Alder\",\"Gravy Boat\",30.00\r\n"));
    ASSERT_TRUE(WriteAll(path("Short.csv"),
                         "Brand,Plate,Butter Plate,Soup Bowl,Cup,Saucer,Platter,Complete Place "
                         "Setting\r\nAlder,1,1,1,1,1,1,\r\n"));
    ASSERT_TRUE(WriteAll(path("Bad.csv"), "Brand,Plate\r\nAlder,twelve\r\n"));
    ASSERT_TRUE(QDir().mkpath(path("new")));
    ASSERT_TRUE(WriteAll(path("new/Prices.txt"), Seven("Pictureless")));

    struct Case {
        const char* what;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        const char* result;       // what standard output must say; nothing when empty
        bool qtMessages = false;  // with Qt's own messages on (QT_DEBUG_PLUGINS)
    };
    const Case cases[] = {
        {"an unknown option", {"check-prices", "--bogus"}, {}, 2, ""},
        {"set-exit-code, with a warning of a short code",
         {"set-exit-code", "--stdin", "--settings", path("installation.ini")},
         "123\n",
         0,
         "The exit code is set in "},
        {"set-exit-code refused",
         {"set-exit-code", "--stdin", "--settings", path("x.ini")},
         "\n",
         1,
         ""},
        {"export, with a note of a price name of its own",
         {"export", "--from", path("Odd.txt"), "--to", path("Odd.csv")},
         {},
         0,
         " is exported to "},
        {"import, with a warning of a missing price",
         {"import", path("Short.csv"), "--to", path("Short.txt")},
         {},
         0,
         " is written"},
        {"import refused", {"import", path("Bad.csv"), "--to", path("Bad.txt")}, {}, 1, ""},
        {"export refused", {"export", "--from", path("none.txt")}, {}, 1, ""},
        {"publish refused: a picture in neither folder",
         {"publish", path("new"), "--to", path("sample")},
         {},
         1,
         ""},
        {"rollback with no version kept", {"rollback", "--to", path("sample")}, {}, 1, ""},
        {"check-prices with Qt's messages on",
         {"check-prices", path("sample")},
         {},
         0,
         "The program would start",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess admin;
        if (c.qtMessages) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("QT_DEBUG_PLUGINS", "1");
            admin.setProcessEnvironment(environment);
        }
        admin.start(testing::AdminProgram(), c.arguments);
        admin.write(c.input);
        admin.closeWriteChannel();
        ASSERT_TRUE(admin.waitForFinished(60000));
        const QString out = QString::fromUtf8(admin.readAllStandardOutput());
        const QString err = QString::fromUtf8(admin.readAllStandardError());
        EXPECT_EQ(admin.exitCode(), c.exitCode) << err.toStdString();
        if (*c.result != '\0') {
            EXPECT_TRUE(out.contains(c.result)) << out.toStdString();
        } else if (c.arguments.front() != "publish") {
            EXPECT_EQ(out, QString());  // (a refused publish reports its check there)
        }
        QStringList lines = err.split('\n');
        ASSERT_GE(lines.size(), 2) << "something is said on standard error";
        EXPECT_EQ(lines.takeLast(), QString()) << "the last line is ended";
        if (c.exitCode == 2) {
            EXPECT_EQ(lines.takeLast(), "Try 'dishmere-admin --help' for more information.");
        }
        for (const QString& line : lines) {
            EXPECT_TRUE(line.startsWith("dishmere-admin: ")) << line.toStdString();
        }
    }
}

}  // namespace
}  // namespace dishmere

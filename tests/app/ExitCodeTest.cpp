// The exit code kept as an Argon2id hash in the installation settings file.

#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/exitcode/ExitCode.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

using testing::ReadAll;
using testing::WriteAll;

// Each code is hashed once and its near misses are tried against that one hash, so a match has to
// rest on the exact characters: no trimming, no case folding, no Unicode normalization. For 739153
// a blank in front, a blank behind, an extra 0 and empty text must all fail.
TEST(ExitCode, OnlyTheExactTextMatchesTheHash) {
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
        const std::optional<std::string> hash = HashExitCode(QString::fromUtf8(c.code));
        // An assertion that ends the test, because the lines below dereference the hash.
        ASSERT_TRUE(hash.has_value());
        EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
        EXPECT_EQ(hash->find(c.code), std::string::npos);
        EXPECT_TRUE(ExitCodeMatches(*hash, QString::fromUtf8(c.code)));
        // The two spellings of the accented letter look the same on screen but are one code point
        // in the first and a plain e with a combining accent in the second, so their bytes differ.
        for (const char* typed : c.wrong) {
            EXPECT_FALSE(ExitCodeMatches(*hash, QString::fromUtf8(typed))) << '"' << typed << '"';
        }
    }
}

TEST(ExitCode, EachHashIsSaltedAndAnInvalidHashMatchesNothing) {
    const auto first = HashExitCode("739153");
    const auto second = HashExitCode("739153");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "two hashes of one code must differ by their salt";
    EXPECT_TRUE(ExitCodeMatches(*second, "739153"));
    std::string damaged = *first;
    // Flips the last character to one that is sure to differ: A becomes B, and whatever else
    // stands there becomes A. Length and prefix stay as they were, so nothing but the comparison
    // of the hash itself can refuse it.
    damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
    // The plain code stands here as a stored value too: it must not match itself, which rules out
    // a fallback to comparing plain text. The last entry is the first half of a real hash.
    for (const std::string& hash :
         {std::string(), std::string("739153"), damaged, first->substr(0, first->size() / 2)}) {
        EXPECT_FALSE(ExitCodeMatches(hash, "739153")) << hash;
        EXPECT_FALSE(ExitCodeMatches(hash, "")) << hash;
    }
}

TEST(ExitCode, ReadingGivesOnlyAWellFormedArgon2idHash) {
    QTemporaryDir folder;
    const auto hash = HashExitCode("739153");
    ASSERT_TRUE(hash.has_value());
    // A hash of the older Argon2i kind, which the program does not accept.
    char argon2i[crypto_pwhash_argon2i_STRBYTES];
    // 6 is the length of the code without its closing NUL. The call gives 0 on success; it can
    // fail when memory is short, and the buffer would then hold no usable hash.
    ASSERT_EQ(
        crypto_pwhash_argon2i_str(argon2i, "739153", 6, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE),
        0);
    struct Case {
        const char* what;
        std::optional<QByteArray> content;  // no value: no file at all
        std::optional<std::string> expected;
    };
    const QByteArray h = QByteArray::fromStdString(*hash);
    // An encoded hash holds commas and dollar signs, so both the quoted and the unquoted spelling
    // must come back whole. A key ahead of any section counts as one in [General], while the same
    // key under [Other] does not count.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt},
        {"no such key", "[General]\nOther=1\n", std::nullopt},
        {"empty value", "[General]\nExitPassword=\n", std::nullopt},
        {"the code in plain text", "[General]\nExitPassword=123456\n", std::nullopt},
        {"an Argon2i hash", "[General]\nExitPassword=\"" + QByteArray(argon2i) + "\"\n",
         std::nullopt},
        {"only the hash's prefix", "[General]\nExitPassword=$argon2id$\n", std::nullopt},
        {"a cut hash", "[General]\nExitPassword=\"" + h.left(h.size() - 10) + "\"\n", std::nullopt},
        {"the key in another section", "[Other]\nExitPassword=\"" + h + "\"\n", std::nullopt},
        {"a quoted hash", "[General]\nExitPassword=\"" + h + "\"\n", hash},
        {"a hash written by hand without quotes", "[General]\nExitPassword=" + h + "\n", hash},
        {"a hash before any section, with CR LF",
         "ExitPassword=\"" + h + "\"\r\n[Other]\r\nA=1\r\n", hash},
    };
    // Numbers the files so that no case sees what an earlier one wrote; the case without content
    // finds no installation0.ini at all.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QString("installation%1.ini").arg(n++));
        if (c.content) {
            ASSERT_TRUE(WriteAll(path, *c.content));
        }
        EXPECT_EQ(ReadExitCodeHash(path), c.expected);
    }
}

TEST(ExitCode, WritingStoresOnlyTheHashAndKeepsOtherSettings) {
    QTemporaryDir folder;
    const QString path = folder.filePath("etc/dishmere/installation.ini");
    ASSERT_TRUE(QDir().mkpath(folder.filePath("etc/dishmere")));
    ASSERT_TRUE(WriteAll(path, "[Shop]\nName=Marvona\n"));
    const auto first = HashExitCode("739153");
    const auto second = HashExitCode("482613");
    ASSERT_TRUE(first && second);

    ASSERT_TRUE(WriteExitCodeHash(path, *first));
    EXPECT_EQ(ReadExitCodeHash(path), first);
    // The second write has to replace the first hash, not add to it: afterwards 482613 matches and
    // 739153 no longer does.
    ASSERT_TRUE(WriteExitCodeHash(path, *second));
    EXPECT_EQ(ReadExitCodeHash(path), second);
    EXPECT_TRUE(ExitCodeMatches(*ReadExitCodeHash(path), "482613"));
    EXPECT_FALSE(ExitCodeMatches(*ReadExitCodeHash(path), "739153"));

    // Looks at the raw bytes, since reading the hash back would not show a plain code left
    // elsewhere in the file or a lost [Shop] entry.
    const QByteArray content = ReadAll(path);
    EXPECT_FALSE(content.contains("482613")) << content.toStdString();
    EXPECT_FALSE(content.contains("739153")) << content.toStdString();
    EXPECT_TRUE(content.contains("Name=Marvona")) << content.toStdString();
}

// Two different obstacles: in the first path the parent is a regular file, in the second a folder
// already has the file's own name. Both must come back as a failed write.
TEST(ExitCode, WritingWhereNoFileCanBeMadeIsReported) {
    QTemporaryDir folder;
    ASSERT_TRUE(WriteAll(folder.filePath("etc"), "a regular file where a folder should be"));
    QDir().mkpath(folder.filePath("installation.ini"));
    const auto hash = HashExitCode("739153");
    ASSERT_TRUE(hash.has_value());
    for (const QString& path :
         {folder.filePath("etc/installation.ini"), folder.filePath("installation.ini")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(WriteExitCodeHash(path, *hash));
    }
}

}  // namespace
}  // namespace dishmere

/*
 * Checks how two preferences, a flag and a colour, pass between values and stored texts. The first
 * tests convert single texts; the later ones run the reader and the two writers against a host
 * that keeps its settings in a map, or against one that only records what is read. Each row or
 * test that needs a host builds its own, so no stored text carries over from one case to the next.
 * The setting names are spelled out here as literals, so a changed name in the preferences code
 * makes these tests fail.
 */
#include "prefs/Preferences.h"

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "tests/support/FakeHost.h"

namespace dishmere {
namespace {

const QString kApplication = QStringLiteral("RORUVEDUDUDI");
const QString kSection = QStringLiteral("STARTUP");
const QString kDateDisplay = QStringLiteral("DateDisplay");
const QString kBackColor = QStringLiteral("BackColor");

// ---- The stored texts ----

// Every colour and the text it is stored as; each reads back as the other.
TEST(BackColorText, IsTheSignedDecimalOfTheThirtyTwoBits) {
    // The text is the 32 bits read as a two's complement number: 0x8000000F is 2147483663, and
    // less 4294967296 that is -2147483633. Up to 0x7FFFFFFF the plain decimal stays, and from
    // 0x80000000 on the text is negative.
    const struct {
        std::uint32_t value;
        const char* text;
    } rows[] = {
        {0x8000000Fu, "-2147483633"},  // the button face, the default
        {0x80000005u, "-2147483643"},  // another system colour
        {0x000000FFu, "255"},         {0x00FFFFFFu, "16777215"},   {0x00000000u, "0"},
        {0x80000000u, "-2147483648"}, {0x7FFFFFFFu, "2147483647"}, {0xFFFFFFFFu, "-1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(BackColorText(ColorValue{row.value}), QString::fromLatin1(row.text));
        const std::optional<ColorValue> parsed = ParseBackColor(QString::fromLatin1(row.text));
        // Ends the test when nothing was parsed, since the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->value, row.value);
    }
}

TEST(BackColorText, RefusesAnythingButASigned32BitDecimal) {
    // 2147483648 and -2147483649 each miss the range by one, and 4294967295 is refused although
    // the same bits are stored as -1. The explicit length in the last entry keeps its zero
    // character; without it the text would be a plain 25.
    const QString invalid[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral(" 255"),
        QStringLiteral("255 "),
        QStringLiteral("\t255"),
        QStringLiteral("+5"),
        QStringLiteral("0xFF"),
        QStringLiteral("FF"),
        QStringLiteral("2147483648"),
        QStringLiteral("-2147483649"),
        QStringLiteral("4294967295"),
        QStringLiteral("99999999999999999999"),
        QStringLiteral("12abc"),
        QStringLiteral("abc"),
        QStringLiteral("-"),
        QStringLiteral("2.5"),
        QStringLiteral("1,000"),
        QStringLiteral("\uFF12\uFF15\uFF15"),  // full-width digits
        QString::fromUtf8("25\0", 3),
    };
    for (const QString& text : invalid) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ParseBackColor(text), std::nullopt);
    }
}

TEST(DateDisplayText, IsTrueOrFalseInAnyLetterCase) {
    EXPECT_EQ(DateDisplayText(true), QStringLiteral("True"));
    EXPECT_EQ(DateDisplayText(false), QStringLiteral("False"));
    // No value means that the text is refused, which differs from false: "0" and "no" are refused,
    // not read as false.
    const struct {
        const char* text;
        std::optional<bool> value;
    } rows[] = {
        {"True", true},
        {"False", false},
        {"true", true},
        {"TRUE", true},
        {"tRuE", true},
        {"false", false},
        {"FALSE", false},
        {"", std::nullopt},
        {"1", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"yes", std::nullopt},
        {"no", std::nullopt},
        {" True", std::nullopt},
        {"True ", std::nullopt},
        {"Truee", std::nullopt},
        {"T", std::nullopt},
        {"Fals", std::nullopt},
        // Unicode case folding would take the long s and the Kelvin sign for s and k.
        {"Fal\u017Fe", std::nullopt},
        {"\u0054rue", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Decoded as UTF-8 because the long s takes two bytes; as Latin-1 it would become two
        // other characters and no longer try the case folding.
        EXPECT_EQ(ParseDateDisplay(QString::fromUtf8(row.text)), row.value);
    }
}

// ---- Reading the store ----

struct Stored {
    // One setting to put in the store before the read: the three names that form its key, then its
    // text.
    QString application, section, key, text;
};

TEST(ReadStoredPreferences, EachKeyFallsBackToItsOwnDefault) {
    // A missing key, a refused text and a text under other names all give the default, false or
    // 0x8000000F. The two keys are judged apart: with "yes" and "255" the flag falls back to false
    // while the colour is still 0x000000FF.
    const struct {
        const char* name;
        std::vector<Stored> store;
        bool dateDisplay;
        std::uint32_t backColor;
    } rows[] = {
        {"empty store", {}, false, 0x8000000Fu},
        {"date display only", {{kApplication, kSection, kDateDisplay, "True"}}, true, 0x8000000Fu},
        {"colour only", {{kApplication, kSection, kBackColor, "255"}}, false, 0x000000FFu},
        {"both",
         {{kApplication, kSection, kDateDisplay, "True"},
          {kApplication, kSection, kBackColor, "16777215"}},
         true,
         0x00FFFFFFu},
        {"stored false and the default colour",
         {{kApplication, kSection, kDateDisplay, "False"},
          {kApplication, kSection, kBackColor, "-2147483633"}},
         false,
         0x8000000Fu},
        {"another system colour",
         {{kApplication, kSection, kBackColor, "-2147483643"}},
         false,
         0x80000005u},
        {"lowest and letter case",
         {{kApplication, kSection, kDateDisplay, "TRUE"},
          {kApplication, kSection, kBackColor, "-2147483648"}},
         true,
         0x80000000u},
        {"bad date display keeps a good colour",
         {{kApplication, kSection, kDateDisplay, "yes"},
          {kApplication, kSection, kBackColor, "255"}},
         false,
         0x000000FFu},
        {"bad colour keeps a good date display",
         {{kApplication, kSection, kDateDisplay, "True"},
          {kApplication, kSection, kBackColor, "0xFF"}},
         true,
         0x8000000Fu},
        {"both empty texts",
         {{kApplication, kSection, kDateDisplay, ""}, {kApplication, kSection, kBackColor, ""}},
         false,
         0x8000000Fu},
        {"colour out of range",
         {{kApplication, kSection, kBackColor, "2147483648"}},
         false,
         0x8000000Fu},
        // Only the exact names count.
        {"other section",
         {{kApplication, "Startup", kDateDisplay, "True"},
          {kApplication, "Startup", kBackColor, "255"}},
         false,
         0x8000000Fu},
        {"other application",
         {{"Dishmere", kSection, kDateDisplay, "True"}, {"Dishmere", kSection, kBackColor, "255"}},
         false,
         0x8000000Fu},
        {"other key spelling",
         {{kApplication, kSection, "datedisplay", "True"},
          {kApplication, kSection, "Backcolor", "255"}},
         false,
         0x8000000Fu},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHost host;
        // The three names together are the map key, so a row naming the same key twice would keep
        // only its last text.
        for (const Stored& s : row.store) host.settings[{s.application, s.section, s.key}] = s.text;
        // Copied after the store is filled and before the read, so that the comparison below shows
        // any entry added, changed or removed.
        const auto before = host.settings;

        const StoredPreferences read = ReadStoredPreferences(host);

        EXPECT_EQ(read.dateDisplay, row.dateDisplay);
        EXPECT_EQ(read.backColor.value, row.backColor);
        // Reading writes nothing, repairs nothing and reports nothing.
        EXPECT_EQ(host.settingWrites, 0);
        // Writing the same text again would leave the map equal, so the count and the log of
        // writes are checked as well.
        EXPECT_TRUE(host.writes.empty());
        EXPECT_EQ(host.settings, before);
        EXPECT_TRUE(host.messages.isEmpty());
    }
}

// A host that records the exact arguments of every setting read and answers with the default.
class ReadRecorder final : public HostServices {
  public:
    // Application, section, key and default text of each read, in call order.
    std::vector<std::tuple<QString, QString, QString, QString>> reads;

    void ShowMessage(const QString&) override { ADD_FAILURE() << "no message expected"; }
    // Asking for a text, a colour or a picture gets an empty answer and does not fail the test; a
    // message or a write does.
    QString AskForText(const QString&, const QString&) override { return {}; }
    ColorChoice ChooseColor() override { return {}; }
    std::optional<QImage> LoadPictureFile(const QString&) override { return std::nullopt; }
    QImage ClearPicture() override { return {}; }
    QString ReadSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) override {
        reads.emplace_back(application, section, key, defaultText);
        // With the caller's own default handed back, the values read depend on the default texts
        // alone.
        return defaultText;
    }
    bool WriteSetting(const QString&, const QString&, const QString&, const QString&) override {
        ADD_FAILURE() << "no write expected";
        return false;
    }
    bool IsAnotherInstanceRunning() override { return false; }
    QString CurrentDateTimeText() override { return {}; }
    void ReportToAdministrator(const QString&) override {}
};

// A wrong default text could still give the right values, because a refused text falls back to the
// default too. Only the recorded arguments show the difference.
TEST(ReadStoredPreferences, ReadsBothKeysWithTheDefaultTextsTheWritersUse) {
    ReadRecorder host;
    const StoredPreferences read = ReadStoredPreferences(host);
    // The comparison also fixes the order, flag before colour, and that each key is read once.
    const std::vector<std::tuple<QString, QString, QString, QString>> expected = {
        {kApplication, kSection, kDateDisplay, QStringLiteral("False")},
        {kApplication, kSection, kBackColor, QStringLiteral("-2147483633")},
    };
    EXPECT_EQ(host.reads, expected);
    EXPECT_FALSE(read.dateDisplay);
    EXPECT_EQ(read.backColor, kButtonFace);
}

// ---- Writing ----

TEST(WritePreferences, StoreTheTextsThatAreReadBack) {
    // Each row goes out through both writers and comes back through the reader on the same host,
    // so the texts must match exactly and the values must survive the round trip.
    const struct {
        bool dateDisplay;
        std::uint32_t backColor;
        const char* dateText;
        const char* colorText;
    } rows[] = {
        {true, 0x8000000Fu, "True", "-2147483633"}, {false, 0x000000FFu, "False", "255"},
        {true, 0x00FFFFFFu, "True", "16777215"},    {false, 0x80000005u, "False", "-2147483643"},
        {true, 0x80000000u, "True", "-2147483648"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.colorText);
        FakeHost host;
        EXPECT_TRUE(WriteDateDisplay(host, row.dateDisplay));
        EXPECT_TRUE(WriteBackColor(host, ColorValue{row.backColor}));
        using Write = std::tuple<QString, QString, QString, QString>;
        // The log is compared in call order, so this list must follow the order of the two writes
        // above. Its length also shows that each writer stores one setting and no more.
        const std::vector<Write> expected = {
            {kApplication, kSection, kDateDisplay, QString::fromLatin1(row.dateText)},
            {kApplication, kSection, kBackColor, QString::fromLatin1(row.colorText)},
        };
        EXPECT_EQ(host.writes, expected);

        const StoredPreferences read = ReadStoredPreferences(host);
        EXPECT_EQ(read.dateDisplay, row.dateDisplay);
        EXPECT_EQ(read.backColor.value, row.backColor);
    }
}

TEST(WritePreferences, ReportWhenTheTextDidNotReachStorage) {
    FakeHost host;
    // The fake host still counts and logs a failing write but leaves its map alone, so the read
    // below finds nothing stored.
    host.settingWritesFail = true;
    // Both values differ from the defaults, so a write that got through all the same would show in
    // the read below.
    EXPECT_FALSE(WriteDateDisplay(host, true));
    EXPECT_FALSE(WriteBackColor(host, ColorValue{0x000000FFu}));
    // One attempt for each writer: a failed write is not tried again.
    EXPECT_EQ(host.settingWrites, 2);
    const StoredPreferences read = ReadStoredPreferences(host);
    EXPECT_FALSE(read.dateDisplay);
    EXPECT_EQ(read.backColor, kButtonFace);
}

}  // namespace
}  // namespace dishmere

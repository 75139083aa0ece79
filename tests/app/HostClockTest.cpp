// CurrentDateTimeText in the user's locale. This executable runs once per locale, each run
// with its own LC_ALL (the system locale is fixed at its first use in a process) and TZ=UTC,
// and once more for every locale Qt knows (HostClockEveryLocale) with TZ naming a zone whose
// abbreviation, QZX, can come from nothing but the zone.

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/qthost/QtHostServices.h"

namespace dishmere {
namespace {

struct LocaleCase {
    const char* lcAll;
    const char* qtName;
    const char* shape;  // short date, one space, long time without the zone
};

const LocaleCase kLocales[] = {
    {"en_US.UTF-8", "en_US", R"(^\d{1,2}/\d{1,2}/\d{2} \d{1,2}:\d{2}:\d{2}[ \x{202F}](AM|PM)$)"},
    {"de_DE.UTF-8", "de_DE", R"(^\d{2}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}$)"},
};

const LocaleCase* CaseOfThisRun() {
    const QByteArray lcAll = qgetenv("LC_ALL");
    for (const LocaleCase& c : kLocales) {
        if (lcAll == c.lcAll) return &c;
    }
    return nullptr;
}

TEST(HostClock, ShortDateThenLongTimeInTheUsersLocale) {
    const LocaleCase* c = CaseOfThisRun();
    ASSERT_NE(c, nullptr) << "run with LC_ALL set to one of the locales of this test, not \""
                          << qgetenv("LC_ALL").toStdString() << "\"";
    ASSERT_EQ(qgetenv("TZ"), "UTC");

    QtHostServices host;
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = host.CurrentDateTimeText();
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_TRUE(QRegularExpression(c->shape).match(text).hasMatch()) << text.toStdString();
    // The moment shown lies between the two readings of the clock (to the second).
    const QLocale locale(c->qtName);
    QSet<QString> possible;
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1)) {
        possible.insert(locale.toString(t.date(), QLocale::ShortFormat) + ' ' +
                        locale.toString(t.time(), QLocale::LongFormat).remove(" UTC"));
    }
    EXPECT_TRUE(possible.contains(text)) << text.toStdString();
}

TEST(HostClock, TheLongTimeLosesItsZoneAndKeepsTheLocalesOrder) {
    struct Case {
        const char* format;
        const char* clockFormat;
    };
    const Case cases[] = {
        {"h:mm:ss AP t", "h:mm:ss AP"},                // en_US
        {"HH:mm:ss t", "HH:mm:ss"},                    // de_DE, C
        {"t HH:mm:ss", "HH:mm:ss"},                    // the zone first (zh_CN)
        {"tAPh:mm:ss", "APh:mm:ss"},                   // no blank beside it
        {"HH:mm:ss tttt", "HH:mm:ss"},                 // a longer zone field
        {"H:mm:ss (t)", "H:mm:ss"},                    // in brackets (ca_ES)
        {"APh:mm:ss [ t ]", "APh:mm:ss"},              // blanks inside the brackets
        {"HH:mm:ss, t", "HH:mm:ss"},                   // after a comma (be_BY)
        {"'Klock' H.mm:ss (t)", "'Klock' H.mm:ss"},    // quoted text kept (nds_DE)
        {"H:mm:ss 'ч'. t", "H:mm:ss 'ч'."},            // an abbreviation's full stop kept
        {"HH:mm t ss", "HH:mm ss"},                    // between two fields
        {"HH:mm:ss '(t)'", "HH:mm:ss '(t)'"},          // quoted brackets and t are text
        {"HH 'h' mm 'at' ss t", "HH 'h' mm 'at' ss"},  // a quoted t is text, not the zone
        {"HH 'o''clock' t", "HH 'o''clock'"},          // a quote inside quotes
        {"Bh:mm:ss [t]", "APh:mm:ss"},                 // a day period Qt cannot write (zh_TW)
        {"HH:mm:ss", "HH:mm:ss"},                      // no zone at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClockTimeFormat(QString::fromUtf8(c.format)), QString::fromUtf8(c.clockFormat))
            << c.format;
    }
}

TEST(HostClock, FollowsTheLocaleOfTheSessionNotAFixedOne) {
    const LocaleCase* c = CaseOfThisRun();
    ASSERT_NE(c, nullptr);
    for (const LocaleCase& other : kLocales) {
        if (&other == c) continue;
        EXPECT_FALSE(QRegularExpression(other.shape)
                         .match(QtHostServices().CurrentDateTimeText())
                         .hasMatch())
            << other.qtName;
    }
}

// The zone of the every-locale run (TZ=QZX-3): its name can come from nothing but the zone.
const QString kMadeUpZone = QStringLiteral("QZX");

// Monday 4 January 2027, 14:44:35 local time: a day and a month that read differently, an
// hour of the afternoon.
QDateTime Afternoon() { return QDateTime(QDate(2027, 1, 4), QTime(14, 44, 35)); }

TEST(HostClockEveryLocale, TheZoneGoesWithWhatSurroundsItAndTheTimeStays) {
    ASSERT_TRUE(QLocale(QLocale::English, QLocale::UnitedStates)
                    .toString(Afternoon(), QLocale::LongFormat)
                    .contains(kMadeUpZone))
        << "run with TZ=QZX-3, where the zone has a name of its own";

    const QRegularExpression emptyBrackets(QStringLiteral(R"(\p{Ps}\s*\p{Pe})"));
    const QRegularExpression doubledBlank(QStringLiteral(R"(\s\s)"));
    const QRegularExpression trailing(QStringLiteral(R"([\s,;:\x{060C}\x{3001}\p{Pd}]$)"));
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    ASSERT_GT(locales.size(), 100);
    for (const QLocale& locale : locales) {
        const QString text = DateTimeText(locale, Afternoon());
        const QString date = locale.toString(Afternoon().date(), QLocale::ShortFormat);
        SCOPED_TRACE(locale.name().toStdString() + ": " + text.toStdString());
        EXPECT_FALSE(text.contains(kMadeUpZone));
        EXPECT_FALSE(emptyBrackets.match(text).hasMatch());
        EXPECT_FALSE(doubledBlank.match(text).hasMatch());
        EXPECT_FALSE(trailing.match(text).hasMatch());
        // The short date, one blank, then a time that still shows its seconds.
        ASSERT_TRUE(text.startsWith(date + QLatin1Char(' ')));
        const QString time = text.mid(date.size() + 1);
        EXPECT_TRUE(time.contains(locale.toString(Afternoon().time(), "ss")));
        // Latin letters in the time come from the locale's AM/PM or its quoted words, never
        // from a field letter left as it is.
        QString words = locale.amText() + locale.pmText();
        words += words.toUpper();
        const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        for (const auto& match : quoted.globalMatch(locale.timeFormat(QLocale::LongFormat))) {
            words += match.captured(1);
        }
        for (const QChar c : time) {
            if (c.isLetter() && c.script() == QChar::Script_Latin) {
                EXPECT_TRUE(words.contains(c)) << "the letter " << QString(c).toStdString();
            }
        }
    }
}

TEST(HostClockEveryLocale, LocalesWhoseZoneStoodInBracketsOrAfterASeparator) {
    struct Case {
        const char* locale;
        const char* text;
    };
    const Case cases[] = {
        {"ca_ES", "4/1/27 14:44:35"},            // (zone)
        {"eu_ES", "27/1/4 14:44:35"},            // (zone)
        {"fa_IR", "۲۰۲۷/۱/۴ ۱۴:۴۴:۳۵"},          // (zone), in the locale's digits
        {"nds_DE", "4.01.27 Klock 14.44:35"},    // quoted text before the time, (zone)
        {"zh_TW", "2027/1/4 下午2:44:35"},       // a day period, [zone]
        {"yue_HK", "2027/1/4 下午2:44:35"},      // [zone]
        {"be_BY", "4.01.27 14:44:35"},           // , zone
        {"sq_AL", "4.1.27 2:44:35 E PASDITES"},  // AM/PM, zone
        {"bg_BG", "4.01.27 г. 14:44:35 ч."},     // the full stop of an abbreviation stays
        {"zh_CN", "2027/1/4 14:44:35"},          // the zone first
        {"ko_KR", "27. 1. 4. 오후 2시 44분 35초"},
        {"en_US", "1/4/27 2:44:35 PM"},
        {"de_DE", "04.01.27 14:44:35"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeText(QLocale(QString::fromLatin1(c.locale)), Afternoon()),
                  QString::fromUtf8(c.text))
            << c.locale;
    }
}

}  // namespace
}  // namespace dishmere

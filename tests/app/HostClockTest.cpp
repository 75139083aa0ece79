// CurrentDateTimeText in the user's locale. This executable runs once per locale, each run
// with its own LC_ALL (the system locale is fixed at its first use in a process) and TZ=UTC.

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
        const char* withoutZone;
    };
    const Case cases[] = {
        {"h:mm:ss AP t", "h:mm:ss AP"},                // en_US
        {"HH:mm:ss t", "HH:mm:ss"},                    // de_DE, C
        {"t HH:mm:ss", "HH:mm:ss"},                    // the zone first
        {"tAPh:mm:ss", "APh:mm:ss"},                   // no blank beside it
        {"HH:mm:ss tttt", "HH:mm:ss"},                 // a longer zone field
        {"HH 'h' mm 'at' ss t", "HH 'h' mm 'at' ss"},  // a quoted t is text, not the zone
        {"HH:mm:ss", "HH:mm:ss"},                      // no zone at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutTimeZone(QString::fromUtf8(c.format)).toStdString(), c.withoutZone)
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

}  // namespace
}  // namespace dishmere

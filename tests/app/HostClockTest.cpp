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
    const char* shape;  // short date, one space, long time with the zone's name
};

const LocaleCase kLocales[] = {
    {"en_US.UTF-8", "en_US",
     R"(^\d{1,2}/\d{1,2}/\d{2} \d{1,2}:\d{2}:\d{2}[ \x{202F}](AM|PM) UTC$)"},
    {"de_DE.UTF-8", "de_DE", R"(^\d{2}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} UTC$)"},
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
                        locale.toString(t.time(), QLocale::LongFormat));
    }
    EXPECT_TRUE(possible.contains(text)) << text.toStdString();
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

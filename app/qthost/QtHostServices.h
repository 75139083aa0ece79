#pragma once

#include <memory>

#include "app/host/HostServices.h"

class QDateTime;
class QLocale;

namespace dishmere {

// What screen readers say for a message of several lines: the lines as one text, with a full
// stop after each line that ends a sentence without one, so that speech pauses there. A line
// that ends in a blank goes on in the next (a sentence wrapped over lines). A message of one
// line is said as it is.
QString SpokenMessage(const QString& shownText);

// The clock's time format from a locale's long time format: hours, minutes and seconds as the
// locale writes them, in its order and with its AM/PM, without the time zone and what only
// surrounds it (its brackets, the blank or comma that parts it from the time). Quoted text
// stays as it is.
QString ClockTimeFormat(const QString& longTimeFormat);

// The clock's text for a moment in a locale: the short date, one blank, and the long time
// without its time zone.
QString DateTimeText(const QLocale& locale, const QDateTime& moment);

// The host services on Qt: standard dialogs, the picture reader, the user's settings store, the
// one-copy lock.
class QtHostServices final : public HostServices {
  public:
    QtHostServices();
    ~QtHostServices() override;

    void ShowMessage(const QString& text) override;
    QString AskForText(const QString& prompt, const QString& title) override;
    ColorChoice ChooseColor() override;
    std::optional<QImage> LoadPictureFile(const QString& path) override;
    QImage ClearPicture() override;
    QString ReadSetting(const QString& application, const QString& section, const QString& key,
                        const QString& defaultText) override;
    bool WriteSetting(const QString& application, const QString& section, const QString& key,
                      const QString& text) override;
    bool IsAnotherInstanceRunning() override;
    QString CurrentDateTimeText() override;
    void ReportToAdministrator(const QString& line) override;

  private:
    std::shared_ptr<void> sessionLock_;  // the one-copy lock, while this copy holds it
};

}  // namespace dishmere

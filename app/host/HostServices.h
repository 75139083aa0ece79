#pragma once

#include <optional>

#include <QImage>
#include <QString>

#include "app/host/ColorValue.h"

namespace dishmere {

struct ColorChoice {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    ColorValue color;  // meaningful only when Chosen: a plain RGB value
};

// Everything the window needs from its host besides its own controls. All calls are
// synchronous and run on the user-interface thread; those that show a box are modal.
class HostServices {
  public:
    virtual ~HostServices() = default;

    virtual void ShowMessage(const QString& text) = 0;
    // The typed text on OK; the empty text on Cancel or close.
    virtual QString AskForText(const QString& prompt, const QString& title) = 0;
    virtual ColorChoice ChooseColor() = 0;
    // No value when the file is missing or is not a readable picture.
    virtual std::optional<QImage> LoadPictureFile(const QString& path) = 0;
    virtual QImage ClearPicture() = 0;
    virtual QString ReadSetting(const QString& application, const QString& section,
                                const QString& key, const QString& defaultText) = 0;
    // True only when the text has reached storage.
    virtual bool WriteSetting(const QString& application, const QString& section,
                              const QString& key, const QString& text) = 0;
    virtual bool IsAnotherInstanceRunning() = 0;
    virtual QString CurrentDateTimeText() = 0;
    // One line for the shop's administrator, where the desktop session keeps a program's
    // errors (its journal, ~/.xsession-errors or the terminal): what failed, with the path and
    // the reason. Besides any box the salesperson sees, never instead of it.
    virtual void ReportToAdministrator(const QString& line) = 0;
};

}  // namespace dishmere

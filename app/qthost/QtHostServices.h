#pragma once

#include <memory>

#include "app/host/HostServices.h"

class QLockFile;

namespace dishmere {

// The host services on Qt: standard dialogs, the picture reader, per-user QSettings, a lock file.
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

    // A lock file that names no holder and is at least this old was left by a copy that died
    // while making it.
    static constexpr int kNamelessLockLeftOverSeconds = 5;

  private:
    // False when something that is no lock file stands in the lock's place and stays there.
    bool RemoveLeftOverSettingsLock(const QString& settingsFile);

    std::unique_ptr<QLockFile> instanceLock_;
    bool storeReadReported_ = false;     // the unusable store is named once, not for each key
    std::shared_ptr<void> sessionLock_;  // on Windows, the session's one-copy mutex
};

}  // namespace dishmere

#pragma once

#include <memory>

#include "app/host/HostServices.h"

namespace dishmere {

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

  private:
    std::shared_ptr<void> sessionLock_;  // the one-copy lock, while this copy holds it
};

}  // namespace dishmere

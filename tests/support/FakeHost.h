#pragma once

#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include "app/host/HostServices.h"

namespace dishmere {

// A host for tests: records what the window asks of it and answers from a script.
// Settings live in a map; pictures are read from real files with QImage.
class FakeHost final : public HostServices {
  public:
    // What the window did, in order.
    QStringList messages;           // every ShowMessage text
    QStringList prompts;            // "title|prompt" of every AskForText
    QStringList picturesRequested;  // every LoadPictureFile path
    int clearPictureCalls = 0;
    int chooseColorCalls = 0;
    int settingReads = 0;
    int settingWrites = 0;
    std::vector<std::tuple<QString, QString, QString, QString>> writes;  // app, section, key, text
    QStringList administratorLines;  // every ReportToAdministrator line

    // Scripted answers.
    std::deque<QString> typedTexts;        // answers of AskForText; empty text when none left
    std::deque<ColorChoice> colorChoices;  // answers of ChooseColor; Cancelled when none left
    bool anotherInstanceRunning = false;
    bool settingWritesFail = false;
    QString dateTimeText = QStringLiteral("22/12/2026 10:15:00");
    std::map<std::tuple<QString, QString, QString>, QString> settings;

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

    // The stored text of a preference key, if any.
    std::optional<QString> Stored(const QString& key) const;
};

}  // namespace dishmere

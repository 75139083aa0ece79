/*
 * Answers host calls from memory and logs what was asked: queues supply typed texts and colours
 * front first, a map holds the settings, and pictures are loaded from the given path. Tests fill
 * the queues, flags and map beforehand and read the logs and counters afterwards.
 */
#include "tests/support/FakeHost.h"

namespace dishmere {

void FakeHost::ShowMessage(const QString& text) { messages.append(text); }

void FakeHost::ReportToAdministrator(const QString& line) { administratorLines.append(line); }

QString FakeHost::AskForText(const QString& prompt, const QString& title) {
    prompts.append(title + QLatin1Char('|') + prompt);
    // Taking the front of an empty deque is undefined, so a used-up script is answered before
    // that.
    if (typedTexts.empty()) return QString();
    QString text = typedTexts.front();
    typedTexts.pop_front();
    return text;
}

ColorChoice FakeHost::ChooseColor() {
    ++chooseColorCalls;
    if (colorChoices.empty()) return {ColorChoice::Outcome::Cancelled, {}};
    const ColorChoice choice = colorChoices.front();
    colorChoices.pop_front();
    return choice;
}

std::optional<QImage> FakeHost::LoadPictureFile(const QString& path) {
    picturesRequested.append(path);
    QImage picture(path);
    // QImage reports a missing or unreadable file as a null image, not by an exception.
    if (picture.isNull()) return std::nullopt;
    return picture;
}

QImage FakeHost::ClearPicture() {
    ++clearPictureCalls;
    return QImage();
}

QString FakeHost::ReadSetting(const QString& application, const QString& section,
                              const QString& key, const QString& defaultText) {
    ++settingReads;
    // Unlike the index operator, find adds no entry, so a read leaves the map unchanged.
    const auto found = settings.find({application, section, key});
    return found == settings.end() ? defaultText : found->second;
}

bool FakeHost::WriteSetting(const QString& application, const QString& section, const QString& key,
                            const QString& text) {
    ++settingWrites;
    // Logged before the failure check: a failing write is still recorded, and any earlier text
    // stays in the map.
    writes.emplace_back(application, section, key, text);
    if (settingWritesFail) return false;
    settings[{application, section, key}] = text;
    return true;
}

bool FakeHost::IsAnotherInstanceRunning() { return anotherInstanceRunning; }

QString FakeHost::CurrentDateTimeText() { return dateTimeText; }

std::optional<QString> FakeHost::Stored(const QString& key) const {
    const auto found =
        settings.find({QStringLiteral("RORUVEDUDUDI"), QStringLiteral("STARTUP"), key});
    if (found == settings.end()) return std::nullopt;
    return found->second;
}

}  // namespace dishmere

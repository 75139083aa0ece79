#include "app/qthost/QtHostServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>

#include "app/files/PictureFile.h"
#include "app/qthost/AdministratorLog.h"
#include "app/qthost/ColorPicker.h"
#include "app/qthost/SessionLock.h"
#include "app/qthost/SettingsStore.h"

namespace dishmere {

namespace {

// Gives a shown window that was sized to nothing the size its contents ask for, at once, so
// that it is mapped with a size.
class NoEmptyBox final : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            const QSize wanted = window->sizeHint();
            if (window->size().isEmpty() && !wanted.isEmpty()) window->setFixedSize(wanted);
        }
        return false;
    }
};

}  // namespace

QString SpokenMessage(const QString& shownText) {
    const QStringList lines = shownText.split(QLatin1Char('\n'));
    QString spoken;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        spoken += line;
        if (i + 1 == lines.size() || line.isEmpty() || line.back().isSpace()) continue;
        if (!QStringLiteral(".!?:;").contains(line.back())) spoken += QLatin1Char('.');
        spoken += QLatin1Char(' ');
    }
    return spoken;
}

namespace {

// The box's buttons carry their words only: some desktops' styles add a tick or a cross.
// Qt's dialogs make or remake their buttons until they show, so the icons go as the box
// shows, before it is first painted.
class ButtonIconRemover final : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            for (QAbstractButton* button : watched->findChildren<QAbstractButton*>()) {
                button->setIcon(QIcon());
            }
        }
        return false;
    }
};

void RemoveButtonIcons(QWidget& dialog) {
    dialog.installEventFilter(new ButtonIconRemover(&dialog));
}

}  // namespace

QtHostServices::QtHostServices() = default;

QtHostServices::~QtHostServices() = default;

void QtHostServices::ShowMessage(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Dishmere"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages can carry brand names from the price list: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    RemoveButtonIcons(box);
    // A screen reader says the box's lines as one sentence unless told where they end; what
    // the box shows stays as it is.
    if (shown.contains(QLatin1Char('\n'))) {
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label->setAccessibleName(SpokenMessage(shown));
            // The lines as shown, for anything that reads the box rather than says it.
            label->setAccessibleDescription(shown);
        }
    }
    // QMessageBox gives itself a fixed size from its screen's free area each time it is shown.
    // With no monitor on (an output switched off, a KVM switch elsewhere) the screen has no
    // size, the box gets no width, and a window of no width is never mapped: the box would
    // never appear, not even once a monitor is back, and the program would wait in it for
    // ever. Such a box takes the size its contents ask for instead, while it is being shown.
    NoEmptyBox keepsItsSize;
    box.installEventFilter(&keepsItsSize);
    box.exec();
}

QString QtHostServices::AskForText(const QString& prompt, const QString& title) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    RemoveButtonIcons(dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.textValue();
}

ColorChoice QtHostServices::ChooseColor() { return PickColor(QApplication::activeWindow()); }

std::optional<QImage> QtHostServices::LoadPictureFile(const QString& path) {
    return ReadPictureFile(path);
}

QImage QtHostServices::ClearPicture() { return QImage(); }

QString QtHostServices::ReadSetting(const QString& application, const QString& section,
                                    const QString& key, const QString& defaultText) {
    return ReadUserSetting(application, section, key, defaultText);
}

bool QtHostServices::WriteSetting(const QString& application, const QString& section,
                                  const QString& key, const QString& text) {
    return WriteUserSetting(application, section, key, text, sessionLock_ != nullptr);
}

bool QtHostServices::IsAnotherInstanceRunning() { return !TakeSessionLock(sessionLock_); }

QString WithoutTimeZone(const QString& timeFormat) {
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < timeFormat.size(); ++i) {
        const QChar c = timeFormat[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u't') {
            kept += c;
            continue;
        }
        // The zone and one blank that parts it from the rest.
        while (i + 1 < timeFormat.size() && timeFormat[i + 1] == u't') ++i;
        if (i + 1 < timeFormat.size() && timeFormat[i + 1].isSpace()) {
            ++i;
        } else if (!kept.isEmpty() && kept.back().isSpace()) {
            kept.chop(1);
        }
    }
    return kept.trimmed();
}

void QtHostServices::ReportToAdministrator(const QString& line) { WriteAdministratorLine(line); }

QString QtHostServices::CurrentDateTimeText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

}  // namespace dishmere

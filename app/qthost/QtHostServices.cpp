#include "app/qthost/QtHostServices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDateTime>
#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>

#include "app/qthost/PictureFile.h"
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

QtHostServices::QtHostServices() = default;

QtHostServices::~QtHostServices() = default;

void QtHostServices::ShowMessage(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Dishmere"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages can carry brand names from the price list: never read them as markup.
    box.setTextFormat(Qt::PlainText);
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
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.textValue();
}

ColorChoice QtHostServices::ChooseColor() {
    QColorDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("dlgChina"));
    // Qt's own dialog: the same on every desktop, and a Cancel is always reported as one.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {ColorChoice::Outcome::Cancelled, {}};
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid()) return {ColorChoice::Outcome::Failed, {}};
    const QColor rgb = chosen.toRgb();
    return {ColorChoice::Outcome::Chosen,
            ColorValue::FromRgb(static_cast<std::uint8_t>(rgb.red()),
                                static_cast<std::uint8_t>(rgb.green()),
                                static_cast<std::uint8_t>(rgb.blue()))};
}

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

QString QtHostServices::CurrentDateTimeText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), QLocale::LongFormat);
}

}  // namespace dishmere

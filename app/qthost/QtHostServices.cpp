#include "app/qthost/QtHostServices.h"

#include <algorithm>
#include <vector>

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

namespace {

// A time format in the pieces Qt reads it in: a field (a run of one letter, "HH", "t"),
// quoted text with its quotes, or other text between them.
struct FormatPiece {
    enum Kind { Field, Quoted, Text } kind;
    QString text;
};

bool IsFieldLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::vector<FormatPiece> FormatPieces(const QString& format) {
    std::vector<FormatPiece> pieces;
    for (qsizetype i = 0; i < format.size();) {
        qsizetype end = i + 1;
        FormatPiece::Kind kind = FormatPiece::Text;
        if (format[i] == u'\'') {
            kind = FormatPiece::Quoted;
            // Up to the closing quote; two quotes inside stand for one.
            while (end < format.size()) {
                if (format[end] != u'\'') {
                    ++end;
                } else if (end + 1 < format.size() && format[end + 1] == u'\'') {
                    end += 2;
                } else {
                    ++end;
                    break;
                }
            }
        } else if (IsFieldLetter(format[i])) {
            kind = FormatPiece::Field;
            while (end < format.size() && format[end] == format[i]) ++end;
        } else {
            while (end < format.size() && format[end] != u'\'' && !IsFieldLetter(format[end])) {
                ++end;
            }
        }
        pieces.push_back({kind, format.mid(i, end - i)});
        i = end;
    }
    return pieces;
}

// What parts a zone from the time beside it: blanks, commas and the like. A full stop is not
// one: it may end an abbreviation ("14:44:35 ч.").
bool IsSeparator(QChar c) {
    return c.isSpace() || c == u',' || c == u';' || c == u':' || c == u'\u060C' || c == u'\u3001' ||
           c.category() == QChar::Punctuation_Dash;
}

bool IsBlankOrSeparators(const std::vector<FormatPiece>& pieces, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (pieces[i].kind != FormatPiece::Text) return false;
        if (!std::all_of(pieces[i].text.begin(), pieces[i].text.end(), IsSeparator)) return false;
    }
    return true;
}

// Takes the brackets round a zone away with it: "(t)", "[ t ]".
void DropBracketsAround(QString& before, QString& after) {
    qsizetype open = before.size();
    while (open > 0 && before[open - 1].isSpace()) --open;
    qsizetype close = 0;
    while (close < after.size() && after[close].isSpace()) ++close;
    if (open == 0 || close == after.size()) return;
    const QChar opening = before[open - 1];
    if (opening.category() != QChar::Punctuation_Open || opening.mirroredChar() != after[close]) {
        return;
    }
    before.truncate(open - 1);
    after.remove(0, close + 1);
}

}  // namespace

QString ClockTimeFormat(const QString& longTimeFormat) {
    std::vector<FormatPiece> pieces = FormatPieces(longTimeFormat);
    for (std::size_t z = 0; z < pieces.size(); ++z) {
        if (pieces[z].kind != FormatPiece::Field) continue;
        if (pieces[z].text.front() == u'B') {
            // A day period ("in the afternoon"), a letter of the locale data that Qt 6.4
            // cannot write and shows as it is; the locale's AM/PM stands for it.
            pieces[z].text = QStringLiteral("AP");
            continue;
        }
        if (pieces[z].text.front() != u't') continue;
        pieces[z].text.clear();
        QString noText;
        QString& before =
            z > 0 && pieces[z - 1].kind == FormatPiece::Text ? pieces[z - 1].text : noText;
        QString& after = z + 1 < pieces.size() && pieces[z + 1].kind == FormatPiece::Text
                             ? pieces[z + 1].text
                             : noText;
        DropBracketsAround(before, after);
        if (IsBlankOrSeparators(pieces, z + 1, pieces.size())) {
            // The zone came last: what parted it from the time goes with it.
            for (std::size_t i = z + 1; i < pieces.size(); ++i) pieces[i].text.clear();
            while (!before.isEmpty() && IsSeparator(before.back())) before.chop(1);
        } else if (IsBlankOrSeparators(pieces, 0, z)) {
            for (std::size_t i = 0; i < z; ++i) pieces[i].text.clear();
            while (!after.isEmpty() && IsSeparator(after.front())) after.remove(0, 1);
        } else if (!before.isEmpty() && before.back().isSpace()) {
            // Between two parts of the time: one blank stays between them.
            while (!after.isEmpty() && after.front().isSpace()) after.remove(0, 1);
        }
    }
    QString format;
    for (const FormatPiece& piece : pieces) format += piece.text;
    return format.trimmed();
}

void QtHostServices::ReportToAdministrator(const QString& line) { WriteAdministratorLine(line); }

QString DateTimeText(const QLocale& locale, const QDateTime& moment) {
    return locale.toString(moment.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(moment.time(), ClockTimeFormat(locale.timeFormat(QLocale::LongFormat)));
}

QString QtHostServices::CurrentDateTimeText() {
    return DateTimeText(QLocale::system(), QDateTime::currentDateTime());
}

}  // namespace dishmere

// The colour dialog where the system has no standard one of its own: Qt's own dialog, the
// same on every desktop, and a Cancel is always reported as one.

#include <QAbstractButton>
#include <QColorDialog>
#include <QEvent>
#include <QIcon>

#include "app/qthost/ColorPicker.h"

namespace dishmere {

namespace {

// The dialog's buttons carry their words only, as the program's boxes do: some desktops'
// styles add a tick to OK and a cross to Cancel. The icons go as the dialog shows, before it
// is first painted.
class NoButtonIcons final : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            for (QAbstractButton* button : watched->findChildren<QAbstractButton*>()) {
                button->setIcon(QIcon());
            }
        }
        return false;
    }
};

}  // namespace

ColorChoice PickColor(QWidget* owner) {
    QColorDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dlgChina"));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    NoButtonIcons wordsOnly;
    dialog.installEventFilter(&wordsOnly);
    if (dialog.exec() != QDialog::Accepted) return {ColorChoice::Outcome::Cancelled, {}};
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid()) return {ColorChoice::Outcome::Failed, {}};
    const QColor rgb = chosen.toRgb();
    return {ColorChoice::Outcome::Chosen,
            ColorValue::FromRgb(static_cast<std::uint8_t>(rgb.red()),
                                static_cast<std::uint8_t>(rgb.green()),
                                static_cast<std::uint8_t>(rgb.blue()))};
}

}  // namespace dishmere

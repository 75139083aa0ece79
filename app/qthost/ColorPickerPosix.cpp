// The colour dialog where the system has no standard one of its own: Qt's own dialog, the
// same on every desktop, and a Cancel is always reported as one.

#include <QColorDialog>

#include "app/qthost/ColorPicker.h"

namespace dishmere {

ColorChoice PickColor(QWidget* owner) {
    QColorDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dlgChina"));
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

}  // namespace dishmere

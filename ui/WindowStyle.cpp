#include "ui/WindowStyle.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QStyleOptionViewItem>

namespace dishmere {

WindowStyle::WindowStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void WindowStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    if (element == CE_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator &&
            item->text.isEmpty()) {
            // An etched line across the middle, a dark line over a light one, clear of the
            // menu's edges.
            const QRect& box = item->rect;
            const int y = box.top() + (box.height() - 2) / 2;
            painter->save();
            painter->setPen(item->palette.color(QPalette::Mid));
            painter->drawLine(box.left() + kSeparatorInset, y, box.right() - kSeparatorInset, y);
            painter->setPen(item->palette.color(QPalette::Light));
            painter->drawLine(box.left() + kSeparatorInset, y + 1, box.right() - kSeparatorInset,
                              y + 1);
            painter->restore();
            return;
        }
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item != nullptr && item->checkType != QStyleOptionMenuItem::NotCheckable &&
            !item->checked) {
            // Drawn as an item that cannot be checked; the column for the mark stays, so the
            // items' texts stay in line.
            QStyleOptionMenuItem unchecked(*item);
            unchecked.checkType = QStyleOptionMenuItem::NotCheckable;
            QProxyStyle::drawControl(element, &unchecked, painter, widget);
            return;
        }
    }
    if (element == CE_ItemViewItem) {
        if (const auto* row = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            row != nullptr && row->state.testFlag(State_Selected)) {
            QStyleOptionViewItem active(*row);
            active.state |= State_Active;
            QProxyStyle::drawControl(element, &active, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element == PE_PanelItemViewItem && option->state.testFlag(State_Selected)) {
        // Styles draw an unfocused or inactive selection from the state's "active" flag.
        QStyleOptionViewItem active;
        if (const auto* row = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            active = *row;
        } else {
            static_cast<QStyleOption&>(active) = *option;
        }
        active.state |= State_Active;
        QProxyStyle::drawPrimitive(element, &active, painter, widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize WindowStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
            result.setHeight(std::max(result.height(), kSeparatorHeight));
        }
    }
    return result;
}

QRect WindowStyle::subElementRect(SubElement element, const QStyleOption* option,
                                  const QWidget* widget) const {
    // The area a click switches: the whole control (Qt's own is the box and caption only).
    if (element == SE_CheckBoxClickRect || element == SE_RadioButtonClickRect) return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

}  // namespace dishmere

#include "ui/ScreenReader.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace dishmere {

namespace {

// The widgets MakeNotification was given. Qt's accessibility factories are plain functions,
// so the list they consult is the program's own.
std::vector<QPointer<QWidget>>& Notifications() {
    static std::vector<QPointer<QWidget>> widgets;
    return widgets;
}

QAccessibleInterface* NotificationInterface(const QString& /*className*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const auto& widgets = Notifications();
    if (std::find(widgets.begin(), widgets.end(), widget) == widgets.end()) return nullptr;
    // Qt 6.4 has no announcement event and no live region; a notification that shows is
    // what screen readers say for an object without the focus.
    return new QAccessibleWidget(widget, QAccessible::Notification);
}

QAccessible::UpdateHandler g_previousHandler = nullptr;

void MaskHiddenText(QAccessibleEvent* event);

void Forward(QAccessibleEvent* event) {
    if (g_previousHandler != nullptr) {
        g_previousHandler(event);
        return;
    }
    // Qt hands an event to the platform's screen-reader bridge only while no handler is
    // installed: step aside for this one event.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&MaskHiddenText);
}

void MaskHiddenText(QAccessibleEvent* event) {
    const std::unique_ptr<QAccessibleEvent> masked = MaskedTextEvent(*event);
    Forward(masked ? masked.get() : event);
}

}  // namespace

void MakeNotification(QWidget& widget) {
    static const bool installed = [] {
        QAccessible::installFactory(&NotificationInterface);
        return true;
    }();
    static_cast<void>(installed);
    auto& widgets = Notifications();
    widgets.erase(std::remove(widgets.begin(), widgets.end(), nullptr), widgets.end());
    widgets.emplace_back(&widget);
}

void AnnounceAgain(QWidget& notification) {
    QAccessibleEvent shown(&notification, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void AnnounceCurrentRow(QAbstractItemView& view, int row) {
    if (!view.hasFocus()) return;
    QAccessibleEvent focus(&view, QAccessible::Focus);
    // A list view's accessible children are its rows, in order.
    if (row >= 0) focus.setChild(row);
    QAccessible::updateAccessibility(&focus);
}

void HideHiddenTextFromScreenReaders() {
    static const bool installed = [] {
        g_previousHandler = QAccessible::installUpdateHandler(&MaskHiddenText);
        return true;
    }();
    static_cast<void>(installed);
}

std::unique_ptr<QAccessibleEvent> MaskedTextEvent(QAccessibleEvent& event) {
    const auto* field = qobject_cast<const QLineEdit*>(event.object());
    if (field == nullptr || field->echoMode() == QLineEdit::Normal) return nullptr;
    // As Qt gives the field's value to screen readers: a star for each character, nothing
    // at all for a field that shows nothing.
    const auto mask = [field](const QString& text) {
        return field->echoMode() == QLineEdit::NoEcho ? QString() : QString(text.size(), u'*');
    };
    QObject* object = event.object();
    std::unique_ptr<QAccessibleEvent> masked;
    switch (event.type()) {
        case QAccessible::TextInserted: {
            const auto& insert = static_cast<const QAccessibleTextInsertEvent&>(event);
            auto copy = std::make_unique<QAccessibleTextInsertEvent>(
                object, insert.changePosition(), mask(insert.textInserted()));
            copy->setCursorPosition(insert.cursorPosition());
            masked = std::move(copy);
            break;
        }
        case QAccessible::TextRemoved: {
            const auto& remove = static_cast<const QAccessibleTextRemoveEvent&>(event);
            auto copy = std::make_unique<QAccessibleTextRemoveEvent>(
                object, remove.changePosition(), mask(remove.textRemoved()));
            copy->setCursorPosition(remove.cursorPosition());
            masked = std::move(copy);
            break;
        }
        case QAccessible::TextUpdated: {
            const auto& update = static_cast<const QAccessibleTextUpdateEvent&>(event);
            auto copy = std::make_unique<QAccessibleTextUpdateEvent>(
                object, update.changePosition(), mask(update.textRemoved()),
                mask(update.textInserted()));
            copy->setCursorPosition(update.cursorPosition());
            masked = std::move(copy);
            break;
        }
        default:
            break;
    }
    return masked;
}

}  // namespace dishmere

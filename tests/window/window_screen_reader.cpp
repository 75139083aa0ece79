// What the window gives screen readers beyond Qt's own: the price as a notification, and
// mask characters instead of what is typed into a field that hides it. (Qt sends nothing to
// screen readers on the offscreen platform; the end-to-end suite listens on the real bus.)

#include <memory>
#include <optional>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/window/WindowHarness.h"
#include "ui/ScreenReader.h"

namespace dishmere::test {
namespace {

TEST(WindowScreenReader, ThePriceIsANotificationAndTheClockAPlainLabel) {
    WindowHarness harness;
    harness.Start();
    QAccessibleInterface* price = QAccessible::queryAccessibleInterface(harness.Price());
    QAccessibleInterface* clock = QAccessible::queryAccessibleInterface(harness.DateAndTime());
    ASSERT_NE(price, nullptr);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(price->role(), QAccessible::Notification);
    EXPECT_EQ(price->text(QAccessible::Name), QStringLiteral("Price"));
    EXPECT_EQ(clock->role(), QAccessible::StaticText);
}

// A text change as a field sends it, and what a screen reader gets instead.
struct Change {
    QAccessible::Event type;
    int position;
    QString removed;
    QString inserted;
};

std::unique_ptr<QAccessibleEvent> MakeEvent(QObject* field, const Change& change) {
    std::unique_ptr<QAccessibleEvent> event;
    switch (change.type) {
        case QAccessible::TextInserted:
            event = std::make_unique<QAccessibleTextInsertEvent>(field, change.position,
                                                                 change.inserted);
            break;
        case QAccessible::TextRemoved:
            event = std::make_unique<QAccessibleTextRemoveEvent>(field, change.position,
                                                                 change.removed);
            break;
        case QAccessible::TextUpdated:
            event = std::make_unique<QAccessibleTextUpdateEvent>(field, change.position,
                                                                 change.removed, change.inserted);
            break;
        default:
            event = std::make_unique<QAccessibleTextCursorEvent>(field, change.position);
            break;
    }
    if (auto* cursor = dynamic_cast<QAccessibleTextCursorEvent*>(event.get())) {
        cursor->setCursorPosition(change.position + 1);
    }
    return event;
}

std::optional<Change> Seen(const QAccessibleEvent* event) {
    if (event == nullptr) return std::nullopt;
    Change seen{event->type(), 0, QString(), QString()};
    if (const auto* insert = dynamic_cast<const QAccessibleTextInsertEvent*>(event)) {
        seen.position = insert->changePosition();
        seen.inserted = insert->textInserted();
    } else if (const auto* remove = dynamic_cast<const QAccessibleTextRemoveEvent*>(event)) {
        seen.position = remove->changePosition();
        seen.removed = remove->textRemoved();
    } else if (const auto* update = dynamic_cast<const QAccessibleTextUpdateEvent*>(event)) {
        seen.position = update->changePosition();
        seen.removed = update->textRemoved();
        seen.inserted = update->textInserted();
    }
    return seen;
}

TEST(WindowScreenReader, HiddenTextReachesScreenReadersOnlyAsMaskCharacters) {
    const QString stars3 = QStringLiteral("***");
    struct Row {
        const char* name;
        QLineEdit::EchoMode echo;
        Change sent;
        std::optional<Change> masked;  // no value: the event goes on as it is
    };
    const Row rows[] = {
        {"typed",
         QLineEdit::Password,
         {QAccessible::TextInserted, 2, {}, QStringLiteral("975")},
         Change{QAccessible::TextInserted, 2, {}, stars3}},
        {"deleted",
         QLineEdit::Password,
         {QAccessible::TextRemoved, 1, QStringLiteral("7"), {}},
         Change{QAccessible::TextRemoved, 1, QStringLiteral("*"), {}}},
        {"replaced (a paste over a selection)",
         QLineEdit::Password,
         {QAccessible::TextUpdated, 0, QStringLiteral("12"), QStringLiteral("345")},
         Change{QAccessible::TextUpdated, 0, QStringLiteral("**"), stars3}},
        {"shown while edited",
         QLineEdit::PasswordEchoOnEdit,
         {QAccessible::TextInserted, 0, {}, QStringLiteral("975")},
         Change{QAccessible::TextInserted, 0, {}, stars3}},
        {"nothing shown at all",
         QLineEdit::NoEcho,
         {QAccessible::TextInserted, 0, {}, QStringLiteral("975")},
         Change{QAccessible::TextInserted, 0, {}, QString()}},
        {"a field that shows its text",
         QLineEdit::Normal,
         {QAccessible::TextInserted, 0, {}, QStringLiteral("975")},
         std::nullopt},
        {"the caret moving: no text",
         QLineEdit::Password,
         {QAccessible::TextCaretMoved, 3, {}, {}},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLineEdit field;
        field.setEchoMode(row.echo);
        const std::unique_ptr<QAccessibleEvent> sent = MakeEvent(&field, row.sent);
        const std::unique_ptr<QAccessibleEvent> masked = MaskedTextEvent(*sent);
        const std::optional<Change> seen = Seen(masked.get());
        ASSERT_EQ(seen.has_value(), row.masked.has_value());
        if (!seen) continue;
        EXPECT_EQ(masked->object(), &field);
        EXPECT_EQ(seen->type, row.masked->type);
        EXPECT_EQ(seen->position, row.masked->position);
        EXPECT_EQ(seen->removed, row.masked->removed);
        EXPECT_EQ(seen->inserted, row.masked->inserted);
        EXPECT_EQ(static_cast<QAccessibleTextCursorEvent*>(masked.get())->cursorPosition(),
                  row.sent.position + 1);
    }
    // Text events of other objects are not the mask's business.
    QLabel label;
    QAccessibleTextInsertEvent insert(&label, 0, QStringLiteral("975"));
    EXPECT_EQ(MaskedTextEvent(insert), nullptr);
}

}  // namespace
}  // namespace dishmere::test

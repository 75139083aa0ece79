#pragma once

// What screen readers are told beyond what Qt tells them by itself: the price, announced when
// it changes although the focus stays where it is, and nothing of a hidden text's characters.

#include <memory>

class QAccessibleEvent;
class QWidget;

namespace dishmere {

// Makes a widget a notification for screen readers, which say it each time it shows without
// the focus moving to it. Call right after creating the widget: Qt settles how it presents a
// widget to screen readers the first time anything about it is reported.
void MakeNotification(QWidget& widget);

// Says a notification again that already shows, after its text changed.
void AnnounceAgain(QWidget& notification);

// Screen readers (and anything else listening on the accessibility bus) hear only mask
// characters of what is typed into a field that hides its text, such as the exit code's
// prompt. For the whole program: call once, after the application object exists.
void HideHiddenTextFromScreenReaders();

// The event a screen reader gets instead of a text change in a field that hides its text:
// the same change, every character replaced by the mask. Null for every other event.
std::unique_ptr<QAccessibleEvent> MaskedTextEvent(QAccessibleEvent& event);

}  // namespace dishmere

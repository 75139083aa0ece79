#pragma once

// What screen readers are told beyond what Qt tells them by itself: the price, announced when
// it changes although the focus stays where it is, and nothing of a hidden text's characters.

#include <memory>

class QAbstractItemView;
class QAccessibleEvent;
class QWidget;

namespace dishmere {

// Makes a widget a notification for screen readers, which say it each time it shows without
// the focus moving to it. Call right after creating the widget: Qt settles how it presents a
// widget to screen readers the first time anything about it is reported.
void MakeNotification(QWidget& widget);

// Says a notification again that already shows, after its text changed.
void AnnounceAgain(QWidget& notification);

// Says the row of a list view that the keyboard stands on, as the view does itself when its
// current row moves: Qt's views say nothing when a row becomes selected where the current row
// already stood (the first brand, chosen from a list with nothing chosen), nor when the focus
// comes back to the view. With row -1, the focus is reported on the view itself, so that a
// screen reader no longer holds a row it would not say again. Nothing unless the view has the
// focus.
void AnnounceCurrentRow(QAbstractItemView& view, int row);

// Screen readers (and anything else listening on the accessibility bus) hear only mask
// characters of what is typed into a field that hides its text, such as the exit password's
// prompt. For the whole program: call once, after the application object exists.
void HideHiddenTextFromScreenReaders();

// The event a screen reader gets instead of a text change in a field that hides its text:
// the same change, every character replaced by the mask. Null for every other event.
std::unique_ptr<QAccessibleEvent> MaskedTextEvent(QAccessibleEvent& event);

}  // namespace dishmere

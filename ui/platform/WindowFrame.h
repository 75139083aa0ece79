#pragma once

// The window manager's side of the window's fixed frame, one file of free functions for each
// platform: WindowFramePosix.cpp asks the X11 window manager (the program runs on X11, under
// XWayland in a Wayland session), WindowFrameWindows.cpp sets and restores the window's styles
// on Windows. The window calls only these names.

class QByteArray;
class QWidget;

namespace dishmere::platform {

// Gives every box and prompt that the program shows from now on (its messages, the exit code's
// prompt) the window's own guard where the platform needs one of the program's: on Windows the
// fixed frame's styles, kept as the window's are, and its place on the screen as it was shown,
// put back when another program moves, hides, minimises, restyles or re-parents it. X11's
// window managers keep a box over its window by their own rules (SetUpFrame only puts the
// boxes on every desktop), so it does nothing there. Called once, when the window is made, so
// that the boxes of the start-up are kept too.
void KeepBoxesInPlace();

// Asks the window manager for the fixed frame: no close, minimise or maximise buttons and no
// move action where the window manager lets a program take them away, and a place on every
// desktop, so that changing desktops never leaves the screen empty. Called each time the
// window is shown, before it is mapped.
void SetUpFrame(QWidget& window);

// Whether a native event tells that the window manager or another program changed what
// RestoreFrame keeps: the window's desktop, layer, caption, roll-up state or Motif hints, or
// that the window was unmapped. Minimising, maximising and moving reach Qt as events of its
// own and are not reported here. (On Windows the frame sees every message to the window
// before Qt does and puts back each change itself: nothing is reported.)
bool IsFrameChange(const QByteArray& eventType, const void* message);

// Undoes every such change that is in effect: puts the window back on every desktop and in
// the normal layer, gives it its caption back, rolls it down, restores its Motif hints, and
// maps it again when another program unmapped it. Does nothing while the window is hidden.
void RestoreFrame(QWidget& window);

// Whether a native event tells that the desktop session really ends now (not a question
// whether it may end, which another program can ask as well and is always answered "yes").
// Where the session's end reaches Qt as its commitDataRequest, no native event tells it.
bool IsSessionEnd(const QByteArray& eventType, const void* message);

// Whether a native event tells that the window's own native window was destroyed, which only
// another program does (on X11 by destroying it; on Windows by destroying a window of its own
// that it had made the window's parent or owner, before the frame could put it back): the
// window is gone for good and cannot be made again.
bool IsWindowDestroyed(QWidget& window, const QByteArray& eventType, const void* message);

}  // namespace dishmere::platform

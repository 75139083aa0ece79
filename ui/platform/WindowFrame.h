#pragma once

// The window manager's side of the window's fixed frame, one file of free functions for each
// platform: X11Frame.cpp where the build finds xcb, NoFrame.cpp where there is nothing to ask
// for. The window calls only these names.

class QByteArray;
class QWidget;

namespace dishmere::platform {

// Takes the close, minimise and maximise buttons and the move action off the window's frame,
// where the window manager lets a program ask for that. Called each time the window is shown.
void RemoveFrameFunctions(QWidget& window);

// Whether a native event tells that the window manager changed a window's state: rolling a
// window up into its caption bar (shading) never reaches Qt as a state of its own.
bool IsWindowStateChange(const QByteArray& eventType, const void* message);

// Whether the window is rolled up into its caption bar.
bool IsShaded(QWidget& window);

// Asks the window manager to roll the window down again.
void Unshade(QWidget& window);

}  // namespace dishmere::platform

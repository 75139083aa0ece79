// The frame functions where the build knows no window manager to ask: Qt's window flags are
// all there is, and no window is ever rolled up.

#include "ui/platform/WindowFrame.h"

namespace dishmere::platform {

void RemoveFrameFunctions(QWidget& /*window*/) {}

bool IsWindowStateChange(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

bool IsShaded(QWidget& /*window*/) { return false; }

void Unshade(QWidget& /*window*/) {}

}  // namespace dishmere::platform

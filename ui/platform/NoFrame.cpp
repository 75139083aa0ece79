// The frame functions where the build knows no window manager to ask: Qt's window flags are
// all there is, and nothing outside Qt's own events changes the frame.

#include "ui/platform/WindowFrame.h"

namespace dishmere::platform {

void SetUpFrame(QWidget& /*window*/) {}

bool IsFrameChange(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

void RestoreFrame(QWidget& /*window*/) {}

bool IsSessionEnd(const QByteArray& /*eventType*/, const void* /*message*/) { return false; }

bool IsWindowDestroyed(QWidget& /*window*/, const QByteArray& /*eventType*/,
                       const void* /*message*/) {
    return false;
}

}  // namespace dishmere::platform

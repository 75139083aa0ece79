#pragma once

#include "app/host/HostServices.h"

class QWidget;

namespace dishmere {

// The system's standard colour dialog, modal to `owner`, one file per platform: on Windows the
// system's own (ChooseColor, ColorPickerWindows.cpp), elsewhere Qt's own dialog, the same on
// every desktop (ColorPickerPosix.cpp). Cancel or closing the dialog is Cancelled; the colour
// chosen is a plain RGB value. Nothing is read or written anywhere.
ColorChoice PickColor(QWidget* owner);

}  // namespace dishmere

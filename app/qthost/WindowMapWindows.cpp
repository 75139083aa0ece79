// On Windows a window is shown by the system itself when Qt shows it: no window manager
// stands between, to lose the request, so there is nothing to ask again.

#include "app/qthost/WindowMap.h"

namespace dishmere {

void AskAgainToShow(QWidget& /*window*/) {}

}  // namespace dishmere

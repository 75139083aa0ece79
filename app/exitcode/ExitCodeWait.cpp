/*
 * Turns a run of wrong exit codes into a wait that doubles up to a cap, and words the message for
 * it.
 */
#include "app/exitcode/ExitCodeWait.h"

namespace dishmere {

int ExitCodeWaitSeconds(int wrongInARow) {
    if (wrongInARow < kFreeWrongExitCodes) return 0;
    int seconds = kFirstExitCodeWaitSeconds;
    // Stops doubling at the cap, however long the run; the return trims an overshoot.
    for (int i = kFreeWrongExitCodes; i < wrongInARow && seconds < kLongestExitCodeWaitSeconds;
         ++i) {
        seconds *= 2;
    }
    return seconds < kLongestExitCodeWaitSeconds ? seconds : kLongestExitCodeWaitSeconds;
}

QString ExitCodeWaitMessage(int seconds) {
    return seconds == 1
               ? QStringLiteral("Too many wrong passwords. Try again in 1 second.")
               : QStringLiteral("Too many wrong passwords. Try again in %1 seconds.").arg(seconds);
}

}  // namespace dishmere

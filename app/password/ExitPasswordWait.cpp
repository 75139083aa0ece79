#include "app/password/ExitPasswordWait.h"

namespace dishmere {

int ExitPasswordWaitSeconds(int wrongInARow) {
    if (wrongInARow < kFreeWrongExitPasswords) return 0;
    int seconds = kFirstExitPasswordWaitSeconds;
    for (int i = kFreeWrongExitPasswords;
         i < wrongInARow && seconds < kLongestExitPasswordWaitSeconds; ++i) {
        seconds *= 2;
    }
    return seconds < kLongestExitPasswordWaitSeconds ? seconds : kLongestExitPasswordWaitSeconds;
}

QString ExitPasswordWaitMessage(int seconds) {
    return seconds == 1
               ? QStringLiteral("Too many wrong passwords. Try again in 1 second.")
               : QStringLiteral("Too many wrong passwords. Try again in %1 seconds.").arg(seconds);
}

}  // namespace dishmere

#pragma once

#include <QString>

namespace dishmere {

// Wrong exit codes in a row that cost nothing: a salesperson may mistype. After each further
// one File > Exit does not offer the prompt for a while, twice as long each time, at most a
// minute.
inline constexpr int kFreeWrongExitPasswords = 5;
inline constexpr int kFirstExitPasswordWaitSeconds = 2;
inline constexpr int kLongestExitPasswordWaitSeconds = 60;

// The seconds File > Exit waits after `wrongInARow` wrong codes in a row (0: no wait).
int ExitPasswordWaitSeconds(int wrongInARow);

// What File > Exit says instead of asking while `seconds` of the wait are left.
QString ExitPasswordWaitMessage(int seconds);

}  // namespace dishmere

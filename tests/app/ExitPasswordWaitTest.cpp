// The wait File > Exit imposes after wrong exit codes in a row, and what it says meanwhile.

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "app/password/ExitPasswordWait.h"

namespace dishmere {
namespace {

TEST(ExitPasswordWait, FiveFreeThenDoublingFromTwoSecondsUpToAMinute) {
    struct Case {
        int wrongInARow;
        int seconds;
    };
    const Case cases[] = {
        {INT_MIN, 0}, {-1, 0},  {0, 0},   {1, 0},     {4, 0},   // nothing wrong, or free tries
        {5, 2},       {6, 4},   {7, 8},   {8, 16},    {9, 32},  // twice as long each time
        {10, 60},     {11, 60}, {12, 60}, {1000, 60}, {INT_MAX, 60},  // never beyond a minute
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExitPasswordWaitSeconds(c.wrongInARow), c.seconds)
            << "after " << c.wrongInARow << " wrong codes in a row";
    }
}

TEST(ExitPasswordWait, TheMessageSaysTheSecondsLeftInTheRightNumber) {
    struct Case {
        int seconds;
        const char* message;
    };
    const Case cases[] = {
        {1, "Too many wrong passwords. Try again in 1 second."},
        {2, "Too many wrong passwords. Try again in 2 seconds."},
        {59, "Too many wrong passwords. Try again in 59 seconds."},
        {60, "Too many wrong passwords. Try again in 60 seconds."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExitPasswordWaitMessage(c.seconds).toStdString(), c.message);
    }
}

}  // namespace
}  // namespace dishmere

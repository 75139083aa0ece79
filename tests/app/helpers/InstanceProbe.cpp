// instance-probe: one copy of the program as far as the one-copy rule goes.
//
//   instance-probe [--wait-go]
//
// Asks the real host whether another copy runs and prints "first" or "running". With
// --wait-go it prints "ready" and waits for a line on standard input before asking, so that a
// test can let many copies ask at the same moment. Then it keeps whatever it got (the lock)
// until standard input ends, or until it is killed.

#include <cstring>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "app/qthost/QtHostServices.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const bool waitGo = argc > 1 && std::strcmp(argv[1], "--wait-go") == 0;
    dishmere::QtHostServices host;
    std::string line;
    if (waitGo) {
        std::cout << "ready" << std::endl;
        if (!std::getline(std::cin, line)) return 1;
    }
    std::cout << (host.IsAnotherInstanceRunning() ? "running" : "first") << std::endl;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

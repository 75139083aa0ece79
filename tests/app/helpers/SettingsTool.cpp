// settings-tool: the real host's settings store, driven from another process.
//
//   settings-tool read APPLICATION SECTION KEY DEFAULT   prints the text read, then a newline
//   settings-tool write APPLICATION SECTION KEY TEXT     exit status 0 when the write succeeded
//   settings-tool write-loop APPLICATION SECTION KEY     writes 1, 2, 3, ... for ever and prints
//                                                        "written" after each write (a test
//                                                        kills it at some moment)

#include <cstring>
#include <iostream>

#include <QCoreApplication>
#include <QString>

#include "app/qthost/QtHostServices.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    dishmere::QtHostServices host;
    const auto arg = [&](int i) { return QString::fromUtf8(argv[i]); };
    if (argc == 6 && std::strcmp(argv[1], "read") == 0) {
        std::cout << host.ReadSetting(arg(2), arg(3), arg(4), arg(5)).toStdString() << '\n';
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
        return host.WriteSetting(arg(2), arg(3), arg(4), arg(5)) ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "write-loop") == 0) {
        for (unsigned long long counter = 1;; ++counter) {
            if (!host.WriteSetting(arg(2), arg(3), arg(4), QString::number(counter))) {
                std::cout << "failed" << std::endl;
                return 1;
            }
            std::cout << "written" << std::endl;
        }
    }
    std::cerr << "usage: settings-tool read|write|write-loop APPLICATION SECTION KEY [TEXT]\n";
    return 2;
}

// dishmere-admin: sets up and checks an installation of Dishmere. Its commands, their operands
// and options are the table of tools/CommandTable.cpp; `dishmere-admin --help` lists them.
//
// Exit status: 0 done or all well, 1 refused or problems found, 2 a wrong command line or a
// report that could not be written.

#include <QCoreApplication>

#include "tools/AdminConsole.h"
#include "tools/CommandTable.h"

int main(int argc, char* argv[]) {
    dishmere::console::KeepStandardStreamsTaken();
    QCoreApplication application(argc, argv);
    return dishmere::admin::RunCommandLine(QCoreApplication::arguments());
}

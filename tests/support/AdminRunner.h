#pragma once

// Runs this build's dishmere-admin as a separate process, as an administrator would.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dishmere::testing {

struct AdminRun {
    int exitCode = -1;  // -1 when the command did not start, crashed or hung
    QString out, err;
};

// Where this build's dishmere-admin is.
QString AdminProgram();

// The command with these arguments, the input on its standard input (then closed), in the
// given working folder (the test's own when empty).
AdminRun RunAdmin(const QStringList& arguments, const QByteArray& input = {},
                  const QString& workingDirectory = {});

}  // namespace dishmere::testing

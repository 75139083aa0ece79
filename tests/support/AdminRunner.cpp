/*
 * Starts the program at a path fixed at build time, hands it its whole input, waits for its end
 * and collects both outputs.
 */
#include "tests/support/AdminRunner.h"

#include <QProcess>

namespace dishmere::testing {

QString AdminProgram() { return QStringLiteral(DISHMERE_ADMIN); }

AdminRun RunAdmin(const QStringList& arguments, const QByteArray& input,
                  const QString& workingDirectory) {
    QProcess admin;
    if (!workingDirectory.isEmpty()) admin.setWorkingDirectory(workingDirectory);
    admin.start(AdminProgram(), arguments);
    AdminRun run;
    if (!admin.waitForStarted(20000)) return run;
    admin.write(input);
    // A command that reads to the end of its input would otherwise wait until the time limit.
    admin.closeWriteChannel();
    // Returning here leaves both texts empty, even if the command had already printed something.
    if (!admin.waitForFinished(60000) || admin.exitStatus() != QProcess::NormalExit) return run;
    run.exitCode = admin.exitCode();
    run.out = QString::fromUtf8(admin.readAllStandardOutput());
    run.err = QString::fromUtf8(admin.readAllStandardError());
    return run;
}

}  // namespace dishmere::testing

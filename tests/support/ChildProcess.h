#pragma once

// Small helpers for tests that drive real child processes through their standard streams.

#include <csignal>
#include <optional>

#include <QProcess>
#include <QString>

namespace dishmere::testing {

// The next line the child writes on its standard output (without the line end), or no value
// when the child ends or stays silent for a long while (a hang, not a measured time).
inline std::optional<QString> NextLine(QProcess& child, int patienceMs = 20000) {
    while (!child.canReadLine()) {
        if (child.state() == QProcess::NotRunning) {
            if (child.canReadLine()) break;
            return std::nullopt;
        }
        if (!child.waitForReadyRead(patienceMs) && !child.canReadLine()) return std::nullopt;
    }
    return QString::fromUtf8(child.readLine()).trimmed();
}

// Sends a signal to a running child.
inline void Signal(QProcess& child, int signal) {
    if (child.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(child.processId()), signal);
}

// Ends a child for good and collects it, so that no zombie keeps its process id alive.
inline void KillAndReap(QProcess& child) {
    Signal(child, SIGKILL);
    child.waitForFinished(20000);
}

}  // namespace dishmere::testing

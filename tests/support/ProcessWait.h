#pragma once

// A child process that talks to something living in this process (a first
// instance, a server) is waited for with this thread's event loop turning,
// or the two would wait on each other.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

namespace kestro::test {

// True once the process has ended; false when it still runs after timeoutMs.
inline bool waitForEndWhileLooping(QProcess &process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (!process.waitForFinished(20))
            QCoreApplication::processEvents();
    }
    return process.state() == QProcess::NotRunning;
}

} // namespace kestro::test

/*
 * Sends log lines to one replaceable process-wide sink, or to qDebug while that is empty.
 */
#include "core/base/Log.h"

#include <QDebug>

namespace kestro {

namespace {
LogSink &sink()
{
    // Made on first use, so static initialisers elsewhere may already log.
    static LogSink s;
    return s;
}
} // namespace

void logLine(const QString &line)
{
    if (sink())
        sink()(line);
    else
        qDebug().noquote() << line;
}

void logFailure(const QString &where, const QString &error)
{
    logLine(where + QStringLiteral(": ") + error);
}

void setLogSink(LogSink s)
{
    sink() = std::move(s);
}

} // namespace kestro

#pragma once

#include <QString>
#include <functional>

namespace kestro {

// One line in the debug log for a housekeeping failure: "<where>: <error>".
// `where` names the class and operation, as in "HistoryStore.save".
void logFailure(const QString &where, const QString &error);

// A plain line in the debug log.
void logLine(const QString &line);

// Tests capture the log through a sink; an empty function restores qDebug output.
using LogSink = std::function<void(const QString &line)>;
void setLogSink(LogSink sink);

} // namespace kestro

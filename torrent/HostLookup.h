#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

#include <qcoro/qcorotask.h>

namespace kestro {

// Receives the answer of one QHostInfo lookup so that it can be awaited.
class HostLookupWaiter : public QObject {
    Q_OBJECT
signals:
    void done(const QHostInfo &info);
};

// The addresses of a host, within a time limit; none on failure or time-out.
// An address literal is answered without a lookup.
QCoro::Task<QList<QHostAddress>> lookupHost(QString host, std::chrono::milliseconds timeout);

} // namespace kestro

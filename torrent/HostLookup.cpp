/*
 * Turns Qt's signal-based host lookup into an awaitable call; the waiter object lives in the
 * coroutine until its signal or the time limit arrives.
 */
#include "torrent/HostLookup.h"

#include <memory>

#include <qcoro/qcorosignal.h>

namespace kestro {

QCoro::Task<QList<QHostAddress>> lookupHost(QString host, std::chrono::milliseconds timeout)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QList<QHostAddress>{literal};
    auto waiter = std::make_unique<HostLookupWaiter>();
    const int id = QHostInfo::lookupHost(host, waiter.get(), &HostLookupWaiter::done);
    const std::optional<QHostInfo> info = co_await qCoro(waiter.get(), &HostLookupWaiter::done, timeout);
    if (!info) {
        // No value means the time limit passed, so the lookup still running is cancelled.
        QHostInfo::abortHostLookup(id);
        co_return QList<QHostAddress>{};
    }
    if (info->error() != QHostInfo::NoError)
        co_return QList<QHostAddress>{};
    co_return info->addresses();
}

} // namespace kestro

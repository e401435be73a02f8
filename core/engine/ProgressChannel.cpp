/*
 * Passes events from a running producer to one coroutine that reads them, by way of a queue, an
 * end flag and the reader's stored handle. push, finish and fail change that state and then call
 * wake, which resumes the reader from the application's event loop, not inside the producer's
 * call. No lock guards the state, so both sides belong on that one thread.
 */
#include "core/engine/ProgressChannel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestro {

struct ProgressChannel::ConsumerGuard {
    std::shared_ptr<ProgressChannel> channel;
    ~ConsumerGuard()
    {
        channel->m_consumerGone = true;
        channel->m_waiter = {};
        channel->m_queue.clear();
    }
};

void ProgressChannel::push(DownloadProgress progress)
{
    if (isClosed())
        return;
    // Pushes of 10, 20 and 30 percent before a read leave just the 30; a last event stays, and a
    // later one queues behind it.
    if (!m_queue.empty() && !m_queue.back().isLast())
        m_queue.back() = std::move(progress);
    else
        m_queue.push_back(std::move(progress));
    wake();
}

void ProgressChannel::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    wake();
}

void ProgressChannel::fail(std::exception_ptr error)
{
    if (m_ended)
        return;
    m_error = std::move(error);
    m_ended = true;
    wake();
}

void ProgressChannel::wake()
{
    if (!m_waiter)
        return;
    // Emptying the waiter keeps a second push, made before the queued call runs, from resuming the
    // same handle twice.
    auto handle = std::exchange(m_waiter, {});
    // The consumer's frame may go away before the queued call runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handle, alive = m_consumerAlive] {
            if (!alive.expired())
                handle.resume();
        },
        Qt::QueuedConnection);
}

QCoro::AsyncGenerator<DownloadProgress> ProgressChannel::stream(std::shared_ptr<ProgressChannel> channel)
{
    auto guard = std::shared_ptr<ConsumerGuard>(new ConsumerGuard{channel});
    channel->m_consumerAlive = guard;
    return consume(std::move(guard));
}

QCoro::AsyncGenerator<DownloadProgress> ProgressChannel::consume(std::shared_ptr<ConsumerGuard> guard)
{
    ProgressChannel &ch = *guard->channel;
    struct Readable {
        ProgressChannel &ch;
        bool await_ready() const noexcept { return !ch.m_queue.empty() || ch.m_ended; }
        void await_suspend(std::coroutine_handle<> h) noexcept { ch.m_waiter = h; }
        void await_resume() const noexcept { }
    };
    for (;;) {
        co_await Readable{ch};
        // The queue is drained before the error or end is looked at, so events pushed before
        // fail() still arrive.
        if (!ch.m_queue.empty()) {
            DownloadProgress next = std::move(ch.m_queue.front());
            ch.m_queue.pop_front();
            co_yield next;
            continue;
        }
        if (ch.m_error)
            std::rethrow_exception(ch.m_error);
        co_return;
    }
}

} // namespace kestro

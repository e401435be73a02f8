#pragma once

#include "core/engine/DownloadProgress.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// Carries a transfer's events to its consumer. The transfer runs on its own and
// pushes; the consumer pulls through stream(). A progress event that the
// consumer has not taken yet is replaced by a newer one, so a slow consumer
// costs no memory; the last event and the end are always delivered.
class ProgressChannel {
public:
    static std::shared_ptr<ProgressChannel> create() { return std::shared_ptr<ProgressChannel>(new ProgressChannel); }

    void push(DownloadProgress progress);
    void finish();                       // the stream ends
    void fail(std::exception_ptr error); // the stream ends with this error

    // True once the stream has ended or its consumer has dropped it.
    bool isClosed() const { return m_ended || m_consumerGone; }
    bool consumerGone() const { return m_consumerGone; }

    // The consumer's side; the stream ends with the channel (or rethrows its error).
    static QCoro::AsyncGenerator<DownloadProgress> stream(std::shared_ptr<ProgressChannel> channel);

private:
    ProgressChannel() = default;
    struct ConsumerGuard;
    static QCoro::AsyncGenerator<DownloadProgress> consume(std::shared_ptr<ConsumerGuard> guard);
    void wake();

    std::deque<DownloadProgress> m_queue;
    bool m_ended = false;
    bool m_consumerGone = false;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    std::weak_ptr<void> m_consumerAlive;
};

} // namespace kestro

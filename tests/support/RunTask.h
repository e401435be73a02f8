#pragma once

// QCoro::waitFor loses an exception thrown by the task (and then waits for
// ever), so tests wait through runTask, which passes the exception on.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace kestro::test {

// Runs the event loop until the task ends (at most timeoutMs) and returns its
// result or rethrows its exception.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    constexpr bool isVoid = std::is_void_v<T>;
    using Slot = std::conditional_t<isVoid, bool, std::optional<T>>;
    Slot result{};
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (isVoid)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper();
    const QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!isVoid)
        return std::move(*result);
}

} // namespace kestro::test

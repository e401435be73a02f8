#pragma once

#include "core/base/AppError.h"
#include "core/engine/Await.h"

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The time limit of an awaited step ran out.
class TimeLimitExceeded : public Error {
public:
    TimeLimitExceeded() : Error("time limit exceeded", ErrorKind::transient) { }
};

namespace detail {
template <typename T>
struct TimeLimitState {
    std::optional<T> value;
    std::exception_ptr error;
    engine::AsyncEvent done;
};

template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<TimeLimitState<T>> state)
{
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done.set();
}
} // namespace detail

// Waits for `task` at most timeoutMs (negative: no limit) and throws
// TimeLimitExceeded after that. The task itself is not stopped: it runs on
// and its late result or error is dropped, so it must own its arguments.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, int timeoutMs)
{
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    auto runner = detail::runInto<T>(std::move(task), state);
    Q_UNUSED(runner); // dropping a running task leaves it running
    if (!state->done.isSet() && !co_await state->done.wait(timeoutMs))
        throw TimeLimitExceeded();
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}

} // namespace kestro

#pragma once

// QCoro::waitFor loses an exception thrown by the task (and then waits forever),
// so the tests wait through this one, which passes the exception on.
#include <QEventLoop>
#include <exception>

#include <qcoro/qcorotask.h>

namespace kestro::test {

inline QCoro::Task<void> catchInto(QCoro::Task<void> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void runTask(QCoro::Task<void> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto waiter = catchInto(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace kestro::test

#pragma once

#include "core/base/AppError.h"
#include "core/base/Log.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

namespace detail {
template <typename T>
QCoro::Task<void> guardDetached(QCoro::Task<T> task, QString where)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logFailure(where, errorText(e));
    } catch (...) {
        logFailure(where, QStringLiteral("unknown failure"));
    }
}
} // namespace detail

// Lets a task run on while nobody awaits it. What escapes it goes to the debug
// log as "<where>: <error>" instead of vanishing with the task.
template <typename T>
void runDetached(QCoro::Task<T> task, const QString &where)
{
    detail::guardDetached(std::move(task), where);
}

} // namespace kestro

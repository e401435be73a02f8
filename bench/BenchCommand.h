#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <functional>
#include <map>

#include <qcoro/qcorotask.h>

namespace kestro::bench {

// A sub-command gets its arguments (without the program and command names) and
// returns the process exit code. It runs inside the event loop.
using CommandFn = std::function<QCoro::Task<int>(QStringList args)>;

struct CommandInfo {
    QString usage;
    CommandFn run;
};

inline std::map<QString, CommandInfo> &commands()
{
    static std::map<QString, CommandInfo> table;
    return table;
}

struct RegisterCommand {
    RegisterCommand(const QString &name, const QString &usage, CommandFn fn)
    {
        commands()[name] = {usage, std::move(fn)};
    }
};

} // namespace kestro::bench

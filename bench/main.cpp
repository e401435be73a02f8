/*
 * Runs the command named by the first argument inside a Qt event loop and exits with its code, or
 * with 1 after a std::exception; a missing or unknown name prints the usage and gives 2.
 */
#include "bench/BenchCommand.h"

#include "core/texts/Localisation.h"
#include "platform/heap/HeapArenas.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include <qcoro/qcorotask.h>

using namespace kestro::bench;

static QCoro::Task<void> runCommand(CommandInfo info, QStringList args)
{
    int code = 1;
    try {
        code = co_await info.run(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        code = 1;
    }
    QCoreApplication::exit(code);
}

int main(int argc, char **argv)
{
    kestro::limitHeapArenas();
    QCoreApplication app(argc, argv);
    // The interface language from the environment (LANG, LC_ALL), as the program starts with.
    kestro::setCurrentLang(kestro::systemLang());
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || !commands().count(args.first())) {
        std::fprintf(stderr, "usage: kestro-bench COMMAND ...\n");
        for (const auto &[name, info] : commands())
            std::fprintf(stderr, "  %s\n", qPrintable(info.usage));
        return 2;
    }
    CommandInfo info = commands().at(args.first());
    args.removeFirst();
    // Started from the event loop because QCoreApplication::exit has no effect before exec() runs,
    // and a command may finish without ever suspending.
    QTimer::singleShot(0, [info, args] { runCommand(info, args); });
    return app.exec();
}

// A process that downloads one address with the engine and exits: 0 when the
// file is complete, 1 on failure. The crash test kills it part-way.
#include "core/base/AppError.h"
#include "core/engine/TransferRouter.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

static QCoro::Task<> run(QString url, QString path, int connections)
{
    int code = 1;
    kestro::HttpDownloadEngine engine;
    kestro::TransferRouter router(engine);
    try {
        kestro::TransferHandle transfer =
            router.download({.url = url, .path = path, .taskId = "child", .connections = connections});
        QCORO_FOREACH (const kestro::DownloadProgress &p, transfer.progress()) {
            if (p.filePath)
                code = 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(kestro::errorText(e)));
    }
    QCoreApplication::exit(code);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QTimer::singleShot(0, [&] { run(args[1], args[2], args[3].toInt()); });
    return app.exec();
}

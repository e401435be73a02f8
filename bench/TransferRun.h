#pragma once

// What the transfer sub-commands share: their arguments (one address and
// options that take a value, "-o FILE" required) and the timed run with its
// result lines.

#include "core/engine/DownloadProgress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace kestro::bench {

struct TransferArgs {
    QString url;
    QString out;
    QHash<QString, QString> values; // by option name, e.g. "-c"
};

// None (after printing why) when an argument is unexpected or URL or -o is missing.
inline std::optional<TransferArgs> parseTransferArgs(const QStringList &args, const QStringList &valueOptions,
                                                     const char *usage)
{
    TransferArgs parsed;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("-o") && hasValue)
            parsed.out = args[++i];
        else if (valueOptions.contains(a) && hasValue)
            parsed.values.insert(a, args[++i]);
        else if (parsed.url.isEmpty())
            parsed.url = a;
        else {
            std::fprintf(stderr, "unexpected argument: %s\n", qPrintable(a));
            return std::nullopt;
        }
    }
    if (parsed.url.isEmpty() || parsed.out.isEmpty()) {
        std::fprintf(stderr, "usage: kestro-bench %s\n", usage);
        return std::nullopt;
    }
    return parsed;
}

// The value of a "/proc/self/status" line such as "VmHWM:", or "?".
inline QByteArray procStatus(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed();
    }
    return "?";
}

// Runs the transfer to its end and prints
//   <bytes> bytes <seconds> s <MB/s> MB/s
// and the peak resident memory ("VmHWM: <n> kB"), plus "note: saved as <path>"
// on stderr when the file got another name than `out`. The exit code.
inline QCoro::Task<int> runTimedTransfer(std::function<QCoro::AsyncGenerator<DownloadProgress>()> start, QString out)
{
    QElapsedTimer clock;
    clock.start();
    QString finalPath;
    QCORO_FOREACH (const DownloadProgress &p, start()) {
        if (p.filePath)
            finalPath = *p.filePath;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (finalPath.isEmpty()) {
        std::fprintf(stderr, "error: the transfer ended without a file\n");
        co_return 1;
    }
    const qint64 size = QFileInfo(finalPath).size();
    std::printf("%lld bytes %.3f s %.2f MB/s\n", size, seconds, seconds > 0 ? double(size) / 1e6 / seconds : 0.0);
    std::printf("VmHWM: %s\n", procStatus("VmHWM:").constData());
    if (finalPath != out)
        std::fprintf(stderr, "note: saved as %s\n", qPrintable(finalPath));
    co_return 0;
}

} // namespace kestro::bench

#pragma once

#include <QDir>
#include <QString>

namespace kestro::bench {

// Settings, history and the download folder of a headless run under `dir`.
inline void pointHomeAt(const QString &dir)
{
    const QString home = QDir(dir).absolutePath();
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
}

} // namespace kestro::bench

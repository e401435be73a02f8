/*
 * Parses the comma-separated host map option of the bench commands into a HostMap, refusing the
 * text at the first bad entry.
 */
#pragma once

#include "extractors/ExtractorConfig.h"

#include <QString>
#include <QUrl>

namespace kestro::bench {

// "host=http://127.0.0.1:8080,other.example=http://127.0.0.1:8081"
inline bool parseHostMap(const QString &text, HostMap &map)
{
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        QString target = entry.mid(eq + 1).trimmed();
        if (!target.contains(QLatin1String("://")))
            target.prepend(QLatin1String("http://"));
        const QUrl url(target);
        if (!url.isValid() || url.host().isEmpty())
            return false;
        // "Example.org = localhost:8080/api" is stored under example.org, with http as the scheme,
        // port 8080 and no path. Entries stored before a bad one stay in the map when the result
        // is false.
        map.insert(entry.left(eq).trimmed().toLower(), url.adjusted(QUrl::RemovePath));
    }
    return true;
}

} // namespace kestro::bench

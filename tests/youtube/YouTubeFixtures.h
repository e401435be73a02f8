#pragma once

// What the YouTube library tests share: the fixture files and a fixture
// server standing in for the YouTube, stream and manifest hosts.

#include "tests/support/FixtureServer.h"
#include "tests/support/TestFiles.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"

#include <QString>
#include <QStringList>

namespace kestro::test {

inline QByteArray youTubeFixture(const QString &name)
{
    const QByteArray bytes =
        readFile(qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/youtube/fixtures/") + name);
    if (bytes.isEmpty())
        qFatal("missing fixture %s", qPrintable(name));
    return bytes;
}

inline const QStringList &youTubeTestHosts()
{
    static const QStringList hosts{"www.youtube.com",     "music.youtube.com",        "www.google.com",
                                   "rr1.googlevideo.com", "manifest.googlevideo.com", "root.googlevideo.com",
                                   "set.googlevideo.com"};
    return hosts;
}

inline HostMap youTubeHostMap(const FixtureServer &server)
{
    HostMap map;
    for (const QString &h : youTubeTestHosts())
        map.insert(h, server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath));
    return map;
}

// Millisecond limits, so retries and time-outs run fast.
inline clipforge::ClipforgeLimits fastLimits()
{
    clipforge::ClipforgeLimits limits;
    limits.retryWaitMs = 1;
    limits.headMs = 2000;
    limits.bodyMs = 2000;
    return limits;
}

inline Route &hostRoute(FixtureServer &server, const char *host, const QString &path, const QByteArray &body = {},
                        const QByteArray &method = "GET")
{
    Route r;
    r.method = method;
    r.host = host;
    r.path = path;
    r.body = body;
    return server.addRoute(r);
}

// The visitor data a player client asks for once, in the site's guarded form.
inline Route &visitorDataRoute(FixtureServer &server)
{
    return hostRoute(server, "www.youtube.com", QStringLiteral("/sw.js_data"),
                     ")]}'[[null,null,[[[\"a\",1,2,3,4,5,6,7,8,9,10,11,12,\"CgtJT1NWaXNpdG9y\"]]]]]");
}

} // namespace kestro::test

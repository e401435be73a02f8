#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

namespace kestro {

class AppSettings;

// Real host (lower-case) to the server that answers for it, such as
// "http://127.0.0.1:4711". With a map set, a host that is neither in it nor a
// loopback address is refused, so tests never reach another machine.
using HostMap = QHash<QString, QUrl>;

// What some sites' own web clients send with every API call: public values of
// those clients, not the user's, kept here so that the settings can replace
// them when a site changes its own. Never written to a log.
struct SiteClientValues {
    QString twitchClientId;
    QString twitchClipQueryHash;
    QString xGuestBearer;
    QString soundCloudClientId; // none built in: found in the site's scripts
    QString bilibiliPlayQuery;  // what follows bvid and cid in a play-address request

    static SiteClientValues builtIn();
    // The built-in values, each replaced by its setting when that is set.
    static SiteClientValues withSettings(const AppSettings &settings);
};

// The time limits and size caps of link analysis, and the host map. The
// program builds one with its services; tests build theirs, scaled down.
struct ExtractorConfig {
    HostMap hostMap;
    SiteClientValues clientValues = SiteClientValues::builtIn();

    int youTubeMs = 100'000;     // YouTube analysis
    int siteMs = 90'000;         // one site extraction
    int probeMs = 15'000;        // the direct probe's answer, redirects included
    int probeHeadMs = 5'000;     // of which the HEAD's; a GET asks when it has none by then
    int driveFirstMs = 25'000;   // the head of Drive's first answer
    int driveConfirmMs = 20'000; // the head of the confirmation probe
    int driveTotalMs = 60'000;   // the whole Drive resolution
    int pageMs = 15'000;         // fetchPage's default
    int openGraphMs = 20'000;    // the generic page extractor's page
    double siteTimeScale = 1.0;  // the site extractors' own limits, given in seconds, times this

    qint64 pageCap = 8 * 1024 * 1024;  // a page read whole
    qint64 driveCap = 2 * 1024 * 1024; // a Drive page read whole
};

} // namespace kestro

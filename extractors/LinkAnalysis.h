#pragma once

#include "core/records/MediaInfo.h"

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class CookieStore;
class SiteExtractor;

// The YouTube side of link analysis, installed by the YouTube layer.
class YouTubeLinkService {
public:
    virtual ~YouTubeLinkService() = default;
    virtual bool isYouTubeLink(const QString &url) const = 0;
    // A MediaInfo or an AppError; must own its arguments (it may outlive a time-out).
    virtual QCoro::Task<MediaInfo> analyzeLink(QString url) = 0;
};

// What a pasted link is, before anything is fetched.
struct LinkTarget {
    enum class Kind {
        empty,     // nothing left after trimming
        magnet,    // text: the trimmed magnet link
        badScheme, // a scheme other than http or https
        badUrl,    // no host, or not an address
        address,   // text: the address to analyse
    };
    Kind kind = Kind::empty;
    QString text;
    std::optional<QString> driveId;
};

// Trims the link, tells magnet links and refusals apart, and puts "https://"
// in front of an address without a scheme. Scheme letters may be in any case.
LinkTarget classifyLink(const QString &link);

// The outcome of one analysis: either info or error. (The braces let callers
// name only the fields they set.)
struct AnalysisOutcome {
    std::optional<MediaInfo> info{};
    std::optional<QString> error{};
    std::optional<QString> loginUrl{};
    std::optional<QString> pendingDirectUrl{};
    std::optional<QString> pendingDirectCookie{};
    std::optional<QString> pendingDirectName{};
};

// Runs the analysis that fits an address, under its time limit; never throws.
// The site extractor (with the limits of its configuration) and the cookie
// store must outlive it.
class LinkAnalysis {
public:
    LinkAnalysis(SiteExtractor &sites, CookieStore &cookies);

    // None (the default): YouTube links are not told apart.
    void setYouTubeService(YouTubeLinkService *service) { m_youTube = service; }

    // `onProbing` is called when the direct or Drive branch starts.
    QCoro::Task<AnalysisOutcome> analyze(LinkTarget target, std::optional<QString> suggestedName,
                                         std::function<void()> onProbing = {});

    // A plain file: probe, then one "direct" format; errConnectionFailed when
    // the server gave no answer at all.
    QCoro::Task<AnalysisOutcome> analyzeDirectLink(QString address, std::optional<QString> suggestedName);

    // A Drive file as a direct file with its pending address, cookie and
    // name. A LoginNeededError passes to the caller.
    QCoro::Task<AnalysisOutcome> analyzeGoogleDrive(QString fileId, std::optional<QString> cookie);

private:
    SiteExtractor &m_sites;
    CookieStore &m_cookies;
    YouTubeLinkService *m_youTube = nullptr;
};

} // namespace kestro

/*
 * Answers link analysis in the routing tests without any network. A link is claimed by its exact
 * host, then its last path segment decides whether the analysis hangs, throws one of three errors
 * or returns a small MediaInfo. Each address is recorded before that choice, so failed calls are
 * on record too.
 */
#pragma once

#include "core/base/AppError.h"
#include "core/engine/Await.h"
#include "extractors/LinkAnalysis.h"

#include <QStringList>
#include <stdexcept>

namespace kestro::test {

// A YouTube service for routing tests: YouTube links are those on
// youtube.example; the answer is chosen by the last path segment.
class FakeYouTube : public YouTubeLinkService {
public:
    bool isYouTubeLink(const QString &url) const override
    {
        return QUrl(url).host() == QLatin1String("youtube.example");
    }
    QCoro::Task<MediaInfo> analyzeLink(QString url) override
    {
        asked << url;
        // A trailing slash leaves this empty, which then yields an empty id.
        const QString what = QUrl(url).path().section(QLatin1Char('/'), -1);
        if (what == QLatin1String("never")) {
            // Nothing else can reach this local event to set it.
            engine::AsyncEvent never;
            co_await never.wait(60'000);
        }
        if (what == QLatin1String("login"))
            throw LoginNeededError(QStringLiteral("Sign in first"), QStringLiteral("https://youtube.example/signin"));
        if (what == QLatin1String("app"))
            throw AppError(QStringLiteral("Video unavailable"));
        if (what == QLatin1String("plain"))
            throw std::runtime_error("Exception: socket closed");
        MediaInfo info;
        info.id = what;
        info.title = QStringLiteral("YouTube ") + what;
        info.isYouTube = true;
        co_return info;
    }
    QStringList asked;
};

} // namespace kestro::test

#pragma once

// The application's way to the YouTube client library: the library client
// kept for the current YouTube cookie, the client combinations tried from
// the one that worked last, link analysis, and the plan of a download.

#include "extractors/ExtractorConfig.h"
#include "extractors/LinkAnalysis.h"
#include "youtube/clipforge/ClipforgeClient.h"
#include "youtube/service/StreamChoice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class CookieStore;
class Preferences;

// What the download steps need of the YouTube side; tests fake it.
class YouTubeDownloadSource {
public:
    virtual ~YouTubeDownloadSource() = default;
    // A fresh plan for a format selector; throws AppError (errQualityTruncated,
    // errQualityUnavailable) or the last client combination's failure.
    virtual QCoro::Task<YouTubeDownloadPlan> resolveDownload(QString selector, bool audioOnly, QString videoId) = 0;
    // The stored cookie header of the YouTube site; none when absent or empty.
    virtual std::optional<QString> youTubeCookieHeader() const = 0;
};

class YouTubeService : public YouTubeLinkService, public YouTubeDownloadSource {
public:
    struct Limits {
        std::chrono::milliseconds manifest{45'000}; // one combination's manifest
        std::chrono::milliseconds details{45'000};  // the video details of an analysis
        std::chrono::milliseconds probeHead{12'000};
        std::chrono::milliseconds probeBody{12'000}; // the at most 64 KiB after a 206
        clipforge::ClipforgeLimits http;
    };
    struct Services {
        CookieStore *cookies = nullptr; // none: no cookie is ever sent
        // Where the remembered combination is kept, asked when first needed;
        // none: it lives in memory only.
        std::function<Preferences *()> prefs;
        HostMap hostMap; // stand-in servers for the site's hosts
        Limits limits;
    };
    static constexpr const char *kLastGoodComboKey = "yt_last_good_combo_v2";

    explicit YouTubeService(Services services);
    ~YouTubeService() override;

    // The cached library client, built again when the cookie changed (the
    // old one is closed). Never fails.
    std::shared_ptr<clipforge::ClipforgeClient> getClient();
    // Closes and forgets the cached client.
    void dispose();
    std::optional<QString> youTubeCookieHeader() const override;

    // What a validator says of a manifest. A refusal because nothing in it fits
    // the request is not the same failure as a stream cut short by its server.
    enum class ManifestCheck {
        accepted,
        nothingFits,
        truncated
    };
    using Validator = std::function<QCoro::Task<ManifestCheck>(const clipforge::StreamManifest &)>;
    // Tries the combinations from the remembered one on, one after another.
    // Throws AppError errQualityTruncated when a validator found a stream cut
    // short, else errQualityUnavailable when one found nothing that fits,
    // otherwise the last combination's failure (errQualityUnavailable when none).
    QCoro::Task<clipforge::StreamManifest> getStreamManifest(std::shared_ptr<clipforge::ClipforgeClient> client,
                                                             QString videoId, Validator validator = {});
    // 0..7; the store is read once per process. Never fails.
    int loadLastGoodCombo();
    // Remembers the index at once and writes it to the store unless unchanged.
    void saveLastGoodCombo(int index);

    bool isYouTubeLink(const QString &url) const override;
    // Throws AppError only, its message translated.
    QCoro::Task<MediaInfo> analyzeLink(QString url) override;

    struct AdaptiveCheck {
        bool truncated = false;
        QList<int> heights; // ascending
    };
    QCoro::Task<AdaptiveCheck> checkAdaptiveStreams(clipforge::StreamManifest manifest);
    // True when the last 64 KiB of the stream answer 206 (or the probe
    // could not be made at all). Never fails.
    QCoro::Task<bool> probeTail(QString url, std::optional<qint64> size);

    QCoro::Task<YouTubeDownloadPlan> resolveDownload(QString selector, bool audioOnly, QString videoId) override;

private:
    std::unique_ptr<clipforge::ClipforgeClient> buildClient(const std::optional<QString> &cookie) const;
    QCoro::Task<MediaInfo> analyze(QString url);

    Services m_services;
    std::shared_ptr<clipforge::ClipforgeClient> m_client;
    std::optional<QString> m_clientCookie;
    std::optional<qint64> m_lastGoodCombo; // raw, as read or saved
};

} // namespace kestro

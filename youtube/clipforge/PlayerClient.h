#pragma once

#include "youtube/clipforge/ClientProfiles.h"
#include "youtube/clipforge/DashManifest.h"
#include "youtube/clipforge/HlsManifest.h"
#include "youtube/clipforge/PlayerResponse.h"
#include "youtube/clipforge/WatchPage.h"

#include <QString>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::clipforge {

class ClipforgeHttpClient;

// Posts the player request in the name of one profile, and fetches the
// manifests a player answer names.
class PlayerClient {
public:
    explicit PlayerClient(ClipforgeHttpClient &http) : m_http(http) { }

    // Throws the HTTP client's failures, FormatError for a page without
    // configuration or an answer that is not a JSON object, and for a
    // configuration without visitor data.
    QCoro::Task<PlayerResponse> getPlayerResponse(QString videoId, ClientProfile profile,
                                                  std::optional<WatchPage> page);
    // The request body and headers, as sent (visitor data aside).
    static Json requestBody(const QString &videoId, const ClientProfile &profile, const std::optional<WatchPage> &page);
    static HeaderList requestHeaders(const ClientProfile &profile, const std::optional<WatchPage> &page);

    // The IOS profile's visitor data from /sw.js_data, fetched once and kept.
    QCoro::Task<QString> getVisitorData(ClientProfile profile);

    QCoro::Task<DashManifest> getDashManifest(QUrl url);
    QCoro::Task<HlsManifest> getHlsManifest(QUrl url);

private:
    ClipforgeHttpClient &m_http;
    std::optional<QString> m_visitorData;
};

} // namespace kestro::clipforge

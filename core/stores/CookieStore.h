#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Preferences;

// The Cookie header that a site's sign-in needs, one per site, captured from
// the in-app browser and the browser extension, sent by the extractors and
// the transfers. Persisted as one JSON object under the preferences key
// "site_cookies". Cookie values are never logged.
class CookieStore {
public:
    // Takes the preferences store (it must outlive this one) and reads the
    // stored map; before it, the map lives in memory only.
    QCoro::Task<void> load(Preferences &store);
    void save();

    // Stores `header` (trimmed) for the site of `url`, replacing the old one.
    // An empty header or an address without host is ignored.
    void setForSite(const QString &url, const QString &header);
    std::optional<QString> cookieForUrl(const QString &url) const;
    void clearAll();

    // The key that groups a host's cookies: the registrable domain from the
    // public suffix list, after the mobile and www prefixes go
    // (m.video.example and video.example share one); an IP address, or a
    // host that is itself a public suffix, is its own key.
    static QString siteKey(const QString &host);

    // Site key to header, in the order first stored.
    const Json &cookies() const { return m_cookies; }

private:
    Preferences *m_prefs = nullptr;
    Json m_cookies = Json::object();
};

} // namespace kestro

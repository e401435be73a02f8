/*
 * Cookie headers are kept in one JSON object keyed by site, so that hosts of the same site share
 * an entry. Storing and looking up both go through hostOf() and siteKey(), which must agree for a
 * header to be found again. Each change rewrites the whole map to the preferences once load() has
 * given the store.
 */
#include "core/stores/CookieStore.h"

#include "core/base/Log.h"
#include "core/base/SiteKey.h"
#include "core/stores/Preferences.h"

#include <QUrl>

namespace kestro {

namespace {

const QString preferencesKey = QStringLiteral("site_cookies");

std::optional<QString> hostOf(const QString &url)
{
    // An address without a scheme, such as "video.example/a", parses as a bare path with no host
    // and gives none.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

} // namespace

QString CookieStore::siteKey(const QString &host)
{
    QString key = host.trimmed().toLower();
    for (const char *prefix : {"www.", "m.", "mbasic.", "web.", "mobile."}) {
        if (key.startsWith(QLatin1String(prefix)))
            key.remove(0, qsizetype(qstrlen(prefix)));
    }
    return hostSiteKey(key);
}

QCoro::Task<void> CookieStore::load(Preferences &store)
{
    m_prefs = &store;
    const auto stored = m_prefs->string(preferencesKey);
    // With nothing usable stored, entries set before load() stay in memory; a stored object
    // replaces them.
    if (!stored || stored->isEmpty())
        co_return;
    const Json doc = Json::parse(stored->toStdString(), nullptr, false);
    if (!doc.is_object())
        co_return;
    // Of a damaged map, the entries before the damage are kept.
    m_cookies = Json::object();
    // Reading stops at the first value that is not a string, so later entries are left out even if
    // they are strings.
    for (const auto &[site, header] : doc.items()) {
        if (!header.is_string())
            break;
        m_cookies[site] = header;
    }
}

void CookieStore::save()
{
    if (m_prefs)
        m_prefs->setString(preferencesKey, QString::fromStdString(m_cookies.dump()));
}

void CookieStore::setForSite(const QString &url, const QString &header)
{
    const QString value = header.trimmed();
    if (value.isEmpty())
        return;
    const auto host = hostOf(url);
    if (!host)
        return;
    const QString key = siteKey(*host);
    m_cookies[key.toStdString()] = value.toStdString();
    save();
    logLine(QStringLiteral("CookieStore: saved cookies for ") + key);
}

std::optional<QString> CookieStore::cookieForUrl(const QString &url) const
{
    const auto host = hostOf(url);
    if (!host)
        return std::nullopt;
    const auto it = m_cookies.find(siteKey(*host).toStdString());
    if (it == m_cookies.end())
        return std::nullopt;
    return jsonText(*it);
}

void CookieStore::clearAll()
{
    m_cookies = Json::object();
    save();
}

} // namespace kestro

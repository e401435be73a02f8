/*
 * Fetches the update manifest over HTTPS within a time and a size limit, and hands the body to
 * readUpdateManifest for the verdict. A check that cannot be completed ends as the failed outcome,
 * and checkForUpdate reduces that and "latest" to no offer. Downloads go to the one
 * UpdateDownloader held here, the same object whose progress the views follow.
 */
#include "shell/Updater.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/engine/HttpClient.h"
#include "core/texts/Localisation.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTimer>
#include <QUrlQuery>
#include <vector>

namespace kestro {

namespace {

UpdateDownloader::Options withStandIns(UpdateDownloader::Options downloads, const QHash<QString, QUrl> &standIns)
{
    if (downloads.standIns.isEmpty())
        downloads.standIns = standIns;
    return downloads;
}

} // namespace

QCoro::Task<std::optional<UpdateInfo>> UpdateSource::checkForUpdate()
{
    auto checking = checkNow();
    UpdateCheck check = co_await std::move(checking);
    co_return check.outcome == UpdateCheck::Outcome::newer ? std::move(check.info) : std::nullopt;
}

Updater::Updater(Options options)
    : m_options(std::move(options)), m_downloader(withStandIns(m_options.downloads, m_options.standIns))
{
}

QCoro::Task<UpdateCheck> Updater::checkNow()
{
    // No site named: nothing to ask, and nothing can be checked.
    if (m_options.site.isPlaceholder())
        co_return UpdateCheck{};
    HttpClient client(HttpClient::Policy{.httpsOnly = true, .standIns = m_options.standIns});
    // One limit for the whole exchange: closing the client fails whatever is waiting.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&client] { client.close(); });
    limit.start(m_options.manifestLimit);
    // Declared after the client and the timer, so it runs first on every way out. The timer is
    // destroyed next, before the client its handler refers to.
    auto closing = qScopeGuard([&client] { client.close(); });

    QUrl url(m_options.site.manifestUrl);
    QUrlQuery query(url);
    // The changing time gives each check its own address, so a cache keyed by address does not
    // answer with an older manifest. Items already in the address are kept.
    query.addQueryItem(QStringLiteral("t"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);
    try {
        auto sending = client.send("GET", url, {});
        Reply reply = co_await std::move(sending);
        if (reply.status() != 200)
            co_return UpdateCheck{};
        QByteArray body;
        std::vector<char> block(HttpClient::kBlockSize);
        for (;;) {
            const qint64 n = co_await reply.readBlock(block.data(), qint64(block.size()), -1);
            if (n == 0)
                break;
            // Tested before the append, so the body never outgrows the cap: with the default,
            // 65536 bytes pass and one more fails the check.
            if (body.size() + n > m_options.manifestCap)
                co_return UpdateCheck{};
            body.append(block.data(), n);
        }
        co_return readUpdateManifest(body, m_options.currentVersion, currentLang(), m_options.site);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Updater.checkNow"), errorText(e));
    }
    co_return UpdateCheck{};
}

QCoro::Task<bool> Updater::download(UpdateInfo info)
{
    return m_downloader.download(std::move(info));
}

} // namespace kestro

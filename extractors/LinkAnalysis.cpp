#include "extractors/LinkAnalysis.h"

#include "core/records/FileName.h"

#include "core/base/AppError.h"
#include "core/stores/CookieStore.h"
#include "core/texts/Localisation.h"
#include "extractors/DirectLink.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/GoogleDrive.h"
#include "extractors/SiteExtractor.h"
#include "extractors/SiteTable.h"
#include "extractors/TimeLimit.h"
#include "extractors/Toolkit.h"

namespace kestro {

LinkTarget classifyLink(const QString &link)
{
    LinkTarget target;
    const QString text = link.trimmed();
    if (text.isEmpty())
        return target;
    if (text.startsWith(QLatin1String("magnet:"))) {
        target.kind = LinkTarget::Kind::magnet;
        target.text = text;
        return target;
    }
    const bool http = text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                   || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (text.contains(QLatin1String("://")) && !http) {
        target.kind = LinkTarget::Kind::badScheme;
        return target;
    }
    const QString address = http ? text : QStringLiteral("https://") + text;
    const auto parsed = tryParseUrl(address);
    if (!parsed || parsed->host().isEmpty()) {
        target.kind = LinkTarget::Kind::badUrl;
        return target;
    }
    target.kind = LinkTarget::Kind::address;
    target.text = address;
    target.driveId = googleDriveFileId(address);
    return target;
}

LinkAnalysis::LinkAnalysis() = default;

LinkAnalysis::LinkAnalysis(Services services) : m_services(services) {}

QCoro::Task<AnalysisOutcome> LinkAnalysis::analyze(LinkTarget target, std::optional<QString> suggestedName,
                                                   std::function<void()> onProbing)
{
    const ExtractorConfig &config = ExtractorConfig::current();
    const QString address = target.text;
    CookieStore &cookies = m_services.cookies ? *m_services.cookies : CookieStore::shared();
    const std::optional<QString> cookie = cookies.cookieForUrl(address);

    AnalysisOutcome outcome;
    try {
        if (m_services.youTube && m_services.youTube->isYouTubeLink(address)) {
            auto limited = withTimeLimit(m_services.youTube->analyzeLink(address), config.youTubeMs);
            outcome.info = co_await std::move(limited);
        } else if (isSupportedSite(address)) {
            SiteExtractor &sites = m_services.sites ? *m_services.sites : SiteExtractor::shared();
            auto limited = withTimeLimit(sites.extract(address, cookie, QDeadlineTimer(config.siteMs)), config.siteMs);
            outcome.info = co_await std::move(limited);
        } else {
            if (onProbing)
                onProbing();
            if (target.driveId) {
                auto drive = analyzeGoogleDrive(*target.driveId, cookie);
                outcome = co_await std::move(drive);
            } else {
                auto direct = analyzeDirectLink(address, suggestedName);
                outcome = co_await std::move(direct);
                // The stored cookie travels with the file only over https.
                if (outcome.info && cookie && QUrl(address).scheme().toLower() == QLatin1String("https")) {
                    outcome.pendingDirectUrl = address;
                    outcome.pendingDirectCookie = cookie;
                }
            }
        }
        co_return outcome;
    } catch (const LoginNeededError &e) {
        outcome.error = e.message();
        outcome.loginUrl = e.loginUrl();
    } catch (const TimeLimitExceeded &) {
        outcome.error = kestro::uiText("errConnectionFailed");
    } catch (const std::exception &e) {
        outcome.error = userMessage(e);
    }
    outcome.info.reset();
    co_return outcome;
}

QCoro::Task<AnalysisOutcome> LinkAnalysis::analyzeDirectLink(QString address, std::optional<QString> suggestedName)
{
    AnalysisOutcome outcome;
    try {
        auto probing = probeLink(address);
        const LinkProbeResult probe = co_await std::move(probing);
        // A suggested name comes from outside (the bridge, a page) like the server's.
        const std::optional<QString> suggested = suggestedName ? sanitizedFileName(*suggestedName) : std::nullopt;
        const QString name = suggested && suggested->contains(QLatin1Char('.')) ? *suggested : probe.fileName;
        outcome.info = directMediaInfo(probe.size, name, address);
    } catch (const std::exception &) {
        outcome.error = kestro::uiText("errConnectionFailed");
    }
    co_return outcome;
}

QCoro::Task<AnalysisOutcome> LinkAnalysis::analyzeGoogleDrive(QString fileId, std::optional<QString> cookie)
{
    AnalysisOutcome outcome;
    try {
        auto resolving = resolveGoogleDrive(fileId, cookie);
        const auto drive = co_await std::move(resolving);
        if (!drive) {
            outcome.error = kestro::uiText("errGdriveCookies");
            co_return outcome;
        }
        outcome.pendingDirectUrl = drive->url;
        outcome.pendingDirectName = drive->fileName;
        outcome.pendingDirectCookie = drive->cookie;
        outcome.info = directMediaInfo(drive->size, drive->fileName, drive->url);
    } catch (const LoginNeededError &) {
        throw;
    } catch (const AppError &e) {
        outcome.error = e.message();
    } catch (const std::exception &) {
        outcome.error = kestro::uiText("errGdriveCookies");
    }
    co_return outcome;
}

} // namespace kestro

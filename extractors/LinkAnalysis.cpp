/*
 * Decides what a pasted link is and runs the analysis that fits it. classifyLink() works on the
 * text alone; analyze() then takes the address it prepared and tries YouTube, the supported sites,
 * Google Drive and a plain file, in that order. Failures inside the branches are turned into an
 * error text, with a login address where one is known. The pending fields carry the address,
 * cookie and name that go with the file itself.
 */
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

namespace {

// What a browser's address bar escapes in what the user typed or pasted,
// after the host: blanks, the few characters an address may not hold
// literally, and letters beyond ASCII (as their UTF-8 bytes).
QString escapedAsABrowserDoes(const QString &address)
{
    // "%" is not in this set, so an address that is already escaped keeps its "%20" instead of
    // getting "%2520".
    static const QString literal = QStringLiteral(" \"<>`{}");
    const qsizetype hostAt = address.indexOf(QLatin1String("://"));
    qsizetype from = address.size();
    for (qsizetype i = hostAt < 0 ? 0 : hostAt + 3; i < address.size(); ++i) {
        if (address[i] == u'/' || address[i] == u'?' || address[i] == u'#') {
            from = i;
            break;
        }
    }
    QString out = address.left(from);
    QString wide; // a run of letters beyond ASCII, whole surrogate pairs in it
    // Encodes the collected run in one go, because the two halves of a surrogate pair have no
    // UTF-8 form on their own. "/é b" becomes "/%C3%A9%20b".
    const auto flush = [&] {
        out += QString::fromLatin1(wide.toUtf8().toPercentEncoding());
        wide.clear();
    };
    for (const QChar c : QStringView(address).mid(from)) {
        if (c.unicode() > 0x7F) {
            wide += c;
            continue;
        }
        // The run has to be written before the ASCII character that ends it, or the order would
        // change.
        flush();
        if (literal.contains(c))
            out += QString::fromLatin1(QByteArray(1, char(c.unicode())).toPercentEncoding());
        else
            out += c;
    }
    // Writes a run that reaches the end of the address.
    flush();
    return out;
}

} // namespace

LinkTarget classifyLink(const QString &link)
{
    LinkTarget target;
    const QString text = link.trimmed();
    if (text.isEmpty())
        return target;
    // Tested before the scheme, since the parameters of a magnet link may hold "://" and would
    // make it a badScheme.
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
    const QString address = escapedAsABrowserDoes(http ? text : QStringLiteral("https://") + text);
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

LinkAnalysis::LinkAnalysis(SiteExtractor &sites, CookieStore &cookies) : m_sites(sites), m_cookies(cookies) { }

QCoro::Task<AnalysisOutcome> LinkAnalysis::analyze(LinkTarget target, std::optional<QString> suggestedName,
                                                   std::function<void()> onProbing)
{
    // The kind of the target is not looked at, so callers pass on only targets of kind address.
    const ExtractorConfig &config = m_sites.config();
    const QString address = target.text;
    const std::optional<QString> cookie = m_cookies.cookieForUrl(address);

    AnalysisOutcome outcome;
    try {
        // Without a service, YouTube links go through the tests below like any other address.
        if (m_youTube && m_youTube->isYouTubeLink(address)) {
            auto limited = withTimeLimit(m_youTube->analyzeLink(address), config.youTubeMs);
            outcome.info = co_await std::move(limited);
        } else if (isSupportedSite(address)) {
            // The same limit is given twice: as a deadline the extractor can read for its own
            // steps, and as the outer limit that ends the wait.
            auto limited =
                withTimeLimit(m_sites.extract(address, cookie, QDeadlineTimer(config.siteMs)), config.siteMs);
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
                    // Set only together with a cookie; without one, info alone describes the file.
                    outcome.pendingDirectUrl = address;
                    outcome.pendingDirectCookie = cookie;
                }
            }
        }
        co_return outcome;
    } catch (const LoginNeededError &e) {
        // The handlers go from the special to the general, since the last one would keep the
        // message but lose the login address.
        outcome.error = e.message();
        outcome.loginUrl = e.loginUrl();
    } catch (const TimeLimitExceeded &) {
        outcome.error = kestro::uiText("errConnectionFailed");
    } catch (const std::exception &e) {
        outcome.error = userMessage(e);
    }
    // Reached only after a failure, so the outcome then holds an error and no info.
    outcome.info.reset();
    co_return outcome;
}

// The arguments are taken by value because the coroutine still reads them after it has been
// suspended.
QCoro::Task<AnalysisOutcome> LinkAnalysis::analyzeDirectLink(QString address, std::optional<QString> suggestedName)
{
    AnalysisOutcome outcome;
    try {
        auto probing = probeLink(m_sites.config(), address);
        const LinkProbeResult probe = co_await std::move(probing);
        // A suggested name comes from outside (the bridge, a page) like the server's.
        const std::optional<QString> suggested = suggestedName ? sanitizedFileName(*suggestedName) : std::nullopt;
        // A suggestion counts only with a dot in it: "report.pdf" wins over the probed name,
        // "report" does not.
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
        auto resolving = resolveGoogleDrive(m_sites.config(), fileId, cookie);
        const auto drive = co_await std::move(resolving);
        if (!drive) {
            outcome.error = kestro::uiText("errGdriveCookies");
            co_return outcome;
        }
        outcome.pendingDirectUrl = drive->url;
        outcome.pendingDirectName = drive->fileName;
        // This is the cookie the resolving step returned, not the one passed in.
        outcome.pendingDirectCookie = drive->cookie;
        outcome.info = directMediaInfo(drive->size, drive->fileName, drive->url);
    } catch (const LoginNeededError &) {
        // Passed on so that analyze() can fill in the login address; the handlers below set only a
        // text.
        throw;
    } catch (const AppError &e) {
        outcome.error = e.message();
    } catch (const std::exception &) {
        outcome.error = kestro::uiText("errGdriveCookies");
    }
    co_return outcome;
}

} // namespace kestro

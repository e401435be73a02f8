// The hand-overs from the shell to the home screen: incoming links, the
// hotkey's text, the clipboard offer and the surfacing of the window.

#include "controller/DownloadController.h"

#include "core/base/Detached.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace kestro {

namespace {

// Case-sensitive: a scheme in capitals is not taken.
const QRegularExpression &webAddress()
{
    // Built once, on the first call. The match ends at the first blank, so an address is found
    // inside a longer text and the words around it are dropped.
    static const QRegularExpression re(QStringLiteral("https?://\\S+"));
    return re;
}

// A file: URL (what file managers pass) names the same file as its path.
QString asPath(const QString &arg)
{
    if (arg.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(arg);
        // toLocalFile also undoes percent encoding: "%20" in the URL becomes a blank in the path.
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return arg;
}

} // namespace

void DownloadController::handOverLink(const QString &link)
{
    // Stored before the signal, so a listener that takes the link at once already finds it.
    m_pendingLink = link;
    Q_EMIT linkHandedOver(link);
}

void DownloadController::requestTab(int tab)
{
    m_requestedTab = tab;
    Q_EMIT tabRequested(tab);
}

bool DownloadController::handleArgs(const QStringList &args)
{
    // The first argument that fits ends the loop, and later ones are not looked at. A web address
    // ending in ".torrent" is no existing file, so it falls through to the address match below.
    for (const QString &raw : args) {
        const QString arg = raw.trimmed();
        if (arg.isEmpty())
            continue;
        const QString lower = arg.toLower();
        if (lower.startsWith(QLatin1String("magnet:"))) {
            openLink(arg);
            return true;
        }
        const QString path = asPath(arg);
        if (path.toLower().endsWith(QLatin1String(".torrent")) && QFileInfo(path).isFile()) {
            if (m_addView)
                runDetached(m_addView->addTorrentFile(path), QStringLiteral("DownloadController.addTorrentFile"));
            requestTab(1);
            return true;
        }
        const QRegularExpressionMatch match = webAddress().match(arg);
        if (match.hasMatch()) {
            openLink(match.captured());
            return true;
        }
    }
    return false;
}

void DownloadController::handleText(const QString &text)
{
    // The whole text counts as one argument: a magnet link must start it, while a web address may
    // stand anywhere in it.
    if (handleArgs({text}))
        return;
    m_noLinkFlag = true;
    Q_EMIT noLinkFlagSet();
}

void DownloadController::openLink(const QString &text)
{
    // The scheme is compared in lower case, but the link is passed on with its own capitals. Text
    // with any other scheme is ignored.
    const QString link = text.trimmed();
    const QString lower = link.toLower();
    if (lower.startsWith(QLatin1String("magnet:"))) {
        if (m_addView)
            m_addView->addMagnetAndStart(link);
    } else if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        handOverLink(link);
        requestTab(0);
    }
}

void DownloadController::onClipboardLink(const QString &link)
{
    // A link that comes while the view is busy is dropped, and an earlier offer stays as it was.
    if (m_addView && m_addView->isBusy())
        return;
    m_clipboardLink = link;
    Q_EMIT clipboardLinkChanged();
}

void DownloadController::useClipboardLink()
{
    // Emptied before the signal, so listeners see no offer and a second use does nothing.
    const std::optional<QString> link = std::exchange(m_clipboardLink, std::nullopt);
    if (!link)
        return;
    Q_EMIT clipboardLinkChanged();
    if (!m_addView)
        return;
    if (link->startsWith(QLatin1String("magnet:")))
        m_addView->addMagnet(*link);
    else
        runDetached(m_addView->analyzeLink(*link), QStringLiteral("AddFlow.analyzeLink"));
}

void DownloadController::dismissClipboardLink()
{
    // Without an offer nothing changes, so no signal is sent.
    if (!std::exchange(m_clipboardLink, std::nullopt))
        return;
    Q_EMIT clipboardLinkChanged();
}

void DownloadController::surfaceForProgress()
{
    requestTab(0);
    runDetached(surfaceWindow(QStringLiteral("progress")), QStringLiteral("DownloadController.surfaceWindow"));
}

void DownloadController::surfaceForDecision(const QString &url)
{
    // The address becomes the pending link before the tab is requested, replacing one not yet
    // taken.
    handOverLink(url);
    requestTab(0);
    runDetached(surfaceWindow(QStringLiteral("decision")), QStringLiteral("DownloadController.surfaceWindow"));
}

// The reason is taken by value because the callers run this detached: the coroutine's own copy
// must last while it waits.
QCoro::Task<void> DownloadController::surfaceWindow(QString reason)
{
    if (m_services.surfacing) {
        auto surfacing = m_services.surfacing->surfaceWindow(reason);
        co_await surfacing;
    }
}

} // namespace kestro

/*
 * Puts text on the desktop's clipboard if Qt has one, and answers a request for the in-app browser
 * with a placeholder overlay, yielding no link once that has completed.
 */
#include "ui/main/HomeServices.h"

#include "ui/main/WindowOverlays.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestro {

void SystemClipboard::setText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QCoro::Task<std::optional<BrowserPage::Link>> PlaceholderBrowser::open(QString startUrl)
{
    auto asking = m_overlays.ask(QStringLiteral("PlaceholderPage"),
                                 {{"titleKey", "inAppBrowser"}, {"textKey", "placeholderBrowser"}, {"detail", startUrl}});
    co_await asking;
    co_return std::nullopt;
}

} // namespace kestro

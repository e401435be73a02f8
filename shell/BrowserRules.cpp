/*
 * Sorts address texts by plain string and QUrl checks, keeping no state beyond constant lists. The
 * file and media checks look at the end of the path, so a query does not hide an ending. Typed
 * text is tried as a full address first, then as a host name, and is searched for last.
 */
#include "shell/BrowserRules.h"

#include "core/engine/HttpHeaders.h"

#include <QUrl>

namespace kestro {

const QStringList &downloadFileExtensions()
{
    static const QStringList list{
        QStringLiteral("zip"),  QStringLiteral("rar"),    QStringLiteral("7z"),   QStringLiteral("exe"),
        QStringLiteral("msi"),  QStringLiteral("iso"),    QStringLiteral("apk"),  QStringLiteral("pdf"),
        QStringLiteral("mp4"),  QStringLiteral("mkv"),    QStringLiteral("webm"), QStringLiteral("mp3"),
        QStringLiteral("m4a"),  QStringLiteral("flac"),   QStringLiteral("doc"),  QStringLiteral("docx"),
        QStringLiteral("xls"),  QStringLiteral("xlsx"),   QStringLiteral("ppt"),  QStringLiteral("pptx"),
        QStringLiteral("epub"), QStringLiteral("torrent")};
    return list;
}

std::optional<QString> downloadExtensionOf(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QString path = parsed.path();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    if (!downloadFileExtensions().contains(extension))
        return std::nullopt;
    return extension;
}

bool isSniffedMediaUrl(const QString &url)
{
    static const char *const endings[] = {".mp4", ".m3u8", ".mpd", ".webm", ".mkv", ".ts", ".mp3", ".m4a"};
    const QUrl parsed(url, QUrl::StrictMode);
    const QString path = (parsed.isValid() && !parsed.scheme().isEmpty() ? parsed.path() : url).toLower();
    for (const char *ending : endings)
        if (path.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

std::optional<QString> addressFromInput(const QString &text)
{
    const QString input = text.trimmed();
    if (input.isEmpty())
        return std::nullopt;
    if (input.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || input.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return input;
    if (input.contains(QLatin1Char('.')) && !input.contains(QLatin1Char(' ')))
        return QStringLiteral("https://") + input;
    // Both markers are filled in one pass, so escapes in the encoded text, such as the "%2B" for a
    // plus sign, are not read as markers.
    return QStringLiteral("https://%1/search?q=%2")
        .arg(QLatin1String(kSearchHost), QString::fromLatin1(QUrl::toPercentEncoding(input)));
}

QString desktopUserAgent()
{
    return QString::fromUtf8(UserAgent::DESKTOP);
}

QString mobileUserAgent()
{
    return QString::fromUtf8(UserAgent::ANDROID);
}

} // namespace kestro

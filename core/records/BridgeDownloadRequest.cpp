/*
 * Turns the JSON object of a browser's download request into a checked record and names the
 * outcome sent back. The address decides whether there is a record at all, while a file name or
 * cookie that cannot be used is merely left out. Suggested names are reduced to one cleaned path
 * piece and then shortened without splitting a character.
 */
#include "core/records/BridgeDownloadRequest.h"

#include <QUrl>

namespace kestro {

namespace {

constexpr qsizetype kMaxNameUnits = 180;

// Slashes are not listed because the caller has already split the name at them.
bool isForbiddenInName(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

} // namespace

QString browserHandoffName(BrowserHandoff outcome)
{
    switch (outcome) {
    case BrowserHandoff::queued:
        return QStringLiteral("queued");
    case BrowserHandoff::held:
        return QStringLiteral("held");
    case BrowserHandoff::refused:
        // Leaves the switch, so a value outside the enum also reads "refused".
        break;
    }
    return QStringLiteral("refused");
}

std::optional<QString> sanitizeBridgeFileName(const QString &name)
{
    // "C:\dir\a.mp4" gives "a.mp4"; a name ending in a slash gives an empty piece and so no name.
    QString piece = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')).last().trimmed();
    for (QChar &c : piece)
        if (isForbiddenInName(c))
            c = QLatin1Char('_');
    qsizetype dots = 0;
    while (dots < piece.size() && piece[dots] == QLatin1Char('.'))
        ++dots;
    piece.remove(0, dots);
    if (piece.isEmpty())
        return std::nullopt;
    return leftWholeCharacters(piece, kMaxNameUnits);
}

QString leftWholeCharacters(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    qsizetype cut = units;
    // With units = 3 and a text of two letters and a surrogate pair, the cut would fall inside the
    // pair, so it moves to 2. Reading text[cut] stays in range because the text is longer than
    // units.
    if (cut > 0 && text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
        --cut;
    return text.left(cut);
}

std::optional<BridgeDownloadRequest> BridgeDownloadRequest::parse(const Json &object)
{
    // The size is only checked for its type; its value is not kept.
    if (const Json *size = json::find(object, "size"); size && !size->is_number())
        throw RecordFormatError(std::string("\"size\" is not a number"));
    const std::optional<QString> rawUrl = json::optString(object, "url");
    if (!rawUrl)
        return std::nullopt;
    BridgeDownloadRequest request;
    request.url = rawUrl->trimmed();
    // Strict mode rejects malformed addresses instead of repairing them.
    const QUrl url(request.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (request.url.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return std::nullopt;
    // Unlike the address, a name that is not text counts as not given.
    if (const Json *name = json::find(object, "filename"); name && name->is_string()) {
        const QString text = jsonText(*name);
        if (!text.trimmed().isEmpty())
            request.fileName = sanitizeBridgeFileName(text);
    }
    if (const Json *cookie = json::find(object, "cookie"); cookie && cookie->is_string()) {
        const QString text = jsonText(*cookie).trimmed();
        if (!text.isEmpty())
            request.cookie = text;
    }
    return request;
}

} // namespace kestro

/*
 * Turns free text, either a bare id or a link, into a checked video or channel id. Both
 * constructors hand the text to their class's parse, which tries the bare form first and link
 * patterns after it, and they throw ArgumentError when nothing comes back. A piece cut out of a
 * link must pass the same isValid as a bare id, so a constructed object holds a value that passed
 * that check.
 */
#include "youtube/clipforge/VideoId.h"

#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/ClipforgeErrors.h"

#include <QRegularExpression>

namespace kestro::clipforge {

namespace {

// Empty text passes, as it has no forbidden character; the callers test length or blankness
// themselves.
bool onlyIdChars(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^0-9a-zA-Z_\\-]"));
    return !text.contains(other);
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// A group that took part but matched nothing comes back as an empty string, not as none, so
// callers still have to check the result.
std::optional<QString> firstGroup(const QRegularExpression &re, const QString &text)
{
    const auto m = re.match(text);
    if (!m.hasMatch() || !m.hasCaptured(1))
        return std::nullopt;
    return m.captured(1);
}

} // namespace

VideoId::VideoId(const QString &idOrUrl)
{
    const auto id = parse(idOrUrl);
    if (!id)
        throw ArgumentError(QStringLiteral("idOrUrl"), QStringLiteral("Invalid YouTube video ID or URL"));
    m_value = *id;
}

bool VideoId::isValid(const std::optional<QString> &id)
{
    if (!id || isBlank(*id))
        return false;
    return id->size() == 11 && onlyIdChars(*id);
}

std::optional<QString> VideoId::parse(const std::optional<QString> &idOrUrl)
{
    if (!idOrUrl || isBlank(*idOrUrl))
        return std::nullopt;
    const QString &text = *idOrUrl;
    if (isValid(text))
        return text;
    // Built at the first call that gets this far; the short-link domain configured at that moment
    // stays in the patterns for the rest of the process.
    static const QList<QRegularExpression> patterns = [] {
        const QString shortDomain = QRegularExpression::escape(ClipforgeConfig::current().shortLinkDomain);
        return QList<QRegularExpression>{
            QRegularExpression(QStringLiteral("youtube\\..+?/watch.*?v=(.*?)(?:&|/|$)")),
            QRegularExpression(shortDomain + QStringLiteral("/(.*?)(?:\\?|&|/|$)")),
            QRegularExpression(QStringLiteral("youtube\\..+?/embed/(.*?)(?:\\?|&|/|$)")),
            QRegularExpression(QStringLiteral("youtube\\..+/shorts/([A-Za-z0-9-_]+$)")),
            QRegularExpression(QStringLiteral("youtube\\..+?/live/(.*?)(?:\\?|&|/|$)")),
        };
    }();
    for (const QRegularExpression &re : patterns) {
        const auto candidate = firstGroup(re, text);
        // A capture that is not a valid id does not end the search: the remaining patterns still
        // get their turn.
        if (candidate && !isBlank(*candidate) && isValid(candidate))
            return candidate;
    }
    return std::nullopt;
}

ChannelId::ChannelId(const QString &idOrUrl)
{
    const auto id = parse(idOrUrl);
    if (!id)
        throw ArgumentError(QStringLiteral("value"), QStringLiteral("Invalid channel id"));
    m_value = *id;
}

bool ChannelId::isValid(const QString &id)
{
    return !isBlank(id) && id.startsWith(QLatin1String("UC")) && id.size() == 24 && onlyIdChars(id);
}

std::optional<QString> ChannelId::parse(const QString &idOrUrl)
{
    if (idOrUrl.isEmpty())
        return std::nullopt;
    if (isValid(idOrUrl))
        return idOrUrl;
    static const QRegularExpression channel(QStringLiteral("youtube\\..+?/channel/(.*?)(?:\\?|&|/|$)"));
    const auto candidate = firstGroup(channel, idOrUrl);
    if (candidate && !isBlank(*candidate) && isValid(*candidate))
        return candidate;
    return std::nullopt;
}

} // namespace kestro::clipforge

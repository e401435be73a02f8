/*
 * Finds a JSON object embedded in other text, such as a script, and decodes it. The bracket scan
 * proposes where the object ends and the decoder has the last word, so a wrong guess costs a retry
 * and not a wrong result. Text without a decodable object gives an empty optional.
 */
#include "youtube/clipforge/JsonAfter.h"

#include "youtube/clipforge/ClipforgeErrors.h"

namespace kestro::clipforge {

namespace {

// Where the object opening at `start` closes, or -1.
qsizetype closingBrace(const QString &s, qsizetype start)
{
    // Braces and square brackets share one counter. In {"a":[1,"}"]} it runs 1, 2, 1, 0, since the
    // quoted brace is skipped, and the last character is the end.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < s.size(); ++i) {
        const QChar c = s[i];
        if (inString) {
            // Skips the escaped character too, or \" would end the string early and expose its
            // brackets to the count.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            // The scan opened on "{", so a "]" that brings the depth to zero means the brackets do
            // not pair up.
            if (--depth == 0)
                return c == QLatin1Char('}') ? i : -1;
            if (depth < 0)
                return -1;
        }
    }
    return -1;
}

std::optional<Json> decodeObject(const QString &s, qsizetype start, qsizetype end)
{
    // With exceptions off, malformed text comes back as a discarded value, which lets the caller
    // try another end.
    Json value = Json::parse(QStringView(s).mid(start, end - start + 1).toUtf8().toStdString(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    if (!value.is_object())
        throw FormatError(QStringLiteral("The embedded JSON is not an object"));
    return value;
}

} // namespace

std::optional<Json> extractJsonAfter(const QString &text, const QString &marker)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype p = at + marker.size();
    if (p >= text.size())
        return std::nullopt;
    const QString s = text.mid(p);
    const qsizetype start = s.indexOf(QLatin1Char('{'));
    if (start < 0)
        return std::nullopt;
    if (const qsizetype end = closingBrace(s, start); end > start) {
        if (auto object = decodeObject(s, start, end))
            return object;
    }
    qsizetype end = s.lastIndexOf(QLatin1Char('}'));
    for (int tries = 0; tries < 32 && end > start; ++tries) {
        if (auto object = decodeObject(s, start, end))
            return object;
        // `end` is above `start` here, so `end - 1` is never negative, which Qt would count from
        // the back.
        end = s.lastIndexOf(QLatin1Char('}'), end - 1);
    }
    return std::nullopt;
}

} // namespace kestro::clipforge

/*
 * Answers questions about one stream from its JSON entry, looking the members up at each call. The
 * MIME type is the exception: it is parsed once and kept, and the container, the audio-only test
 * and both codec names are derived from it. The address and the length have fallbacks, the length
 * falling back on the address. A missing member gives an empty result or a stated default, and one
 * of the wrong type throws.
 */
#include "youtube/clipforge/StreamData.h"

#include "youtube/clipforge/JsonRead.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestro::clipforge {

namespace {

std::optional<QString> key(const Json &obj, const char *name)
{
    if (const Json *v = readJsonKey(obj, QLatin1String(name), JsonType::string))
        return QString::fromStdString(v->get<std::string>());
    return std::nullopt;
}

std::optional<qint64> intKey(const Json &obj, const char *name)
{
    if (const Json *v = readJsonKey(obj, QLatin1String(name), JsonType::integer))
        return v->get<qint64>();
    return std::nullopt;
}

// The cipher text is itself a query string with the address percent-encoded inside:
// "s=X&url=a%3Ab" gives "a:b".
std::optional<QString> urlOfCipher(const std::optional<QString> &cipher)
{
    if (!cipher)
        return std::nullopt;
    const QUrlQuery query(*cipher);
    if (!query.hasQueryItem(QStringLiteral("url")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
}

} // namespace

qint64 PlayerStreamData::tag() const
{
    // An entry without an itag reads as 0, so 0 cannot be told from a missing one.
    return intKey(m_json, "itag").value_or(0);
}

QString PlayerStreamData::url() const
{
    // A plain address wins over both cipher forms, even if it is an empty string. With none of the
    // three the result is empty.
    if (auto u = key(m_json, "url"))
        return *u;
    if (auto u = urlOfCipher(key(m_json, "cipher")))
        return *u;
    if (auto u = urlOfCipher(key(m_json, "signatureCipher")))
        return *u;
    return {};
}

std::optional<qint64> PlayerStreamData::contentLength() const
{
    // The length is expected as a JSON string of digits; a JSON number here throws.
    auto text = key(m_json, "contentLength");
    if (!text) {
        // The leading "?" or "&" ties the match to a whole parameter name: "?a=1&clen=2048" gives
        // 2048, while "&xclen=5" does not match.
        static const QRegularExpression clen(QStringLiteral("[\\?&]clen=(\\d+)"));
        const auto m = clen.match(url());
        if (m.hasMatch())
            text = m.captured(1);
    }
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    // Text that is no number or does not fit 64 bits gives no length; the address is not tried
    // again.
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<qint64> PlayerStreamData::bitrate() const
{
    return intKey(m_json, "bitrate");
}

MediaType PlayerStreamData::codec() const
{
    // This const method writes the cached value, so threads sharing one object need a lock. If
    // parsing throws, nothing is kept and the next call throws again.
    if (!m_codec) {
        const auto mime = key(m_json, "mimeType");
        m_codec =
            mime ? MediaType::parse(*mime) : MediaType(QStringLiteral("application"), QStringLiteral("octet-stream"));
    }
    return *m_codec;
}

std::optional<QString> PlayerStreamData::codecsText() const
{
    const auto codecs = codec().parameter(QStringLiteral("codecs"));
    return codecs ? std::optional<QString>(codecs->toLower()) : std::nullopt;
}

// A single codec in an entry that is not audio-only is taken as the picture's, so there is no
// audio codec. With "avc1.4d401e, mp4a.40.2" the last part, trimmed, is the audio and videoCodec()
// takes the first.
std::optional<QString> PlayerStreamData::audioCodec() const
{
    const auto codecs = codecsText();
    if (isAudioOnly())
        return codecs;
    if (!codecs)
        return std::nullopt;
    const QStringList parts = codecs->split(QLatin1Char(','));
    if (parts.size() == 1)
        return std::nullopt;
    return parts.last().trimmed();
}

std::optional<QString> PlayerStreamData::videoCodec() const
{
    const auto codecs = codecsText();
    if (isAudioOnly() || !codecs)
        return std::nullopt;
    const QString first = codecs->split(QLatin1Char(',')).first().trimmed();
    // Splitting an empty text still yields one empty part, which is reported as no codec.
    return first.isEmpty() ? std::nullopt : std::optional<QString>(first);
}

std::optional<QString> PlayerStreamData::qualityLabel() const
{
    // The optional always holds a value here; a missing label is an empty string.
    return key(m_json, "qualityLabel").value_or(QString());
}

std::optional<qint64> PlayerStreamData::width() const
{
    return intKey(m_json, "width");
}

std::optional<qint64> PlayerStreamData::height() const
{
    return intKey(m_json, "height");
}

std::optional<qint64> PlayerStreamData::framerate() const
{
    return intKey(m_json, "fps");
}

std::optional<AudioTrack> PlayerStreamData::audioTrack() const
{
    if (!m_json.contains("audioTrack"))
        return std::nullopt;
    const auto name = readJsonString(m_json, QStringLiteral("audioTrack/displayName"));
    const auto id = readJsonString(m_json, QStringLiteral("audioTrack/id"));
    const auto isDefault = readJsonBool(m_json, QStringLiteral("audioTrack/audioIsDefault"));
    // All three members are needed; a partly filled track counts as none.
    if (!name || !id || !isDefault)
        return std::nullopt;
    return AudioTrack{*name, *id, *isDefault};
}

} // namespace kestro::clipforge

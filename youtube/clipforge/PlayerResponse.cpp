/*
 * Holds one decoded player answer and looks values up in it when asked. Construction checks just
 * that the root is an object, so a wrong type deeper down shows as JsonTypeError from the accessor
 * that meets it, while absent parts give empty results. The stream lists are built anew on each
 * call from entries that own their JSON, so they may outlive the response.
 */
#include "youtube/clipforge/PlayerResponse.h"

#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/JsonRead.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestro::clipforge {

PlayerResponse PlayerResponse::parse(const QString &text)
{
    Json json = Json::parse(text.toStdString(), nullptr, false);
    // Both checks come before the constructor, so bad text gives FormatError, while a bad Json
    // value handed straight to the constructor gives JsonTypeError.
    if (json.is_discarded())
        throw FormatError(QStringLiteral("The player answer is not JSON"));
    if (!json.is_object())
        throw FormatError(QStringLiteral("The player answer is not a JSON object"));
    return PlayerResponse(std::move(json));
}

PlayerResponse::PlayerResponse(Json object) : m_json(std::move(object))
{
    // Tests the member, since `object` has been moved from by now.
    if (!m_json.is_object())
        throw JsonTypeError(QStringLiteral("Invalid type: ") + jsonTypeName(m_json) + QStringLiteral(" should be Map"));
}

QList<std::shared_ptr<const PlayerStreamData>> PlayerResponse::entries(const char *path, StreamSource source) const
{
    QList<std::shared_ptr<const PlayerStreamData>> out;
    // A missing or null list is treated as having no entries; a value that is not an array throws.
    const Json *list = readJsonPath(m_json, QLatin1String(path), JsonType::array);
    if (!list)
        return out;
    for (const Json &entry : *list) {
        // One entry of the wrong type fails the whole list and is not skipped.
        if (!entry.is_object())
            throw JsonTypeError(QStringLiteral("Invalid type: ") + jsonTypeName(entry)
                                + QStringLiteral(" should be Map"));
        out.append(std::make_shared<const PlayerStreamData>(entry, source));
    }
    return out;
}

QList<std::shared_ptr<const PlayerStreamData>> PlayerResponse::formats() const
{
    return entries("streamingData/formats", StreamSource::muxed);
}

QList<std::shared_ptr<const PlayerStreamData>> PlayerResponse::adaptiveFormats() const
{
    return entries("streamingData/adaptiveFormats", StreamSource::adaptive);
}

QList<std::shared_ptr<const StreamData>> PlayerResponse::streams() const
{
    QList<std::shared_ptr<const StreamData>> out;
    // The pointer converts to the base type and shares ownership, so the entry itself is not
    // copied.
    for (const auto &s : formats())
        out.append(s);
    for (const auto &s : adaptiveFormats())
        out.append(s);
    return out;
}

QString PlayerResponse::playabilityStatus() const
{
    // A missing status reads as an empty string, which makes isPlayable() false.
    return readJsonString(m_json, QStringLiteral("playabilityStatus/status")).value_or(QString());
}

std::optional<QString> PlayerResponse::playabilityReason() const
{
    return readJsonString(m_json, QStringLiteral("playabilityStatus/reason"));
}

// Looks in three places in turn and the first hit wins: a plain id, a query string of player
// variables, then an encoded player response.
std::optional<QString> PlayerResponse::previewVideoId() const
{
    if (auto id = readJsonString(
            m_json,
            QStringLiteral("playabilityStatus/errorScreen/playerLegacyDesktopYpcTrailerRenderer/trailerVideoId")))
        return id;
    // Without playerVars the query is empty and the test below fails, which leads on to the
    // encoded form.
    const QUrlQuery vars(
        readJsonString(m_json, QStringLiteral("playabilityStatus/errorScreen/ypcTrailerRenderer/playerVars"))
            .value_or(QString()));
    if (vars.hasQueryItem(QStringLiteral("video_id")))
        return vars.queryItemValue(QStringLiteral("video_id"), QUrl::FullyDecoded);
    const auto encoded =
        readJsonString(m_json, QStringLiteral("playabilityStatus/errorScreen/ypcTrailerRenderer/playerResponse"));
    if (!encoded)
        return std::nullopt;
    QByteArray base64 = encoded->toLatin1();
    // Maps the URL form of the alphabet to the standard one. By default the decoder skips
    // characters it does not know, so a "-" left in would shift all bits after it.
    base64.replace('-', '+').replace('_', '/');
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(base64));
    // Takes exactly eleven characters: "video_id=abcdefghijklmn" gives "abcdefghijk". With fewer
    // left there is no match, and the capture below is empty.
    static const QRegularExpression videoId(QStringLiteral("video_id=(.{11})"));
    const QString id = videoId.match(decoded).captured(1);
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

std::optional<QString> PlayerResponse::dashManifestUrl() const
{
    return readJsonString(m_json, QStringLiteral("streamingData/dashManifestUrl"));
}

std::optional<QString> PlayerResponse::hlsManifestUrl() const
{
    return readJsonString(m_json, QStringLiteral("streamingData/hlsManifestUrl"));
}

} // namespace kestro::clipforge

#pragma once

#include "core/records/Json.h"
#include "youtube/clipforge/StreamData.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestro::clipforge {

// One answer of the player request (or the one embedded in the watch page).
class PlayerResponse {
public:
    // FormatError when the text is not JSON or not an object.
    static PlayerResponse parse(const QString &text);
    // The value must be an object.
    explicit PlayerResponse(Json object);

    const Json &json() const { return m_json; }

    QList<std::shared_ptr<const PlayerStreamData>> formats() const;
    QList<std::shared_ptr<const PlayerStreamData>> adaptiveFormats() const;
    // formats, then adaptiveFormats
    QList<std::shared_ptr<const StreamData>> streams() const;

    QString playabilityStatus() const;
    bool isPlayable() const { return playabilityStatus().toLower() == QLatin1String("ok"); }
    std::optional<QString> playabilityReason() const;
    std::optional<QString> previewVideoId() const;
    std::optional<QString> dashManifestUrl() const;
    std::optional<QString> hlsManifestUrl() const;

private:
    QList<std::shared_ptr<const PlayerStreamData>> entries(const char *path, StreamSource source) const;
    Json m_json;
};

} // namespace kestro::clipforge

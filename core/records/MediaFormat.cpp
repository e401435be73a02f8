/*
 * Builds the quality text of one media stream and maps the stream to and from its stored JSON
 * object. Writing leaves out optional values that are unset, and reading gives them back as unset,
 * so absence survives a round trip.
 */
#include "core/records/MediaFormat.h"

#include <cmath>
#include <type_traits>

namespace kestro {

QString MediaFormat::label() const
{
    // Without a height the note is the best text there is; the fallback is "Audio" for a stream
    // known to have sound and no picture, else the format_id.
    if (!height) {
        if (isAudioOnly())
            return format_note.value_or(QStringLiteral("Audio"));
        return format_note.value_or(format_id);
    }
    QString text = QString::number(*height) + QLatin1Char('p');
    // Only high frame rates are worth showing; 29.97 and 30 are the norm.
    if (fps && *fps > 31.0)
        text += QLatin1Char(' ') + QString::number(qint64(std::trunc(*fps))) + QStringLiteral("fps");
    return text;
}

Json MediaFormat::toJson() const
{
    Json obj = Json::object();
    obj["format_id"] = kestro::toJson(format_id);
    obj["ext"] = kestro::toJson(ext);
    auto put = [&obj](const char *key, const auto &value) {
        // Tests whether a value is present, not what it is, so a height of 0 is still written.
        if (!value)
            return;
        // Decided at compile time for each field type, since the library cannot store a QString
        // directly.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QString>)
            obj[key] = kestro::toJson(*value);
        else
            obj[key] = *value;
    };
    put("height", height);
    put("width", width);
    put("vcodec", vcodec);
    put("acodec", acodec);
    put("filesize", filesize);
    put("filesize_approx", filesize_approx);
    put("tbr", tbr);
    put("fps", fps);
    put("format_note", format_note);
    put("quality", quality);
    return obj;
}

MediaFormat MediaFormat::fromJson(const Json &obj)
{
    json::requireObject(obj, "format");
    MediaFormat f;
    f.format_id = json::optString(obj, "format_id").value_or(QString());
    f.ext = json::optString(obj, "ext").value_or(QString());
    f.height = json::optInt32(obj, "height");
    f.width = json::optInt32(obj, "width");
    f.vcodec = json::optString(obj, "vcodec");
    f.acodec = json::optString(obj, "acodec");
    f.filesize = json::optInt(obj, "filesize");
    f.filesize_approx = json::optInt(obj, "filesize_approx");
    f.tbr = json::optNumber(obj, "tbr");
    f.fps = json::optNumber(obj, "fps");
    f.format_note = json::optString(obj, "format_note");
    f.quality = json::optNumber(obj, "quality");
    // Read when the object has it, but toJson does not write it, so a stored and reloaded format
    // comes back without one.
    f.stream_url = json::optString(obj, "stream_url");
    return f;
}

} // namespace kestro

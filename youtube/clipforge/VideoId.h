#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

namespace kestro::clipforge {

// The 11-character id of one video ([0-9A-Za-z_-]).
class VideoId {
public:
    // An id or any link form (watch, short link, embed, shorts, live);
    // ArgumentError ("idOrUrl", "Invalid YouTube video ID or URL") otherwise.
    explicit VideoId(const QString &idOrUrl);

    static std::optional<QString> parse(const std::optional<QString> &idOrUrl);
    static bool isValid(const std::optional<QString> &id);

    const QString &value() const { return m_value; }
    QString toString() const { return m_value; }
    Json toJson() const { return Json{{"value", m_value.toStdString()}}; }
    bool operator==(const VideoId &) const = default;

private:
    QString m_value;
};

// A channel id: "UC" and 22 more characters of [0-9A-Za-z_-].
class ChannelId {
public:
    // ArgumentError ("value", "Invalid channel id") when the text yields none.
    explicit ChannelId(const QString &idOrUrl);

    static std::optional<QString> parse(const QString &idOrUrl);
    static bool isValid(const QString &id);

    const QString &value() const { return m_value; }
    QString toString() const { return m_value; }
    bool operator==(const ChannelId &) const = default;

private:
    QString m_value;
};

} // namespace kestro::clipforge

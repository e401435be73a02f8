#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <stdexcept>

namespace kestro {

// A media type text that does not follow "type/subtype *(; name=value)".
class MediaTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A MIME media type such as video/mp4; codecs="avc1.42001E, mp4a.40.2".
// Type, subtype and parameter names are kept in lower case; values as written
// (quoted strings unquoted, backslash escapes resolved).
class MediaType {
public:
    MediaType() = default;
    MediaType(QString type, QString subtype, QList<QPair<QString, QString>> parameters = {});

    // Throws MediaTypeError on malformed input.
    static MediaType parse(const QString &text);

    const QString &type() const { return m_type; }
    const QString &subtype() const { return m_subtype; }
    const QList<QPair<QString, QString>> &parameters() const { return m_parameters; }
    std::optional<QString> parameter(const QString &name) const;

    // type/subtype followed by "; name=value" per parameter, values quoted
    // when they hold anything but token characters.
    QString toString() const;
    bool operator==(const MediaType &other) const = default;

private:
    QString m_type;
    QString m_subtype;
    QList<QPair<QString, QString>> m_parameters;
};

} // namespace kestro

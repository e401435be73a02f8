#pragma once

#include "core/base/AppError.h"

#include <QString>

namespace kestro {

// Base of the MP4 processing failures: one message, text form "<Type>: <message>".
class Mp4Exception : public Error {
public:
    const QString &message() const { return m_message; }
    QString toString() const { return text(); }

protected:
    Mp4Exception(const char *type, QString message)
        : Error(QString::fromLatin1(type) + QStringLiteral(": ") + message), m_message(std::move(message))
    {
    }

private:
    QString m_message;
};

// The audio extraction failed.
class M4aExtractException : public Mp4Exception {
public:
    explicit M4aExtractException(QString message) : Mp4Exception("M4aExtractException", std::move(message)) { }
};

// The fragmented-MP4 join failed.
class Mp4MuxException : public Mp4Exception {
public:
    explicit Mp4MuxException(QString message) : Mp4Exception("Mp4MuxException", std::move(message)) { }
};

// A file of the MP4 processing could not be opened, read or written.
class Mp4FileError : public Error {
public:
    explicit Mp4FileError(QString text) : Error(std::move(text)) { }
};

} // namespace kestro

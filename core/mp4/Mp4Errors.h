#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace kestro {

// Base of the MP4 processing failures: one message, text form "<Type>: <message>".
class Mp4Exception : public std::exception {
public:
    const QString &message() const { return m_message; }
    QString toString() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

protected:
    Mp4Exception(const char *type, QString message)
        : m_message(std::move(message)), m_text(QString::fromLatin1(type) + QStringLiteral(": ") + m_message),
          m_utf8(m_text.toUtf8())
    {
    }

private:
    QString m_message;
    QString m_text;
    QByteArray m_utf8;
};

// The audio extraction failed.
class M4aExtractException : public Mp4Exception {
public:
    explicit M4aExtractException(QString message) : Mp4Exception("M4aExtractException", std::move(message)) {}
};

// The fragmented-MP4 join failed.
class Mp4MuxException : public Mp4Exception {
public:
    explicit Mp4MuxException(QString message) : Mp4Exception("Mp4MuxException", std::move(message)) {}
};

// A file of the MP4 processing could not be opened, read or written.
class Mp4FileError : public std::exception {
public:
    explicit Mp4FileError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

} // namespace kestro

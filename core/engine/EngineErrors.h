#pragma once

#include "core/base/AppError.h"

#include <QFileDevice>
#include <QNetworkReply>
#include <QString>
#include <exception>
#include <optional>

namespace kestro {

// The failure of a transfer; the message is already translated.
class EngineError : public AppError {
public:
    using AppError::AppError;
};

// The final check of a finished file failed ("errFileCorrupted").
class CorruptFileError : public AppError {
public:
    CorruptFileError();
};

// A ranged request was answered with a status other than 206, 200 and 416.
// Stays inside the retry loop, which turns it into an EngineError.
class HttpStatusError : public std::exception {
public:
    explicit HttpStatusError(int status, std::optional<int> retryAfterMs = std::nullopt);
    int status() const { return m_status; }
    // The pause the server asked for (Retry-After), already capped.
    std::optional<int> retryAfterMs() const { return m_retryAfterMs; }
    const char *what() const noexcept override { return m_text.constData(); }

private:
    int m_status;
    std::optional<int> m_retryAfterMs;
    QByteArray m_text;
};

// A ranged request was answered 200 or 416: the server ignores ranges.
class RangeNotHonoured : public std::exception {
public:
    const char *what() const noexcept override { return "range not honoured"; }
};

// The HTTP client's own failure: a socket, protocol or time-out error of a request.
class NetworkError : public std::exception {
public:
    NetworkError(QNetworkReply::NetworkError code, const QString &text);
    QNetworkReply::NetworkError code() const { return m_code; }
    const char *what() const noexcept override { return m_text.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    QByteArray m_text;
};

// Reading or writing a local file failed (disk full, no permission); never retried.
class FileError : public std::exception {
public:
    explicit FileError(const QString &text) : m_text(text.toUtf8()) {}
    const char *what() const noexcept override { return m_text.constData(); }

private:
    QByteArray m_text;
};

// The file system cannot hold a file of the size asked for.
class FileTooLarge : public FileError {
public:
    using FileError::FileError;
};

// Throws the error of a failed write, resize or open of `file`, read from
// errno at once: a full disk or a size limit gives the translated "not enough space"
// text (FileTooLarge for a size limit), anything else the system's text.
[[noreturn]] void throwFileError(const QFileDevice &file);

// Whether the retry loop tries a range again after this error.
bool isTransientNetworkError(const std::exception &error);

} // namespace kestro

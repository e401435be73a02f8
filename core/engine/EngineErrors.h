#pragma once

#include "core/base/AppError.h"

#include <QFileDevice>
#include <QString>
#include <exception>
#include <optional>

namespace kestro {

// The failure of a transfer; the message is already translated. A range cut
// short is one of them, so it counts as worth another try.
class EngineError : public AppError {
public:
    explicit EngineError(QString message) : AppError(std::move(message), ErrorKind::transient) { }
};

// The final check of a finished file failed ("errFileCorrupted").
class CorruptFileError : public AppError {
public:
    CorruptFileError();
};

// A ranged request was answered with a status other than 206, 200 and 416.
// Stays inside the retry loop, which turns it into an EngineError.
class HttpStatusError : public Error {
public:
    explicit HttpStatusError(int status, std::optional<int> retryAfterMs = std::nullopt);
    int status() const { return m_status; }
    // The pause the server asked for (Retry-After), already capped.
    std::optional<int> retryAfterMs() const { return m_retryAfterMs; }

private:
    int m_status;
    std::optional<int> m_retryAfterMs;
};

// A ranged request was answered 200 or 416: the server ignores ranges.
class RangeNotHonoured : public Error {
public:
    RangeNotHonoured() : Error("range not honoured") { }
};

// What went wrong with a request, as far as its callers tell failures apart
// (try again, take fewer connections, fall back to one stream, give up). The
// user reads a text made beside the code (curlError for libcurl's outcomes).
enum class NetFailure {
    other,     // anything else libcurl reports
    cancelled, // aborted here: a closed client, a dropped reply
    // An address we do not request: another scheme, a malformed one, http
    // where only https goes, a body the redirect would take to another site.
    refusedAddress,
    hostNotFound,
    connectionRefused,
    connectionClosed, // closed or reset by the server before the answer was whole
    timedOut,         // no answer, or no byte, within the time allowed
    malformedAnswer,  // a head or framing we cannot read, other bytes than asked for
    tlsFailed,        // the secure connection could not be set up or trusted
    tooManyRedirects,
    answerTooLarge, // longer than the caller takes into memory
};

// The HTTP client's own failure: a socket, protocol or time-out error of a request.
class NetworkError : public Error {
public:
    NetworkError(NetFailure code, const QString &text) : Error(text, ErrorKind::transient), m_code(code) { }
    NetFailure code() const { return m_code; }

private:
    NetFailure m_code;
};

// Reading or writing a local file failed (disk full, no permission); never retried.
class FileError : public Error {
public:
    explicit FileError(const QString &text) : Error(text) { }
};

// The file system cannot hold a file of the size asked for.
class FileTooLarge : public FileError {
public:
    using FileError::FileError;
};

// Throws the error of a failed write, resize or open of `file`, read from
// errno at once: a full disk or a size limit gives the translated "not enough
// space" text (FileTooLarge for a size limit), anything else the system's text.
[[noreturn]] void throwFileError(const QFileDevice &file);
// The same for a write that failed with the errno `code` (one the kernel ran for us).
[[noreturn]] void throwFileError(int code);

// Whether the retry loop tries a range again after this error.
inline bool isTransientNetworkError(const std::exception &error)
{
    return errorKind(error) == ErrorKind::transient;
}

} // namespace kestro

#pragma once

#include "core/base/AppError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestro::clipforge {

class ClipforgeException;
using ClipforgeExceptionPtr = std::shared_ptr<const ClipforgeException>;

// The root of the library's failures. what() is the text form: the kind's
// name, ": " and the message (plus the earlier failures, when there are any).
class ClipforgeException : public Error {
public:
    explicit ClipforgeException(QString message, QList<ClipforgeExceptionPtr> earlier = {},
                                ErrorKind kind = ErrorKind::permanent);

    const QString &message() const { return m_message; }
    const QList<ClipforgeExceptionPtr> &earlier() const { return m_earlier; }
    virtual QString kindName() const { return QStringLiteral("ClipforgeException"); }
    QString toString() const;
    const char *what() const noexcept override;

private:
    QString m_message;
    QList<ClipforgeExceptionPtr> m_earlier;
    mutable QByteArray m_what;
};

#define KESTRO_CLIPFORGE_KIND(Name, Base, defaultKind)                                                                 \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        explicit Name(QString message, QList<ClipforgeExceptionPtr> earlier = {},                                      \
                      ErrorKind kind = ErrorKind::defaultKind)                                                         \
            : Base(std::move(message), std::move(earlier), kind)                                                       \
        {                                                                                                              \
        }                                                                                                              \
        QString kindName() const override { return QStringLiteral(#Name); }                                            \
    };

KESTRO_CLIPFORGE_KIND(TransientFailureException, ClipforgeException, transient)
KESTRO_CLIPFORGE_KIND(RequestLimitExceededException, ClipforgeException, transient)
KESTRO_CLIPFORGE_KIND(FatalFailureException, ClipforgeException, permanent)
KESTRO_CLIPFORGE_KIND(HttpClientClosedException, ClipforgeException, cancelled)
KESTRO_CLIPFORGE_KIND(VideoUnplayableException, ClipforgeException, permanent)
KESTRO_CLIPFORGE_KIND(VideoUnavailableException, VideoUnplayableException, permanent)

#undef KESTRO_CLIPFORGE_KIND

class VideoRequiresPurchaseException : public VideoUnplayableException {
public:
    VideoRequiresPurchaseException(QString message, std::optional<QString> previewVideoId = std::nullopt)
        : VideoUnplayableException(std::move(message)), m_preview(std::move(previewVideoId))
    {
    }
    QString kindName() const override { return QStringLiteral("VideoRequiresPurchaseException"); }
    const std::optional<QString> &previewVideoId() const { return m_preview; }

private:
    std::optional<QString> m_preview;
};

// The messages of the failures above that do not depend on a video.
namespace messages {
QString clientClosed();
QString fatalFailure(const QString &requestText, int status);
QString transientFailure(const QString &requestText, const QString &answerText);
QString requestLimit(const QString &requestText, const QString &answerText);
QString videoUnplayable(const QString &videoId, const QString &reason);
QString videoUnavailable(const QString &videoId);
} // namespace messages

// A value given to the library that it cannot take ("idOrUrl", "value", "name").
// A fault of the caller: never retried.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString argumentName, QString message);
    const QString &argumentName() const { return m_name; }
    const QString &message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
};

// A JSON value of another type than the reader expects: "Invalid type: int
// should be String". Retrying the same answer would not help.
class JsonTypeError : public std::logic_error {
public:
    explicit JsonTypeError(const QString &message) : std::logic_error(message.toStdString()) { }
};

// Text that does not read as what it should be: JSON, XML, a manifest.
class FormatError : public Error {
public:
    explicit FormatError(const QString &message) : Error(message) { }
};

// The text of any failure the library passes on, for logs.
QString failureText(const std::exception &e);

} // namespace kestro::clipforge

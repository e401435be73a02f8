/*
 * Produces the library's failure texts: the text form of an exception, the fixed wording of the
 * messages, and one function that turns any std::exception into text. toString() takes the kind's
 * name from the virtual kindName(), so a derived class shows its own name, and what() keeps that
 * text as UTF-8. The functions in messages only build strings and throw nothing.
 */
#include "youtube/clipforge/ClipforgeErrors.h"

#include "core/engine/EngineErrors.h"

namespace kestro::clipforge {

// Error receives the message before it is moved into the member, because a base class is
// initialised ahead of the members.
ClipforgeException::ClipforgeException(QString message, QList<ClipforgeExceptionPtr> earlier, ErrorKind kind)
    : Error(message, kind), m_message(std::move(message)), m_earlier(std::move(earlier))
{
}

QString ClipforgeException::toString() const
{
    QString text = kindName() + QStringLiteral(": ") + m_message;
    if (!m_earlier.isEmpty()) {
        text += QStringLiteral("\n\nAdditionally these exceptions where thrown in the stack\n");
        // Each entry prints through its own toString(), so failures that it carries in turn are
        // nested inside its block. The pointers must not be null.
        for (const auto &e : m_earlier)
            text += QStringLiteral("---\n") + e->toString() + QStringLiteral("\n---\n");
    }
    return text;
}

const char *ClipforgeException::what() const noexcept
{
    // Built on the first call and kept, since the returned pointer has to outlive the call. The
    // constructor could not do it: there kindName() would still give the base class's name. The
    // text holds at least ": ", so an empty buffer can only mean that it was not built yet.
    if (m_what.isEmpty())
        m_what = toString().toUtf8();
    return m_what.constData();
}

namespace messages {

namespace {
// Shared by the fatal and the transient text; the rate limit text leaves it out.
const QString reportLine = QStringLiteral("If this issue persists, please report it on the project's GitHub page.\n");
}

QString clientClosed()
{
    return QStringLiteral("The request could not be completed because the Clipforge's http-client was closed.");
}

// Takes only the status code, so a 404 ends in "Response: (404)"; the transient and rate limit
// texts take a whole answer text instead.
QString fatalFailure(const QString &requestText, int status)
{
    return QStringLiteral("Failed to perform an HTTP request to YouTube due to a fatal failure.\n"
                          "In most cases, this error indicates that YouTube most likely changed something, which "
                          "broke the library.\n")
        + reportLine + QStringLiteral("Request: ") + requestText + QStringLiteral("\nResponse: (")
        + QString::number(status) + QStringLiteral(")\n");
}

QString transientFailure(const QString &requestText, const QString &answerText)
{
    return QStringLiteral("Failed to perform an HTTP request to YouTube due to a transient failure.\n"
                          "In most cases, this error indicates that the problem is on YouTube's side and this is not "
                          "a bug in the library.\n"
                          "To resolve this error, please wait some time and try again.\n")
        + reportLine + QStringLiteral("Request: ") + requestText + QStringLiteral("\nResponse: ") + answerText
        + QStringLiteral("\n");
}

QString requestLimit(const QString &requestText, const QString &answerText)
{
    return QStringLiteral("Failed to perform an HTTP request to YouTube because of rate limiting.\n"
                          "This error indicates that YouTube thinks there were too many requests made from this IP "
                          "and considers it suspicious.\n"
                          "To resolve this error, please wait some time and try again -or- try injecting an "
                          "HttpClient that has cookies for an authenticated user.\n"
                          "Unfortunately, there's nothing the library can do to work around this error.\n"
                          "Request: ")
        + requestText + QStringLiteral("\nResponse: ") + answerText + QStringLiteral("\n");
}

// The reason comes last with no line break after it, unlike the request failures above, which end
// in one.
QString videoUnplayable(const QString &videoId, const QString &reason)
{
    return QStringLiteral("Video '") + videoId
        + QStringLiteral("' is unplayable.\nStreams are not available for this video.\n"
                         "In most cases, this error indicates that there are \n"
                         "some restrictions in place that prevent watching this video.\nReason: ")
        + reason;
}

QString videoUnavailable(const QString &videoId)
{
    return QStringLiteral("Video '") + videoId
        + QStringLiteral("' is unavailable\n"
                         "In most cases, this error indicates that the video doesn't exist, is private, or has been "
                         "taken down.\n"
                         "If you can however open this video in your browser in incognito mode, it most likely "
                         "means that YouTube changed something, which broke this library.\n"
                         "Please report this issue on GitHub in that case.");
}

} // namespace messages

// The base text is built first, while both strings are still intact; only then are they moved into
// the members. "idOrUrl" with "bad id" gives "Invalid argument (idOrUrl): bad id". Passing both to
// one arg() call keeps a "%2" inside the name from being replaced.
ArgumentError::ArgumentError(QString argumentName, QString message)
    : std::invalid_argument(QStringLiteral("Invalid argument (%1): %2").arg(argumentName, message).toStdString()),
      m_name(std::move(argumentName)), m_message(std::move(message))
{
}

QString failureText(const std::exception &e)
{
    // The pointer form of dynamic_cast gives null for other types instead of throwing. A
    // ClipforgeException then hands over its QString directly; anything else, ArgumentError
    // included, is read from what() as UTF-8.
    if (auto *c = dynamic_cast<const ClipforgeException *>(&e))
        return c->toString();
    return QString::fromUtf8(e.what());
}

} // namespace kestro::clipforge

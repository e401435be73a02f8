#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <string>

namespace kestro {

// What the one who catches a failure may do about it.
enum class ErrorKind {
    transient,   // worth another try (a dropped connection, a time-out)
    permanent,   // trying again gives the same answer
    cancelled,   // the user stopped the work; nothing to report
    loginNeeded, // the site wants a signed-in session
};

// The root of the program's own failures. Its text is the text form that logs
// show; `userMessage` is what a screen shows.
class Error : public std::exception {
public:
    explicit Error(QString text, ErrorKind kind = ErrorKind::permanent) : Error(std::move(text), kind, false) { }
    explicit Error(const char *text, ErrorKind kind = ErrorKind::permanent) : Error(QString::fromUtf8(text), kind) { }
    explicit Error(const std::string &text, ErrorKind kind = ErrorKind::permanent)
        : Error(QString::fromStdString(text), kind)
    {
    }

    ErrorKind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    // A translated message as it is; any other text without its first "Exception: ".
    QString userMessage() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

protected:
    Error(QString text, ErrorKind kind, bool translated)
        : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_kind(kind), m_translated(translated)
    {
    }

private:
    QString m_text;
    QByteArray m_utf8;
    ErrorKind m_kind;
    bool m_translated;
};

// A failure whose message is already translated for the user.
class AppError : public Error {
public:
    explicit AppError(QString message, ErrorKind kind = ErrorKind::permanent)
        : Error(std::move(message), kind, true) { }
    const QString &message() const { return text(); }
    QString toString() const { return text(); }
};

// The site wants a signed-in session; carries the page to sign in on.
class LoginNeededError : public AppError {
public:
    LoginNeededError(QString message, QString loginUrl)
        : AppError(std::move(message), ErrorKind::loginNeeded), m_loginUrl(std::move(loginUrl))
    {
    }
    const QString &loginUrl() const { return m_loginUrl; }

private:
    QString m_loginUrl;
};

// A text without its first "Exception: ", the way failures of other layers read.
QString withoutExceptionPrefix(QString text);

// The text of any caught exception, for logs and fallbacks.
QString errorText(const std::exception &e);

// The kind of any failure: an Error's own; for anything else, transient when
// its text speaks of a connection, socket or time-out, else permanent.
ErrorKind errorKind(const std::exception &e);
ErrorKind errorKind(const std::exception_ptr &error);

// What the user sees of a failure: an Error's user message, any other
// exception's text without its first "Exception: ", `otherwise` for the rest.
QString userMessage(const std::exception_ptr &error, const QString &otherwise = {});
QString userMessage(const std::exception &e);

} // namespace kestro

#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace kestro {

// A failure whose message is already translated for the user.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    QString toString() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The site wants a signed-in session; carries the page to sign in on.
class LoginNeededError : public AppError {
public:
    LoginNeededError(QString message, QString loginUrl) : AppError(std::move(message)), m_loginUrl(std::move(loginUrl)) {}
    const QString &loginUrl() const { return m_loginUrl; }

private:
    QString m_loginUrl;
};

// The text of any caught exception, for logs and fallbacks.
inline QString errorText(const std::exception &e)
{
    if (auto *app = dynamic_cast<const AppError *>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

} // namespace kestro

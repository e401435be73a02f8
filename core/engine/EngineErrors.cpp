#include "core/engine/EngineErrors.h"

#include "core/texts/Localisation.h"

#include <cerrno>

namespace kestro {

CorruptFileError::CorruptFileError() : AppError(kestro::tr("errFileCorrupted")) {}

HttpStatusError::HttpStatusError(int status, std::optional<int> retryAfterMs)
    : m_status(status), m_retryAfterMs(retryAfterMs), m_text("HTTP status " + QByteArray::number(status))
{
}

void throwFileError(const QFileDevice &file)
{
    const int code = errno;
    if (code == EFBIG)
        throw FileTooLarge(kestro::tr("errNotEnoughSpace"));
    if (code == ENOSPC || code == EDQUOT)
        throw FileError(kestro::tr("errNotEnoughSpace"));
    throw FileError(file.errorString());
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, const QString &text) : m_code(code), m_text(text.toUtf8()) {}

bool isTransientNetworkError(const std::exception &error)
{
    // Every failure of the client itself (socket, protocol, time-out) and a
    // range cut short are worth another try.
    if (dynamic_cast<const NetworkError *>(&error) || dynamic_cast<const EngineError *>(&error))
        return true;
    static const char *const hints[] = {"host lookup", "failed host", "connection", "socket",
                                        "timed out", "reset by peer", "broken pipe"};
    const QString text = errorText(error).toLower();
    for (const char *hint : hints) {
        if (text.contains(QLatin1String(hint)))
            return true;
    }
    return false;
}

} // namespace kestro

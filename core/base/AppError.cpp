#include "core/base/AppError.h"

namespace kestro {

QString Error::userMessage() const
{
    return m_translated ? m_text : withoutExceptionPrefix(m_text);
}

QString withoutExceptionPrefix(QString text)
{
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

QString errorText(const std::exception &e)
{
    if (auto *error = dynamic_cast<const Error *>(&e))
        return error->text();
    return QString::fromUtf8(e.what());
}

ErrorKind errorKind(const std::exception &e)
{
    if (auto *error = dynamic_cast<const Error *>(&e))
        return error->kind();
    // Errors of Qt, QCoro and the standard library only say it in words.
    static const char *const hints[] = {"host lookup", "failed host",   "connection", "socket",
                                        "timed out",   "reset by peer", "broken pipe"};
    const QString text = QString::fromUtf8(e.what()).toLower();
    for (const char *hint : hints) {
        if (text.contains(QLatin1String(hint)))
            return ErrorKind::transient;
    }
    return ErrorKind::permanent;
}

ErrorKind errorKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorKind(e);
    } catch (...) {
        return ErrorKind::permanent;
    }
}

QString userMessage(const std::exception &e)
{
    if (auto *error = dynamic_cast<const Error *>(&e))
        return error->userMessage();
    return withoutExceptionPrefix(QString::fromUtf8(e.what()));
}

QString userMessage(const std::exception_ptr &error, const QString &otherwise)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return userMessage(e);
    } catch (...) {
        return otherwise;
    }
}

} // namespace kestro

#pragma once

#include <QString>
#include <stdexcept>

namespace kestro {

// A desktop facility failed. `code` carries the facility's own error name or
// number when there is one.
class PlatformError : public std::runtime_error {
public:
    PlatformError(const QString &message, QString code = {})
        : std::runtime_error(message.toStdString()), m_code(std::move(code))
    {
    }
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

} // namespace kestro

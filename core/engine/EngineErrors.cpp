#include "core/engine/EngineErrors.h"

#include "core/texts/Localisation.h"

#include <cerrno>

namespace kestro {

CorruptFileError::CorruptFileError() : AppError(kestro::uiText("errFileCorrupted")) { }

HttpStatusError::HttpStatusError(int status, std::optional<int> retryAfterMs)
    : Error("HTTP status " + QString::number(status)), m_status(status), m_retryAfterMs(retryAfterMs)
{
}

void throwFileError(const QFileDevice &file)
{
    const int code = errno;
    if (code == EFBIG)
        throw FileTooLarge(kestro::uiText("errNotEnoughSpace"));
    if (code == ENOSPC || code == EDQUOT)
        throw FileError(kestro::uiText("errNotEnoughSpace"));
    throw FileError(file.errorString());
}

} // namespace kestro

/*
 * Builds the engine's errors and turns errno codes into exceptions. Both forms of throwFileError()
 * let throwSpaceError() go first; it returns only when the code is not about space, and the
 * system's text is thrown then.
 */
#include "core/engine/EngineErrors.h"

#include "core/texts/Localisation.h"

#include <cerrno>

namespace kestro {

CorruptFileError::CorruptFileError() : AppError(kestro::uiText("errFileCorrupted")) { }

HttpStatusError::HttpStatusError(int status, std::optional<int> retryAfterMs)
    : Error("HTTP status " + QString::number(status)), m_status(status), m_retryAfterMs(retryAfterMs)
{
}

namespace {

void throwSpaceError(int code)
{
    if (code == EFBIG)
        throw FileTooLarge(kestro::uiText("errNotEnoughSpace"));
    if (code == ENOSPC || code == EDQUOT)
        throw FileError(kestro::uiText("errNotEnoughSpace"));
}

} // namespace

void throwFileError(const QFileDevice &file)
{
    // Read before any other call here can change errno.
    throwSpaceError(errno);
    throw FileError(file.errorString());
}

void throwFileError(int code)
{
    throwSpaceError(code);
    throw FileError(qt_error_string(code));
}

} // namespace kestro

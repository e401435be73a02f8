#include "core/engine/EngineErrors.h"

#include "core/texts/Localisation.h"

namespace kestro {

CorruptFileError::CorruptFileError() : AppError(kestro::tr("errFileCorrupted")) {}

HttpStatusError::HttpStatusError(int status) : Error("HTTP status " + QString::number(status)), m_status(status) {}

} // namespace kestro

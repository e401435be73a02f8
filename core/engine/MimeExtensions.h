#pragma once

#include <QString>
#include <optional>

namespace kestro {

// The key of a content type: its text up to the first ";", trimmed and lower-cased.
QString mimeTypeKey(const QString &contentType);

// The extension a finished download gets from its content type, if any.
std::optional<QString> extensionForMimeType(const std::optional<QString> &contentType);

// The name a probed file is shown with: the name, "." and the extension its
// content type suggests when the name holds no "."; otherwise the name unchanged.
QString withMimeExtension(const QString &name, const std::optional<QString> &contentType);

} // namespace kestro

#pragma once

// Magnet links (BEP 9): the info-hash, display name and trackers they carry.

#include "core/base/AppError.h"
#include "torrent/InfoHash.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kestro {

// A magnet link that cannot be read.
class MagnetLinkError : public Error {
public:
    explicit MagnetLinkError(const QString &message) : Error(message) { }
    QString message() const { return text(); }
};

struct MagnetLink {
    InfoHash infoHash;
    QString displayName;  // empty when the link has none
    QStringList trackers; // every `tr`, in order, duplicates kept
};

// Throws MagnetLinkError "Not a magnet link" or
// "Invalid magnet link: missing info hash".
MagnetLink parseMagnetLink(const QString &link);

} // namespace kestro

#pragma once

// Magnet links (BEP 9): the info-hash, display name and trackers they carry.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kestro {

class MagnetLinkError : public std::runtime_error {
public:
    explicit MagnetLinkError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct MagnetLink {
    QString infoHashHex;   // 40 lower-case hex digits
    QString displayName;   // empty when the link has none
    QStringList trackers;  // every `tr`, in order, duplicates kept
};

// Throws MagnetLinkError "Not a magnet link" or
// "Invalid magnet link: missing info hash".
MagnetLink parseMagnetLink(const QString &link);

} // namespace kestro

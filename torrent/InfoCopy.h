#pragma once

// A copy of each torrent's info dictionary, kept in the program's own folder
// beside its history: the .torrent a torrent came from may be gone at the
// next start (a browser's temporary folder), and a magnet link's
// dictionary need not be fetched again. One file per torrent, "<id>.info".

#include <QByteArray>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::InfoCopy {

// The copy's path in `folder`.
QString pathOf(const QString &folder, const QString &id);
// Writes the copy as a whole new file (written beside, flushed, then renamed)
// by the kernel's workers unless an equal one is there; failures are logged
// and otherwise ignored.
QCoro::Task<void> save(QString folder, QString id, QByteArray infoBytes);
// The copy's bytes; none when there is none or it cannot be read.
std::optional<QByteArray> load(const QString &folder, const QString &id);
void remove(const QString &folder, const QString &id);

} // namespace kestro::InfoCopy

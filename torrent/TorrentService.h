#pragma once

// The application's torrent service. For now it turns magnet links and
// .torrent files into torrent items; running them comes with the sessions.

#include "core/records/TorrentItem.h"
#include "torrent/Metainfo.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

class TorrentService {
public:
    // A queued item that knows only the link's info-hash, display name
    // ("Magnet Torrent" when none) and trackers. Throws MagnetLinkError.
    static TorrentItem itemFromMagnet(const QString &link, const QString &outputDir);

    // Reads and parses the file; read and parse failures are thrown as
    // FormatError ("torrent: ...", "bencode: ...").
    static QCoro::Task<TorrentItem> itemFromTorrentFile(QString path, QString outputDir);

    // A queued item with every file selected, in metainfo order.
    static TorrentItem itemFromMetainfo(const TorrentMetainfo &meta, const QString &outputDir, const std::optional<QString> &torrentFilePath);
};

} // namespace kestro

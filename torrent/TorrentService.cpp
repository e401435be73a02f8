#include "torrent/TorrentService.h"

#include "torrent/Magnet.h"

#include <QFile>

namespace kestro {

TorrentItem TorrentService::itemFromMagnet(const QString &link, const QString &outputDir)
{
    const MagnetLink magnet = parseMagnetLink(link);
    TorrentItem item;
    item.id = magnet.infoHashHex;
    item.name = magnet.displayName.isEmpty() ? QStringLiteral("Magnet Torrent") : magnet.displayName;
    item.trackers = magnet.trackers;
    item.magnetUri = link;
    item.outputDir = outputDir;
    item.status = TorrentStatus::queued;
    return item;
}

QCoro::Task<TorrentItem> TorrentService::itemFromTorrentFile(QString path, QString outputDir)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("torrent: cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    co_return itemFromMetainfo(TorrentMetainfo::parseTorrentFile(bytes), outputDir, path);
}

TorrentItem TorrentService::itemFromMetainfo(const TorrentMetainfo &meta, const QString &outputDir, const std::optional<QString> &torrentFilePath)
{
    TorrentItem item;
    item.id = meta.id;
    item.name = meta.name;
    item.trackers = meta.trackers;
    item.outputDir = outputDir;
    item.torrentFilePath = torrentFilePath;
    item.status = TorrentStatus::queued;
    for (const MetainfoFile &f : meta.files) {
        item.files << TorrentFileEntry{f.path, f.length, true};
        item.totalSize += f.length;
    }
    return item;
}

} // namespace kestro

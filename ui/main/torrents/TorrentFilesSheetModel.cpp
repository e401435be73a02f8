/*
 * Keeps which files of a torrent are ticked and starts the torrent with that choice. The selection
 * is a set of file paths held apart from the item, whose own flags are neither read nor changed
 * here. files() joins the two afresh on each call, and the methods that change the set send
 * selectionChanged so that the view asks again. start() closes the sheet first and then hands the
 * choice to the add flow.
 */
#include "ui/main/torrents/TorrentFilesSheetModel.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/texts/Localisation.h"
#include "platform/FolderPicker.h"
#include "platform/ShellOperations.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/downloads/RowMenu.h"
#include "ui/main/torrents/TorrentScreens.h"
#include "ui/main/torrents/TorrentViews.h"

#include <QVariantMap>

namespace kestro {

TorrentFilesSheetModel::TorrentFilesSheetModel(TorrentScreens &screens, TorrentItemPtr item, QObject *parent)
    : QObject(parent), m_screens(screens), m_item(std::move(item))
{
    // Every file starts selected, whatever its own flag says.
    for (const TorrentFileEntry &f : m_item->files)
        m_selected.insert(f.path);
}

QString TorrentFilesSheetModel::sizeText() const
{
    return torrentSizeText(m_item->totalSize);
}

bool TorrentFilesSheetModel::metadataPending() const
{
    return m_item->files.isEmpty() && m_item->magnetUri && !m_item->magnetUri->isEmpty();
}

QVariantList TorrentFilesSheetModel::files() const
{
    QVariantList out;
    // The name is the part after the last slash: a/b/c.mkv gives c.mkv, and a path without a slash
    // is shown whole.
    for (const TorrentFileEntry &f : m_item->files)
        out.append(QVariantMap{{"path", f.path},
                               {"name", f.path.section(QLatin1Char('/'), -1)},
                               {"sizeText", torrentSizeText(f.size)},
                               {"selected", m_selected.contains(f.path)}});
    return out;
}

void TorrentFilesSheetModel::toggle(const QString &path)
{
    // remove() returns false for a path that was not in the set, and only then is it added.
    if (!m_selected.remove(path))
        m_selected.insert(path);
    Q_EMIT selectionChanged();
}

void TorrentFilesSheetModel::selectAll()
{
    for (const TorrentFileEntry &f : m_item->files)
        m_selected.insert(f.path);
    Q_EMIT selectionChanged();
}

void TorrentFilesSheetModel::deselectAll()
{
    m_selected.clear();
    Q_EMIT selectionChanged();
}

void TorrentFilesSheetModel::start()
{
    if (!canStart())
        return;
    // Stays without a value while the file list is still unknown; otherwise it holds the ticked
    // paths, in no fixed order.
    std::optional<QStringList> paths;
    if (!metadataPending())
        paths = QStringList(m_selected.begin(), m_selected.end());
    AddFlow &flow = m_screens.addFlow();
    // Compared before the sheet is finished, so closing it cannot sway the result. If the pending
    // torrent is no longer this one, the sheet still closes but nothing is started.
    const bool pendingIsOurs = flow.pendingTorrent() == m_item;
    const TorrentScreens::Services &services = m_screens.services();
    if (services.overlays)
        services.overlays->finish(m_overlayId); // deletes this model later
    // The sheet is already finished here, so this step works on locals alone.
    if (pendingIsOurs && !flow.startPendingTorrent(paths).isAdded() && services.messages)
        services.messages->showKey(QStringLiteral("torrentAlreadyListed"));
}

} // namespace kestro

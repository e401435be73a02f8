/*
 * Carries out what the user starts on the torrents tab and opens the sheets that go with it. A row
 * click or menu request looks the torrent up by id, asks through an overlay, and passes the chosen
 * entry's value to carryOut, which calls the controller, the shell or a further dialog. Torrents
 * that become pending arrive by signal instead and replace whichever sheet is open with a file
 * selection. Overlays and downloads can change during each wait, so the coroutines hold ids rather
 * than items, and look the torrent up again before acting on an answer.
 */
#include "ui/main/torrents/TorrentScreens.h"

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
#include "ui/main/torrents/TorrentViews.h"

#include <QVariantMap>

namespace kestro {

// A sheet model lives as long as its overlay: closing forgets the id and
// deletes the model.
template <typename Sheet>
void TorrentScreens::openSheet(WindowOverlays &overlays, const QString &kind, Sheet *sheet)
{
    // A non-zero m_overlayId marks the sheet as open, which onTorrentPending relies on before it
    // finishes an older selection.
    sheet->m_overlayId =
        overlays.open(kind, {{"sheet", QVariant::fromValue<QObject *>(sheet)}}, [sheet](const QVariant &) {
            sheet->m_overlayId = 0;
            // Deletion waits for the event loop, so a close that began inside the sheet's own code
            // can return first. The QPointer members then become null by themselves.
            sheet->deleteLater();
        });
}

// The service pointers are kept without ownership and may be null, so each use checks its pointer
// first.
TorrentScreens::TorrentScreens(DownloadController &controller, AddFlow &addFlow, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_addFlow(addFlow), m_services(services)
{
    connect(&addFlow, &AddFlow::torrentPending, this, &TorrentScreens::onTorrentPending);
}

void TorrentScreens::onTorrentPending(const TorrentItemPtr &item)
{
    // With no overlays there is nowhere to choose files, so the tab stays as it is too.
    if (!m_services.overlays)
        return;
    // The add sheet has done its work; a selection of an older torrent
    // would start nothing, since that one is pending no more.
    if (m_addSheet && m_addSheet->shown())
        m_services.overlays->finish(m_addSheet->overlayId());
    // This must come before showTorrentFileSelection, which points m_filesSheet at the new sheet
    // and would lose the old one's overlay id.
    if (m_filesSheet && m_filesSheet->m_overlayId != 0)
        m_services.overlays->finish(m_filesSheet->m_overlayId);
    showTorrentFileSelection(item);
    // The row appears on the torrents tab once the selection starts it.
    m_controller.requestTab(1);
}

void TorrentScreens::openAddSheet()
{
    if (!m_services.overlays)
        return;
    auto *sheet = new AddTorrentSheetModel(*this, this);
    // Set before the overlay opens, so addSheet() already returns the new model to anything that
    // runs during the opening.
    m_addSheet = sheet;
    openSheet(*m_services.overlays, QStringLiteral("AddTorrentSheet"), sheet);
}

void TorrentScreens::showTorrentFileSelection(const TorrentItemPtr &item)
{
    if (!m_services.overlays || !item)
        return;
    auto *sheet = new TorrentFilesSheetModel(*this, item, this);
    m_filesSheet = sheet;
    openSheet(*m_services.overlays, QStringLiteral("TorrentFilesSheet"), sheet);
}

void TorrentScreens::pause(const QString &id)
{
    m_controller.pauseTorrent(id);
}

void TorrentScreens::resume(const QString &id)
{
    m_controller.resumeTorrent(id);
}

void TorrentScreens::click(const QString &id)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    // An unknown id, or a torrent with no progress that is not completed, makes the click do
    // nothing. The task is detached because a QML click has nothing to await it with.
    if (item && TorrentRow::clickOpensSheet(*item))
        runDetached(showOpenSheet(id), QStringLiteral("TorrentRow.showOpenSheet"));
}

void TorrentScreens::showMenu(const QString &id, double x, double y)
{
    runDetached(showContextMenu(id, QPointF(x, y)), QStringLiteral("TorrentRow.showContextMenu"));
}

// The id and the anchor are taken by value: the coroutine outlives the call that started it, and a
// reference could dangle once it suspends.
QCoro::Task<void> TorrentScreens::showContextMenu(QString id, QPointF anchor)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    if (!item || !m_services.overlays)
        co_return;
    auto asking = askThenCarryOut(QStringLiteral("PopupMenu"),
                                  {{"entries", RowMenu::view(TorrentMenu::entries(*item))},
                                   {"anchorX", anchor.x()},
                                   {"anchorY", anchor.y()},
                                   {"torrentId", id}},
                                  id);
    co_await std::move(asking);
}

// The entry chosen is carried out only if the torrent is still there.
QCoro::Task<void> TorrentScreens::askThenCarryOut(QString kind, QVariantMap props, QString id)
{
    QPointer<TorrentScreens> self(this);
    auto asking = m_services.overlays->ask(kind, props);
    const QVariant chosen = co_await asking;
    // `self` is tested first because the later tests read members, and this object may have been
    // destroyed while the overlay was up. An invalid or null answer means nothing was chosen.
    if (!self || !chosen.isValid() || chosen.isNull() || !m_controller.torrentById(id))
        co_return;
    auto doing = carryOut(id, chosen.toString());
    co_await std::move(doing);
}

// The values are the ones TorrentMenu puts in its entries, so a value renamed there must be
// renamed here. An unknown value does nothing.
QCoro::Task<void> TorrentScreens::carryOut(QString id, QString value)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    if (!item)
        co_return;
    const std::optional<QString> file = torrentFilePath(*item);
    // The path is worked out again instead of trusting the menu, which may have been open for a
    // while. With no single file, neither open value matches a later branch and nothing happens.
    if ((value == QLatin1String("open_file") || value == QLatin1String("open_with")) && file) {
        auto opening = openFile(*file, value == QLatin1String("open_with"));
        co_await std::move(opening);
    } else if (value == QLatin1String("open_location")) {
        auto revealing = openLocation(id);
        co_await std::move(revealing);
    } else if (value == QLatin1String("pause")) {
        m_controller.pauseTorrent(id);
    } else if (value == QLatin1String("resume")) {
        m_controller.resumeTorrent(id);
    } else if (value == QLatin1String("copy_magnet")) {
        copyMagnet(id);
    } else if (value == QLatin1String("remove")) {
        // Runs without a confirmation and passes false; the delete dialog makes the same call with
        // true.
        auto removing = m_controller.removeTorrent(id, false);
        co_await std::move(removing);
    } else if (value == QLatin1String("delete_file")) {
        auto deleting = showDeleteDialog(id);
        co_await std::move(deleting);
    } else if (value == QLatin1String("properties")) {
        auto showing = showProperties(id);
        co_await std::move(showing);
    }
}

QCoro::Task<void> TorrentScreens::openFile(QString path, bool withChooser)
{
    if (!m_services.shell)
        co_return;
    QPointer<TorrentScreens> self(this);
    if (withChooser) {
        auto asking = m_services.shell->openWithDialog(path);
        const bool started = co_await std::move(asking);
        // Only a chooser that did not start falls through to the ordinary opening below. The shell
        // is read through this object, so `self` has to be checked before it.
        if (started || !self || !m_services.shell)
            co_return;
    }
    auto opening = m_services.shell->openFileOrChooser(path);
    co_await std::move(opening);
}

QCoro::Task<void> TorrentScreens::showOpenSheet(QString id)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    if (!item || !m_services.overlays)
        co_return;
    // Shares the menu's path from here on: the sheet differs only in its entries and in having no
    // anchor.
    auto asking = askThenCarryOut(
        QStringLiteral("TorrentOpenSheet"),
        {{"name", item->name}, {"entries", RowMenu::view(TorrentMenu::openSheetEntries(*item))}, {"torrentId", id}},
        id);
    co_await std::move(asking);
}

QCoro::Task<void> TorrentScreens::openLocation(QString id)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    if (!item)
        co_return;
    // Taken before the wait, so the path copied below is the same one the shell was asked to
    // reveal.
    const QString location = torrentLocation(*item);
    QPointer<TorrentScreens> self(this);
    if (m_services.shell) {
        auto revealing = m_services.shell->revealInExplorer(location);
        const bool shown = co_await std::move(revealing);
        if (shown)
            co_return;
    }
    // Reached when there is no shell or it reported failure. A torrent removed in the meantime
    // gets neither the copy nor the message.
    if (!self || !m_controller.torrentById(id))
        co_return;
    if (m_services.clipboard)
        m_services.clipboard->setText(location);
    if (m_services.messages)
        m_services.messages->showKey(QStringLiteral("locationCopied"), QLatin1Char('\n') + location);
}

void TorrentScreens::copyMagnet(const QString &id)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    // TorrentMenu::entries leaves the copy entry out under the same condition, but this method is
    // public and can be called without the menu.
    if (!item || !item->magnetUri || item->magnetUri->isEmpty())
        return;
    if (m_services.clipboard)
        m_services.clipboard->setText(*item->magnetUri);
    if (m_services.messages)
        m_services.messages->showKey(QStringLiteral("urlCopied"));
}

QCoro::Task<void> TorrentScreens::showDeleteDialog(QString id)
{
    if (!m_services.overlays)
        co_return;
    QPointer<TorrentScreens> self(this);
    auto asking = m_services.overlays->ask(QStringLiteral("ConfirmDialog"),
                                           {{"titleKey", "deleteFileTitle"},
                                            {"bodyKey", "deleteFileBody"},
                                            {"confirmKey", "deleteWithFile"},
                                            {"danger", true},
                                            {"torrentId", id}});
    const QVariant answer = co_await asking;
    // The torrent can finish or vanish while the dialog is up, so its presence is checked again
    // before anything is deleted.
    if (!self || answer.toBool() != true || !m_controller.torrentById(id))
        co_return;
    auto removing = m_controller.removeTorrent(id, true);
    const FileDeletion outcome = co_await std::move(removing);
    // The row is gone with the torrent; the note is the window's.
    if (self && m_services.messages)
        m_services.messages->showKey(deletionNoteKey(outcome));
}

QCoro::Task<void> TorrentScreens::showProperties(QString id)
{
    const TorrentItemPtr item = m_controller.torrentById(id);
    if (!item || !m_services.overlays)
        co_return;
    // A snapshot: the sheet keeps the values it opened with.
    auto asking = m_services.overlays->ask(
        QStringLiteral("PropertiesSheet"),
        {{"lines", RowMenu::propertiesView(TorrentMenu::properties(*item))}, {"torrentId", id}});
    co_await asking;
}

} // namespace kestro

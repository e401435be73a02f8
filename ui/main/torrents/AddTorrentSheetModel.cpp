/*
 * Passes a magnet text or a picked torrent file to the add flow and keeps the outcome's reason for
 * the sheet to show. add() and browse() start detached coroutines, so the sheet can close or be
 * deleted while one is under way. Each coroutine therefore tests a QPointer to itself, and then
 * shown(), before it writes the outcome into the sheet.
 */
#include "ui/main/torrents/AddTorrentSheetModel.h"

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

AddTorrentSheetModel::AddTorrentSheetModel(TorrentScreens &screens, QObject *parent)
    : QObject(parent), m_screens(screens)
{
}

void AddTorrentSheetModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void AddTorrentSheetModel::showBusy(const QString &text)
{
    m_fieldText = text;
    m_busy = true;
    Q_EMIT changed();
}

void AddTorrentSheetModel::edited()
{
    // Only the first edit after a failure sends the signal; later ones find no text to clear.
    if (m_errorText.isEmpty())
        return;
    m_errorText.clear();
    Q_EMIT changed();
}

void AddTorrentSheetModel::add(const QString &text)
{
    runDetached(addMagnet(text), QStringLiteral("AddTorrentSheet.add"));
}

void AddTorrentSheetModel::browse()
{
    runDetached(browseFile(), QStringLiteral("AddTorrentSheet.browse"));
}

QCoro::Task<void> AddTorrentSheetModel::addMagnet(QString text)
{
    const QString link = text.trimmed();
    if (link.isEmpty())
        co_return;
    QPointer<AddTorrentSheetModel> self(this);
    setBusy(true);
    const AddOutcome outcome = m_screens.addFlow().addMagnet(link);
    if (self && shown())
        afterAdd(outcome);
}

QCoro::Task<void> AddTorrentSheetModel::browseFile()
{
    FilePicker *picker = m_screens.services().files;
    if (!picker || m_busy)
        co_return;
    QPointer<AddTorrentSheetModel> self(this);
    std::optional<QString> path;
    try {
        auto picking = picker->pickFile(kestro::uiText("browseFile"), kestro::uiText("torrentFilesFilter"),
                                        QStringLiteral("torrent"));
        path = co_await std::move(picking);
    } catch (const std::exception &e) {
        // Neither the desktop's picker nor Qt's own could open.
        logFailure(QStringLiteral("AddTorrentSheet.browse"), QString::fromUtf8(e.what()));
        // m_screens is a member, so self has to be tested before it is used. The path stays empty
        // after a failure, and the check below the handler ends the run.
        if (self && m_screens.services().messages)
            m_screens.services().messages->showKey(QStringLiteral("pickerFailed"));
    }
    if (!path || !self || !shown())
        co_return;
    // Busy goes up only once a file is chosen, so a cancelled picker leaves the sheet unchanged.
    setBusy(true);
    auto adding = m_screens.addFlow().addTorrentFile(*path);
    const AddOutcome outcome = co_await std::move(adding);
    if (!self || !shown())
        co_return;
    afterAdd(outcome);
}

void AddTorrentSheetModel::afterAdd(const AddOutcome &outcome)
{
    setBusy(false);
    m_errorText = outcome.reason;
    // The signal from setBusy() comes before the new text is set, and is not sent at all when the
    // flag was already down, so the text needs its own. An empty reason clears an older failure.
    Q_EMIT changed();
}

} // namespace kestro
